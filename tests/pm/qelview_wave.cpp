// The viewer's trace view and helicorder photographed with --screenshot: a sine where it must
// be with its gap blank, pick markers, picks set and dragged with the phase key held, a zoom by
// key, a live view that moves on while another process writes packets, and the helicorder's
// rows.
#include "qelpm.h"
#include "support/gui.h"
#include "support/scratch_dir.h"

#if QEL_HAVE_PLOT
#include "support/wavedata.h"
#include "tools/common/picksmap.h"
#include "tools/common/waveplot.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

using qeltest::kWaveT0;

// Writes synthetic sine data, has the viewer draw it in another process and measures the PNG
// column by column. Expected positions come from the same layout functions the view is built on,
// LayOutWave and LayOutHeli, so times convert to pixels without fixed coordinates. The static
// views run through RunView, which waits for the viewer. The live view adds a forked writer, and
// the interactive tests fork the viewer itself, find its window by title and send X test events
// while its --wait time runs. The picture and pick file are read only after the viewer has ended.
int RunView(const std::string& args)
{
    std::string cmd = std::string(QEL_BINARY_DIR) + "/tools/qelview " + args + " >/dev/null 2>&1";
    int rc = system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The topmost and bottommost rows of a colour in column x (from the top), -1 when none.
std::pair<int, int> Extent(const qeltest::Image& img, unsigned x, unsigned long rgb, unsigned y0, unsigned y1)
{
    // Rows grow downwards, so the first match is the top and the last one the bottom. Gaps between
    // them are ignored: matches at rows 10 and 50 give {10, 50}.
    int a = -1, b = -1;
    for (unsigned y = y0; y < y1 && y < img.height; ++y)
        if (img.At(x, y) == rgb) {
            if (a < 0) a = int(y);
            b = int(y);
        }
    return {a, b};
}

// Pixels are compared for equality with this colour, so a trace drawn with blended edges would not
// be found.
constexpr unsigned long kTrace = 0x000080;

class QelViewWave : public ::testing::Test {
protected:
    qeltest::ScratchDir dir;
    void SetUp() override
    {
        if (!qeltest::GuiAvailable()) GTEST_SKIP() << "no X server could be reached";
        MemSetLimits(0xF0000000u, 0xFFFFFFFFu, FALSE);
    }
    // Turns seconds from the start of the data into absolute times for the command line, rounded
    // to whole seconds.
    static std::string Window(double a, double b)
    {
        char sz[96];
        std::snprintf(sz, sizeof sz, " --start %.0f --end %.0f", kWaveT0 + a, kWaveT0 + b);
        return sz;
    }
};

TEST_F(QelViewWave, SineWhereItMustBeGapBlankPickAtItsTime)
{
    qeltest::SineShape sine;
    sine.gapFrom = 40;
    sine.gapTo = 60;
    const std::string ring = dir.File("sine.xr"), pik = dir.File("a.pik"), png = qeltest::ShotPath("qelview_wave.png");
    ASSERT_EQ(qeltest::WriteSine(ring, sine, IO_STORE_XRING), 0u) << IoGetErrorText();
    qelplot::Trace tr;
    tr.sta = "SINE", tr.loc = "00", tr.cha = "HHZ";
    std::string err;
    // The pick must be in the file before the viewer starts, since it is passed in with --picks.
    ASSERT_TRUE(qelplot::AddPick(pik, tr, kWaveT0 + 30, "P", &err)) << err;
    ASSERT_EQ(RunView("wave " + ring + Window(0, 120) + " --picks " + pik + " --screenshot " + png), 0);
    qeltest::Image img;
    ASSERT_TRUE(qeltest::ReadPng(png, &img));
    const qelplot::WaveLayout l = qelplot::LayOutWave(img.width, img.height, 1);
    // The 120 s span the width rounded down to whole pixels. A full swing of the sine takes 45% of
    // the height on either side of the middle, leaving 5% free at the top and the bottom.
    const double pxPerSec = std::floor(l.width) / 120, mid = l.top + l.height / 2, reach = 0.45 * l.height;
    const unsigned y0 = unsigned(l.top), y1 = unsigned(l.top + l.height);
    // The sine has a period of 10 s, so steps of 5 s from 2.5 s land on its extremes in turn: a
    // peak at 2.5, a trough at 7.5, a peak at 12.5.
    for (double t = 2.5; t < 120; t += 5) {
        // Skips the extremes within the gap, 42.5 to 57.5 s; 37.5 and 62.5 s on either side are
        // still checked.
        if (t > 39 && t < 61) continue;
        const bool peak = std::fmod(t - 2.5, 10) < 1e-9;
        const unsigned x = unsigned(std::lround(l.left + t * pxPerSec));
        auto [top, bottom] = Extent(img, x, kTrace, y0, y1);
        ASSERT_GE(top, 0) << "no trace at " << t << " s";
        // Rows count downwards, so a peak lies at mid - reach and a trough at mid + reach.
        EXPECT_NEAR(peak ? top : bottom, peak ? mid - reach : mid + reach, 1.5) << t << " s";
    }
    // Both ends are drawn in slightly, so columns shared with the last sample before the gap or
    // the first after it are not tested.
    for (unsigned x = unsigned(l.left + 40.1 * pxPerSec) + 1; x < unsigned(l.left + 60 * pxPerSec) - 1; ++x)
        ASSERT_EQ(Extent(img, x, kTrace, y0, y1).first, -1) << "trace in the gap at column " << x;
    const unsigned xp = unsigned(std::lround(l.left + 30 * pxPerSec));
    auto [top, bottom] = Extent(img, xp, 0xFF0000, y0, y1);
    EXPECT_GT(bottom - top, l.height * 0.8) << "the P marker at 30 s";
    // Four columns to the right there must be no red, which shows that the marker is a narrow
    // line.
    EXPECT_EQ(Extent(img, xp + 4, 0xFF0000, y0 + 20, y1).first, -1);
    // The channel's name at the left.
    size_t black = 0;
    for (unsigned y = y0; y < y1; ++y)
        for (unsigned x = 0; x < unsigned(l.left) - 4; ++x) black += img.At(x, y) == 0;
    EXPECT_GT(black, 40u) << "XX.SINE.00.HHZ";
    EXPECT_EQ(RunView("wave " + dir.File("missing") + " --screenshot " + png), 1);
    // The band's edges are given in falling order, 9 then 1, and the viewer has to refuse them.
    EXPECT_EQ(RunView("wave --filter bp:9:1 " + ring + " --screenshot " + png), 1);
}

TEST_F(QelViewWave, FollowMovesOnWhileAWriterAddsPackets)
{
    // The writer adds a second of packets every 100 ms up to 20 s; the spike at 15 s is written
    // after the view has started and read the first 3 s.
    qeltest::SineShape s;
    s.amplitude = 50;
    s.seconds = 20;
    s.spikeAt = 15;
    s.spike = 5000;
    const std::string ring = dir.File("live.pk"), png = qeltest::ShotPath("qelview_follow.png");
    // A copy with only the length changed, so the packets added later continue the same wave.
    qeltest::SineShape first = s;
    first.seconds = 3;
    ASSERT_EQ(qeltest::WriteSine(ring, first, IO_STORE_PACKETS), 0u) << IoGetErrorText();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Gives the viewer 0.4 s to start and read the first 3 s before anything is added.
        usleep(400000);
        for (int k = 3; k < 20; ++k) {
            qeltest::SineShape part = s;
            // Writes just the second from k to k + 1. The 17 rounds for k = 3 to 19 pause for 1.7
            // s, about 2.1 s with the initial delay, which leaves time within --wait 3500 for the
            // view to catch up.
            part.seconds = k + 1;
            // The child leaves with _exit, so it neither runs the exit handlers inherited from the
            // test process nor flushes copies of its buffers.
            if (qeltest::WriteSine(ring, part, IO_STORE_PACKETS, k) != 0) _exit(1);
            usleep(100000);
        }
        _exit(0);
    }
    const int rc = RunView("wave --follow --window 10 " + ring + " --wait 3500 --screenshot " + png);
    int status = 0;
    // The writer is collected before any result is checked, so a failing viewer does not leave it
    // behind.
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
    ASSERT_EQ(rc, 0);
    qeltest::Image img;
    ASSERT_TRUE(qeltest::ReadPng(png, &img));
    const qelplot::WaveLayout l = qelplot::LayOutWave(img.width, img.height, 1);
    // The window is the newest 10 s, [10, 20): the spike in its middle.
    const unsigned y0 = unsigned(l.top), y1 = unsigned(l.top + l.height);
    const double xSpike = l.left + std::floor(l.width) * (15.0 - 10.0) / 10.0;
    // About one sample a column: the spike is a line up and down through a few columns.
    int highest = -1, xHighest = -1, lowest = -1;
    for (unsigned x = unsigned(l.left); x < unsigned(l.left + l.width); ++x) {
        auto [top, bottom] = Extent(img, x, kTrace, y0, y1);
        // A smaller row is higher up. The strict comparison keeps the leftmost column when several
        // reach the same row.
        if (top >= 0 && (highest < 0 || top < highest)) highest = top, xHighest = int(x);
        lowest = std::max(lowest, bottom);
    }
    EXPECT_GT(lowest - highest, l.height * 0.8) << "the spike written after the view started";
    EXPECT_NEAR(xHighest, xSpike, 2) << "the window ends at the newest sample";
    // Thirty columns to either side the trace must lie more than 100 rows lower. A column without
    // a trace gives -1 and fails too.
    for (int dx : {-30, 30}) EXPECT_GT(Extent(img, unsigned(xSpike + dx), kTrace, y0, y1).first, highest + 100);
}

