// The command-line parser: tables of argv vectors with their status and message, the syntax
// help, the paged full help and the table dump.
#include "qelbase.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;

// Each argument fills one field of a parser record, and everything not named here, the value
// included, starts zeroed by the empty braces. That zeroing also ends the three texts: strncpy
// adds no terminator when the source fills the room it is given, so copying one byte less than the
// array leaves the last zero in place. A longer text is cut silently.
CMDOPTION Opt(ULONG fMandatory, ULONG fFlag, char ch, ULONG ulGroup, ULONG ulKey, ULONG ulType,
              const char* conv, const char* name, const char* def)
{
    CMDOPTION o{};
    o.fMandatory = fMandatory;
    o.fFlag = fFlag;
    o.chSwitch = ch;
    o.ulGroup = ulGroup;
    o.ulHelpKey = ulKey;
    o.ulCmdType = ulType;
    std::strncpy(o.szConversion, conv, sizeof o.szConversion - 1);
    std::strncpy(o.szArgName, name, sizeof o.szArgName - 1);
    std::strncpy(o.szDefault, def, sizeof o.szDefault - 1);
    return o;
}

// The table under test: two positional arguments, then switches with their arguments.
std::vector<CMDOPTION> MainTable()
{
    // A switch is a record with fFlag 1, and its arguments follow it as records with the same
    // letter and fFlag 0; letter 0 marks a positional argument. Help keys run in table order from
    // 201, so a status of 211 in the tests names the record at index 10. -a and -b share group 1
    // and exclude each other, while group 0 excludes nothing. A mandatory switch argument is
    // demanded only once its switch is given: "in" alone parses with status 0.
    return {
        Opt(1, 0, 0, 0, 201, CMD_STRING, "%s", "input", ""),
        Opt(0, 0, 0, 0, 202, CMD_SHORT, "%hd", "count", "5"),
        Opt(0, 1, 'v', 0, 203, CMD_BOOLEAN, "", "verbose", ""),
        Opt(0, 1, 'o', 0, 204, CMD_BOOLEAN, "", "output", ""),
        Opt(0, 0, 'o', 0, 205, CMD_STRING, "%s", "file", "out.txt"),
        Opt(0, 1, 'a', 1, 206, CMD_BOOLEAN, "", "alpha", ""),
        Opt(0, 1, 'b', 1, 207, CMD_BOOLEAN, "", "beta", ""),
        Opt(0, 1, 'l', 0, 208, CMD_BOOLEAN, "", "list", ""),
        Opt(1, 0, 'l', 0, 209, CMD_STRINGARRAY, "", "names", ""),
        Opt(0, 1, 'x', 0, 210, CMD_BOOLEAN, "", "extent", ""),
        Opt(1, 0, 'x', 0, 211, CMD_LONG, "%ld", "size", "-1"),
        Opt(0, 0, 'x', 0, 212, CMD_DOUBLE, "%lf", "scale", "0.5"),
        Opt(0, 1, 'f', 0, 213, CMD_BOOLEAN, "", "flagged", ""),
        Opt(0, 0, 'f', 0, 214, CMD_BOOLEAN, "", "state", ""),
    };
}
// Indexes into MainTable, in the same order as its records. A record added or moved there must be
// added or moved here too, or the value checks look at the wrong record. For example kX1 is 10,
// the record with help key 211.
enum { kInput, kCount, kV, kO, kO1, kA, kB, kL, kL1, kX, kX1, kX2, kF, kF1 };

// Holds copies of the status and message, so a test can look at them after the parser's result
// block has been freed.
struct Parsed {
    ULONG ulStatus;
    std::string message;
};

// String values point into the command line, so every parsed line is kept for the test's life.
std::vector<std::string>& Keep(std::vector<std::string> words)
{
    // The outer vector holds pointers, so when it grows only the pointers move and a reference
    // returned earlier stays good. Nothing is removed from it, which keeps the characters alive
    // for string values that a test reads after Parse has returned.
    static std::vector<std::unique_ptr<std::vector<std::string>>> lines;
    lines.push_back(std::make_unique<std::vector<std::string>>(std::move(words)));
    return *lines.back();
}

