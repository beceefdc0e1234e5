// Descriptor records, the layout rule, the type table, sizing of descriptor trees, the one
// nesting limit of every walk, and the layout check used by every record table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/descwalk.h"
#include "qelbase.h"
#include "support/layout_check.h"
#include "support/scratch_dir.h"

using namespace qel::desc;

namespace {

// A station code: three blank-padded pieces.
struct STNCODE {
    char achStation[5];
    char achLocation[2];
    char achChannel[3];
};
constinit const SDSC sdscSTNCODE = QEL_SDSC(STNCODE, 1,
    QEL_FIELD(STNCODE, achStation, 1, "Station", 0, FT_CHARS),
    QEL_FIELD(STNCODE, achLocation, 2, "Location", 0, FT_CHARS),
    QEL_FIELD(STNCODE, achChannel, 3, "Channel", 0, FT_CHARS));

constinit const EDSC edscEMERGENCE = QEL_EDSC({"None", 0}, {"Slow", 1}, {"Sharp", 2});

// A 32-byte, 8-aligned record nested twice in SAMPLE.
struct INNER {
    DOUBLE dValue;
    ULONG ulA;
    ULONG ulB;
    DOUBLE dOther;
    char achFill[8];
};
constinit const SDSC sdscINNER = QEL_SDSC(INNER, 8,
    QEL_FIELD(INNER, dValue, 1, "Value", 0, FT_DOUBLE),
    QEL_FIELD(INNER, ulA, 2, "A", 0, FT_ULONG),
    QEL_FIELD(INNER, ulB, 3, "B", 0, FT_ULONG, "%lx"),
    QEL_FIELD(INNER, dOther, 4, "Other", 0, FT_DOUBLE),
    QEL_FIELD(INNER, achFill, 0, "Filler", FF_NOINI | FF_HIDDEN, FT_CHARS));

struct SAMPLE {
    char achUpdate[8];
    STNCODE stn;
    USHORT usEmergence;
    LONG lCount;
    USHORT ausPair[2];
    char achFill[4];
    INNER ain[2];
    Ptr32<char> pszNote;
    Ptr32<INNER> pinNext;
};
constinit const SDSC sdscSAMPLE = QEL_SDSC(SAMPLE, 8,
    QEL_FIELD(SAMPLE, achUpdate, 0, "Update", 0x1C, FT_CHARS),
    QEL_FIELD(SAMPLE, stn, 1, "StnId", 0, FT_DOTTED, nullptr, &sdscSTNCODE),
    QEL_FIELD(SAMPLE, usEmergence, 2, "Emergence", 0, FT_ENUM16, nullptr, &edscEMERGENCE),
    QEL_FIELD(SAMPLE, lCount, 3, "Count", 0, FT_LONG),
    QEL_FIELD(SAMPLE, ausPair, 4, "Pair", 0, FT_USHORT),
    QEL_FIELD(SAMPLE, achFill, 0, "Filler", 0x14, FT_CHARS),
    QEL_FIELD(SAMPLE, ain, 5, "Inner", 0, FT_STRUCT, nullptr, &sdscINNER),
    QEL_FIELD(SAMPLE, pszNote, 6, "Note", 0, FT_PSZ),
    QEL_FIELD(SAMPLE, pinNext, 0, "Next", 0x14, FT_PSTRUCT, nullptr, &sdscINNER));

}  // namespace

