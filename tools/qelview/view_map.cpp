// The map view: `qelview map [FILE...]` draws one or more map files together, with the grid.
// Drag with button 1 to zoom to the rubber band, click button 2 (the right button) or "Zoom
// out" to go back; the buttons above the map open the limits, grid and detail dialogs and
// another map file. Without a file the open dialog asks for one.
#include "tools/qelview/choose_file.h"
#include "tools/qelview/qelview.h"

#include "qelacq.h"
#include "qelpm.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace qelview;

constexpr LONG kBarHeight = 28;  // the row of buttons at the top
constexpr LONG kMargin = 10;

enum Command : ULONG { kOpen = 101, kLimits, kGrid, kDetail, kZoomOut };

struct MapView {
    MAP* pmap = nullptr;
    HWND hwndClient = 0;
    bool fPressed = false;  // button 1 is down and no rubber band started yet
    POINTL ptlPress{};
    std::string title;
};
MapView g_view;

void Release(MAP* pmap)
{
    if (!pmap) return;
    MAP* pmapEmpty = MapNewMap(pmap);  // releases the old map whole
    while (MapZoomOut(pmapEmpty)) {
    }
    MemFreeMem_(pmapEmpty->pcobView);
    MemFreeMem_(pmapEmpty);
}

// Reads the files into one new map whose bottom view is their extent; null (with a message)
// when one of them cannot be read.
MAP* LoadMaps(const std::vector<std::string>& files)
{
    MAP* pmap = MapNewMap(nullptr);
    if (!pmap) return nullptr;
    // Reports go to popups; with the error bit cleared a failed read returns 0, so success is
    // told by the file name the reader stores only when it finished.
    const ULONG flSaved = flVerbosity;
    flVerbosity &= ~SEV_ERROR;
    for (const std::string& f : files) {
        MemFreeString_(pmap->pszFileName);
        pmap->pszFileName = nullptr;
        ULONG rc = MapReadFile(pmap, f.c_str());
        if (rc != 0 || !pmap->pszFileName) {
            flVerbosity = flSaved;
            fprintf(stderr, "qelview: %s: cannot read the map\n", f.c_str());
            Release(pmap);
            return nullptr;
        }
    }
    flVerbosity = flSaved;
    COORDBOX* pcob = pmap->pcobView;
    const COORDBOX& ext = pmap->cobExtent;
    if (pmap->pmfFirst && ext.fMaxLatitude > ext.fMinLatitude && ext.fMaxLongitude > ext.fMinLongitude) {
        pcob->fMaxLatitude = ext.fMaxLatitude;
        pcob->fMinLatitude = ext.fMinLatitude;
        pcob->fMaxLongitude = ext.fMaxLongitude;
        pcob->fMinLongitude = ext.fMinLongitude;
    } else {  // one point or no extent: the whole world
        pcob->fMaxLatitude = 90;
        pcob->fMinLatitude = -90;
        pcob->fMaxLongitude = 180;
        pcob->fMinLongitude = -180;
    }
    return pmap;
}

MAPTARGET Target(HWND hwnd, HPS hps)
{
    RECTL r;
    WinQueryWindowRect(hwnd, &r);
    return MAPTARGET{hps, kMargin, kMargin, r.xRight - 2 * kMargin, r.yTop - kBarHeight - 2 * kMargin, FALSE};
}

void Redraw(HWND hwnd) { WinInvalidateRegion(hwnd, 0, FALSE); }

void Paint(HWND hwnd)
{
    HPS hps = WinBeginPaint(hwnd, 0, nullptr);
    GpiErase(hps);
    if (MAP* pmap = g_view.pmap) {
        MAPTARGET t = Target(hwnd, hps);
        if (MapCalculateScale(&t, pmap)) {
            GpiSetColor(hps, CLR_BLACK);
            MapDrawMap(&t, pmap);
            GpiSetColor(hps, CLR_DARKGRAY);
            MapDrawGrid(&t, pmap);
        }
    }
    WinEndPaint(hps);
}

// The rubber band from the press point, tracked towards where the pointer went first.
void TrackZoom(HWND hwnd, POINTL ptlNow)
{
    const POINTL s = g_view.ptlPress;
    TRACKINFO ti{};
    ti.cxBorder = ti.cyBorder = 1;
    ti.rclTrack = RECTL{std::min(s.x, ptlNow.x), std::min(s.y, ptlNow.y), std::max(s.x, ptlNow.x) + 1,
                        std::max(s.y, ptlNow.y) + 1};
    RECTL r;
    WinQueryWindowRect(hwnd, &r);
    ti.rclBoundary = r;
    ti.ptlMinTrackSize = POINTL{1, 1};
    ti.fs = (ptlNow.x >= s.x ? TF_RIGHT : TF_LEFT) | (ptlNow.y >= s.y ? TF_TOP : TF_BOTTOM) | TF_ALLINBOUNDARY;
    if (!WinTrackRect(hwnd, 0, &ti)) return;
    MAPTARGET t = Target(hwnd, 0);
    if (MapCalculateLimits(&t, g_view.pmap, POINTL{ti.rclTrack.xLeft, ti.rclTrack.yBottom},
                           POINTL{ti.rclTrack.xRight - 1, ti.rclTrack.yTop - 1}))
        Redraw(hwnd);
}

