// Error reporting: the six sinks, the error-block table, the checking wrappers and panic.log.
#include "qelbase.h"
#include "support/scratch_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed
// comparison in the test that reads it.
std::string ReadFile(const fs::path& p)
{
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// What the callbacks saw.
struct Seen {
    // Popups, reports and records collect one entry per callback call, in order, so a test can
    // count the calls as well as read them.
    std::vector<std::string> popups;
    std::vector<std::pair<ULONG, std::string>> reports;
    std::vector<std::vector<unsigned char>> records;
    // Overwritten on each send, unlike records, so it describes the last send alone.
    std::vector<ULONG> words;  // 0, class, category, type, length
    // Returned by Send. A test that wants a failing send sets it after Reset, which puts it back
    // to 0.
    ULONG ulSendStatus = 0;
} g;

ULONG Popup(PCSZ psz)
{
    g.popups.emplace_back(psz);
    return 0;
}
void Report(ULONG sev, PCSZ psz) { g.reports.emplace_back(sev, psz); }
// Copies the record byte for byte, so the tests check offsets in what was sent and need no
// structure declaration. The copy also stays valid after the reporting call has returned.
ULONG Send(ULONG ul0, ULONG cls, ULONG cat, ULONG type, void* p, ULONG cb)
{
    g.words = {ul0, cls, cat, type, cb};
    auto* b = static_cast<unsigned char*>(p);
    g.records.emplace_back(b, b + cb);
    return g.ulSendStatus;
}

void Reset() { g = Seen{}; }

// The table's cursor never moves back, so a table test needs a process of its own (CTest runs
// every test case alone); in a run of the whole program only the first of them runs.
bool ClaimFreshTable()
{
    static bool claimed = false;
    // exchange returns the old value: the first caller gets false back and so claims the table,
    // while every later caller in this process is refused and skips its test.
    return !std::exchange(claimed, true);
}

// The text of a record field at an offset, up to its NUL or its size.
std::string Field(const std::vector<unsigned char>& r, size_t off, size_t size)
{
    // The string is built with its full size first, so the search for a NUL cannot run past the
    // field. A field filled to its last byte has no NUL, find gives npos and substr keeps it
    // whole.
    std::string s(reinterpret_cast<const char*>(r.data() + off), size);
    return s.substr(0, s.find('\0'));
}

// Selects the print sink on each call, so it replaces whatever sink was set and the caller must
// choose again afterwards. The text goes through a "%s" format, so percent signs in it would not
// be interpreted.
std::string PrintLine(ULONG sev, ULONG err, PCSZ file, ULONG line, PCSZ text)
{
    EXPECT_TRUE(ErrInitialize(ERRTYPE_PRINT, "TASK"));
    CaptureStdout();
    // Any start value other than 1 would do; it shows that the report itself wrote the 1.
    ULONG link = 77;
    ErrPutError(nullptr, 0.0, sev, err, file, line, &link, "%s", text);
    std::string out = GetCapturedStdout();
    EXPECT_EQ(link, 1u) << "the print sink yields 1";
    return out;
}

}  // namespace

// ----- table (each of these needs a fresh process, as CTest runs them) -----------------------------

TEST(ErrorTable, FortyNineReportsFillIt_TheFiftiethGetsOne_ClearingMakesNoRoom)
{
    if (!ClaimFreshTable()) GTEST_SKIP() << "needs a fresh error-block table";
    Reset();
    // Before ErrInitialize the error type is the table's.
    for (ULONG i = 2; i <= 50; ++i) {
        ULONG link = 0;
        ErrPutError(nullptr, 0.0, SEV_WARNING, 200 + i, "/src/links.c", i, &link, "report %u", i);
        // Fatal on a mismatch, because the later checks rely on block i holding report i.
        ASSERT_EQ(link, i);
    }
    ULONG link = 0;
    ErrPutError(nullptr, 0.0, SEV_WARNING, 300, "x.c", 1, &link, "one too many");
    // 1 is the number of the preset out-of-space block, so a caller whose report found no room
    // still gets a number it can look up.
    EXPECT_EQ(link, 1u);
    const ERRINFO* e = ErrGetError(17);
    EXPECT_EQ(e->ulError, 217u);
    EXPECT_STREQ(e->szMessage, "report 17");
    // The directory part of /src/links.c is dropped before the name is stored.
    EXPECT_STREQ(e->pszFile, "links.c");
    EXPECT_EQ(e->ulLine, 17u);
    ErrClearError(5);
    // A cleared block reads back as the preset one, not as its old text.
    EXPECT_STREQ(ErrGetError(5)->szMessage, "Out of error space");
    // Block 5 was cleared only after the table had already answered 1, and it is not handed out
    // again. A block cleared before that point is reused, as LinksSeveritiesClearingAndWrapAround
    // shows with block 3.
    ErrPutError(nullptr, 0.0, SEV_WARNING, 300, "x.c", 1, &link, "still full");
    EXPECT_EQ(link, 1u) << "the cursor never moves back";
}

