// Maps: the map model, the ASCII and compiled readers and writers, damaged files and their
// errors. Every test checks that the tracked memory is back where it started.
#include "qelacq.h"

#include "support/report_capture.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using qeltest::ReportCapture;
using qeltest::ScratchDir;

namespace {

// Builds maps in memory and map files as raw bytes, sends them through MapReadFile and
// MapWriteFile, and compares features, extents, reports and files. AddFeature makes the maps,
// Compiled makes the files, and ExpectSameFeatures compares what was read back. The MapFiles
// fixture compares the tracked memory before and after a test, so every map must be released
// inside the test, which MapHolder does at the end of its scope. Pt has the latitude first, as the
// ASCII form has, while MAPPOINT and the compiled form have the longitude first.
struct Pt {
    float lat, lon;
};

// Releases a map whole: MapNewMap frees the old map, then the fresh one goes too.
void ReleaseMap(MAP* pmap)
{
    // The call gives back a new map along with freeing the old one. That new map consists of two
    // blocks, itself and one view box, and the box goes first because its pointer is stored in the
    // map.
    MAP* pmapFresh = MapNewMap(pmap);
    ASSERT_NE(pmapFresh, nullptr);
    MemFreeMem_(pmapFresh->pcobView);
    MemFreeMem_(pmapFresh);
}

// Owns a map for the length of a scope. Being a local of the test body it is gone before TearDown
// counts the memory, also when a failed ASSERT leaves the test early.
struct MapHolder {
    MAP* pmap = MapNewMap(nullptr);
    ~MapHolder() { ReleaseMap(pmap); }
    MAP* operator->() const { return pmap; }
    operator MAP*() const { return pmap; }
};

// Follows the list from pmfFirst and does not look at pmfLast, because a failed read leaves that
// one null with features still linked. The pointers stay owned by the map and end with it.
std::vector<MAPFEATURE*> Features(const MAP* pmap)
{
    std::vector<MAPFEATURE*> v;
    for (MAPFEATURE* pmf = pmap->pmfFirst; pmf; pmf = pmf->pmfNext) v.push_back(pmf);
    return v;
}

// Appends a feature built as the readers build one.
MAPFEATURE* AddFeature(MAP* pmap, ULONG type, ULONG level, ULONG symbol, ULONG colour, const char* name,
                       const std::vector<Pt>& pts)
{
    // pmfNext is not set here, yet Features ends its walk on a null one, so this relies on the new
    // block being zeroed.
    auto* pmf = static_cast<MAPFEATURE*>(MemAllocMem(sizeof(MAPFEATURE)));
    pmf->ulType = type;
    pmf->ulLevel = level;
    pmf->ulSymbol = symbol;
    pmf->ulColour = colour;
    pmf->ulPoints = ULONG(pts.size());
    pmf->pszName = MemAllocString(name);
    auto* pmp = static_cast<MAPPOINT*>(MemAllocMem(ULONG(8 * pts.size())));
    // Swaps the order: Pt is latitude then longitude, MAPPOINT longitude then latitude.
    for (size_t i = 0; i < pts.size(); ++i) pmp[i] = MAPPOINT{pts[i].lon, pts[i].lat};
    pmf->pmpPoints = pmp;
    // Two screen points of 8 bytes and two run counts of 4 bytes for each map point, the same room
    // the readers allocate: 2 points take 32 and 16 bytes.
    pmf->pptlScreen = static_cast<POINTL*>(MemAllocMem(ULONG(16 * pts.size())));
    pmf->pulRuns = static_cast<ULONG*>(MemAllocMem(ULONG(8 * pts.size())));
    // Append at the tail; in an empty list the new feature becomes the first one as well.
    if (pmap->pmfLast)
        pmap->pmfLast->pmfNext = pmf;
    else
        pmap->pmfFirst = pmf;
    pmap->pmfLast = pmf;
    return pmf;
}

// Compiled map files built byte by byte, in this machine's order or the other one.
class Compiled {
public:
    // The magic goes through Word like everything else, so a swapped file starts with a reversed
    // magic.
    explicit Compiled(bool swapped = false) : swap_(swapped) { Word(MAP_MAGIC); }
    Compiled& Word(ULONG ul)
    {
        if (swap_) ul = __builtin_bswap32(ul);
        bytes.append(reinterpret_cast<const char*>(&ul), 4);
        return *this;
    }
    // Takes the bits of the number as a word, so that a swap reverses the bytes without ever
    // treating the reversed pattern as a float.
    Compiled& Float(float f)
    {
        ULONG ul;
        std::memcpy(&ul, &f, 4);
        return Word(ul);
    }
    // North, south, east, west, then two zero words. With the magic this makes 28 bytes, so the
    // first feature starts at offset 28.
    Compiled& Extent(float n, float s, float e, float w) { return Float(n).Float(s).Float(e).Float(w).Word(0).Word(0); }
    // Writes a record of 11 words (44 bytes), then the name without a terminator, then each point
    // as longitude and latitude. A nameLength or points of -1 stands for the true count; another
    // value is written as given and makes the record disagree with the data behind it. The
    // parameters are 64 bits wide so that 0xFFFFFFFF stays a positive count and is not taken for
    // -1.
    Compiled& Feature(ULONG type, ULONG level, ULONG symbol, ULONG colour, const std::string& name,
                      const std::vector<Pt>& pts, int64_t nameLength = -1, int64_t points = -1)
    {
        Word(type).Word(level).Word(symbol).Word(colour).Word(ULONG(points < 0 ? int64_t(pts.size()) : points));
        Word(ULONG(nameLength < 0 ? int64_t(name.size()) : nameLength));
        for (int i = 0; i < 5; ++i) Word(0);
        bytes += name;
        for (const Pt& p : pts) Float(p.lon).Float(p.lat);
        return *this;
    }
    std::string bytes;

private:
    bool swap_;
};

// Takes the amount of tracked memory before the test body and demands the same figures afterwards.
// A leak in a reader, also on its error paths, therefore fails whichever test ran into it.
class MapFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        MemSetLimits(400000000, 2000000, TRUE);
        MemQueryStatus(&ulBytes0, &ulBlocks0);
    }
    void TearDown() override
    {
        ULONG ulBytes, ulBlocks;
        MemQueryStatus(&ulBytes, &ulBlocks);
        EXPECT_EQ(ulBytes, ulBytes0);
        EXPECT_EQ(ulBlocks, ulBlocks0);
        // Lists the blocks still allocated, which helps to find the one that was left behind.
        if (ulBlocks != ulBlocks0) MemDumpMemory(stderr);
    }
    // The report of the single failure a call was expected to make.
    void ExpectOneReport(ULONG ulError, const std::string& text)
    {
        // Counts everything captured so far, so a test with several expected failures has to clear
        // the capture before each of them.
        ASSERT_EQ(capture.reports().size(), 1u);
        EXPECT_EQ(capture.reports()[0].ulSeverity, SEV_ERROR);
        EXPECT_EQ(capture.reports()[0].ulError, ulError);
        EXPECT_EQ(capture.reports()[0].text, text);
        EXPECT_EQ(capture.reports()[0].file, "map.cpp");
    }

    ReportCapture capture;
    ScratchDir dir;
    ULONG ulBytes0 = 0, ulBlocks0 = 0;
};

