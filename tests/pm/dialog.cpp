// The file, directory and map dialogs driven by real pointer and keyboard input: masks, names
// that do not exist, browsing and the caller's directory afterwards, the button layout with an
// Extra button, and the limits, grid and detail dialogs.
#include "qelacq.h"
#include "qelpm.h"
#include "support/gui.h"
#include "support/scratch_dir.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Steps run one after the other once the dialog shows, each with the dialog's handle. If the
// dialog is still open a while after the last step, it is ended with kStuck.
constexpr ULONG kStuck = 77;
// A dialog call returns only when its dialog has ended, so the test cannot act in the meantime.
// Timers carry these steps into the dialog's own loop. The steps store what they see in locals of
// the test, and the test compares them once the call is back.
struct Script {
    ULONG idProbe;  // an item only the expected dialog has
    std::vector<std::function<void(HWND)>> steps;
    size_t next = 0;
    // Ticks since the last step with the dialog still open; the eleventh ends it, a little over
    // two seconds at 200 ms a tick.
    int idle = 0;
    int waits = 0;  // polls for the dialog to show
    // True as long as a timer holding a pointer to this script may still be pending. Each path in
    // Tick that does not set a new timer must clear it, or the destructor would wait for ever.
    bool fTicking = false;
    ~Script()
    {
        // the timer must not outlive the steps
        while (fTicking) EmuProcessEvents(20);
    }
};

// Runs at most one step, then either sets the next timer or clears fTicking, so there is never
// more than one timer pending for a script.
void Tick(void* pv)
{
    Script* s = static_cast<Script*>(pv);
    HWND dlg = WinQueryActiveWindow(HWND_DESKTOP);
    // The active window may be missing, not yet shown, or a different one such as a message box
    // over the dialog. The probe item tells them apart, and the step is held back until the
    // expected dialog is active again.
    if (!dlg || !WinIsWindowVisible(dlg) || !WinWindowFromID(dlg, s->idProbe)) {
        // With steps left, it polls every 30 ms and gives up at the 200th miss, after about six
        // seconds. The count runs over the whole script and is not reset between steps. With no
        // steps left, a missing dialog simply means that the script is done.
        if (s->next < s->steps.size() && ++s->waits < 200) EmuAddTimer(30, Tick, pv);
        else s->fTicking = false;
        return;
    }
    if (s->next < s->steps.size()) {
        // The index moves on before the step is called, so a step that closes the dialog or opens
        // another window is not run a second time.
        s->steps[s->next++](dlg);
    } else if (++s->idle > 10) {
        // Ends a dialog that the script failed to close, so that the test fails on its results and
        // does not hang.
        WinDismissDlg(dlg, kStuck);
        s->fTicking = false;
        return;
    }
    // Set only after the step has returned. The 200 ms give the faked clicks and keys time to
    // reach the dialog before the next step looks at their effect.
    EmuAddTimer(200, Tick, pv);
}

// Must be called before the dialog call, which blocks. The flag is set first, so the destructor
// waits for the timer even if the dialog never opens.
void Start(Script& s)
{
    s.fTicking = true;
    EmuAddTimer(50, Tick, &s);
}

// Types into an entry field as a user does: click into it, then the keys.
void Type(HWND dlg, ULONG idEntry, const char* psz)
{
    // The old text is removed first, because the keys would otherwise be added to it. A newline at
    // the end of the text acts as the Enter key.
    WinSetDlgItemText(dlg, idEntry, "");
    HWND e = WinWindowFromID(dlg, idEntry);
    EmuFakeClick(e, 6, 4);
    EmuFakeText(psz);
}

// Clicks are relative to the item itself, so only its size is needed, and the middle is hit
// wherever the dialog has placed it.
void Click(HWND dlg, ULONG id)
{
    SWP swp;
    HWND h = WinWindowFromID(dlg, id);
    WinQueryWindowPos(h, &swp);
    EmuFakeClick(h, swp.cx / 2, swp.cy / 2);
}

// Double-clicks the first (top) item of a list: ".." in the directory lists.
void DoubleClickFirst(HWND dlg, ULONG idList)
{
    SWP swp;
    HWND h = WinWindowFromID(dlg, idList);
    WinQueryWindowPos(h, &swp);
    // y counts from the bottom of the list, so cy - 9 is nine pixels below its top edge, inside
    // the first line. Two clicks on the same spot without a pause count as a double-click.
    EmuFakeClick(h, 20, swp.cy - 9);
    EmuFakeClick(h, 20, swp.cy - 9);
}

