// The emulation layer's windows: messages, coordinates, paint, input and the predefined controls.
#include "qelemu.h"
#include "support/gui.h"

#include <X11/Xlib.h>

#include <unistd.h>

#include <cstring>
#include <thread>
#include <string>
#include <vector>

namespace {

// Drives a framed window through the X server and checks which messages its procedure receives.
// RecordProc logs a message before handling it, and Of picks one kind out of the log in order of
// arrival. The fixture gives each test a new frame and client of 300 by 200 and empties the log
// once the start-up messages are through. Tests then fake input, post messages or call the X
// library, let the queue run and compare the log. The log is global, so a test that wants only
// later messages clears it first.
struct Msg {
    HWND hwnd;
    ULONG msg;
    ULONG mp1, mp2;
};
// Children created with the "Record" class log here too; the hwnd member tells them apart.
std::vector<Msg> g_log;
// Overwritten by each WM_PAINT, so tests make sure there was exactly one before they rely on it.
RECTL g_rclPaint;

MRESULT RecordProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // Logged before any handling, so messages sent from within the default procedure come after
    // the one that caused them.
    g_log.push_back(Msg{hwnd, msg, LONGFROMMP(mp1), LONGFROMMP(mp2)});
    if (msg == WM_PAINT) {
        // Beginning the paint also takes the update area away; without it the area would stay
        // invalid.
        HPS hps = WinBeginPaint(hwnd, 0, &g_rclPaint);
        GpiErase(hps);
        WinEndPaint(hps);
        return MRFROMLONG(0);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Returns copies, so the result stays valid when the log is cleared or grows.
std::vector<Msg> Of(ULONG msg)
{
    std::vector<Msg> v;
    for (auto& m : g_log)
        if (m.msg == msg) v.push_back(m);
    return v;
}

class EmuWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        QEL_REQUIRE_X();
        ASSERT_TRUE(WinRegisterClass(1, "Record", RecordProc, CS_SIZEREDRAW, 4));
        ULONG fl = FCF_TITLEBAR;
        frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fl, "Record", "test", 0, 0, 0, &client);
        ASSERT_NE(frame, 0u);
        ASSERT_NE(client, 0u);
        WinSetWindowPos(frame, HWND_TOP, 100, 100, 300, 200, SWP_MOVE | SWP_SIZE | SWP_SHOW);
        EmuProcessEvents(50);
        // Creating and showing the window produces size and paint messages of its own, which would
        // upset the counts in the tests.
        g_log.clear();
    }
    void TearDown() override
    {
        // The frame is still 0 when SetUp stopped before creating it. Destroying the frame takes
        // the client and its children along.
        if (frame) WinDestroyWindow(frame);
        EmuProcessEvents(0);
    }
    HWND frame = 0, client = 0;
};

TEST_F(EmuWindow, FrameAndClientShareSizeAndClientGetsSizeMessages)
{
    RECTL r;
    ASSERT_TRUE(WinQueryWindowRect(client, &r));
    EXPECT_EQ(r.xRight, 300);
    EXPECT_EQ(r.yTop, 200);
    EXPECT_EQ(WinQueryWindow(client, QW_PARENT), frame);
    // Without SWP_MOVE the zeros for the position are ignored. The log is read straight
    // afterwards, so WM_SIZE has to be sent during this call, not posted.
    WinSetWindowPos(frame, HWND_TOP, 0, 0, 320, 180, SWP_SIZE);
    auto sizes = Of(WM_SIZE);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].hwnd, client);
    // The first parameter is the old size and the second the new one, each with the width in the
    // low word and the height in the high word.
    EXPECT_EQ(sizes[0].mp1, (200u << 16) | 300u);
    EXPECT_EQ(sizes[0].mp2, (180u << 16) | 320u);
}