// Compares the map a, taken as the model, with b, which was read from a file. The tolerance covers
// the rounding of the ASCII form; 0 asks for exact coordinates. The first difference ends the
// comparison, but not the calling test.
void ExpectSameFeatures(MAP* a, MAP* b, float tolerance, bool emptyIsNone)
{
    auto fa = Features(a), fb = Features(b);
    ASSERT_EQ(fa.size(), fb.size());
    for (size_t i = 0; i < fa.size(); ++i) {
        const MAPFEATURE& x = *fa[i];
        const MAPFEATURE& y = *fb[i];
        ASSERT_EQ(x.ulType, y.ulType) << i;
        ASSERT_EQ(x.ulLevel, y.ulLevel) << i;
        ASSERT_EQ(x.ulSymbol, y.ulSymbol) << i;
        ASSERT_EQ(x.ulColour, y.ulColour) << i;
        ASSERT_EQ(x.ulPoints, y.ulPoints) << i;
        std::string nx = x.pszName.get(), ny = y.pszName.get();
        // The ASCII reader gives the name None to a feature written with an empty one, so
        // emptyIsNone expects that text in b.
        ASSERT_EQ(emptyIsNone && nx.empty() ? "None" : nx, ny) << i;
        for (ULONG j = 0; j < x.ulPoints; ++j) {
            ASSERT_NEAR(x.pmpPoints[j].fLatitude, y.pmpPoints[j].fLatitude, tolerance) << i << "/" << j;
            ASSERT_NEAR(x.pmpPoints[j].fLongitude, y.pmpPoints[j].fLongitude, tolerance) << i << "/" << j;
        }
        // Screen points belong to a display that has not seen the map yet, so a map just read must
        // not claim to have any.
        ASSERT_EQ(y.fScreenValid, 0u);
    }
    // A completed read leaves pmfLast on the tail, or null when there are no features.
    ASSERT_EQ(b->pmfLast.get(), fb.empty() ? nullptr : fb.back());
}

}  // namespace

TEST_F(MapFiles, NewMapHasItsDefaultsAndReplacingReleasesTheOldMap)
{
    MAP* pmap = MapNewMap(nullptr);
    ASSERT_NE(pmap, nullptr);
    EXPECT_EQ(pmap->lLastWidth, -1);
    EXPECT_EQ(pmap->lLastHeight, -1);
    EXPECT_EQ(pmap->fGrid, 1u);
    EXPECT_EQ(pmap->fGridSpacing, 10.0f);
    for (ULONG ul : pmap->aulDetail) EXPECT_EQ(ul, 4u);
    ASSERT_NE(pmap->pcobView.get(), nullptr);
    EXPECT_EQ(pmap->pcobView->fMaxLatitude, 0.0f);
    EXPECT_EQ(pmap->pcobView->pcobPrev.get(), nullptr);
    EXPECT_EQ(pmap->pmfFirst.get(), nullptr);
    EXPECT_EQ(pmap->pszFileName.get(), nullptr);
    EXPECT_EQ(pmap->cobExtent.fMaxLatitude, 0.0f);

    // A map with features, a name and a zoom stack of three boxes is released whole.
    std::string file = dir.Write("m.txt", "M 1 2 3 4 2 \"Coast\" 1 2 3 4\nM 0 1 0 0 1 \"Town\" 5 6\n");
    ASSERT_EQ(MapReadFile(pmap, file.c_str()), 0u);
    // Two boxes are pushed on the one the map came with. pcobView ends on the newest box and the
    // others hang from it by pcobPrev, so a release that freed the view alone would leave two
    // blocks behind.
    for (int i = 0; i < 2; ++i) {
        auto* pcob = static_cast<COORDBOX*>(MemAllocMem(sizeof(COORDBOX)));
        pcob->pcobPrev = pmap->pcobView;
        pmap->pcobView->pcobNext = pcob;
        pmap->pcobView = pcob;
    }
    // From here on pmap is freed and must not be used.
    MAP* pmapNew = MapNewMap(pmap);
    ASSERT_NE(pmapNew, nullptr);
    EXPECT_EQ(pmapNew->pmfFirst.get(), nullptr);
    ULONG ulBytes, ulBlocks;
    MemQueryStatus(&ulBytes, &ulBlocks);
    EXPECT_EQ(ulBlocks, ulBlocks0 + 2);  // the new map and its view box
    ReleaseMap(pmapNew);
}