TEST(Descriptors, TypeTableGivesTheElementSizesAndDefaultFormats)
{
    const TYD* ptyd = IniGetTypeDefaults();
    ASSERT_EQ(ptyd, atydTypeDefaults);
    const struct {
        ULONG code;
        const char* fmt;
        ULONG cb;
    } expect[] = {{FT_BOOL16, "%s", 2},     {FT_BYTE, "%hd", 1},    {FT_USHORT, "%hu", 2},
                  {FT_LONG, "%ld", 4},      {FT_ULONG, "%lu", 4},   {FT_FLOAT, "%f", 4},
                  {FT_DOUBLE, "%lf", 8},    {FT_PSZ, "%s", 4},      {FT_REALTIME, "%s", 8},
                  {FT_DOTTED, "%s", 1},     {FT_INTERVAL, "%lu", 4}, {FT_RESERVED18, "", 0},
                  {FT_STRUCT, "", 0},       {FT_STRUCTLIST, "", 4}, {FT_PSTRUCT, "", 4}};
    for (const auto& e : expect) {
        EXPECT_STREQ(ptyd[e.code].pszDefFormat, e.fmt) << e.code;
        EXPECT_EQ(ptyd[e.code].cbElement, e.cb) << e.code;
    }
    // The walker's compile-time sizes are the table's.
    for (ULONG t = 0; t < FT_COUNT; ++t) EXPECT_EQ(ElementSize(t), ptyd[t].cbElement) << t;
}

TEST(Descriptors, DeclaredTablesCarryCountsFromTheirMembers)
{
    EXPECT_EQ(sdscSTNCODE.cFields, 3u);
    EXPECT_EQ(sdscSTNCODE.cbStruct, 10u);
    EXPECT_EQ(sdscSTNCODE.afdsc[0].cCount, 5u);
    EXPECT_EQ(sdscSAMPLE.afdsc[1].cCount, 10u); // FT_DOTTED: its width
    EXPECT_EQ(sdscSAMPLE.afdsc[4].cCount, 2u);  // USHORT[2]
    EXPECT_EQ(sdscSAMPLE.afdsc[6].cCount, 2u);  // INNER[2]
    EXPECT_EQ(sdscSAMPLE.afdsc[7].cCount, 1u);  // one 4-byte string reference
    EXPECT_STREQ(sdscINNER.afdsc[2].pszFormat, "%lx");
    EXPECT_EQ(sdscSAMPLE.afdsc[2].pvSub, &edscEMERGENCE);
    EXPECT_EQ(edscEMERGENCE.cNames, 3u);
    EXPECT_STREQ(edscEMERGENCE.apszEnumName[2], "Sharp");
    EXPECT_EQ(edscEMERGENCE.aulEnumValue[2], 2u);
    EXPECT_EQ(sdscSAMPLE.pfnCheck, nullptr);
}

TEST(Descriptors, LayoutRule)
{
    // Station code: 10 bytes, and a dotted field over it has alignment 1.
    EXPECT_EQ(ForEachField(sdscSTNCODE, Walk::Aligned, [](const Slot&) {}), 10u);
    FDSC dotted{1, "StnId", 0, FT_DOTTED, 10, nullptr, &sdscSTNCODE};
    EXPECT_EQ(FieldAlign(dotted), 1u);
    EXPECT_EQ(FieldSize(dotted), 10u);

    // A byte then a double: the double at 8.
    SDSC s{};
    s.cFields = 2;
    s.cbAlign = 8;
    s.cbStruct = 16;
    s.afdsc[0] = FDSC{1, "B", 0, FT_BYTE, 1, nullptr, nullptr};
    s.afdsc[1] = FDSC{2, "D", 0, FT_DOUBLE, 1, nullptr, nullptr};
    EXPECT_EQ(FieldOffset(s, 1), 8u);
    EXPECT_EQ(FieldOffset(s, 1, Walk::Dense), 1u);
    EXPECT_EQ(FieldOffset(s, 2), 16u);

    // Two 32-byte, 8-aligned structures after a 2-byte field: 64 bytes from offset 8.
    s.afdsc[0] = FDSC{1, "S", 0, FT_SHORT, 1, nullptr, nullptr};
    s.afdsc[1] = FDSC{2, "In", 0, FT_STRUCT, 2, nullptr, &sdscINNER};
    EXPECT_EQ(FieldOffset(s, 1), 8u);
    EXPECT_EQ(FieldSize(s.afdsc[1]), 64u);
    EXPECT_EQ(FieldOffset(s, 2), 72u);

    // Reserved codes take no room and no alignment; cFields beyond 60 is held to 60.
    s.afdsc[1] = FDSC{2, "R", 0, FT_RESERVED20, 3, nullptr, nullptr};
    EXPECT_EQ(FieldOffset(s, 2), 2u);
    s.cFields = 1000;
    EXPECT_EQ(FieldCount(s), 60u);
}