TEST(ErrorTable, LinksSeveritiesClearingAndWrapAround)
{
    if (!ClaimFreshTable()) GTEST_SKIP() << "needs a fresh error-block table";
    Reset();
    ASSERT_TRUE(ErrInitialize(ERRTYPE_POPUP, nullptr, 0x55u, Popup));
    EXPECT_EQ(ErrGetHAB(), 0x55u);
    // linkIn is the block the new report should point to. The report overwrites the variable with
    // its own block number, which is what the lambda returns.
    auto put = [](ULONG linkIn, PCSZ text) {
        ULONG link = linkIn;
        char file[] = "/tmp/transient.c";  // the block must not keep this buffer
        ErrPutError(nullptr, 0.0, SEV_INFO, 500, file, 9, &link, "%s", text);
        // Leaves the terminating NUL in place, so a block that had kept this pointer would show a
        // string of z characters and not transient.c.
        std::memset(file, 'z', sizeof file - 1);
        return link;
    };
    EXPECT_EQ(put(0, "a"), 2u);
    EXPECT_EQ(put(0, "b"), 3u);
    EXPECT_STREQ(ErrGetError(2)->pszFile, "transient.c");
    // The first argument is the link to store and the second the block that receives it: block 3
    // now points to block 2.
    ErrLinkError(2, 3);
    EXPECT_EQ(ErrGetError(3)->ulLink, 2u);
    ErrLinkError(2, 49);  // unused block: nothing happens
    // Block 7 is still unused here and block 1 is preset, yet the link is stored. Only the block
    // being changed has to be in use, not the one it names.
    ErrLinkError(7, 1);
    EXPECT_EQ(ErrGetError(1)->ulLink, 7u);
    ErrChangeError(3, SEV_ERROR);
    EXPECT_EQ(ErrGetError(3)->ulSeverity, SEV_ERROR);
    EXPECT_EQ(put(3, "c"), 4u);
    EXPECT_EQ(ErrGetError(4)->ulLink, 3u) << "link to a used block is kept";
    EXPECT_EQ(put(49, "d"), 5u);
    EXPECT_EQ(ErrGetError(5)->ulLink, 0u) << "link to a free block is dropped";
    // Cleared while the cursor is still short of the end, so block 3 becomes the one free slot
    // found after the wrap below.
    ErrClearError(3);
    // Clearing the preset blocks 0 and 1 has no effect; both must go on answering out of space.
    ErrClearError(0);
    ErrClearError(1);
    EXPECT_EQ(ErrGetError(0)->ulError, ERR_OUTOFSPACE);
    EXPECT_EQ(ErrGetError(1)->ulError, ERR_OUTOFSPACE);
    std::string longText(400, 'x');
    EXPECT_EQ(put(0, longText.c_str()), 6u);
    // The 400 characters are cut to 255, which with the terminating NUL makes 256 bytes.
    EXPECT_EQ(std::strlen(ErrGetError(6)->szMessage), 255u);
    // The cursor goes on to the end before it looks back, so the cleared block 3 is passed over
    // until 50 has been given out.
    for (ULONG i = 7; i <= 50; ++i) ASSERT_EQ(put(0, "fill"), i);
    EXPECT_EQ(put(0, "wraps to the cleared slot"), 3u);
    EXPECT_EQ(put(0, "full"), 1u);
    // Informational reports go to the table without calling the popup, although the sink type is
    // ERRTYPE_POPUP.
    EXPECT_TRUE(g.popups.empty());
}

