// qel xring and qel log on the X-block ring and the log buffer that the demo writes, and on
// missing, foreign, truncated files and bad time texts.
#include "support/run_qel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Runs the xring and log tools on the files that one demo run wrote and checks their text and exit
// status. The suite's set-up makes a temporary directory, fills it with qel demo and keeps its
// path in the static dir_, which both tests share and the tear-down removes. One test reads the
// intact files; the other adds a shortened copy beside them and leaves the originals alone, so the
// tests may run in either order.
class StoreTools : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string tmpl = (fs::temp_directory_path() / "qelstores.XXXXXX").string();
        // mkdtemp writes the final name over the X characters, so it needs the string's own
        // writable buffer, and dir_ is taken only afterwards.
        ASSERT_TRUE(mkdtemp(tmpl.data()));
        dir_ = tmpl;
        QelResult r = RunQel({"demo", dir_.string()});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    static void TearDownTestSuite()
    {
        // With an error code remove_all reports failure there instead of throwing out of the
        // tear-down.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    static std::string File(const char* name) { return (dir_ / name).string(); }
    static inline fs::path dir_;
};

TEST_F(StoreTools, ShowRingAndLog)
{
    QelResult r = RunQel({"xring", "info", File("HHZ.xrb")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("capacity:  64 blocks"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("channel:   DEMO.00.HHZ\n"), std::string::npos) << r.out;

    r = RunQel({"xring", "extract", "--blocks", "--start", "2023-11-14_23:01:00", "--end",
                "2023-11-14_23:01:30", File("HHZ.xrb")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;

    // 1700002860 is 2023-11-14_23:01:00 in seconds since 1970, the start used above, so both ways
    // to write a time are covered.
    r = RunQel({"xring", "extract", "--start", "1700002860", "--end", "1700002860.5", File("HHZ.xrb")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 51) << r.out;  // 100 Hz, both ends included

    r = RunQel({"log", "info", File("acquisition.log")});
    ASSERT_EQ(r.status, 0) << r.err;
    // With entries numbered 0000 to 0299, a buffer of 256 slots has wrapped once: the next entry
    // would go to slot 300 - 256 = 44, which therefore holds the oldest.
    EXPECT_NE(r.out.find("entries:     256 (oldest in slot 44"), std::string::npos) << r.out;
    r = RunQel({"log", "dump", "--limit", "2", File("acquisition.log")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("0298 clock"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0299 temp"), std::string::npos) << r.out;
    // The limit keeps the newest entries, so the third from the end must be absent.
    EXPECT_EQ(r.out.find("0297"), std::string::npos) << r.out;
}

TEST_F(StoreTools, BadInputsGiveReasons)
{
    fs::path cut = dir_ / "cut.xrb";
    fs::copy_file(File("HHZ.xrb"), cut, fs::copy_options::overwrite_existing);
    // The cut keeps the header, so the tool can compare the 100000 bytes left with the size
    // announced there.
    fs::resize_file(cut, 100000);
    // The first four cases reach a file and end with 1: absent, cut short, or in the other tool's
    // format. The rest fail on the command line and end with 2.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"xring", "info", File("missing.xrb")}, 1, "missing.xrb: No such file or directory"},
        {{"xring", "info", File("acquisition.log")}, 1, "not an X-block ring buffer"},
        {{"xring", "info", cut.string()}, 1, "cut.xrb: truncated: 100000 of the 267280 bytes its header announces"},
        {{"log", "dump", File("HHZ.xrb")}, 1, "not a log buffer"},
        {{"xring", "extract", "--start", "yesterday", File("HHZ.xrb")}, 2, "--start: cannot read 'yesterday' as a time"},
        {{"log", "dump", "--limit", "x", File("acquisition.log")}, 2, "bad --limit"},
        {{"log", "show", File("acquisition.log")}, 2, "unknown action 'show'"},
        {{"xring"}, 2, "missing action"},
    };
    for (const Case& c : cases) {
        QelResult r = RunQel(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1] << " " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

}  // namespace