TEST(Descriptors, SizeofFdsc)
{
    ULONG cb = 99;
    FDSC phase{1, "Phase", 0, FT_STRING, 8, nullptr, nullptr};
    EXPECT_EQ(IniSizeofFdsc(&phase, &cb), 0u);
    EXPECT_EQ(cb, 34u);

    FDSC fmt{1, "Phase", 0, FT_LONG, 1, "%5ld", nullptr};
    IniSizeofFdsc(&fmt, &cb);
    EXPECT_EQ(cb, 28u + 6 + 5);

    // Enum: 28 + "Emergence" + 132 + "None" "Slow" "Sharp", and the 2 bytes that round the top
    // field's name up to the enum descriptor's 4-byte boundary.
    FDSC en{2, "Emergence", 0, FT_ENUM16, 1, nullptr, &edscEMERGENCE};
    IniSizeofFdsc(&en, &cb);
    EXPECT_EQ(cb, 28u + 10 + 2 + 132 + 5 + 5 + 6);

    // Dotted: the SDSC and its three pieces.
    const ULONG stn = 1696 + (28 + 8) + (28 + 9) + (28 + 8);
    FDSC dotted{1, "StnId", 0, FT_DOTTED, 10, nullptr, &sdscSTNCODE};
    IniSizeofFdsc(&dotted, &cb);
    EXPECT_EQ(cb, 28u + 6 + 2 + stn);

    // A pointer to a structure: its sub-descriptor is not counted; nor a list's.
    FDSC ps{0, "Next", 0x14, FT_PSTRUCT, 1, nullptr, &sdscINNER};
    IniSizeofFdsc(&ps, &cb);
    EXPECT_EQ(cb, 28u + 5);
    FDSC lst{0, "List", 0, FT_STRUCTLIST, 1, nullptr, &sdscSAMPLE};
    IniSizeofFdsc(&lst, &cb);
    EXPECT_EQ(cb, 28u + 5);

    // A whole tree: SAMPLE nests the station code, the enum and INNER twice (counted once).
    const ULONG inner = 1696 + (28 + 6) + (28 + 2) + (28 + 2 + 4) + (28 + 6) + (28 + 7);
    const ULONG sample = 1696 + (28 + 7) + (28 + 6 + stn) + (28 + 10 + 132 + 16) + (28 + 6) + (28 + 5) +
                         (28 + 7) + (28 + 6 + inner) + (28 + 5) + (28 + 5);
    FDSC top{0, "Sample", 0, FT_STRUCT, 1, nullptr, &sdscSAMPLE};
    IniSizeofFdsc(&top, &cb);
    EXPECT_EQ(cb, 28u + 7 + 1 + sample);

    // No name, no format; a null descriptor sizes to 0.
    FDSC bare{0, nullptr, 0, FT_LONG, 1, nullptr, nullptr};
    IniSizeofFdsc(&bare, &cb);
    EXPECT_EQ(cb, 28u);
    IniSizeofFdsc(nullptr, &cb);
    EXPECT_EQ(cb, 0u);
    EXPECT_EQ(IniSizeofFdsc(&bare, nullptr), 0u);
}

