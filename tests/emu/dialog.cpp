// Dialogs from templates, their modal loop, the default button, and message boxes.
#include "qelemu.h"
#include "support/gui.h"

#include <string>

namespace {

// Runs modal dialogs and message boxes to their end with faked input and checks the result each
// one returns. WinDlgBox and WinMessageBox come back only when the box is dismissed, so the input
// is queued as a timer before the call and fires inside the modal loop. The timer functions that
// look for a box re-arm themselves until it is there. Proc publishes the dialog's handle in g_dlg
// and its text in g_text; a test clears g_dlg first, or its timer would act on an earlier dialog's
// handle.
const EMUDLGITEM aItems[] = {
    {WCV_STATIC, WS_VISIBLE | SS_TEXT, 4, 40, 40, 8, 0xffff, "Name:"},
    {WCV_ENTRYFIELD, WS_VISIBLE | WS_TABSTOP | ES_MARGIN, 48, 40, 80, 8, 10, ""},
    {WCV_BUTTON, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON | BS_DEFAULT, 4, 4, 40, 14, DID_OK, "OK"},
    {WCV_BUTTON, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 48, 4, 40, 14, DID_CANCEL, "Cancel"},
};
// The 4 before aItems is the length of that array; adding or removing an item means changing both.
const EMUDLGTEMPLATE aDialogs[] = {{100, "Enter", 0, FCF_TITLEBAR, 10, 10, 140, 60, 4, aItems}};
const EMUMODULE module = {50, 1, aDialogs, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr};

std::string g_text;
// Set in WM_INITDLG and not cleared on dismissal, so a nonzero value may belong to a dialog that
// has ended.
HWND g_dlg = 0;

MRESULT Proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_INITDLG:
        g_dlg = hwnd;
        // A limit of 40 characters leaves room for the terminator in the 64-byte buffer below.
        WinSendDlgItemMsg(hwnd, 10, EM_SETTEXTLIMIT, MPFROMSHORT(40), MPVOID);
        return MRFROMLONG(FALSE);
    case WM_COMMAND: {
        char buf[64];
        WinQueryDlgItemText(hwnd, 10, sizeof buf, buf);
        g_text = buf;
        // The command's id becomes WinDlgBox's result, so OK and Cancel need no separate cases.
        WinDismissDlg(hwnd, SHORT1FROMMP(mp1));
        return MRFROMLONG(0);
    }
    default:
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
}

void TypeAndEnter(void* pv)
{
    HWND e = g_dlg ? WinWindowFromID(g_dlg, 10) : 0;
    // WM_INITDLG can set g_dlg before the dialog is on the screen, hence the test for visibility
    // as well as for the handle.
    if (!e || !WinIsWindowVisible(g_dlg)) {
        EmuAddTimer(20, TypeAndEnter, pv);
        return;
    }
    // The click gives the field the focus; the keys typed next go to whatever window has it.
    EmuFakeClick(e, 5, 5);
    EmuFakeText(static_cast<const char*>(pv));
}

void CloseDialog(void* pv)
{
    if (!g_dlg || !WinIsWindowVisible(g_dlg)) {
        EmuAddTimer(20, CloseDialog, pv);
        return;
    }
    WinPostMsg(g_dlg, WM_CLOSE, MPVOID, MPVOID);  // as the window manager's close
}

TEST(EmuDialog, ReturnInTheEntryFieldPressesTheDefaultButton)
{
    QEL_REQUIRE_X();
    ASSERT_TRUE(EmuAddModule(&module));
    g_dlg = 0;
    g_text.clear();
    // The nine characters of "Station 7" go into the field, and the newline is the Return key that
    // must reach the OK button.
    EmuAddTimer(30, TypeAndEnter, (void*)"Station 7\n");
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, Proc, 50, 100, nullptr), (ULONG)DID_OK);
    EXPECT_EQ(g_text, "Station 7");
}

TEST(EmuDialog, ClosingTheWindowCancels)
{
    QEL_REQUIRE_X();
    ASSERT_TRUE(EmuAddModule(&module));
    g_dlg = 0;
    EmuAddTimer(30, CloseDialog, nullptr);
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, Proc, 50, 100, nullptr), (ULONG)DID_CANCEL);
    // No module 51 is added here. No timer is armed either, so the call has to fail by itself
    // rather than wait for an answer.
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, Proc, 51, 100, nullptr), (ULONG)DID_ERROR);
}

int g_clicks = 0;
HWND g_owner = 0;
MRESULT OwnerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    // Two presses in quick succession arrive as a down and a double click, so both count.
    if (msg == WM_BUTTON1DOWN || msg == WM_BUTTON1DBLCLK) ++g_clicks;
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
void ClickCancel(void*)
{
    // Does not retry, because ClickOwnerThenCancel arms it after it has seen the dialog visible.
    if (HWND b = g_dlg ? WinWindowFromID(g_dlg, DID_CANCEL) : 0) EmuFakeClick(b, 8, 6);
}
void ClickOwnerThenCancel(void* pv)
{
    if (!g_dlg || !WinIsWindowVisible(g_dlg)) {
        EmuAddTimer(20, ClickOwnerThenCancel, pv);
        return;
    }
    EmuFakeClick(g_owner, 20, 20);
    // The delay lets the click on the owner be handled while the dialog still runs; cancelling at
    // once could let it arrive after the dialog's end.
    EmuAddTimer(60, ClickCancel, nullptr);
}

