// System values, pointers and rectangle tracking driven by the pointer.
#include "qelemu.h"
#include "support/gui.h"

namespace {

// Checks system values, pointer handles and rectangle tracking in the emulation layer. The pointer
// test fills these bit arrays, registers them as a module picture and loads it by number. The
// tracking test presses the button on a window whose procedure enters WinTrackRect, while timers
// queued beforehand move the pointer and release it. Results come back through g_ti and g_tracked,
// so those are read after the events have been processed.
BYTE abBits[128], abMask[128];
// 32 by 32 pixels at one bit each take 128 bytes, the size of both arrays.
const EMUPICTURE aPointers[] = {{11, 32, 32, abBits, abMask, 16, 16}};
const EMUMODULE module = {60, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 1, aPointers};

TEST(EmuMisc, SystemValuesAndPointers)
{
    QEL_REQUIRE_X();
    EXPECT_GT(WinQuerySysValue(HWND_DESKTOP, SV_CXVSCROLL), 0);
    EXPECT_GT(WinQuerySysValue(HWND_DESKTOP, SV_CYHSCROLL), 0);
    EXPECT_GT(WinQuerySysValue(HWND_DESKTOP, SV_CXPOINTER), 0);
    EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), 1280);  // the test server's screen
    HPOINTER arrow = WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE);
    ASSERT_NE(arrow, 0u);
    EXPECT_EQ(WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE), arrow);
    // Four bytes make a row, so i % 4 == 1 picks the second byte of each row; 0x18 sets two
    // neighbouring bits, giving a vertical stripe two pixels wide.
    for (int i = 0; i < 128; ++i) abBits[i] = abMask[i] = (BYTE)(i % 4 == 1 ? 0x18 : 0);
    ASSERT_TRUE(EmuAddModule(&module));
    HPOINTER own = WinLoadPointer(HWND_DESKTOP, 60, 11);
    ASSERT_NE(own, 0u);
    EXPECT_NE(own, arrow);
    EXPECT_EQ(WinLoadPointer(HWND_DESKTOP, 60, 12), 0u);
    EXPECT_TRUE(WinSetPointer(HWND_DESKTOP, own));
    EXPECT_EQ(WinQueryPointer(HWND_DESKTOP), own);
    // The arrow goes back first, so that the loaded pointer is not the current one when it is
    // destroyed.
    EXPECT_TRUE(WinSetPointer(HWND_DESKTOP, arrow));
    EXPECT_FALSE(WinSetPointer(HWND_DESKTOP, 0x9999));
    EXPECT_EQ(WinQueryPointer(HWND_DESKTOP), arrow);
    EXPECT_TRUE(WinDestroyPointer(own));
}

// A window that tracks a 4-pixel bar when button 1 goes down on it.
TRACKINFO g_ti;
BOOL g_tracked = FALSE;
MRESULT TrackProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_BUTTON1DOWN) {
        // The cast to SHORT keeps the sign of a coordinate left of the window.
        LONG x = (SHORT)SHORT1FROMMP(mp1);
        g_ti = TRACKINFO{};
        g_ti.cxBorder = g_ti.cyBorder = 2;
        g_ti.cxKeyboard = g_ti.cyKeyboard = 2;
        // The bar is centred on the press: x = 100 gives 98 to 102.
        g_ti.rclTrack = RECTL{x - 2, 20, x + 2, 180};
        g_ti.rclBoundary = RECTL{0, 0, 300, 200};
        // Equal minimum and maximum sizes keep the bar at 4 by 160.
        g_ti.ptlMinTrackSize = POINTL{4, 160};
        g_ti.ptlMaxTrackSize = POINTL{4, 160};
        g_ti.fs = TF_MOVE | TF_ALLINBOUNDARY;
        g_tracked = WinTrackRect(hwnd, 0, &g_ti);
        return MRFROMLONG(0);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

HWND g_client;
struct Step {
    LONG x, y;
    bool release;
};
Step g_steps[3];
int g_step;
// Re-arms itself until a step releases the button. The last entry of g_steps must have release
// set, or g_step would run past the array.
void NextStep(void*)
{
    const Step& s = g_steps[g_step++];
    EmuFakeMotion(g_client, s.x, s.y);
    if (s.release) EmuFakeButton(1, FALSE);
    else EmuAddTimer(20, NextStep, nullptr);
}

TEST(EmuMisc, TrackingFollowsThePointerWithinTheBoundary)
{
    QEL_REQUIRE_X();
    ASSERT_TRUE(WinRegisterClass(1, "Track", TrackProc, 0, 0));
    ULONG fl = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fl, "Track", "", 0, 0, 0, &g_client);
    WinSetWindowPos(frame, HWND_TOP, 300, 300, 300, 200, SWP_MOVE | SWP_SIZE | SWP_SHOW);
    EmuProcessEvents(30);
    struct Case {
        LONG endX, endY;
        LONG left;
    };
    const Case cases[] = {{130, 100, 128},  // moved right by 30; y is kept by the bar's height limit
                          {-50, 120, 0},    // stopped at the left boundary
                          {100, 300, 98}};  // vertical moves stay in the boundary
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endX);
        g_tracked = FALSE;
        g_steps[0] = Step{(100 + c.endX) / 2, (100 + c.endY) / 2, false};
        g_steps[1] = Step{c.endX, c.endY, false};
        g_steps[2] = Step{c.endX, c.endY, true};
        g_step = 0;
        EmuFakeMotion(g_client, 100, 100);
        EmuFakeButton(1, TRUE);
        EmuAddTimer(30, NextStep, nullptr);
        // The three steps are due after about 30, 50 and 70 ms, well inside this wait.
        EmuProcessEvents(250);
        EXPECT_TRUE(g_tracked);
        EXPECT_EQ(g_ti.rclTrack.xLeft, c.left);
        EXPECT_EQ(g_ti.rclTrack.xRight - g_ti.rclTrack.xLeft, 4);
        EXPECT_GE(g_ti.rclTrack.yBottom, 0);
        // In the third case the pointer rises by 200, which would put the bar at 220 to 380; the
        // boundary holds its top at 200.
        EXPECT_LE(g_ti.rclTrack.yTop, 200);
        EXPECT_EQ(g_ti.rclTrack.yTop - g_ti.rclTrack.yBottom, 160);
    }
    WinDestroyWindow(frame);
}

}  // namespace
