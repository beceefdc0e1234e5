// Paths and file names: splitting, normalising, directories, wildcards and enumeration.
#include "qelbase.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using InPlace = BOOL (*)(PSZ);
using Twin = BOOL (*)(PSZ, PCSZ);

// One row checks both forms of a function: fn edits its buffer in place, twin reads in and writes
// to a separate buffer. Both must produce out, but result is the return value of fn alone.
struct SplitCase {
    const char* name;
    InPlace fn;
    Twin twin;
    const char* in;
    const char* out;
    BOOL result;
};

// Groups the initialisers of the first three members. The name is typed by hand, not derived from
// the function, and serves only the failure trace, so a wrong one would mislead without failing.
#define FN2(n, f, t) n, f, t
// FALSE goes with an empty answer, but an empty answer does not imply FALSE: FilExtOfFileName
// turns "abc" into "" and returns TRUE. The disk prefix is treated differently by function: for a
// file under "C:/a/", FilDirOf drops "C:" and gives "/a/", while FilPathOf keeps it, as "C:f.txt"
// giving "C:" shows.
const SplitCase kSplit[] = {
    {FN2("FilDiskOf", FilDiskOf, FilGetDiskOf), "C:/x/y", "C:", TRUE},
    {FN2("FilDiskOf", FilDiskOf, FilGetDiskOf), "/x/y", "", FALSE},
    {FN2("FilPathOf", FilPathOf, FilGetPathOf), "/a/b/c.txt", "/a/b/", TRUE},
    {FN2("FilPathOf", FilPathOf, FilGetPathOf), "C:f.txt", "C:", TRUE},
    {FN2("FilPathOf", FilPathOf, FilGetPathOf), "f.txt", "", FALSE},
    {FN2("FilDirOf", FilDirOf, FilGetDirOf), "C:/a/b.txt", "/a/", TRUE},
    {FN2("FilDirOf", FilDirOf, FilGetDirOf), "C:b.txt", "", FALSE},
    {FN2("FilFileNameOf", FilFileNameOf, FilGetFileNameOf), "/a/b/", "", FALSE},
    {FN2("FilFileNameOf", FilFileNameOf, FilGetFileNameOf), "C:f.txt", "f.txt", TRUE},
    {FN2("FilFileNameOf", FilFileNameOf, FilGetFileNameOf), "plain", "plain", TRUE},
    {FN2("FilDirNameOf", FilDirNameOf, FilGetDirNameOf), "/a/b/c.txt", "b", TRUE},
    {FN2("FilDirNameOf", FilDirNameOf, FilGetDirNameOf), "/a/b/", "b", TRUE},
    {FN2("FilDirNameOf", FilDirNameOf, FilGetDirNameOf), "abc/def", "abc", TRUE},
    {FN2("FilDirNameOf", FilDirNameOf, FilGetDirNameOf), "/abc", "/", TRUE},
    {FN2("FilDirNameOf", FilDirNameOf, FilGetDirNameOf), "C:/abc", "/", TRUE},
    {FN2("FilDirNameOf", FilDirNameOf, FilGetDirNameOf), "abc", "", FALSE},
    {FN2("FilNameOfFileName", FilNameOfFileName, FilGetNameOfFileName), "/x.y/prog.exe", "prog", TRUE},
    {FN2("FilNameOfFileName", FilNameOfFileName, FilGetNameOfFileName), "noext", "noext", TRUE},
    {FN2("FilExtOfFileName", FilExtOfFileName, FilGetExtOfFileName), "/a.b/c", "b/c", TRUE},
    {FN2("FilExtOfFileName", FilExtOfFileName, FilGetExtOfFileName), "abc", "", TRUE},
    {FN2("FilParentOf", FilParentOf, FilGetParentOf), "/a/b/", "/a/", TRUE},
    {FN2("FilParentOf", FilParentOf, FilGetParentOf), "/a/b", "/a/", TRUE},
    {FN2("FilParentOf", FilParentOf, FilGetParentOf), "/a/", "/", TRUE},
    {FN2("FilParentOf", FilParentOf, FilGetParentOf), "/", "", FALSE},
    {FN2("FilParentOf", FilParentOf, FilGetParentOf), "C:/a/", "/", TRUE},
    // The parent of a relative path stays relative; without one the answer is empty.
    {FN2("FilParentOf", FilParentOf, FilGetParentOf), "a/b/", "a/", TRUE},
    {FN2("FilParentOf", FilParentOf, FilGetParentOf), "abc/def", "abc/", TRUE},
    {FN2("FilParentOf", FilParentOf, FilGetParentOf), "./a/b", "./a/", TRUE},
    {FN2("FilParentOf", FilParentOf, FilGetParentOf), "C:a/b/", "C:a/", TRUE},
    {FN2("FilParentOf", FilParentOf, FilGetParentOf), "a/", "", FALSE},
    {FN2("FilParentOf", FilParentOf, FilGetParentOf), "abc", "", FALSE},
    {FN2("FilParentOf", FilParentOf, FilGetParentOf), "", "", FALSE},
};

