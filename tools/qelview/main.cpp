// qelview: the GUI viewer. `qelview [VIEW] [--screenshot FILE.png [--wait MS]] [ARGS...]` opens
// the view's window; with --screenshot it runs the window for a moment (MS milliseconds), saves
// what it shows as a PNG file and exits.
#include "tools/qelview/qelview.h"

#include "qelpm.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qelview {

// Picks a view from a shared list, lets it build its window, then either pumps messages until quit
// or saves one picture. The list is a function static, built on first call, so QEL_VIEW objects in
// other source files can add to it before main, whatever order they are initialised in. main
// separates its own options from the view's arguments and calls the view's create function between
// starting and ending PM. The built-in demo redraws its wave from lDemoPhase, which its scroll bar
// sets.
std::vector<View>& Views()
{
    static std::vector<View> v;
    return v;
}

}  // namespace qelview

namespace {

using namespace qelview;

// ---------------------------------------------------------------------------------------------
// The demo view: the palette, line types, markers, scaled text and a scroll bar.
// ---------------------------------------------------------------------------------------------

HWND hwndDemoScroll = 0;
// Written by WM_SBR_VSCROLL in DemoProc and read by the next DrawDemo; the start value matches the
// 1 that CreateDemo gives the scroll bar.
LONG lDemoPhase = 1;

// Lays everything out anew from the window's present size at each paint. PM's y grows upwards, so
// the rows near the top are cy minus an offset.
void DrawDemo(HWND hwnd, HPS hps)
{
    RECTL r;
    WinQueryWindowRect(hwnd, &r);
    const LONG cx = r.xRight - 24, cy = r.yTop;  // the scroll bar takes the right edge
    GpiErase(hps);
    // title, scaled to its box
    if (FntLoadDefaultFonts(hps) && FntSetFont(hps, 2)) {
        FntScaleFontToBox(hps, "qelview - PM emulation on X11/Motif", cx - 20, 40);
        POINTL p{10, cy - 34};
        GpiSetColor(hps, CLR_DARKBLUE);
        // 35 is the length of the literal and must change with it.
        GpiCharStringAt(hps, &p, 35, "qelview - PM emulation on X11/Motif");
        FntSetFont(hps, 3);
        FntSetPointSize(hps, 100);
    }
    // the palette
    for (LONG c = CLR_WHITE; c <= CLR_PALEGRAY; ++c) {
        // c + 2 turns the first index, CLR_WHITE (-2), into column 0 of 18. With cx 616 a column
        // is 596 / 18 = 33 wide: white starts at x 10, black (-1) at 43, and each box reaches 29
        // to the right of its x.
        LONG x = 10 + (c + 2) * ((cx - 20) / 18);
        POINTL a{x, cy - 90}, b{x + (cx - 20) / 18 - 4, cy - 50};
        GpiSetColor(hps, c);
        GpiMove(hps, &a);
        GpiBox(hps, DRO_FILL, &b, 0, 0);
        GpiSetColor(hps, CLR_BLACK);
        // GpiBox leaves the current position where it was, so the outline starts from corner a
        // again without another GpiMove.
        GpiBox(hps, DRO_OUTLINE, &b, 0, 0);
        char sz[8];
        snprintf(sz, sizeof sz, "%ld", (long)c);
        POINTL t{x + 2, cy - 104};
        GpiCharStringAt(hps, &t, (LONG)strlen(sz), sz);
    }
    // line types with their numbers
    GpiSetColor(hps, CLR_BLACK);
    for (LONG t = LINETYPE_DEFAULT; t <= LINETYPE_ALTERNATE; ++t) {
        LONG y = cy - 124 - 14 * t;
        char sz[8];
        snprintf(sz, sizeof sz, "%ld", (long)t);
        POINTL l{10, y - 4};
        GpiCharStringAt(hps, &l, (LONG)strlen(sz), sz);
        GpiSetLineType(hps, t);
        POINTL a{30, y}, b{cx / 2 - 10, y};
        GpiMove(hps, &a);
        GpiLine(hps, &b);
    }
    // Back to the default, or the wave below would be drawn in the loop's last line type.
    GpiSetLineType(hps, LINETYPE_DEFAULT);
    // a wave whose phase follows the scroll bar
    GpiSetColor(hps, CLR_RED);
    const LONG x0 = cx / 2 + 10, w = cx / 2 - 20, yMid = cy - 190;
    POINTL aptl[200];
    LONG n = 0;
    // In a window too narrow for the wave w is not positive, n stays 0 and the drawing below is
    // skipped.
    for (LONG i = 0; i < 200 && w > 0; ++i) {
        double t = (double)i / 199.0;
        // t runs from 0 to 1, which gives two full waves across w. A phase of 20 shifts the curve
        // by one whole wave, so 5 makes it start at a crest, about 50 above yMid.
        aptl[n++] = POINTL{x0 + (LONG)(t * w), yMid + (LONG)(50.0 * std::sin(6.2832 * (2.0 * t + lDemoPhase / 20.0)))};
    }
    if (n > 1) {
        GpiMove(hps, &aptl[0]);
        GpiPolyLine(hps, n - 1, &aptl[1]);
    }
    // the markers
    GpiSetColor(hps, CLR_DARKGREEN);
    for (LONG m = MARKSYM_CROSS; m <= MARKSYM_SMALLCIRCLE; ++m) {
        GpiSetMarker(hps, m);
        POINTL p{20 + (m - 1) * ((cx - 40) / 10), 24};
        GpiMarker(hps, &p);
    }
}

MRESULT DemoProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_PAINT: {
        HPS hps = WinBeginPaint(hwnd, 0, nullptr);
        DrawDemo(hwnd, hps);
        WinEndPaint(hps);
        return MRFROMLONG(0);
    }
    case WM_SIZE:
        // A size message can arrive before CreateDemo has made the scroll bar. mp2 carries the new
        // width and height, and the bar keeps to the right edge, inside the 24 that DrawDemo
        // leaves free.
        if (hwndDemoScroll)
            WinSetWindowPos(hwndDemoScroll, HWND_TOP, SHORT1FROMMP(mp2) - 20, 0, 20, SHORT2FROMMP(mp2),
                            SWP_MOVE | SWP_SIZE);
        return MRFROMLONG(0);
    case WM_SBR_VSCROLL:
        lDemoPhase = (SHORT)SHORT1FROMMP(mp2);
        // This only marks the window as stale; the wave moves when the resulting WM_PAINT calls
        // DrawDemo with the new phase.
        WinInvalidateRegion(hwnd, 0, FALSE);
        return MRFROMLONG(0);
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

HWND CreateDemo(int, char**, HWND* phwndShot)
{
    // The class has to be registered before WinCreateStdWindow asks for it by name.
    WinRegisterClass(1, "QelViewDemo", DemoProc, CS_SIZEREDRAW, 0);
    ULONG fl = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINMAX;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fl, "QelViewDemo", "qelview demo", 0, 0, 0, &client);
    if (!frame) return 0;
    WinSetWindowPos(frame, HWND_TOP, 40, 120, 640, 420, SWP_MOVE | SWP_SIZE);
    hwndDemoScroll = SbrCreateScrollBar(client, client, 620, 0, 20, 420, 1, 2);
    SbrSetScrollBar(hwndDemoScroll, 1, 1, 40);
    SbrSetThumb(hwndDemoScroll, 4, 1);
    // The frame was created without a visible style, so it appears only now, with the scroll bar
    // already in it.
    WinShowWindow(frame, TRUE);
    *phwndShot = client;
    return frame;
}