TEST_F(EmuWindow, ChildPositionsCountFromTheBottomLeft)
{
    HWND child = WinCreateWindow(client, "Record", "", WS_VISIBLE, 10, 20, 50, 30, client, HWND_TOP, 7, nullptr, nullptr);
    ASSERT_NE(child, 0u);
    EXPECT_EQ(WinWindowFromID(client, 7), child);
    EmuProcessEvents(20);
    EMUWND* p = EmuGetPWND(child);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->ulId, 7u);
    EXPECT_EQ(p->cy, 30);
    EXPECT_EQ(p->pwndParent, EmuGetPWND(client));
    Display* d = (Display*)EmuGetDisplay();
    Window root, win = EmuQueryXWindow(child);
    int x, y;
    unsigned w, h, bw, depth;
    ASSERT_TRUE(XGetGeometry(d, win, &root, &x, &y, &w, &h, &bw, &depth));
    EXPECT_EQ(x, 10);
    // X counts y downwards to the window's top edge, PM upwards to its bottom edge: parent height
    // 200, less y 20, less height 30, gives 150.
    EXPECT_EQ(y, 200 - 20 - 30);
    EXPECT_EQ(w, 50u);
    EXPECT_EQ(h, 30u);
    // a taller parent keeps the child's distance from the bottom
    WinSetWindowPos(frame, HWND_TOP, 0, 0, 300, 260, SWP_SIZE);
    XSync(d, False);
    ASSERT_TRUE(XGetGeometry(d, win, &root, &x, &y, &w, &h, &bw, &depth));
    // The parent grew by 60, so the X position moves from 150 to 210 while the PM position below
    // stays 20.
    EXPECT_EQ(y, 260 - 20 - 30);
    SWP swp;
    ASSERT_TRUE(WinQueryWindowPos(child, &swp));
    EXPECT_EQ(swp.x, 10);
    EXPECT_EQ(swp.y, 20);
}

TEST_F(EmuWindow, PointerInputArrivesInPmCoordinates)
{
    ASSERT_TRUE(EmuFakeMotion(client, 30, 40));
    ASSERT_TRUE(EmuFakeButton(1, TRUE));
    ASSERT_TRUE(EmuFakeButton(1, FALSE));
    EmuProcessEvents(30);
    auto downs = Of(WM_BUTTON1DOWN);
    ASSERT_EQ(downs.size(), 1u);
    // The pointer position is packed into the first parameter, x in the low word and y in the high
    // word.
    EXPECT_EQ(SHORT1FROMMP(MPFROMLONG(downs[0].mp1)), 30);
    EXPECT_EQ(SHORT2FROMMP(MPFROMLONG(downs[0].mp1)), 40);
    EXPECT_EQ(Of(WM_BUTTON1UP).size(), 1u);
    ASSERT_FALSE(Of(WM_MOUSEMOVE).empty());
    // a second click at once is a double click
    ASSERT_TRUE(EmuFakeButton(1, TRUE));
    ASSERT_TRUE(EmuFakeButton(1, FALSE));
    EmuProcessEvents(30);
    EXPECT_EQ(Of(WM_BUTTON1DBLCLK).size(), 1u);
    // The log was not cleared between the clicks, so the count of 1 shows that the second press
    // came as a double click instead of another plain down.
    EXPECT_EQ(Of(WM_BUTTON1DOWN).size(), 1u);
}

TEST_F(EmuWindow, PostedMessagesKeepTheirOrderAndQuitEndsTheLoop)
{
    WinPostMsg(client, WM_USER + 1, MPFROMLONG(11), MPFROMLONG(12));
    WinPostMsg(client, WM_USER + 2, MPVOID, MPVOID);
    WinPostMsg(client, WM_CLOSE, MPVOID, MPVOID);  // the default procedure posts WM_QUIT
    QMSG q;
    int n = 0;
    // WinGetMsg returns FALSE for WM_QUIT but still fills q, which is why the message can be
    // checked after the loop.
    while (WinGetMsg(1, &q, 0, 0, 0)) {
        WinDispatchMsg(1, &q);
        // Ends the test if messages keep coming and WM_QUIT is not among them.
        ASSERT_LT(++n, 10000);
    }
    EXPECT_EQ(q.msg, (ULONG)WM_QUIT);
    std::vector<ULONG> user;
    // Other messages, such as paints, may be mixed in, so just the posted ones are compared.
    for (auto& m : g_log)
        if (m.msg >= WM_USER || m.msg == WM_CLOSE) user.push_back(m.msg);
    ASSERT_EQ(user.size(), 3u);
    EXPECT_EQ(user[0], (ULONG)WM_USER + 1);
    EXPECT_EQ(user[1], (ULONG)WM_USER + 2);
    EXPECT_EQ(user[2], (ULONG)WM_CLOSE);
    EXPECT_EQ(g_log[0].mp1, 11u);
}