// Asks for the number of items and then fetches them by index; the second half of the first
// parameter tells the list how large the buffer is.
std::vector<std::string> Items(HWND dlg, ULONG idList)
{
    std::vector<std::string> v;
    ULONG n = LONGFROMMR(WinSendDlgItemMsg(dlg, idList, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
    for (ULONG i = 0; i < n; ++i) {
        char sz[QEL_MAXPATH];
        WinSendDlgItemMsg(dlg, idList, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof sz), MPFROMP(sz));
        v.push_back(sz);
    }
    return v;
}

std::string Text(HWND dlg, ULONG id)
{
    char sz[QEL_MAXPATH];
    WinQueryDlgItemText(dlg, id, sizeof sz, sz);
    return sz;
}

// current_path gives no slash at the end, so one is added to match the form in which the dialogs
// show and return directories.
std::string Cwd() { return fs::current_path().string() + "/"; }

// The target must have room for QEL_MAXPATH bytes; a longer name is cut, not written past the end.
void CopyName(char* psz, const std::string& s) { snprintf(psz, QEL_MAXPATH, "%s", s.c_str()); }

// A directory with two files, a subdirectory holding one more file, and the test's own
// current directory kept apart from it.
struct Tree {
    // Declared before root, which is built from it: members are initialised in the order of their
    // declaration.
    qeltest::ScratchDir dir;
    // canonical resolves symbolic links, so that the path can be compared with one read back from
    // the current directory.
    std::string root = fs::canonical(dir.path()).string() + "/";
    std::string cwdBefore = Cwd();
    Tree()
    {
        fs::create_directory(dir.path() / "sub");
        // The subdirectory has to exist by now, since a stream creates no directories. Each stream
        // is a temporary and is closed at the end of its statement, so the files are complete
        // before a dialog lists them.
        for (const char* f : {"a.dat", "b.txt", "sub/c.dat"}) std::ofstream(dir.path() / f) << "x\n";
    }
};

TEST(FileDialogs, OpenFileMasksMissingNamesAndAChosenFile)
{
    QEL_REQUIRE_X();
    Tree t;
    // The alarm count is a running total, so the test compares against its value from before the
    // dialog.
    const ULONG alarms = EmuQueryAlarmCount();
    std::vector<std::string> dirs, filesAll, filesDat, title;
    std::string entryAfterMissing;
    ULONG alarmsAfterMissing = 0;
    bool extraShown = true;
    Script s{DID_FILE_FILELIST,
             {[&](HWND d) {
                  dirs = Items(d, DID_FILE_DIRLIST);
                  filesAll = Items(d, DID_FILE_FILELIST);
                  extraShown = WinIsWindowVisible(WinWindowFromID(d, DID_FILE_EXTRA));
                  char sz[64];
                  WinQueryWindowText(d, sizeof sz, sz);
                  title.push_back(sz);
                  title.push_back(Text(d, DID_FILE_DIRTEXT));
                  Type(d, DID_FILE_NAME, "*.dat\n");
              },
              [&](HWND d) {
                  filesDat = Items(d, DID_FILE_FILELIST);
                  // A name without wildcards that does not exist must be refused with an alarm,
                  // while the dialog stays open for the next step.
                  Type(d, DID_FILE_NAME, "missing.dat\n");
              },
              [&](HWND d) {
                  alarmsAfterMissing = EmuQueryAlarmCount();
                  entryAfterMissing = Text(d, DID_FILE_NAME);
                  Type(d, DID_FILE_NAME, "b.txt");
                  Click(d, DID_OK);
              }}};
    Start(s);
    char szFile[QEL_MAXPATH] = "";
    // The steps above run inside this call; the checks below only look at what they have stored.
    ASSERT_TRUE(DlgOpenFile(HWND_DESKTOP, "Pick a file", t.root.c_str(), szFile));
    EXPECT_EQ(std::string(szFile), t.root + "b.txt");
    EXPECT_EQ(Cwd(), t.cwdBefore);
    EXPECT_EQ(dirs, (std::vector<std::string>{"..", "sub"}));  // ".." for going up, never "."
    EXPECT_EQ(filesAll, (std::vector<std::string>{"a.dat", "b.txt"}));
    EXPECT_EQ(filesDat, (std::vector<std::string>{"a.dat"}));  // the mask changed, the dialog stayed
    EXPECT_EQ(title, (std::vector<std::string>{"Pick a file", t.root}));
    EXPECT_FALSE(extraShown);
    EXPECT_EQ(alarmsAfterMissing, alarms + 1);  // the alarm for the missing name
    // The refused name does not stay in the field: the mask in force is shown again.
    EXPECT_EQ(entryAfterMissing, "*.dat");
}

// Ends a modal loop that no longer looks at its dialog: wakes it with an empty message and
// notes that it had to. Static: it may fire after the test that armed it has ended.
struct Watchdog {
    int armed = 0;   // generation of the test that armed it
    int fired = -1;  // generation it fired for
};
Watchdog watchdog;

// The generation travels as a number inside the pointer, not as an address, so a late timer
// touches nothing that belonged to a finished test.
void WatchdogFire(void* pv)
{
    int gen = (int)(intptr_t)pv;
    // A timer from an earlier round finds a newer number and does nothing. The first round arms 1
    // and moves on to 2 when its loop returns, so a timer still carrying 1 no longer matches.
    if (gen != watchdog.armed) return;
    watchdog.fired = gen;
    // The empty message gives a waiting loop something to fetch, after which it can look at its
    // dialog again.
    WinPostMsg(0, WM_NULL, MPVOID, MPVOID);
}

TEST(FileDialogs, DoubleClickOnAFileEndsTheDialogWithNoWindowUnderIt)
{
    QEL_REQUIRE_X();
    Tree t;
    // Both ways of choosing a file from the list go through the same checks, each with a fresh
    // script and a generation of its own.
    for (const char* key : {"dblclick", "enter"}) {
        const int gen = ++watchdog.armed;
        Script s{DID_FILE_FILELIST,
                 {[&](HWND d) {
                     if (std::string(key) == "enter") {
                         SWP swp;
                         HWND h = WinWindowFromID(d, DID_FILE_FILELIST);
                         WinQueryWindowPos(h, &swp);
                         // Here one click only selects the first file, and the Enter key then
                         // chooses it.
                         EmuFakeClick(h, 20, swp.cy - 9);
                         EmuFakeText("\n");
                     } else {
                         DoubleClickFirst(d, DID_FILE_FILELIST);
                     }
                 }}};
        Start(s);
        // The script stops its own timers as soon as the dialog is gone, so they cannot keep
        // waking a loop that goes on waiting. Six seconds is well beyond the time the script
        // needs.
        EmuAddTimer(6000, WatchdogFire, (void*)(intptr_t)gen);
        char szFile[QEL_MAXPATH] = "";
        ULONG r = DlgOpenFileExtra(HWND_DESKTOP, "Pick a file", nullptr, nullptr, t.root.c_str(), szFile);
        ++watchdog.armed;  // the loop has returned: the watchdog must not fire for this test
        EXPECT_NE(watchdog.fired, gen) << key << ": the dialog was dismissed but its loop went on waiting";
        EXPECT_EQ(r, 1u) << key;
        EXPECT_EQ(std::string(szFile), t.root + "a.dat") << key;
    }
}

// Where X shows a window: its left edge in its parent and its width.
struct XBox {
    // These values stay when the window cannot be queried. A width of 0 then fails the comparison
    // with the real list width.
    int x = -1;
    unsigned width = 0;
};
// Asks the X server over a connection of its own, so the answer is what the server holds and not
// what the emulation remembers.
XBox XGeometry(HWND h)
{
    XBox b;
    Display* dpy = XOpenDisplay(nullptr);
    Window win = (Window)EmuQueryXWindow(h);
    XWindowAttributes a;
    if (dpy && win && XGetWindowAttributes(dpy, win, &a)) b = XBox{a.x, (unsigned)a.width};
    if (dpy) XCloseDisplay(dpy);
    return b;
}

TEST(FileDialogs, AFullFilesListKeepsItsScrollBarInsideItself)
{
    QEL_REQUIRE_X();
    Tree t;
    // With the two files of the tree this makes 42 entries, f100.dat to f139.dat among them, to
    // fill the list beyond its height.
    for (int i = 0; i < 40; ++i) std::ofstream(t.dir.path() / ("f" + std::to_string(100 + i) + ".dat")) << "x\n";
    SWP files{}, dirs{};
    XBox xFiles, xDirs;
    Script s{DID_FILE_FILELIST,
             {[&](HWND d) {
                  // The same two lists are measured twice, once through the window calls and once
                  // through X, because the test is about the two agreeing.
                  WinQueryWindowPos(WinWindowFromID(d, DID_FILE_FILELIST), &files);
                  WinQueryWindowPos(WinWindowFromID(d, DID_FILE_DIRLIST), &dirs);
                  xFiles = XGeometry(WinWindowFromID(d, DID_FILE_FILELIST));
                  xDirs = XGeometry(WinWindowFromID(d, DID_FILE_DIRLIST));
                  EmuSaveWindowImage(d, qeltest::ShotPath("file_dialog_full_list.png").c_str());
                  WinDismissDlg(d, DID_CANCEL);
              }}};
    Start(s);
    char szFile[QEL_MAXPATH] = "";
    DlgOpenFile(HWND_DESKTOP, "Pick a file", t.root.c_str(), szFile);
    // Without this check a script that never ran would pass: both widths would be 0 and so would
    // count as equal.
    ASSERT_GT(files.cx, 0);
    EXPECT_EQ(xFiles.width, (unsigned)files.cx) << "the list grew by its scroll bar";
    EXPECT_EQ(xDirs.width, (unsigned)dirs.cx);
    EXPECT_LE(xFiles.x + (int)xFiles.width, xDirs.x) << "the Files list covers the Directories list";
}

TEST(FileDialogs, EscapeCancelsEveryFileDialog)
{
    QEL_REQUIRE_X();
    Tree t;
    enum Kind { kOpen, kSave, kDir };
    for (Kind kind : {kOpen, kSave, kDir}) {
        SCOPED_TRACE(kind);
        // The directory dialog is recognised by its directory list, the other two by their name
        // field.
        Script s{kind == kDir ? (ULONG)DID_FILE_DIRLIST : (ULONG)DID_FILE_NAME,
                 {[&](HWND d) {
                     // from the name field, as a user who changed their mind while typing
                     if (HWND e = WinWindowFromID(d, DID_FILE_NAME)) EmuFakeClick(e, 6, 4);
                     EmuFakeText("\033");
                 }}};
        Start(s);
        char sz[QEL_MAXPATH] = "";
        CopyName(sz, t.root + "new.dat");
        // The three calls are brought to one result type, so that one check for 0 covers them and
        // also catches a dialog that had to be ended with kStuck.
        ULONG r = kind == kOpen ? DlgOpenFileExtra(HWND_DESKTOP, "Open", nullptr, nullptr, t.root.c_str(), sz)
                  : kind == kSave ? (ULONG)DlgSaveFile(HWND_DESKTOP, "Save", sz)
                                  : (ULONG)DlgOpenDir(HWND_DESKTOP, "Directory", sz);
        EXPECT_EQ(r, 0u) << "Escape did not cancel";
        EXPECT_EQ(Cwd(), t.cwdBefore);
    }
}

TEST(FileDialogs, CancelRestoresTheDirectoryAfterBrowsing)
{
    QEL_REQUIRE_X();
    Tree t;
    std::string shownAfterUp;
    std::vector<std::string> dirsAfterUp;
    Script s{DID_FILE_FILELIST,
             {[&](HWND d) { DoubleClickFirst(d, DID_FILE_DIRLIST); },  // ".." from sub/
              [&](HWND d) {
                  shownAfterUp = Text(d, DID_FILE_DIRTEXT);
                  // The list must follow the directory text: at the root of the tree it shows the
                  // subdirectory that the dialog started in.
                  dirsAfterUp = Items(d, DID_FILE_DIRLIST);
                  Click(d, DID_CANCEL);
              }}};
    Start(s);
    char szFile[QEL_MAXPATH] = "c.dat";
    // The dialog starts in sub/, so that going up one level leads to the root of the tree and
    // stays inside the test's own directories.
    EXPECT_FALSE(DlgOpenFile(HWND_DESKTOP, "Open", (t.root + "sub/").c_str(), szFile));
    EXPECT_EQ(shownAfterUp, t.root);
    EXPECT_EQ(dirsAfterUp, (std::vector<std::string>{"..", "sub"}));
    EXPECT_EQ(Cwd(), t.cwdBefore);
    // A cancelled open leaves the caller's name untouched, even though the user has been to
    // another directory.
    EXPECT_STREQ(szFile, "c.dat");
}

TEST(FileDialogs, ExtraButtonStandsRightOfOKAndEndsWithItsId)
{
    QEL_REQUIRE_X();
    Tree t;
    std::vector<LONG> xs;
    std::vector<std::string> texts;
    Script s{DID_FILE_FILELIST,
             {[&](HWND d) {
                  // The ids are listed in the expected order from left to right, which the
                  // position check below relies on.
                  for (ULONG id : {DID_OK, DID_FILE_EXTRA, DID_CANCEL, DID_HELP}) {
                      SWP swp;
                      WinQueryWindowPos(WinWindowFromID(d, id), &swp);
                      xs.push_back(swp.x);
                      char sz[32];
                      WinQueryWindowText(WinWindowFromID(d, id), sizeof sz, sz);
                      texts.push_back(sz);
                  }
                  // Selected by message and not by pointer. With the mask *.dat the only file in
                  // the list is a.dat.
                  WinSendDlgItemMsg(d, DID_FILE_FILELIST, LM_SELECTITEM, MPFROMSHORT(0), MPFROMSHORT(TRUE));
              },
              [&](HWND d) { Click(d, DID_FILE_EXTRA); }}};
    Start(s);
    char szFile[QEL_MAXPATH] = "*.dat";
    // The Extra button ends the dialog with its own id, so the caller can tell it from OK, which
    // gives 1.
    EXPECT_EQ(DlgOpenFileExtra(HWND_DESKTOP, "Open", "Load", "Append", t.root.c_str(), szFile), (ULONG)DID_FILE_EXTRA);
    EXPECT_EQ(std::string(szFile), t.root + "a.dat");  // selecting in the list fills the entry
    ASSERT_EQ(xs.size(), 4u);
    // The button width is 44 dialog units and is turned into pixels here; the call converts a
    // pair, and the vertical value is not used.
    LONG cxOK = 44, dummy = 0;
    EmuDialogUnitsToPixels(&cxOK, &dummy);
    // The gap before the first button is repeated between the others, so button n starts at n gaps
    // plus n - 1 widths. With a gap of 10 and a width of 88 the buttons would start at 10, 108,
    // 206 and 304.
    for (LONG n = 2; n <= 4; ++n) EXPECT_EQ(xs[n - 1], n * xs[0] + (n - 1) * cxOK) << n;
    EXPECT_EQ(texts, (std::vector<std::string>{"Load", "Append", "Cancel", "Help"}));
    EXPECT_EQ(Cwd(), t.cwdBefore);
}

TEST(FileDialogs, SaveTakesANewNameAndCancelLeavesTheFileName)
{
    QEL_REQUIRE_X();
    Tree t;
    std::string shown, entry;
    Script save{DID_FILE_DIRLIST,
                {[&](HWND d) {
                     shown = Text(d, DID_FILE_DIRTEXT);
                     entry = Text(d, DID_FILE_NAME);
                     Type(d, DID_FILE_NAME, "new.txt\n");
                 }}};
    Start(save);
    // The dialog splits this path: the directory part goes to the directory text and the last part
    // to the name field.
    std::string start = t.root + "sub/report.txt";
    char szPath[QEL_MAXPATH];
    snprintf(szPath, sizeof szPath, "%s", start.c_str());
    ASSERT_TRUE(DlgSaveFile(HWND_DESKTOP, "Save as", szPath));
    // A name typed without a directory is placed in the directory being shown, here sub/.
    EXPECT_EQ(std::string(szPath), t.root + "sub/new.txt");
    EXPECT_EQ(shown, t.root + "sub/");
    EXPECT_EQ(entry, "report.txt");
    EXPECT_FALSE(fs::exists(t.root + "sub/new.txt"));  // the dialog only names it
    EXPECT_EQ(Cwd(), t.cwdBefore);

    Script cancel{DID_FILE_DIRLIST,
                  {[&](HWND d) { DoubleClickFirst(d, DID_FILE_DIRLIST); }, [&](HWND d) { Click(d, DID_CANCEL); }}};
    Start(cancel);
    // The first call has overwritten the buffer with its result, so the path is put back for the
    // second.
    snprintf(szPath, sizeof szPath, "%s", start.c_str());
    EXPECT_FALSE(DlgSaveFile(HWND_DESKTOP, "Save as", szPath));
    // Unlike a cancelled open, a cancelled save does change the buffer: the directory is taken off
    // and only the file name remains.
    EXPECT_STREQ(szPath, "report.txt");
    EXPECT_EQ(Cwd(), t.cwdBefore);
}

TEST(FileDialogs, OpenDirectoryReturnsTheTypedDirectory)
{
    QEL_REQUIRE_X();
    Tree t;
    const ULONG alarms = EmuQueryAlarmCount();
    std::string shown;
    std::vector<std::string> files;
    ULONG alarmsAfterBad = 0;
    bool extraShown = true;
    Script s{DID_FILE_DIRLIST,
             {[&](HWND d) {
                  shown = Text(d, DID_FILE_DIRTEXT);
                  files = Items(d, DID_FILE_FILELIST);
                  extraShown = WinIsWindowVisible(WinWindowFromID(d, DID_FILE_EXTRA));
                  // A directory that does not exist is refused like a missing file, with one alarm
                  // and the dialog left open.
                  Type(d, DID_FILE_DIRTEXT, "nosuchdir\n");
              },
              [&](HWND d) {
                  alarmsAfterBad = EmuQueryAlarmCount();
                  Type(d, DID_FILE_DIRTEXT, (t.root + "sub").c_str());
                  Click(d, DID_OK);
              }}};
    Start(s);
    char szDir[QEL_MAXPATH];
    snprintf(szDir, sizeof szDir, "%s", t.root.c_str());
    ASSERT_TRUE(DlgOpenDir(HWND_DESKTOP, "Directory", szDir));
    // The directory was typed without a slash at the end and comes back with one, so that a file
    // name can be added directly.
    EXPECT_EQ(std::string(szDir), t.root + "sub/");
    EXPECT_EQ(shown, t.root);
    EXPECT_EQ(files, (std::vector<std::string>{"a.dat", "b.txt"}));
    EXPECT_FALSE(extraShown);
    EXPECT_EQ(alarmsAfterBad, alarms + 1);
    EXPECT_EQ(Cwd(), t.cwdBefore);
}

TEST(FileDialogs, FormatReduceKeepsTheFirstCharacterAndLetters)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // Flags, width and precision are dropped, so "%-7.3f" becomes "%f". In "%%5.1s!" only the
    // first percent sign counts as the first character; the second one goes, as do the digits and
    // the exclamation mark.
    for (const Case& c : {Case{"%-7.3f", "%f"}, Case{"%lu", "%lu"}, Case{"%8.3hd", "%hd"}, Case{"", ""}, Case{"x", "x"},
                          Case{"%%5.1s!", "%s"}}) {
        char sz[32];
        snprintf(sz, sizeof sz, "%s", c.in);
        // This compares addresses: the format is shortened in place and the argument itself is
        // returned. That is why the literal is first copied into a buffer that may be written to.
        EXPECT_EQ(DlgFormatReduce(sz), sz);
        EXPECT_STREQ(sz, c.out) << c.in;
    }
    EXPECT_EQ(DlgFormatReduce(nullptr), nullptr);
}

