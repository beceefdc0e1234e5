// INI files: round trips of nested records, lists and value lists, section and key naming,
// the written text, and the failure cases of IniOpen.
#include "qelbase.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace {

// ----- a small station-location record of the tests' own ------------------------------------------

struct STNCODE {
    // Five, two and three characters make the ten bytes of achStn and achId, which are described
    // by this layout. The parts are padded with blanks and have no terminator, so code that
    // handles them must go by length and not by strlen.
    char achStation[5];
    char achLocation[2];
    char achChannel[3];
};
// As the nested descriptor of an FT_DOTTED field, this splits ten raw bytes into parts. "ABC
// 00BHZ" is cut into "ABC  ", "00" and "BHZ" and written as "ABC.00.BHZ"; the padding is dropped
// in the text and must be put back on reading.
constinit const SDSC sdscSTNCODE = QEL_SDSC(STNCODE, 1,
    QEL_FIELD(STNCODE, achStation, 1, "Station", 0, FT_CHARS),
    QEL_FIELD(STNCODE, achLocation, 2, "Location", 0, FT_CHARS),
    QEL_FIELD(STNCODE, achChannel, 3, "Channel", 0, FT_CHARS));

// Pairs of name and number: an enum field stands in the file by its name, so the 2 that
// MakeStation stores has to travel as "Sharp" and come back as 2.
constinit const EDSC edscMODE = QEL_EDSC({"None", 0}, {"Slow", 1}, {"Sharp", 2});

// Embedded in STNLOC by value, so its section "StationLocation n Database" exists for every
// station written, unlike the section of a pointed-to RESP.
struct DBASE {
    char achUpdate[8];
    char szKey[16];
    LONG lDate;
    char achFill[4];
};
// Update and Fill carry the number 0 and a nonzero flag value, and the expected texts contain
// neither of them. Key and Date are numbered from 1 and do reach the file.
constinit const SDSC sdscDBASE = QEL_SDSC(DBASE, 4,
    QEL_FIELD(DBASE, achUpdate, 0, "Update", 0x1C, FT_CHARS),
    QEL_FIELD(DBASE, szKey, 1, "Key", 0, FT_STRING),
    QEL_FIELD(DBASE, lDate, 2, "Date", 0, FT_LONG),
    QEL_FIELD(DBASE, achFill, 0, "Fill", 0x14, FT_CHARS));

// Reached through a pointer from STNLOC. A null pointer is a valid state, and the file expresses
// it by having no section for the structure.
struct RESP {
    double dGain;
    LONG lPoles;
    char achFill[4];
};
constinit const SDSC sdscRESP = QEL_SDSC(RESP, 8,
    QEL_FIELD(RESP, dGain, 1, "Gain", 0, FT_DOUBLE),
    QEL_FIELD(RESP, lPoles, 2, "Poles", 0, FT_LONG),
    QEL_FIELD(RESP, achFill, 0, "Fill", 0x14, FT_CHARS));

// The members are ordered so that no hidden padding precedes dLat: 8 + 10 + 22 = 40 bytes, a
// multiple of 8. Changing the size of achStn or szName would upset that.
struct STNLOC {
    char achUpdate[8];
    char achStn[10];
    char szName[22];
    double dLat;
    DBASE db;
    Ptr32<RESP> presp;
    Ptr32<char> pszComment;
    // An array of plain values becomes one key per element, numbered from 1, so afGain[1] is the
    // key "Gain 2".
    float afGain[3];
    USHORT usMode;
    // Fixed width without a terminator. Trailing blanks are part of the value and have to survive
    // the trip through the file.
    char achCode[6];
    Ptr32<void> pTrace;
};
// The last argument of a nested field names the descriptor of what it contains: the parts of a
// dotted id, the fields of a sub-structure or the names of an enum. "Gain" occurs both here and in
// RESP without a clash, because the two keys stand in different sections.
constinit const SDSC sdscSTNLOC = QEL_SDSC(STNLOC, 8,
    QEL_FIELD(STNLOC, achUpdate, 0, "Update", 0x1C, FT_CHARS),
    QEL_FIELD(STNLOC, achStn, 1, "StnId", 0, FT_DOTTED, nullptr, &sdscSTNCODE),
    QEL_FIELD(STNLOC, szName, 2, "Name", 0, FT_STRING),
    QEL_FIELD(STNLOC, dLat, 3, "Latitude", 0, FT_DOUBLE),
    QEL_FIELD(STNLOC, db, 4, "Database", 0, FT_STRUCT, nullptr, &sdscDBASE),
    QEL_FIELD(STNLOC, presp, 5, "Response", 0, FT_PSTRUCT, nullptr, &sdscRESP),
    QEL_FIELD(STNLOC, pszComment, 6, "Comment", 0, FT_PSZ),
    QEL_FIELD(STNLOC, afGain, 7, "Gain", 0, FT_FLOAT),
    QEL_FIELD(STNLOC, usMode, 8, "Mode", 0, FT_ENUM16, nullptr, &edscMODE),
    QEL_FIELD(STNLOC, achCode, 9, "Code", 0, FT_CHARS),
    QEL_FIELD(STNLOC, pTrace, 0, "Trace", 0x14, FT_PSTRUCT, nullptr, &sdscRESP));
// A descriptor with offset 0 stands for a field on its own, so IniWrite and IniRead are given the
// address of the list pointer itself. Its name gives the section titles of the items:
// "StationLocation 1", "StationLocation 2" and so on.
constinit const FDSC fdscSTNLOCLIST = QEL_FDSC(0, "StationLocation", 0, FT_STRUCTLIST, 1, nullptr, &sdscSTNLOC);

// A configuration record: a long path, masks, lists, a structure array.
struct PART {
    // Two bytes of SHORT and two of achPad put lB at offset 4, so the padding is a named member
    // and can be described in sdscPART.
    SHORT sA;
    char achPad[2];
    LONG lB;
};
constinit const SDSC sdscPART = QEL_SDSC(PART, 4,
    QEL_FIELD(PART, sA, 1, "A", 0, FT_SHORT),
    QEL_FIELD(PART, achPad, 0, "Pad", 0x14, FT_CHARS),
    QEL_FIELD(PART, lB, 2, "B", 0, FT_LONG));