TEST_F(MapFiles, AsciiPointsMayStartOnTheHeaderLine)
{
    MapHolder map;
    // Blank lines before and after the feature are passed over, and the two points follow the name
    // on the same line, latitude first.
    std::string file = dir.Write("town.txt", "\n  \t\nM 1 2 3 4 2 \"Town\" 47.5 8.25 47.6 8.5\n\n");
    ASSERT_EQ(MapReadFile(map, file.c_str()), 0u);
    auto f = Features(map);
    ASSERT_EQ(f.size(), 1u);
    const MAPFEATURE& mf = *f[0];
    EXPECT_EQ(mf.ulType, 1u);
    EXPECT_EQ(mf.ulLevel, 2u);
    EXPECT_EQ(mf.ulSymbol, 3u);
    EXPECT_EQ(mf.ulColour, 4u);
    ASSERT_EQ(mf.ulPoints, 2u);
    EXPECT_STREQ(mf.pszName, "Town");
    EXPECT_EQ(mf.pmpPoints[0].fLongitude, 8.25f);
    EXPECT_EQ(mf.pmpPoints[0].fLatitude, 47.5f);
    EXPECT_EQ(mf.pmpPoints[1].fLongitude, 8.5f);
    EXPECT_EQ(mf.pmpPoints[1].fLatitude, 47.6f);
    EXPECT_EQ(mf.fScreenValid, 0u);
    EXPECT_EQ(map->pmfLast.get(), f[0]);
    EXPECT_STREQ(map->pszFileName, file.c_str());
    EXPECT_EQ(map->cobExtent.fMaxLatitude, 47.6f);
    // A new map has an extent of zeros. Had the reader widened that box, the minimum would be 0
    // here instead of 47.5.
    EXPECT_EQ(map->cobExtent.fMinLatitude, 47.5f);
    EXPECT_EQ(map->cobExtent.fMaxLongitude, 8.5f);
    EXPECT_EQ(map->cobExtent.fMinLongitude, 8.25f);
    EXPECT_TRUE(capture.reports().empty());

    // Scratch room for every screen point and run the display can make of clipped segments.
    EXPECT_EQ(MemQueryBlockSize(mf.pmpPoints), 2 * 8 + 25u);
    // Room for 2 * 2 screen points of 8 bytes. The size reported for a block is 25 bytes above
    // what was asked for, in all three checks.
    EXPECT_EQ(MemQueryBlockSize(mf.pptlScreen), 2 * 2 * 8 + 25u);
    EXPECT_EQ(MemQueryBlockSize(mf.pulRuns), 2 * 2 * 4 + 25u);
}

TEST_F(MapFiles, AsciiFileWithoutFeaturesLeavesTheStartingExtent)
{
    // The second content is four blanks because a shorter file would fail with ERR_READ before any
    // line is looked at.
    for (const char* content : {"\n\n   \n\t\r\n", "    "}) {
        MapHolder map;
        std::string file = dir.Write("empty.txt", content);
        ASSERT_EQ(MapReadFile(map, file.c_str()), 0u);
        EXPECT_EQ(map->pmfFirst.get(), nullptr);
        EXPECT_EQ(map->pmfLast.get(), nullptr);
        // The starting box is inside out, with the maximum below the minimum, so that the first
        // point read replaces all four sides.
        EXPECT_EQ(map->cobExtent.fMaxLatitude, -999.0f);
        EXPECT_EQ(map->cobExtent.fMinLatitude, 999.0f);
        EXPECT_EQ(map->cobExtent.fMaxLongitude, -999.0f);
        EXPECT_EQ(map->cobExtent.fMinLongitude, 999.0f);
    }
}

TEST_F(MapFiles, AsciiErrorsNameTheLine)
{
    const std::string good = "M 0 1 0 0 1 \"ok\" 1 2\n";
    struct Case {
        std::string rest;  // after the good feature on line 1
        ULONG line;
    } cases[] = {
        {"M 5 1 0 0 1 \"a\" 1 1\n", 2},
        {"M 1 5 0 0 1 \"a\" 1 1\n", 2},
        {"M 1 1 10 0 1 \"a\" 1 1\n", 2},
        {"M 1 1 0 16 1 \"a\" 1 1\n", 2},
        {"M 1 1 0 0 0 \"a\" 1 1\n", 2},
        {"m 1 1 0 0\n", 2},
        {"M 1 1 0 0 -1 \"a\" 1 1\n", 2},
        {"\nX 1 1 0 0 1 \"a\" 1 1\n", 3},
        {"M 1 1 0 0 1 a 1 1\n", 2},
        {"M 1 1 0 0 1 \"a 1 1\n", 2},                   // no closing quote
        {"M 1 1 0 0 3 \"a\" 1 1\n 2 2\n", 3},          // the file ends inside the points
        {"M 1 1 0 0 2 \"a\"\n 1 1\n\n 2 2\n", 4},       // a blank line inside the points
        {"M 1 1 0 0 1 \"a\"\n abc def\n", 3},
        {"M 1 1 0 0 1 \"a\" 1\n", 2},                   // both numbers of a point on one line
        {"M 1 1 0 0 4000000000 \"a\" 1 1\n", 2},        // more points than the file could hold
        {std::string(300, ' ') + "\nM 9 1 0 0 1 \"a\" 1 1\n", 5},  // 300 blanks: three pieces
    };
    for (const Case& c : cases) {
        MapHolder map;
        // The fixture's capture is shared by all cases, and ExpectOneReport wants exactly one
        // report.
        capture.clear();
        std::string file = dir.Write("bad.txt", good + c.rest);
        EXPECT_EQ(MapReadFile(map, file.c_str()), ERR_FORMAT) << c.rest;
        ExpectOneReport(ERR_FORMAT, file + " Line: " + std::to_string(c.line));
        // What was read before stays linked; the completion fields are not set.
        auto f = Features(map);
        ASSERT_EQ(f.size(), 1u) << c.rest;
        EXPECT_STREQ(f[0]->pszName, "ok");
        EXPECT_EQ(map->pmfLast.get(), nullptr);
        EXPECT_EQ(map->pszFileName.get(), nullptr);
    }

    // With the Error bit off the failure is not reported, and the call still fails.
    MapHolder map;
    capture.clear();
    flVerbosity = SEV_WARNING;
    std::string file = dir.Write("bad.txt", good + "M 5 1 0 0 1 \"a\" 1 1\n");
    EXPECT_EQ(MapReadFile(map, file.c_str()), ERR_FORMAT);
    EXPECT_TRUE(capture.reports().empty());
    EXPECT_EQ(map->pszFileName.get(), nullptr);
}

