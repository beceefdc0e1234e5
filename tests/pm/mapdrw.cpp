// The map display: scale, the cached screen runs of clipped polylines, markers, frame and grid,
// zooming in and out, checked on the run arrays and on the pixels of a window.
#include "qelacq.h"
#include "qelpm.h"
#include "support/gui.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// A map built in memory as the readers build it: arrays from the tracked allocator, screen
// and run arrays of 2 x ulPoints entries unless told otherwise.
struct TestMap {
    MAP* pmap;
    explicit TestMap(float fMaxLat, float fMinLat, float fMaxLon, float fMinLon)
    {
        pmap = static_cast<MAP*>(MemAllocMem(sizeof(MAP)));
        pmap->lLastWidth = pmap->lLastHeight = -1;
        pmap->fGrid = 1;
        pmap->fGridSpacing = 10.0f;
        for (ULONG& d : pmap->aulDetail) d = 4;
        COORDBOX* pcob = static_cast<COORDBOX*>(MemAllocMem(sizeof(COORDBOX)));
        pcob->fMaxLatitude = fMaxLat;
        pcob->fMinLatitude = fMinLat;
        pcob->fMaxLongitude = fMaxLon;
        pcob->fMinLongitude = fMinLon;
        pmap->pcobView = pcob;
    }
    ~TestMap()
    {
        for (MAPFEATURE* pmf = pmap->pmfFirst; pmf;) {
            MAPFEATURE* pmfNext = pmf->pmfNext;
            MemFreeMem_(pmf->pszName);
            MemFreeMem_(pmf->pmpPoints);
            MemFreeMem_(pmf->pptlScreen);
            MemFreeMem_(pmf->pulRuns);
            MemFreeMem_(pmf);
            pmf = pmfNext;
        }
        for (COORDBOX* pcob = pmap->pcobView; pcob;) {
            COORDBOX* pcobPrev = pcob->pcobPrev;
            MemFreeMem_(pcob);
            pcob = pcobPrev;
        }
        MemFreeMem_(pmap);
    }
    // points as (latitude, longitude), the order of the map files
    MAPFEATURE* Add(ULONG ulType, ULONG ulColour, std::vector<std::pair<float, float>> pts, const char* pszName = "",
                    ULONG ulSymbol = 0, ULONG ulLevel = 1, ULONG ulRoomFactor = 2)
    {
        MAPFEATURE* pmf = static_cast<MAPFEATURE*>(MemAllocMem(sizeof(MAPFEATURE)));
        const ULONG n = (ULONG)pts.size();
        pmf->ulType = ulType;
        pmf->ulLevel = ulLevel;
        pmf->ulSymbol = ulSymbol;
        pmf->ulColour = ulColour;
        pmf->ulPoints = n;
        pmf->pszName = MemAllocString(pszName);
        MAPPOINT* amp = static_cast<MAPPOINT*>(MemAllocMem(n * sizeof(MAPPOINT)));
        for (ULONG i = 0; i < n; ++i) amp[i] = MAPPOINT{pts[i].second, pts[i].first};
        pmf->pmpPoints = amp;
        pmf->pptlScreen = static_cast<POINTL*>(MemAllocMem(ulRoomFactor * n * sizeof(POINTL)));
        pmf->pulRuns = static_cast<ULONG*>(MemAllocMem(ulRoomFactor * n * sizeof(ULONG)));
        if (pmap->pmfLast) pmap->pmfLast->pmfNext = pmf;
        else pmap->pmfFirst = pmf;
        pmap->pmfLast = pmf;
        return pmf;
    }
    const COORDBOX& View() const { return *pmap->pcobView; }
};

using ScreenRun = std::vector<std::pair<LONG, LONG>>;

// The runs of a feature as lists of screen points.
std::vector<std::vector<std::pair<LONG, LONG>>> Runs(const MAPFEATURE* pmf)
{
    std::vector<std::vector<std::pair<LONG, LONG>>> out;
    ULONG k = 0;
    for (ULONG r = 0; pmf->pulRuns[r] != 0; ++r) {
        std::vector<std::pair<LONG, LONG>> run;
        for (ULONG i = 0; i < pmf->pulRuns[r]; ++i, ++k) run.emplace_back(pmf->pptlScreen[k].x, pmf->pptlScreen[k].y);
        out.push_back(run);
    }
    return out;
}

