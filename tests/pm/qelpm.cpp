// The built-in dialog templates as real dialogs: layout from dialog units, WM_INITDLG, the modal
// loop and a screenshot of the "Open File" dialog.
#include "qelpm.h"
#include "support/gui.h"

#include <string>

namespace {

// Loads dialog templates by id, checks their geometry, text and visibility, and drives the modal
// ones with simulated clicks. OpenProc stores its window in g_dlg and its creation parameter in
// g_param during WM_INITDLG. WinDlgBox does not return until the dialog is dismissed, so a test
// arms a timer first, and the timer's callback finds the dialog through g_dlg. Each modal test
// clears g_dlg beforehand, since the callbacks would otherwise take the handle of an earlier
// dialog for the new one.
void* g_param = nullptr;
HWND g_dlg = 0;

// Fills the fields and lists once, on WM_INITDLG, and passes other messages to the default
// procedure, which dismisses the dialog when a button is pressed. The inserts ask for ascending
// order, so "events.dat" ends up first although "station.dat" goes in before it.
MRESULT OpenProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_INITDLG) {
        g_param = PVOIDFROMMP(mp2);
        g_dlg = hwnd;
        WinSetDlgItemText(hwnd, DID_FILE_DIRTEXT, "/home/seismo/data");
        WinSetDlgItemText(hwnd, DID_FILE_NAME, "*.dat");
        for (const char* d : {"..", "2024", "2025", "archive"})
            WinSendDlgItemMsg(hwnd, DID_FILE_DIRLIST, LM_INSERTITEM, MPFROMSHORT(LIT_SORTASCENDING), MPFROMP(d));
        for (const char* f : {"station.dat", "events.dat", "map.dat"})
            WinSendDlgItemMsg(hwnd, DID_FILE_FILELIST, LM_INSERTITEM, MPFROMSHORT(LIT_SORTASCENDING), MPFROMP(f));
        // FALSE tells the dialog manager that the focus was not moved here, so it sets the default
        // focus itself.
        return MRFROMLONG(FALSE);
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// The conversion works in place on a pair, so the unused axis is passed as zero. Expected values
// can then stay in the template's dialog units.
LONG Px(LONG du) { LONG x = du, y = 0; EmuDialogUnitsToPixels(&x, &y); return x; }
LONG Py(LONG du) { LONG x = 0, y = du; EmuDialogUnitsToPixels(&x, &y); return y; }

TEST(Dialogs, OpenFileTemplateBecomesADialogWithItsItems)
{
    QEL_REQUIRE_X();
    int param = 42;
    HWND dlg = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, OpenProc, hmodPmDLL, IDD_OPENFILE, &param);
    ASSERT_NE(dlg, 0u);
    EXPECT_EQ(g_dlg, dlg);
    // The pointer itself is compared, not the 42 behind it: WM_INITDLG has to deliver the caller's
    // address unchanged, and before WinLoadDlg returns.
    EXPECT_EQ(g_param, &param);
    EXPECT_FALSE(WinIsWindowVisible(dlg));  // file dialogs are shown by the modal loop
    SWP swp;
    ASSERT_TRUE(WinQueryWindowPos(dlg, &swp));
    EXPECT_EQ(swp.cx, Px(312));
    EXPECT_EQ(swp.cy, Py(140));
    EXPECT_EQ(swp.x, Px(8));
    struct Item {
        ULONG id;
        LONG x, y, cx, cy;
        const char* text;
    };
    // Positions count from the bottom left corner, so the buttons at y 4 are the lowest row, the
    // lists reach from 28 to 100 and the name field at 126 lies above them. A null text skips the
    // text check. The "*.dat" expected of 401 is what OpenProc set.
    const Item items[] = {{401, 66, 126, 226, 8, "*.dat"}, {404, 160, 28, 148, 72, nullptr},
                          {405, 4, 28, 148, 72, nullptr},   {2, 52, 4, 44, 14, "Cancel"},
                          {8, 100, 4, 44, 14, "Help"},      {1, 4, 4, 44, 14, "OK"},
                          {406, 148, 4, 44, 14, "Extra"}};
    for (const Item& it : items) {
        SCOPED_TRACE(it.id);
        HWND h = WinWindowFromID(dlg, it.id);
        ASSERT_NE(h, 0u);
        ASSERT_TRUE(WinQueryWindowPos(h, &swp));
        EXPECT_EQ(swp.x, Px(it.x));
        EXPECT_EQ(swp.y, Py(it.y));
        EXPECT_EQ(swp.cx, Px(it.cx));
        EXPECT_EQ(swp.cy, Py(it.cy));
        if (it.text) {
            char buf[64];
            WinQueryWindowText(h, sizeof buf, buf);
            EXPECT_STREQ(buf, it.text);
        }
    }
    char buf[64];
    // The first parameter packs the item index, 0, with the size of the buffer, which bounds what
    // is copied.
    WinSendDlgItemMsg(dlg, DID_FILE_FILELIST, LM_QUERYITEMTEXT, MPFROM2SHORT(0, sizeof buf), MPFROMP(buf));
    EXPECT_STREQ(buf, "events.dat");

    // The loaded dialog is still hidden and unpainted. It has to be shown and its events processed
    // before the picture is taken.
    WinShowWindow(dlg, TRUE);
    EmuProcessEvents(150);
    const std::string path = qeltest::ShotPath("dialog_402.png");
    ASSERT_TRUE(EmuSaveWindowImage(dlg, path.c_str()));
    qeltest::Image img;
    ASSERT_TRUE(qeltest::ReadPng(path, &img));
    EXPECT_EQ(img.width, (unsigned)Px(312));
    EXPECT_EQ(img.height, (unsigned)Py(140));
    // the "Directory is:" label and the directory text have dark text pixels; the space
    // between the groups has none
    auto dark = [&](LONG x0, LONG y0, LONG x1, LONG y1) {
        // Counts over a half-open rectangle, so neighbouring areas that share an edge do not count
        // a pixel twice.
        int n = 0;
        for (LONG x = x0; x < x1; ++x)
            for (LONG y = y0; y < y1; ++y) {
                unsigned long p = img.Pm(x, y);
                // A pixel is dark only if red, green and blue are all below 80: 0x404040 (64 each)
                // counts, 0x808080 (128 each) and pure red do not.
                n += ((p >> 16) & 0xff) < 80 && ((p >> 8) & 0xff) < 80 && (p & 0xff) < 80;
            }
        return n;
    };
    EXPECT_GT(dark(Px(4), Py(112), Px(64), Py(120)), 15);
    EXPECT_GT(dark(Px(64), Py(112), Px(160), Py(120)), 15);
    EXPECT_GT(dark(Px(4), Py(4), Px(48), Py(18)), 15);     // the OK button
    EXPECT_LE(dark(Px(200), Py(18), Px(300), Py(26)), 2);  // between the lists and the buttons
    // the list boxes differ from the dialog's background
    unsigned long bg = img.Pm(Px(250), Py(22));
    EXPECT_NE(img.Pm(Px(100), Py(40)), bg);
    WinDestroyWindow(dlg);
}