TEST(ErrorTable, ReportsFromSeveralThreadsTakeDistinctSlots)
{
    if (!ClaimFreshTable()) GTEST_SKIP() << "needs a fresh error-block table";
    ASSERT_TRUE(ErrInitialize(ERRTYPE_POPUP, nullptr, 0u, Popup));
    // One vector per thread, so the threads need no lock of their own and any clash has to come
    // from the table. They are read only after the joins.
    std::vector<ULONG> got[4];
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &got] {
            for (int i = 0; i < 13; ++i) {
                ULONG link = 0;
                ErrPutError(nullptr, 0.0, SEV_INFO, ULONG(t), "t.c", ULONG(i), &link, "thread %d", t);
                got[t].push_back(link);
            }
        });
    for (auto& th : threads) th.join();
    std::vector<ULONG> all;
    // This g is a thread's vector and hides the global g that holds the callback records.
    for (auto& g : got) all.insert(all.end(), g.begin(), g.end());
    std::sort(all.begin(), all.end());
    // Four threads with 13 reports each make 52. Blocks 2 to 50 take 49 of them and the other
    // three get 1, so a slot given out twice would break the sorted comparison.
    std::vector<ULONG> want(3, 1u);  // 52 reports, 49 slots
    for (ULONG i = 2; i <= 50; ++i) want.push_back(i);
    EXPECT_EQ(all, want);
    for (ULONG i = 2; i <= 50; ++i) {
        // The error code and the text both carry the thread number, so a block written by two
        // threads at once would show as a disagreement between them.
        const ERRINFO* e = ErrGetError(i);
        EXPECT_EQ(std::string(e->szMessage), "thread " + std::to_string(e->ulError));
    }
}

// An open popup holds nothing: another thread's warning is stored while it waits for the user.
namespace {
std::mutex mtxPopup;
std::condition_variable cvPopup;
bool fPopupOpen = false, fPopupAnswered = false;

// Runs on the reporting thread and stays inside the callback until the test answers. wait_for
// releases mtxPopup while it sleeps, which lets the test set the answer; the ten-second bound
// keeps a missing answer from hanging the program.
ULONG WaitingPopup(PCSZ)
{
    std::unique_lock<std::mutex> lk(mtxPopup);
    fPopupOpen = true;
    cvPopup.notify_all();
    cvPopup.wait_for(lk, std::chrono::seconds(10), [] { return fPopupAnswered; });
    return 0;
}
}  // namespace

TEST(ErrorTable, OpenPopupDoesNotHoldTheTable)
{
    if (!ClaimFreshTable()) GTEST_SKIP() << "needs a fresh error-block table";
    ASSERT_TRUE(ErrInitialize(ERRTYPE_POPUP, nullptr, 0u, WaitingPopup));
    ULONG linkCritical = 99;
    std::thread critical([&linkCritical] {
        ErrPutError(nullptr, 0.0, SEV_ERROR, ERR_ASSERT, "c.c", 1, &linkCritical, "stop");
    });
    {
        std::unique_lock<std::mutex> lk(mtxPopup);
        // Makes sure the popup is open before the second report is made. The flag is the
        // predicate, so the wait also succeeds when the notification came before this thread
        // started waiting.
        ASSERT_TRUE(cvPopup.wait_for(lk, std::chrono::seconds(10), [] { return fPopupOpen; }));
    }
    ULONG link = 0;
    // Made while the other thread is still inside its popup callback, since fPopupAnswered is set
    // only afterwards.
    ErrPutError(nullptr, 0.0, SEV_WARNING, 12, "w.c", 2, &link, "meanwhile");
    {
        std::lock_guard<std::mutex> lk(mtxPopup);
        fPopupAnswered = true;
    }
    cvPopup.notify_all();
    // linkCritical is written by the other thread, so it may be read only after this join.
    critical.join();
    // Block 2 is the first free one, so the critical report took no slot; its own link went from
    // 99 to 0.
    EXPECT_EQ(link, 2u);
    EXPECT_STREQ(ErrGetError(2)->szMessage, "meanwhile");
    EXPECT_EQ(linkCritical, 0u);
}

// A checking wrapper frees only a block that its own report made, even when the sink is
// changed while the report is under way: a failed send's status names no block.
namespace {
// Changes the sink in the middle of a report and then fails with 5. That value is also the number
// of a block in use, so code that took the status for a block number would clear a block that
// belongs to someone else.
ULONG SendThenChooseTheTable(ULONG, ULONG, ULONG, ULONG, void*, ULONG)
{
    EXPECT_TRUE(ErrInitialize(ERRTYPE_POPUP, nullptr, 0u, Popup));
    return 5;
}
}  // namespace

