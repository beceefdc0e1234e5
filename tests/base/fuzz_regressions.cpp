// Packed descriptors from another process, as fuzzing (scripts/fuzz.sh, target inipack) found
// them breaking the data walks: counts no real data has, and structures whose fields run past
// their declared size. Each case packs a native descriptor, builds the tree a receiver builds
// (IniUnpackFdscLen, IniFdscFromPacked) and uses it.
#include "qelbase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

struct Received {
    std::vector<uint8_t> buffer;
    FDSC* pfdsc = nullptr;
    ULONG rc = 0;
    ~Received() { IniFreeFdscTree(pfdsc); }
};

void Receive(const FDSC& fdsc, Received& r)
{
    ULONG cb = 0;
    IniSizeofFdsc(&fdsc, &cb);
    r.buffer.assign(cb + 3, 0);
    ASSERT_EQ(IniPackFdsc(&fdsc, r.buffer.data()), 0u);
    ASSERT_EQ(IniUnpackFdscLen(r.buffer.data(), ULONG(r.buffer.size()), FALSE), 0u);
    r.rc = IniFdscFromPacked(r.buffer.data(), ULONG(r.buffer.size()), &r.pfdsc);
}

SDSC Sdsc(ULONG cbStruct, std::initializer_list<FDSC> fields)
{
    SDSC s{};
    s.cbAlign = 4;
    s.cbStruct = cbStruct;
    for (const FDSC& f : fields) s.afdsc[s.cFields++] = f;
    return s;
}

// Data whose packed size does not fit in 32 bits cannot be packed: the size was cut to its low
// 32 bits (here 4), so a receiver sized its buffer far too small for IniUnpackData.
TEST(FuzzRegressions, PackedSizeBeyond32BitsIsRefused)
{
    const SDSC sdscNone = Sdsc(0, {});
    const SDSC sdscWord = Sdsc(4, {FDSC{1, "Word", 0, FT_LONG, 1, nullptr, nullptr}});
    struct Case {
        const char* what;
        FDSC fdsc;
    } cases[] = {
        {"array of longs", FDSC{1, "Values", 0, FT_LONG, 0x40000001u, nullptr, nullptr}},
        {"array of doubles", FDSC{1, "Values", 0, FT_DOUBLE, 0xFFFFFFFFu, nullptr, nullptr}},
        {"array of skipped pointers", FDSC{1, "Refs", FF_NOINI | FF_HIDDEN, FT_PSTRUCT, 0x40000001u, nullptr, nullptr}},
        {"array of structures", FDSC{1, "Records", 0, FT_STRUCT, 0x40000001u, nullptr, &sdscWord}},
    };
    for (const Case& c : cases) {
        Received r;
        Receive(c.fdsc, r);
        ASSERT_EQ(r.rc, 0u) << c.what;
        ULONG cb = 1;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(IniSizeofData(r.pfdsc, nullptr, &cb), ULONG(INIPACK_BADTYPE)) << c.what;
        EXPECT_EQ(cb, 0u) << c.what;
        uint8_t abStruct[16] = {}, abPacked[16] = {};
        EXPECT_EQ(IniUnpackData(r.pfdsc, abStruct, abPacked, FALSE), ULONG(INIPACK_BADTYPE)) << c.what;
        // The size is counted, not walked element by element.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << c.what;
    }
    // A count of 2^32 - 1 of structures that pack to nothing is 0 bytes, and unpacking them
    // does not walk four billion empty elements.
    Received r;
    Receive(FDSC{1, "Empty", 0, FT_STRUCT, 0xFFFFFFFFu, nullptr, &sdscNone}, r);
    ASSERT_EQ(r.rc, 0u);
    ULONG cb = 1;
    EXPECT_EQ(IniSizeofData(r.pfdsc, nullptr, &cb), 0u);
    EXPECT_EQ(cb, 0u);
    uint8_t b = 0;
    EXPECT_EQ(IniUnpackData(r.pfdsc, &b, &b, TRUE), 0u);
}

// A structure whose fields, laid out, end beyond its declared size: unpacking into a record of
// that size wrote past it. Such a tree is malformed; fields that fit are kept.
TEST(FuzzRegressions, FieldsBeyondTheDeclaredStructureSizeAreMalformed)
{
    const FDSC fdscLong{1, "Value", 0, FT_LONG, 1, nullptr, nullptr};
    const FDSC fdscShort{2, "Small", 0, FT_SHORT, 1, nullptr, nullptr};
    const FDSC fdscText{3, "Text", 0, FT_CHARS, 6, nullptr, nullptr};
    const SDSC sdscInner = Sdsc(8, {fdscLong, fdscLong});
    SDSC sdscWide = Sdsc(8, {fdscLong, fdscLong});
    sdscWide.cbAlign = 16;
    struct Case {
        SDSC sdsc;
        ULONG rc;
    } cases[] = {
        {Sdsc(4, {fdscLong}), 0},
        {Sdsc(3, {fdscLong}), INIPACK_MALFORMED},
        {Sdsc(8, {fdscShort, fdscLong}), 0},         // the long is aligned to offset 4
        {Sdsc(7, {fdscShort, fdscLong}), INIPACK_MALFORMED},
        {Sdsc(10, {fdscLong, fdscText}), 0},
        {Sdsc(9, {fdscLong, fdscText}), INIPACK_MALFORMED},
        {Sdsc(16, {FDSC{4, "Inner", 0, FT_STRUCT, 2, nullptr, &sdscInner}}), 0},
        {Sdsc(15, {FDSC{4, "Inner", 0, FT_STRUCT, 2, nullptr, &sdscInner}}), INIPACK_MALFORMED},
        {Sdsc(0xFFFFFFF0u, {FDSC{1, "Values", 0, FT_DOUBLE, 0xFFFFFFFFu, nullptr, nullptr}}), INIPACK_MALFORMED},
        // A structure field without elements is still aligned: what follows it moves.
        {Sdsc(32, {fdscLong, FDSC{4, "None", 0, FT_STRUCT, 0, nullptr, &sdscWide}, fdscLong}), 0},
        {Sdsc(16, {fdscLong, FDSC{4, "None", 0, FT_STRUCT, 0, nullptr, &sdscWide}, fdscLong}), INIPACK_MALFORMED},
    };
    for (const Case& c : cases) {
        Received r;
        Receive(FDSC{0, "Record", 0, FT_STRUCT, 1, nullptr, &c.sdsc}, r);
        EXPECT_EQ(r.rc, c.rc) << c.sdsc.cbStruct;
        EXPECT_EQ(r.pfdsc == nullptr, c.rc == INIPACK_MALFORMED) << c.sdsc.cbStruct;
    }
}

}  // namespace