// One nesting limit for every walk: a tree kMaxDepth structures deep is sized, packed, written,
// read and swapped; one level deeper, or a structure that contains itself, is refused by each
// walk before it writes anything (a buffer, the data, a file).
struct DepthTree {
    SDSC asdsc[kMaxDepth + 1] = {};  // level i holds a long and level i + 1
    SDSC sdscLoop = {};              // contains itself, twice
    DepthTree()
    {
        const int n = kMaxDepth + 1;
        for (int i = n - 1; i >= 0; --i) {
            SDSC& s = asdsc[i];
            s.cbAlign = 4;
            s.afdsc[s.cFields++] = FDSC{1, "V", 0, FT_LONG, 1, nullptr, nullptr};
            if (i + 1 < n) s.afdsc[s.cFields++] = FDSC{2, "In", 0, FT_STRUCT, 1, nullptr, &asdsc[i + 1]};
            s.cbStruct = 4 * ULONG(n - i);
        }
        sdscLoop.cbAlign = 4;
        sdscLoop.cbStruct = 8;
        sdscLoop.cFields = 3;
        sdscLoop.afdsc[0] = FDSC{1, "V", 0, FT_LONG, 1, nullptr, nullptr};
        sdscLoop.afdsc[1] = FDSC{2, "Self", 0, FT_STRUCT, 1, nullptr, &sdscLoop};
        sdscLoop.afdsc[2] = FDSC{3, "Again", 0, FT_STRUCT, 1, nullptr, &sdscLoop};
    }
};

TEST(Descriptors, EveryWalkStopsAtOneDepthLimit)
{
    static DepthTree tree;
    struct Case {
        const char* what;
        const SDSC* psdsc;
        bool fAccepted;
    } cases[] = {
        {"kMaxDepth levels", &tree.asdsc[1], true},
        {"one level more", &tree.asdsc[0], false},
        {"a structure that contains itself", &tree.sdscLoop, false},
    };
    qeltest::ScratchDir cwd(qeltest::ScratchDir::kEnter);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FDSC top{0, "Top", 0, FT_STRUCT, 1, nullptr, c.psdsc};
        const ULONG rcWant = c.fAccepted ? 0u : ULONG(INIPACK_MALFORMED);
        ULONG cb = 99;
        EXPECT_EQ(IniSizeofFdsc(&top, &cb), rcWant);
        EXPECT_EQ(cb == 0, !c.fAccepted);
        std::vector<uint8_t> packed(cb + 4096, 0xEE);
        EXPECT_EQ(IniPackFdsc(&top, packed.data()), rcWant);
        EXPECT_EQ(std::count(packed.begin() + cb, packed.end(), 0xEE), 4096);

        // The record: a long on every level, each of a different value.
        const size_t cbRecord = c.psdsc->cbStruct;
        std::vector<uint8_t> record(cbRecord + 64);
        for (size_t i = 0; i < record.size(); ++i) record[i] = uint8_t(i * 7 + 3);
        const std::vector<uint8_t> original = record;
        std::vector<uint8_t> data(4096, 0xEE);
        ULONG cbData = 99;
        EXPECT_EQ(IniSizeofData(&top, record.data(), &cbData), rcWant);
        EXPECT_EQ(cbData, c.fAccepted ? cbRecord : 0u);
        EXPECT_EQ(IniPackData(&top, record.data(), data.data()), rcWant);
        EXPECT_EQ(std::count(data.begin() + cbData, data.end(), 0xEE), ptrdiff_t(data.size() - cbData));
        EXPECT_EQ(IniUnpackData(&top, record.data(), data.data(), TRUE), rcWant);
        if (c.fAccepted) {
            for (size_t at = 0; at < cbRecord; at += 4) std::reverse(record.begin() + at, record.begin() + at + 4);
        }
        EXPECT_EQ(record, original);  // swapped twice, or not touched

        INIFILE* pini = IniOpen("depth.ini", 0);
        ASSERT_NE(pini, nullptr);
        EXPECT_EQ(IniWrite(pini, record.data(), &top), rcWant);
        IniClose(pini);
        pini = IniOpen("depth.ini", INI_READ);
        ASSERT_NE(pini, nullptr);
        EXPECT_EQ(pini->cEntries, c.fAccepted ? 2u * kMaxDepth : 0u);  // a section and a key per level
        std::vector<uint8_t> read(record.size(), 0);
        EXPECT_EQ(IniRead(pini, read.data(), &top), c.fAccepted ? 0u : ULONG(INIPACK_MALFORMED));
        IniClose(pini);
        if (c.fAccepted) {
            EXPECT_TRUE(std::equal(read.begin(), read.begin() + cbRecord, record.begin()));
        } else {
            EXPECT_EQ(std::count(read.begin(), read.end(), 0), ptrdiff_t(read.size()));
        }

        void* p = record.data();
        SwpSwapStructure(&p, c.psdsc, FALSE);
        EXPECT_EQ(p, record.data() + (c.fAccepted ? cbRecord : 0));
        for (size_t at = 0; at < cbRecord && c.fAccepted; at += 4) std::reverse(record.begin() + at, record.begin() + at + 4);
        EXPECT_EQ(record, original);
    }
}