TEST(ErrorTable, WrapperKeepsBlocksWhenTheSinkChangesMeanwhile)
{
    if (!ClaimFreshTable()) GTEST_SKIP() << "needs a fresh error-block table";
    ASSERT_TRUE(ErrInitialize(ERRTYPE_POPUP, nullptr, 0u, Popup));
    // Fills blocks 2 to 5, so that the status 5 returned by the send callback matches a block with
    // known contents.
    for (ULONG i = 2; i <= 5; ++i) {
        ULONG link = 0;
        ErrPutError(nullptr, 0.0, SEV_INFO, i, "k.c", i, &link, "kept %u", i);
        ASSERT_EQ(link, i);
    }
    ASSERT_TRUE(ErrInitialize(ERRTYPE_DDA, "T", 0u, 0u, 0u, SendThenChooseTheTable));
    CaptureStdout();
    // The wrapper returns the 3 it was given, not the send status 5. Output is captured because a
    // failed send prints the unsent report.
    EXPECT_EQ(ErrDosError("d.c", 1, 3), 3u);
    EXPECT_NE(GetCapturedStdout().find("DdaSendResource failed with error 5"), std::string::npos);
    EXPECT_STREQ(ErrGetError(5)->szMessage, "kept 5");
}

// ----- popup sink: critical errors ---------------------------------------------------------------

TEST(ErrorPopup, CriticalErrorsPopUpAndStoreNothing)
{
    Reset();
    ASSERT_TRUE(ErrInitialize(ERRTYPE_POPUP, nullptr, 1u, Popup));
    // Takes the texts of all blocks before and after, so the test compares states and does not
    // need a fresh table.
    auto table = [] {
        std::vector<std::string> v;
        for (ULONG i = 0; i < ERR_NUMBLOCKS; ++i) v.emplace_back(ErrGetError(i)->szMessage);
        return v;
    };
    auto before = table();
    ULONG link = 33;
    ErrPutError(nullptr, 0.0, SEV_ERROR, ERR_NULL, "/a/b/mem.c", 12, &link, "lost %s", "it");
    EXPECT_EQ(link, 0u);
    ASSERT_EQ(g.popups.size(), 1u);
    EXPECT_EQ(g.popups[0], "mem.c:12 Null Error\nlost it\nPress OK to continue or CANCEL to abort");
    // A null link pointer is allowed when the caller does not want a number back. Code 42 has no
    // title of its own and gets the general "Critical Error".
    ErrPutError(nullptr, 0.0, SEV_ERROR, 42, "f.c", 1, nullptr, "odd");
    EXPECT_EQ(g.popups.at(1), "f.c:1 Critical Error\nodd\nPress OK to continue or CANCEL to abort");
    EXPECT_EQ(ErrBoolError("f.c", 9, FALSE), 0u);
    EXPECT_EQ(g.popups.at(2), "f.c:9 Boolean Error\nFALSE return code.\nPress OK to continue or CANCEL to abort");
    EXPECT_EQ(table(), before) << "nothing stored";
}

// ----- print and log sinks -----------------------------------------------------------------------

TEST(ErrorPrint, LineLayout)
{
    std::string out = PrintLine(SEV_WARNING, 12, "ini.c", 3, "x");
    // Six digits of time, the file name right-aligned in eight columns, the line and the error
    // code in four digits each, and the severity letter between them: ini.c has five characters,
    // hence three blanks.
    EXPECT_TRUE(std::regex_match(out, std::regex(R"([0-9]{6}\(   ini\.c:0003\)W0012 x\n)"))) << out;
}

