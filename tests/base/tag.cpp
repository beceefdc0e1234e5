// Tagged records: both byte orders, the marks, scanning for a type, write failures.
#include "qelbase.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// A scratch file that goes away with the test.
struct TmpFile {
    FILE* pf = std::tmpfile();
    ~TmpFile()
    {
        if (pf) std::fclose(pf);
    }
    void Put(const std::vector<uint8_t>& b)
    {
        // The "empty" case below passes no bytes, and data() of an empty vector may be null.
        if (b.empty()) return;
        ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), pf), b.size());
    }
    std::vector<uint8_t> All()
    {
        std::fflush(pf);
        // The length is the current position, not the end of the file, so the result is complete
        // only when called straight after the last write.
        long end = std::ftell(pf);
        std::rewind(pf);
        std::vector<uint8_t> b(size_t(end > 0 ? end : 0));
        if (!b.empty()) {
            EXPECT_EQ(std::fread(b.data(), 1, b.size(), pf), b.size());
        }
        return b;
    }
};

bool HostBig()
{
    // The byte at the lowest address of 0x0001 is 0 on a big-endian host and 1 on a little-endian
    // one.
    const uint16_t one = 1;
    uint8_t b;
    std::memcpy(&b, &one, 1);
    return b == 0;
}

// A tag's bytes as a writer of the given order stores them.
std::vector<uint8_t> TagBytes(char order, uint16_t type, uint32_t len, uint32_t w2, uint32_t w3,
                              uint8_t mark = 31)
{
    std::vector<uint8_t> b{uint8_t(order), mark};
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) {
            // For 0x0102 in two bytes, 'M' shifts by 8 and then 0, giving 01 02; any other order
            // character shifts by 0 and then 8, giving 02 01.
            int shift = order == 'M' ? 8 * (n - 1 - i) : 8 * i;
            b.push_back(uint8_t(v >> shift));
        }
    };
    put(type, 2);
    put(len, 4);
    put(w2, 4);
    put(w3, 4);
    return b;
}

std::vector<uint8_t> Head(std::vector<uint8_t> b, size_t n)
{
    b.resize(n);
    return b;
}

TEST(Tag, WrittenInHostOrderWithHostMark)
{
    TmpFile f;
    TAG tag{};
    tag.chOrder = 'X';
    // The writer must replace this character and the zero mark in the caller's own tag, which is
    // checked after the call.
    tag.usType = 33;
    tag.ulLength = 0x01020304;
    tag.ulWord2 = 0xEEFFAABB;
    tag.ulWord3 = 0xAABBCCDD;
    ASSERT_EQ(TagWriteTag(f.pf, &tag), 0u);
    const char host = HostBig() ? 'M' : 'I';
    EXPECT_EQ(tag.chOrder, host);
    EXPECT_EQ(tag.chMark, 31);
    EXPECT_EQ(f.All(), TagBytes(host, 33, 0x01020304, 0xEEFFAABB, 0xAABBCCDD));

    std::rewind(f.pf);
    TAG back{};
    ASSERT_EQ(TagReadTag(f.pf, &back), 0u);
    EXPECT_EQ(std::memcmp(&back, &tag, sizeof tag), 0);
}

TEST(Tag, BothOrdersReadIntoHostOrderKeepingTheMark)
{
    for (char order : {'M', 'I'}) {
        SCOPED_TRACE(order);
        TmpFile f;
        // One of the two orders is foreign on any host, so both the reversing and the plain path
        // run. The bytes within each number differ, so a misplaced one shows.
        f.Put(TagBytes(order, 0x0102, 0x11223344, 0x55667788, 0x99AABBCC));
        std::rewind(f.pf);
        TAG tag{};
        ASSERT_EQ(TagReadTag(f.pf, &tag), 0u);
        // The order character still names the file's order although the numbers are now in host
        // order, so it must not be used to decide on another swap.
        EXPECT_EQ(tag.chOrder, order);
        EXPECT_EQ(tag.chMark, 31);
        EXPECT_EQ(tag.usType, 0x0102);
        EXPECT_EQ(tag.ulLength, 0x11223344u);
        EXPECT_EQ(tag.ulWord2, 0x55667788u);
        EXPECT_EQ(tag.ulWord3, 0x99AABBCCu);
    }
}

