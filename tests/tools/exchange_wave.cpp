// qel export mseed|sac|ascii and qel import mseed on rings with known samples: the round trip
// through the tool (standard input included), several inputs in one call, refused channels,
// qel info on the files written, and the usage errors.
#include "support/run_qel.h"
#include "support/scratch_dir.h"
#include "support/wave_stores.h"

#include <gtest/gtest.h>

using qeltest::ScratchDir;
using qeltest::Span;

namespace {

// Drives the tool's waveform export and import over two small rings and compares exit status,
// messages and written bytes with the samples that went in. The fixture builds both rings afresh
// for each of its tests, and the tool runs with the scratch directory as working directory, so
// plain file names in the arguments meet the files that the test reads back. Steps within a test
// build on each other, since a file exported first is the input of a later import. A tool whose
// export help lacks mseed skips the tests.
bool ToolHasWaveforms() { return RunQel({"export", "--help"}).out.find("mseed") != std::string::npos; }

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used directly in
// the test body; in a helper function the test would carry on.
#define REQUIRE_IO()                                                                            \
    do {                                                                                        \
        if (!ToolHasWaveforms()) GTEST_SKIP() << "qel is built without libqelio";               \
    } while (0)

// Runs qel with standard input from a file.
QelResult RunQelWithInput(const std::vector<std::string>& args, const std::string& input, const std::string& cwd)
{
    std::string cmd = ShellQuote(QEL_BINARY_DIR "/tools/qel");
    for (const auto& a : args) cmd += " " + ShellQuote(a);
    cmd += " <" + ShellQuote(input);
    std::string script = (std::filesystem::path(cwd) / "run.sh").string();
    // The temporary stream closes at the end of this statement, so the script is complete before
    // sh reads it. With exec the tool takes the place of the script's shell, and its exit status
    // becomes the script's.
    std::ofstream(script) << "exec " << cmd << "\n";
    QelResult r;
    std::string out = cwd + "/out.txt", err = cwd + "/err.txt";
    // The redirections belong to the outer shell, which keeps the tool's two output streams in
    // separate files.
    int rc = std::system(("cd " + ShellQuote(cwd) + " && sh run.sh >" + ShellQuote(out) + " 2>" + ShellQuote(err)).c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = ScratchDir::Read(out);
    r.err = ScratchDir::Read(err);
    return r;
}

class WaveTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<LONG> s = qeltest::Walk(6000, 17);
        // At 100 samples per second the first 4000 samples cover 40 s, and the second span starts
        // 50 s after the first. The gap of 10 s is what makes the exports find two segments.
        spans_ = {Span{1700000000.0, 100.0, {s.begin(), s.begin() + 4000}}, Span{1700000050.0, 100.0, {s.begin() + 4000, s.end()}}};
        ASSERT_TRUE(qeltest::MakePacketRing(dir_.File("p.rbf"), spans_, TRUE, 9, "QL"));
        // This ring gets the first span only and an empty network, so its exports show the
        // --network value or, without that option, XX.
        ASSERT_TRUE(qeltest::MakeXRing(dir_.File("x.xrb"), {spans_[0]}, 200, ""));
    }
    ScratchDir dir_;
    std::vector<Span> spans_;
};

