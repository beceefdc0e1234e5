// The viewer's pick view: a pick file's events and a nested pick table photographed with
// --screenshot, and the Update command writing the file back with a backup.
#include "qelacq.h"
#include "qelpm.h"
#include "support/gui.h"
#include "support/scratch_dir.h"
#include "support/pick_fixture.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Each test gets a fresh pick file with three events, runs the viewer on it as a separate process
// and examines what comes back: screenshots, the rewritten file with its backup, or the error
// text. The fixture writes the file through the same library that later reads it back. RunView and
// RunViewErr differ only in whether standard error is dropped or captured, and both give -1 if the
// shell did not exit normally.
int RunView(const std::string& args)
{
    std::string cmd = std::string(QEL_BINARY_DIR) + "/tools/qelview " + args + " >/dev/null 2>&1";
    int rc = system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Binary mode keeps every byte, so two files can be compared through their strings. A file that
// cannot be opened gives an empty string.
std::string Slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Runs the viewer and returns its exit code; its standard error goes to errText.
int RunViewErr(const std::string& args, std::string* errText, const std::string& errFile)
{
    // Standard error goes through a file because system() hands back only a status. The file is
    // complete once the call returns.
    std::string cmd = std::string(QEL_BINARY_DIR) + "/tools/qelview " + args + " >/dev/null 2>" + errFile;
    int rc = system(cmd.c_str());
    *errText = Slurp(errFile);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Builds the input anew for every test, so the test that updates the file cannot affect the
// others.
class QelViewPick : public ::testing::Test {
protected:
    void SetUp() override
    {
        QEL_REQUIRE_X();
        if (!std::filesystem::exists(std::string(QEL_BINARY_DIR) + "/tools/qelview")) GTEST_SKIP() << "qelview not built";
        LST* events = LstNewList(0);
        for (int i = 0; i < 3; ++i) {
            char name[16];
            snprintf(name, sizeof name, "EV%02d", i);
            // Appending keeps the order EV00, EV01, EV02, one hour apart. The update test relies
            // on EV00 being the first element.
            LstInsert(events, qeltest::MakeEvent(1000u * (uint32_t)(i + 1), name, 1.7e9 + 3600.0 * i), LST_AT_END);
        }
        file = dir.File("events.pik");
        ASSERT_EQ(PikWritePickFile(file.c_str(), nullptr, nullptr, nullptr, events), 0u);
        // The list is needed only for writing; the tests work from the file.
        PikFreeLists(nullptr, nullptr, nullptr, &events);
    }
    qeltest::ScratchDir dir;
    std::string file;
};

TEST_F(QelViewPick, EventTableAndNestedPickTable)
{
    const std::string shotEvents = qeltest::ShotPath("qelview_pick_events.png");
    const std::string shotPicks = qeltest::ShotPath("qelview_pick_picks.png");
    ASSERT_EQ(RunView("pick " + file + " --screenshot " + shotEvents), 0);
    ASSERT_EQ(RunView("pick " + file + " --open Pick --screenshot " + shotPicks), 0);
    // The colours are asked of the library rather than written as numbers, so the counts follow
    // its palette.
    const unsigned long dark = (unsigned long)EmuQueryRGBColor(CLR_DARKGRAY);
    const unsigned long pale = (unsigned long)EmuQueryRGBColor(CLR_PALEGRAY);
    qeltest::Image ev, pk;
    ASSERT_TRUE(qeltest::ReadPng(shotEvents, &ev));
    ASSERT_TRUE(qeltest::ReadPng(shotPicks, &pk));
    EXPECT_GT(ev.width, 600u);
    // The limit scales with the picture: at least a quarter of all its pixels must have the grid
    // colour.
    EXPECT_GT(ev.Count(dark), (size_t)ev.width * ev.height / 4) << "the grid";
    EXPECT_GT(ev.Count(pale), 2000u) << "the headers";
    EXPECT_GT(ev.Count(0), 500u) << "black text";
    EXPECT_LT(pk.width, ev.width) << "the nested table is 3/4 of its parent";
    EXPECT_GT(pk.Count(dark), (size_t)pk.width * pk.height / 4);
    EXPECT_GT(pk.Count(0), 300u);
    // associations open through the association view, each row with its pick's fields
    const std::string shotAssoc = qeltest::ShotPath("qelview_pick_associations.png");
    // The slash names a table within a table: first the event's solutions, then the associations
    // of one. Being a level deeper, its picture must be narrower than that of the picks.
    ASSERT_EQ(RunView("pick " + file + " --open Solution/Association --screenshot " + shotAssoc), 0);
    qeltest::Image as;
    ASSERT_TRUE(qeltest::ReadPng(shotAssoc, &as));
    EXPECT_LT(as.width, pk.width);
    EXPECT_GT(as.Count(0), 300u);
    ASSERT_EQ(RunView("pick " + file + " --open Solution/Magnitude --screenshot " + dir.File("m.png")), 0);
    ASSERT_EQ(RunView("pick " + file + " --open Comment --screenshot " + dir.File("c.png")), 0);
    // For failing runs only a nonzero code is required, not a particular one.
    EXPECT_NE(RunView("pick " + file + " --open NoSuchField --screenshot " + dir.File("x.png")), 0);
    EXPECT_NE(RunView("pick " + dir.File("missing.pik") + " --screenshot " + dir.File("x.png")), 0);
    EXPECT_NE(RunView("pick"), 0);
}

TEST_F(QelViewPick, UpdateWritesTheFileBackAndKeepsABackup)
{
    // Taken before the viewer runs, because the update replaces the file and the backup has to
    // match the old bytes.
    const std::string before = Slurp(file);
    ASSERT_EQ(RunView("pick " + file + " --update"), 0);
    EXPECT_EQ(Slurp(file + ".bak"), before);
    LST* events = nullptr;
    ASSERT_EQ(PikReadPickFile(file.c_str(), nullptr, nullptr, nullptr, &events, nullptr), 0u);
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(events->ulCount, 3u);
    EVENT* e = static_cast<EVENT*>(events->pliFirst->pData);
    EXPECT_STREQ(e->EventAStruct.Name, "EV00");
    // the editor set the update flags of everything it showed to '0'
    EXPECT_EQ(e->EventAStruct.Update[0], '0');
    PikFreeLists(nullptr, nullptr, nullptr, &events);
}

TEST_F(QelViewPick, AFileThatCannotBeShownIsNamedWithTheReason)
{
    const std::string ini = dir.File("some.ini"), text = dir.File("notes.txt"), cut = dir.File("cut.pik");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the viewer opens it.
    std::ofstream(ini) << "[ Qel ]\nFormat = text\n";
    std::ofstream(text) << "picks of yesterday\n";
    const std::string whole = Slurp(file);
    // Only the first 100 bytes are kept, so the file starts like a real pick file and then breaks
    // off.
    std::ofstream(cut, std::ios::binary) << whole.substr(0, 100);
    struct Case {
        std::string file;
        const char* reason;
    } cases[] = {
        {dir.File("missing.pik"), ": cannot be opened: No such file or directory\n"},
        {ini, ": an INI text file, not a pick file (pick files are binary)\n"},
        {text, ": a text file, not a pick file (pick files are binary)\n"},
        {dir.path().string(), ": a directory, not a pick file\n"},
        {cut, ": a damaged pick file (read status "},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(RunViewErr("pick " + c.file, &err, dir.File("err.txt")), 1) << c.file;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. It lets the damaged file's message go on with a read status that is not fixed
        // here.
        EXPECT_EQ(err.rfind("qelview: " + c.file + c.reason, 0), 0u) << err;
    }
}

}  // namespace
