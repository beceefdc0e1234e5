// The text parser: lines, comments, markers, items, sentences, patterns and rewinding.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qelbase.h"

namespace {

// Feeds short texts to the parser and checks what comes out: words, keywords, numbers, sentences
// and patterns, along with the line numbers and file names it reports. The fixture writes each
// text to its own file in a temporary directory, opens a parser on it, and closes and deletes
// everything in TearDown. Within a test the calls share one read position, so their order is part
// of the test: a successful read moves on, while many failed reads are followed by a check that
// the position stayed put.
const char* const kIniDelimiters = "-!@#$%&*<>_|\\:";

class Parse : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/qel-parse-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        // Parsers are closed first, then the files are removed, and the directory goes last
        // because rmdir refuses one that is not empty.
        for (PRS* p : open_) PrsEndParse_(p);
        for (const auto& f : files_) std::remove(f.c_str());
        rmdir(dir_.c_str());
    }
    std::string Write(const std::string& text)
    {
        // Numbering by the count of files written so far gives each call its own name, so a test
        // can keep several parsers open at once. Binary mode keeps the "\r\n" of a test text as it
        // is.
        std::string path = dir_ + "/in" + std::to_string(files_.size()) + ".txt";
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        files_.push_back(path);
        return path;
    }
    // The fixture keeps the parser and ends it in TearDown, so tests must not end it themselves. A
    // failed start returns null and is not recorded.
    PRS* Open(const std::string& text, ULONG opts = 0, const char* delims = nullptr)
    {
        PRS* p = PrsStartParse(Write(text).c_str(), opts, delims);
        if (p) open_.push_back(p);
        return p;
    }
    // Every line that survives, as "number:text".
    static std::vector<std::string> Lines(PRS* p)
    {
        std::vector<std::string> v;
        char buf[PRS_CB_LINE];
        while (!PrsIsEndOfFile(p)) {
            // The number has to be read before PrsGetLine, which moves the parser on to the
            // following line.
            ULONG n = PrsQueryLineNumber(p);
            if (!PrsGetLine(p, buf)) break;
            v.push_back(std::to_string(n) + ":" + buf);
        }
        return v;
    }
    std::string dir_;
    std::vector<std::string> files_;
    std::vector<PRS*> open_;
};

// The count includes the two dot entries and the descriptor used for the listing itself. As these
// are the same on each call, two results can be compared, but one alone is not the exact number.
int OpenDescriptors()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

}  // namespace

TEST_F(Parse, CommentStylesAndMarkers)
{
    using V = std::vector<std::string>;
    const struct {
        ULONG opts;
        const char* text;
        V lines;
    } cases[] = {
        {PRS_COMMENT_C, "a = 1 // note\n/* x */\nb /* start\nmiddle\nend */ c\n\n// only\n  d\r\n",
         V{"1:a = 1 ", "3:b ", "5: c", "8:  d"}},
        {PRS_COMMENT_C, "x /* a */ y /* b */ z\n/* a */ // b\nq // r /* s\nt\n", V{"1:x  y  z", "3:q ", "4:t"}},
        // Whichever comment starts first on the line decides.
        {PRS_COMMENT_C, "e /* f */ g // h\n/* a // b */ c\n/* open // x\n still */ y\nk //* l */ m\n",
         V{"1:e  g ", "2: c", "4:  y", "5:k "}},
        // Only blanks outside the comments: dropped like a blank line.
        {PRS_COMMENT_C, "/* a */  \n  /* b */ /* c */\nx /* d\n */   \n   \ny\n", V{"3:x ", "6:y"}},
        {PRS_COMMENT_HASH, "  # dropped\nx # kept\n#\n\nlast", V{"2:x # kept", "4:", "5:last"}},
        {PRS_COMMENT_REM, "rem x\n  REMARK\nremain\nok rem\n", V{"4:ok rem"}},
        {PRS_COMMENT_C | PRS_COMMENT_HASH, "# a // b\n", V{"1:# a // b"}}, // a combination removes nothing
        {PRS_MARKERS, "# 12 \"f.c\"\nline\n#3 \"g.h\"\nnext\n", V{"13:line", "4:next"}},
        {0, "a\n\n b", V{"1:a", "2:", "3: b"}},
    };
    for (const auto& c : cases) {
        PRS* p = Open(c.text, c.opts);
        ASSERT_NE(p, nullptr) << c.text;
        EXPECT_EQ(Lines(p), c.lines) << c.text;
    }
    PRS* p = Open("# 12 \"f.c\"\nline\n", PRS_MARKERS);
    EXPECT_EQ(PrsQueryLineNumber(p), 13u);
    EXPECT_STREQ(PrsQueryFileName(p), "f.c");
    p = Open("x\n");
    // Without a marker the name is the path that was opened.
    EXPECT_EQ(std::string(PrsQueryFileName(p)), files_.back());
}