TEST_F(MapFiles, AsciiWrittenFormAndItsReading)
{
    MapHolder map;
    // The writer breaks the line after every fourth point and ends each feature with a line end.
    // Four points therefore leave a line of blanks behind, which the reader skips, and five points
    // start a second line.
    AddFeature(map, 1, 2, 3, 4, "Four", {{1, 2}, {3, 4}, {5, 6}, {7, 8}});
    AddFeature(map, 0, 1, 9, 15, "", {{-12.5f, 100.25f}});
    AddFeature(map, 2, 3, 0, 0, "Five", {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {-99.999f, 999.999f}});
    std::string file = dir.File("out.txt");
    ASSERT_EQ(MapWriteFile(map, file.c_str(), TRUE), 0u);
    EXPECT_EQ(ScratchDir::Read(file),
              "M 1 2 3 4 4 \"Four\"\n"
              "     1.000    2.000   3.000    4.000   5.000    6.000   7.000    8.000\n"
              "  \n"
              "M 0 1 9 15 1 \"\"\n"
              "   -12.500  100.250\n"
              "M 2 3 0 0 5 \"Five\"\n"
              "     1.000    1.000   2.000    2.000   3.000    3.000   4.000    4.000\n"
              "   -99.999  999.999\n");

    MapHolder back;
    ASSERT_EQ(MapReadFile(back, file.c_str()), 0u);
    // Three decimals are written, so a coordinate may move by half a thousandth.
    ExpectSameFeatures(map, back, 0.0005f, true);
    EXPECT_STREQ(Features(back)[1]->pszName, "None");
    EXPECT_NEAR(back->cobExtent.fMinLatitude, -99.999f, 1e-4);
    EXPECT_NEAR(back->cobExtent.fMaxLongitude, 999.999f, 1e-3);
}

TEST_F(MapFiles, CompiledRoundTripIsExactAndRepeatable)
{
    MapHolder map;
    // AddFeature does not touch the extent, and the compiled writer stores the one it finds in the
    // map, so it is set by hand.
    map->cobExtent = COORDBOX{50.5f, -10.25f, 30.0f, -5.0f, nullptr, nullptr};
    MAPFEATURE* pmf = AddFeature(map, 1, 2, 3, 4, "Coast", {{1.5f, 2.5f}, {3.25f, -4.75f}, {45.0f, 7.0f}});
    pmf->fScreenValid = TRUE;  // display scratch is not written
    std::memset(pmf->pptlScreen.get(), 0x5A, 16);
    AddFeature(map, 0, 1, 9, 15, "", {{-12.5f, 100.25f}});

    std::string a = dir.File("a.map"), b = dir.File("b.map");
    ASSERT_EQ(MapWriteFile(map, a.c_str(), FALSE), 0u);
    ASSERT_EQ(MapWriteFile(map, b.c_str(), FALSE), 0u);
    std::string bytes = ScratchDir::Read(a);
    // Two writes of one map must agree byte for byte, so nothing that varies, such as a pointer or
    // leftover memory, may get into the file.
    EXPECT_EQ(bytes, ScratchDir::Read(b));
    Compiled expected;
    expected.Extent(50.5f, -10.25f, 30.0f, -5.0f)
        .Feature(1, 2, 3, 4, "Coast", {{1.5f, 2.5f}, {3.25f, -4.75f}, {45.0f, 7.0f}})
        .Feature(0, 1, 9, 15, "", {{-12.5f, 100.25f}});
    // Compares with a file put together by hand. A round trip alone would also pass if the writer
    // and the reader had the same mistake.
    EXPECT_EQ(bytes, expected.bytes);

    MapHolder back;
    ASSERT_EQ(MapReadFile(back, a.c_str()), 0u);
    // Floats are stored as their bits, so no tolerance is needed, and an empty name stays empty.
    ExpectSameFeatures(map, back, 0.0f, false);
    EXPECT_STREQ(Features(back)[1]->pszName, "");
    EXPECT_EQ(back->cobExtent.fMaxLatitude, 50.5f);
    EXPECT_EQ(back->cobExtent.fMinLongitude, -5.0f);
    EXPECT_STREQ(back->pszFileName, a.c_str());

    // The same map written on a machine of the other byte order.
    Compiled swapped(true);
    // Each word is reversed, the name bytes are not; a reader that swapped the whole record
    // blindly would garble the names.
    swapped.Extent(50.5f, -10.25f, 30.0f, -5.0f)
        .Feature(1, 2, 3, 4, "Coast", {{1.5f, 2.5f}, {3.25f, -4.75f}, {45.0f, 7.0f}})
        .Feature(0, 1, 9, 15, "", {{-12.5f, 100.25f}});
    MapHolder other;
    ASSERT_EQ(MapReadFile(other, dir.Write("s.map", swapped.bytes).c_str()), 0u);
    ExpectSameFeatures(map, other, 0.0f, false);
    EXPECT_EQ(other->cobExtent.fMinLatitude, -10.25f);
}