// ----- map dialogs ---------------------------------------------------------------------------

struct DialogMap {
    MAP* pmap = static_cast<MAP*>(MemAllocMem(sizeof(MAP)));
    DialogMap()
    {
        pmap->fGrid = 1;
        pmap->fGridSpacing = 10;
        for (ULONG& d : pmap->aulDetail) d = 4;
        COORDBOX* pcob = static_cast<COORDBOX*>(MemAllocMem(sizeof(COORDBOX)));
        *pcob = COORDBOX{50, 40, 20, 5, nullptr, nullptr};
        // The only view at the start: latitude 40 to 50 and longitude 5 to 20, with no other view
        // linked to it.
        pmap->pcobView = pcob;
        // A plain value that differs from -1, so that a reset by the limits dialog can be seen.
        pmap->lLastWidth = 300;
    }
    ~DialogMap()
    {
        // Goes back through the views that a dialog has pushed until none is left, so that
        // pcobView is the first view again when it is freed. The map goes last, because it holds
        // that pointer.
        while (MapZoomOut(pmap)) {
        }
        MemFreeMem_(pmap->pcobView);
        MemFreeMem_(pmap);
    }
};

TEST(MapDialogs, LimitsOutOfRangeKeepTheDialogOpen)
{
    QEL_REQUIRE_X();
    DialogMap m;
    const ULONG alarms = EmuQueryAlarmCount();
    std::vector<std::string> shown;
    ULONG alarmsAfterBad = 0;
    bool openAfterBad = false;
    Script s{DID_LIMIT_MAXLAT,
             {[&](HWND d) {
                  for (ULONG id : {DID_LIMIT_MAXLAT, DID_LIMIT_MINLAT, DID_LIMIT_MAXLON, DID_LIMIT_MINLON})
                      shown.push_back(Text(d, id));
                  // Latitudes end at 90, so 95 must be refused when OK is pressed.
                  Type(d, DID_LIMIT_MAXLAT, "95");
                  Click(d, DID_OK);
              },
              [&](HWND d) {
                  alarmsAfterBad = EmuQueryAlarmCount();
                  openAfterBad = WinIsWindowVisible(d);
                  // Only two of the four limits are changed; the other two must come through with
                  // the values they had.
                  Type(d, DID_LIMIT_MAXLAT, "45.5");
                  Type(d, DID_LIMIT_MINLON, "-10");
                  Click(d, DID_OK);
              }}};
    Start(s);
    ASSERT_TRUE(DlgSetMapLimits(HWND_DESKTOP, m.pmap));
    // Three decimals, filled up with blanks to seven characters, which is why 5 has two blanks
    // behind it and the others one.
    EXPECT_EQ(shown, (std::vector<std::string>{"50.000 ", "40.000 ", "20.000 ", "5.000  "}));
    EXPECT_EQ(alarmsAfterBad, alarms + 1);
    EXPECT_TRUE(openAfterBad);
    const COORDBOX* pcob = m.pmap->pcobView;
    ASSERT_NE(pcob->pcobPrev.get(), nullptr);  // pushed: zooming out returns to the old view
    EXPECT_FLOAT_EQ(pcob->fMaxLatitude, 45.5f);
    EXPECT_FLOAT_EQ(pcob->fMinLatitude, 40);
    EXPECT_FLOAT_EQ(pcob->fMaxLongitude, 20);
    EXPECT_FLOAT_EQ(pcob->fMinLongitude, -10);
    // Accepting new limits resets the width from 300 to -1.
    EXPECT_EQ(m.pmap->lLastWidth, -1);
    EXPECT_FLOAT_EQ(pcob->pcobPrev->fMaxLatitude, 50);

    Script cancel{DID_LIMIT_MAXLAT, {[&](HWND d) {
                                         Type(d, DID_LIMIT_MAXLAT, "10");
                                         Click(d, DID_CANCEL);
                                     }}};
    Start(cancel);
    EXPECT_FALSE(DlgSetMapLimits(HWND_DESKTOP, m.pmap));
    // The same box as before, by address: a cancelled dialog neither pushes a new view nor changes
    // the present one.
    EXPECT_EQ(m.pmap->pcobView.get(), pcob);
    EXPECT_FLOAT_EQ(pcob->fMaxLatitude, 45.5f);
}

