// Byte-order reversal: scalars, arrays and descriptor-driven structures.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/common.h"
#include "qelbase.h"
#include "support/layout_check.h"

namespace {

struct PAIR {
    DOUBLE d;
    ULONG ul;
    char ach[4];
};
QEL_DEFINE_SDSC(sdscPAIR, PAIR, 8,
    QEL_FIELD(PAIR, d, 1, "D", 0, FT_DOUBLE),
    QEL_FIELD(PAIR, ul, 2, "Ul", 0, FT_ULONG),
    QEL_FIELD(PAIR, ach, 0, "Fill", 0x14, FT_CHARS));

// One field of every code the swapper treats differently.
struct ALL {
    USHORT fB16;           // BOOL16
    SHORT s;               // SHORT
    ULONG fB32;            // BOOL32
    USHORT aus[2];         // USHORT x2
    USHORT usEnum;         // ENUM16
    BYTE ab[2];            // BYTE x2
    LONG l;                // LONG
    ULONG ul;              // ULONG
    float f;               // FLOAT
    ULONG ulEnum;          // ENUM32
    DOUBLE d;              // DOUBLE
    REALTIME rt;           // REALTIME
    char sz[6];            // STRING
    char ach[2];           // CHARS
    Ptr32<char> psz;       // PSZ
    ULONG flVerb;          // VERBOSITY
    ULONG ulIntv;          // INTERVAL
    Ptr32<LST> plst;       // STRUCTLIST
    PAIR apair[2];         // STRUCT x2
    Ptr32<PAIR> ppair;     // PSTRUCT
    char achFill[4];
};
constinit const EDSC edscE = QEL_EDSC({"A", 1});
QEL_DEFINE_SDSC(sdscALL, ALL, 8,
    QEL_FIELD(ALL, fB16, 1, "B16", 0, FT_BOOL16),
    QEL_FIELD(ALL, s, 2, "S", 0, FT_SHORT),
    QEL_FIELD(ALL, fB32, 3, "B32", 0, FT_BOOL32),
    QEL_FIELD(ALL, aus, 4, "Us", 0, FT_USHORT),
    QEL_FIELD(ALL, usEnum, 5, "E16", 0, FT_ENUM16, nullptr, &edscE),
    QEL_FIELD(ALL, ab, 6, "B", 0, FT_BYTE),
    QEL_FIELD(ALL, l, 7, "L", 0, FT_LONG),
    QEL_FIELD(ALL, ul, 8, "Ul", 0, FT_ULONG),
    QEL_FIELD(ALL, f, 9, "F", 0, FT_FLOAT),
    QEL_FIELD(ALL, ulEnum, 10, "E32", 0, FT_ENUM32, nullptr, &edscE),
    QEL_FIELD(ALL, d, 11, "D", 0, FT_DOUBLE),
    QEL_FIELD(ALL, rt, 12, "Rt", 0, FT_REALTIME),
    QEL_FIELD(ALL, sz, 13, "Sz", 0, FT_STRING),
    QEL_FIELD(ALL, ach, 14, "Ch", 0, FT_CHARS),
    QEL_FIELD(ALL, psz, 15, "Psz", 0, FT_PSZ),
    QEL_FIELD(ALL, flVerb, 16, "Verb", 0, FT_VERBOSITY),
    QEL_FIELD(ALL, ulIntv, 17, "Intv", 0, FT_INTERVAL),
    QEL_FIELD(ALL, plst, 0, "List", 0x14, FT_STRUCTLIST, nullptr, &sdscPAIR),
    QEL_FIELD(ALL, apair, 18, "Pair", 0, FT_STRUCT, nullptr, &sdscPAIR),
    QEL_FIELD(ALL, ppair, 0, "PPair", 0x14, FT_PSTRUCT, nullptr, &sdscPAIR),
    QEL_FIELD(ALL, achFill, 0, "Fill", 0x14, FT_CHARS));

// Twenty bytes: the last number lies in a 16-byte block that runs past the structure.
struct FIVE {
    ULONG aul[5];
};
QEL_DEFINE_SDSC(sdscFIVE, FIVE, 4, QEL_FIELD(FIVE, aul, 1, "Ul", 0, FT_ULONG));

// Announced, but nesting a structure that is not: walked field by field.
struct OUTER {
    ULONG ul;
    char ach[4];
    PAIR pr;
};
constinit const SDSC sdscPAIRCOPY = sdscPAIR;
QEL_DEFINE_SDSC(sdscOUTER, OUTER, 8,
    QEL_FIELD(OUTER, ul, 1, "Ul", 0, FT_ULONG),
    QEL_FIELD(OUTER, ach, 0, "Fill", 0x14, FT_CHARS),
    QEL_FIELD(OUTER, pr, 2, "Pair", 0, FT_STRUCT, nullptr, &sdscPAIRCOPY));

// Records that refer to each other; announced (swapped by plan) and not (field by field).
struct NODE {
    ULONG ul;
    Ptr32<NODE> pnext;
};
extern const SDSC sdscNODE;
QEL_DEFINE_SDSC(sdscNODE, NODE, 4,
    QEL_FIELD(NODE, ul, 1, "Ul", 0, FT_ULONG),
    QEL_FIELD(NODE, pnext, 0, "Next", 0x14, FT_PSTRUCT, nullptr, &sdscNODE));
extern const SDSC sdscNODEPLAIN;
constinit const SDSC sdscNODEPLAIN = QEL_SDSC(NODE, 4,
    QEL_FIELD(NODE, ul, 1, "Ul", 0, FT_ULONG),
    QEL_FIELD(NODE, pnext, 0, "Next", 0x14, FT_PSTRUCT, nullptr, &sdscNODEPLAIN));

void Fill(void* p, size_t cb)
{
    auto* b = static_cast<unsigned char*>(p);
    for (size_t i = 0; i < cb; ++i) b[i] = static_cast<unsigned char>(i * 7 + 1);
}

void Rev(void* p, size_t cb)
{
    auto* b = static_cast<unsigned char*>(p);
    for (size_t i = 0; i < cb / 2; ++i) std::swap(b[i], b[cb - 1 - i]);
}

}  // namespace