// Runs the parser over one line, with a program name put in front as argv[0]. Values are written
// into the caller's table, so the table has to outlive the checks, and a string array found in it
// afterwards is for the test to free. Only the result block is released here.
Parsed Parse(std::vector<CMDOPTION>& table, std::vector<std::string> line)
{
    line.insert(line.begin(), "prog");
    std::vector<std::string>& words = Keep(std::move(line));
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    // As for main, argv ends with a null pointer that the count leaves out: the line "in -v" gives
    // a count of 3 and four pointers.
    argv.push_back(nullptr);
    CMDRESULT* r = CmdParseCmdLine(int(words.size()), argv.data(), table.data(), ULONG(table.size()));
    EXPECT_NE(r, nullptr);
    // The ASSERT macros return without a value and cannot be used in a function that returns one,
    // so a null result is reported by EXPECT and then left early. The status ~0u matches none of
    // the expected ones, so the caller's check fails as well.
    if (!r) return {~0u, ""};
    Parsed p{r->ulStatus, r->szCmdMessage};
    // The message must already be copied into the std::string at this point, because it lives
    // inside the block being freed.
    MemFreeMem_(r);
    return p;
}

struct Case {
    std::vector<std::string> words;
    ULONG ulStatus;
    const char* message;
};

TEST(CmdParse, StatusAndMessageTable)
{
    const std::string longWord(120, 'w');
    // A fault tied to a record gives that record's help key, and a fault of the line as a whole
    // gives 100. After -h the status is the topic to show: ARG2 is the second positional record
    // (202) and X2 the second argument of -x (212). Those ids ignore case, but "full" does not, so
    // "FULL" falls back to 100 like an unknown topic. For two exclusive switches the second one is
    // named, here 207.
    const Case cases[] = {
        {{}, 100, "Missing mandatory argument."},
        {{"-h"}, 100, ""},
        {{"-h", "full"}, 101, ""},
        {{"-h", "FULL"}, 100, ""},
        {{"-h", "ARG2"}, 202, ""},
        {{"-h", "-V"}, 203, ""},
        {{"-h", "o1"}, 205, ""},
        {{"-h", "X2"}, 212, ""},
        {{"-h", "nothing"}, 100, ""},
        {{"in"}, 0, ""},
        {{"in", "x"}, 202, "Error converting: x"},
        {{"-v"}, 201, "Error converting: -v"},
        {{"in", "-v", "-v"}, 203, "Same switch specified twice: -v"},
        {{"in", "-q"}, 100, "Unknown switch: -q\n"},
        {{"in", "-a", "-b"}, 207, "Second instance of mutually exclusive switches"},
        {{"in", "-l"}, 209, "Missing switch argument"},
        {{"in", "-l", "-v"}, 209, "Missing switch argument"},
        {{"in", "-x", "abc"}, 211, "Format error: abc"},
        {{"in", "-x", "4", "zz"}, 212, "Format error: zz"},
        {{"in", "5", "extra"}, 100, "Bad parameter: extra"},
        {{"in", "5", longWord}, 100, nullptr},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (auto& w : c.words) joined += w + " ";
        SCOPED_TRACE(joined);
        // Parsing writes values and flags into the records, so each case gets a new table;
        // otherwise a switch seen in one case could affect the next.
        auto table = MainTable();
        Parsed p = Parse(table, c.words);
        EXPECT_EQ(p.ulStatus, c.ulStatus);
        // A null message marks the row with the 120-character word. The expected text is cut to 79
        // characters: the 15 of "Bad parameter: " and then 64 of the word.
        if (c.message) EXPECT_EQ(p.message, c.message);
        else EXPECT_EQ(p.message, ("Bad parameter: " + longWord).substr(0, 79));
    }
}

