// The pick view: a pick file's events in the table editor, with nested tables for their picks,
// solutions (their associations shown with the associated picks), magnitudes and comments. The
// Update button writes the edited graph back after keeping the previous file as FILE.bak.
#include <cctype>
#include <cerrno>
#include <sys/stat.h>
#include "tools/qelview/qelview.h"

#include "qelacq.h"
#include "qelpm.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr ULONG kMsgUpdate = WM_USER + 1;
constexpr ULONG kMsgClosed = WM_USER + 2;

struct PickView {
    std::string file;
    LST* plstUnassociated = nullptr;
    LST* plstStations = nullptr;
    LST* plstModels = nullptr;
    LST* plstEvents = nullptr;
    TEDTABLE* pted = nullptr;
    HWND hwndNotify = 0;
    bool fUpdateAndExit = false;
};
PickView view;

// Descriptors of the event graph whose solutions show their associations through the
// association view: each association row carries the fields of its pick.
SDSC sdscSolutionView, sdscEventAView, sdscEventView;
FDSC fdscEventView;

void MakeViewDescriptors()
{
    sdscSolutionView = sdscSOLUTION;
    for (ULONG i = 0; i < sdscSolutionView.cFields; ++i)
        if (sdscSolutionView.afdsc[i].pvSub == &sdscASSOCIATION) sdscSolutionView.afdsc[i].pvSub = &sdscASSOCIATION_PICK;
    sdscEventAView = sdscEVENTA;
    for (ULONG i = 0; i < sdscEventAView.cFields; ++i)
        if (sdscEventAView.afdsc[i].pvSub == &sdscSOLUTION) sdscEventAView.afdsc[i].pvSub = &sdscSolutionView;
    sdscEventView = sdscEVENT;
    for (ULONG i = 0; i < sdscEventView.cFields; ++i)
        if (sdscEventView.afdsc[i].pvSub == &sdscEVENTA) sdscEventView.afdsc[i].pvSub = &sdscEventAView;
    fdscEventView = fdscEVENT;
    fdscEventView.pvSub = &sdscEventView;
}

bool WriteBack()
{
    const std::string bak = view.file + ".bak";
    std::remove(bak.c_str());
    if (std::rename(view.file.c_str(), bak.c_str()) != 0) {
        fprintf(stderr, "qelview: %s: cannot keep the previous file as %s\n", view.file.c_str(), bak.c_str());
        return false;
    }
    ULONG rc = PikWritePickFile(view.file.c_str(), view.plstUnassociated, view.plstStations, view.plstModels,
                                view.plstEvents);
    if (rc != 0) {
        std::rename(bak.c_str(), view.file.c_str());
        fprintf(stderr, "qelview: %s: writing failed (error %lu); the file is unchanged\n", view.file.c_str(),
                (unsigned long)rc);
        return false;
    }
    printf("qelview: wrote %s (the previous file is %s)\n", view.file.c_str(), bak.c_str());
    fflush(stdout);
    return true;
}

MRESULT NotifyProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case kMsgUpdate:
        if (!WriteBack()) WinAlarm(HWND_DESKTOP, WA_ERROR);
        if (view.fUpdateAndExit) WinPostMsg(hwnd, WM_QUIT, MPVOID, MPVOID);
        return MRFROMLONG(0);
    case kMsgClosed:
        view.pted = nullptr;  // the editor freed the table with its window
        PikFreeLists(&view.plstUnassociated, &view.plstStations, &view.plstModels, &view.plstEvents);
        WinPostMsg(hwnd, WM_QUIT, MPVOID, MPVOID);
        return MRFROMLONG(0);
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

// Opens the nested table of the active record's field named by one step of a path ("Solution").
TEDTABLE* OpenNested(TEDTABLE* t, const std::string& name)
{
    if (!t || t->ulRecords < 2) return nullptr;
    for (ULONG f = 1; f < t->ulFields; ++f) {
        TEDCELL* c = &t->acell[t->ulFields + f];
        const TEDCELL* h = &t->acell[f];
        if (!c->ptedSub || !h->pszText || name != h->pszText) continue;
        t->ulActiveCell = t->ulFields + f;
        TedDisplayTable(t->hwndClient, c->ptedSub, &t->font, " 1", &t->ntfClose, &t->ntfUpdate);
        return c->ptedSub;
    }
    fprintf(stderr, "qelview: no nested table '%s' in %s\n", name.c_str(), t->pszTitle);
    return nullptr;
}