// Answers the message box that a dialog opens over itself: notes its text, presses OK.
struct BoxSeen {
    std::string text;
};
// Looks every 20 ms until a window with the text item of a message box is active. The text is
// stored before the click, because pressing OK takes the box away.
void AnswerBox(void* pv)
{
    HWND box = WinQueryActiveWindow(HWND_DESKTOP);
    HWND t = box ? WinWindowFromID(box, 0xfff1) : 0;
    if (!t) {
        EmuAddTimer(20, AnswerBox, pv);
        return;
    }
    char sz[256];
    WinQueryWindowText(t, sizeof sz, sz);
    static_cast<BoxSeen*>(pv)->text = sz;
    EmuFakeClick(WinWindowFromID(box, MBID_OK), 10, 8);
}

TEST(MapDialogs, LimitsWithTheMinimumAboveTheMaximumAreRefusedWithAMessage)
{
    QEL_REQUIRE_X();
    DialogMap m;
    const COORDBOX* pcobBefore = m.pmap->pcobView;
    BoxSeen lat, lon;
    bool openAfterLat = false;
    Script s{DID_LIMIT_MAXLAT,
             {[&](HWND d) {
                  Type(d, DID_LIMIT_MINLAT, "60");  // above the maximum of 50
                  // Set before the click on OK. The script stands still while the box is the
                  // active window, so something else has to answer it.
                  EmuAddTimer(50, AnswerBox, &lat);
                  Click(d, DID_OK);
              },
              [&](HWND d) {
                  openAfterLat = WinIsWindowVisible(d);
                  // The latitude is put right again (40 is below 50), so that the longitude is now
                  // the only reason for a refusal.
                  Type(d, DID_LIMIT_MINLAT, "40");
                  Type(d, DID_LIMIT_MINLON, "20");  // equal to the maximum
                  EmuAddTimer(50, AnswerBox, &lon);
                  Click(d, DID_OK);
              },
              [&](HWND d) { Click(d, DID_CANCEL); }}};
    Start(s);
    EXPECT_FALSE(DlgSetMapLimits(HWND_DESKTOP, m.pmap));
    EXPECT_TRUE(openAfterLat);
    EXPECT_EQ(lat.text, "The minimum latitude must be below the maximum latitude.");
    EXPECT_EQ(lon.text, "The minimum longitude must be below the maximum longitude.");
    // Two refusals and a cancel later the map still points to the same box, so nothing was pushed
    // along the way.
    EXPECT_EQ(m.pmap->pcobView.get(), pcobBefore);  // the old view stays
}