TEST_F(Parse, StartFailsAndReleasesWhatItOpened)
{
    // Both counts are taken before any start. Write closes its files, so a difference afterwards
    // could come just from a failed start that kept memory or a descriptor.
    ULONG cbBefore = MemQueryMemoryAllocated();
    int fdBefore = OpenDescriptors();
    EXPECT_EQ(Open(""), nullptr);
    EXPECT_EQ(Open("// a\n/* b\n*/\n", PRS_COMMENT_C), nullptr); // nothing survives
    EXPECT_EQ(PrsStartParse((dir_ + "/missing").c_str(), 0, nullptr), nullptr);
    // On Linux a directory can be opened for reading but the reads fail, so this start gets past
    // the open and must still release the stream.
    EXPECT_EQ(PrsStartParse(dir_.c_str(), 0, nullptr), nullptr); // a directory holds no line
    EXPECT_EQ(MemQueryMemoryAllocated(), cbBefore);
    EXPECT_EQ(OpenDescriptors(), fdBefore);
    PrsEndParse_(nullptr);
}

TEST_F(Parse, Words)
{
    char w[PRS_CB_LINE];
    PRS* p = Open("a_b\n\n   next=1,x \"q\"\n");
    ASSERT_TRUE(PrsGetWord(p, w));
    EXPECT_STREQ(w, "a");
    // The call succeeds with an empty word and stays where it is. A loop over words therefore has
    // to consume the character itself, as PrsNextChar does next, or it would never advance.
    ASSERT_TRUE(PrsGetWord(p, w)); // '_' is no word letter: an empty word, nothing moved
    EXPECT_STREQ(w, "");
    EXPECT_TRUE(PrsNextChar(p, '_'));
    ASSERT_TRUE(PrsGetWord(p, w));
    EXPECT_STREQ(w, "b");
    ASSERT_TRUE(PrsGetWord(p, w)); // over the empty line
    EXPECT_STREQ(w, "next=1,x");
    EXPECT_EQ(PrsQueryLineNumber(p), 3u);
    ASSERT_TRUE(PrsGetWord(p, w));
    EXPECT_STREQ(w, "\"q\"");
    EXPECT_TRUE(PrsIsEndOfLine(p));
    EXPECT_FALSE(PrsGetWord(p, w));
    EXPECT_TRUE(PrsIsEndOfFile(p));
    EXPECT_TRUE(PrsIsEndOfLine(p));

    p = Open("Stn.Loc.Chn = 5\n", 0, kIniDelimiters);
    ASSERT_TRUE(PrsGetWord(p, w));
    EXPECT_STREQ(w, "Stn.Loc.Chn");
    // Blanks and "= 5" are still left on the line. PrsQueryChar looks past the blank without
    // moving, PrsNextChar consumes the sign, and the repeat fails because 5 is next.
    EXPECT_FALSE(PrsIsEndOfLine(p));
    EXPECT_TRUE(PrsQueryChar(p, '='));
    EXPECT_TRUE(PrsNextChar(p, '='));
    EXPECT_FALSE(PrsNextChar(p, '='));
}