TEST_F(MapFiles, ThousandsOfFeaturesSurviveBothForms)
{
    // A fixed seed, so that a failure can be repeated.
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> lat(-90.0f, 90.0f), lon(-180.0f, 180.0f);
    MapHolder map;
    const int kFeatures = 4000;
    for (int i = 0; i < kFeatures; ++i) {
        std::vector<Pt> pts(1 + rng() % 40);
        for (Pt& p : pts) p = Pt{lat(rng), lon(rng)};
        std::string name = i % 7 == 0 ? "" : "feature " + std::to_string(i);
        // The order in which the arguments draw from rng is left to the compiler, so the features
        // may differ between builds. The test compares the map with its own copies and does not
        // depend on it.
        AddFeature(map, rng() % 5, rng() % 5, rng() % 10, rng() % 16, name.c_str(), pts);
    }
    map->cobExtent = COORDBOX{90, -90, 180, -180, nullptr, nullptr};

    std::string compiled = dir.File("big.map"), ascii = dir.File("big.txt"), again = dir.File("again.map");
    ASSERT_EQ(MapWriteFile(map, compiled.c_str(), FALSE), 0u);
    MapHolder fromCompiled;
    ASSERT_EQ(MapReadFile(fromCompiled, compiled.c_str()), 0u);
    ExpectSameFeatures(map, fromCompiled, 0.0f, false);
    // Writing what was read gives the first file again, so the compiled form loses nothing on the
    // way.
    ASSERT_EQ(MapWriteFile(fromCompiled, again.c_str(), FALSE), 0u);
    EXPECT_EQ(ScratchDir::Read(compiled), ScratchDir::Read(again));

    ASSERT_EQ(MapWriteFile(fromCompiled, ascii.c_str(), TRUE), 0u);
    MapHolder fromAscii;
    ASSERT_EQ(MapReadFile(fromAscii, ascii.c_str()), 0u);
    // Slightly more than half a thousandth, to leave room for the rounding of floats as large as
    // 180.
    ExpectSameFeatures(map, fromAscii, 0.0006f, true);

    // The ASCII reader's extent is that of the points as written.
    float n = -999, s = 999, e = -999, w = 999;
    // Taken from the points read back, because rounding to three decimals can shift the outermost
    // points of the original.
    for (MAPFEATURE* pmf : Features(fromAscii))
        for (ULONG j = 0; j < pmf->ulPoints; ++j) {
            n = std::max(n, pmf->pmpPoints[j].fLatitude);
            s = std::min(s, pmf->pmpPoints[j].fLatitude);
            e = std::max(e, pmf->pmpPoints[j].fLongitude);
            w = std::min(w, pmf->pmpPoints[j].fLongitude);
        }
    EXPECT_EQ(fromAscii->cobExtent.fMaxLatitude, n);
    EXPECT_EQ(fromAscii->cobExtent.fMinLatitude, s);
    EXPECT_EQ(fromAscii->cobExtent.fMaxLongitude, e);
    EXPECT_EQ(fromAscii->cobExtent.fMinLongitude, w);
    EXPECT_TRUE(capture.reports().empty());
}

TEST_F(MapFiles, CompiledPointLimit)
{
    std::vector<Pt> pts(MAP_MAX_POINTS, Pt{1.0f, 2.0f});
    Compiled ok;
    ok.Extent(1, 1, 2, 2).Feature(1, 1, 0, 0, "max", pts);
    MapHolder map;
    ASSERT_EQ(MapReadFile(map, dir.Write("ok.map", ok.bytes).c_str()), 0u);
    ASSERT_EQ(Features(map).size(), 1u);
    EXPECT_EQ(map->pmfFirst->ulPoints, MAP_MAX_POINTS);
    EXPECT_EQ(MemQueryBlockSize(map->pmfFirst->pptlScreen), 2 * MAP_MAX_POINTS * 8 + 25);

    // One point more than allowed, with all its data present in the file, so that the limit itself
    // and not a short file causes the error.
    pts.push_back(Pt{3.0f, 4.0f});
    Compiled over;
    over.Extent(1, 1, 2, 2).Feature(1, 1, 0, 0, "over", pts);
    MapHolder map2;
    std::string file = dir.Write("over.map", over.bytes);
    EXPECT_EQ(MapReadFile(map2, file.c_str()), ERR_FORMAT);
    ExpectOneReport(ERR_FORMAT, file);
    // A refused record is not linked, not even in part.
    EXPECT_EQ(map2->pmfFirst.get(), nullptr);
}