// Drawing without a presentation space lays the features out all the same; the failed colour
// calls are not reported meanwhile.
struct Quiet {
    ULONG fl = flVerbosity;
    Quiet() { flVerbosity = 0; }
    ~Quiet() { flVerbosity = fl; }
};

TEST(MapScale, TheMapIsCentredAlongTheAxisWithRoomToSpare)
{
    struct Case {
        float fMaxLat, fMinLat, fMaxLon, fMinLon;
        LONG x, y, cx, cy;
        float fScale;
        LONG lXOffset, lYOffset;
    };
    const Case cases[] = {
        {10, -10, 40, 0, 0, 0, 400, 400, 10.0f, 0, 100},     // wide view: centred vertically
        {40, 0, 10, -10, 0, 0, 400, 400, 10.0f, 100, 0},     // tall view: centred horizontally
        {10, -10, 40, 0, 20, 30, 400, 401, 10.0f, 20, 130},  // the area's origin is added
        {90, -90, 180, -180, 0, 0, 720, 360, 2.0f, 0, 0},    // exact fit
    };
    for (const Case& c : cases) {
        TestMap m(c.fMaxLat, c.fMinLat, c.fMaxLon, c.fMinLon);
        m.Add(1, 1, {{0, 0}, {1, 1}});
        MAPTARGET t{0, c.x, c.y, c.cx, c.cy, FALSE};
        ASSERT_TRUE(MapCalculateScale(&t, m.pmap));
        EXPECT_FLOAT_EQ(m.pmap->fScale, c.fScale);
        EXPECT_EQ(m.pmap->lXOffset, c.lXOffset);
        EXPECT_EQ(m.pmap->lYOffset, c.lYOffset);
    }
    // no features, or a view without extent (as a new map has it): no scale
    TestMap empty(10, -10, 40, 0);
    MAPTARGET t{0, 0, 0, 400, 400, FALSE};
    EXPECT_FALSE(MapCalculateScale(&t, empty.pmap));
    TestMap flat(0, 0, 0, 0);
    flat.Add(1, 1, {{0, 0}, {1, 1}});
    EXPECT_FALSE(MapCalculateScale(&t, flat.pmap));
    EXPECT_FALSE(MapCalculateScale(&t, nullptr));
    EXPECT_FALSE(MapDrawMap(&t, nullptr));
}

// A 10 x 10 degree view on a 100 x 100 area: 10 pixels per degree, no offsets.
struct RunsTest : ::testing::Test {
    TestMap m{10, 0, 10, 0};
    MAPTARGET t{0, 0, 0, 100, 100, FALSE};
    Quiet quiet;
    void Draw()
    {
        ASSERT_TRUE(MapCalculateScale(&t, m.pmap));
        ASSERT_TRUE(MapDrawMap(&t, m.pmap));
    }
};

TEST_F(RunsTest, OnePointFeaturesOnTheEdgeAreInside)
{
    MAPFEATURE* edge = m.Add(0, 2, {{10, 0}}, "Edge", 3);
    MAPFEATURE* inside = m.Add(0, 2, {{5, 2.5f}}, "Town", 3);
    MAPFEATURE* outside = m.Add(0, 2, {{10.01f, 5}}, "Out", 3);
    Draw();
    EXPECT_EQ(edge->pulRuns[0], 1u);
    EXPECT_EQ(edge->pptlScreen[0].x, 0);
    EXPECT_EQ(edge->pptlScreen[0].y, 100);
    EXPECT_EQ(inside->pulRuns[0], 1u);
    EXPECT_EQ(inside->pptlScreen[0].x, 25);
    EXPECT_EQ(inside->pptlScreen[0].y, 50);
    EXPECT_EQ(outside->pulRuns[0], 0u);
    EXPECT_EQ(outside->fScreenValid, 1);
}