TEST_F(Parse, KeywordsAndAbbreviations)
{
    PRS* p = Open("fu FULL FULLER Full\n");
    // The input may be shorter than the keyword: "fu" stands for FULL, with case ignored. The
    // reverse does not hold, so FULLER is refused and stays unread until the null keyword, which
    // accepts any word, skips it.
    EXPECT_TRUE(PrsQueryWord(p, "FULL"));
    EXPECT_TRUE(PrsNextWord(p, "FULL"));
    EXPECT_TRUE(PrsNextWord(p, "full"));
    EXPECT_FALSE(PrsQueryWord(p, "FULL")); // longer than the keyword
    EXPECT_FALSE(PrsNextWord(p, "FULL"));
    EXPECT_TRUE(PrsNextWord(p, nullptr)); // over FULLER
    char w[PRS_CB_LINE];
    ASSERT_TRUE(PrsGetWord(p, w));
    EXPECT_STREQ(w, "Full");

    const PCSZ onoff[] = {"ON", "OFF"};
    p = Open("off of\n");
    // The result is the index in the table, so "off" gives 1. Unlike PrsNextWord this wants the
    // whole keyword, and -1 covers both no match and the end of the input.
    EXPECT_EQ(PrsGetKeyword(p, onoff, 2), 1);
    EXPECT_EQ(PrsGetKeyword(p, onoff, 2), -1); // no abbreviations here, nothing consumed
    ASSERT_TRUE(PrsGetWord(p, w));
    EXPECT_STREQ(w, "of");
    EXPECT_EQ(PrsGetKeyword(p, onoff, 2), -1); // end of input

    // With PRS_CASE neither "off" matches OFF nor "fu" matches FULL, though both would without it.
    p = Open("off fu\n", PRS_CASE);
    EXPECT_EQ(PrsGetKeyword(p, onoff, 2), -1);
    EXPECT_FALSE(PrsNextChar(p, 'O'));
    EXPECT_TRUE(PrsNextWord(p, "off"));
    EXPECT_FALSE(PrsNextWord(p, "FULL"));
    EXPECT_FALSE(PrsQueryWord(p, ""));
}

TEST_F(Parse, Numbers)
{
    PRS* p = Open("12 -7\n+3 x 0x1F ff 0XA 2.5e3 -0.5x 99999999999 -99999999999 1e\n");
    LONG l = 0;
    ULONG ul = 0;
    double d = 0;
    EXPECT_TRUE(PrsGetNumber(p, &l));
    EXPECT_EQ(l, 12);
    EXPECT_TRUE(PrsGetNumber(p, &l));
    EXPECT_EQ(l, -7);
    EXPECT_TRUE(PrsGetNumber(p, &l)); // on the next line
    EXPECT_EQ(l, 3);
    EXPECT_FALSE(PrsGetNumber(p, &l));
    // The lone x is no hexadecimal number even though 0x1F, which follows it, is one; it must
    // still be there for PrsNextChar.
    EXPECT_FALSE(PrsGetHexNumber(p, &ul));
    EXPECT_FALSE(PrsGetReal(p, &d));
    EXPECT_TRUE(PrsNextChar(p, 'x')); // the failed reads left the position alone
    EXPECT_TRUE(PrsGetHexNumber(p, &ul));
    EXPECT_EQ(ul, 0x1Fu);
    EXPECT_TRUE(PrsGetHexNumber(p, &ul));
    EXPECT_EQ(ul, 0xFFu);
    EXPECT_TRUE(PrsGetHexNumber(p, &ul));
    EXPECT_EQ(ul, 0xAu);
    EXPECT_TRUE(PrsGetReal(p, &d));
    EXPECT_EQ(d, 2500.0);
    EXPECT_TRUE(PrsGetReal(p, &d));
    EXPECT_EQ(d, -0.5);
    // The number ends where the text stops fitting, so "-0.5x" yields -0.5 and leaves the x.
    EXPECT_TRUE(PrsNextChar(p, 'x'));
    EXPECT_TRUE(PrsGetNumber(p, &l));
    // 99999999999 does not fit 32 bits and is held at the largest value instead of wrapping; the
    // negative one stops at the smallest.
    EXPECT_EQ(l, 2147483647); // a 32-bit number
    EXPECT_TRUE(PrsGetNumber(p, &l));
    EXPECT_EQ(l, -2147483647 - 1);
    EXPECT_TRUE(PrsGetReal(p, &d));
    // The e without digits adds nothing to the value but is consumed with it, as the end of the
    // line right after shows.
    EXPECT_EQ(d, 1.0);
    EXPECT_TRUE(PrsIsEndOfLine(p));
}