TEST_F(MapFiles, DamagedCompiledFilesFailWithTheirErrors)
{
    Compiled base;
    base.Extent(10, 0, 20, 5).Feature(1, 1, 0, 0, "first", {{1, 2}, {3, 4}});
    // Offsets into the file: the first feature takes 44 + 5 + 16 = 65 bytes after the 28 of the
    // start, so the second record begins at 93, its name at 137 and its points at 143. The file
    // ends at 159.
    const size_t secondStart = base.bytes.size();
    base.Feature(2, 3, 4, 5, "second", {{5, 6}, {7, 8}});
    const std::string& full = base.bytes;
    const size_t nameStart = secondStart + 44, pointsStart = nameStart + 6;

    // Rebuilds the file with a second record whose fields may lie about the data. Mind the order:
    // here the point count comes before the name length, in Feature it is the other way round.
    auto withSecond = [&](ULONG type, ULONG points, ULONG nameLength, ULONG symbol = 4) {
        Compiled c;
        c.Extent(10, 0, 20, 5).Feature(1, 1, 0, 0, "first", {{1, 2}, {3, 4}});
        c.Feature(type, 3, symbol, 5, "second", {{5, 6}, {7, 8}}, nameLength, points);
        return c.bytes;
    };
    // Values outside their range give ERR_FORMAT, data that ends too soon gives ERR_READ. Up to 43
    // bytes after a feature are too few for a record and end the list without an error, while 44
    // zero bytes make a full record whose point count of 0 is refused. A name length of 23 is one
    // more than the 6 + 16 bytes that are left.
    struct Case {
        const char* what;
        std::string bytes;
        ULONG error;      // 0: reads
        size_t features;  // linked afterwards
    } cases[] = {
        {"two bytes", full.substr(0, 2), ERR_READ, 0},
        {"magic only", full.substr(0, 4), ERR_READ, 0},
        {"cut in the extent", full.substr(0, 20), ERR_READ, 0},
        {"extent only", full.substr(0, 28), 0, 0},
        // Fewer bytes than a record after a feature end the list.
        {"cut in a record", full.substr(0, secondStart + 20), 0, 1},
        {"one byte after the last feature", full + "x", 0, 2},
        {"43 bytes after the last feature", full + std::string(43, '\0'), 0, 2},
        {"a record of zeros after the last feature", full + std::string(44, '\0'), ERR_FORMAT, 2},
        {"cut in the name", full.substr(0, nameStart + 3), ERR_READ, 1},
        {"cut in the points", full.substr(0, pointsStart + 12), ERR_READ, 1},
        {"name longer than the file", withSecond(2, 2, 0xFFFFFFF0u), ERR_READ, 1},
        {"name length just past the end", withSecond(2, 2, 6 + 16 + 1), ERR_READ, 1},
        {"points past the end", withSecond(2, 3, 6), ERR_READ, 1},
        {"absurd point count", withSecond(2, 0xFFFFFFFFu, 6), ERR_FORMAT, 1},
        {"no points", withSecond(2, 0, 6), ERR_FORMAT, 1},
        {"type out of range", withSecond(7, 2, 6), ERR_FORMAT, 1},
        {"symbol out of range", withSecond(2, 2, 6, 12), ERR_FORMAT, 1},
        {"whole", full, 0, 2},
    };
    for (const Case& c : cases) {
        MapHolder map;
        capture.clear();
        std::string file = dir.Write("damaged.map", c.bytes);
        EXPECT_EQ(MapReadFile(map, file.c_str()), c.error) << c.what;
        if (c.error)
            ExpectOneReport(c.error, file);
        else
            EXPECT_TRUE(capture.reports().empty()) << c.what;
        // Features before the damaged one stay linked, so a failed read can still leave the map
        // with content.
        EXPECT_EQ(Features(map).size(), c.features) << c.what;
        EXPECT_EQ(map->pszFileName.get() != nullptr, c.error == 0) << c.what;
        if (c.error == 0) {
            // A complete read sets the extent, the last feature and the file name.
            EXPECT_EQ(map->pmfLast.get(), c.features ? Features(map).back() : nullptr) << c.what;
            EXPECT_EQ(map->cobExtent.fMaxLatitude, 10.0f) << c.what;
            EXPECT_EQ(map->cobExtent.fMinLongitude, 5.0f) << c.what;
            EXPECT_STREQ(map->pszFileName, file.c_str()) << c.what;
        }
    }

    // A text file shorter than four bytes fails the same way.
    MapHolder map;
    capture.clear();
    std::string file = dir.Write("tiny.txt", "M\n");
    EXPECT_EQ(MapReadFile(map, file.c_str()), ERR_READ);
    ExpectOneReport(ERR_READ, file);
}

TEST_F(MapFiles, ReadingIntoAMapAppendsAndWidensTheExtent)
{
    Compiled coast;
    coast.Extent(10, 0, 20, 5).Feature(1, 1, 0, 0, "coast", {{0, 5}, {10, 20}});
    std::string first = dir.Write("coast.map", coast.bytes);
    std::string second = dir.Write("borders.txt", "M 2 1 0 0 2 \"border\" -5 8 3 30\n");
    MapHolder map;
    ASSERT_EQ(MapReadFile(map, first.c_str()), 0u);
    ASSERT_EQ(MapReadFile(map, second.c_str()), 0u);
    auto f = Features(map);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_STREQ(f[0]->pszName, "coast");
    EXPECT_STREQ(f[1]->pszName, "border");
    EXPECT_EQ(map->pmfLast.get(), f[1]);
    // The name of the latest file replaces the earlier one, though features of both are in the
    // map.
    EXPECT_STREQ(map->pszFileName, second.c_str());
    // The second file brings latitudes -5 and 3 and longitudes 8 and 30. They move the southern
    // side from 0 to -5 and the eastern one from 20 to 30, while the 10 in the north and the 5 in
    // the west stay.
    EXPECT_EQ(map->cobExtent.fMaxLatitude, 10.0f);
    EXPECT_EQ(map->cobExtent.fMinLatitude, -5.0f);
    EXPECT_EQ(map->cobExtent.fMaxLongitude, 30.0f);
    EXPECT_EQ(map->cobExtent.fMinLongitude, 5.0f);
}