TEST_F(RunsTest, ClippedPolylinesGiveOneRunPerVisibleStretch)
{
    // in, out to the east, back in, out again: two runs ending and starting on the edge
    MAPFEATURE* coast = m.Add(1, 1, {{5, 5}, {5, 15}, {6, 15}, {6, 5}, {7, 5}, {7, 15}});
    // both ends outside, crossing the view in one step: the two boundary points
    MAPFEATURE* across = m.Add(1, 1, {{5, -5}, {5, 15}});
    // a diagonal entering through the south edge
    MAPFEATURE* diag = m.Add(1, 1, {{-2, 1}, {2, 5}});
    // entirely outside, and a feature whose points project to one pixel
    MAPFEATURE* away = m.Add(1, 1, {{20, 20}, {30, 30}});
    MAPFEATURE* dot = m.Add(1, 1, {{5, 5}, {5.01f, 5.01f}, {5.02f, 5.02f}});
    Draw();
    EXPECT_EQ(Runs(coast), (std::vector<ScreenRun>{{{50, 50}, {100, 50}}, {{100, 60}, {50, 60}, {50, 70}, {100, 70}}}));
    EXPECT_EQ(Runs(across), (std::vector<ScreenRun>{{{0, 50}, {100, 50}}}));
    EXPECT_EQ(Runs(diag), (std::vector<ScreenRun>{{{30, 0}, {50, 20}}}));
    EXPECT_TRUE(Runs(away).empty());
    EXPECT_EQ(Runs(dot), (std::vector<ScreenRun>{{{50, 50}}}));  // one point: nothing is drawn
}

TEST_F(RunsTest, AJumpAcrossTheDateLineSplitsTheLine)
{
    TestMap world(10, -10, 180, -180);
    MAPTARGET tw{0, 0, 0, 360, 20, FALSE};
    MAPFEATURE* pmf = world.Add(1, 1, {{0, 178}, {0, 179.5f}, {0, -179.5f}, {0, -178}});
    ASSERT_TRUE(MapCalculateScale(&tw, world.pmap));
    ASSERT_TRUE(MapDrawMap(&tw, world.pmap));
    // no segment runs across the map; each side keeps both its points
    EXPECT_EQ(Runs(pmf), (std::vector<ScreenRun>{{{358, 10}, {359, 10}}, {{0, 10}, {2, 10}}}));
}

TEST_F(RunsTest, LevelsAboveTheDetailAreNotDrawn)
{
    MAPFEATURE* off = m.Add(2, 1, {{1, 1}, {2, 2}}, "", 0, 0);
    MAPFEATURE* deep = m.Add(3, 1, {{1, 1}, {2, 2}}, "", 0, 3);
    MAPFEATURE* shown = m.Add(3, 1, {{1, 1}, {2, 2}}, "", 0, 2);
    off->fScreenValid = deep->fScreenValid = 1;
    m.pmap->aulDetail[3] = 2;
    Draw();
    EXPECT_EQ(off->fScreenValid, 0);
    EXPECT_EQ(deep->fScreenValid, 0);
    EXPECT_EQ(shown->fScreenValid, 1);
    EXPECT_EQ(Runs(shown).size(), 1u);
    // a type outside the detail table is never drawn
    MAPFEATURE* odd = m.Add(7, 1, {{1, 1}, {2, 2}});
    Draw();
    EXPECT_EQ(odd->fScreenValid, 0);
}

TEST_F(RunsTest, UnchangedWindowsReplayTheCachedRunsUntilTheViewChanges)
{
    MAPFEATURE* pmf = m.Add(1, 1, {{1, 1}, {2, 2}});
    Draw();
    ASSERT_EQ(Runs(pmf), (std::vector<ScreenRun>{{{10, 10}, {20, 20}}}));
    pmf->pmpPoints[1] = MAPPOINT{3, 3};  // the cache does not see this
    Draw();
    EXPECT_EQ(Runs(pmf), (std::vector<ScreenRun>{{{10, 10}, {20, 20}}}));
    t.lWidth = 200;  // a new size lays it out again (centred: 50 pixels in)
    Draw();
    EXPECT_EQ(Runs(pmf), (std::vector<ScreenRun>{{{60, 10}, {80, 30}}}));
    m.pmap->lLastWidth = -1;  // as a view change does
    pmf->pmpPoints[1] = MAPPOINT{4, 4};
    Draw();
    EXPECT_EQ(Runs(pmf), (std::vector<ScreenRun>{{{60, 10}, {90, 40}}}));
}

TEST_F(RunsTest, ScreenPointsStayInsideTheScratchArrays)
{
    // a zigzag whose every segment crosses the whole view from west to east and back keeps two
    // boundary points per segment; with arrays of only ulPoints entries the display stops at
    // their end
    std::vector<std::pair<float, float>> zig;
    for (int i = 0; i < 40; ++i) zig.emplace_back(0.2f * (float)i, i % 2 ? 15.0f : -5.0f);
    MAPFEATURE* small = m.Add(1, 1, zig, "", 0, 1, 1);
    MAPFEATURE* full = m.Add(1, 1, zig);
    Draw();
    const auto runsFull = Runs(full), runsSmall = Runs(small);
    ASSERT_EQ(runsFull.size(), 1u);
    EXPECT_EQ(runsFull[0].size(), 2u * 39u);
    ASSERT_EQ(runsSmall.size(), 1u);
    ASSERT_EQ(runsSmall[0].size(), 40u);
    EXPECT_EQ(runsSmall[0], ScreenRun(runsFull[0].begin(), runsFull[0].begin() + 40));
}