TEST_F(EmuWindow, MessagesPostedByAnotherThreadWakeTheLoop)
{
    std::thread t([this] {
        // The pause gives the main thread time to be waiting in WinGetMsg, so that the post has to
        // wake it.
        usleep(50000);
        WinPostMsg(client, WM_USER + 7, MPFROMLONG(70), MPVOID);
        // Leads to WM_QUIT, without which the loop below would not end. Posted second, so the user
        // message is dispatched first.
        WinPostMsg(client, WM_CLOSE, MPVOID, MPVOID);
    });
    QMSG q;
    while (WinGetMsg(1, &q, 0, 0, 0)) WinDispatchMsg(1, &q);
    // The thread uses the fixture's client through this, so it must be finished before the test
    // returns.
    t.join();
    auto user = Of(WM_USER + 7);
    ASSERT_EQ(user.size(), 1u);
    EXPECT_EQ(user[0].mp1, 70u);
}

TEST_F(EmuWindow, InvalidatedAreaComesBackAsPaintRectangle)
{
    // Paints still outstanding are handled first; otherwise they could merge with the area
    // invalidated below.
    EmuProcessEvents(0);
    g_log.clear();
    RECTL r{10, 20, 40, 50};
    WinInvalidateRect(client, &r, FALSE);
    RECTL u;
    // The area can be queried as soon as it is invalidated, before any WM_PAINT is delivered.
    ASSERT_TRUE(WinQueryUpdateRect(client, &u));
    EXPECT_EQ(u.xLeft, 10);
    EXPECT_EQ(u.yTop, 50);
    EmuProcessEvents(0);
    ASSERT_EQ(Of(WM_PAINT).size(), 1u);
    EXPECT_EQ(g_rclPaint.xLeft, 10);
    EXPECT_EQ(g_rclPaint.yBottom, 20);
    EXPECT_EQ(g_rclPaint.xRight, 40);
    EXPECT_EQ(g_rclPaint.yTop, 50);
    // Painting used the area up, so there is none left to report.
    EXPECT_FALSE(WinQueryUpdateRect(client, &u));
    // a validated area is not painted
    WinInvalidateRect(client, &r, FALSE);
    WinValidateRect(client, &u, FALSE);
    // Covers the whole client and with it the invalid 10 to 40 by 20 to 50, so no area remains to
    // paint.
    RECTL all{0, 0, 300, 200};
    WinValidateRect(client, &all, FALSE);
    g_log.clear();
    EmuProcessEvents(0);
    EXPECT_TRUE(Of(WM_PAINT).empty());
}

TEST_F(EmuWindow, ExposedAreasAndTheWindowManagersCloseArriveAsMessages)
{
    Display* d = (Display*)EmuGetDisplay();
    EmuProcessEvents(0);
    g_log.clear();
    // The final True asks the server for an Expose event on the cleared area, which is what should
    // turn into WM_PAINT.
    XClearArea(d, EmuQueryXWindow(client), 10, 10, 20, 30, True);  // X: from the top left
    EmuProcessEvents(20);
    ASSERT_EQ(Of(WM_PAINT).size(), 1u);
    EXPECT_EQ(g_rclPaint.xLeft, 10);
    EXPECT_EQ(g_rclPaint.xRight, 30);
    // The cleared area runs from 10 to 40 below the top, which is 190 down to 160 counted from the
    // bottom.
    EXPECT_EQ(g_rclPaint.yTop, 200 - 10);
    EXPECT_EQ(g_rclPaint.yBottom, 200 - 40);
    // WM_DELETE_WINDOW on the frame's shell becomes WM_CLOSE for the client
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = EmuQueryXWindow(frame);
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the X server delivers the event to the client that created the
    // window, here this process.
    XSendEvent(d, ev.xclient.window, False, NoEventMask, &ev);
    QMSG q;
    int n = 0;
    while (WinGetMsg(1, &q, 0, 0, 0)) {  // the default procedure answers WM_CLOSE with WM_QUIT
        WinDispatchMsg(1, &q);
        ASSERT_LT(++n, 10000);
    }
    auto closes = Of(WM_CLOSE);
    ASSERT_EQ(closes.size(), 1u);
    // The event named the frame's X window, yet the message must reach the client window.
    EXPECT_EQ(closes[0].hwnd, client);
}

TEST_F(EmuWindow, WindowWordsAndUnknownHandles)
{
    int x = 5;
    EXPECT_TRUE(WinSetWindowPtr(client, 0, &x));
    EXPECT_EQ(WinQueryWindowPtr(client, 0), &x);
    // Reading the error also resets it, so the code checked below can come only from the calls
    // after this one.
    WinGetLastError(1);
    EXPECT_FALSE(WinShowWindow(0x7fffffff, TRUE));
    EXPECT_EQ(WinGetLastError(1), (ERRORID)PMERR_INVALID_HWND);
    EXPECT_EQ(EmuGetPWND(0x7fffffff), nullptr);
    // An id that no child has gives 0, not an error handle.
    EXPECT_EQ(WinWindowFromID(client, 999), 0u);
}