TEST(ErrorPrint, FileNamesSeverityLettersAndTemplates)
{
    struct Case {
        ULONG sev, err;
        PCSZ file;
        ULONG line;
        PCSZ text;
        const char* expect;  // the line after the time of day
    } cases[] = {
        {SEV_ERROR, 1, "/usr/src/qel/links.c", 12345, "t", "( links.c:12345)E0001 t"},
        {SEV_INFO, 0, nullptr, 0, "t", "( Unknown:0000)I0000 t"},
        {SEV_DEBUG, 9, "averyverylongname.cpp", 1, "t", "(averyver:0001)D0009 t"},
        {SEV_AREA(1), 5, "a.c", 1, "t", "(     a.c:0001)a0005 t"},
        {SEV_AREA(12), 5, "a.c", 1, "t", "(     a.c:0001)l0005 t"},
        {SEV_ERROR | SEV_AREA(1), 5, "a.c", 1, "t", "(     a.c:0001)a0005 t"},
        {0, 5, "a.c", 1, "t", "(     a.c:0001) 0005 t"},
        {SEV_ERROR, ERR_OPEN, "a.c", 1, "f", "(     a.c:0001)E0100 Open failed on file: f"},
        {SEV_ERROR, ERR_MALLOC, "a.c", 1, "whatever", "(     a.c:0001)E0103 Malloc failed"},
        {SEV_ERROR, ERR_FORMAT, "a.c", 1, "y.dat", "(     a.c:0001)E0107 Bad format in file: y.dat"},
    };
    for (const Case& c : cases) {
        std::string out = PrintLine(c.sev, c.err, c.file, c.line, c.text);
        // Stops the test on short output, as substr(6) throws when the string has fewer than six
        // characters.
        ASSERT_GE(out.size(), 7u);
        // The first six characters are the time of day, which differs between runs.
        EXPECT_EQ(out.substr(6), std::string(c.expect) + "\n");
    }
}

TEST(ErrorPrint, LongTextsAreCutNotOverrun)
{
    std::string huge(2000, 'q');
    std::string out = PrintLine(SEV_ERROR, 1, "a.c", 1, huge.c_str());
    // The 27 characters before the text count towards the limit: six of time and 21 from the
    // parenthesis to the blank after E0001.
    EXPECT_EQ(out.size(), 511u + 1u);
    out = PrintLine(SEV_ERROR, ERR_OPEN, "a.c", 1, huge.c_str());
    // Here the filled-in template has its own, tighter limit of 127 characters. Its fixed words
    // take 21 of them, which leaves 106 of the 2000 q characters.
    EXPECT_EQ(out.size(), 6u + 21u + 127u + 1u);
    EXPECT_NE(out.find("Open failed on file: qqq"), std::string::npos);
    EXPECT_TRUE(ErrInitialize(ERRTYPE_PRINT, "TASK"));
    CaptureStdout();
    ErrPutError(nullptr, 0.0, SEV_INFO, 1, "a.c", 1, nullptr, nullptr);
    EXPECT_EQ(GetCapturedStdout().substr(6), "(     a.c:0001)I0001 \n") << "null format: empty text";
}

TEST(ErrorLog, DailyLogFileAndPrintLog)
{
    // The log names carry no directory, so the test must run inside the scratch directory for the
    // files to land there.
    qeltest::ScratchDir tmp(qeltest::ScratchDir::kEnter);
    ASSERT_TRUE(ErrInitialize(ERRTYPE_LOG, "MYTASK"));
    CaptureStdout();
    ErrPutError(nullptr, 0.0, SEV_ERROR, 7, "w.c", 5, nullptr, "logged %d", 1);
    // A task name given with the report picks the file for that one report; a null one uses the
    // name from ErrInitialize.
    ErrPutError("OTHER", 0.0, SEV_ERROR, 7, "w.c", 6, nullptr, "other task");
    EXPECT_EQ(GetCapturedStdout(), "") << "type 6 writes the file only";
    // A null task keeps the name set before. That is why the third report lands in the MYTASK
    // file, behind the first.
    ASSERT_TRUE(ErrInitialize(ERRTYPE_PRINTLOG, nullptr));
    CaptureStdout();
    ErrPutError(nullptr, 0.0, SEV_WARNING, 8, "w.c", 7, nullptr, "both");
    std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("(     w.c:0007)W0008 both\n"), std::string::npos);

    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(tmp.path())) names.push_back(e.path().filename().string());
    // Directory order is unspecified; after sorting, MYTASK comes before OTHER.
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u);
    std::regex nameRe(R"((MYTASK|OTHER)\.(19|20|21)[0-9]{6}\.log)");
    EXPECT_TRUE(std::regex_match(names[0], nameRe)) << names[0];
    EXPECT_TRUE(std::regex_match(names[1], nameRe)) << names[1];
    std::string mine = ReadFile(tmp.path() / names[0]);
    EXPECT_TRUE(std::regex_match(mine, std::regex(R"([0-9]{6}\(     w\.c:0005\)E0007 logged 1\n)"
                                                  R"([0-9]{6}\(     w\.c:0007\)W0008 both\n)")))
        << mine;
    EXPECT_NE(ReadFile(tmp.path() / names[1]).find("other task"), std::string::npos);

    // A task name too long for a file name: cut, never overrun; the file cannot be made and is
    // skipped silently. A long name that fits is used whole.
    CaptureStdout();
    std::string tooLong(400, 'T');
    ErrPutError(tooLong.c_str(), 0.0, SEV_ERROR, 7, "w.c", 8, nullptr, "x");
    std::string longTask(240, 'T');
    ErrPutError(longTask.c_str(), 0.0, SEV_ERROR, 7, "w.c", 8, nullptr, "x");
    // Both lines are still printed, so a log file that cannot be made does not stop the print half
    // of the sink.
    EXPECT_EQ(GetCapturedStdout().size(), 2 * std::string("123456(     w.c:0008)E0007 x\n").size());
    size_t n = 0;
    for (auto& e : fs::directory_iterator(tmp.path())) {
        std::string f = e.path().filename().string();
        if (f[0] == 'T') {
            // The suffix is a dot, eight date digits and .log, 13 characters in all, so this name
            // is 253 long.
            EXPECT_EQ(f.size(), 240u + 13u);
        }
        ++n;
    }
    // MYTASK, OTHER and the 240-character task; the 400-character one left no file behind.
    EXPECT_EQ(n, 3u);
}