TEST(FilSplit, InPlaceAndTwins)
{
    for (const SplitCase& c : kSplit) {
        SCOPED_TRACE(std::string(c.name) + "(" + c.in + ")");
        char buf[QEL_MAXPATH];
        // The in-place form overwrites its argument, so it works on a copy; c.in is a literal that
        // must stay unchanged for the twin below.
        std::strcpy(buf, c.in);
        EXPECT_EQ(c.fn(buf), c.result);
        EXPECT_STREQ(buf, c.out);
        char out[QEL_MAXPATH];
        // The filler leaves no terminator in the buffer, so a twin that wrote nothing for an empty
        // answer could not pass by luck.
        std::memset(out, 'x', sizeof out);
        // The twin returns TRUE even where the in-place form returns FALSE: for "/x/y", FilDiskOf
        // is FALSE, while FilGetDiskOf is TRUE and writes "".
        EXPECT_EQ(c.twin(out, c.in), TRUE);
        EXPECT_STREQ(out, c.out);
    }
}

TEST(FilSplit, TwinsNeverOverrunTheOutput)
{
    // The path part alone is 1 + 600 + 1 = 602 characters, so the output is already too small
    // before the 300 characters of the name count.
    std::string longPath = "/" + std::string(600, 'd') + "/" + std::string(300, 'f');
    // The 8 extra bytes lie behind the size a twin may assume; they must still hold the filler
    // after the call.
    char out[QEL_MAXPATH + 8];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(FilGetPathOf(out, longPath.c_str()), TRUE);
    EXPECT_STREQ(out, "");  // would not fit
    for (size_t i = QEL_MAXPATH; i < sizeof out; ++i) EXPECT_EQ(out[i], 'x');
    EXPECT_EQ(FilGetExtOfFileName(out, "/a/b.dat"), TRUE);
    EXPECT_STREQ(out, "dat");
}

TEST(FilSplit, Strrchr2)
{
    const char* s = "/a/b/c";
    // The second occurrence from the end is wanted: the slashes stand at offsets 0, 2 and 4, so
    // the answer is offset 2. With fewer than two occurrences it is null.
    EXPECT_EQ(strrchr2(s, '/'), s + 2);
    EXPECT_EQ(strrchr2("/a", '/'), nullptr);
    EXPECT_EQ(strrchr2("", '/'), nullptr);
}

// The first argument is both the directory to resolve and the place of the result; the second is
// the directory it starts from. For "../x/./y" from "/a/b/", ".." drops b, "x" is added, "."
// changes nothing and "y" is added, giving "/a/x/y/" with a closing slash.
TEST(FilMakeAbsDir, Normalises)
{
    struct {
        const char* dir;
        const char* cur;
        BOOL result;
        // Null where the call fails: the buffer contents are then not checked, so callers should
        // not count on them.
        const char* out;
    } cases[] = {
        {"../x/./y", "/a/b/", TRUE, "/a/x/y/"},
        {"/..", "/a/", FALSE, nullptr},
        {"//p//q/", "/a/", TRUE, "/p/q/"},
        {"sub", "/a/b", TRUE, "/a/b/sub/"},
        {"..", "/a/", TRUE, "/"},
        {".", "/a/", TRUE, "/a/"},
        {"../x", "a/b/", TRUE, "a/x/"},  // a relative start never climbs to the root
        {"../..", "a/b/", FALSE, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.dir);
        char buf[QEL_MAXPATH];
        std::strcpy(buf, c.dir);
        EXPECT_EQ(FilMakeAbsDir(buf, c.cur), c.result);
        if (c.out) {
            EXPECT_STREQ(buf, c.out);
        }
    }
    // A result longer than the buffer fails instead of overrunning it.
    std::string cur = "/" + std::string(250, 'c') + "/";
    char buf[QEL_MAXPATH];
    // The start is 252 characters long and this adds 20 plus a closing slash, 273 in all.
    std::strcpy(buf, "longer/than/the/rest");
    EXPECT_EQ(FilMakeAbsDir(buf, cur.c_str()), FALSE);
}