// Describes one item of a value list. The keys take their name from here and not from the list
// field: the list "Aliases" is written as "Alias 1", "Alias 2".
constinit const FDSC fdscALIAS = QEL_FDSC(0, "Alias", 0, FT_PSZ, 1, nullptr, nullptr);
constinit const FDSC fdscNUMBER = QEL_FDSC(0, "Number", 0, FT_LONG, 1, nullptr, nullptr);

// szPath holds 260 characters and a terminator; with the 3 bytes of achFill that makes 264, a
// multiple of 4, so flVerbosity follows without hidden padding.
struct CFG {
    char szPath[261];
    char achFill[3];
    ULONG flVerbosity;
    Ptr32<LST> plstAlias;
    Ptr32<LST> plstNumbers;
    // An array of structures gives one section per element, again counted from 1: apart[1] is "[
    // Config Segment 2 ]".
    PART apart[2];
    BOOL fOn;
    // Has an ordinary number in sdscCFG, yet FF_NOINI keeps it out of the file in both directions.
    // The config round trip checks the writing and the reading side separately.
    LONG lSecret;
};
constinit const SDSC sdscCFG = QEL_SDSC(CFG, 4,
    QEL_FIELD(CFG, szPath, 1, "Path", 0, FT_STRING),
    QEL_FIELD(CFG, achFill, 0, "Fill", 0x14, FT_CHARS),
    QEL_FIELD(CFG, flVerbosity, 2, "Verbosity", 0, FT_VERBOSITY),
    QEL_FIELD(CFG, plstAlias, 3, "Aliases", 0, FT_VALUELIST, nullptr, &fdscALIAS),
    QEL_FIELD(CFG, plstNumbers, 4, "Numbers", 0, FT_VALUELIST, nullptr, &fdscNUMBER),
    QEL_FIELD(CFG, apart, 5, "Segment", 0, FT_STRUCT, nullptr, &sdscPART),
    QEL_FIELD(CFG, fOn, 6, "On", 0, FT_BOOL32),
    QEL_FIELD(CFG, lSecret, 7, "Secret", FF_NOINI, FT_LONG));
constinit const FDSC fdscCFG = QEL_FDSC(0, "Config", 0, FT_STRUCT, 1, nullptr, &sdscCFG);