TEST_F(WaveTools, ExportImportExportThroughTheTool)
{
    REQUIRE_IO();
    const std::string cwd = dir_.path().string();
    // The encoding and record length must match those of the second export below, or the two files
    // could not be compared byte for byte.
    QelResult r = RunQel({"export", "mseed", "--encoding", "steim1", "--record", "512", "-o", "a.mseed", "p.rbf"}, cwd);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("QL.TEST.00.HHZ, 2 segments"), std::string::npos) << r.err;
    r = RunQelWithInput({"import", "mseed", "--store", "packets", "-o", "b.rbf", "-"}, dir_.File("a.mseed"), cwd);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("6000 samples into b.rbf"), std::string::npos) << r.err;
    r = RunQel({"export", "mseed", "--encoding", "steim1", "--record", "512", "b.rbf"}, cwd);
    ASSERT_EQ(r.status, 0) << r.err;
    // Comparing inside EXPECT_TRUE keeps the binary records out of the failure message.
    EXPECT_TRUE(r.out == ScratchDir::Read(dir_.File("a.mseed"))) << "the second export differs";

    r = RunQel({"info", "a.mseed"}, cwd);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("kind:    miniSEED"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("segments:    2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("samples:     6000"), std::string::npos) << r.out;
}

TEST_F(WaveTools, SeveralStoresAndTheNetworkOption)
{
    REQUIRE_IO();
    const std::string cwd = dir_.path().string();
    // The end time lies 10 s into the first span and before the second, so each store gives a
    // single segment.
    QelResult r = RunQel({"export", "mseed", "--network", "ZZ", "--end", "1700000010", "-o", "both.mseed", "p.rbf", "x.xrb"}, cwd);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("QL.TEST.00.HHZ, 1 segment"), std::string::npos) << "the station description's network wins";
    EXPECT_NE(r.err.find("ZZ.TEST.00.HHZ, 1 segment"), std::string::npos) << r.err;
    // Into an X-block ring of QL.TEST: the ZZ records are refused with a message, exit 1.
    r = RunQel({"import", "mseed", "-o", "q.xrb", "both.mseed"}, cwd);
    // The status is 1 although the QL records were accepted: one refused channel is enough to fail
    // the call.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("both.mseed: ZZ.TEST.00.HHZ refused: q.xrb: holds QL.TEST.00.HHZ"), std::string::npos) << r.err;
    r = RunQel({"import", "mseed", "-o", "q.xrb", "a-missing-file"}, cwd);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("a-missing-file: cannot open"), std::string::npos) << r.err;
}

TEST_F(WaveTools, SacAndAscii)
{
    REQUIRE_IO();
    const std::string cwd = dir_.path().string();
    QelResult r = RunQel({"export", "sac", "p.rbf"}, cwd);
    ASSERT_EQ(r.status, 0) << r.err;
    // 1700000000 is 2023-11-14 22:13:20 UTC, day 318 of the year. The second span begins 50 s
    // later, hence 221410 in the other name.
    const std::string first = "QL.TEST.00.HHZ.D.2023.318.221320.SAC";
    // A SAC header takes 632 bytes and each sample is a 4-byte float, so 4000 samples make 16632
    // bytes.
    EXPECT_EQ(std::filesystem::file_size(dir_.File(first)), 632u + 4000 * 4) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir_.File("QL.TEST.00.HHZ.D.2023.318.221410.SAC"))) << "the second segment's file";
    r = RunQel({"info", first}, cwd);
    EXPECT_NE(r.out.find("kind:        SAC"), std::string::npos) << r.out;
    r = RunQel({"export", "sac", "-o", "one.sac", "p.rbf"}, cwd);
    EXPECT_EQ(r.status, 1) << "two segments do not go into one file";
    // The end time is inclusive: samples at .00, .01 and .02 s give three rows.
    r = RunQel({"export", "ascii", "--format", "csv", "--end", "1700000000.02", "x.xrb"}, cwd);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "time,XX.TEST.00.HHZ\n2023-11-14T22:13:20.000000Z," + std::to_string(spans_[0].s[0]) +
                         "\n2023-11-14T22:13:20.010000Z," + std::to_string(spans_[0].s[1]) + "\n2023-11-14T22:13:20.020000Z," +
                         std::to_string(spans_[0].s[2]) + "\n");
}

TEST(WaveToolUsage, BadOptionsAreUsageErrors)
{
    REQUIRE_IO();
    // Status 2 stands for a wrong command line, as against 1 for a run that failed on its files.
    // The last two cases differ in their fault: one import lacks -o, the other names an unknown
    // store.
    for (auto args : std::vector<std::vector<std::string>>{{"export", "mseed", "--encoding", "steim3", "f"},
                                                            {"export", "mseed", "--record", "1000", "f"},
                                                            {"export", "ascii", "--format", "xml", "f"},
                                                            {"export", "mseed", "--start", "soon", "f"},
                                                            {"export", "sac"},
                                                            {"import", "mseed", "f"},
                                                            {"import", "mseed", "--store", "disk", "-o", "s", "f"}}) {
        QelResult r = RunQel(args);
        EXPECT_EQ(r.status, 2) << args[2] << ": " << r.err;
    }
}

}  // namespace