TEST(MapZoom, RubberBandsPushViewsAndZoomingOutPopsThem)
{
    TestMap m(10, 0, 10, 0);
    m.Add(1, 1, {{1, 1}, {2, 2}});
    MAPTARGET t{0, 0, 0, 100, 100, FALSE};
    m.pmap->lLastWidth = 100;
    // narrower than 0.01 degree either way (0.1 pixel at 10 pixels per degree is impossible;
    // one pixel is 0.1 degree): use a fine scale
    MAPTARGET fine{0, 0, 0, 100000, 100000, FALSE};
    EXPECT_FALSE(MapCalculateLimits(&fine, m.pmap, POINTL{100, 100}, POINTL{100, 5000}));
    EXPECT_FALSE(MapCalculateLimits(&fine, m.pmap, POINTL{100, 100}, POINTL{5000, 100}));
    EXPECT_EQ(m.pmap->pcobView->pcobPrev.get(), nullptr);
    // a rubber band from (70, 20) to (20, 60): 2 to 7 degrees east, 2 to 6 north
    ASSERT_TRUE(MapCalculateLimits(&t, m.pmap, POINTL{70, 20}, POINTL{20, 60}));
    const COORDBOX* pcob = m.pmap->pcobView;
    EXPECT_FLOAT_EQ(pcob->fMinLongitude, 2);
    EXPECT_FLOAT_EQ(pcob->fMaxLongitude, 7);
    EXPECT_FLOAT_EQ(pcob->fMinLatitude, 2);
    EXPECT_FLOAT_EQ(pcob->fMaxLatitude, 6);
    EXPECT_EQ(m.pmap->lLastWidth, -1);
    ASSERT_NE(pcob->pcobPrev.get(), nullptr);
    EXPECT_EQ(pcob->pcobPrev->pcobNext.get(), pcob);
    // again, relative to the new view: 5 x 4 degrees on 100 pixels, 20 pixels per degree, the
    // map starting 10 pixels up
    ASSERT_TRUE(MapCalculateLimits(&t, m.pmap, POINTL{0, 10}, POINTL{20, 30}));
    EXPECT_EQ(m.pmap->lYOffset, 10);
    EXPECT_FLOAT_EQ(m.pmap->pcobView->fMinLongitude, 2);
    EXPECT_FLOAT_EQ(m.pmap->pcobView->fMaxLongitude, 3);
    EXPECT_FLOAT_EQ(m.pmap->pcobView->fMinLatitude, 2);
    EXPECT_FLOAT_EQ(m.pmap->pcobView->fMaxLatitude, 3);
    // out twice, then the bottom view stays
    m.pmap->lLastWidth = 100;
    EXPECT_TRUE(MapZoomOut(m.pmap));
    EXPECT_EQ(m.pmap->lLastWidth, -1);
    EXPECT_EQ(m.pmap->pcobView.get(), pcob);
    EXPECT_EQ(pcob->pcobNext.get(), nullptr);
    EXPECT_TRUE(MapZoomOut(m.pmap));
    EXPECT_FLOAT_EQ(m.pmap->pcobView->fMaxLatitude, 10);
    EXPECT_FALSE(MapZoomOut(m.pmap));
    EXPECT_FALSE(MapZoomOut(nullptr));
}

// ----- pixels --------------------------------------------------------------------------------

std::function<void(HPS, LONG, LONG)> g_paint;