// Says in words why a file could not be read as a pick file: the system's reason when it
// cannot be opened, what it holds when it is something else, the reader's status otherwise.
std::string WhyNoPickFile(const std::string& path, ULONG rc)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::string("cannot be opened: ") + strerror(errno);
    if (S_ISDIR(st.st_mode)) return "a directory, not a pick file";
    if (!S_ISREG(st.st_mode)) return "not a regular file, so not a pick file";
    unsigned char head[64] = {};
    size_t n = 0;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        n = fread(head, 1, sizeof head, f);
        fclose(f);
    } else {
        return std::string("cannot be opened: ") + strerror(errno);
    }
    if (n == 0) return "an empty file, not a pick file";
    if ((head[0] == 'M' || head[0] == 'I') && head[1] == 31 && n >= 4) {
        const unsigned type = head[0] == 'M' ? (head[2] << 8 | head[3]) : (head[3] << 8 | head[2]);
        if (type == 8) return "a damaged pick file (read status " + std::to_string(rc) + ")";
        return "a file of tagged records of type " + std::to_string(type) + ", not a pick file (whose first record is of type 8)";
    }
    bool text = true;
    for (size_t i = 0; i < n; ++i)
        if (head[i] < 0x20 && head[i] != '\n' && head[i] != '\r' && head[i] != '\t') text = false;
    if (text) {
        size_t i = 0;
        while (i < n && isspace(head[i])) ++i;
        if (i < n && head[i] == '[') return "an INI text file, not a pick file (pick files are binary)";
        return "a text file, not a pick file (pick files are binary)";
    }
    return "not a pick file (no pick file header at its start)";
}

HWND CreatePick(int argc, char** argv, HWND* phwndShot)
{
    std::string open;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--open") == 0 && i + 1 < argc) open = argv[++i];
        else if (strcmp(argv[i], "--update") == 0) view.fUpdateAndExit = true;
        else if (argv[i][0] != '-' && view.file.empty()) view.file = argv[i];
        else {
            fprintf(stderr, "qelview pick: unexpected argument '%s'\n", argv[i]);
            return 0;
        }
    }
    if (view.file.empty()) {
        fprintf(stderr, "qelview pick: no pick file given\n");
        return 0;
    }
    // a table keeps a text block per cell: large files need far more blocks than the default
    MemSetLimits(0x7FFFFFFFu, 8000000u, FALSE);
    ULONG rc = PikReadPickFile(view.file.c_str(), &view.plstUnassociated, &view.plstStations, &view.plstModels,
                               &view.plstEvents, nullptr);
    if (rc != 0) {
        fprintf(stderr, "qelview: %s: %s\n", view.file.c_str(), WhyNoPickFile(view.file, rc).c_str());
        return 0;
    }
    if (!view.plstEvents) view.plstEvents = LstNewList(0);
    MakeViewDescriptors();
    TedInit(1);
    WinRegisterClass(1, "QelViewPick", NotifyProc, 0, 0);
    ULONG fl = 0;
    HWND client = 0;
    WinCreateStdWindow(HWND_DESKTOP, 0, &fl, "QelViewPick", "qelview pick", 0, 0, 0, &client);
    view.hwndNotify = client;
    rc = TedCreateTable(&view.pted, view.plstEvents, &fdscEventView, view.plstEvents->ulCount, TED_UPDATE);
    if (rc != 0) {
        fprintf(stderr, "qelview: %s: the events cannot be shown (error %lu)\n", view.file.c_str(), (unsigned long)rc);
        TedDestroyTable(view.pted);
        return 0;
    }
    const TEDNOTIFY close{client, kMsgClosed, 0, 0}, update{client, kMsgUpdate, 0, 0};
    const char* base = strrchr(view.file.c_str(), '/');
    std::string suffix = std::string(" - ") + (base ? base + 1 : view.file.c_str());
    TedDisplayTable(HWND_DESKTOP, view.pted, nullptr, suffix.c_str(), &close, &update);
    WinSetWindowPos(view.pted->hwndFrame, HWND_TOP, 40, 80, 900, 560, SWP_MOVE | SWP_SIZE);
    EmuProcessEvents(50);
    TEDTABLE* shown = view.pted;
    // --open Solution/Association: the nested tables of the first records, one step at a time
    for (size_t at = 0; !open.empty() && at <= open.size();) {
        size_t slash = open.find('/', at);
        std::string step = open.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        TEDTABLE* next = OpenNested(shown, step);
        if (!next) return 0;
        shown = next;
        EmuProcessEvents(50);
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    if (view.fUpdateAndExit) WinPostMsg(client, kMsgUpdate, MPVOID, MPVOID);
    *phwndShot = shown->hwndClient;
    return view.pted->hwndFrame;
}

QEL_VIEW("pick", "a pick file's events in the table editor; Update writes them back (previous file kept as FILE.bak)",
         "pick FILE [--open FIELD[/FIELD...]] [--update]\n"
         "           --open Solution/Association  also open the nested tables of the first records\n"
         "           --update  write the file back at once (as the Update button does) and exit",
         CreatePick);

}  // namespace