// ----- report and send sinks ---------------------------------------------------------------------

TEST(ErrorReport, CallbackGetsSeverityAndText)
{
    Reset();
    ASSERT_TRUE(ErrInitialize(ERRTYPE_REPORT, nullptr, Report));
    ULONG link = 5;
    ErrPutError(nullptr, 0.0, SEV_INFO, ERR_OPEN, "a.c", 1, &link, "%lu-%s", (unsigned long)42, "x");
    EXPECT_EQ(link, 0u);
    ASSERT_EQ(g.reports.size(), 1u);
    EXPECT_EQ(g.reports[0].first, SEV_INFO);
    // ERR_OPEN has a message template and the print sink applies it, but the callback gets the
    // caller's text alone.
    EXPECT_EQ(g.reports[0].second, "42-x") << "no template for the report sink";
}

TEST(ErrorDda, RecordLayoutAndFieldCutting)
{
    Reset();
    ASSERT_TRUE(ErrInitialize(ERRTYPE_DDA, "LONGTASKNAME", 11u, 22u, 33u, Send));
    // Longer than the 256-byte message field, just as the file and task names are longer than
    // theirs, so every text field is cut.
    std::string msg(300, 'm');
    ULONG link = 9;
    ErrPutError(nullptr, 858429045.5, SEV_WARNING, 4711, "/x/averylongfilename.cpp", 99, &link, "%s", msg.c_str());
    EXPECT_EQ(link, 0u);
    ASSERT_EQ(g.records.size(), 1u);
    // The first word is 0, then come the three numbers from ErrInitialize in their order, then the
    // record length.
    EXPECT_EQ(g.words, (std::vector<ULONG>{0, 11, 22, 33, 304}));
    const auto& r = g.records[0];
    // The fields end at 289 + 9 = 298; the record is padded to 304, a multiple of the eight bytes
    // of its leading double.
    ASSERT_EQ(r.size(), 304u);
    double t;
    ULONG sev, err, line;
    // Copied out with memcpy because the record is a plain byte vector, which must not be read
    // through a pointer to another type.
    std::memcpy(&t, &r[0], 8);
    std::memcpy(&sev, &r[8], 4);
    std::memcpy(&err, &r[12], 4);
    std::memcpy(&line, &r[16], 4);
    EXPECT_EQ(t, 858429045.5);
    EXPECT_EQ(sev, SEV_WARNING);
    EXPECT_EQ(err, 4711u);
    EXPECT_EQ(line, 99u);
    // All 13 bytes hold name characters. A text that fills its field has no terminating NUL, so a
    // reader has to go by the field size.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[20]), 13), "averylongfile");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[33]), 256), std::string(256, 'm'));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[289]), 9), "LONGTASKN");

    // Short fields are NUL-padded; time 0.0 becomes the current time.
    ErrPutError("T", 0.0, SEV_ERROR, 1, "a.c", 2, nullptr, "hi");
    // Fetched anew: the second send may have reallocated g.records, which would leave r dangling.
    const auto& r2 = g.records.at(1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r2[20]), 13), std::string("a.c") + std::string(10, '\0'));
    EXPECT_EQ(Field(r2, 33, 256), "hi");
    // The message starts at 33 and "hi" takes two bytes, so 35 is the first padding byte.
    EXPECT_EQ(r2[35], 0);
    EXPECT_EQ(Field(r2, 289, 9), "T");
    std::memcpy(&t, &r2[0], 8);
    EXPECT_NEAR(t, TmeGetRealTime(), 5.0);
}

