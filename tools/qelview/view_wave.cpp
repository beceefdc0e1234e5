// The trace view and the helicorder.
//
// `qelview wave [OPTIONS] FILE...` stacks the channels of stores and files over one UTC time
// axis. Drag with button 1 to zoom to the band, button 2 to go back; keys: Left/Right pan (with
// Shift a whole window), Up/+ zoom in, Down/- zoom out, Home or r all the data, a one common
// amplitude or each trace its own, d demean, t detrend, f the filter on and off, z zero phase,
// q close; the wheel pans. Hold P or S and click on a trace to set a pick there, or press on a
// pick of that phase and drag it to move it; the pick file takes the change, its other content
// kept. With --follow the view shows the newest --window seconds and moves on as writers add
// samples, re-reading the stores twice a second.
//
// `qelview heli STORE [--hours H] [--row MINUTES]` draws one channel as a drum: rows of fixed
// length, the newest at the bottom, re-read every second. Keys: + and - the gain, f d z q.
#include "tools/qelview/canvas_gpi.h"
#include "tools/qelview/qelview.h"

#include "tools/common/picksmap.h"
#include "tools/common/waveplot.h"

#include "qelpm.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace qelview;
using qelplot::Processing;

constexpr double kAllTime = 4294967295.0;

struct Window {
    double t0, t1;
};

struct WaveView {
    bool heli = false;
    std::vector<std::string> files;
    std::vector<qelplot::Trace> raw, shown;
    Window w{0, 0};
    Window extent{0, 0};
    std::vector<Window> back;  // the windows before each zoom
    Processing proc, filter;   // what is applied; the filter 'f' turns on
    bool common = false;
    bool follow = false;
    double seconds = 600;  // the window of --follow
    ULONG intervalMs = 500;
    std::string picksFile;
    std::vector<qelplot::PickMark> picks;
    qelplot::HeliOptions heliOpt;
    HWND client = 0, frame = 0;
    // the mouse
    bool pressed = false;
    POINTL press{};
    std::string phaseHeld;  // "P" or "S" while that key is down
    int dragPick = -1;      // the pick being moved
    double dragTime = 0;
    std::string status;     // the last failure, shown in the title
};
WaveView g;

// The traces drawn: the samples read, or a processed copy of them while processing is on.
const std::vector<qelplot::Trace>& Shown() { return g.proc.Any() && !g.shown.empty() ? g.shown : g.raw; }

bool Reprocess()
{
    g.shown.clear();
    if (!g.proc.Any()) return true;
    g.shown = g.raw;
    for (qelplot::Trace& tr : g.shown) {
        std::string err;
        if (!qelplot::Process(&tr, g.proc, &err)) {
            g.status = err;
            g.shown.clear();
            return false;
        }
    }
    return true;
}

// Reads the stores again: all of them, or in --follow and the helicorder what the window needs.
bool Load(double from)
{
    std::vector<qelplot::Trace> traces;
    for (const std::string& f : g.files) {
        std::string err;
        if (!qelplot::ReadTraces(f, from, kAllTime, &traces, &err)) {
            g.status = err;
            return false;
        }
    }
    g.raw = std::move(traces);
    g.status.clear();
    double a = 0, b = 0;
    if (qelplot::Extent(g.raw, &a, &b)) g.extent = Window{a, b};
    Reprocess();
    return true;
}

void SetTitle()
{
    std::string t = std::string(g.heli ? "qelview heli - " : "qelview wave - ") + g.files[0] + (g.files.size() > 1 ? " ..." : "");
    if (!g.heli) t += "  " + qelplot::TimeText(g.w.t0, 0);
    if (g.proc.Any()) t += "  [" + g.proc.Describe() + "]";
    if (!g.status.empty()) t += "  (" + g.status + ")";
    if (g.frame) WinSetWindowText(g.frame, t.c_str());
}

void Redraw()
{
    SetTitle();
    WinInvalidateRegion(g.client, 0, FALSE);
}

