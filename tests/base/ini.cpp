// INI files: round trips of nested records, lists and value lists, section and key naming,
// the written text, and the failure cases of IniOpen.
#include "qelbase.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/tmpdir_cwd.h"

namespace {

// ----- a small station-location record of the tests' own ------------------------------------------

struct STNCODE {
    char achStation[5];
    char achLocation[2];
    char achChannel[3];
};
constinit const SDSC sdscSTNCODE = QEL_SDSC(STNCODE, 1,
    QEL_FIELD(STNCODE, achStation, 1, "Station", 0, FT_CHARS),
    QEL_FIELD(STNCODE, achLocation, 2, "Location", 0, FT_CHARS),
    QEL_FIELD(STNCODE, achChannel, 3, "Channel", 0, FT_CHARS));

constinit const EDSC edscMODE = QEL_EDSC({"None", 0}, {"Slow", 1}, {"Sharp", 2});

struct DBASE {
    char achUpdate[8];
    char szKey[16];
    LONG lDate;
    char achFill[4];
};
constinit const SDSC sdscDBASE = QEL_SDSC(DBASE, 4,
    QEL_FIELD(DBASE, achUpdate, 0, "Update", 0x1C, FT_CHARS),
    QEL_FIELD(DBASE, szKey, 1, "Key", 0, FT_STRING),
    QEL_FIELD(DBASE, lDate, 2, "Date", 0, FT_LONG),
    QEL_FIELD(DBASE, achFill, 0, "Fill", 0x14, FT_CHARS));

struct RESP {
    double dGain;
    LONG lPoles;
    char achFill[4];
};
constinit const SDSC sdscRESP = QEL_SDSC(RESP, 8,
    QEL_FIELD(RESP, dGain, 1, "Gain", 0, FT_DOUBLE),
    QEL_FIELD(RESP, lPoles, 2, "Poles", 0, FT_LONG),
    QEL_FIELD(RESP, achFill, 0, "Fill", 0x14, FT_CHARS));

struct STNLOC {
    char achUpdate[8];
    char achStn[10];
    char szName[22];
    double dLat;
    DBASE db;
    Ptr32<RESP> presp;
    Ptr32<char> pszComment;
    float afGain[3];
    USHORT usMode;
    char achCode[6];
    Ptr32<void> pTrace;
};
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
constinit const FDSC fdscSTNLOCLIST = QEL_FDSC(0, "StationLocation", 0, FT_STRUCTLIST, 1, nullptr, &sdscSTNLOC);

// A configuration record: a long path, masks, lists, a structure array.
struct PART {
    SHORT sA;
    char achPad[2];
    LONG lB;
};
constinit const SDSC sdscPART = QEL_SDSC(PART, 4,
    QEL_FIELD(PART, sA, 1, "A", 0, FT_SHORT),
    QEL_FIELD(PART, achPad, 0, "Pad", 0x14, FT_CHARS),
    QEL_FIELD(PART, lB, 2, "B", 0, FT_LONG));
constinit const FDSC fdscALIAS = QEL_FDSC(0, "Alias", 0, FT_PSZ, 1, nullptr, nullptr);
constinit const FDSC fdscNUMBER = QEL_FDSC(0, "Number", 0, FT_LONG, 1, nullptr, nullptr);

struct CFG {
    char szPath[261];
    char achFill[3];
    ULONG flVerbosity;
    Ptr32<LST> plstAlias;
    Ptr32<LST> plstNumbers;
    PART apart[2];
    BOOL fOn;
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

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteAll(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

template <class T>
T* New()
{
    return static_cast<T*>(MemAllocMem_(sizeof(T), __LINE__, __FILE__));
}

STNLOC* MakeStation(const char* code, const char* name, double lat, bool fResponse)
{
    STNLOC* s = New<STNLOC>();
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
    s->pszComment = MemAllocString_("a comment, with = and -_", __LINE__, __FILE__);
    s->afGain[0] = 1.5f;
    s->afGain[1] = -2.0f;
    s->afGain[2] = 0.25f;
    s->usMode = 2;
    std::memcpy(s->achCode, "AB  ", 4);
    s->achCode[4] = s->achCode[5] = ' ';
    return s;
}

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
    TmpDirCwd tmp;
    LST* plst = LstNewList(0);
    LstInsert(plst, MakeStation("ABC  00BHZ", "First", 47.5, true), LST_AT_END);
    LstInsert(plst, MakeStation("XY   10HHE", "Second", -12.25, false), LST_AT_END);
    Ptr32<LST> field = plst;

    INIFILE* pini = IniOpen("stations.ini", 0);
    ASSERT_NE(pini, nullptr);
    EXPECT_EQ(IniWrite(pini, &field, &fdscSTNLOCLIST), 0u);
    EXPECT_EQ(IniClose(pini), 0u);
    std::string text = ReadAll("stations.ini");
    EXPECT_EQ(text.rfind("[ stations ]\n", 0), 0u);
    EXPECT_NE(text.find("\n[ StationLocation 1 Database ]\n"), std::string::npos);
    EXPECT_NE(text.find("\n[ StationLocation 1 Response ]\n"), std::string::npos);
    EXPECT_EQ(text.find("StationLocation 2 Response"), std::string::npos);
    EXPECT_NE(text.find("  Gain 2 = -2.000000\n"), std::string::npos);
    EXPECT_NE(text.find("  StnId = \"ABC.00.BHZ\"\n"), std::string::npos);
    EXPECT_NE(text.find("  Code = \"AB    \"\n"), std::string::npos);  // trailing blanks kept
    EXPECT_EQ(text.find("Update"), std::string::npos);
    EXPECT_EQ(text.find("Trace"), std::string::npos);

    pini = IniOpen("stations.ini", INI_READ);
    ASSERT_NE(pini, nullptr);
    Ptr32<LST> back;
    IniRead(pini, &back, &fdscSTNLOCLIST);
    IniClose(pini);
    ASSERT_NE(back.get(), nullptr);
    ASSERT_EQ(back->ulCount, 2u);
    LSTITEM* pli = back->pliFirst;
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
        ASSERT_EQ(a->presp.get() == nullptr, b->presp.get() == nullptr);
        if (a->presp) {
            EXPECT_DOUBLE_EQ(a->presp->dGain, b->presp->dGain);
            EXPECT_EQ(a->presp->lPoles, b->presp->lPoles);
        }
    }
    FreeStations(back);
    FreeStations(plst);
}

CFG* MakeConfig()
{
    CFG* c = New<CFG>();
    std::string path = "/" + std::string(258, 'p') + "/";  // 260 characters
    std::strcpy(c->szPath, path.c_str());
    c->flVerbosity = 0xA001;
    LST* pa = LstNewList(0);
    LstInsert(pa, MemAllocString_("first", __LINE__, __FILE__), LST_AT_END);
    LstInsert(pa, MemAllocString_("second one", __LINE__, __FILE__), LST_AT_END);
    c->plstAlias = pa;
    LST* pn = LstNewList(0);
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
    TmpDirCwd tmp;
    CFG* c = MakeConfig();
    INIFILE* pini = IniOpen("cfg.ini", 0);
    ASSERT_NE(pini, nullptr);
    IniWrite(pini, c, &fdscCFG);
    IniClose(pini);
    std::string text = ReadAll("cfg.ini");
    EXPECT_NE(text.find("\n[ Config ]\n  Path = \"" + std::string(c->szPath) + "\"\n"), std::string::npos);
    EXPECT_NE(text.find("  On = TRUE\n"), std::string::npos);
    EXPECT_NE(text.find("  Alias 2 = \"second one\"\n"), std::string::npos);
    EXPECT_NE(text.find("  Number 3 = 9\n"), std::string::npos);
    EXPECT_NE(text.find("\n[ Config Segment 2 ]\n  A = 2\n  B = 200\n"), std::string::npos);
    EXPECT_EQ(text.find("Secret"), std::string::npos);
    // Keys first, then the sections of the structure.
    EXPECT_LT(text.find("  On = TRUE"), text.find("[ Config Segment 1 ]"));

    CFG* d = New<CFG>();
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
    ASSERT_NE(d->plstAlias.get(), nullptr);
    ASSERT_EQ(d->plstAlias->ulCount, 2u);
    EXPECT_STREQ(static_cast<char*>(d->plstAlias->pliLast->pData), "second one");
    ASSERT_NE(d->plstNumbers.get(), nullptr);
    ASSERT_EQ(d->plstNumbers->ulCount, 3u);
    EXPECT_EQ(*static_cast<LONG*>(d->plstNumbers->pliFirst->pliNext->pData), -8);
}

TEST(Ini, TitlesAndKeysIgnoreCaseAndBlanks)
{
    TmpDirCwd tmp;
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
    TmpDirCwd tmp;
    WriteAll("part.ini",
             "[ x ]\n"
             "[ Config ]\n"
             "  On = yes\n"
             "[ Config Segment 1 ]\n"
             "  A = 9\n");
    INIFILE* pini = IniOpen("part.ini", INI_READ);
    ASSERT_NE(pini, nullptr);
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
    CFG before = *c;
    EXPECT_EQ(IniRead(pini, c, &fdscOther), 1u);
    EXPECT_EQ(std::memcmp(&before, c, sizeof before), 0);

    // An absent pointed-to section frees an existing structure and clears the field.
    static const FDSC fdscResp = QEL_FDSC(0, "Response", 0, FT_PSTRUCT, 1, nullptr, &sdscRESP);
    Ptr32<RESP> presp = New<RESP>();
    EXPECT_EQ(IniRead(pini, &presp, &fdscResp), 1u);
    EXPECT_EQ(presp.get(), nullptr);
    IniClose(pini);
}

TEST(Ini, ExactWrittenText)
{
    TmpDirCwd tmp;
    static const FDSC fdscPart = QEL_FDSC(0, "Piece", 0, FT_STRUCT, 1, nullptr, &sdscPART);
    static const FDSC fdscTop = QEL_FDSC(0, "Level", 0, FT_LONG, 1, nullptr, nullptr);
    PART p{-3, {'x', 'y'}, 70000};
    LONG l = 5;
    INIFILE* pini = IniOpen("exact.ini", 2);
    ASSERT_NE(pini, nullptr);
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
    TmpDirCwd tmp;
    std::string many = "[ big ]\n";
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
        MemQueryStatus(&cbBefore, &cBefore);
        INIFILE* pini = IniOpen("f.ini", INI_READ);
        EXPECT_EQ(pini != nullptr, c.ok);
        if (pini) IniClose(pini);
        MemQueryStatus(&cb, &cBlocks);
        EXPECT_EQ(cBlocks, cBefore);  // a failed open releases the parser and the entries
        EXPECT_EQ(cb, cbBefore);
    }
    EXPECT_EQ(IniOpen("missing.ini", INI_READ), nullptr);
    EXPECT_EQ(IniOpen("no/such/dir/x.ini", 0), nullptr);

    WriteAll("f.ini", "[h]\n[S 1]\n  K = v\n");
    INIFILE* pini = IniOpen("f.ini", INI_READ);
    ASSERT_NE(pini, nullptr);
    ASSERT_EQ(pini->cEntries, 2u);
    EXPECT_STREQ(pini->aentry[0].pszName, "S1");
    EXPECT_EQ(pini->aentry[0].fSection, 1u);
    EXPECT_STREQ(pini->aentry[1].pszValue, "v");
    IniClose(pini);
}

}  // namespace