TEST(ErrorDda, SendFailureIsPrintedAndReturned)
{
    Reset();
    ASSERT_TRUE(ErrInitialize(ERRTYPE_DDA, "TSK", 1u, 2u, 3u, Send));
    g.ulSendStatus = 17;
    CaptureStdout();
    ULONG link = 0;
    ErrPutError(nullptr, 0.0, SEV_ERROR, 3, "/p/f.c", 8, &link, "bad %d", 1);
    // The callback's status is handed to the caller through the link, so under this sink a nonzero
    // value is a send error and not a block number.
    EXPECT_EQ(link, 17u);
    // The dump shows the arguments as given: time stays 0.000000 although a sent record would
    // carry the current time, and 32768 is the numeric value of SEV_ERROR. The file name has
    // already lost its path.
    EXPECT_EQ(GetCapturedStdout(),
              "DdaSendResource failed with error 17\n"
              "The following error was not sent:\n"
              "  Task: TSK\n"
              "  File: f.c\n"
              "  Line: 8\n"
              "  Time: 0.000000\n"
              "  Sev : 32768\n"
              "  Err : 3\n"
              "  Msg : bad 1\n\n");
}

// ----- checking wrappers -------------------------------------------------------------------------

TEST(ErrorWrappers, ReportOnlyOnFailureAndPassTheValueOn)
{
    Reset();
    // The send sink is used because its records expose severity, code, line, file and text
    // separately.
    ASSERT_TRUE(ErrInitialize(ERRTYPE_DDA, "WRAP", 0u, 0u, 0u, Send));
    int x = 0;
    EXPECT_EQ(ErrDosError("a.c", 1, 0), 0u);
    EXPECT_EQ(ErrRcError("a.c", 1, 0), 0u);
    EXPECT_EQ(ErrNullError("a.c", 1, &x), &x);
    EXPECT_EQ(ErrBoolError("a.c", 1, 5), 5u);
    EXPECT_TRUE(g.records.empty());

    EXPECT_EQ(ErrDosError("/s/d.c", 10, 5), 5u);
    EXPECT_EQ(ErrNullError("n.c", 11, nullptr), nullptr);
    ErrAssertError("s.c", 12, "x > 0");
    // Above the largest signed 32-bit value, so a signed conversion anywhere on the way would show
    // as a negative number in the text.
    EXPECT_EQ(ErrRcError("r.c", 13, 4000000000u), 4000000000u);
    EXPECT_EQ(ErrBoolError("b.c", 14, 0), 0u);
    struct Want {
        ULONG err;
        const char* file;
        ULONG line;
        const char* text;
    } want[] = {{3, "d.c", 10, "5 : No error text available"},
                {4, "n.c", 11, "A NULL pointer was detected."},
                {5, "s.c", 12, "Failed: x > 0"},
                {6, "r.c", 13, "4000000000 : Non-zero return code."},
                {7, "b.c", 14, "FALSE return code."}};
    // Five failing calls must give exactly five records, in the order of the want table, before
    // the loop indexes them.
    ASSERT_EQ(g.records.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        const auto& r = g.records[i];
        ULONG sev, err, line;
        std::memcpy(&sev, &r[8], 4);
        std::memcpy(&err, &r[12], 4);
        std::memcpy(&line, &r[16], 4);
        EXPECT_EQ(sev, SEV_ERROR);
        EXPECT_EQ(err, want[i].err);
        EXPECT_EQ(line, want[i].line);
        EXPECT_EQ(Field(r, 20, 13), want[i].file);
        EXPECT_EQ(Field(r, 33, 256), want[i].text);
        EXPECT_EQ(Field(r, 289, 9), "WRAP");
    }
}