TEST_F(QelViewWave, HelicorderRowsNewestAtTheBottom)
{
    // Two hours in rows of 15 minutes; a burst 100 minutes in lies in row 6 (from 90 min), two
    // thirds across it.
    qeltest::SineShape s;
    s.rate = 20;
    s.period = 20;
    s.amplitude = 100;
    s.seconds = 7200;
    s.spikeAt = 6000;
    s.spike = 3000;
    const std::string ring = dir.File("heli.xr"), png = qeltest::ShotPath("qelview_heli.png");
    ASSERT_EQ(qeltest::WriteSine(ring, s, IO_STORE_XRING), 0u) << IoGetErrorText();
    char end[64];
    // One second short of two hours keeps the end inside the last row: 7199 / 900 is 7.99, so row
    // 7, and the eight rows start exactly at the data's start.
    std::snprintf(end, sizeof end, " --end %.0f", kWaveT0 + 7199);
    ASSERT_EQ(RunView("heli " + ring + " --hours 2 --row 15" + end + " --screenshot " + png), 0);
    qeltest::Image img;
    ASSERT_TRUE(qeltest::ReadPng(png, &img));
    qelplot::HeliOptions o;
    o.tEnd = kWaveT0 + 7199;
    o.hours = 2;
    o.rowMinutes = 15;
    // The options repeat the command line's values; with others the computed rows would not match
    // the picture.
    const qelplot::HeliLayout l = qelplot::LayOutHeli(img.width, img.height, o);
    ASSERT_EQ(l.rows, 8u);
    EXPECT_DOUBLE_EQ(l.firstRowStart, kWaveT0) << "the newest row, 01:45, at the bottom";
    // Every row has its trace; the burst's column reaches beyond its row.
    static const unsigned long inks[4] = {0x000000, 0xFF0000, 0x0000FF, 0x008000};
    // Row 6 starts at 6 * 900 = 5400 s, so the burst at 6000 s lies 600 / 900, two thirds, across
    // it.
    const unsigned xBurst = unsigned(std::lround(l.left + std::floor(l.width) * (6000.0 - 5400.0) / 900.0));
    for (size_t r = 0; r < l.rows; ++r) {
        const unsigned ya = unsigned(l.RowMid(r) - l.RowHeight() / 2), yb = unsigned(l.RowMid(r) + l.RowHeight() / 2);
        // One third across is well away from the burst. The inks repeat every four rows, so row 6
        // is looked up as inks[2].
        auto [top, bottom] = Extent(img, unsigned(l.left + l.width / 3), inks[r % 4], ya, yb);
        EXPECT_GE(top, 0) << "row " << r;
        if (r == 6) {
            auto [bt, bb] = Extent(img, xBurst, inks[r % 4], 0, img.height);
            EXPECT_GT(bb - bt, l.RowHeight() * 1.5) << "the burst";
        }
    }
}

