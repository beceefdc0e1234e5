// Scroll bars driven by the pointer, their settings, image button rows and text boxes.
#include "qelpm.h"
#include "support/gui.h"

#include <X11/Xlib.h>

#include <vector>

namespace {

// One message as the owner window received it, with both parameters flattened to numbers so that a
// test can compare them later.
struct Note {
    ULONG msg, mp1, mp2;
};
// Shared by the tests of this file: OwnerProc appends to it and SetUp empties it, so the order of
// the entries is the order of arrival.
std::vector<Note> g_notes;

// Notes the scroll and command messages, then hands every message, noted or not, to the default
// procedure, so that the client otherwise behaves like a plain window.
MRESULT OwnerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_SBR_VSCROLL || msg == WM_SBR_HSCROLL || msg == WM_COMMAND)
        g_notes.push_back(Note{msg, LONGFROMMP(mp1), LONGFROMMP(mp2)});
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

class Controls : public ::testing::Test {
protected:
    void SetUp() override
    {
        QEL_REQUIRE_X();
        ASSERT_TRUE(WinRegisterClass(1, "Owner", OwnerProc, 0, 0));
        ULONG fl = 0;
        frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fl, "Owner", "controls", 0, 0, 0, &client);
        WinSetWindowPos(frame, HWND_TOP, 200, 200, 300, 220, SWP_MOVE | SWP_SIZE | SWP_SHOW);
        EmuProcessEvents(30);
        // Cleared last, after the frame has been shown and its events handled, so that a test can
        // count its own notes from zero.
        g_notes.clear();
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp stopped at a failed assertion, and then frame is still 0.
        if (frame) WinDestroyWindow(frame);
        EmuProcessEvents(0);
    }
    // mp2 packs two values: the position in the low half and the scroll code in the high half. A
    // line down to position 2 arrives as (SB_LINEDOWN << 16) | 2.
    static USHORT Value(const Note& n) { return (USHORT)(n.mp2 & 0xffff); }
    static USHORT Code(const Note& n) { return (USHORT)(n.mp2 >> 16); }
    HWND frame = 0, client = 0;
};

TEST_F(Controls, ScrollBarRecordAndDefaults)
{
    HWND sb = SbrCreateScrollBar(client, client, 270, 10, 20, 200, 3, 2);
    ASSERT_NE(sb, 0u);
    EMUWND* p = EmuGetPWND(sb);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->ulKind, (ULONG)EMU_KIND_SCROLLBAR);
    EXPECT_EQ(p->ulId, 3u);
    EXPECT_EQ(p->pwndOwner, EmuGetPWND(client));
    EXPECT_EQ(p->flStyle, 2u);
    EXPECT_EQ(p->pfnwp, nullptr);
    // This points at the bar's live data, so the settings can be read again after a call without
    // fetching the record anew.
    const SCROLLDATA* sd = static_cast<SCROLLDATA*>(p->pvPrivate);
    ASSERT_NE(sd, nullptr);
    EXPECT_EQ(sd->lMinimum, 1);
    EXPECT_EQ(sd->lMaximum, 100);
    EXPECT_EQ(sd->lValue, 1);
    EXPECT_EQ(sd->lProportion, 1);
    EXPECT_EQ(sd->lGranularity, 1);
    EXPECT_EQ(SbrCreateScrollBar(0x7fff0000, client, 0, 0, 10, 10, 1, 1), 0u);
}