TEST(MapDialogs, GridCheckBoxEnablesTheSpacing)
{
    QEL_REQUIRE_X();
    DialogMap m;
    // Each flag starts with the opposite of what is expected, so a step that did not run shows up
    // as a failure.
    bool enabledAtStart = false, enabledAfterClick = true, labelAfterClick = true, enabledAgain = false;
    std::string spacing;
    Script s{DID_GRID_ON,
             {[&](HWND d) {
                  enabledAtStart = WinIsWindowEnabled(WinWindowFromID(d, DID_GRID_SIZE));
                  spacing = Text(d, DID_GRID_SIZE);
                  Click(d, DID_GRID_ON);
              },
              [&](HWND d) {
                  enabledAfterClick = WinIsWindowEnabled(WinWindowFromID(d, DID_GRID_SIZE));
                  labelAfterClick = WinIsWindowEnabled(WinWindowFromID(d, DID_GRID_LABEL));
                  Click(d, DID_GRID_ON);
              },
              [&](HWND d) {
                  enabledAgain = WinIsWindowEnabled(WinWindowFromID(d, DID_GRID_SIZE));
                  // The spacing is typed while its field is enabled, and the grid is switched off
                  // afterwards. OK must take both, so the new spacing is kept even though the grid
                  // is off.
                  Type(d, DID_GRID_SIZE, "2.5");
                  Click(d, DID_GRID_ON);
              },
              [&](HWND d) { Click(d, DID_OK); }}};
    Start(s);
    ASSERT_TRUE(DlgSetMapGrid(HWND_DESKTOP, m.pmap));
    EXPECT_TRUE(enabledAtStart);
    EXPECT_EQ(spacing, "10.000 ");
    EXPECT_FALSE(enabledAfterClick);
    EXPECT_FALSE(labelAfterClick);
    EXPECT_TRUE(enabledAgain);
    EXPECT_EQ(m.pmap->fGrid, 0);
    EXPECT_FLOAT_EQ(m.pmap->fGridSpacing, 2.5f);
}