TEST(Tag, SwapReversesNumbersOnly)
{
    TAG tag{'M', 31, 0x0102, 0x11223344, 0x55667788, 0x99AABBCC};
    EXPECT_EQ(TagSwapTag(&tag), 0u);
    EXPECT_EQ(tag.chOrder, 'M');
    EXPECT_EQ(tag.usType, 0x0201);
    EXPECT_EQ(tag.ulLength, 0x44332211u);
    EXPECT_EQ(tag.ulWord2, 0x88776655u);
    EXPECT_EQ(tag.ulWord3, 0xCCBBAA99u);
    // A second swap restores the numbers; nothing in the tag records that it has been swapped.
    TagSwapTag(&tag);
    EXPECT_EQ(tag.ulLength, 0x11223344u);
}

TEST(Tag, BadMarksAndTruncation)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        ULONG readRc;
    } cases[] = {
        {"first byte X", TagBytes('X', 1, 0, 0, 0), TAG_ERR_BADMARK},
        {"second byte 30", TagBytes('I', 1, 0, 0, 0, 30), TAG_ERR_BADMARK},
        {"second byte 0", TagBytes('M', 1, 0, 0, 0, 0), TAG_ERR_BADMARK},
        {"truncated", Head(TagBytes('I', 1, 0, 0, 0), 9), TAG_ERR_READ},
        {"empty", {}, TAG_ERR_READ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TmpFile f;
        f.Put(c.bytes);
        std::rewind(f.pf);
        TAG tag{'Q', 7, 7, 7, 7, 7};
        EXPECT_EQ(TagReadTag(f.pf, &tag), c.readRc);
        EXPECT_EQ(tag.chOrder, 'Q');  // untouched on failure
        // Besides going back to the start, rewind clears the end-of-file state that the truncated
        // and empty cases leave on the stream.
        std::rewind(f.pf);
        // The scan does not pass on the reader's code: a bad mark and a short read both come out
        // as not found.
        EXPECT_EQ(TagGetTag(f.pf, 1, &tag), ULONG(TAG_ERR_NOTFOUND));
    }
}

// Types 1, 2, 5 with data, the middle one in the other byte order, then a type-45 tag.
class TagScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        f.Put(TagBytes('I', 1, 3, 0, 0));
        f.Put({0xA1, 0xA2, 0xA3});
        // The length 300 is 0x0000012C. A little-endian host that failed to reverse it would try
        // to skip 0x2C010000 bytes and never reach type 5.
        f.Put(TagBytes('M', 2, 300, 0, 0));
        f.Put(std::vector<uint8_t>(300, 0xB2));
        f.Put(TagBytes('I', 5, 2, 77, 88));
        f.Put({0xC1, 0xC2});
        // Taken before the rewind: (16 + 3) + (16 + 300) + (16 + 2) = 353, the offset just past
        // the last record.
        end5 = std::ftell(f.pf);
        std::rewind(f.pf);
    }
    TmpFile f;
    long end5 = 0;
};

TEST_F(TagScan, FindsTheWantedTypeAndStandsAtItsData)
{
    TAG tag{};
    ASSERT_EQ(TagGetTag(f.pf, 5, &tag), 0u);
    EXPECT_EQ(tag.usType, 5);
    EXPECT_EQ(tag.ulWord2, 77u);
    EXPECT_EQ(tag.ulWord3, 88u);
    // The stream must stand right behind the tag, so that a caller can read the record's data
    // next.
    EXPECT_EQ(std::fgetc(f.pf), 0xC1);

    std::rewind(f.pf);
    ASSERT_EQ(TagGetTag(f.pf, 2, &tag), 0u);
    EXPECT_EQ(tag.chOrder, 'M');
    EXPECT_EQ(tag.ulLength, 300u);
}

TEST_F(TagScan, MissingTypeEndsAtEndOfFile)
{
    TAG tag{};
    EXPECT_EQ(TagGetTag(f.pf, 7, &tag), ULONG(TAG_ERR_NOTFOUND));
}