struct Press {
    ULONG id;
};
// Timer callback that clicks one button. While the dialog does not exist or is still hidden it
// schedules itself again, so the first delay need not match the time the dialog takes to appear.
// The Press behind pv must live until the click; the tests keep it on the stack across WinDlgBox.
void PressButton(void* pv)
{
    ULONG id = static_cast<Press*>(pv)->id;
    HWND b = g_dlg ? WinWindowFromID(g_dlg, id) : 0;
    if (!b || !WinIsWindowVisible(g_dlg)) {
        EmuAddTimer(20, PressButton, pv);
        return;
    }
    EmuFakeClick(b, 8, 6);
}

TEST(Dialogs, ModalLoopEndsWithTheDismissValue)
{
    QEL_REQUIRE_X();
    for (ULONG id : {(ULONG)DID_CANCEL, (ULONG)DID_OK, (ULONG)DID_FILE_EXTRA}) {
        g_dlg = 0;
        Press p{id};
        EmuAddTimer(30, PressButton, &p);
        // The result is the id of the pressed button, which shows that the click reached the right
        // control and ended the loop.
        EXPECT_EQ(WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, OpenProc, hmodPmDLL, IDD_OPENFILE, nullptr), id);
        // g_dlg still holds the handle from WM_INITDLG, which is what makes this check possible.
        EXPECT_FALSE(WinIsWindow(1, g_dlg));  // destroyed afterwards
    }
    // No template has this id, so no dialog appears and no button press needs to be armed.
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, OpenProc, 1, 9999, nullptr), (ULONG)DID_ERROR);
}