TEST_F(Parse, RealTimes)
{
    PRS* p = Open("  1997-03-15_12:30:45.5000 next\n");
    REALTIME rt = 0;
    EXPECT_TRUE(PrsGetRealTime(p, &rt));
    // Seconds since 1970 in UTC: 9935 days of 86400 seconds make 858384000, 12:30:45 adds 45045,
    // and the fraction adds 0.5.
    EXPECT_EQ(rt, 858429045.5);
    char w[PRS_CB_LINE];
    ASSERT_TRUE(PrsGetWord(p, w));
    EXPECT_STREQ(w, "next");
    // The return value does not tell a missing time from a real one; a caller has to look at the
    // 0.0.
    EXPECT_TRUE(PrsGetRealTime(p, &rt)); // an empty rest of line: always TRUE
    EXPECT_EQ(rt, 0.0);
}

TEST_F(Parse, Sentences)
{
    // Quoted pieces that follow one another are joined, even over empty lines, and a line break
    // inside quotes disappears, so "a b" and "cd" become "a bcd". Unquoted text runs to the end of
    // its line, losing leading blanks but keeping trailing ones.
    const struct {
        const char* text;
        std::vector<std::string> sentences; // then the next word
        const char* next;
    } cases[] = {
        {"\"ab\" \"cd\" rest\n", {"abcd"}, "rest"},
        {"\"ab\"\n\n  \"cd\"\nrest\n", {"abcd"}, "rest"},
        {"  hello, world  \nrest", {"hello, world  "}, "rest"},
        {"\"a b\ncd\" rest\n", {"a bcd"}, "rest"},
        {"\"one\" two \"three\"\n", {"one"}, "two"},
        {"x\n\"y\"\n", {"x", "y"}, nullptr},
    };
    for (const auto& c : cases) {
        PRS* p = Open(c.text);
        ASSERT_NE(p, nullptr);
        char buf[PRS_CB_LINE];
        for (const auto& s : c.sentences) {
            ASSERT_TRUE(PrsGetSentence(p, buf)) << c.text;
            EXPECT_EQ(buf, s) << c.text;
        }
        if (c.next) {
            ASSERT_TRUE(PrsGetWord(p, buf));
            EXPECT_STREQ(buf, c.next);
        } else {
            EXPECT_FALSE(PrsGetSentence(p, buf));
        }
    }
    char buf[PRS_CB_LINE];
    PRS* p = Open("\"never closed\nat all\n");
    // The search for the closing quote reads to the end of the file, so unlike a failed number
    // this failure uses up the input.
    EXPECT_FALSE(PrsGetSentence(p, buf));
    EXPECT_TRUE(PrsIsEndOfFile(p));
}

TEST_F(Parse, Patterns)
{
    PRS* p = Open("count = 12\nname: Stn|1f rest; tail\n");
    char w[PRS_CB_LINE];
    LONG n = 0;
    ULONG x = 0;
    // PrsQueryPattern tests without moving, which is why the same text can be tried against a
    // second pattern and then read by PrsGetPattern.
    EXPECT_TRUE(PrsQueryPattern(p, "%w = %n"));
    EXPECT_FALSE(PrsQueryPattern(p, "%w : %n"));
    EXPECT_TRUE(PrsGetPattern(p, "%w = %n", w, &n));
    EXPECT_STREQ(w, "count");
    EXPECT_EQ(n, 12);
    // A query does not go on to the next line by itself, so PrsNextLine has to come first.
    // PrsGetPattern does cross lines, as "b c" shows further down.
    EXPECT_FALSE(PrsQueryPattern(p, "%w%?%w")); // the current line only: it is exhausted
    ASSERT_TRUE(PrsNextLine(p));
    EXPECT_TRUE(PrsQueryPattern(p, "%w%?%w"));
    EXPECT_FALSE(PrsQueryPattern(p, "%w%q"));
    // A minus reads an item without storing it, so x is the sole argument. The items take "name",
    // the colon, "Stn", one character for the bar, 1f as 31, and then everything up to and
    // including the semicolon.
    EXPECT_TRUE(PrsGetPattern(p, "%-w : %-w %?%x %*;", &x));
    EXPECT_EQ(x, 0x1Fu);
    EXPECT_TRUE(PrsGetWord(p, w));
    EXPECT_STREQ(w, "tail");

    p = Open("a b\nc\n");
    // A failed get does not restore the position, so the items matched before the failure are
    // gone.
    EXPECT_FALSE(PrsGetPattern(p, "a %*z")); // the line ends first; 'a' stays consumed
    EXPECT_TRUE(PrsGetPattern(p, "b c"));    // items go on over lines
    EXPECT_FALSE(PrsGetPattern(p, "%w", w));
    EXPECT_FALSE(PrsQueryPattern(p, ""));
}