MRESULT PaintProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_PAINT) {
        HPS hps = WinBeginPaint(hwnd, 0, nullptr);
        GpiErase(hps);
        RECTL r;
        WinQueryWindowRect(hwnd, &r);
        if (g_paint) g_paint(hps, r.xRight, r.yTop);
        WinEndPaint(hps);
        return MRFROMLONG(0);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Paints a window of the given client size with the function and returns what it shows.
bool Shoot(LONG cx, LONG cy, std::function<void(HPS, LONG, LONG)> paint, const std::string& png, qeltest::Image* img)
{
    static bool fRegistered = WinRegisterClass(1, "MapPaint", PaintProc, CS_SIZEREDRAW, 0);
    if (!fRegistered) return false;
    g_paint = std::move(paint);
    ULONG fl = 0;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fl, "MapPaint", "map", 0, 0, 0, &client);
    if (!frame) return false;
    WinSetWindowPos(frame, HWND_TOP, 30, 60, cx, cy, SWP_MOVE | SWP_SIZE | SWP_SHOW);
    EmuProcessEvents(150);
    bool ok = EmuSaveWindowImage(client, png.c_str()) && qeltest::ReadPng(png, img);
    WinDestroyWindow(frame);
    g_paint = nullptr;
    return ok && img->width == (unsigned)cx && img->height == (unsigned)cy;
}

const unsigned long kRed = 0xFF0000, kBlue = 0x0000FF, kBlack = 0x000000, kGreen = 0x00FF00;

TEST(MapPixels, GridParallelsFollowTheSpacing)
{
    QEL_REQUIRE_X();
    // -35.2 .. 12.7 north, 0 .. 47.9 east on 479 x 479 pixels: 10 pixels per degree
    TestMap m(12.7f, -35.2f, 47.9f, 0);
    m.Add(1, CLR_RED, {{0, 0}, {1, 1}});
    qeltest::Image img;
    ASSERT_TRUE(Shoot(479, 479,
                      [&](HPS hps, LONG cx, LONG cy) {
                          MAPTARGET t{hps, 0, 0, cx, cy, FALSE};
                          GpiSetColor(hps, CLR_BLACK);
                          MapCalculateScale(&t, m.pmap);
                          MapDrawGrid(&t, m.pmap);
                      },
                      qeltest::ShotPath("mapdrw_grid.png"), &img));
    // parallels at -30, -20, ..., 10: y = (lat + 35.2) x 10; none at -40 or 20
    std::vector<LONG> rows;
    for (LONG y = 1; y < 478; ++y) {
        int black = 0;
        for (LONG x = 100; x < 470; ++x) black += img.Pm(x, y) == kBlack;
        if (black > 300) rows.push_back(y);
    }
    EXPECT_EQ(rows, (std::vector<LONG>{52, 152, 252, 352, 452}));
    // meridians at 10, 20, 30, 40 east
    std::vector<LONG> cols;
    for (LONG x = 1; x < 478; ++x) {
        int black = 0;
        for (LONG y = 30; y < 470; ++y) black += img.Pm(x, y) == kBlack;
        if (black > 300) cols.push_back(x);
    }
    EXPECT_EQ(cols, (std::vector<LONG>{100, 200, 300, 400}));
    // the frame's left edge and bottom
    EXPECT_EQ(img.Pm(0, 240), kBlack);
    EXPECT_EQ(img.Pm(240, 0), kBlack);
}

TEST(MapPixels, FeaturesAreDrawnInTheirColoursOrMonochrome)
{
    QEL_REQUIRE_X();
    TestMap m(10, 0, 20, 0);  // 20 x 10 degrees on 400 x 300: 20 pixels per degree, centred up
    m.Add(1, CLR_RED, {{5, -5}, {5, 25}});               // across the whole view at y 50 + 100
    m.Add(2, CLR_BLUE, {{1, 10}, {9, 10}});              // upright at x 200
    m.Add(0, CLR_GREEN, {{2, 5}}, "", 7);                 // solid square marker at (100, 90)
    m.Add(1, CLR_RED, {{0, 179}, {0, -179}});            // outside: nothing
    for (BOOL fMono : {FALSE, TRUE}) {
        SCOPED_TRACE(fMono);
        qeltest::Image img;
        ASSERT_TRUE(Shoot(400, 300,
                          [&](HPS hps, LONG cx, LONG cy) {
                              MAPTARGET t{hps, 0, 0, cx, cy, fMono};
                              GpiSetColor(hps, CLR_BLACK);
                              MapCalculateScale(&t, m.pmap);
                              MapDrawMap(&t, m.pmap);
                              EXPECT_EQ(GpiQueryColor(hps), CLR_BLACK);  // restored
                          },
                          qeltest::ShotPath(fMono ? "mapdrw_mono.png" : "mapdrw_colour.png"), &img));
        EXPECT_EQ(m.pmap->lYOffset, 50);
        const unsigned long red = fMono ? kBlack : kRed, blue = fMono ? kBlack : kBlue, green = fMono ? kBlack : kGreen;
        int nRed = 0, nBlue = 0;
        for (LONG x = 0; x < 400; ++x) nRed += img.Pm(x, 150) == red;
        for (LONG y = 70; y <= 230; ++y) nBlue += img.Pm(200, y) == blue;
        EXPECT_GE(nRed, 398);
        EXPECT_EQ(nBlue, 161);
        EXPECT_EQ(img.Pm(100, 90), green);
        EXPECT_EQ(img.Pm(103, 93), green);
        EXPECT_EQ(img.Count(fMono ? kRed : kBlack), 0u);
    }
}