// Help buttons send WM_HELP, which the default dialog procedure leaves alone: the dialog stays.
int g_help = 0;
// Counts the help request and still forwards it, so the default handling is exercised as well.
MRESULT HelpProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_HELP && SHORT1FROMMP(mp1) == DID_HELP) ++g_help;
    return OpenProc(hwnd, msg, mp1, mp2);
}
// Two steps on one Press: the Help button is clicked as soon as the dialog is visible, then
// PressButton is armed to click p->id. That second click can only succeed if Help left the dialog
// open.
void PressHelpThenCancel(void* pv)
{
    Press* p = static_cast<Press*>(pv);
    HWND b = g_dlg ? WinWindowFromID(g_dlg, DID_HELP) : 0;
    if (!b || !WinIsWindowVisible(g_dlg)) {
        EmuAddTimer(20, PressHelpThenCancel, pv);
        return;
    }
    EmuFakeClick(b, 8, 6);
    EmuAddTimer(80, PressButton, p);
}

TEST(Dialogs, HelpButtonAsksForHelpAndKeepsTheDialogOpen)
{
    QEL_REQUIRE_X();
    g_dlg = 0;
    g_help = 0;
    Press p{DID_CANCEL};
    EmuAddTimer(30, PressHelpThenCancel, &p);
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, HelpProc, hmodPmDLL, IDD_SAVEFILE, nullptr), (ULONG)DID_CANCEL);
    EXPECT_EQ(g_help, 1);
}

TEST(Dialogs, MapDialogsAreVisibleOnCreation)
{
    QEL_REQUIRE_X();
    for (ULONG id : {(ULONG)IDD_MAPGRID, (ULONG)IDD_MAPLIMITS, (ULONG)IDD_MAPDETAIL}) {
        HWND dlg = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, nullptr, hmodPmDLL, id, nullptr);
        ASSERT_NE(dlg, 0u);
        EXPECT_TRUE(WinIsWindowVisible(dlg));
        if (id == IDD_MAPDETAIL) {
            // one radio button per group checked: the groups are separate
            WinSendDlgItemMsg(dlg, 270 + 2, BM_SETCHECK, MPFROMSHORT(1), MPVOID);
            WinSendDlgItemMsg(dlg, 280 + 4, BM_SETCHECK, MPFROMSHORT(1), MPVOID);
            // Button ids are the group's first id plus an index, and the query goes to the first
            // button: 272 answers 2, 284 answers 4. The 2 is read after the second group was set,
            // so checking 284 must not have cleared 272.
            EXPECT_EQ(LONGFROMMR(WinSendDlgItemMsg(dlg, 270, BM_QUERYCHECKINDEX, MPVOID, MPVOID)), 2u);
            EXPECT_EQ(LONGFROMMR(WinSendDlgItemMsg(dlg, 280, BM_QUERYCHECKINDEX, MPVOID, MPVOID)), 4u);
            // Nothing was checked in this group, and the -1 for "none" is compared as an unsigned
            // value.
            EXPECT_EQ(LONGFROMMR(WinSendDlgItemMsg(dlg, 310, BM_QUERYCHECKINDEX, MPVOID, MPVOID)), (ULONG)-1);
            EmuProcessEvents(100);
            EXPECT_TRUE(EmuSaveWindowImage(dlg, qeltest::ShotPath("dialog_268.png").c_str()));
        }
        WinDestroyWindow(dlg);
    }
}

}  // namespace