TEST(LayoutCheck, AcceptsMatchingTables)
{
    QEL_EXPECT_LAYOUT(sdscSTNCODE, STNCODE, achStation, achLocation, achChannel);
    QEL_EXPECT_LAYOUT(sdscINNER, INNER, dValue, ulA, ulB, dOther, achFill);
    QEL_EXPECT_LAYOUT(sdscSAMPLE, SAMPLE, achUpdate, stn, usEmergence, lCount, ausPair, achFill, ain, pszNote,
                      pinNext);
}

TEST(LayoutCheck, NamesEachMismatch)
{
    struct REC {
        USHORT us;
        char achGap[2];
        ULONG ul;
        DOUBLE d;
    };
    SDSC s = sdscSTNCODE;
    s.cFields = 3;
    s.cbAlign = 8;
    s.cbStruct = sizeof(REC);
    s.afdsc[0] = FDSC{1, "Us", 0, FT_USHORT, 1, nullptr, nullptr};
    s.afdsc[1] = FDSC{2, "Ul", 0, FT_ULONG, 1, nullptr, nullptr}; // the filler is missing
    s.afdsc[2] = FDSC{3, "D", 0, FT_DOUBLE, 1, nullptr, nullptr};
    auto r = QEL_CHECK_LAYOUT(s, REC, us, ul, d);
    EXPECT_FALSE(r);
    EXPECT_NE(std::strstr(r.message(), "implicit gap of 2 bytes"), nullptr) << r.message();

    s.cFields = 4;
    s.afdsc[1] = FDSC{0, "Gap", 0x14, FT_CHARS, 2, nullptr, nullptr};
    s.afdsc[2] = FDSC{2, "Ul", 0, FT_ULONG, 1, nullptr, nullptr};
    s.afdsc[3] = FDSC{3, "D", 0, FT_DOUBLE, 2, nullptr, nullptr}; // count too big
    r = QEL_CHECK_LAYOUT(s, REC, us, achGap, ul, d);
    EXPECT_FALSE(r);
    EXPECT_NE(std::strstr(r.message(), "16 bytes but member d has 8"), nullptr) << r.message();
    EXPECT_NE(std::strstr(r.message(), "past cbStruct"), nullptr) << r.message();

    s.afdsc[3].cCount = 1;
    EXPECT_TRUE(QEL_CHECK_LAYOUT(s, REC, us, achGap, ul, d));
    s.cbAlign = 4;
    s.afdsc[3].ulTypeCode = FT_RESERVED19;
    r = QEL_CHECK_LAYOUT(s, REC, us, achGap, ul, d);
    EXPECT_NE(std::strstr(r.message(), "cbAlign 4 but alignof 8"), nullptr) << r.message();
    EXPECT_NE(std::strstr(r.message(), "type code 19"), nullptr) << r.message();
}