TEST(MapDialogs, DetailRadioButtonsSetTheLevels)
{
    QEL_REQUIRE_X();
    DialogMap m;
    // One level differs from the others, so the test notices if the dialog mixes up the types.
    m.pmap->aulDetail[2] = 1;
    std::vector<ULONG> checked;
    Script s{DID_DETAIL_COAST,
             {[&](HWND d) {
                  // Each type has its own group of radio buttons, and the index of the checked one
                  // is the detail level, from 0 for off.
                  for (ULONG t = 0; t < MAP_TYPES; ++t)
                      checked.push_back(LONGFROMMR(
                          WinSendDlgItemMsg(d, aulTypeIDR[t], BM_QUERYCHECKINDEX, MPVOID, MPVOID)));
                  // The ids in a group follow each other, so the group's first id plus the level
                  // gives the button to press.
                  Click(d, DID_DETAIL_COAST + 2);   // coastlines: level 2
                  Click(d, DID_DETAIL_POINTS + 0);  // points: off
              },
              [&](HWND d) { Click(d, DID_OK); }}};
    Start(s);
    ASSERT_TRUE(DlgSetMapDetail(HWND_DESKTOP, m.pmap));
    EXPECT_EQ(checked, (std::vector<ULONG>{4, 4, 1, 4, 4}));
    EXPECT_EQ(m.pmap->aulDetail[0], 0u);
    EXPECT_EQ(m.pmap->aulDetail[1], 2u);
    // The types that were not clicked keep their levels: 1 here and 4 below.
    EXPECT_EQ(m.pmap->aulDetail[2], 1u);
    EXPECT_EQ(m.pmap->aulDetail[4], 4u);

    Script cancel{DID_DETAIL_COAST, {[&](HWND d) { Click(d, DID_DETAIL_LAKES + 1); }, [&](HWND d) { Click(d, DID_CANCEL); }}};
    Start(cancel);
    EXPECT_FALSE(DlgSetMapDetail(HWND_DESKTOP, m.pmap));
    // The click on level 1 for the lakes was made but then cancelled, so the map keeps 4: levels
    // reach the map through OK, not with the click.
    EXPECT_EQ(m.pmap->aulDetail[3], 4u);
}

}  // namespace