TEST_F(Parse, ResetToLine)
{
    PRS* p = Open("// c\none\ntwo\n/* x */\nthree\n", PRS_COMMENT_C);
    char buf[PRS_CB_LINE];
    while (PrsGetLine(p, buf)) {
    }
    ASSERT_TRUE(PrsIsEndOfFile(p));
    ASSERT_TRUE(PrsResetToLine(p, 3));
    EXPECT_EQ(PrsQueryLineNumber(p), 5u);
    ASSERT_TRUE(PrsGetWord(p, buf));
    EXPECT_STREQ(buf, "three");
    ASSERT_TRUE(PrsResetToLine(p, 0));
    EXPECT_EQ(PrsQueryLineNumber(p), 2u);
    ASSERT_TRUE(PrsGetWord(p, buf));
    EXPECT_STREQ(buf, "one");
    EXPECT_FALSE(PrsResetToLine(p, 4));
    EXPECT_TRUE(PrsIsEndOfFile(p));
}

TEST_F(Parse, LongInputIsCutNotOverrun)
{
    std::string longLine(5000, 'w');
    std::string marker = "# 1 \"" + std::string(300, 'n') + "\"\n";
    PRS* p = Open(marker + longLine + "\n\"" + std::string(3000, 's') + "\"\n", PRS_MARKERS,
                  "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJ");
    ASSERT_NE(p, nullptr);
    // Name and delimiters are longer than their fields and are cut to leave room for the
    // terminating zero.
    EXPECT_EQ(std::strlen(PrsQueryFileName(p)), size_t(PRS_CB_FILENAME - 1));
    EXPECT_EQ(std::strlen(p->szDelimiters), size_t(PRS_CB_DELIMITERS - 1));
    std::vector<char> buf(PRS_CB_LINE);
    // The long line comes in pieces of 2047 characters, each counted as a line.
    ASSERT_TRUE(PrsGetWord(p, buf.data()));
    EXPECT_EQ(std::strlen(buf.data()), size_t(PRS_CB_LINE - 1));
    EXPECT_EQ(PrsQueryLineNumber(p), 2u);
    ASSERT_TRUE(PrsGetWord(p, buf.data()));
    ASSERT_TRUE(PrsGetWord(p, buf.data()));
    EXPECT_EQ(std::strlen(buf.data()), size_t(5000 - 2 * (PRS_CB_LINE - 1)));
    EXPECT_EQ(PrsQueryLineNumber(p), 4u);
    // A quoted sentence longer than the buffer is cut.
    ASSERT_TRUE(PrsGetSentence(p, buf.data()));
    EXPECT_EQ(std::strlen(buf.data()), size_t(PRS_CB_LINE - 1));
}

// A comment line longer than the line buffer comes in pieces; the later pieces are still comment.
TEST_F(Parse, LongCommentLinesStayComments)
{
    using V = std::vector<std::string>;
    const std::string tail(3000, 'c');
    const struct {
        ULONG opts;
        std::string text;
        V lines;
    } cases[] = {
        {PRS_COMMENT_HASH, "  # " + tail + "\nx\n", V{"3:x"}},
        {PRS_COMMENT_REM, "rem " + tail + "\nx\n", V{"3:x"}},
        {PRS_COMMENT_C, "a // " + tail + "\nx\n", V{"1:a ", "3:x"}},
        {PRS_COMMENT_C, "// " + tail + "\n/* " + tail + " */ y\n", V{"4: y"}},
        // Exactly one buffer of comment: the newline that follows is no empty line.
        {PRS_COMMENT_HASH, "#" + std::string(PRS_CB_LINE - 2, 'c') + "\n\nx\n", V{"3:", "4:x"}},
        {0, "# " + tail + "\n", V{"1:# " + tail.substr(0, PRS_CB_LINE - 3), "2:" + tail.substr(PRS_CB_LINE - 3)}},
    };
    for (const auto& c : cases) {
        PRS* p = Open(c.text, c.opts);
        ASSERT_NE(p, nullptr) << c.opts;
        EXPECT_EQ(Lines(p), c.lines) << c.opts << ": " << c.text.substr(0, 8);
    }
}