TEST_F(Controls, ScrollBarSettingsKeepARange)
{
    HWND sb = SbrCreateScrollBar(client, client, 10, 10, 200, 20, 4, SBR_HORIZONTAL);
    const SCROLLDATA* sd = static_cast<SCROLLDATA*>(EmuGetPWND(sb)->pvPrivate);
    // A thumb length of 0 is raised to 1, while the granularity of 2 is taken as given.
    SbrSetThumb(sb, 0, 2);
    EXPECT_EQ(sd->lProportion, 1);
    EXPECT_EQ(sd->lGranularity, 2);
    // The arguments are value, minimum and maximum. A maximum of 3 below the minimum of 5 is
    // lifted to 5, so the range never turns round.
    SbrSetScrollBar(sb, 5, 5, 3);
    EXPECT_EQ(sd->lMinimum, 5);
    EXPECT_EQ(sd->lMaximum, 5);
    SbrSetScrollBar(sb, 1, 1, 20);
    SbrSetThumb(sb, 30, 1);  // a thumb longer than the range widens it
    EXPECT_EQ(sd->lMaximum, 30);
    SbrSetScrollBar(sb, 4, 1, 40);
    SbrSetThumb(sb, 10, 1);
    EXPECT_EQ(sd->lValue, 4);
    // With the range 1 to 40 and a thumb of 10, the last position is 40 - 10 + 1 = 31.
    SbrSetPosition(sb, 35);  // beyond the last thumb position: the thumb stops at the end
    EXPECT_EQ(sd->lValue, 31);
    SbrSetPosition(sb, 7);
    // A line moves by the granularity (7 to 8) and a page by the thumb length (8 to 18). The two
    // calls upwards undo both steps and come back to 7.
    SbrClickScrollBar(sb, SB_LINEDOWN);
    EXPECT_EQ(sd->lValue, 8);
    SbrClickScrollBar(sb, SB_PAGEDOWN);
    EXPECT_EQ(sd->lValue, 18);
    SbrClickScrollBar(sb, SB_PAGEUP);
    SbrClickScrollBar(sb, SB_LINEUP);
    EXPECT_EQ(sd->lValue, 7);
    // A code that is no scroll command leaves the position alone.
    SbrClickScrollBar(sb, 99);
    EXPECT_EQ(sd->lValue, 7);
    EXPECT_TRUE(g_notes.empty());  // the program's own changes are not notified
    EXPECT_FALSE(SbrSetPosition(client, 3));  // not a scroll bar
}

TEST_F(Controls, PointerOnTheScrollBarSendsPmScrollCodes)
{
    const LONG H = 200, W = 20;
    HWND sb = SbrCreateScrollBar(client, client, 270, 10, W, H, 3, 2);
    SbrSetScrollBar(sb, 1, 1, 50);
    SbrSetThumb(sb, 10, 1);
    EmuProcessEvents(30);
    // the arrow at the bottom: one line down
    EmuFakeClick(sb, W / 2, 4);
    EmuProcessEvents(50);
    ASSERT_EQ(g_notes.size(), 1u);
    EXPECT_EQ(g_notes[0].msg, (ULONG)WM_SBR_VSCROLL);
    // The low half is the id 3 given when the bar was created.
    EXPECT_EQ(g_notes[0].mp1, (1u << 16) | 3u);
    EXPECT_EQ(Value(g_notes[0]), 2);
    EXPECT_EQ(Code(g_notes[0]), SB_LINEDOWN);
    // the trough below the thumb: one page down
    EmuFakeClick(sb, W / 2, 40);
    EmuProcessEvents(50);
    ASSERT_EQ(g_notes.size(), 2u);
    // y counts from the bottom. At 40 the click is above the lower arrow, which ends at 20, and
    // below the thumb, so the value grows by the thumb length: 2 + 10 = 12.
    EXPECT_EQ(Value(g_notes[1]), 12);
    EXPECT_EQ(Code(g_notes[1]), SB_PAGEDOWN);
    // the arrow at the top: one line up
    EmuFakeClick(sb, W / 2, H - 4);
    EmuProcessEvents(50);
    ASSERT_EQ(g_notes.size(), 3u);
    EXPECT_EQ(Value(g_notes[2]), 11);
    EXPECT_EQ(Code(g_notes[2]), SB_LINEUP);
    // drag the thumb to the bottom end: the last position, reported as a slider position
    const SCROLLDATA* sd = static_cast<SCROLLDATA*>(EmuGetPWND(sb)->pvPrivate);
    // The arrows are as high as the bar is wide, which leaves 200 - 2 * 20 = 160 pixels of trough
    // for 50 units.
    const LONG arrow = W, trough = H - 2 * arrow;
    // At value 11 the thumb begins 10 * 160 / 50 = 32 pixels below the upper arrow, at 148. It is
    // 32 pixels long, so its middle, where it is grabbed, is at 132.
    LONG thumbTop = H - arrow - (sd->lValue - 1) * trough / 50;
    LONG grab = thumbTop - 10 * trough / 50 / 2;
    EmuFakeMotion(sb, W / 2, grab);
    EmuFakeButton(1, TRUE);
    EmuProcessEvents(20);
    // The pointer goes down in steps of 15 to -33, well past the lower edge, with events handled
    // in between so that the bar sees a drag and not one jump.
    for (LONG y = grab; y > -40; y -= 15) {
        EmuFakeMotion(sb, W / 2, y);
        EmuProcessEvents(10);
    }
    EmuFakeButton(1, FALSE);
    EmuProcessEvents(50);
    // How many notes the drag causes is left open; only the last one is checked, at the end
    // position 50 - 10 + 1 = 41.
    ASSERT_GT(g_notes.size(), 3u);
    EXPECT_EQ(Value(g_notes.back()), 41);
    EXPECT_EQ(Code(g_notes.back()), SB_SLIDERPOSITION);
    EXPECT_EQ(sd->lValue, 41);
}