TEST(CmdParse, ValuesAndDefaults)
{
    auto t = MainTable();
    ASSERT_EQ(Parse(t, {"in.dat", "7", "-o", "-x", "12", "2.5", "-l", "a", "b", "c", "-v"}).ulStatus, 0u);
    EXPECT_STREQ(t[kInput].uValue.pszValue, "in.dat");
    EXPECT_EQ(t[kCount].uValue.sValue, 7);
    EXPECT_EQ(t[kO].uValue.fValue, 1u);
    EXPECT_STREQ(t[kO1].uValue.pszValue, "out.txt");  // -x followed: default kept
    EXPECT_EQ(t[kX1].uValue.lValue, 12);
    EXPECT_DOUBLE_EQ(t[kX2].uValue.dValue, 2.5);
    EXPECT_EQ(t[kV].uValue.fValue, 1u);
    ASSERT_NE(t[kL1].uValue.apszValue, nullptr);
    // For a string array the parser replaces fFlag with the number of strings, so 0 in the table
    // has become 3 for a, b and c. The -v after them ends the list, and a null pointer follows the
    // last string.
    EXPECT_EQ(t[kL1].fFlag, 3u);
    EXPECT_STREQ(t[kL1].uValue.apszValue[0], "a");
    EXPECT_STREQ(t[kL1].uValue.apszValue[2], "c");
    EXPECT_EQ(t[kL1].uValue.apszValue[3], nullptr);
    MemFreeMem_(t[kL1].uValue.apszValue);

    // A new table drops the array pointer freed just above and every value of the first line. On
    // the second line -x, -l and -v are absent: the arguments of -x take their defaults, the array
    // without a default stays null and the switch reads 0.
    t = MainTable();
    ASSERT_EQ(Parse(t, {"in", "-o", "f.out"}).ulStatus, 0u);
    EXPECT_STREQ(t[kO1].uValue.pszValue, "f.out");
    EXPECT_EQ(t[kCount].uValue.sValue, 5);
    EXPECT_EQ(t[kX1].uValue.lValue, -1);
    EXPECT_DOUBLE_EQ(t[kX2].uValue.dValue, 0.5);
    EXPECT_EQ(t[kL1].uValue.apszValue, nullptr);
    EXPECT_EQ(t[kV].uValue.fValue, 0u);
}

TEST(CmdParse, BooleanWords)
{
    // Case is ignored and "truely" passes as true, so more than the exact word is accepted.
    // Anything not recognised as true gives 0 with status 0 and no error, and that includes "1".
    struct {
        const char* word;
        BOOL value;
    } cases[] = {{"Yes", 1}, {"on", 1}, {"TRUE", 1}, {"truely", 1}, {"no", 0}, {"1", 0}, {"off", 0}};
    for (auto& c : cases) {
        auto t = MainTable();
        ASSERT_EQ(Parse(t, {"in", "-f", c.word}).ulStatus, 0u) << c.word;
        EXPECT_EQ(t[kF1].uValue.fValue, c.value) << c.word;
    }
}