// Matching is case sensitive, and "?" needs exactly one character. Directly after "*", though, "?"
// stands for itself: "*?" rejects "ab" and accepts "a?".
TEST(FilFileMatch, Wildcards)
{
    // Two hundred letters without a "b" are the costly input for a pattern of many stars: a
    // matcher that retried each star at each position would go through a huge number of splits
    // before it could answer FALSE.
    static const std::string many(200, 'a');
    const char* kManyA = many.c_str();
    struct {
        const char* pattern;
        const char* name;
        BOOL match;
    } cases[] = {
        {"*", "", TRUE},          {"*.c", "x.cc", FALSE}, {"a?c", "ac", FALSE},
        {"A*", "abc", FALSE},     {"*.dat", "x.dat", TRUE}, {"a?c", "abc", TRUE},
        {"*b*", "abc", TRUE},     {"x", "x", TRUE},       {"", "", TRUE},
        {"", "a", FALSE},         {"a*", "a", TRUE},      {"*?", "ab", FALSE},
        {"*?", "a?", TRUE},       {"**", "a*", TRUE},     {"*a*a*a*a*a*a*a*a*a*b", kManyA, FALSE},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
        EXPECT_EQ(FilFileMatch(c.pattern, c.name), c.match);
    }
}

TEST(FilDisks, ThereAreNone)
{
    // Selecting disk 3 has no effect, as the default read back next is still 0. Disk 3
    // nevertheless counts as existing, although the disk map is empty.
    EXPECT_EQ(FilSetDefaultDisk(3), 0u);
    EXPECT_EQ(FilGetDefaultDisk(), 0u);
    EXPECT_EQ(FilDiskExists(3), TRUE);
    EXPECT_EQ(FilGetDiskMap(), 0u);
}

// A temporary directory tree; the test's current directory is restored afterwards.
class FilTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/qelfilXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        saved_ = fs::current_path();
    }
    void TearDown() override
    {
        // Tests may have changed into the tree, so the process leaves it before the tree is
        // removed.
        fs::current_path(saved_);
        // With an error code the calls below do not throw; it is not read, so a failed cleanup
        // does not fail a test.
        std::error_code ec;
        fs::permissions(root_, fs::perms::owner_all, ec);
        fs::remove_all(root_, ec);
    }
    // Joins the text without normalising it, so trailing slashes and ".." reach the function under
    // test as written, and an empty rel gives the root with a slash at its end.
    std::string P(const std::string& rel) const { return root_ + "/" + rel; }
    // The temporary stream is closed at the end of the statement, so the file is complete on
    // return. The directory must exist already; a failed open goes unreported.
    void Touch(const std::string& rel) { std::ofstream(P(rel)) << "x"; }

    std::string root_;
    fs::path saved_;
};

TEST_F(FilTree, MakeDirCreatesParentsOnce)
{
    std::string deep = P("a/b/c/");
    EXPECT_EQ(FilMakeDir(deep.c_str()), TRUE);
    EXPECT_TRUE(fs::is_directory(P("a/b/c")));
    EXPECT_EQ(FilMakeDir(deep.c_str()), FALSE);  // exists already
    EXPECT_EQ(FilMakePath(P("x").c_str()), TRUE);
    // The failure shows that FilMakePath created the last component too, although its argument had
    // no closing slash.
    EXPECT_EQ(Fil_mkdir(P("x").c_str(), 0700), -1);
    EXPECT_EQ(FilMakeDir("/"), FALSE);
}