// A module with one 16 x 16 bitmap.
BYTE abBits[32];
const EMUPICTURE apic[] = {{1, 16, 16, abBits, nullptr, 0, 0}};

TEST_F(Controls, ImageButtonsPostTheirCommands)
{
    for (int i = 0; i < 32; i += 3) abBits[i] = 0xF0;
    EMUMODULE mod{};
    mod.hmod = 77;
    mod.cBitmaps = 1;
    mod.paBitmaps = apic;
    ASSERT_TRUE(EmuAddModule(&mod));
    // Two buttons of 30 x 24 with the commands 501 and 502, both showing bitmap 1. It is static
    // because the row lives on until TearDown, after the locals of the test are gone.
    static BUTTONSET bs{2, 0, {501, 502, 0, 0}, {1, 1, 0, 0}, 30, 24};
    bs.hwndCommand = client;
    HWND row = CtrlCreateButton(1, client, 77, &bs, 20, 150);
    ASSERT_NE(row, 0u);
    EMUWND* p = EmuGetPWND(row);
    EXPECT_EQ(p->ulKind, (ULONG)EMU_KIND_CONTROL);
    EXPECT_EQ(p->cx, 60);
    EXPECT_EQ(p->cy, 24);
    EXPECT_EQ(p->pwndOwner, EmuGetPWND(client));
    EmuProcessEvents(30);
    // Buttons are 30 wide, so x = 45 falls in the second and x = 10 in the first. Both clicks are
    // made before any event is handled, which checks that the order is kept.
    EmuFakeClick(row, 45, 12);  // the second button
    EmuFakeClick(row, 10, 12);  // the first
    EmuProcessEvents(50);
    ASSERT_EQ(g_notes.size(), 2u);
    EXPECT_EQ(g_notes[0].msg, (ULONG)WM_COMMAND);
    EXPECT_EQ(g_notes[0].mp1, 502u);
    EXPECT_EQ(g_notes[0].mp2, 0x10000u);
    EXPECT_EQ(g_notes[1].mp1, 501u);
}

TEST_F(Controls, AMissingBitmapFailsTheRow)
{
    EMUMODULE mod{};
    mod.hmod = 78;
    mod.cBitmaps = 1;
    mod.paBitmaps = apic;
    ASSERT_TRUE(EmuAddModule(&mod));
    // The first button finds bitmap 1, but the module has no bitmap 2, and that one gap fails the
    // whole row.
    BUTTONSET bs{2, client, {1, 2, 0, 0}, {1, 2, 0, 0}, 30, 24};
    ::testing::internal::CaptureStdout();
    HWND row = CtrlCreateButton(1, client, 78, &bs, 20, 150);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(row, 0u);
    EXPECT_EQ(out, "CtrlCreateButton: Didn't find button bitmap!\n");
    BUTTONSET five{5, client, {0}, {0}, 10, 10};
    EXPECT_EQ(CtrlCreateButton(1, client, 78, &five, 0, 0), 0u);
}

TEST_F(Controls, TextBoxTakesXCoordinates)
{
    HWND box = CtrlCreateTextBox(1, client, 15, 25, 120, 20);
    ASSERT_NE(box, 0u);
    EmuProcessEvents(20);
    Display* d = (Display*)EmuGetDisplay();
    Window root;
    int x, y;
    unsigned w, h, bw, depth;
    // XGetGeometry gives the place inside the parent with y counted from the top, so 25 must come
    // back unturned, unlike the scroll bar positions counted from the bottom.
    ASSERT_TRUE(XGetGeometry(d, EmuQueryXWindow(box), &root, &x, &y, &w, &h, &bw, &depth));
    EXPECT_EQ(x, 15);
    EXPECT_EQ(y, 25);
    EXPECT_EQ(w, 120u);
    EXPECT_EQ(h, 20u);
    EXPECT_EQ(EmuGetPWND(box)->ulKind, (ULONG)EMU_KIND_CONTROL);
}

}  // namespace