TEST(CmdParse, OnlyOptionalRecordsWithoutArguments)
{
    std::vector<CMDOPTION> t = {
        Opt(0, 0, 0, 0, 201, CMD_FLOAT, "%f", "gain", "1.5"),
        Opt(0, 0, 0, 0, 202, CMD_STRING, "%s", "name", "dflt"),
        Opt(0, 0, 0, 0, 203, CMD_CHARACTER, "%c", "mode", "q"),
        Opt(0, 0, 0, 0, 204, CMD_USHORT, "%hu", "port", ""),
        Opt(0, 0, 0, 0, 205, CMD_ULONG, "%lu", "size", "40000"),
    };
    // With no mandatory record, an empty line is not an error but has its own status, 102, and the
    // defaults are still assigned.
    EXPECT_EQ(Parse(t, {}).ulStatus, 102u);
    EXPECT_FLOAT_EQ(t[0].uValue.fltValue, 1.5f);
    EXPECT_STREQ(t[1].uValue.pszValue, "dflt");
    // Pointers are compared here, not texts: a string default is not copied, and the value points
    // at szDefault in the record itself. Such a value is good only while that record stays where
    // it is. The number with an empty default below reads 0.
    EXPECT_EQ(t[1].uValue.pszValue, t[1].szDefault);
    EXPECT_EQ(t[2].uValue.chValue, 'q');
    EXPECT_EQ(t[3].uValue.usValue, 0);
    EXPECT_EQ(t[4].uValue.ulValue, 40000u);

    EXPECT_EQ(Parse(t, {"2", "n", "z", "8080"}).ulStatus, 0u);
    EXPECT_FLOAT_EQ(t[0].uValue.fltValue, 2.0f);
    EXPECT_EQ(t[3].uValue.usValue, 8080);
}

TEST(CmdParse, PositionalStringArrayTakesItsWords)
{
    std::vector<CMDOPTION> t = {
        Opt(1, 0, 0, 0, 201, CMD_STRINGARRAY, "", "files", ""),
        Opt(0, 0, 0, 0, 202, CMD_STRING, "%s", "out", "o.txt"),
        Opt(0, 1, 'v', 0, 203, CMD_BOOLEAN, "", "verbose", ""),
    };
    ASSERT_EQ(Parse(t, {"a", "b", "c", "-v"}).ulStatus, 0u);
    // The array takes words until the first switch, so the optional record after it gets none and
    // keeps its default. The count 3 replaces the 0 that fFlag held in the table.
    EXPECT_EQ(t[0].fFlag, 3u);
    EXPECT_STREQ(t[0].uValue.apszValue[2], "c");
    EXPECT_STREQ(t[1].uValue.pszValue, "o.txt");  // the words went to the array only
    EXPECT_EQ(t[2].uValue.fValue, 1u);
    MemFreeMem_(t[0].uValue.apszValue);
}

TEST(CmdParse, DefaultThatDoesNotConvertIsATableFault)
{
    std::vector<CMDOPTION> t = {Opt(0, 0, 0, 0, 201, CMD_SHORT, "%hd", "n", "abc")};
    // The word "1" would convert, yet the result is 110: a bad default is reported even when the
    // line supplies a value for that record.
    EXPECT_EQ(Parse(t, {"1"}).ulStatus, 110u);
    // A conversion wider than the value does not write past it.
    t = {Opt(0, 0, 0, 0, 201, CMD_SHORT, "%s", "n", "a-long-default-text"),
         Opt(0, 0, 0, 0, 202, CMD_SHORT, "%hd", "m", "3")};
    EXPECT_EQ(Parse(t, {}).ulStatus, 102u);
    EXPECT_EQ(t[1].uValue.sValue, 3);
}

