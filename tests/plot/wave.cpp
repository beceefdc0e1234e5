// `qel plot wave`: a sine of known period and amplitude drawn where it must be, its gap left
// blank, a pick at its time, the same picture as SVG and PDF, and the usage errors.
#include <gtest/gtest.h>

#include "support/wave_stores.h"
#include "support/plot_png.h"
#include "support/scratch_dir.h"
#include "support/wavedata.h"
#include "tools/common/picksmap.h"
#include "tools/common/waveplot.h"

#include <cairo.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using qeltest::kWaveT0;
using qeltest::Png;

using Dir = qeltest::ScratchDir;

// Returns the command's exit code, or -1 when it did not end normally, and its error text if asked
// for. The process number in the file name keeps test processes that run at the same time from
// reading each other's errors.
int Qel(const std::string& args, std::string* err = nullptr)
{
    const std::string errFile = fs::temp_directory_path() / ("qelplot-err-" + std::to_string(getpid()));
    int rc = std::system((std::string(QEL_BINARY_DIR) + "/tools/qel " + args + " >/dev/null 2>" + errFile).c_str());
    if (err) {
        std::ifstream in(errFile);
        err->assign(std::istreambuf_iterator<char>(in), {});
    }
    fs::remove(errFile);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}


// The darker of two blues: 0x0000FF is a different value, which the pick test counts as the ink of
// an S pick without meeting the trace.
const unsigned long kTraceInk = 0x000080;

class PlotWave : public ::testing::Test {
protected:
    Dir dir;
    // Members are initialised in the order of their declaration, so dir has to stay above ring,
    // whose initialiser calls it.
    std::string ring = dir.File("sine.xr");
    qeltest::SineShape sine;
    void SetUp() override
    {
        sine.gapFrom = 40;
        sine.gapTo = 60;
        ASSERT_EQ(qeltest::WriteSine(ring, sine, IO_STORE_XRING), 0u) << IoGetErrorText();
    }
    // The window covers the whole sine from its first second. The tests rely on this when they
    // turn a time t into the column left + t * width / seconds.
    std::string Window() const
    {
        char sz[96];
        std::snprintf(sz, sizeof sz, " --start %.0f --end %.0f", kWaveT0, kWaveT0 + sine.seconds);
        return sz;
    }
};