// The screen position of the top left corner of the viewer's window, found by its title.
bool FindWindow(Display* d, Window w, const char* prefix, int* px, int* py)
{
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        const bool match = std::strncmp(name, prefix, std::strlen(prefix)) == 0;
        XFree(name);
        XWindowAttributes a;
        // A window with the right title that is not yet viewable is passed over, so callers can
        // poll until it is really on the screen.
        if (match && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) {
            Window child;
            // Translates the window's own origin to root coordinates, which the simulated pointer
            // motion needs.
            return XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, px, py, &child);
        }
    }
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return false;
    bool found = false;
    // XQueryTree lists children from bottom to top, so going backwards tries the topmost window
    // first. The search is depth first and stops at the first match.
    for (unsigned i = n; i-- > 0 && !found;) found = FindWindow(d, kids[i], prefix, px, py);
    if (kids) XFree(kids);
    return found;
}

TEST_F(QelViewWave, PicksSetAndMovedWithTheKeyHeldThenZoomByKeyAndBand)
{
    qeltest::SineShape sine;
    const std::string ring = dir.File("sine.xr"), pik = dir.File("b.pik"), png = qeltest::ShotPath("qelview_pick.png");
    ASSERT_EQ(qeltest::WriteSine(ring, sine, IO_STORE_XRING), 0u) << IoGetErrorText();
    qelplot::Trace other;
    other.sta = "OTHER", other.cha = "BHZ";
    std::string err;
    // A pick of a station that is not shown; setting and moving the other pick must leave it in
    // the file.
    ASSERT_TRUE(qelplot::AddPick(pik, other, kWaveT0 + 5, "S", &err)) << err;  // kept through everything
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Replacing the child process makes pid the viewer's own, so waitpid later returns its
        // exit status directly and no shell parses the arguments.
        execl((std::string(QEL_BINARY_DIR) + "/tools/qelview").c_str(), "qelview", "wave", ring.c_str(), "--start",
              std::to_string(kWaveT0).c_str(), "--end", std::to_string(kWaveT0 + 120).c_str(), "--picks", pik.c_str(),
              "--wait", "4000", "--screenshot", png.c_str(), (char*)nullptr);
        // Reached only if the viewer could not be started; the 127 then fails the exit status
        // check.
        _exit(127);
    }
    Display* d = static_cast<Display*>(EmuGetDisplay());
    ASSERT_NE(d, nullptr);
    int wx = 0, wy = 0;
    bool found = false;
    // Polls for at most 40 * 50 ms, 2 s, and goes on as soon as the window is there.
    for (int i = 0; i < 40 && !found; ++i) {
        usleep(50000);
        found = FindWindow(d, DefaultRootWindow(d), "qelview wave", &wx, &wy);
    }
    ASSERT_TRUE(found) << "the viewer's window did not appear";
    usleep(300000);
    // The layout of a one-trace window of the viewer's size (1100 by 260).
    const qelplot::WaveLayout l = qelplot::LayOutWave(1100, 260, 1);
    const double pxPerSec = std::floor(l.width) / 120;
    // Adds the window's position because XTest motion uses screen coordinates.
    auto xAt = [&](double t) { return wx + int(std::lround(l.left + t * pxPerSec)); };
    const int yTrace = wy + int(l.top + l.height / 3);
    // XSync makes the server process the event, and the pause gives the viewer time to act on it
    // before the next. Without the pause, steps that depend on each other could run together.
    auto key = [&](KeySym ks, bool down) {
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, ks), down, CurrentTime);
        XSync(d, False);
        usleep(60000);
    };
    auto move = [&](int x, int y) {
        XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
        XSync(d, False);
        usleep(60000);
    };
    auto button = [&](bool down) {
        XTestFakeButtonEvent(d, 1, down, CurrentTime);
        XSync(d, False);
        usleep(100000);
    };
    // P held, a click at 70 s: a new pick. Then press on it and drag it to 80 s.
    move(xAt(70), yTrace);
    key(XK_p, true);
    // The first press and release set the pick; the second press, at the same place, takes hold of
    // it.
    button(true);
    button(false);
    button(true);
    // Moves through 71, 74, 77 and 80 s, so the viewer sees a drag and not a single jump.
    for (double t = 71; t <= 80; t += 3) move(xAt(std::min(t, 80.0)), yTrace);
    move(xAt(80), yTrace);
    button(false);
    // The key is released only after the button, so the whole drag happens with the phase key
    // down.
    key(XK_p, false);
    // Up zooms to the middle half, [30, 90] s; then a rubber band from 60 s to 90 s.
    key(XK_Up, true);
    key(XK_Up, false);
    // After the zoom the window starts at 30 s and covers 60 s, so xAt no longer applies: 60 s now
    // lies at half the width.
    auto xZoomed = [&](double t) { return wx + int(std::lround(l.left + (t - 30) * std::floor(l.width) / 60)); };
    move(xZoomed(60), yTrace);
    // The phase key is up by now, so this drag draws a band and does not set a pick.
    button(true);
    for (double t = 62; t <= 90; t += 4) move(xZoomed(t), yTrace + 10);
    move(xZoomed(90), yTrace + 10);
    button(false);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<qelplot::PickMark> marks;
    ASSERT_TRUE(qelplot::ReadPickMarks(pik, &marks, &err)) << err;
    ASSERT_EQ(marks.size(), 2u) << "the moved pick and the other station's";
    // The order of picks in the file is not assumed. With exactly two marks, 1 - mine is the other
    // one.
    int mine = marks[0].sta == "SINE" ? 0 : 1;
    EXPECT_EQ(marks[size_t(1 - mine)].sta, "OTHER");
    EXPECT_EQ(marks[size_t(mine)].phase, "P");
    EXPECT_EQ(marks[size_t(mine)].cha, "HHZ");
    // Allows two pixels of the 120 s window, since a pick set by mouse is no finer than the
    // pixels.
    EXPECT_NEAR(marks[size_t(mine)].t - kWaveT0, 80, 2 / pxPerSec) << "moved from 70 s to 80 s";
    qeltest::Image img;
    ASSERT_TRUE(qeltest::ReadPng(png, &img));
    // The band's edges are the pixels' times: the window is [60, 90] s to a pixel.
    const double zoomed = std::floor(l.width) / 30, tol = 2 * 60 / std::floor(l.width);
    int xMarker = -1;
    for (unsigned x = unsigned(l.left); x < img.width && xMarker < 0; ++x) {
        auto [top, bottom] = Extent(img, x, 0xFF0000, unsigned(l.top), unsigned(l.top + l.height));
        // Only red over more than 80% of the height counts as the marker; shorter red marks are
        // passed over.
        if (bottom - top > l.height * 0.8) xMarker = int(x);
    }
    ASSERT_GE(xMarker, 0) << "no pick marker in the zoomed window";
    // Turns the marker's column back into a time: a marker one third across the window gives 60 +
    // 10 = 70 s.
    EXPECT_NEAR(60 + (xMarker - l.left) / zoomed, marks[size_t(mine)].t - kWaveT0, tol + 1 / zoomed)
        << "the marker where the window [60, 90] puts the pick";
    // Three peaks of the sine across the window, not the six of [30, 90].
    int peaks = 0;
    for (unsigned x = unsigned(l.left) + 1; x + 1 < unsigned(l.left + l.width); ++x) {
        const int t = Extent(img, x, kTrace, unsigned(l.top), unsigned(l.top + l.height)).first;
        // A peak should lie 5% below the top edge (50% - 45%), so 6% leaves a small margin.
        if (t >= 0 && t <= int(l.top + 0.06 * l.height)) {
            // The columns that follow at peak height are skipped, so a crest several pixels wide
            // counts once.
            ++peaks;
            while (x + 1 < unsigned(l.left + l.width) && Extent(img, x, kTrace, unsigned(l.top), unsigned(l.top + l.height)).first <= int(l.top + 0.06 * l.height)) ++x;
        }
    }
    EXPECT_EQ(peaks, 3) << "peaks at 62.5, 72.5 and 82.5 s";
}