TEST(CmdParse, MandatorySwitchesAndAlternatives)
{
    auto table = [] {
        return std::vector<CMDOPTION>{
            Opt(1, 0, 0, 0, 201, CMD_STRING, "%s", "input", ""),
            Opt(1, 1, 'i', 2, 202, CMD_BOOLEAN, "", "in", ""),
            Opt(1, 1, 'j', 2, 203, CMD_BOOLEAN, "", "join", ""),
            Opt(0, 0, 'j', 0, 204, CMD_LONG, "%ld", "n", "0"),
            Opt(0, 1, 'k', 0, 205, CMD_BOOLEAN, "", "keep", ""),
        };
    };
    // -i and -j are both mandatory but share group 2, so either one satisfies the table. Right
    // after "a" the parser accepts nothing else, which is why "x" and even the valid -k are
    // unexpected there. Once -j has been taken, its alternative -i is reported as unknown.
    const Case cases[] = {
        {{"a", "-i", "-k"}, 0, ""},
        {{"a", "-j", "9"}, 0, ""},
        {{"a", "x"}, 100, "Unexpected parameter: x"},
        {{"a", "-k"}, 100, "Unexpected parameter: -k"},
        {{"a"}, 100, "Missing mandatory argument."},
        {{"a", "-j", "-i"}, 100, "Unknown switch: -i\n"},
    };
    for (const Case& c : cases) {
        auto t = table();
        Parsed p = Parse(t, c.words);
        EXPECT_EQ(p.ulStatus, c.ulStatus) << c.words.size();
        EXPECT_EQ(p.message, c.message);
    }
    auto t = table();
    ASSERT_EQ(Parse(t, {"a", "-j", "9"}).ulStatus, 0u);
    EXPECT_EQ(t[2].uValue.fValue, 1u);
    EXPECT_EQ(t[3].uValue.lValue, 9);

    // Here the mandatory switch stands behind an optional positional record. Meeting -m on the
    // line is then refused with the key of the switch, 202, although the switch is in the table.
    std::vector<CMDOPTION> late = {
        Opt(0, 0, 0, 0, 201, CMD_STRING, "%s", "input", ""),
        Opt(1, 1, 'm', 0, 202, CMD_BOOLEAN, "", "must", ""),
    };
    Parsed p = Parse(late, {"-m"});
    EXPECT_EQ(p.ulStatus, 202u);
    EXPECT_EQ(p.message, "Invalid use of mandatory switch: -m");
}

// Only a plain function pointer is accepted, so a lambda passed here cannot capture and has to
// build its table inside. The stream is closed before the buffer is read because open_memstream
// sets the pointer and size on flush or close. The buffer then belongs to the caller, hence the
// free after copying.
std::string Capture(void (*fn)(FILE*))
{
    char* buf = nullptr;
    size_t cb = 0;
    FILE* f = open_memstream(&buf, &cb);
    fn(f);
    std::fclose(f);
    std::string s(buf, cb);
    std::free(buf);
    return s;
}

TEST(CmdDisplay, Syntax)
{
    std::string s = Capture([](FILE* f) {
        std::vector<CMDOPTION> t = {
            Opt(1, 0, 0, 0, 201, CMD_STRING, "%s", "input", ""),
            Opt(0, 0, 0, 0, 202, CMD_SHORT, "%hd", "count", ""),
            Opt(0, 1, 'v', 0, 203, CMD_BOOLEAN, "", "verbose", ""),
            Opt(0, 1, 'o', 0, 204, CMD_BOOLEAN, "", "output", ""),
            Opt(0, 0, 'o', 0, 205, CMD_STRING, "%s", "file", ""),
            Opt(0, 1, 'a', 1, 206, CMD_BOOLEAN, "", "alpha", ""),
            Opt(1, 1, 'b', 1, 207, CMD_BOOLEAN, "", "beta", ""),
        };
        // The program path is reduced to "tool", without directory and extension. The names shown
        // for arguments, Arg2 or o1, are the same ids that -h takes as topics. The group of -a and
        // -b is printed inside one pair of brackets even though -b is mandatory.
        CmdDisplaySyntax(f, t.data(), ULONG(t.size()), "/usr/bin/tool.exe");
    });
    EXPECT_EQ(s,
              "tool Arg1 [Arg2] [-v] [-o o1] [-a | -b] \n"
              "    Arg1 - input required argument (string)\n"
              "    Arg2 - count optional argument (integer)\n"
              "    -v   - verbose optional switch\n"
              "    -o   - output optional switch\n"
              "     o1  -   file optional switch argument (string)\n"
              "    -a   - alpha optional switch\n"
              "    -b   - beta required switch\n"
              "\nType \"-h\" for syntax, \"-h full\" for full help, or \"-h argid\" for topical help.\n");
}

