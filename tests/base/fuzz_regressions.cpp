// Packed descriptors from another process, as fuzzing (scripts/fuzz.sh, target inipack) found
// them breaking the data walks: counts no real data has, and structures whose fields run past
// their declared size. Each case packs a native descriptor, builds the tree a receiver builds
// (IniUnpackFdscLen, IniFdscFromPacked) and uses it; the inputs the fuzzer found are kept under
// tests/data/fuzz/inipack/ and run as the fuzz target runs them.
#include "qelbase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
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
    r.buffer.assign(cb, 0);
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

// Unpacks the data into a record of the size the tree's root declares, placed between guard
// bytes; false when a byte outside the record changed.
bool UnpackStaysInside(const FDSC* pfdsc, const std::vector<uint8_t>& data, BOOL fSwap)
{
    ULONG cbData = 0;
    if (IniSizeofData(pfdsc, nullptr, &cbData) != 0 || cbData > data.size()) return true;
    uint64_t cbRecord = 0;
    if (pfdsc->ulTypeCode == FT_STRUCT && pfdsc->pvSub)
        cbRecord = uint64_t(static_cast<const SDSC*>(pfdsc->pvSub)->cbStruct) * pfdsc->cCount;
    else if (pfdsc->ulTypeCode < FT_COUNT)
        cbRecord = uint64_t(std::max<ULONG>(IniGetTypeDefaults()[pfdsc->ulTypeCode].cbElement, 1)) * pfdsc->cCount;
    if (cbRecord > (1u << 20)) return true;
    constexpr size_t kGuard = 4096;
    std::vector<uint8_t> record(size_t(cbRecord) + 2 * kGuard, 0xA5);
    std::vector<uint8_t> packed(data.begin(), data.begin() + cbData);
    packed.push_back(0);  // never empty
    IniUnpackData(pfdsc, record.data() + kGuard, packed.data(), fSwap);
    return std::all_of(record.begin(), record.begin() + kGuard, [](uint8_t b) { return b == 0xA5; }) &&
           std::all_of(record.end() - kGuard, record.end(), [](uint8_t b) { return b == 0xA5; });
}

// A structure element the data walks place where the structure's own alignment does not hold:
// they round offsets from the start of the record, so a field lands further into the element
// than at the structure's start, and the fields were only checked there. Found as 44 records of
// 219 bytes whose fields hold an empty structure aligned to 2073 bytes and then a 50-byte text:
// in the records after the first the text was written up to 2072 bytes further on, beyond the
// record. A tree is accepted only when its fields fit every element wherever the walks put it.
TEST(FuzzRegressions, StructuresPlacedOffTheirAlignmentAreChecked)
{
    const FDSC fdscLong{1, "Value", 0, FT_LONG, 1, nullptr, nullptr};
    const FDSC fdscByte{2, "Byte", 0, FT_BYTE, 1, nullptr, nullptr};
    SDSC sdscEmpty = Sdsc(0, {});
    sdscEmpty.cbAlign = 2073;
    const FDSC fdscEmpty{3, "Empty", 0, FT_STRUCT, 4194305, nullptr, &sdscEmpty};
    const FDSC fdscText{4, "Text", 0, FT_STRING, 50, nullptr, nullptr};
    SDSC sdscFound = Sdsc(219, {fdscEmpty, fdscText});
    sdscFound.cbAlign = 1;
    SDSC sdscByteAligned = Sdsc(4, {fdscLong});  // declared 1-aligned, holding a long
    sdscByteAligned.cbAlign = 1;
    const SDSC sdscInner = Sdsc(8, {FDSC{1, "A", 0, FT_SHORT, 1, nullptr, nullptr},
                                    FDSC{2, "Pad", 0x14, FT_CHARS, 2, nullptr, nullptr}, fdscLong});
    const SDSC sdscOdd = Sdsc(6, {fdscLong, FDSC{2, "S", 0, FT_SHORT, 1, nullptr, nullptr}});  // 6 bytes, 4-aligned
    struct Case {
        const char* what;
        FDSC fdsc;
        std::vector<SDSC> outer;  // the root's structure when not null
        ULONG rc;
    } cases[] = {
        {"the records found", FDSC{0, "Record", 0, FT_STRUCT, 44, nullptr, &sdscFound}, {}, INIPACK_MALFORMED},
        {"one of them, at the record's start", FDSC{0, "Record", 0, FT_STRUCT, 1, nullptr, &sdscFound}, {}, 0},
        {"a 1-aligned structure with a long, after a byte", {},
         {Sdsc(8, {fdscByte, FDSC{5, "In", 0, FT_STRUCT, 1, nullptr, &sdscByteAligned}})}, INIPACK_MALFORMED},
        {"a 4-aligned structure, three times, after a byte", {},
         {Sdsc(28, {fdscByte, FDSC{5, "In", 0, FT_STRUCT, 3, nullptr, &sdscInner}})}, 0},
        {"a 6-byte structure of a long, twice", {}, {Sdsc(12, {FDSC{5, "In", 0, FT_STRUCT, 2, nullptr, &sdscOdd}})},
         INIPACK_MALFORMED},
        {"a 6-byte structure of a long, once", {}, {Sdsc(8, {FDSC{5, "In", 0, FT_STRUCT, 1, nullptr, &sdscOdd}})}, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.outer.empty()) c.fdsc = FDSC{0, "Record", 0, FT_STRUCT, 1, nullptr, &c.outer[0]};
        Received r;
        Receive(c.fdsc, r);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.pfdsc == nullptr, c.rc == INIPACK_MALFORMED);
        if (r.pfdsc) {
            EXPECT_TRUE(UnpackStaysInside(r.pfdsc, std::vector<uint8_t>(4096, 0x5A), FALSE));
        }
    }
}

// Every input kept from fuzzing the packed descriptors, run as fuzz/inipack.cpp runs it: byte 0
// chooses the byte order, bytes 1 to 4 give the length of the packed descriptors, the packed
// data follows them. Whatever tree is accepted, unpacking stays inside the record it declares.
TEST(FuzzRegressions, KeptInputsStayInsideTheirRecords)
{
    const std::filesystem::path dir = std::filesystem::path(QEL_TEST_DATA) / "fuzz" / "inipack";
    size_t cInputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GE(b.size(), 5u);
        ++cInputs;
        const BOOL fSwap = b[0] & 1;
        size_t cbDesc = size_t(b[1]) | size_t(b[2]) << 8 | size_t(b[3]) << 16 | size_t(b[4]) << 24;
        cbDesc = std::min(cbDesc, b.size() - 5);
        std::vector<uint8_t> desc(b.begin() + 5, b.begin() + 5 + cbDesc);
        const std::vector<uint8_t> data(b.begin() + 5 + cbDesc, b.end());
        if (desc.empty() || IniUnpackFdscLen(desc.data(), ULONG(cbDesc), fSwap) == INIPACK_MALFORMED) continue;
        FDSC* pfdsc = nullptr;
        const ULONG rc = IniFdscFromPacked(desc.data(), ULONG(cbDesc), &pfdsc);
        EXPECT_EQ(rc == INIPACK_MALFORMED, pfdsc == nullptr);
        if (entry.path().filename() == "structure-placed-off-its-alignment") {
            EXPECT_EQ(rc, ULONG(INIPACK_MALFORMED));
        }
        if (pfdsc) {
            EXPECT_TRUE(UnpackStaysInside(pfdsc, data, fSwap));
        }
        IniFreeFdscTree(pfdsc);
    }
    EXPECT_GE(cInputs, 2u);
}

}  // namespace