// ----- initialisation, messages, panic ---------------------------------------------------------------

TEST(ErrorInit, UnknownTypeIsRefusedAndReportsAreDropped)
{
    CaptureStdout();
    EXPECT_FALSE(ErrInitialize(9, nullptr));
    EXPECT_EQ(GetCapturedStdout(), "Unrecognized error type\n");
    CaptureStdout();
    ULONG link = 5;
    // A refused type does not leave the previous sink in force: nothing is printed, and the link
    // is set to 0 to say that no block was made.
    ErrPutError(nullptr, 0.0, SEV_ERROR, 1, "a.c", 1, &link, "dropped");
    EXPECT_EQ(link, 0u);
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST(ErrorInit, AnchorBlockOnlyWhileTheTableSinkIsInForce)
{
    ASSERT_TRUE(ErrInitialize(ERRTYPE_POPUP, nullptr, 0x55u, Popup));
    EXPECT_EQ(ErrGetHAB(), 0x55u);
    ASSERT_TRUE(ErrInitialize(ERRTYPE_PRINT, nullptr));
    EXPECT_EQ(ErrGetHAB(), 0u);
    ASSERT_TRUE(ErrInitialize(ERRTYPE_REPORT, nullptr, Report));
    EXPECT_EQ(ErrGetHAB(), 0u);
    ASSERT_TRUE(ErrInitialize(ERRTYPE_POPUP, nullptr, 0x66u, Popup));
    EXPECT_EQ(ErrGetHAB(), 0x66u);
    CaptureStdout();
    // A refused call also ends the table sink, so the anchor block reads 0 afterwards just as it
    // does under another valid sink.
    EXPECT_FALSE(ErrInitialize(9, nullptr));
    GetCapturedStdout();
    EXPECT_EQ(ErrGetHAB(), 0u);
}

TEST(ErrorInit, MessagesAndPresetBlock)
{
    EXPECT_STREQ(ErrGetMessage(100), "Open failed on file: %s");
    EXPECT_STREQ(ErrGetMessage(104), "Thread start failed for thread: %s");
    EXPECT_STREQ(ErrGetMessage(107), "Bad format in file: %s");
    // Messages exist for 100 to 107; the codes just outside that range give null.
    EXPECT_EQ(ErrGetMessage(99), nullptr);
    EXPECT_EQ(ErrGetMessage(108), nullptr);
    // Blocks 0 and 1 are preset and 51 is one past the last slot. Numbers out of range give the
    // same out-of-space block, never null, so callers can read the result without a check.
    for (ULONG i : {0u, 1u, 51u, 1000u}) {
        const ERRINFO* e = ErrGetError(i);
        EXPECT_EQ(e->ulSeverity, SEV_ERROR);
        EXPECT_EQ(e->ulError, 8u);
        EXPECT_STREQ(e->szMessage, "Out of error space");
        EXPECT_EQ(e->ulLine, 0u);
        EXPECT_STREQ(e->pszFile, "error.cpp");
    }
    ErrInitExceptions(0);
}

TEST(ErrorPanic, AppendsToPanicLog)
{
    qeltest::ScratchDir tmp(qeltest::ScratchDir::kEnter);
    ASSERT_TRUE(ErrInitialize(ERRTYPE_PRINT, nullptr));
    CaptureStdout();
    ErrPanicError("it broke", "/src/p.c", 12);
    // Under the print sink a panic goes to the output as well as to panic.log; under the log sink
    // below it goes to the file alone.
    EXPECT_EQ(GetCapturedStdout(), "Panic: it broke\n");
    ASSERT_TRUE(ErrInitialize(ERRTYPE_LOG, nullptr));
    CaptureStdout();
    ErrPanicError("again", "q.c", 3);
    EXPECT_EQ(GetCapturedStdout(), "");
    std::string log = ReadFile(tmp.path() / "panic.log");
    // Both lines must be there, so the second panic appends. The path is kept in full here, where
    // the other sinks drop the directory.
    EXPECT_TRUE(std::regex_match(log, std::regex(R"([0-9]{8}\.[0-9]{6}  - /src/p\.c:12 - it broke\n)"
                                                 R"([0-9]{8}\.[0-9]{6}  - q\.c:3 - again\n)")))
        << log;
}