// ---------------------------------------------------------------------------------------------
// Predefined controls
// ---------------------------------------------------------------------------------------------

TEST_F(EmuWindow, PushButtonClickPostsCommandToItsOwner)
{
    HWND b = WinCreateWindow(client, WC_BUTTON, "Press", WS_VISIBLE | BS_PUSHBUTTON, 20, 20, 80, 30, client,
                             HWND_TOP, 42, nullptr, nullptr);
    ASSERT_NE(b, 0u);
    EmuProcessEvents(30);
    g_log.clear();
    ASSERT_TRUE(EmuFakeClick(b, 40, 15));
    EmuProcessEvents(50);
    auto cmds = Of(WM_COMMAND);
    ASSERT_EQ(cmds.size(), 1u);
    // The low word of the first parameter is the button's id, and that of the second tells what
    // kind of control sent the command.
    EXPECT_EQ(cmds[0].mp1 & 0xffff, 42u);
    EXPECT_EQ(cmds[0].mp2 & 0xffff, (ULONG)CMDSRC_PUSHBUTTON);
    // disabled: no command
    WinEnableWindow(b, FALSE);
    g_log.clear();
    EmuFakeClick(b, 40, 15);
    EmuProcessEvents(50);
    EXPECT_TRUE(Of(WM_COMMAND).empty());
}

TEST_F(EmuWindow, EntryFieldNotifiesFocusChangeAndLimitsText)
{
    HWND e = WinCreateWindow(client, WC_ENTRYFIELD, "", WS_VISIBLE | ES_MARGIN, 20, 100, 150, 20, client,
                             HWND_TOP, 5, nullptr, nullptr);
    HWND e2 = WinCreateWindow(client, WC_ENTRYFIELD, "", WS_VISIBLE, 20, 50, 150, 20, client, HWND_TOP, 6,
                              nullptr, nullptr);
    ASSERT_NE(e, 0u);
    ASSERT_NE(e2, 0u);
    // With a limit of 4, the typed "abcdef" must end as "abcd".
    WinSendMsg(e, EM_SETTEXTLIMIT, MPFROMSHORT(4), MPVOID);
    // Puts the focus in the second field first, so that the click on the other one makes it report
    // EN_KILLFOCUS.
    EmuFakeClick(e2, 10, 10);
    EmuProcessEvents(30);
    g_log.clear();
    EmuFakeClick(e, 10, 10);
    EmuProcessEvents(30);
    EmuFakeText("abcdef");
    EmuProcessEvents(50);
    char buf[32];
    WinQueryWindowText(e, sizeof buf, buf);
    EXPECT_STREQ(buf, "abcd");
    bool setfocus = false, change = false, killfocus = false;
    // The first parameter of WM_CONTROL holds the control's id in the low word and the
    // notification in the high word. Flags are gathered because the number and order of
    // notifications are not part of the test.
    for (auto& m : Of(WM_CONTROL)) {
        setfocus |= m.mp1 == (((ULONG)EN_SETFOCUS << 16) | 5u);
        change |= m.mp1 == (((ULONG)EN_CHANGE << 16) | 5u);
        killfocus |= m.mp1 == (((ULONG)EN_KILLFOCUS << 16) | 6u);
        // The second parameter is the handle of the control that sent the notification.
        EXPECT_EQ(m.mp2, (m.mp1 & 0xffff) == 5u ? e : e2);
    }
    EXPECT_TRUE(setfocus);
    EXPECT_TRUE(change);
    EXPECT_TRUE(killfocus);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), e);
    WinSetDlgItemText(client, 5, "xy");
    WinQueryDlgItemText(client, 5, sizeof buf, buf);
    EXPECT_STREQ(buf, "xy");
}