// A small invented world: continents as closed outlines, a lake, a border, towns with markers.
TEST(MapPixels, WorldMapWithGridAndMarkers)
{
    QEL_REQUIRE_X();
    TestMap m(90, -90, 180, -180);
    auto blob = [](float lat0, float lon0, float rlat, float rlon, int n, float wobble) {
        std::vector<std::pair<float, float>> pts;
        for (int i = 0; i <= n; ++i) {
            double a = 2 * M_PI * (i % n) / n;
            double k = 1.0 + wobble * std::sin(5 * a) + 0.5 * wobble * std::cos(3 * a);
            pts.emplace_back(float(lat0 + rlat * k * std::sin(a)), float(lon0 + rlon * k * std::cos(a)));
        }
        return pts;
    };
    m.Add(1, CLR_DARKGREEN, blob(45, -100, 25, 45, 60, 0.15f), "Northland");
    m.Add(1, CLR_DARKGREEN, blob(-15, -60, 30, 20, 50, 0.2f), "Southland");
    m.Add(1, CLR_DARKGREEN, blob(40, 60, 30, 90, 80, 0.12f), "Bigland");
    m.Add(1, CLR_DARKGREEN, blob(0, 20, 30, 25, 60, 0.1f), "Middleland");
    m.Add(1, CLR_DARKGREEN, blob(-25, 135, 15, 25, 40, 0.15f), "Islandia");
    m.Add(1, CLR_DARKGREEN, blob(-78, 0, 10, 200, 40, 0.05f), "Icecap");  // leaves the view east and west
    m.Add(3, CLR_BLUE, blob(48, 70, 5, 10, 24, 0.1f), "Lake");
    m.Add(2, CLR_RED, {{55, 40}, {45, 45}, {35, 42}, {25, 50}}, "Border");
    m.Add(1, CLR_DARKGREEN, {{60, 170}, {62, 179.5f}, {63, -179.5f}, {61, -170}}, "Dateline coast");
    const char* apszTown[] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot", "Golf", "Hotel", "India", "Juliet"};
    const float afTown[10][2] = {{45, -100}, {-15, -60}, {40, 60}, {5, 20}, {-25, 135},
                                 {50, -80},  {30, 100},  {60, 30}, {-20, 10}, {20, -10}};
    for (ULONG i = 0; i < 10; ++i)
        m.Add(0, i == 7 ? CLR_DARKRED : CLR_BLACK, {{afTown[i][0], afTown[i][1]}}, apszTown[i], i);
    m.pmap->fGridSpacing = 30;
    qeltest::Image img;
    const std::string png = qeltest::ShotPath("mapdrw_world.png");
    ASSERT_TRUE(Shoot(760, 400,
                      [&](HPS hps, LONG cx, LONG cy) {
                          MAPTARGET t{hps, 10, 10, cx - 20, cy - 20, FALSE};
                          MapCalculateScale(&t, m.pmap);
                          MapDrawMap(&t, m.pmap);
                          GpiSetColor(hps, CLR_DARKGRAY);
                          MapDrawGrid(&t, m.pmap);
                      },
                      png, &img));
    EXPECT_GT(img.Count(0x008000), 1500u);  // coastlines
    EXPECT_GT(img.Count(0x0000FF), 40u);    // the lake
    EXPECT_GT(img.Count(0xFF0000), 40u);    // the border
    EXPECT_GT(img.Count(0x808080), 2000u);  // grid and labels
    // the solid square of town 7 (Hotel, dark red) at 60 N 30 E
    const LONG x = m.pmap->lXOffset + LONG((30 + 180) * m.pmap->fScale), y = m.pmap->lYOffset + LONG((60 + 90) * m.pmap->fScale);
    EXPECT_EQ(img.Pm(x + 3, y + 3), 0x800000ul);  // off the grid lines through its centre
}

}  // namespace