TEST(Swap, Scalars)
{
    unsigned char b[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    ULONG ul;
    std::memcpy(&ul, b, 4);
    SwpSwapULong(&ul);
    unsigned char r[4];
    std::memcpy(r, &ul, 4);
    EXPECT_EQ(r[0], 0x44);
    EXPECT_EQ(r[3], 0x11);
    SwpSwapULong(&ul);
    EXPECT_EQ(std::memcmp(&ul, b, 4), 0);

    LONG l = qel::HostIsBigEndian() ? 0x11223344 : 0x44332211;
    SwpSwapLong(&l);
    EXPECT_EQ(l, qel::HostIsBigEndian() ? 0x44332211 : 0x11223344);
    SHORT s = 0x0180;
    SwpSwapShort(&s);
    EXPECT_EQ(s, SHORT(0x8001));
    USHORT us = 0x1234;
    SwpSwapUShort(&us);
    EXPECT_EQ(us, 0x3412);

    // 1.0 in the other byte order becomes 1.0.
    unsigned char ab[8];
    if (qel::HostIsBigEndian())
        qel::StoreLE64(ab, qel::BitsFromDouble(1.0));
    else
        qel::StoreBE64(ab, qel::BitsFromDouble(1.0));
    double d;
    std::memcpy(&d, ab, 8);
    SwpSwapDouble(&d);
    EXPECT_EQ(d, 1.0);
    float f = qel::FloatFromBits(qel::Swap32(qel::BitsFromFloat(-2.5f)));
    SwpSwapFloat(&f);
    EXPECT_EQ(f, -2.5f);

    ULONG aul[3] = {0x01020304, 0x0A0B0C0D, 0};
    SwpSwapLongArray(aul, 2);
    EXPECT_EQ(aul[0], 0x04030201u);
    EXPECT_EQ(aul[1], 0x0D0C0B0Au);
    EXPECT_EQ(aul[2], 0u);
    SwpSwapLongArray(nullptr, 5); // nothing happens
    SwpSwapULong(nullptr);
}

TEST(Swap, DenseStructureAdvancesByItsFields)
{
    // USHORT[3] then a double: 14 bytes, four values reversed, no padding inserted.
    SDSC s{};
    s.cFields = 2;
    s.cbAlign = 2;
    s.cbStruct = 16;
    s.afdsc[0] = FDSC{1, "U", 0, FT_USHORT, 3, nullptr, nullptr};
    s.afdsc[1] = FDSC{2, "D", 0, FT_DOUBLE, 1, nullptr, nullptr};
    unsigned char buf[16], want[16];
    Fill(buf, sizeof buf);
    std::memcpy(want, buf, sizeof buf);
    Rev(want, 2), Rev(want + 2, 2), Rev(want + 4, 2), Rev(want + 6, 8);
    void* p = buf;
    SwpSwapStructure(&p, &s, FALSE);
    EXPECT_EQ(static_cast<unsigned char*>(p) - buf, 14);
    EXPECT_EQ(std::memcmp(buf, want, sizeof buf), 0);
}

TEST(Swap, EveryTypeCodeOfARecord)
{
    QEL_ASSERT_LAYOUT(sdscALL, ALL, fB16, s, fB32, aus, usEnum, ab, l, ul, f, ulEnum, d, rt, sz, ach, psz, flVerb,
                      ulIntv, plst, apair, ppair, achFill);
    ALL a;
    Fill(&a, sizeof a);
    a.ppair = nullptr;
    ALL want = a;
    Rev(&want.fB16, 2), Rev(&want.s, 2), Rev(&want.fB32, 4), Rev(&want.aus[0], 2), Rev(&want.aus[1], 2);
    Rev(&want.usEnum, 2), Rev(&want.l, 4), Rev(&want.ul, 4), Rev(&want.f, 4), Rev(&want.ulEnum, 4);
    Rev(&want.d, 8), Rev(&want.rt, 8);
    for (PAIR& pr : want.apair) Rev(&pr.d, 8), Rev(&pr.ul, 4);
    // Bytes, texts, references, masks and intervals stay as they are.

    void* p = &a;
    SwpSwapStructure(&p, &sdscALL, TRUE);
    EXPECT_EQ(p, reinterpret_cast<unsigned char*>(&a) + sizeof a);
    EXPECT_EQ(std::memcmp(&a, &want, sizeof a), 0);

    // A copy of the table that nobody announced is walked field by field, with the same result.
    auto copy = std::make_unique<SDSC>(sdscALL);
    Fill(&a, sizeof a);
    a.ppair = nullptr;
    p = &a;
    SwpSwapStructure(&p, copy.get(), TRUE);
    EXPECT_EQ(p, reinterpret_cast<unsigned char*>(&a) + sizeof a);
    EXPECT_EQ(std::memcmp(&a, &want, sizeof a), 0);

    // Field by field, each call moves by the field's size.
    p = &a;
    for (ULONG i = 0; i < sdscALL.cFields; ++i) {
        void* before = p;
        SwpSwapField(&p, &sdscALL.afdsc[i], FALSE);
        EXPECT_EQ(static_cast<unsigned char*>(p) - static_cast<unsigned char*>(before),
                  qel::desc::FieldSize(sdscALL.afdsc[i]))
            << sdscALL.afdsc[i].pszFieldName;
    }
}

TEST(Swap, PointedStructureOnlyWhenAsked)
{
    auto* target = static_cast<PAIR*>(MemAllocMem_(sizeof(PAIR), __LINE__, __FILE__));
    ASSERT_NE(target, nullptr);
    target->d = 1.0;
    target->ul = 0x01020304;
    ALL a{};
    a.ppair = target;
    const ULONG ref = a.ppair.Ref();

    FDSC f = sdscALL.afdsc[19];
    ASSERT_EQ(f.ulTypeCode, ULONG(FT_PSTRUCT));
    void* p = &a.ppair;
    SwpSwapField(&p, &f, FALSE);
    EXPECT_EQ(static_cast<unsigned char*>(p), reinterpret_cast<unsigned char*>(&a.ppair) + 4);
    EXPECT_EQ(target->ul, 0x01020304u);

    p = &a.ppair;
    SwpSwapField(&p, &f, TRUE);
    EXPECT_EQ(target->ul, 0x04030201u);
    EXPECT_EQ(target->d, qel::DoubleFromBits(qel::Swap64(qel::BitsFromDouble(1.0))));
    EXPECT_EQ(a.ppair.Ref(), ref); // the reference itself is not reversed

    // A null reference with the flag set is passed over.
    a.ppair = nullptr;
    p = &a.ppair;
    SwpSwapField(&p, &f, TRUE);
    EXPECT_EQ(static_cast<unsigned char*>(p), reinterpret_cast<unsigned char*>(&a.ppair) + 4);
    MemFreeMem_(target);
}

TEST(Swap, NullArgumentsDoNothing)
{
    void* p = nullptr;
    SwpSwapStructure(&p, &sdscPAIR, FALSE);
    SwpSwapStructure(nullptr, &sdscPAIR, FALSE);
    PAIR pr{};
    p = &pr;
    SwpSwapStructure(&p, nullptr, FALSE);
    SwpSwapField(&p, nullptr, FALSE);
    EXPECT_EQ(p, &pr);
}

TEST(Swap, AnnouncedTablesOfEveryShape)
{
    FIVE five;
    Fill(&five, sizeof five);
    FIVE want5 = five;
    for (ULONG& ul : want5.aul) Rev(&ul, 4);
    void* p = &five;
    SwpSwapStructure(&p, &sdscFIVE, FALSE);
    EXPECT_EQ(p, &five + 1);
    EXPECT_EQ(std::memcmp(&five, &want5, sizeof five), 0);

    OUTER outer;
    Fill(&outer, sizeof outer);
    OUTER wantO = outer;
    Rev(&wantO.ul, 4), Rev(&wantO.pr.d, 8), Rev(&wantO.pr.ul, 4);
    p = &outer;
    SwpSwapStructure(&p, &sdscOUTER, FALSE);
    EXPECT_EQ(p, &outer + 1);
    EXPECT_EQ(std::memcmp(&outer, &wantO, sizeof outer), 0);

    // Unaligned numbers (a dense table the layout rule would pad), announced by hand.
    static SDSC odd{};
    odd.cFields = 3;
    odd.cbAlign = 1;
    odd.cbStruct = 17;
    odd.afdsc[0] = FDSC{1, "B", 0, FT_BYTE, 1, nullptr, nullptr};
    odd.afdsc[1] = FDSC{2, "U", 0, FT_USHORT, 4, nullptr, nullptr};
    odd.afdsc[2] = FDSC{3, "D", 0, FT_DOUBLE, 1, nullptr, nullptr};
    QelRegisterSdsc(&odd);
    unsigned char buf[17], wantB[17];
    Fill(buf, sizeof buf);
    std::memcpy(wantB, buf, sizeof buf);
    Rev(wantB + 1, 2), Rev(wantB + 3, 2), Rev(wantB + 5, 2), Rev(wantB + 7, 2), Rev(wantB + 9, 8);
    p = buf;
    SwpSwapStructure(&p, &odd, FALSE);
    EXPECT_EQ(p, buf + 17);
    EXPECT_EQ(std::memcmp(buf, wantB, sizeof buf), 0);
    // Once withdrawn, a changed table is walked as it now is.
    QelUnregisterSdsc(&odd);
    odd.cFields = 2;
    p = buf;
    SwpSwapStructure(&p, &odd, FALSE);
    EXPECT_EQ(p, buf + 9);
    EXPECT_NE(std::memcmp(buf + 1, wantB + 1, 8), 0); // the ushorts went back
    Rev(wantB + 1, 2), Rev(wantB + 3, 2), Rev(wantB + 5, 2), Rev(wantB + 7, 2);
    EXPECT_EQ(std::memcmp(buf, wantB, 9), 0);
}

// With the follow flag, every record that references lead to is swapped exactly once, however
// they refer to each other: a record that refers back to one already swapped does not swap it
// again (which would undo it), and a chain longer than any nesting limit is followed to its end.
TEST(Swap, FollowedRecordsAreSwappedOnce)
{
    struct Shape {
        const char* what;
        size_t cNodes;
        std::vector<int> next; // index of each node's target, -1 for none
    } shapes[] = {
        {"two records that refer to each other", 2, {1, 0}},
        {"a record that refers to itself", 1, {0}},
        {"a ring of three", 3, {1, 2, 0}},
        {"a chain that runs into a loop", 3, {1, 2, 1}},
        {"a chain of 100", 100, {}},
    };
    shapes[4].next.resize(100);
    for (int i = 0; i < 100; ++i) shapes[4].next[i] = i + 1 < 100 ? i + 1 : -1;
    for (const SDSC* psdsc : {&sdscNODE, &sdscNODEPLAIN})
        for (const Shape& sh : shapes) {
            SCOPED_TRACE(sh.what);
            std::vector<NODE*> nodes;
            for (size_t i = 0; i < sh.cNodes; ++i) {
                nodes.push_back(static_cast<NODE*>(MemAllocMem_(sizeof(NODE), __LINE__, __FILE__)));
                ASSERT_NE(nodes.back(), nullptr);
                nodes.back()->ul = 0x01020300u + ULONG(i);
            }
            for (size_t i = 0; i < sh.cNodes; ++i) nodes[i]->pnext = sh.next[i] < 0 ? nullptr : nodes[sh.next[i]];
            void* p = nodes[0];
            SwpSwapStructure(&p, psdsc, TRUE);
            EXPECT_EQ(p, reinterpret_cast<unsigned char*>(nodes[0]) + sizeof(NODE));
            for (size_t i = 0; i < sh.cNodes; ++i)
                EXPECT_EQ(nodes[i]->ul, qel::Swap32(0x01020300u + ULONG(i))) << "record " << i;
            for (NODE* n : nodes) MemFreeMem_(n);
        }
}