TEST_F(PlotWave, SinePeaksAndTroughsWhereTheyMustBeAndTheGapBlank)
{
    // The same samples from every kind of input: the X-block ring, a packet ring, miniSEED
    // exported from the ring, SAC files (one a segment) and a Y-file.
    const std::string packets = dir.File("sine.pk"), mseed = dir.File("sine.mseed"), sacDir = dir.File("sac");
    ASSERT_EQ(qeltest::WriteSine(packets, sine, IO_STORE_PACKETS), 0u) << IoGetErrorText();
    ASSERT_EQ(Qel("export mseed " + ring + " -o " + mseed), 0);
    // The export writes one file for each segment, so the sine with its gap gives several. All of
    // them go to the plot as separate arguments, in whatever order the directory lists them.
    fs::create_directory(sacDir);
    ASSERT_EQ(Qel("export sac " + ring + " -o " + sacDir), 0);
    std::string sacs;
    for (const auto& e : fs::directory_iterator(sacDir)) sacs += " " + e.path().string();
    // A Y-file holds one run: the sine without its gap.
    qeltest::Span whole{kWaveT0, sine.rate, {}};
    // Equal ends make the gap empty. The samples are then computed afresh, since those in the ring
    // lack the gap's seconds.
    qeltest::SineShape noGap = sine;
    noGap.gapFrom = noGap.gapTo = 0;
    for (size_t i = 0; i < size_t(sine.seconds * sine.rate); ++i) whole.s.push_back(LONG(std::lround(qeltest::SineAt(noGap, double(i) / sine.rate))));
    const std::string yfile = dir.File("sine.yf");
    ASSERT_TRUE(qeltest::MakeYFile(yfile, whole));
    const std::pair<const char*, std::string> inputs[] = {{"X-block ring", ring}, {"packet ring", packets},
                                                          {"miniSEED", mseed},    {"SAC", sacs},
                                                          {"Y-file", yfile}};
    for (const auto& [what, files] : inputs) {
        SCOPED_TRACE(what);
        const bool hasGap = std::string(what) != "Y-file";
        const std::string png = dir.File("w.png");
        ASSERT_EQ(Qel("plot wave " + files + Window() + " --width 1000 --height 300 -o " + png), 0);
        Png img(png);
        ASSERT_EQ(img.w, 1000);
        ASSERT_EQ(img.h, 300);
        // The layout for the same size and one trace gives the places to look at, so the test
        // holds no pixel positions of its own. The width is floored because the trace fills whole
        // columns.
        const qelplot::WaveLayout l = qelplot::LayOutWave(1000, 300, 1);
        const double pxPerSec = std::floor(l.width) / sine.seconds;
        // A peak reaches 0.45 of the height from the middle. Rows count downwards, so a peak lies
        // at mid - reach and a trough at mid + reach.
        const double mid = l.top + l.height / 2, reach = 0.45 * l.height;
        const int y0 = int(l.top), y1 = int(l.top + l.height);
        // Peaks at 2.5 s + k periods, troughs half a period later, outside the gap.
        int checked = 0;
        // Half a period a step alternates the two: with the first peak at 2.5 s the period is 10
        // s, so 2.5 and 12.5 s are peaks and 7.5 s is a trough.
        for (double t = 2.5; t < sine.seconds; t += sine.period / 2) {
            // The margin of 1 s also leaves out turning points right beside the gap, where the
            // stroke may be cut short.
            if (hasGap && t >= sine.gapFrom - 1 && t < sine.gapTo + 1) continue;
            const bool peak = std::fmod(t - 2.5, sine.period) < 1e-9;
            const int x = int(std::lround(l.left + t * pxPerSec));
            auto [top, bottom] = img.Extent(x, kTraceInk, y0, y1);
            ASSERT_GE(top, 0) << "no trace in column " << x << " at " << t << " s";
            const double want = peak ? mid - reach : mid + reach;
            EXPECT_NEAR(peak ? top : bottom, want, 1.5) << (peak ? "peak" : "trough") << " at " << t << " s";
            // The column of the extreme lies within a couple of pixels of the sine's turning point.
            EXPECT_LE(bottom - top, 4) << "a turning point is a short stroke, at " << t << " s";
            ++checked;
        }
        // A minimum count, so that the loop cannot pass by skipping its checks. The input without
        // a gap has more turning points to offer.
        EXPECT_GE(checked, hasGap ? 16 : 23);
        // The zero crossings: the trace passes the middle of its band there.
        for (double t : {10.0, 25.0, 85.0, 100.0}) {
            // At a zero crossing the sine is steepest and its column a longer stroke, so the test
            // asks only that the stroke includes the middle, within a pixel.
            const int x = int(std::lround(l.left + t * pxPerSec));
            auto [top, bottom] = img.Extent(x, kTraceInk, y0, y1);
            EXPECT_LE(top, mid + 1) << t;
            EXPECT_GE(bottom, mid - 1) << t;
        }
        // The gap: no trace pixel in any of its columns.
        for (int x = int(l.left + (sine.gapFrom + 0.05) * pxPerSec) + 1; hasGap && x < int(l.left + sine.gapTo * pxPerSec) - 1; ++x)
            EXPECT_EQ(img.Extent(x, kTraceInk, y0, y1).first, -1) << "trace drawn in the gap at column " << x;
    }
}

TEST_F(PlotWave, EachTraceItsOwnAmplitudeOrOneForAll)
{
    // A second station at a tenth of the amplitude: its own scale fills its band as the first
    // does; with --common it reaches a tenth as far.
    qeltest::SineShape small = sine;
    small.station = "SMALL";
    small.amplitude = sine.amplitude / 10;
    const std::string ring2 = dir.File("small.xr"), png = dir.File("c.png");
    ASSERT_EQ(qeltest::WriteSine(ring2, small, IO_STORE_XRING), 0u) << IoGetErrorText();
    const qelplot::WaveLayout l = qelplot::LayOutWave(1000, 400, 2);
    // The column is the same for both traces, as they share the time axis and the sine differs
    // only in amplitude.
    const int x = int(std::lround(l.left + 2.5 * std::floor(l.width) / sine.seconds));  // a peak
    for (bool common : {false, true}) {
        SCOPED_TRACE(common ? "--common" : "own");
        ASSERT_EQ(Qel("plot wave " + ring + " " + ring2 + Window() + (common ? " --common" : "") +
                      " --width 1000 --height 400 -o " + png),
                  0);
        Png img(png);
        // Bands count from 0, so this is the band of the second, smaller trace.
        const double top = l.BandTop(1), h = l.BandHeight();
        const int peak = img.Extent(x, kTraceInk, int(top) + 1, int(top + h)).first;
        // In a band 100 px high the peak is expected 5 px below the top at its own scale (50 -
        // 45), and 45.5 px below it with --common (50 - 4.5).
        EXPECT_NEAR(peak, top + h / 2 - 0.45 * h * (common ? 0.1 : 1.0), 1.5);
    }
}