// Returns an empty string when the file can't be opened, so a missing file shows up as a failed
// text comparison and not as an error here.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// next IniOpen. Existing content is replaced, which lets the loops below reuse one file name for
// all their cases.
void WriteAll(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Takes memory from the library's allocator, because IniRead and the Mem and Lst calls may release
// it. The tests count on zeroed memory: MakeStation leaves presp unset when there is no response,
// and FreeStations tests that pointer.
template <class T>
T* New()
{
    return static_cast<T*>(MemAllocMem_(sizeof(T), __LINE__, __FILE__));
}

// Precondition: code has at least ten characters, and name at most 15, since it is copied to
// szKey[16] as well as to the larger szName. The caller owns the result and releases it through
// FreeStations.
STNLOC* MakeStation(const char* code, const char* name, double lat, bool fResponse)
{
    STNLOC* s = New<STNLOC>();
    // Eight bytes without a terminator. The value is a marker: if the field were written or read,
    // the digits would turn up in the station that is read back.
    std::memcpy(s->achUpdate, "11111111", 8);
    std::memcpy(s->achStn, code, 10);
    std::strcpy(s->szName, name);
    s->dLat = lat;
    std::memcpy(s->db.achUpdate, "22222222", 8);
    std::strcpy(s->db.szKey, name);
    s->db.lDate = 20200101;
    if (fResponse) {
        RESP* r = New<RESP>();
        r->dGain = 1.25e6;
        r->lPoles = 4;
        s->presp = r;
    }
    // The "=" inside the text makes sure that a line is split at the separator after the key and
    // not at a later one.
    s->pszComment = MemAllocString_("a comment, with = and -_", __LINE__, __FILE__);
    // These three values are exact in binary and in six decimals, so the round trip may compare
    // the array byte for byte.
    s->afGain[0] = 1.5f;
    s->afGain[1] = -2.0f;
    s->afGain[2] = 0.25f;
    s->usMode = 2;
    std::memcpy(s->achCode, "AB  ", 4);
    s->achCode[4] = s->achCode[5] = ' ';
    return s;
}

// Accepts null. The data of each item go first, while the list items that lead to them still
// exist; the list itself is released last. Within a station, the response and the comment must go
// before the structure that points to them.
void FreeStations(LST* plst)
{
    if (!plst) return;
    for (LSTITEM* pli = plst->pliFirst; pli; pli = pli->pliNext) {
        STNLOC* s = static_cast<STNLOC*>(pli->pData);
        if (s->presp) MemFreeMem_(s->presp.get());
        MemFreeString_(s->pszComment);
        MemFreeMem_(s);
    }
    LstFreeList_(plst);
}

TEST(Ini, StationListRoundTrip)
{
    qeltest::ScratchDir tmp(qeltest::ScratchDir::kEnter);
    LST* plst = LstNewList(0);
    LstInsert(plst, MakeStation("ABC  00BHZ", "First", 47.5, true), LST_AT_END);
    LstInsert(plst, MakeStation("XY   10HHE", "Second", -12.25, false), LST_AT_END);
    // A list pointer in the form it has inside a record, because the descriptor is applied to the
    // address of such a field.
    Ptr32<LST> field = plst;

    INIFILE* pini = IniOpen("stations.ini", 0);
    ASSERT_NE(pini, nullptr);
    EXPECT_EQ(IniWrite(pini, &field, &fdscSTNLOCLIST), 0u);
    EXPECT_EQ(IniClose(pini), 0u);
    std::string text = ReadAll("stations.ini");
    // rfind with position 0 matches at the very start or not at all, so this is a prefix test. The
    // header takes the file name without its extension.
    EXPECT_EQ(text.rfind("[ stations ]\n", 0), 0u);
    EXPECT_NE(text.find("\n[ StationLocation 1 Database ]\n"), std::string::npos);
    EXPECT_NE(text.find("\n[ StationLocation 1 Response ]\n"), std::string::npos);
    // The second station was made without a response, and a null pointer must leave no section
    // behind.
    EXPECT_EQ(text.find("StationLocation 2 Response"), std::string::npos);
    EXPECT_NE(text.find("  Gain 2 = -2.000000\n"), std::string::npos);
    EXPECT_NE(text.find("  StnId = \"ABC.00.BHZ\"\n"), std::string::npos);
    EXPECT_NE(text.find("  Code = \"AB    \"\n"), std::string::npos);  // trailing blanks kept
    EXPECT_EQ(text.find("Update"), std::string::npos);
    EXPECT_EQ(text.find("Trace"), std::string::npos);

    pini = IniOpen("stations.ini", INI_READ);
    ASSERT_NE(pini, nullptr);
    // Starts out null, so the list found here afterwards was created by IniRead.
    Ptr32<LST> back;
    IniRead(pini, &back, &fdscSTNLOCLIST);
    IniClose(pini);
    ASSERT_NE(back.get(), nullptr);
    ASSERT_EQ(back->ulCount, 2u);
    LSTITEM* pli = back->pliFirst;
    // Walks both lists in step. The count was asserted to be 2 beforehand, so pli can't run out
    // before orig does.
    for (LSTITEM* orig = plst->pliFirst; orig; orig = orig->pliNext, pli = pli->pliNext) {
        const STNLOC* a = static_cast<STNLOC*>(orig->pData);
        const STNLOC* b = static_cast<STNLOC*>(pli->pData);
        SCOPED_TRACE(a->szName);
        EXPECT_EQ(std::memcmp(a->achStn, b->achStn, 10), 0);
        EXPECT_STREQ(a->szName, b->szName);
        EXPECT_DOUBLE_EQ(a->dLat, b->dLat);
        EXPECT_STREQ(a->db.szKey, b->db.szKey);
        EXPECT_EQ(a->db.lDate, b->db.lDate);
        EXPECT_EQ(std::memcmp(b->achUpdate, "\0\0\0\0\0\0\0\0", 8), 0);  // not written, not read
        EXPECT_EQ(std::memcmp(b->db.achUpdate, "\0\0\0\0\0\0\0\0", 8), 0);
        EXPECT_STREQ(b->pszComment.get(), a->pszComment.get());
        EXPECT_EQ(std::memcmp(a->afGain, b->afGain, sizeof a->afGain), 0);
        EXPECT_EQ(b->usMode, 2);
        EXPECT_EQ(std::memcmp(a->achCode, b->achCode, 6), 0);
        // Fatal on purpose: the comparison below follows both pointers after testing just one of
        // them.
        ASSERT_EQ(a->presp.get() == nullptr, b->presp.get() == nullptr);
        if (a->presp) {
            EXPECT_DOUBLE_EQ(a->presp->dGain, b->presp->dGain);
            EXPECT_EQ(a->presp->lPoles, b->presp->lPoles);
        }
    }
    FreeStations(back);
    FreeStations(plst);
}

// Sets a value for each field except the padding, so that a reader's omission or an unwanted
// change can be seen. Strings, numbers and lists come from the library's allocator, since the
// record may be handed to IniRead, which can replace what it points to.
CFG* MakeConfig()
{
    CFG* c = New<CFG>();
    std::string path = "/" + std::string(258, 'p') + "/";  // 260 characters
    std::strcpy(c->szPath, path.c_str());
    // Three bits are set, so the text is a combination of names joined by "|" and not a single
    // name.
    c->flVerbosity = 0xA001;
    LST* pa = LstNewList(0);
    LstInsert(pa, MemAllocString_("first", __LINE__, __FILE__), LST_AT_END);
    LstInsert(pa, MemAllocString_("second one", __LINE__, __FILE__), LST_AT_END);
    c->plstAlias = pa;
    LST* pn = LstNewList(0);
    // A list stores pointers, so each number needs memory of its own. The negative one in the
    // middle checks the sign as well as the order.
    for (LONG v : {7, -8, 9}) {
        LONG* p = New<LONG>();
        *p = v;
        LstInsert(pn, p, LST_AT_END);
    }
    c->plstNumbers = pn;
    c->apart[0] = {1, {}, 100};
    c->apart[1] = {2, {}, 200};
    c->fOn = 1;
    c->lSecret = 42;
    return c;
}

TEST(Ini, ConfigRoundTripWithLongPathAndValueLists)
{
    qeltest::ScratchDir tmp(qeltest::ScratchDir::kEnter);
    CFG* c = MakeConfig();
    INIFILE* pini = IniOpen("cfg.ini", 0);
    ASSERT_NE(pini, nullptr);
    IniWrite(pini, c, &fdscCFG);
    IniClose(pini);
    std::string text = ReadAll("cfg.ini");
    // The title, the key and the whole path are matched in one piece, which proves that the long
    // value stays on a single line and that Path is the first key of the section.
    EXPECT_NE(text.find("\n[ Config ]\n  Path = \"" + std::string(c->szPath) + "\"\n"), std::string::npos);
    EXPECT_NE(text.find("  On = TRUE\n"), std::string::npos);
    EXPECT_NE(text.find("  Alias 2 = \"second one\"\n"), std::string::npos);
    EXPECT_NE(text.find("  Number 3 = 9\n"), std::string::npos);
    EXPECT_NE(text.find("\n[ Config Segment 2 ]\n  A = 2\n  B = 200\n"), std::string::npos);
    EXPECT_EQ(text.find("Secret"), std::string::npos);
    // Keys first, then the sections of the structure.
    EXPECT_LT(text.find("  On = TRUE"), text.find("[ Config Segment 1 ]"));

    CFG* d = New<CFG>();
    // Differs from the 42 in the record that was written, so the later check tells "left alone"
    // from "read from the file" and from "set to zero".
    d->lSecret = -5;
    pini = IniOpen("cfg.ini", INI_READ);
    ASSERT_NE(pini, nullptr);
    IniRead(pini, d, &fdscCFG);
    IniClose(pini);
    EXPECT_STREQ(d->szPath, c->szPath);
    EXPECT_EQ(std::strlen(d->szPath), 260u);
    EXPECT_EQ(d->flVerbosity, c->flVerbosity);
    EXPECT_EQ(d->fOn, 1u);
    EXPECT_EQ(d->lSecret, -5);  // FF_NOINI: left alone
    EXPECT_EQ(d->apart[1].sA, 2);
    EXPECT_EQ(d->apart[1].lB, 200);
    // The list fields of d were null before the read, so both lists and their items were made by
    // IniRead.
    ASSERT_NE(d->plstAlias.get(), nullptr);
    ASSERT_EQ(d->plstAlias->ulCount, 2u);
    EXPECT_STREQ(static_cast<char*>(d->plstAlias->pliLast->pData), "second one");
    ASSERT_NE(d->plstNumbers.get(), nullptr);
    ASSERT_EQ(d->plstNumbers->ulCount, 3u);
    EXPECT_EQ(*static_cast<LONG*>(d->plstNumbers->pliFirst->pliNext->pData), -8);
}

TEST(Ini, TitlesAndKeysIgnoreCaseAndBlanks)
{
    qeltest::ScratchDir tmp(qeltest::ScratchDir::kEnter);
    // The title, section names and keys differ from the descriptors in case and in blanks. The
    // first title has nothing to do with the file name: a header must be there, but its text isn't
    // compared. The two quoted parts of the key value are to be joined without the blank between
    // them, giving "dbkey".
    WriteAll("hand.ini",
             "[ whatever header ]\n"
             "[ stationlocation 1 ]\n"
             "  NAME = \"Lower\"\n"
             "  latitude = 3.5\n"
             "[stationlocation 1 database]\n"
             "  key = \"db\" \"key\"\n"
             "  DATE = 17\n");
    INIFILE* pini = IniOpen("hand.ini", INI_READ);
    ASSERT_NE(pini, nullptr);
    Ptr32<LST> back;
    IniRead(pini, &back, &fdscSTNLOCLIST);
    IniClose(pini);
    ASSERT_NE(back.get(), nullptr);
    // The length of the list comes from the numbered sections that are present. There is no
    // section 2, so one station is the end of it.
    ASSERT_EQ(back->ulCount, 1u);
    const STNLOC* s = static_cast<STNLOC*>(back->pliFirst->pData);
    EXPECT_STREQ(s->szName, "Lower");
    EXPECT_DOUBLE_EQ(s->dLat, 3.5);
    EXPECT_STREQ(s->db.szKey, "dbkey");
    EXPECT_EQ(s->db.lDate, 17);
    EXPECT_EQ(s->presp.get(), nullptr);  // absent pointed-to section
    FreeStations(back);
}

TEST(Ini, MissingSectionsAndKeys)
{
    qeltest::ScratchDir tmp(qeltest::ScratchDir::kEnter);
    WriteAll("part.ini",
             "[ x ]\n"
             "[ Config ]\n"
             "  On = yes\n"
             "[ Config Segment 1 ]\n"
             "  A = 9\n");
    INIFILE* pini = IniOpen("part.ini", INI_READ);
    ASSERT_NE(pini, nullptr);
    // A filled record rather than an empty one: what the file doesn't mention must keep these
    // values, which zeros could not show.
    CFG* c = MakeConfig();
    std::strcpy(c->szPath, "/kept/");
    // Config Segment 2 is absent: its data stays and the result is 1.
    EXPECT_EQ(IniRead(pini, c, &fdscCFG), 1u);
    EXPECT_STREQ(c->szPath, "/kept/");
    EXPECT_EQ(c->fOn, 1u);
    EXPECT_EQ(c->apart[0].sA, 9);
    EXPECT_EQ(c->apart[0].lB, 100);  // key missing: unchanged
    EXPECT_EQ(c->apart[1].sA, 2);
    EXPECT_EQ(c->plstAlias->ulCount, 2u);  // no item 1: the list is left as it was

    // A structure whose section is absent.
    static const FDSC fdscOther = QEL_FDSC(0, "Other", 0, FT_STRUCT, 1, nullptr, &sdscCFG);
    // The copy is compared byte for byte, so even replacing a list by an equal one would be
    // noticed through its pointer.
    CFG before = *c;
    EXPECT_EQ(IniRead(pini, c, &fdscOther), 1u);
    EXPECT_EQ(std::memcmp(&before, c, sizeof before), 0);

    // An absent pointed-to section frees an existing structure and clears the field.
    static const FDSC fdscResp = QEL_FDSC(0, "Response", 0, FT_PSTRUCT, 1, nullptr, &sdscRESP);
    // Must come from the library's allocator, because IniRead releases it when the section turns
    // out to be absent.
    Ptr32<RESP> presp = New<RESP>();
    EXPECT_EQ(IniRead(pini, &presp, &fdscResp), 1u);
    EXPECT_EQ(presp.get(), nullptr);
    IniClose(pini);
}

TEST(Ini, ExactWrittenText)
{
    qeltest::ScratchDir tmp(qeltest::ScratchDir::kEnter);
    static const FDSC fdscPart = QEL_FDSC(0, "Piece", 0, FT_STRUCT, 1, nullptr, &sdscPART);
    static const FDSC fdscTop = QEL_FDSC(0, "Level", 0, FT_LONG, 1, nullptr, nullptr);
    // The padding holds visible characters, so they would spoil the exact text if they were
    // written.
    PART p{-3, {'x', 'y'}, 70000};
    LONG l = 5;
    INIFILE* pini = IniOpen("exact.ini", 2);
    ASSERT_NE(pini, nullptr);
    // Written before the structure, so the key stands directly under the header and belongs to no
    // section. This is the place where the read with fdscTop finds it again.
    IniWrite(pini, &l, &fdscTop);
    IniWrite(pini, &p, &fdscPart);
    IniClose(pini);
    EXPECT_EQ(ReadAll("exact.ini"),
              "[ exact ]\n"
              "  Level = 5\n"
              "\n[ Piece ]\n"
              "  A = -3\n"
              "  B = 70000\n");
    pini = IniOpen("exact.ini", INI_READ);
    ASSERT_NE(pini, nullptr);
    LONG m = 0;
    EXPECT_EQ(IniRead(pini, &m, &fdscTop), 0u);  // a top-level key
    EXPECT_EQ(m, 5);
    IniClose(pini);
}

TEST(Ini, OpenFailures)
{
    qeltest::ScratchDir tmp(qeltest::ScratchDir::kEnter);
    std::string many = "[ big ]\n";
    // Fills the file with exactly INI_MAXENTRIES keys after the header. This text opens and one
    // more key makes it fail, which shows that the header takes no entry.
    for (int i = 0; i < INI_MAXENTRIES; ++i) many += "  K" + std::to_string(i) + " = 1\n";
    struct {
        const char* what;
        std::string text;
        bool ok;
    } cases[] = {
        {"no header", "  Key = 1\n[ Section ]\n", false},
        {"header without closing bracket", "[ name\n  Key = 1\n", false},
        {"key without =", "[ h ]\n[ S ]\n  Key 1\n", false},
        {"key of three words", "[ h ]\n  a b c = 1\n", false},
        {"empty file", "", false},
        {"exactly the limit", many, true},
        {"one entry too many", many + "  Last = 2\n", false},
        {"header only", "[ h ]\n", true},
        {"glued brackets", "[h]\n[S 1]\n  K = v\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll("f.ini", c.text);
        ULONG cbBefore = 0, cBefore = 0, cb = 0, cBlocks = 0;
        // The baseline is taken anew for each case and before the open. For a file that opens, the
        // same comparison checks that IniClose gives back what IniOpen took.
        MemQueryStatus(&cbBefore, &cBefore);
        INIFILE* pini = IniOpen("f.ini", INI_READ);
        EXPECT_EQ(pini != nullptr, c.ok);
        if (pini) IniClose(pini);
        MemQueryStatus(&cb, &cBlocks);
        EXPECT_EQ(cBlocks, cBefore);  // a failed open releases the parser and the entries
        EXPECT_EQ(cb, cbBefore);
    }
    EXPECT_EQ(IniOpen("missing.ini", INI_READ), nullptr);
    // A directory that doesn't exist is reported when the file is opened for writing, not at the
    // first IniWrite.
    EXPECT_EQ(IniOpen("no/such/dir/x.ini", 0), nullptr);

    WriteAll("f.ini", "[h]\n[S 1]\n  K = v\n");
    INIFILE* pini = IniOpen("f.ini", INI_READ);
    ASSERT_NE(pini, nullptr);
    // The section and its key are stored one after the other in a single array; the header "[h]"
    // isn't among them.
    ASSERT_EQ(pini->cEntries, 2u);
    // Stored without the blank that stands in the file, which is how "S 1" and "S1" come to match.
    EXPECT_STREQ(pini->aentry[0].pszName, "S1");
    EXPECT_EQ(pini->aentry[0].fSection, 1u);
    EXPECT_STREQ(pini->aentry[1].pszValue, "v");
    IniClose(pini);
}

// ----- every value the writer writes reads back ------------------------------------------------

// One field of each value type, then a list of strings and a sub-structure, so that a value
// that runs into the next line or section shows in the keys and sections after it.
constinit const EDSC edscLEVEL = QEL_EDSC({"None", 0}, {"Low", 1}, {"Highest", 0xFFFFFFFF});
constinit const FDSC fdscWORD = QEL_FDSC(0, "Word", 0, FT_PSZ, 1, nullptr, nullptr);
// The fields run in the order of their numbers in sdscALL, and the written keys follow the same
// order. The sub-structure comes last, so its section follows the last key, Interval.
struct ALL {
    double dDouble;
    REALTIME rtTime;
    float fltFloat;
    ULONG fB32;
    LONG lLong;
    ULONG ulULong;
    ULONG ulEnum32;
    Ptr32<char> pszText;
    Ptr32<LST> plstWords;
    USHORT fB16;
    SHORT sShort;
    USHORT usUShort;
    // Shares edscLEVEL with the 32-bit field although Highest is 0xFFFFFFFF there. In 16 bits that
    // value is 0xFFFF, and the case "longest values" requires it to come back as such.
    USHORT usEnum16;
    BYTE bByte;
    char szString[40];
    char achChars[6];
    char achId[10];
    // From bByte to achId there are 1 + 40 + 6 + 10 = 57 bytes; three more make 60, a multiple of
    // 4, as flVerbosity needs.
    char achFill[3];
    ULONG flVerbosity;
    ULONG ulInterval;
    PART part;
};
// Interval and Verbosity are numbered behind the other values on purpose for the tests: both can
// be empty without quotes, and what follows them is a key or the next section.
constinit const SDSC sdscALL = QEL_SDSC(ALL, 8,
    QEL_FIELD(ALL, dDouble, 1, "Double", 0, FT_DOUBLE),
    QEL_FIELD(ALL, rtTime, 2, "Time", 0, FT_REALTIME),
    QEL_FIELD(ALL, fltFloat, 3, "Float", 0, FT_FLOAT),
    QEL_FIELD(ALL, fB32, 4, "Bool32", 0, FT_BOOL32),
    QEL_FIELD(ALL, lLong, 5, "Long", 0, FT_LONG),
    QEL_FIELD(ALL, ulULong, 6, "ULong", 0, FT_ULONG),
    QEL_FIELD(ALL, ulEnum32, 7, "Level32", 0, FT_ENUM32, nullptr, &edscLEVEL),
    QEL_FIELD(ALL, pszText, 8, "Text", 0, FT_PSZ),
    QEL_FIELD(ALL, plstWords, 9, "Words", 0, FT_VALUELIST, nullptr, &fdscWORD),
    QEL_FIELD(ALL, fB16, 10, "Bool16", 0, FT_BOOL16),
    QEL_FIELD(ALL, sShort, 11, "Short", 0, FT_SHORT),
    QEL_FIELD(ALL, usUShort, 12, "UShort", 0, FT_USHORT),
    QEL_FIELD(ALL, usEnum16, 13, "Level16", 0, FT_ENUM16, nullptr, &edscLEVEL),
    QEL_FIELD(ALL, bByte, 14, "Byte", 0, FT_BYTE),
    QEL_FIELD(ALL, szString, 15, "String", 0, FT_STRING),
    QEL_FIELD(ALL, achChars, 16, "Chars", 0, FT_CHARS),
    QEL_FIELD(ALL, achId, 17, "Id", 0, FT_DOTTED, nullptr, &sdscSTNCODE),
    QEL_FIELD(ALL, achFill, 0, "Fill", 0x14, FT_CHARS),
    QEL_FIELD(ALL, flVerbosity, 18, "Verbosity", 0, FT_VERBOSITY),
    QEL_FIELD(ALL, ulInterval, 19, "Interval", 0, FT_INTERVAL),
    QEL_FIELD(ALL, part, 20, "Part", 0, FT_STRUCT, nullptr, &sdscPART));
constinit const FDSC fdscALL = QEL_FDSC(0, "All", 0, FT_STRUCT, 1, nullptr, &sdscALL);

// A record of empty values: zeros, empty texts, blank fixed-width fields, no list.
ALL EmptyAll()
{
    // Zero covers the numbers, the pointers and szString. The fixed-width fields need blanks
    // instead, since blanks are their empty value: six in quotes for Chars and ".." for Id.
    ALL a{};
    std::memset(a.achChars, ' ', sizeof a.achChars);
    std::memset(a.achId, ' ', sizeof a.achId);
    return a;
}

// fill is a plain function pointer, so the lambdas in the table can't capture anything. An empty
// words vector means a null list pointer, not a list without items.
struct AllCase {
    const char* what;
    void (*fill)(ALL&);
    std::vector<const char*> words;  // the items of the string list
};

// Copies n bytes and adds no terminator; s must have at least n characters.
void SetChars(char* ach, size_t n, const char* s) { std::memcpy(ach, s, n); }

const AllCase kAllCases[] = {
    {"empty values", [](ALL&) {}, {}},
    {"empty values before a list", [](ALL&) {}, {"", "word"}},
    {"empty last key before a section", [](ALL& a) { a.flVerbosity = 0x8000; a.part = {1, {}, 2}; }, {}},
    {"empty text of a pointer", [](ALL& a) { a.pszText = MemAllocString_("", __LINE__, __FILE__); }, {""}},
    {"longest values",
     [](ALL& a) {
         // In fixed notation this number has 309 digits before the point, so it is the widest a
         // double can get.
         a.dDouble = -DBL_MAX;
         // One ten-thousandth of a second before 2100-01-01 00:00 UTC, so each part of the date
         // and time is at its upper end and rounding up would carry into the year.
         a.rtTime = 4102444799.9999;
         a.fltFloat = -FLT_MAX;
         a.fB32 = 1;
         a.lLong = INT32_MIN;
         a.ulULong = UINT32_MAX;
         a.ulEnum32 = 0xFFFFFFFF;
         a.pszText = MemAllocString_(std::string(1500, 'p').c_str(), __LINE__, __FILE__);
         a.fB16 = 1;
         a.sShort = INT16_MIN;
         a.usUShort = UINT16_MAX;
         a.usEnum16 = 0xFFFF;
         a.bByte = 255;
         // Fills 39 of the 40 bytes; the last one is still zero from EmptyAll and ends the string.
         std::memset(a.szString, 's', sizeof a.szString - 1);
         SetChars(a.achChars, 6, "CCCCCC");
         // Each of the three parts has its full width, so there is no padding to drop or restore.
         SetChars(a.achId, 10, "ABCDE00BHZ");
         a.flVerbosity = 0xFFFF;
         a.ulInterval = UINT32_MAX;
         a.part = {INT16_MAX, {}, INT32_MAX};
     },
     {"a longer item of the list of words, a longer item of the list of words"}},
    {"quotes inside values",
     [](ALL& a) {
         std::strcpy(a.szString, "say \"hi\"");
         // The value itself looks like two quoted parts. Written without doubling its quotes, it
         // would be joined on reading to "dbkey", as in the hand-made file above.
         a.pszText = MemAllocString_("\"db\" \"key\"", __LINE__, __FILE__);
         SetChars(a.achChars, 6, "\"a\" \" ");
         // Cut by width, the parts are 'A"B' with two blanks, then two quotes, then three quotes.
         // A quote can thus stand next to a dot or next to the closing quote of the value.
         SetChars(a.achId, 10, "A\"B  \"\"\"\"\"");
         a.part = {5, {}, 6};
     },
     {"\"", "x\"", "\"x", "\"\"", "a\" \"b", "a\"\"b"}},
    {"blank-padded values",
     [](ALL& a) {
         // Blanks and a tab at both ends: they count as part of the value because it is quoted,
         // while the same characters around an unquoted value are dropped.
         std::strcpy(a.szString, "  padded\t ");
         a.pszText = MemAllocString_(" ", __LINE__, __FILE__);
         SetChars(a.achChars, 6, "  a   ");
         a.usEnum16 = 1;
         a.flVerbosity = 0x4001;  // " Warning|Area1"
         a.part = {-1, {}, -2};
     },
     {" ", "\t", " lead", "trail "}},
    {"smallest denormals",
     [](ALL& a) {
         // Six decimals would turn this into zero. The comparison is bit for bit, so the writer
         // has to use more digits where the short form doesn't read back equal.
         a.dDouble = std::numeric_limits<double>::denorm_min();
         a.fltFloat = std::numeric_limits<float>::denorm_min();
         // With four decimals the text ends in .3000. The double 0.3 differs from 0.1 + 0.2 by one
         // unit in the last place, which EXPECT_DOUBLE_EQ still accepts as it allows four.
         a.rtTime = 0.1 + 0.2;
     },
     {}},
    {"large double, tiny float", [](ALL& a) { a.dDouble = 1e300; a.fltFloat = 1e-30f; }, {}},
    {"0.1 + 0.2, float pi", [](ALL& a) { a.dDouble = 0.1 + 0.2; a.fltFloat = 3.14159274f; }, {}},
    {"-DBL_MIN, negative zero", [](ALL& a) { a.dDouble = -DBL_MIN; a.fltFloat = -0.0f; }, {}},
    {"a third, FLT_MIN", [](ALL& a) { a.dDouble = 1.0 / 3; a.fltFloat = FLT_MIN; }, {}},
};

// Null and "" count as equal, because a null pointer is written as an empty text and the file
// can't tell the two apart.
std::string Text(const ALL& a) { return a.pszText ? a.pszText.get() : ""; }

TEST(Ini, EveryValueReadsBackEqual)
{
    qeltest::ScratchDir tmp(qeltest::ScratchDir::kEnter);
    for (const AllCase& c : kAllCases) {
        SCOPED_TRACE(c.what);
        ALL a = EmptyAll();
        c.fill(a);
        // The items are ordinary heap strings: list data are plain pointers.
        LST* plst = nullptr;
        if (!c.words.empty()) {
            plst = LstNewList(0);
            for (const char* w : c.words) LstInsert(plst, strdup(w), LST_AT_END);
            a.plstWords = plst;
        }
        INIFILE* pini = IniOpen("all.ini", 0);
        ASSERT_NE(pini, nullptr);
        IniWrite(pini, &a, &fdscALL);
        IniClose(pini);

        // Zeroed, unlike a, whose fixed-width fields hold blanks. Blanks found in b afterwards
        // must therefore have come from the file.
        ALL b{};
        pini = IniOpen("all.ini", INI_READ);
        ASSERT_NE(pini, nullptr) << ReadAll("all.ini");
        // A result of 0 means that nothing was reported missing, so empty values too must count as
        // present.
        EXPECT_EQ(IniRead(pini, &b, &fdscALL), 0u);
        IniClose(pini);
        SCOPED_TRACE(ReadAll("all.ini"));
        // Comparing the bytes catches what == would let pass: -0.0 equals 0.0 as a number but has
        // another sign bit.
        EXPECT_EQ(std::memcmp(&a.dDouble, &b.dDouble, sizeof a.dDouble), 0) << b.dDouble;
        EXPECT_EQ(std::memcmp(&a.fltFloat, &b.fltFloat, sizeof a.fltFloat), 0) << b.fltFloat;
        EXPECT_DOUBLE_EQ(a.rtTime, b.rtTime);  // the time text has four decimals
        EXPECT_EQ(a.fB32, b.fB32);
        EXPECT_EQ(a.lLong, b.lLong);
        EXPECT_EQ(a.ulULong, b.ulULong);
        EXPECT_EQ(a.ulEnum32, b.ulEnum32);
        EXPECT_EQ(Text(a), Text(b));
        EXPECT_EQ(a.fB16, b.fB16);
        EXPECT_EQ(a.sShort, b.sShort);
        EXPECT_EQ(a.usUShort, b.usUShort);
        EXPECT_EQ(a.usEnum16, b.usEnum16);
        EXPECT_EQ(a.bByte, b.bByte);
        EXPECT_STREQ(a.szString, b.szString);
        EXPECT_EQ(std::string(a.achChars, 6), std::string(b.achChars, 6));
        EXPECT_EQ(std::string(a.achId, 10), std::string(b.achId, 10));
        EXPECT_EQ(a.flVerbosity, b.flVerbosity);
        EXPECT_EQ(a.ulInterval, b.ulInterval);
        EXPECT_EQ(a.part.sA, b.part.sA);
        EXPECT_EQ(a.part.lB, b.part.lB);
        std::vector<std::string> back;
        if (b.plstWords)
            for (LSTITEM* pli = b.plstWords->pliFirst; pli; pli = pli->pliNext)
                back.push_back(static_cast<char*>(pli->pData));
        // Compares number, order and content at once. A null list gives an empty vector, which
        // matches the cases without words.
        EXPECT_EQ(back, std::vector<std::string>(c.words.begin(), c.words.end()));

        if (plst) {
            // These strings came from strdup and go back through std::free. The items of b were
            // allocated by the reader and are released below through the list functions instead.
            for (LSTITEM* pli = plst->pliFirst; pli; pli = pli->pliNext) std::free(pli->pData);
            LstFreeList_(plst);
        }
        if (b.plstWords) {
            LstDeleteAllBoth(b.plstWords);
            LstFreeList_(b.plstWords);
        }
        if (a.pszText) MemFreeString_(a.pszText);
        if (b.pszText) MemFreeString_(b.pszText);
    }
}

// A value list after a sub-structure in slot order: its keys belong to the record's own
// section, not to the sub-structure's written just before.
// Its masks show that an empty item is an empty value too.
constinit const FDSC fdscMASK = QEL_FDSC(0, "Mask", 0, FT_VERBOSITY, 1, nullptr, nullptr);
// The numbers in sdscLATE follow this order, so the lists come after the structure there although
// their keys precede its section in the file.
struct LATE {
    PART part;
    Ptr32<LST> plstNumbers;
    Ptr32<LST> plstMasks;
};
constinit const SDSC sdscLATE = QEL_SDSC(LATE, 4,
    QEL_FIELD(LATE, part, 1, "Part", 0, FT_STRUCT, nullptr, &sdscPART),
    QEL_FIELD(LATE, plstNumbers, 2, "Numbers", 0, FT_VALUELIST, nullptr, &fdscNUMBER),
    QEL_FIELD(LATE, plstMasks, 3, "Masks", 0, FT_VALUELIST, nullptr, &fdscMASK));
constinit const FDSC fdscLATE = QEL_FDSC(0, "Late", 0, FT_STRUCT, 1, nullptr, &sdscLATE);

TEST(Ini, ValueListAfterSubStructure)
{
    qeltest::ScratchDir tmp(qeltest::ScratchDir::kEnter);
    LATE a{{4, {}, 5}, nullptr, nullptr};
    LST* plst = LstNewList(0);
    LST* plstMasks = LstNewList(0);
    // Builds both lists in one pass: 7 goes with the mask 0, which has an empty text, and 8 with
    // 0x8000, which is written as "Error".
    for (LONG v : {7, 8}) {
        LONG* p = New<LONG>();
        *p = v;
        LstInsert(plst, p, LST_AT_END);
        ULONG* pfl = New<ULONG>();
        *pfl = v == 7 ? 0 : 0x8000;
        LstInsert(plstMasks, pfl, LST_AT_END);
    }
    a.plstNumbers = plst;
    a.plstMasks = plstMasks;
    INIFILE* pini = IniOpen("late.ini", 0);
    ASSERT_NE(pini, nullptr);
    IniWrite(pini, &a, &fdscLATE);
    IniClose(pini);
    // The empty mask still gets its line, with nothing after the "= ". Without it, numbering would
    // have a gap at 1 and the list could not be rebuilt.
    EXPECT_EQ(ReadAll("late.ini"),
              "[ late ]\n"
              "\n[ Late ]\n"
              "  Number 1 = 7\n"
              "  Number 2 = 8\n"
              "  Mask 1 = \n"
              "  Mask 2 = Error\n"
              "\n[ Late Part ]\n"
              "  A = 4\n"
              "  B = 5\n");
    LATE b{};
    pini = IniOpen("late.ini", INI_READ);
    ASSERT_NE(pini, nullptr);
    IniRead(pini, &b, &fdscLATE);
    IniClose(pini);
    EXPECT_EQ(b.part.lB, 5);
    ASSERT_NE(b.plstNumbers.get(), nullptr);
    ASSERT_EQ(b.plstNumbers->ulCount, 2u);
    EXPECT_EQ(*static_cast<LONG*>(b.plstNumbers->pliLast->pData), 8);
    ASSERT_NE(b.plstMasks.get(), nullptr);
    // The empty first item must not be taken for the end of the list; a reader that stopped there
    // would lose the second one.
    ASSERT_EQ(b.plstMasks->ulCount, 2u);
    EXPECT_EQ(*static_cast<ULONG*>(b.plstMasks->pliFirst->pData), 0u);
    EXPECT_EQ(*static_cast<ULONG*>(b.plstMasks->pliLast->pData), 0x8000u);
    // Both the lists made here and those made by IniRead hold memory from the library's allocator,
    // so one loop releases the data and then the list for all four.
    for (LST* p : {plst, plstMasks, b.plstNumbers.get(), b.plstMasks.get()}) {
        LstDeleteAllBoth(p);
        LstFreeList_(p);
    }
}

// Values as they are written: a file that holds no quotes inside values is written as before,
// quotes inside a value are doubled, and empty values stay on their own line.
TEST(Ini, WrittenValues)
{
    qeltest::ScratchDir tmp(qeltest::ScratchDir::kEnter);
    ALL a = EmptyAll();
    std::strcpy(a.szString, "say \"hi\"");
    // 2.5 and 0.1f read back unchanged from six decimals, so the short form is expected here, in
    // contrast to the denormals above.
    a.dDouble = 2.5;
    a.fltFloat = 0.1f;
    INIFILE* pini = IniOpen("w.ini", 0);
    ASSERT_NE(pini, nullptr);
    IniWrite(pini, &a, &fdscALL);
    IniClose(pini);
    // Words has no line at all because its list pointer is null, while the null Text pointer gives
    // an empty pair of quotes. The last string ends in three quotes: two for the quote inside the
    // value and one that closes it.
    EXPECT_EQ(ReadAll("w.ini"),
              "[ w ]\n"
              "\n[ All ]\n"
              "  Double = 2.500000\n"
              "  Time = 1970-01-01_00:00:00.0000\n"
              "  Float = 0.100000\n"
              "  Bool32 = FALSE\n"
              "  Long = 0\n"
              "  ULong = 0\n"
              "  Level32 = None\n"
              "  Text = \"\"\n"
              "  Bool16 = FALSE\n"
              "  Short = 0\n"
              "  UShort = 0\n"
              "  Level16 = None\n"
              "  Byte = 0\n"
              "  String = \"say \"\"hi\"\"\"\n"
              "  Chars = \"      \"\n"
              "  Id = \"..\"\n"
              "  Verbosity = \n"
              "  Interval = \n"
              "\n[ All Part ]\n"
              "  A = 0\n"
              "  B = 0\n");
}

// Hand-made files: blanks after an unquoted value, quoted parts, and the lines an earlier
// writer made for values with quotes inside. The key and section after each stay intact.
TEST(Ini, HandEditedValues)
{
    qeltest::ScratchDir tmp(qeltest::ScratchDir::kEnter);
    // Quotes inside these values aren't doubled. Where the outer quotes don't separate into parts,
    // the first and the last are removed and those between them are kept: "say "hi"" gives say
    // "hi". A quote in the middle of an unquoted value is an ordinary character.
    const struct {
        const char* line;  // a key line of the section
        const char* key;   // the key whose value is checked
        size_t off;        // its field in ALL
        const char* want;  // the value read, as IniConvertToString gives it
    } cases[] = {
        {"  Level16 = Low \n", "Level16", offsetof(ALL, usEnum16), "Low"},
        {"  Level32 = highest\t\t\n", "Level32", offsetof(ALL, ulEnum32), "Highest"},
        {"  Bool16 = YES\t\n", "Bool16", offsetof(ALL, fB16), "TRUE"},
        {"  Bool32 = yes \r\n", "Bool32", offsetof(ALL, fB32), "TRUE"},
        {"  Verbosity = Error|Info  \n", "Verbosity", offsetof(ALL, flVerbosity), "Error|Info"},
        {"  Long = 12 \n", "Long", offsetof(ALL, lLong), "12"},
        {"  String = free text  \n", "String", offsetof(ALL, szString), "free text"},
        {"  String =   \n", "String", offsetof(ALL, szString), ""},
        {"  String = \"  kept  \"  \n", "String", offsetof(ALL, szString), "  kept  "},
        {"  String = \"joined\" \" parts\"\n", "String", offsetof(ALL, szString), "joined parts"},
        {"  String = \"say \"hi\"\"\n", "String", offsetof(ALL, szString), "say \"hi\""},
        {"  String = \"ends in \"\"\n", "String", offsetof(ALL, szString), "ends in \""},
        {"  String = a\"b\n", "String", offsetof(ALL, szString), "a\"b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The line under test is followed by a key and a section with known values. If the value
        // ran on past its line, or its line end were misread, Short or A would not be found.
        WriteAll("h.ini", std::string("[ h ]\n[ All ]\n") + c.line + "  Short = 7\n[ All Part ]\n  A = 3\n");
        INIFILE* pini = IniOpen("h.ini", INI_READ);
        ASSERT_NE(pini, nullptr);
        ALL b = EmptyAll();
        IniRead(pini, &b, &fdscALL);
        IniClose(pini);
        EXPECT_EQ(b.sShort, 7);
        EXPECT_EQ(b.part.sA, 3);
        const FDSC* pf = nullptr;
        // Looks up the descriptor by field name, so that the value can be turned into text by the
        // library whatever its type. If no name matches, pf stays null and the assertion below
        // ends the test.
        for (ULONG i = 0; i < sdscALL.cFields; ++i)
            if (std::strcmp(sdscALL.afdsc[i].pszFieldName, c.key) == 0) pf = &sdscALL.afdsc[i];
        ASSERT_NE(pf, nullptr);
        char buf[CB_CONVERT_BUFFER] = "";
        // The field is reached through its offset, as the library does it with a descriptor. The
        // function takes the address of the pointer, hence the local variable.
        void* pv = reinterpret_cast<char*>(&b) + c.off;
        ASSERT_TRUE(IniConvertToString(&pv, buf, pf));
        // The converted text has no outer quotes and uses the descriptor's own spelling: "highest"
        // comes back as "Highest" and "yes" as "TRUE".
        EXPECT_STREQ(buf, c.want);
    }
}

}  // namespace