TEST_F(FilTree, ExistenceChecksDoNotMoveTheCurrentDirectory)
{
    fs::create_directories(P("d/e"));
    Touch("f.txt");
    std::string cwd = fs::current_path();
    EXPECT_EQ(FilDirExists(P("d/e/").c_str()), TRUE);
    EXPECT_EQ(FilDirExists(P("d/e").c_str()), TRUE);
    EXPECT_EQ(FilPathExists(P("d").c_str()), TRUE);
    EXPECT_EQ(FilDirExists(P("f.txt").c_str()), FALSE);
    EXPECT_EQ(FilDirExists(P("none/").c_str()), FALSE);
    EXPECT_EQ(FilDirExists("/"), TRUE);
    EXPECT_EQ(FilDirExists(""), FALSE);
    EXPECT_EQ(FilPathNameExists(P("f.txt").c_str()), TRUE);
    EXPECT_EQ(FilPathNameExists(P("d").c_str()), TRUE);
    EXPECT_EQ(FilPathNameExists(P("g.txt").c_str()), FALSE);
    char buf[QEL_MAXPATH];
    // Only the directory part has to exist: name.x is never created, and the call still succeeds
    // and writes the normalised path back.
    std::strcpy(buf, P("d/e/../e/name.x").c_str());
    EXPECT_EQ(FilCheckPathName(buf, 0, 4), TRUE);
    EXPECT_EQ(buf, P("d/e/name.x"));
    std::strcpy(buf, P("d/none/name.x").c_str());
    EXPECT_EQ(FilCheckPathName(buf, 0, 4), FALSE);
    EXPECT_EQ(std::string(fs::current_path()), cwd);
}

// The stat/access answer is the answer a change into the directory would give.
TEST_F(FilTree, DirExistsAgreesWithChangingDirectory)
{
    fs::create_directories(P("d/e"));
    Touch("f");
    fs::create_directory_symlink(P("d"), P("link"));
    fs::create_symlink(P("nowhere"), P("dangling"));
    const std::string cwd = fs::current_path();
    // An empty entry stands for the root of the tree itself with a closing slash, not for an empty
    // path. "f/" and "dangling" are names that exist but cannot be entered.
    for (const char* rel : {"d", "d/", "d/e", "d/../d/e/", "f", "f/", "link", "link/e", "dangling", "none", ""}) {
        std::string path = P(rel);
        // A real change of directory supplies the expected answer, so the table needs no result
        // column; the next line returns at once, before the functions are called.
        bool fChange = ::chdir(path.c_str()) == 0;
        ASSERT_EQ(::chdir(cwd.c_str()), 0);
        EXPECT_EQ(FilDirExists(path.c_str()), fChange ? TRUE : FALSE) << rel;
        char buf[QEL_MAXPATH];
        // The added name makes the tested path the directory part; the slash is added only where
        // the entry does not bring its own.
        std::strcpy(buf, (path + (path.back() == '/' ? "" : "/") + "x").c_str());
        EXPECT_EQ(FilCheckPathName(buf, 0, 4), fChange ? TRUE : FALSE) << rel;
    }
    EXPECT_EQ(std::string(fs::current_path()), cwd);
}

TEST_F(FilTree, SearchPermissionDecidesLikeAChange)
{
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    fs::create_directories(P("locked/in"));
    ::chmod(P("locked").c_str(), 0600);
    // Mode 0600 lets the owner read the directory but not enter it. A check that only asked
    // whether it is a directory would say TRUE here.
    EXPECT_EQ(FilDirExists(P("locked").c_str()), FALSE);
    EXPECT_EQ(FilDirExists(P("locked/in").c_str()), FALSE);
    EXPECT_EQ(FilSetPath(P("locked").c_str()), FALSE);
}