// A string array keeps its count in fFlag: once filled it is still shown as the switch's
// argument, and a default array is still a switch argument to the parser.
TEST(CmdDisplay, StringArrayStaysASwitchArgument)
{
    std::vector<CMDOPTION> t = {
        Opt(1, 0, 0, 0, 201, CMD_STRING, "%s", "input", ""),
        Opt(0, 1, 'l', 0, 202, CMD_BOOLEAN, "", "list", ""),
        Opt(1, 0, 'l', 0, 203, CMD_STRINGARRAY, "", "names", ""),
        Opt(0, 1, 'q', 0, 204, CMD_BOOLEAN, "", "quiet", ""),
        Opt(0, 0, 'q', 0, 205, CMD_STRINGARRAY, "", "what", "all"),
    };
    // Works like Capture but needs the table of this test, and a lambda that captures cannot
    // become the function pointer Capture takes.
    auto syntax = [&t] {
        char* buf = nullptr;
        size_t cb = 0;
        FILE* f = open_memstream(&buf, &cb);
        CmdDisplaySyntax(f, t.data(), ULONG(t.size()), "prog");
        std::fclose(f);
        std::string s(buf, cb);
        std::free(buf);
        return s;
    };
    const std::string want =
        "prog Arg1 [-l l1] [-q q1] \n"
        "    Arg1 - input required argument (string)\n"
        "    -l   - list optional switch\n"
        "     l1  -   names required switch argument (string array)\n"
        "    -q   - quiet optional switch\n"
        "     q1  -   what optional switch argument (string array)\n"
        "\nType \"-h\" for syntax, \"-h full\" for full help, or \"-h argid\" for topical help.\n";
    EXPECT_EQ(syntax(), want);
    ASSERT_EQ(Parse(t, {"in", "-l", "a", "b"}).ulStatus, 0u);
    EXPECT_EQ(t[2].fFlag, 2u);
    EXPECT_EQ(t[4].fFlag, 1u);  // the default's one string
    EXPECT_EQ(syntax(), want);
    EXPECT_EQ(Parse(t, {"-h", "l1"}).ulStatus, 203u);  // the table is used again, still filled
    // Freeing leaves the old pointers and counts in the records, and the same table is parsed
    // again below. The checks that follow show that the parser sets pointer and count anew for the
    // arrays it fills: -q goes from one string to three.
    MemFreeMem_(t[2].uValue.apszValue);
    MemFreeMem_(t[4].uValue.apszValue);

    // An array with a default takes its words like any other.
    ASSERT_EQ(Parse(t, {"in", "-q", "x", "y", "z", "-l", "n"}).ulStatus, 0u);
    EXPECT_EQ(t[4].fFlag, 3u);
    EXPECT_STREQ(t[4].uValue.apszValue[2], "z");
    EXPECT_STREQ(t[2].uValue.apszValue[0], "n");
    MemFreeMem_(t[2].uValue.apszValue);
    MemFreeMem_(t[4].uValue.apszValue);
    ASSERT_EQ(Parse(t, {"in", "-q"}).ulStatus, 0u);  // none given: the default array stays
    EXPECT_EQ(t[4].fFlag, 1u);
    EXPECT_STREQ(t[4].uValue.apszValue[0], "all");
    MemFreeMem_(t[4].uValue.apszValue);
}

// Standard input is taken from a file of keys for the paging functions.
void KeysFromFile(const std::string& keys)
{
    // The name must be a writable array because mkstemp replaces the X characters in place. A
    // failed ASSERT in this function returns only from here, not from the calling test, and stdin
    // stays redirected afterwards.
    char tmpl[] = "/tmp/qelkeysXXXXXX";
    int fd = ::mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, keys.data(), keys.size()), ssize_t(keys.size()));
    ::close(fd);
    ASSERT_NE(std::freopen(tmpl, "r", stdin), nullptr);
    ::unlink(tmpl);
}

