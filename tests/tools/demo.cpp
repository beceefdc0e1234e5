// qel demo: runs in a directory it makes, writes its log there, and reports its checks.
#include "support/run_qel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace fs = std::filesystem;

namespace {
// Runs the tool's demo command as a separate process and judges it by exit status, printed text
// and the files it leaves. Both tests work inside a Scratch, whose directory exists from
// construction until the end of the test, so the paths they hand to the tool must lie under it and
// be checked before it goes.
struct Scratch {
    Scratch()
    {
        // mkdtemp overwrites the six X characters in place, so it needs this writable string, and
        // dir can only be set afterwards.
        std::string tmpl = (fs::temp_directory_path() / "qeldemo.XXXXXX").string();
        if (!mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed";
        dir = tmpl;
    }
    ~Scratch()
    {
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
};
}  // namespace

TEST(QelDemo, DefaultDirectoryIsMadeAndEveryCheckHolds)
{
    Scratch s;
    QelResult r = RunQel({"demo"}, s.dir.string());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("(created)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("all checks hold"), std::string::npos);
    EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
    ASSERT_TRUE(fs::is_directory(s.dir / "qel-demo"));
    bool log = false;
    for (auto& e : fs::directory_iterator(s.dir / "qel-demo"))
        log |= std::regex_match(e.path().filename().string(), std::regex(R"(QELDEMO\.[0-9]{8}\.log)"));
    EXPECT_TRUE(log) << "the daily log lies in the demo directory";
    EXPECT_FALSE(fs::exists(s.dir / "panic.log"));

    // A second run uses the existing directory.
    r = RunQel({"demo", (s.dir / "qel-demo").string()}, s.dir.string());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("(existing directory)"), std::string::npos);
}

TEST(QelDemo, UnusableDirectoryAndUsage)
{
    Scratch s;
    std::ofstream(s.dir / "file") << "x";
    QelResult r = RunQel({"demo", (s.dir / "file").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a directory"), std::string::npos) << r.err;
    // The parent is a regular file, so the directory cannot be created whatever the permissions
    // are.
    r = RunQel({"demo", (s.dir / "file" / "sub").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot create"), std::string::npos) << r.err;
    r = RunQel({"demo", "a", "b"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("too many arguments"), std::string::npos);
}