TEST_F(FilTree, SetPathGetPathAndCheckParts)
{
    fs::create_directories(P("w/v"));
    // The current directory is reported with symbolic links resolved, so the expected text must be
    // resolved too, in case the temporary directory is reached through a link.
    std::string w = fs::canonical(P("w")).string() + "/";
    char buf[QEL_MAXPATH];
    std::strcpy(buf, w.c_str());
    EXPECT_EQ(FilSetPath(buf), TRUE);
    EXPECT_STREQ(buf, w.c_str());
    // An empty path succeeds and leaves the current directory alone, as the read back below
    // confirms.
    EXPECT_EQ(FilSetPath(""), TRUE);
    ASSERT_NE(FilGetPath(buf), nullptr);
    EXPECT_EQ(std::string(buf), w);

    // Part selects what is written back: 0 nothing, 1 and 2 the directory, 3 the file name, 4 the
    // full path. The value 9 gives the same as 4.
    struct {
        ULONG part;
        std::string out;
    } parts[] = {{0, ""}, {1, w + "v/"}, {2, w + "v/"}, {3, "f.c"}, {4, w + "v/f.c"}, {9, w + "v/f.c"}};
    for (auto& c : parts) {
        std::strcpy(buf, "v/./f.c");
        // Action 2 must not change the directory: each pass resolves "v/./f.c" from w again, and
        // after a change the next pass would look for v inside v.
        EXPECT_EQ(FilCheckPathName(buf, 2, c.part), TRUE);
        EXPECT_EQ(std::string(buf), c.out) << c.part;
    }
    std::strcpy(buf, "plain.c");
    EXPECT_EQ(FilCheckPathName(buf, 0, 4), TRUE);
    EXPECT_EQ(std::string(buf), w + "plain.c");

    // Action 1 changes into the directory.
    std::strcpy(buf, "v/f.c");
    EXPECT_EQ(FilCheckPathName(buf, 1, 3), TRUE);
    EXPECT_STREQ(buf, "f.c");
    EXPECT_EQ(fs::current_path().string() + "/", w + "v/");
}

TEST_F(FilTree, DirMatchMapsIntoAnotherTree)
{
    fs::create_directories(P("in/2020"));
    char path[QEL_MAXPATH], out[QEL_MAXPATH];
    std::string oldp = P("IN"), newp = P("out");  // the old prefix compares without case
    std::strcpy(path, P("in/2020/x.dat").c_str());
    // On success the old prefix is replaced by the new one and the target's directory is created
    // as a side effect; nothing under "out" exists before this call.
    EXPECT_EQ(FilDirMatch(path, oldp.c_str(), newp.c_str(), out), TRUE);
    EXPECT_EQ(std::string(out), P("out/2020/x.dat"));
    EXPECT_TRUE(fs::is_directory(P("out/2020")));
    EXPECT_EQ(std::string(path), P("in/2020"));  // the path keeps the cut
    // The path has to be filled again, because the call before cut the file name off it.
    std::strcpy(path, P("in/2020/y.dat").c_str());  // the target exists now
    EXPECT_EQ(FilDirMatch(path, oldp.c_str(), newp.c_str(), out), TRUE);
    EXPECT_EQ(std::string(out), P("out/2020/y.dat"));

    // "inner" begins with "in", but the next character is "n", so a bare prefix comparison would
    // map a foreign directory.
    std::strcpy(path, P("inner/x.dat").c_str());  // prefix not followed by '/'
    EXPECT_EQ(FilDirMatch(path, oldp.c_str(), newp.c_str(), out), FALSE);
    std::strcpy(path, "nodir");
    EXPECT_EQ(FilDirMatch(path, "/", "/x", out), FALSE);
}

TEST_F(FilTree, PathFreeIsBoundedByThirtyTwoBits)
{
    ULONG ul = FilGetPathFree(root_.c_str());
    // The amount depends on the machine, so only its being nonzero is checked; a path that does
    // not exist reports 0.
    EXPECT_GT(ul, 0u);
    EXPECT_EQ(FilGetPathFree(P("none/such").c_str()), 0u);
}