TEST_F(MapFiles, OpenAndWriteFailures)
{
    MapHolder map;
    AddFeature(map, 1, 1, 0, 0, "x", {{1, 2}});
    // The directory does not exist, so the file can be neither created nor opened.
    std::string nowhere = dir.File("no/such/dir/m.map");
    for (BOOL fAscii : {FALSE, TRUE}) {
        capture.clear();
        EXPECT_EQ(MapWriteFile(map, nowhere.c_str(), fAscii), ERR_OPEN);
        ExpectOneReport(ERR_OPEN, nowhere);
    }
    capture.clear();
    EXPECT_EQ(MapReadFile(map, nowhere.c_str()), ERR_OPEN);
    ExpectOneReport(ERR_OPEN, nowhere);

    // A full disk: the writes fail, at the latest when the file is closed.
    if (FILE* pf = std::fopen("/dev/full", "w")) {
        // Opened just to learn whether the device exists; a host without it skips this part.
        std::fclose(pf);
        for (BOOL fAscii : {FALSE, TRUE}) {
            capture.clear();
            EXPECT_EQ(MapWriteFile(map, "/dev/full", fAscii), ERR_WRITE);
            ExpectOneReport(ERR_WRITE, "/dev/full");
        }
    }
}

TEST_F(MapFiles, RandomDamageNeverBreaksTheReaders)
{
    // Flipped bytes and cut ends of both forms: every read ends with some status, the map
    // stays walkable and everything is released again (checked by the fixture).
    MapHolder source;
    // The remainders keep all values within what the writers accept, or the two files to be
    // damaged could not be written.
    for (int i = 0; i < 30; ++i)
        AddFeature(source, ULONG(i % 5), ULONG(i % 5), ULONG(i % 10), ULONG(i % 16), i % 3 ? "name" : "",
                   std::vector<Pt>(1 + i % 9, Pt{float(i), float(-i)}));
    std::string compiled = dir.File("src.map"), ascii = dir.File("src.txt");
    ASSERT_EQ(MapWriteFile(source, compiled.c_str(), FALSE), 0u);
    ASSERT_EQ(MapWriteFile(source, ascii.c_str(), TRUE), 0u);
    std::mt19937 rng(99);
    flVerbosity = 0;  // silence: only robustness matters here
    for (const std::string& original : {ScratchDir::Read(compiled), ScratchDir::Read(ascii)}) {
        for (int round = 0; round < 300; ++round) {
            // Each round starts from the undamaged bytes, so damage does not pile up from one
            // round to the next.
            std::string bytes = original;
            int flips = 1 + int(rng() % 4);
            for (int k = 0; k < flips; ++k) bytes[rng() % bytes.size()] = char(rng());
            // The cut comes after the flips because it may leave no bytes at all, and the flips
            // take a remainder by the size.
            if (round % 3 == 0) bytes.resize(rng() % bytes.size());
            MapHolder map;
            std::string file = dir.Write("fuzz", bytes);
            (void)MapReadFile(map, file.c_str());
            // Checked whatever the read returned: a feature may be linked only when it is
            // complete, with a valid type, points and a name.
            for (MAPFEATURE* pmf : Features(map)) {
                ASSERT_LT(pmf->ulType, 5u);
                ASSERT_GE(pmf->ulPoints, 1u);
                ASSERT_NE(pmf->pmpPoints.get(), nullptr);
                ASSERT_NE(pmf->pszName.get(), nullptr);
            }
        }
    }
}

namespace {
// Stands in for the capture as a sink that does nothing with a report and hands nothing back for
// the reader to act on.
void AnswerNothing(ULONG, PCSZ) {}
}  // namespace

// A failed read fails whatever the sink answers: under a sink that answers 0, and with the
// report suppressed, each read returns its error and leaves the completion fields unset.
TEST_F(MapFiles, FailedReadsFailWhateverTheSinkAnswers)
{
    Compiled good;
    good.Extent(10, 0, 20, 5).Feature(1, 1, 0, 0, "first", {{1, 2}, {3, 4}});
    Compiled cutName = good, points = good;
    // Claims 40 bytes of name where 6 bytes of name and 8 of point data follow, so the file ends
    // inside the name.
    cutName.Feature(2, 3, 4, 5, "second", {{5, 6}}, 40);
    // The name length is the true one (-1) and the point count alone is out of range.
    points.Feature(2, 3, 4, 5, "second", {{5, 6}}, -1, 0xFFFFFFFFu);
    struct Case {
        const char* what;
        std::string file;
        ULONG error;
    } cases[] = {
        {"missing", dir.File("missing.map"), ERR_OPEN},
        {"three bytes", dir.Write("short.map", "M 1"), ERR_READ},
        {"a bad header line", dir.Write("bad.txt", "X 1 1 0 0 1 \"a\" 1 1\n"), ERR_FORMAT},
        {"a header without its name", dir.Write("noname.txt", "M 1 1 0 0 1\n"), ERR_FORMAT},
        {"a compiled name cut short", dir.Write("cutname.map", cutName.bytes), ERR_READ},
        {"a compiled point count out of range", dir.Write("points.map", points.bytes), ERR_FORMAT},
        {"the compiled extent cut short", dir.Write("extent.map", good.bytes.substr(0, 12)), ERR_READ},
    };
    // Takes the place of the fixture's sink, so this test looks at return values and map fields
    // and not at captured reports.
    ErrInitialize(ERRTYPE_REPORT, "TEST", &AnswerNothing);
    // Once with the severity bits set, so that the sink is called, and once with none, so that it
    // is not.
    for (ULONG fl : {0xFFFFu, 0u}) {
        flVerbosity = fl;
        for (const Case& c : cases) {
            MapHolder map;
            EXPECT_EQ(MapReadFile(map, c.file.c_str()), c.error) << c.what << " " << fl;
            EXPECT_EQ(map->pszFileName.get(), nullptr) << c.what;
            // Holds also for the cases where the first feature was read and linked before the
            // failure.
            EXPECT_EQ(map->pmfLast.get(), nullptr) << c.what;
        }
    }
}