TEST(CmdDisplay, FullHelpPages)
{
    // The length is given because the first byte is NUL, which would otherwise end the text at
    // once. The first pause reads two bytes, since a NUL announces a second one, and the second
    // pause reads q.
    KeysFromFile(std::string("\0zq", 3));
    std::string s = Capture([](FILE* f) {
        // The entry with a null text ends the list, and the page is four lines long. The third
        // entry is not split over two pages: it moves whole to the next one, where its leading
        // newline is dropped.
        const CMDHELP help[] = {{1, "line1\n"}, {2, "line2\n"}, {3, "\nline3\nline4\n"}, {4, "line5\n"}, {0, nullptr}};
        CmdDisplayFullHelp(f, help, 4);
    });
    // Each prompt is wiped by a carriage return, 42 blanks and another return. That is its exact
    // width, six blanks and 36 characters, so a change to the prompt text needs a new count here.
    EXPECT_EQ(s, "line1\nline2\n"
                 "\n      ----<press any key to continue>-----\r" + std::string(42, ' ') + "\r"
                 "line3\nline4\n"
                 "\n      ----<press any key to continue>-----\r" + std::string(42, ' ') + "\r"
                 "line5\n");
    EXPECT_EQ(std::fgetc(stdin), EOF);  // NUL and its follower, then q
}

TEST(CmdDisplay, OptionStructDumpEndsTheProcess)
{
    char tmpl[] = "/tmp/qeldumpXXXXXX";
    int fd = ::mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::string path = tmpl;
    // The statement runs in a child process, because the dump ends the process that calls it. The
    // child's memory is lost to the test, so the dump goes through a file whose name both sides
    // know. Redirecting stdin also happens only in the child.
    EXPECT_EXIT(
        {
            KeysFromFile("abc");
            auto t = MainTable();
            Parse(t, {"in", "-l", "n1", "n2"});
            FILE* f = std::fopen(path.c_str(), "w");
            CmdDisplayOptionStruct(f, t.data(), ULONG(t.size()));
        },
        ::testing::ExitedWithCode(0), "");
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    ::unlink(tmpl);
    // Records are numbered from 1 and the help key is shown relative to 200, so key 201 appears as
    // HLP+1 and key 214 as HLP+14.
    EXPECT_THAT(s, HasSubstr("\nCMDLINE STRUCTURE 1  CommandLine Argument\n"
                             "  Argument Name     input\n"
                             "  Mandatory Flag    REQ'D\n"
                             "  Argument Flag     ARG\n"
                             "  Switch ID          \n"
                             "  Case Flag         NOCASE\n"
                             "  Exclusive Group   0\n"
                             "  Help Key          HLP+1\n"
                             "  Type Code         STRING\n"
                             "  Conversion String \"%s\"\n"
                             "  Default Value     \n"
                             "  Assigned Value    in\n"));
    EXPECT_THAT(s, HasSubstr("\nCMDLINE STRUCTURE 3  Switch \n  Argument Name     verbose\n"));
    EXPECT_THAT(s, HasSubstr("\nCMDLINE STRUCTURE 5  Switch Argument\n"));
    // Record 9 is kL1, whose fFlag is 2 by now, the number of its strings. It must still be listed
    // as an argument and not as a switch, so the dump cannot take a nonzero fFlag alone as the
    // sign of a switch.
    EXPECT_THAT(s, HasSubstr("\nCMDLINE STRUCTURE 9  Switch Argument\n"  // filled: two strings
                             "  Argument Name     names\n"
                             "  Mandatory Flag    REQ'D\n"
                             "  Argument Flag     ARG\n"));
    EXPECT_THAT(s, HasSubstr("  Type Code         STRINGARRAY\n"));
    EXPECT_THAT(s, HasSubstr("  Assigned Value    n1\n                    n2\n"));
    EXPECT_THAT(s, HasSubstr("  Assigned Value    0.500000\n"));
    EXPECT_THAT(s, HasSubstr("  Help Key          HLP+14\n"));
}

}  // namespace