// The empty usage makes PrintHelp leave out the second line. It must not be null, because
// PrintHelp reads its first character.
QEL_VIEW("demo", "a window drawing the palette, line types, markers and scaled text", "", CreateDemo);

void PrintHelp(FILE* f)
{
    fprintf(f, "usage: qelview [VIEW] [--screenshot FILE.png] [ARGS...]\n\nviews:\n");
    for (const View& v : Views()) fprintf(f, "  %-8s %s%s%s\n", v.name, v.summary, *v.usage ? "\n           " : "", v.usage);
    fprintf(f, "\n--screenshot FILE.png  draw the window, save it as a PNG file and exit\n"
               "--wait MS              run the window for MS milliseconds before the screenshot (200)\n"
               "--help, --version      print this text or the version and exit (no window)\n");
}

}  // namespace

int main(int argc, char** argv)
{
    // --help and --version answer before anything else, without a display.
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) {
            PrintHelp(stdout);
            // The flush brings out a write error, such as a full disk behind a redirection, in
            // time for the exit code.
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kOk : kFail;
        }
        if (strcmp(argv[i], "--version") == 0) {
            printf("qelview %s\n", QEL_VERSION);
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kOk : kFail;
        }
    }
    const char* pszShot = nullptr;
    ULONG ulWaitMs = 200;
    std::vector<char*> args;
    const View* view = nullptr;
    // Takes the viewer's own options out wherever they stand and keeps the rest in order: "map a
    // --wait 500 b" leaves "map", "a", "b" for the view.
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--screenshot") == 0) {
            if (i + 1 >= argc) {
                fprintf(stderr, "qelview: --screenshot needs a file name\n");
                return kUsage;
            }
            pszShot = argv[++i];
        } else if (strcmp(argv[i], "--wait") == 0) {
            char* end = nullptr;
            const long ms = i + 1 < argc ? strtol(argv[i + 1], &end, 10) : -1;
            // With nothing after --wait, ms is -1 and end stays null; "20x" stops at the x, so
            // *end is not 0. Both end as usage errors.
            if (ms < 0 || ms > 600000 || !end || *end) {
                fprintf(stderr, "qelview: --wait needs milliseconds (0 to 600000)\n");
                return kUsage;
            }
            ulWaitMs = (ULONG)ms;
            ++i;
        } else if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) {
            PrintHelp(stdout);
            return kOk;
        } else if (!view && argv[i][0] != '-') {
            // view points into the vector itself, so nothing may be added to Views() from here on.
            for (const View& v : Views())
                if (strcmp(v.name, argv[i]) == 0) view = &v;
            if (!view) {
                fprintf(stderr, "qelview: unknown view '%s'\n", argv[i]);
                PrintHelp(stderr);
                return kUsage;
            }
            args.push_back(argv[i]);
        } else {
            args.push_back(argv[i]);
        }
    }
    if (!view) {
        for (const View& v : Views())
            if (strcmp(v.name, "demo") == 0) view = &v;
        // create expects the view's name in argv[0], so it is put in front here. It is a literal
        // behind a cast, and a view must not write to it.
        args.insert(args.begin(), (char*)"demo");
    }
    HAB hab = WinInitialize(0);
    if (!hab) {
        fprintf(stderr, "qelview: cannot open the X display (is DISPLAY set?)\n");
        return kFail;
    }
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    ErrInitialize(ERRTYPE_POPUP, "QELVIEW", hab, ErrDisplayPopup);
    HWND hwndShot = 0;
    HWND frame = view->create((int)args.size(), args.data(), &hwndShot);
    if (!frame) {
        // Undoes the set-up in reverse order; the view has already printed its reason.
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        return kFail;
    }
    int rc = kOk;
    if (pszShot) {
        // Events have to run first, since a view that draws in answer to WM_PAINT has nothing to
        // show before that.
        EmuProcessEvents(ulWaitMs);
        if (!EmuSaveWindowImage(hwndShot ? hwndShot : frame, pszShot)) {
            fprintf(stderr, "qelview: %s: cannot write the screenshot\n", pszShot);
            rc = kFail;
        }
    } else {
        QMSG q;
        while (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
    }
    // Closing the window may already have destroyed the frame. The window goes before its queue,
    // and the queue before PM itself.
    if (WinIsWindow(hab, frame)) WinDestroyWindow(frame);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return rc;
}