// What MapWriteFile writes, MapReadFile reads back; a map the reader would refuse is refused by
// the writer, which then leaves the file that was there untouched.
TEST_F(MapFiles, WriterRefusesWhatTheReaderWouldRefuse)
{
    // The two forms have different limits. ASCII has 7 characters for a latitude and 8 for a
    // longitude: -99.999 fits and -100.000 does not, -999.500 fits and 12345.500 does not. A quote
    // or a newline would end the name or the line too early. The compiled form takes such values
    // as they are, but has the limit on the number of points, which ASCII does not share.
    struct Case {
        const char* what;
        void (*change)(MAPFEATURE&);
        bool fCompiled, fAscii;  // written and read back in that form
    } cases[] = {
        {"as made", [](MAPFEATURE&) {}, true, true},
        {"highest values", [](MAPFEATURE& f) { f.ulType = 4; f.ulLevel = 4; f.ulSymbol = 9; f.ulColour = 15; }, true, true},
        {"type 5", [](MAPFEATURE& f) { f.ulType = 5; }, false, false},
        {"level 5", [](MAPFEATURE& f) { f.ulLevel = 5; }, false, false},
        {"symbol 10", [](MAPFEATURE& f) { f.ulSymbol = 10; }, false, false},
        {"colour 16", [](MAPFEATURE& f) { f.ulColour = 16; }, false, false},
        {"no points", [](MAPFEATURE& f) { f.ulPoints = 0; }, false, false},
        {"8192 points", [](MAPFEATURE& f) { f.ulPoints = MAP_MAX_POINTS; }, true, true},
        {"8193 points", [](MAPFEATURE& f) { f.ulPoints = MAP_MAX_POINTS + 1; }, false, true},
        {"a quote in the name", [](MAPFEATURE& f) { f.pszName.get()[1] = '"'; }, true, false},
        {"a newline in the name", [](MAPFEATURE& f) { f.pszName.get()[1] = '\n'; }, true, false},
        {"a latitude of -100", [](MAPFEATURE& f) { f.pmpPoints[1].fLatitude = -100.0f; }, true, false},
        {"a latitude of -99.999", [](MAPFEATURE& f) { f.pmpPoints[1].fLatitude = -99.999f; }, true, true},
        {"a longitude of 12345.5", [](MAPFEATURE& f) { f.pmpPoints[2].fLongitude = 12345.5f; }, true, false},
        {"a longitude of -999.5", [](MAPFEATURE& f) { f.pmpPoints[2].fLongitude = -999.5f; }, true, true},
    };
    // One point above the limit is really allocated, so that a case may raise ulPoints to 8193 and
    // every point counted still exists.
    const std::vector<Pt> pts(MAP_MAX_POINTS + 1, Pt{-12.25f, 170.5f});
    const std::string longName(140, 'n');
    for (const Case& c : cases)
        for (BOOL fAscii : {FALSE, TRUE}) {
            const bool fWritable = fAscii ? c.fAscii : c.fCompiled;
            MapHolder map;
            AddFeature(map, 1, 2, 3, 4, "first", {{1, 2}});
            MAPFEATURE* pmf = AddFeature(map, 2, 3, 4, 5, "name", pts);
            // Five points are enough for most cases; the change comes afterwards and may set
            // another count.
            pmf->ulPoints = 5;
            c.change(*pmf);
            // Old content that must survive a refusal. Opening a file for writing empties it, so
            // the writer has to check the whole map first, including this second feature behind a
            // valid one.
            const std::string file = dir.Write("keep.map", "previous");
            capture.clear();
            const ULONG rc = MapWriteFile(map, file.c_str(), fAscii);
            if (!fWritable) {
                EXPECT_EQ(rc, ERR_FORMAT) << c.what << (fAscii ? ", ASCII" : ", compiled");
                ExpectOneReport(ERR_FORMAT, file);
                EXPECT_EQ(ScratchDir::Read(file), "previous") << c.what;
                continue;
            }
            ASSERT_EQ(rc, 0u) << c.what << (fAscii ? ", ASCII" : ", compiled");
            MapHolder back;
            ASSERT_EQ(MapReadFile(back, file.c_str()), 0u) << c.what << (fAscii ? ", ASCII" : ", compiled");
            ExpectSameFeatures(map, back, fAscii ? 0.0005f : 0.0f, fAscii);
        }
    // A name too long for the header line of the ASCII form.
    MapHolder map;
    // The 140 characters do not fit the header line of the ASCII form, yet the same map is then
    // written compiled and comes back exactly.
    AddFeature(map, 1, 2, 3, 4, longName.c_str(), {{1, 2}});
    const std::string file = dir.Write("keep.map", "previous");
    capture.clear();
    EXPECT_EQ(MapWriteFile(map, file.c_str(), TRUE), ERR_FORMAT);
    EXPECT_EQ(ScratchDir::Read(file), "previous");
    capture.clear();
    ASSERT_EQ(MapWriteFile(map, file.c_str(), FALSE), 0u);
    MapHolder back;
    ASSERT_EQ(MapReadFile(back, file.c_str()), 0u);
    ExpectSameFeatures(map, back, 0.0f, false);
}