// In --follow the newest samples decide the window; the stores are read from a little before it.
void FollowTick(void*)
{
    if (!g.client) return;
    if (g.heli) {
        const double span = g.heliOpt.hours * 3600 + g.heliOpt.rowMinutes * 60;
        Load(g.extent.t1 > 0 ? g.extent.t1 - span : 0);
        g.heliOpt.tEnd = g.extent.t1;
    } else {
        const double len = g.w.t1 - g.w.t0;
        Load(g.extent.t1 > 0 ? g.extent.t1 - len - 1 : 0);
        g.w = Window{g.extent.t1 - len, g.extent.t1};
    }
    Redraw();
    EmuAddTimer(g.intervalMs, FollowTick, nullptr);
}

qelplot::WaveLayout Layout()
{
    RECTL r;
    WinQueryWindowRect(g.client, &r);
    return qelplot::LayOutWave(double(r.xRight), double(r.yTop), Shown().size());
}

// The time at a PM x and the trace at a PM y of the client; -1 outside the traces.
double TimeAt(LONG x)
{
    const qelplot::WaveLayout l = Layout();
    return g.w.t0 + (double(x) - l.left) / std::floor(l.width) * (g.w.t1 - g.w.t0);
}
int TraceAt(LONG y)
{
    RECTL r;
    WinQueryWindowRect(g.client, &r);
    const qelplot::WaveLayout l = Layout();
    const double top = double(r.yTop - 1 - y);
    if (top < l.top || top >= l.top + l.height || Shown().empty()) return -1;
    return std::min(int(Shown().size()) - 1, int((top - l.top) / l.BandHeight()));
}

void Paint(HWND hwnd)
{
    HPS hps = WinBeginPaint(hwnd, 0, nullptr);
    RECTL r;
    WinQueryWindowRect(hwnd, &r);
    GpiCanvas c(hps, r.xRight, r.yTop);
    if (g.heli) {
        qelplot::HeliOptions o = g.heliOpt;
        o.note = g.proc.Describe();
        if (!Shown().empty()) qelplot::DrawHeli(c, Shown()[0], o);
        else {
            c.SetInk(qelplot::kWhite);
            c.FillRect(0, 0, c.Width(), c.Height());
        }
    } else {
        qelplot::WaveOptions o;
        o.t0 = g.w.t0;
        o.t1 = g.w.t1;
        o.commonScale = g.common;
        o.note = g.proc.Describe();
        std::vector<qelplot::PickMark> picks = g.picks;
        if (g.dragPick >= 0 && size_t(g.dragPick) < picks.size()) picks[size_t(g.dragPick)].t = g.dragTime;
        qelplot::DrawWave(c, Shown(), picks, o);
    }
    WinEndPaint(hps);
}

void ZoomTo(Window w)
{
    if (!(w.t1 - w.t0 > 1e-3)) return;  // a millisecond at the least
    g.back.push_back(g.w);
    g.w = w;
    Redraw();
}

void Zoom(double factor)
{
    const double mid = (g.w.t0 + g.w.t1) / 2, half = (g.w.t1 - g.w.t0) / 2 * factor;
    ZoomTo(Window{mid - half, mid + half});
}

void Pan(double fraction)
{
    const double d = (g.w.t1 - g.w.t0) * fraction;
    g.w = Window{g.w.t0 + d, g.w.t1 + d};
    Redraw();
}

void ReadPicks()
{
    g.picks.clear();
    if (g.picksFile.empty()) return;
    std::string err;
    FILE* pf = std::fopen(g.picksFile.c_str(), "rb");
    if (!pf) return;  // a pick file that does not exist yet is made by the first pick
    std::fclose(pf);
    if (!qelplot::ReadPickMarks(g.picksFile, &g.picks, &err)) g.status = err;
}