TEST_F(EmuWindow, ListBoxSortsQueriesAndNotifies)
{
    HWND l = WinCreateWindow(client, WC_LISTBOX, "", WS_VISIBLE, 20, 20, 150, 120, client, HWND_TOP, 9,
                             nullptr, nullptr);
    ASSERT_NE(l, 0u);
    for (const char* s : {"pear", "apple", "zebra", "mango"})
        WinSendMsg(l, LM_INSERTITEM, MPFROMSHORT(LIT_SORTASCENDING), MPFROMP(s));
    EXPECT_EQ(LONGFROMMR(WinSendMsg(l, LM_QUERYITEMCOUNT, MPVOID, MPVOID)), 4u);
    char buf[16];
    WinSendMsg(l, LM_QUERYITEMTEXT, MPFROM2SHORT(0, sizeof buf), MPFROMP(buf));
    EXPECT_STREQ(buf, "apple");
    // The second number is the buffer size including the terminator, so 3 leaves two characters of
    // "zebra", the last of the four in sorted order.
    WinSendMsg(l, LM_QUERYITEMTEXT, MPFROM2SHORT(3, 3), MPFROMP(buf));
    EXPECT_STREQ(buf, "ze");
    // The cast to SHORT is needed because LIT_NONE is negative and the macro yields an unsigned
    // word.
    EXPECT_EQ((SHORT)SHORT1FROMMR(WinSendMsg(l, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), MPVOID)), LIT_NONE);
    EmuProcessEvents(30);
    g_log.clear();
    // the first row of the list
    EMUWND* p = EmuGetPWND(l);
    // Positions count from the bottom, so 10 below the full height falls into the top row.
    EmuFakeClick(l, 20, p->cy - 10);
    EmuProcessEvents(30);
    EXPECT_EQ((SHORT)SHORT1FROMMR(WinSendMsg(l, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), MPVOID)), 0);
    // The pointer has not moved since the click above, so this press makes a double click, which
    // the list reports as LN_ENTER.
    EmuFakeButton(1, TRUE);
    EmuFakeButton(1, FALSE);
    EmuProcessEvents(50);
    bool select = false, enter = false;
    for (auto& m : Of(WM_CONTROL)) {
        select |= (m.mp1 >> 16) == LN_SELECT;
        enter |= (m.mp1 >> 16) == LN_ENTER;
    }
    EXPECT_TRUE(select);
    EXPECT_TRUE(enter);
    WinSendMsg(l, LM_DELETEALL, MPVOID, MPVOID);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(l, LM_QUERYITEMCOUNT, MPVOID, MPVOID)), 0u);
}

TEST_F(EmuWindow, AutoRadioButtonsOfAGroupExcludeEachOther)
{
    HWND r[3];
    for (int i = 0; i < 3; ++i)
        r[i] = WinCreateWindow(client, WC_BUTTON, "r", WS_VISIBLE | BS_AUTORADIOBUTTON | (i == 0 ? WS_GROUP : 0u), 10,
                               150 - 25 * i, 80, 20, client, HWND_TOP, 100 + i, nullptr, nullptr);
    // WS_GROUP starts a new group here, which ends that of the radio buttons: the one opened by
    // r[0] holds just the three of them.
    HWND other = WinCreateWindow(client, WC_BUTTON, "c", WS_VISIBLE | BS_AUTOCHECKBOX | WS_GROUP, 150, 150, 80, 20,
                                 client, HWND_TOP, 200, nullptr, nullptr);
    WinSendMsg(r[0], BM_SETCHECK, MPFROMSHORT(1), MPVOID);
    // Any button of the group can be asked; the answer is the position of the checked one, 0 here
    // and 2 after the click on r[2].
    EXPECT_EQ(LONGFROMMR(WinSendMsg(r[2], BM_QUERYCHECKINDEX, MPVOID, MPVOID)), 0u);
    EmuProcessEvents(30);
    g_log.clear();
    EmuFakeClick(r[2], 8, 10);
    EmuFakeClick(other, 8, 10);
    EmuProcessEvents(50);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(r[0], BM_QUERYCHECK, MPVOID, MPVOID)), 0u);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(r[2], BM_QUERYCHECK, MPVOID, MPVOID)), 1u);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(r[1], BM_QUERYCHECKINDEX, MPVOID, MPVOID)), 2u);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(other, BM_QUERYCHECK, MPVOID, MPVOID)), 1u);
    auto ctl = Of(WM_CONTROL);
    // One notification per click: unchecking r[0] as a side effect must not send one. The ids are
    // 100 + 2 for r[2] and 200 for the check box, in click order.
    ASSERT_EQ(ctl.size(), 2u);
    EXPECT_EQ(ctl[0].mp1, ((ULONG)BN_CLICKED << 16) | 102u);
    EXPECT_EQ(ctl[1].mp1, ((ULONG)BN_CLICKED << 16) | 200u);
}

}  // namespace