TEST_F(QelViewWave, PanByKeyAndWheel)
{
    qeltest::SineShape sine;
    const std::string ring = dir.File("sine.xr"), png = qeltest::ShotPath("qelview_pan.png");
    ASSERT_EQ(qeltest::WriteSine(ring, sine, IO_STORE_XRING), 0u) << IoGetErrorText();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl((std::string(QEL_BINARY_DIR) + "/tools/qelview").c_str(), "qelview", "wave", ring.c_str(), "--wait",
              "2500", "--screenshot", png.c_str(), (char*)nullptr);
        _exit(127);
    }
    Display* d = static_cast<Display*>(EmuGetDisplay());
    ASSERT_NE(d, nullptr);
    int wx = 0, wy = 0;
    bool found = false;
    for (int i = 0; i < 40 && !found; ++i) {
        usleep(50000);
        found = FindWindow(d, DefaultRootWindow(d), "qelview wave", &wx, &wy);
    }
    ASSERT_TRUE(found);
    usleep(300000);
    // Puts the pointer over the viewer's window, so that the wheel event goes there.
    XTestFakeMotionEvent(d, -1, wx + 500, wy + 100, CurrentTime);
    // Right pans a quarter of the 120 s window, the wheel towards the user a tenth: [42, 162] s.
    for (bool down : {true, false}) XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Right), down, CurrentTime);
    // X reports the wheel as button presses; button 5 is a turn towards the user. Together the
    // pans give 30 + 12 = 42 s.
    for (bool down : {true, false}) XTestFakeButtonEvent(d, 5, down, CurrentTime);
    XSync(d, False);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    qeltest::Image img;
    ASSERT_TRUE(qeltest::ReadPng(png, &img));
    const qelplot::WaveLayout l = qelplot::LayOutWave(img.width, img.height, 1);
    const double pxPerSec = std::floor(l.width) / 120, mid = l.top + l.height / 2, reach = 0.45 * l.height;
    const unsigned y0 = unsigned(l.top), y1 = unsigned(l.top + l.height);
    // Each time is a peak of the sine. 42.5 s lies just inside the left edge and 112.5 s is the
    // last peak before the data ends at 120 s, so a wrong offset or scale would show at one of
    // them.
    for (double t : {42.5, 62.5, 112.5}) {
        auto [top, bottom] = Extent(img, unsigned(std::lround(l.left + (t - 42) * pxPerSec)), kTrace, y0, y1);
        EXPECT_NEAR(top, mid - reach, 1.5) << "the peak at " << t << " s";
    }
    // The data ends 120 - 42 = 78 s into the window, and the rest must be empty. Every seventh
    // column is sampled.
    for (unsigned x = unsigned(l.left + (120 - 42) * pxPerSec) + 2; x < unsigned(l.left + l.width); x += 7)
        EXPECT_EQ(Extent(img, x, kTrace, y0, y1).first, -1) << "after the data's end at column " << x;
}

}  // namespace
#endif
