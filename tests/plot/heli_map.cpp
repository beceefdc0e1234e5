// `qel plot heli` and `qel plot map`: the helicorder's rows with the newest at the bottom, and a
// map with its features, stations and the events at their preferred solutions.
#include <gtest/gtest.h>

#include "qelacq.h"
#include "support/plot_png.h"
#include "support/scratch_dir.h"
#include "support/wavedata.h"
#include "tools/common/picksmap.h"
#include "tools/common/waveplot.h"

#include <cairo.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using qeltest::kWaveT0;
using qeltest::Png;

using Dir = qeltest::ScratchDir;

int Qel(const std::string& args)
{
    int rc = std::system((std::string(QEL_BINARY_DIR) + "/tools/qel " + args + " >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}


TEST(PlotHeli, RowsOfTheirLengthNewestAtTheBottom)
{
    Dir dir;
    qeltest::SineShape s;
    s.rate = 20, s.period = 20, s.amplitude = 100, s.seconds = 7200, s.spikeAt = 6000, s.spike = 3000;
    const std::string ring = dir.File("h.xr");
    ASSERT_EQ(qeltest::WriteSine(ring, s, IO_STORE_XRING), 0u) << IoGetErrorText();
    static const unsigned long inks[4] = {0x000000, 0xFF0000, 0x0000FF, 0x008000};
    // The burst at 100 minutes: in the rows of 15 minutes of two hours the seventh, two thirds
    // across; of the last hour in rows of 30 minutes the second, a third across.
    struct Case {
        double hours, row;
        size_t rows, burstRow;
        double across;
    } cases[] = {{2, 15, 8, 6, 10.0 / 15}, {1, 30, 2, 1, 10.0 / 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hours) + " h in rows of " + std::to_string(c.row) + " min");
        const std::string png = dir.File("h.png");
        char args[160];
        std::snprintf(args, sizeof args, " --hours %g --row %g --width 1000 --height 700 -o ", c.hours, c.row);
        ASSERT_EQ(Qel("plot heli " + ring + args + png), 0);
        Png img(png);
        qelplot::HeliOptions o;
        o.tEnd = kWaveT0 + 7200 - 1.0 / s.rate;  // the newest sample
        o.hours = c.hours, o.rowMinutes = c.row;
        const qelplot::HeliLayout l = qelplot::LayOutHeli(1000, 700, o);
        ASSERT_EQ(l.rows, c.rows);
        EXPECT_DOUBLE_EQ(l.firstRowStart + double(l.rows) * l.rowSeconds, kWaveT0 + 7200) << "the newest row last";
        for (size_t r = 0; r < l.rows; ++r) {
            int n = 0;
            for (int y = int(l.RowMid(r) - l.RowHeight() / 2); y < int(l.RowMid(r) + l.RowHeight() / 2); ++y)
                n += img.At(int(l.left + l.width / 5), y) == inks[r % 4];
            EXPECT_GT(n, 0) << "row " << r << " has its trace in its colour";
        }
        const int xb = int(std::lround(l.left + std::floor(l.width) * c.across));
        int top = -1, bottom = -1;
        for (int dx = -1; dx <= 1; ++dx)
            for (int y = 0; y < img.h; ++y)
                if (img.At(xb + dx, y) == inks[c.burstRow % 4]) {
                    if (top < 0 || y < top) top = y;
                    bottom = std::max(bottom, y);
                }
        EXPECT_GT(bottom - top, l.RowHeight() * 1.4) << "the burst reaches beyond its row";
        EXPECT_LT(top, l.RowMid(c.burstRow) - l.RowHeight());
    }
}

template <class T>
T* New()
{
    return static_cast<T*>(MemAllocMem_(sizeof(T), __LINE__, __FILE__));
}

TEST(PlotMap, FeaturesStationsAndPreferredSolutions)
{
    Dir dir;
    MemSetLimits(0xF0000000u, 0xFFFFFFFFu, FALSE);
    const std::string map = dir.File("lake.txt"), pik = dir.File("ev.pik"), png = dir.File("m.png");
    FILE* pf = std::fopen(map.c_str(), "w");
    ASSERT_NE(pf, nullptr);
    // A lake outline in blue between the stations of the test station file.
    std::fprintf(pf, "M 3 1 0 1 17 \"Lake\"\n");  // colour 1: blue
    for (int i = 0; i <= 16; ++i)
        std::fprintf(pf, "%8.3f %8.3f\n", 46.5 + 0.1 * std::sin(2 * M_PI * (i % 16) / 16), 7.8 + 0.2 * std::cos(2 * M_PI * (i % 16) / 16));
    std::fclose(pf);
    // One event with two solutions; the second is preferred.
    LST* ev = LstNewList(0);
    EVENT* e = New<EVENT>();
    e->EventAStruct.Latitude = 46.9f, e->EventAStruct.Longitude = 8.3f;
    SOLUTION* s1 = New<SOLUTION>();
    s1->Latitude = 46.35f, s1->Longitude = 8.1f, s1->Magnitude = 2.0f;
    SOLUTION* s2 = New<SOLUTION>();
    s2->Latitude = 46.55f, s2->Longitude = 7.6f, s2->Magnitude = 4.0f;
    for (SOLUTION* s : {s1, s2}) {
        s->EventPtr = e;
        if (!e->EventAStruct.Solution) e->EventAStruct.Solution = LstNewList(0);
        LstInsert(e->EventAStruct.Solution, s, LST_AT_END);
    }
    e->EventAStruct.PreferredSolution = MemRefFromPtr(s2);
    qel::CopyField(e->EventAStruct.Name, sizeof e->EventAStruct.Name, "quake");
    LstInsert(ev, e, LST_AT_END);
    ASSERT_EQ(PikWritePickFile(pik.c_str(), nullptr, nullptr, nullptr, ev), 0u);
    PikFreeLists(nullptr, nullptr, nullptr, &ev);
    const std::string stations = std::string(QEL_TEST_DATA) + "/station/stations.txt";
    ASSERT_EQ(Qel("plot map " + map + " --stations " + stations + " --events " + pik + " --width 800 --height 600 -o " + png), 0);
    Png img(png);
    ASSERT_EQ(img.w, 800);
    // The projection of the same content, read by the readers of the command.
    qelplot::MapPicture m;
    std::string err;
    ASSERT_TRUE(qelplot::ReadMapLines(map, &m.lines, &err)) << err;
    ASSERT_TRUE(qelplot::ReadStations(stations, &m.stations, &err)) << err;
    ASSERT_TRUE(qelplot::ReadEvents(pik, &m.events, &err)) << err;
    ASSERT_EQ(m.events.size(), 1u);
    EXPECT_NEAR(m.events[0].lat, 46.55, 1e-4) << "the preferred solution";
    EXPECT_NEAR(m.events[0].mag, 4.0, 1e-6);
    ASSERT_GE(m.stations.size(), 2u);
    EXPECT_EQ(m.stations[0].name, "PORT") << "one entry per station, its channels not repeated";
    EXPECT_EQ(m.stations[1].name, "MIRA");
    const qelplot::MapProjection p = qelplot::ProjectMap(m, 800, 600);
    EXPECT_GT(img.Near(p.X(7.8), p.Y(46.6), 2, 0x0000FF), 0) << "the lake's northern shore";
    for (const qelplot::MapStation& st : m.stations)
        EXPECT_GT(img.Near(p.X(st.lon), p.Y(st.lat), 5, 0x0000FF), 3) << st.name;
    // The preferred solution's circle, 2 + 2.5 * 4 = 12 px around it; nothing at the other.
    const double r = 12;
    EXPECT_GT(img.Near(p.X(7.6) + r, p.Y(46.55), 1, 0xFF0000), 0);
    EXPECT_GT(img.Near(p.X(7.6), p.Y(46.55) - r, 1, 0xFF0000), 0);
    EXPECT_EQ(img.Near(p.X(8.1), p.Y(46.35), 10, 0xFF0000), 0) << "the solution that is not preferred";
    EXPECT_EQ(img.Near(p.X(8.3), p.Y(46.9), 10, 0xFF0000), 0) << "the event's own position";
    // The grid in grey and the scale bar in black along the bottom.
    size_t grey = 0;
    for (unsigned long v : img.px) grey += v == 0x808080;
    EXPECT_GT(grey, 1000u);
    EXPECT_NE(Qel("plot map " + dir.File("none.txt") + " -o " + png), 0);
}

}  // namespace