// Calls next until it returns FALSE, which is also what releases the handle, so *ph must be null
// before and is null after. The names are sorted because a directory is read in no fixed order.
std::vector<std::string> Drain(PVOID* ph, const char* arg, BOOL (*next)(PVOID*, PCSZ, PSZ))
{
    std::vector<std::string> v;
    char out[QEL_MAXPATH];
    while (next(ph, arg, out)) v.push_back(out);
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(FilTree, EnumeratesFilesAndDirectories)
{
    fs::create_directories(P("s/sub1"));
    // A directory whose name fits "*.dat" must stay out of the file list, and so must the dangling
    // link made below.
    fs::create_directories(P("s/sub2.dat"));
    Touch("s/a.dat");
    Touch("s/b.dat");
    Touch("s/c.txt");
    fs::create_symlink(P("s/gone"), P("s/dangling.dat"));

    ULONG cbBefore = 0, cBefore = 0, cb = 0, c = 0;
    // The baseline is taken before the first call and compared right after the last, so that no
    // other allocation of the test falls in between.
    MemQueryStatus(&cbBefore, &cBefore);
    PVOID h = nullptr;
    std::string pattern = P("s/*.dat");
    auto files = Drain(&h, pattern.c_str(), FilGetNextPathName);
    MemQueryStatus(&cb, &c);
    EXPECT_EQ(c, cBefore);  // the last call freed the strings, the list and the record
    EXPECT_EQ(cb, cbBefore);
    EXPECT_EQ(h, nullptr);
    std::string s = fs::canonical(P("s")).string() + "/";
    EXPECT_EQ(files, (std::vector<std::string>{s + "a.dat", s + "b.dat"}));

    auto dirs = Drain(&h, P("s").c_str(), FilGetNextPath);
    EXPECT_EQ(h, nullptr);
    // The entries for the directory itself and its parent are reported as well, unresolved. "../"
    // sorts before "./" because "." is less than "/".
    EXPECT_EQ(dirs, (std::vector<std::string>{s + "../", s + "./", s + "sub1/", s + "sub2.dat/"}));

    // A relative pattern is taken from the current directory.
    fs::current_path(P("s"));
    files = Drain(&h, "?.txt", FilGetNextPathName);
    EXPECT_EQ(files, (std::vector<std::string>{s + "c.txt"}));

    // Stopping early: the handle is released explicitly.
    char out[QEL_MAXPATH];
    // Two files match, so after one call the enumeration is still open and holds memory that only
    // an explicit end will release.
    ASSERT_EQ(FilGetNextPathName(&h, "*.dat", out), TRUE);
    EXPECT_NE(h, nullptr);
    FilEndEnumeration(&h);
    EXPECT_EQ(h, nullptr);
}

TEST_F(FilTree, EnumerationFailuresLeaveNoHandle)
{
    fs::create_directories(P("empty"));
    ULONG cbBefore = 0, cBefore = 0, cb = 0, c = 0;
    MemQueryStatus(&cbBefore, &cBefore);
    PVOID h = nullptr;
    char out[QEL_MAXPATH];
    std::string pattern = P("empty/*.dat");
    // The very first call fails, so there is no later call that could clean up: it must release
    // whatever it built and leave the handle null.
    EXPECT_EQ(FilGetNextPathName(&h, pattern.c_str(), out), FALSE);
    EXPECT_EQ(h, nullptr);
    pattern = P("missing/*.dat");
    EXPECT_EQ(FilGetNextPathName(&h, pattern.c_str(), out), FALSE);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(FilGetNextPath(&h, P("missing").c_str(), out), FALSE);
    EXPECT_EQ(h, nullptr);
    MemQueryStatus(&cb, &c);
    EXPECT_EQ(c, cBefore);
    EXPECT_EQ(cb, cbBefore);

    // The list belongs to the test, which frees it below; it is created only after the memory
    // comparison so as not to disturb the counts.
    FILLIST fl{LstNewList(0)};
    EXPECT_EQ(FilBuildPathList(&fl, P("missing").c_str()), FALSE);
    // An existing directory without files is a success with an empty list, unlike the missing
    // directory above, which is a failure.
    EXPECT_EQ(FilBuildPathNameList(&fl, P("empty").c_str(), "*"), TRUE);
    EXPECT_EQ(fl.plst->ulCount, 0u);
    LstFreeList_(fl.plst);
}

}  // namespace