void LayOutButtons(HWND hwnd)
{
    RECTL r;
    WinQueryWindowRect(hwnd, &r);
    ULONG id = kOpen;
    for (LONG i = 0; id <= kZoomOut; ++i, ++id)
        if (HWND b = WinWindowFromID(hwnd, id))
            WinSetWindowPos(b, HWND_TOP, 4 + i * 94, r.yTop - kBarHeight + 3, 90, kBarHeight - 6, SWP_MOVE | SWP_SIZE);
}

void OpenAnother(HWND hwnd)
{
    std::string path;
    if (!ChooseFile(hwnd, "Open Map", nullptr, nullptr, &path)) return;
    MAP* pmap = LoadMaps({path});
    if (!pmap) {
        WinAlarm(HWND_DESKTOP, WA_ERROR);
        return;
    }
    Release(g_view.pmap);
    g_view.pmap = pmap;
    Redraw(hwnd);
}

MRESULT MapProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_PAINT:
        Paint(hwnd);
        return MRFROMLONG(0);
    case WM_SIZE:
        LayOutButtons(hwnd);
        return MRFROMLONG(0);
    case WM_BUTTON1DOWN:
        g_view.fPressed = true;
        g_view.ptlPress = POINTL{(SHORT)SHORT1FROMMP(mp1), (SHORT)SHORT2FROMMP(mp1)};
        return MRFROMLONG(TRUE);
    case WM_MOUSEMOVE:
        if (g_view.fPressed) {
            POINTL p{(SHORT)SHORT1FROMMP(mp1), (SHORT)SHORT2FROMMP(mp1)};
            if (std::abs(p.x - g_view.ptlPress.x) >= 3 || std::abs(p.y - g_view.ptlPress.y) >= 3) {
                g_view.fPressed = false;
                TrackZoom(hwnd, p);
            }
        }
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_BUTTON1UP:
        g_view.fPressed = false;
        return MRFROMLONG(TRUE);
    case WM_BUTTON2DOWN:
        if (MapZoomOut(g_view.pmap)) Redraw(hwnd);
        return MRFROMLONG(TRUE);
    case WM_COMMAND:
        switch (SHORT1FROMMP(mp1)) {
        case kOpen: OpenAnother(hwnd); break;
        case kLimits: if (DlgSetMapLimits(hwnd, g_view.pmap)) Redraw(hwnd); break;
        case kGrid: if (DlgSetMapGrid(hwnd, g_view.pmap)) Redraw(hwnd); break;
        case kDetail: if (DlgSetMapDetail(hwnd, g_view.pmap)) Redraw(hwnd); break;
        case kZoomOut: if (MapZoomOut(g_view.pmap)) Redraw(hwnd); break;
        }
        return MRFROMLONG(0);
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

HWND CreateMap(int argc, char** argv, HWND* phwndShot)
{
    std::vector<std::string> files(argv + 1, argv + argc);
    for (const std::string& f : files)
        if (!f.empty() && f[0] == '-') {
            fprintf(stderr, "qelview map: unknown option '%s'\n", f.c_str());
            return 0;
        }
    if (files.empty()) {
        std::string path;
        if (!ChooseFile(HWND_DESKTOP, "Open Map", nullptr, nullptr, &path)) {
            fprintf(stderr, "qelview: no map file chosen\n");
            return 0;
        }
        files.push_back(path);
    }
    g_view.pmap = LoadMaps(files);
    if (!g_view.pmap) return 0;
    g_view.title = "qelview map - " + files[0] + (files.size() > 1 ? " ..." : "");
    WinRegisterClass(1, "QelViewMap", MapProc, CS_SIZEREDRAW, 0);
    ULONG fl = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINMAX;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fl, "QelViewMap", g_view.title.c_str(), 0, 0, 0, &client);
    if (!frame) return 0;
    g_view.hwndClient = client;
    const char* apsz[] = {"Open...", "Limits...", "Grid...", "Detail...", "Zoom out"};
    for (ULONG i = 0; i < 5; ++i)
        WinCreateWindow(client, WC_BUTTON, apsz[i], WS_VISIBLE | BS_PUSHBUTTON, 0, 0, 90, 22, client, HWND_TOP,
                        kOpen + i, nullptr, nullptr);
    WinSetWindowPos(frame, HWND_TOP, 40, 80, 800, 480, SWP_MOVE | SWP_SIZE);
    LayOutButtons(client);
    WinShowWindow(frame, TRUE);
    *phwndShot = client;
    return frame;
}

QEL_VIEW("map", "map files drawn together: drag to zoom, right button to zoom out", "[FILE...]", CreateMap);

}  // namespace