TEST(EmuDialog, OtherWindowsGetNoInputWhileADialogRuns)
{
    QEL_REQUIRE_X();
    ASSERT_TRUE(EmuAddModule(&module));
    ASSERT_TRUE(WinRegisterClass(1, "DlgOwner", OwnerProc, 0, 0));
    ULONG fl = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fl, "DlgOwner", "", 0, 0, 0, &g_owner);
    WinSetWindowPos(frame, HWND_TOP, 700, 100, 200, 150, SWP_MOVE | SWP_SIZE | SWP_SHOW);
    EmuProcessEvents(30);
    EmuFakeClick(g_owner, 20, 20);
    EmuProcessEvents(60);
    // Proves that a click at this spot is counted normally; without it, an unchanged count during
    // the dialog would show nothing.
    ASSERT_EQ(g_clicks, 1);
    g_dlg = 0;
    EmuAddTimer(30, ClickOwnerThenCancel, nullptr);
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, g_owner, Proc, 50, 100, nullptr), (ULONG)DID_CANCEL);
    EXPECT_EQ(g_clicks, 1);
    EmuFakeClick(g_owner, 30, 30);  // and get it again afterwards
    EmuProcessEvents(60);
    EXPECT_EQ(g_clicks, 2);
    WinDestroyWindow(frame);
}

// Carries the wanted button into ClickBox and what it saw back out. The record lives on the test's
// stack, which is enough because WinMessageBox does not return before the click.
struct BoxClick {
    ULONG id;
    std::string title;
    bool hasCancel = false;
};
void ClickBox(void* pv)
{
    BoxClick* c = static_cast<BoxClick*>(pv);
    HWND box = WinQueryActiveWindow(HWND_DESKTOP);
    // The message box's handle is not handed to the test, so the box is recognised as the active
    // window that has the wanted button.
    HWND b = box ? WinWindowFromID(box, c->id) : 0;
    if (!b) {
        EmuAddTimer(20, ClickBox, pv);
        return;
    }
    char buf[64];
    WinQueryWindowText(box, sizeof buf, buf);
    c->title = buf;
    // Title and Cancel button are read before the click, since the click ends the box.
    c->hasCancel = WinWindowFromID(box, MBID_CANCEL) != 0;
    EmuFakeClick(b, 10, 8);
}

TEST(EmuDialog, MessageBoxesReturnTheButtonPressed)
{
    QEL_REQUIRE_X();
    struct Case {
        ULONG style, click, result;
        bool cancel;
    };
    const Case cases[] = {{MB_OK | MB_WARNING, MBID_OK, MBID_OK, false},
                          {MB_OKCANCEL | MB_QUERY, MBID_CANCEL, MBID_CANCEL, true},
                          {MB_OKCANCEL | MB_QUERY, MBID_OK, MBID_OK, true},
                          {MB_SYSTEMMODAL | MB_ERROR | MB_OKCANCEL, MBID_CANCEL, MBID_CANCEL, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.style);
        BoxClick c{k.click, ""};
        EmuAddTimer(30, ClickBox, &c);
        EXPECT_EQ(WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "This will add another column.  Are you sure?",
                                "Notice", 0, k.style),
                  k.result);
        EXPECT_EQ(c.title, "Notice");
        EXPECT_EQ(c.hasCancel, k.cancel);
    }
}

// Presses keys in the active message box once it shows.
void KeyBox(void* pv)
{
    HWND box = WinQueryActiveWindow(HWND_DESKTOP);
    // Each style used with this function has an OK or a Yes button, so finding one of them tells
    // that the box is up.
    if (!box || (!WinWindowFromID(box, MBID_OK) && !WinWindowFromID(box, MBID_YES))) {
        EmuAddTimer(20, KeyBox, pv);
        return;
    }
    // the pointer away from the box, where the window that asked was
    EmuFakeMotion(HWND_DESKTOP, 3, 3);
    EmuFakeText(static_cast<const char*>(pv));
}

TEST(EmuDialog, MessageBoxesAnswerReturnAndEscape)
{
    QEL_REQUIRE_X();
    struct Case {
        ULONG style;
        const char* keys;
        ULONG result;
    };
    const Case cases[] = {{MB_OK | MB_INFORMATION, "\n", MBID_OK},
                          {MB_OKCANCEL | MB_QUERY, "\n", MBID_OK},       // the default button
                          {MB_YESNO | MB_QUERY, "\n", MBID_YES},
                          {MB_OKCANCEL | MB_WARNING, "\x1b", MBID_CANCEL},
                          {MB_OK | MB_ERROR, "\x1b", MBID_OK}};  // one button: Escape closes with it
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.keys) + " " + std::to_string(k.style));
        EmuAddTimer(30, KeyBox, (void*)k.keys);
        EXPECT_EQ(WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Proceed?", "Keys", 0, k.style), k.result);
    }
}

TEST(EmuDialog, AlarmsAreCounted)
{
    QEL_REQUIRE_X();
    // Compared as a difference, so alarms sounded earlier in the same process do not matter.
    ULONG n = EmuQueryAlarmCount();
    EXPECT_TRUE(WinAlarm(HWND_DESKTOP, WA_ERROR));
    EXPECT_EQ(EmuQueryAlarmCount(), n + 1);
}

}  // namespace