TEST_F(PlotWave, PickMarkerAtItsTimeOnItsChannel)
{
    const std::string pik = dir.File("a.pik"), png = dir.File("p.png");
    qelplot::Trace tr;
    tr.sta = "SINE", tr.loc = "00", tr.cha = "HHZ";
    std::string err;
    ASSERT_TRUE(qelplot::AddPick(pik, tr, kWaveT0 + 30, "P", &err)) << err;
    // Only the station changes. The pick is in the file and inside the window, so nothing but its
    // channel can keep it out of the picture.
    tr.sta = "OTHER";
    ASSERT_TRUE(qelplot::AddPick(pik, tr, kWaveT0 + 80, "S", &err)) << err;  // not a shown channel
    std::vector<qelplot::PickMark> marks;
    ASSERT_TRUE(qelplot::ReadPickMarks(pik, &marks, &err)) << err;
    ASSERT_EQ(marks.size(), 2u) << "the second pick kept the first";
    ASSERT_EQ(Qel("plot wave " + ring + Window() + " --width 1000 --height 300 --picks " + pik + " -o " + png), 0);
    Png img(png);
    const qelplot::WaveLayout l = qelplot::LayOutWave(1000, 300, 1);
    const int x = int(std::lround(l.left + 30 * std::floor(l.width) / sine.seconds));
    // Red is the ink of the P marker. Extent gives -1 when the column has none, so a missing
    // marker fails at the first check.
    auto [top, bottom] = img.Extent(x, 0xFF0000, int(l.top), int(l.top + l.height));
    EXPECT_GE(top, 0) << "no pick marker in column " << x;
    EXPECT_GT(bottom - top, l.height * 0.8) << "the marker spans the trace's band";
    // Three columns to either side there must be no red, which shows a thin line at the right time
    // and not a filled area. The top 20 rows are not looked at.
    for (int dx : {-3, 3}) EXPECT_EQ(img.Extent(x + dx, 0xFF0000, int(l.top) + 20, int(l.top + l.height)).first, -1);
    size_t blue = 0;
    for (unsigned long p : img.px) blue += p == 0x0000FF;
    EXPECT_EQ(blue, 0u) << "the S pick of another station is not drawn";
}

TEST_F(PlotWave, SvgAndPdfOfTheSamePicture)
{
    for (const char* name : {"w.svg", "w.pdf"}) {
        const std::string out = dir.File(name);
        // The extension of the output alone chooses the format; no option names it.
        ASSERT_EQ(Qel("plot wave " + ring + Window() + " -o " + out), 0) << name;
        std::ifstream in(out);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_GT(text.size(), 2000u) << name;
        // The third character is the first letter of the extension, 's' for w.svg and 'p' for
        // w.pdf. rfind from position 0 matches only at the start of the text, which makes it a
        // test of the prefix.
        EXPECT_TRUE(text.rfind(name[2] == 's' ? "<?xml" : "%PDF", 0) == 0) << name;
        if (name[2] == 's') {
            EXPECT_NE(text.find("<path"), std::string::npos);
        }
    }
}

// Code 2 stands for arguments refused as they are, such as corners in the wrong order. Code 1
// comes with an unusable output name or input: hp:80 is a valid filter and fails only against the
// ring's sample rate.
TEST_F(PlotWave, MistakesAreRefusedWithTheirReason)
{
    struct Case {
        std::string args;
        int rc;
        const char* text;
    } cases[] = {
        {"plot wave " + ring, 2, "missing -o"},
        {"plot wave " + ring + " -o " + dir.File("x.gif"), 1, ".png, .svg or .pdf"},
        {"plot wave " + dir.File("none") + " -o " + dir.File("x.png"), 1, "none"},
        {"plot wave " + ring + " --filter bp:5:1 -o " + dir.File("x.png"), 2, "lower corner"},
        {"plot wave " + ring + " --filter hp:80 -o " + dir.File("x.png"), 1, "half the sample rate"},
        {"plot wave " + ring + " --width 10 -o " + dir.File("x.png"), 2, "pixels"},
        {"plot wave " + ring + " --start 2030-01-01 --length 60 -o " + dir.File("x.png"), 1, "no samples"},
        {"plot sound " + ring, 2, "unknown picture"},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(Qel(c.args, &err), c.rc) << c.args;
        EXPECT_NE(err.find(c.text), std::string::npos) << c.args << ": " << err;
    }
    // Several cases name x.png as their output. None of them may leave a file behind, not even an
    // empty one.
    EXPECT_FALSE(fs::exists(dir.File("x.png")));
}

}  // namespace