void ToggleProcessing(ULONG ks)
{
    switch (ks) {
    case XK_d: g.proc.demean = !g.proc.demean; break;
    case XK_t: g.proc.detrend = !g.proc.detrend; break;
    case XK_f:
        if (g.proc.band != Processing::kNone) g.proc.band = Processing::kNone;
        else {
            g.proc.band = g.filter.band;
            g.proc.f1 = g.filter.f1;
            g.proc.f2 = g.filter.f2;
            g.proc.order = g.filter.order;
        }
        break;
    case XK_z: g.proc.zeroPhase = !g.proc.zeroPhase; break;
    }
    g.status.clear();
    Reprocess();
    Redraw();
}

void Key(ULONG ks, USHORT fl)
{
    const bool up = fl & EMU_KEYF_UP;
    if (ks == XK_p || ks == XK_P || ks == XK_s || ks == XK_S) {
        g.phaseHeld = up ? "" : (ks == XK_p || ks == XK_P) ? "P" : "S";
        return;
    }
    if (up) return;
    switch (ks) {
    case XK_q:
    case XK_Escape: WinPostMsg(g.client, WM_CLOSE, MPVOID, MPVOID); return;
    case XK_d:
    case XK_t:
    case XK_f:
    case XK_z: ToggleProcessing(ks); return;
    }
    if (g.heli) {
        if (ks == XK_plus || ks == XK_equal || ks == XK_KP_Add) g.heliOpt.gain *= 1.5;
        else if (ks == XK_minus || ks == XK_KP_Subtract) g.heliOpt.gain /= 1.5;
        else return;
        Redraw();
        return;
    }
    switch (ks) {
    case XK_Left: Pan(fl & EMU_KEYF_SHIFT ? -1 : -0.25); break;
    case XK_Right: Pan(fl & EMU_KEYF_SHIFT ? 1 : 0.25); break;
    case XK_Up:
    case XK_plus:
    case XK_equal:
    case XK_i: Zoom(0.5); break;
    case XK_Down:
    case XK_minus:
    case XK_o: Zoom(2); break;
    case XK_Home:
    case XK_r:
        g.back.clear();
        g.w = g.extent;
        Redraw();
        break;
    case XK_a:
        g.common = !g.common;
        Redraw();
        break;
    }
}

// A press with P or S held: the pick of that phase under the pointer starts a drag, else a new
// pick goes into the file.
void PickPress(POINTL p)
{
    const int tr = TraceAt(p.y);
    if (tr < 0 || g.picksFile.empty()) return;
    const qelplot::WaveLayout l = Layout();
    const double pxPerSec = std::floor(l.width) / (g.w.t1 - g.w.t0);
    for (size_t i = 0; i < g.picks.size(); ++i) {
        const qelplot::PickMark& m = g.picks[i];
        if (m.phase != g.phaseHeld || !m.Matches(Shown()[size_t(tr)])) continue;
        if (std::fabs((m.t - TimeAt(p.x)) * pxPerSec) <= 4) {
            g.dragPick = int(i);
            g.dragTime = m.t;
            return;
        }
    }
    std::string err;
    if (!qelplot::AddPick(g.picksFile, Shown()[size_t(tr)], TimeAt(p.x), g.phaseHeld, &err)) g.status = err;
    ReadPicks();
    Redraw();
}

void PickRelease()
{
    const qelplot::PickMark m = g.picks[size_t(g.dragPick)];
    g.dragPick = -1;
    std::string err;
    if (std::fabs(g.dragTime - m.t) > 1e-5 && !qelplot::MovePick(g.picksFile, m, g.dragTime, &err)) g.status = err;
    ReadPicks();
    Redraw();
}

void TrackZoom(HWND hwnd, POINTL now)
{
    const POINTL s = g.press;
    RECTL r;
    WinQueryWindowRect(hwnd, &r);
    TRACKINFO ti{};
    ti.cxBorder = ti.cyBorder = 1;
    ti.rclTrack = RECTL{std::min(s.x, now.x), 0, std::max(s.x, now.x) + 1, r.yTop};
    ti.rclBoundary = r;
    ti.ptlMinTrackSize = POINTL{1, 1};
    ti.fs = (now.x >= s.x ? TF_RIGHT : TF_LEFT) | TF_ALLINBOUNDARY;
    if (!WinTrackRect(hwnd, 0, &ti)) return;
    const double a = TimeAt(ti.rclTrack.xLeft), b = TimeAt(ti.rclTrack.xRight - 1);
    if (ti.rclTrack.xRight - ti.rclTrack.xLeft >= 3) ZoomTo(Window{a, b});
}

