// qel station lookup, run as the real program.
#include "support/run_qel.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

using qeltest::ScratchDir;

namespace {
const std::string kDir = QEL_TEST_DATA "/station";
}

TEST(QelStation, LookupPrintsTheDecodedLineAndTheGain)
{
    auto run = RunQel({"station", "lookup", "stations.txt", "MIRA.00.EHZ", "1.0"}, kDir);
    // A failed run ends the test here with the program's own message, instead of a row of missed
    // searches below.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("channel:   MIRA.00.EHZ\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("latitude:  46.6600\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("elevation: 615.0\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("response:  l4c (l4c.rsp)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("factor:    2.5\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("value:     2\n"), std::string::npos) << run.out;
    // gain 121.429 at 1.0 times the factor 2.5, in single precision
    EXPECT_NE(run.out.find("gain at 1: 303.573\n"), std::string::npos) << run.out;

    // The raw 10-character code works too, and without a frequency there is no gain; -r names
    // the directory of the response files.
    run = RunQel({"station", "lookup", kDir + "/stations.txt", "NCAP   SHZ"});
    ASSERT_EQ(run.status, 0) << run.err;
    // NCAP is padded to five characters and the two location characters are blank, so the name
    // printed has nothing between its dots.
    EXPECT_NE(run.out.find("channel:   NCAP..SHZ\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("gain"), std::string::npos);
    run = RunQel({"station", "lookup", "-r", kDir, kDir + "/stations.txt", "NCAP..SHZ", "200"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("gain at 200: 136\n"), std::string::npos) << run.out;
}

TEST(QelStation, FailuresAndUsage)
{
    auto run = RunQel({"station", "lookup", "stations.txt", "NONE.00.BHZ"}, kDir);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("qel station: stations.txt: no channel NONE.00.BHZ in the file\n"), std::string::npos) << run.err;

    // The response file is not in the (temporary) current directory.
    run = RunQel({"station", "lookup", kDir + "/stations.txt", "PORT.00.BHZ", "1"});
    // The frequency makes the program need the response file; the station file itself is given by
    // its full path and is found.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("qel station: sts2.rsp: the response file of PORT.00.BHZ cannot be opened\n"), std::string::npos) << run.err;

    run = RunQel({"station", "lookup", "nofile", "PORT.00.BHZ"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("nofile: No such file or directory"), std::string::npos) << run.err;

    // Each list breaks the command line's form: a missing or unknown action, no channel, a station
    // code of seven characters, four dotted parts, a frequency that is no number, -r without its
    // directory. The test creates no file f, yet expects 2 rather than 1, so the arguments must be
    // judged before the file is opened.
    const std::vector<std::vector<std::string>> usage = {
        {"station"},
        {"station", "frob"},
        {"station", "lookup", "onlyfile"},
        {"station", "lookup", "f", "TOOLONG.00.BHZ"},
        {"station", "lookup", "f", "A.B.C.D"},
        {"station", "lookup", "f", "A.00.BHZ", "notanumber"},
        {"station", "lookup", "-r"},
    };
    // Every list has at least one element, so back() is valid; it names the failing case.
    for (const auto& args : usage) EXPECT_EQ(RunQel(args).status, 2) << args.back();
}
