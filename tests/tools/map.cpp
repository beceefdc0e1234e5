// qel map info|convert, run as the real program.
#include "support/run_qel.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

using qeltest::ScratchDir;

namespace {
// Checks qel map on one sample map in ASCII form: the summary that info prints, conversion between
// the ASCII and compiled forms, and the errors. Conversions are chained, later ones reading what
// earlier ones wrote, and judged by comparing whole files, so a loss in either direction shows up
// as a difference.
const std::string kSample = QEL_TEST_DATA "/map/qel-island.txt";
}

TEST(QelMap, InfoCountsFeaturesByTypeAndLevel)
{
    auto run = RunQel({"map", "info", kSample});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("form:     ASCII"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("features: 10\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("extent:   north 47.368 south 45.834 east 9.430 west 6.976"), std::string::npos) << run.out;
    // five towns over levels 1..4, two coastlines at levels 1 and 3
    EXPECT_NE(run.out.find("0 points             0       1       1       1       2       5"), std::string::npos)
        << run.out;
    // The columns are levels 0 to 4 and then the total: 0 + 1 + 0 + 1 + 0 = 2 here, and 0 + 1 + 1
    // + 1 + 2 = 5 in the row above.
    EXPECT_NE(run.out.find("1 coastlines         0       1       0       1       0       2"), std::string::npos)
        << run.out;
}

TEST(QelMap, ConvertsBothWaysWithoutLoss)
{
    ScratchDir dir;
    std::string compiled = dir.File("island.map"), ascii = dir.File("island.txt"), again = dir.File("again.map");
    auto run = RunQel({"map", "convert", kSample, compiled});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("10 features written in compiled form"), std::string::npos) << run.out;
    run = RunQel({"map", "info", compiled});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("form:     compiled"), std::string::npos);

    // Without an option the target takes the opposite form of the source; -c and -a below fix the
    // form, and -a writes ASCII even from ASCII.
    ASSERT_EQ(RunQel({"map", "convert", compiled, ascii}).status, 0);
    EXPECT_EQ(ScratchDir::Read(ascii), ScratchDir::Read(kSample));  // the sample is in the written form
    ASSERT_EQ(RunQel({"map", "convert", "-c", ascii, again}).status, 0);
    EXPECT_EQ(ScratchDir::Read(again), ScratchDir::Read(compiled));
    ASSERT_EQ(RunQel({"map", "convert", "-a", ascii, dir.File("copy.txt")}).status, 0);
    EXPECT_EQ(ScratchDir::Read(dir.File("copy.txt")), ScratchDir::Read(kSample));
}

TEST(QelMap, FailuresAndUsage)
{
    ScratchDir dir;
    std::string bad = dir.Write("bad.txt", "M 1 1 0 0 2 \"x\" 1 2\nM 7 1 0 0 1 \"y\" 1 2\n");
    auto run = RunQel({"map", "info", bad});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Bad format in file: " + bad + " Line: 2"), std::string::npos) << run.err;
    // Nothing may be printed for the good first line either.
    EXPECT_TRUE(run.out.empty()) << run.out;

    run = RunQel({"map", "info", dir.File("missing")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(dir.File("missing") + ": No such file or directory"), std::string::npos) << run.err;

    // The source is good here, so the message must name the target, whose directory does not
    // exist.
    run = RunQel({"map", "convert", kSample, dir.File("no/dir/x.map")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(dir.File("no/dir/x.map") + ": No such file or directory"), std::string::npos) << run.err;

    const std::vector<std::vector<std::string>> usage = {
        {"map"}, {"map", "frob"}, {"map", "info"}, {"map", "convert", "onlyone"}, {"map", "convert", "-x", "a", "b"}};
    for (const auto& args : usage) EXPECT_EQ(RunQel(args).status, 2) << args.size();
    run = RunQel({"map", "--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("usage: qel map info [--json] FILE"), std::string::npos);
}