TEST_F(TagScan, StopsAtTypeAbove44WithoutSkippingIt)
{
    // SetUp left the stream at the start, so without this seek the new tags would overwrite the
    // first record.
    std::fseek(f.pf, 0, SEEK_END);
    f.Put(TagBytes('I', 45, 4, 0, 0));
    f.Put(TagBytes('I', 7, 0, 0, 0));  // hidden inside the type-45 record's data
    std::rewind(f.pf);
    TAG tag{};
    EXPECT_EQ(TagGetTag(f.pf, 7, &tag), ULONG(TAG_ERR_NOTFOUND));
    // 353 + 16 = 369: the type-45 tag has been read, but its 4 bytes of data have not been
    // skipped.
    EXPECT_EQ(std::ftell(f.pf), end5 + 16);
}

TEST(Tag, FailedSkipGives25056)
{
    // A memory stream refuses to seek beyond its end.
    std::vector<uint8_t> b = TagBytes('I', 1, 1000, 0, 0);
    FILE* pf = fmemopen(b.data(), b.size(), "rb");
    ASSERT_NE(pf, nullptr);
    TAG tag{};
    // The skip would lead to offset 16 + 1000 = 1016 in a 16-byte stream. A regular file accepts
    // such a seek, which is why a memory stream is used.
    EXPECT_EQ(TagGetTag(pf, 5, &tag), ULONG(TAG_ERR_SEEK));
    std::fclose(pf);
}

TEST(Tag, WriteRecord)
{
    TmpFile f;
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(TagWriteRecord(f.pf, 0x10007, 5, 9, 10, data), 0u);  // type kept to 16 bits
    std::vector<uint8_t> want = TagBytes(HostBig() ? 'M' : 'I', 7, 5, 9, 10);
    want.insert(want.end(), data, data + 5);
    EXPECT_EQ(f.All(), want);
}

TEST(Tag, WriteRecordNullDataAndZeroLength)
{
    TmpFile f;
    EXPECT_EQ(TagWriteRecord(f.pf, 3, 4, 0, 0, nullptr), ULONG(TAG_ERR_NULLDATA));
    // Null data with a nonzero length is refused before the tag goes out, so the stream stays
    // empty.
    EXPECT_EQ(std::ftell(f.pf), 0);
    const uint8_t one = 1;
    EXPECT_EQ(TagWriteRecord(f.pf, 3, 0, 0, 0, &one), ULONG(TAG_ERR_WRITEDATA));
    // With length 0 the call reports a data error, but the 16 bytes of the tag have already been
    // written.
    EXPECT_EQ(std::ftell(f.pf), 16);
}

TEST(Tag, WriteFailures)
{
    // A read-only stream takes no tag.
    FILE* ro = std::fopen("/dev/null", "rb");
    ASSERT_NE(ro, nullptr);
    TAG tag{};
    EXPECT_EQ(TagWriteTag(ro, &tag), ULONG(TAG_ERR_WRITE));
    const uint8_t data[10] = {};
    // The tag is written first, so its failure decides the code and the data is not reached.
    EXPECT_EQ(TagWriteRecord(ro, 1, 10, 0, 0, data), ULONG(TAG_ERR_WRITE));
    std::fclose(ro);

    // Room for the tag but not for all of the data.
    char buf[20];
    FILE* mem = fmemopen(buf, sizeof buf, "wb");
    ASSERT_NE(mem, nullptr);
    // Without buffering the shortage shows inside the call and not at fclose: 20 - 16 leaves 4
    // bytes for 10. The mode must be set before any other use of the stream.
    std::setvbuf(mem, nullptr, _IONBF, 0);
    EXPECT_EQ(TagWriteRecord(mem, 1, 10, 0, 0, data), ULONG(TAG_ERR_WRITEDATA));
    std::fclose(mem);
}

TEST(Tag, NullArguments)
{
    TAG tag{};
    EXPECT_EQ(TagWriteTag(nullptr, &tag), ULONG(TAG_ERR_WRITE));
    EXPECT_EQ(TagReadTag(nullptr, &tag), ULONG(TAG_ERR_READ));
    EXPECT_EQ(TagGetTag(nullptr, 1, &tag), ULONG(TAG_ERR_NOTFOUND));
    EXPECT_EQ(TagSwapTag(nullptr), 0u);
}

}  // namespace