MRESULT WaveProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    const POINTL p{(SHORT)SHORT1FROMMP(mp1), (SHORT)SHORT2FROMMP(mp1)};
    switch (msg) {
    case WM_PAINT: Paint(hwnd); return MRFROMLONG(0);
    case WM_EMU_KEY: Key(LONGFROMMP(mp1), SHORT1FROMMP(mp2)); return MRFROMLONG(TRUE);
    case WM_EMU_WHEEL:
        if (!g.heli) Pan((SHORT)SHORT1FROMMP(mp2) > 0 ? -0.1 : 0.1);
        return MRFROMLONG(TRUE);
    case WM_BUTTON1DOWN:
    case WM_BUTTON1DBLCLK:  // a quick second press (on a pick just set) is a press all the same
        WinSetFocus(HWND_DESKTOP, hwnd);
        if (g.heli) return MRFROMLONG(TRUE);
        if (!g.phaseHeld.empty()) {
            PickPress(p);
            return MRFROMLONG(TRUE);
        }
        g.pressed = true;
        g.press = p;
        return MRFROMLONG(TRUE);
    case WM_MOUSEMOVE:
        if (g.dragPick >= 0) {
            g.dragTime = TimeAt(p.x);
            Redraw();
        } else if (g.pressed && std::abs(p.x - g.press.x) >= 3) {
            g.pressed = false;
            TrackZoom(hwnd, p);
        }
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_BUTTON1UP:
        g.pressed = false;
        if (g.dragPick >= 0) {
            g.dragTime = TimeAt(p.x);
            PickRelease();
        }
        return MRFROMLONG(TRUE);
    case WM_BUTTON2DOWN:
        if (!g.heli) {
            if (!g.back.empty()) {
                g.w = g.back.back();
                g.back.pop_back();
                Redraw();
            } else {
                Zoom(2);
                g.back.clear();
            }
        }
        return MRFROMLONG(TRUE);
    case WM_CLOSE:
        g.client = 0;
        WinPostMsg(hwnd, WM_QUIT, MPVOID, MPVOID);
        return MRFROMLONG(0);
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

bool Number(const char* s, double* v)
{
    char* e = nullptr;
    *v = std::strtod(s, &e);
    return *s && e && *e == '\0' && std::isfinite(*v);
}

HWND Create(bool heli, int argc, char** argv, HWND* phwndShot)
{
    const char* name = heli ? "heli" : "wave";
    g = WaveView{};
    g.heli = heli;
    g.filter.band = Processing::kBandPass;
    g.filter.f1 = 1;
    g.filter.f2 = 10;
    double start = 0, end = 0, length = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string o = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        double d = 0;
        std::string err;
        auto bad = [&](const char* what) {
            fprintf(stderr, "qelview %s: %s %s\n", name, o.c_str(), what);
            return HWND(0);
        };
        if (o == "--filter") {
            if (!v) return bad("needs a filter");
            if (!qelplot::ParseFilter(v, &g.filter, &err)) return bad(err.c_str());
            g.proc.band = g.filter.band, g.proc.f1 = g.filter.f1, g.proc.f2 = g.filter.f2, g.proc.order = g.filter.order;
            g.proc.zeroPhase = g.filter.zeroPhase;
            ++i;
        } else if (o == "--demean") {
            g.proc.demean = true;
        } else if (o == "--detrend") {
            g.proc.detrend = true;
        } else if (o == "--common") {
            g.common = true;
        } else if (o == "--follow") {
            g.follow = true;
        } else if (o == "--picks") {
            if (!v) return bad("needs a pick file");
            g.picksFile = v, ++i;
        } else if (o == "--start" || o == "--end" || o == "--length" || o == "--window" || o == "--hours" ||
                   o == "--row" || o == "--gain" || o == "--interval") {
            if (!v || !Number(v, &d) || d <= 0 || d > kAllTime) return bad("needs a positive number (times in seconds since 1970)");
            ++i;
            if (o == "--start") start = d;
            else if (o == "--end") end = d;
            else if (o == "--length") length = d;
            else if (o == "--window") g.seconds = d;
            else if (o == "--hours") g.heliOpt.hours = std::min(d, 24.0 * 31);
            else if (o == "--row") g.heliOpt.rowMinutes = std::min(d, 24.0 * 60);
            else if (o == "--gain") g.heliOpt.gain = d;
            else g.intervalMs = ULONG(std::clamp(d, 50.0, 60000.0));
        } else if (!o.empty() && o[0] == '-') {
            return bad("is not an option of this view");
        } else {
            g.files.push_back(o);
        }
    }
    if (g.files.empty() || (heli && g.files.size() != 1)) {
        fprintf(stderr, "qelview %s: %s\n", name, heli ? "needs one store" : "needs at least one file");
        return 0;
    }
    MemSetLimits(0xF0000000u, 0xFFFFFFFFu, FALSE);
    if (!Load(0)) {
        fprintf(stderr, "qelview %s: %s\n", name, g.status.c_str());
        return 0;
    }
    ReadPicks();
    if (heli) {
        g.heliOpt.tEnd = end > 0 ? end : g.extent.t1;
        if (end == 0) g.follow = true;
        if (g.follow && g.intervalMs < 1000) g.intervalMs = 1000;
    } else {
        g.w = g.extent;
        if (start > 0) g.w.t0 = start;
        if (end > 0) g.w.t1 = end;
        if (length > 0) {
            if (end > 0 && start == 0) g.w.t0 = g.w.t1 - length;
            else g.w.t1 = g.w.t0 + length;
        }
        if (g.follow) g.w = Window{g.extent.t1 - g.seconds, g.extent.t1};
        if (!(g.w.t1 > g.w.t0)) g.w = Window{g.w.t0, g.w.t0 + 60};
    }
    WinRegisterClass(1, "QelViewWave", WaveProc, CS_SIZEREDRAW, 0);
    ULONG fl = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINMAX;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fl, "QelViewWave", "qelview", 0, 0, 0, &client);
    if (!frame) return 0;
    g.client = client;
    g.frame = frame;
    const LONG cy = heli ? 800 : LONG(std::min<size_t>(g.raw.size(), 6) * 140 + 60);
    WinSetWindowPos(frame, HWND_TOP, 20, 20, 1100, std::max<LONG>(cy, 260), SWP_MOVE | SWP_SIZE);
    WinShowWindow(frame, TRUE);
    WinSetFocus(HWND_DESKTOP, client);
    SetTitle();
    if (g.follow) EmuAddTimer(g.intervalMs, FollowTick, nullptr);
    *phwndShot = client;
    return frame;
}

HWND CreateWave(int argc, char** argv, HWND* phwndShot) { return Create(false, argc, argv, phwndShot); }
HWND CreateHeli(int argc, char** argv, HWND* phwndShot) { return Create(true, argc, argv, phwndShot); }

QEL_VIEW("wave", "traces of stores, miniSEED and SAC files on one time axis: zoom, pan, filter, pick",
         "FILE... [--start T --end T --length S] [--filter bp:F1:F2|hp:F|lp:F[:ORDER][:zp]]\n"
         "           [--demean] [--detrend] [--common] [--picks FILE.pik] [--follow [--window S]]",
         CreateWave);
QEL_VIEW("heli", "one channel as a helicorder, the newest row at the bottom, updating live",
         "STORE [--hours H] [--row MINUTES] [--gain G] [--filter ...] [--end T]", CreateHeli);

}  // namespace
