// Ring-buffer files: layout, creation and reuse, adding and inserting with and without buffers,
// search by time, state-of-health tables, damaged files, and one writer with readers in other
// processes, including a writer that is killed.
#include "support/rbf_fixture.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <random>

using namespace qeltest;

namespace {

constexpr ULONG kIdent = 0x12345678;

// A file size giving exactly c slots of kPacketSize bytes.
ULONG SizeFor(ULONG c) { return 2048 + c * (kPacketSize + 4); }

struct Ring : ::testing::Test {
    ScratchDir dir;
    std::string path = dir.File("ring.rbf");
    YFILE yf{};
    HRBF h = nullptr;

    void SetUp() override { MakeYFile(&yf); }
    void TearDown() override
    {
        RbfCloseRingBuffer(h);
        YflFree(&yf);
    }
    void Create(ULONG c, ULONG ulWrap = 1)
    {
        ASSERT_EQ(RbfCreateRingBuffer(path.c_str(), SizeFor(c), kIdent, kPacketSize, &yf, &h, TRUE), 0u);
        ASSERT_EQ(h->rbfinfo.ulCapacity, c);
        RbfSetWrapType(h, ulWrap);
    }
    ULONG Add(uint32_t t, uint32_t seq)
    {
        auto p = MakePacket(t, seq);
        return RbfAddPacket(h, p.data());
    }
    // The packet bytes of slot s as the file holds them.
    std::vector<uint8_t> FileSlot(ULONG s)
    {
        auto b = ReadBytes(path);
        size_t at = h->rbfinfo.ulPacketPos + size_t(s) * kPacketSize;
        return std::vector<uint8_t>(b.begin() + at, b.begin() + at + kPacketSize);
    }
    uint32_t FileIndex(ULONG s)
    {
        auto b = ReadBytes(path);
        return qel::LoadLE32(&b[h->rbfinfo.ulIndexPos + 4 * s]);
    }
    RBFINFO FileInfo()
    {
        auto b = ReadBytes(path);
        ULONG w[12];
        for (int i = 0; i < 12; ++i) w[i] = qel::LoadLE32(&b[32 + 4 * i]);
        RBFINFO info;
        std::memcpy(&info, w, sizeof info);
        return info;
    }
};

TAG TagAt(const std::vector<uint8_t>& b, size_t at)
{
    TAG t{};
    t.chOrder = char(b[at]);
    t.chMark = char(b[at + 1]);
    bool big = b[at] == 'M';
    t.usType = big ? qel::LoadBE16(&b[at + 2]) : qel::LoadLE16(&b[at + 2]);
    auto w = [&](size_t o) { return big ? qel::LoadBE32(&b[at + o]) : qel::LoadLE32(&b[at + o]); };
    t.ulLength = w(4);
    t.ulWord2 = w(8);
    t.ulWord3 = w(12);
    return t;
}

TEST_F(Ring, NewFileLayout)
{
    ASSERT_EQ(RbfCreateRingBuffer(path.c_str(), SizeFor(100) + 1, kIdent, kPacketSize, &yf, &h, FALSE), 0u);
    auto b = ReadBytes(path);
    ASSERT_EQ(b.size(), SizeFor(100)) << "odd sizes round down to even";
    const RBFINFO& i = h->rbfinfo;
    EXPECT_EQ(i.ulIdent, kIdent);
    EXPECT_EQ(i.ulInfoPos, 32u);
    EXPECT_EQ(i.ulSohSlots, 12u);
    EXPECT_EQ(i.ulPacketSize, kPacketSize);
    EXPECT_EQ(i.ulCapacity, 100u);
    EXPECT_EQ(i.ulOldest, 100u);
    EXPECT_EQ(i.ulNewest, 100u);
    EXPECT_EQ(i.ulLastSequence, 0u);
    const RBFINFO disk = FileInfo();
    EXPECT_EQ(std::memcmp(&i, &disk, sizeof i), 0);

    TAG t = TagAt(b, 0);
    EXPECT_EQ(t.usType, 44);
    EXPECT_EQ(t.ulLength, 0u);
    EXPECT_EQ(t.ulWord2, b.size());
    t = TagAt(b, 16);
    EXPECT_EQ(t.usType, 31);
    EXPECT_EQ(t.ulLength, 48u);
    // Y-file part from 80 on: 1, 2, 3, 4, 6, 5, then the blank filler to an even position.
    size_t at = 80;
    for (USHORT type : {1, 2, 3, 4, 6, 5}) {
        t = TagAt(b, at);
        EXPECT_EQ(t.usType, type);
        at += 16 + t.ulLength;
    }
    t = TagAt(b, at);
    EXPECT_EQ(t.usType, 42);
    EXPECT_EQ(t.ulLength, at % 2 ? 129u : 128u);
    for (size_t k = 0; k < t.ulLength; ++k) ASSERT_EQ(b[at + 16 + k], ' ');
    at += 16 + t.ulLength;
    EXPECT_EQ(at % 2, 0u);
    for (USHORT type : {40, 39}) {
        t = TagAt(b, at);
        EXPECT_EQ(t.usType, type);
        EXPECT_EQ(t.ulLength, 204u);
        EXPECT_EQ(type == 40 ? i.ulCalibPos : i.ulLabelPos, at + 16);
        at += 16 + 204;
    }
    t = TagAt(b, at);
    EXPECT_EQ(t.usType, 32);
    EXPECT_EQ(t.ulLength, 400u);
    EXPECT_EQ(i.ulIndexPos, at + 16);
    at += 16 + 400;
    t = TagAt(b, at);
    EXPECT_EQ(t.usType, 33);
    EXPECT_EQ(t.ulLength, 100u * kPacketSize);
    EXPECT_EQ(t.ulWord2, 0xEEFFAABBu);
    EXPECT_EQ(t.ulWord3, 0xAABBCCDDu);
    EXPECT_EQ(i.ulPacketPos, at + 16);

    // The kind is part of the file: the other kind is not a ring-buffer file.
    HRBF r = nullptr;
    EXPECT_EQ(RbfOpenRingBuffer(path.c_str(), &r, TRUE), 25105u);
    EXPECT_EQ(r, nullptr);
    ASSERT_EQ(RbfOpenRingBuffer(path.c_str(), &r, FALSE), 0u);
    EXPECT_EQ(std::memcmp(&r->rbfinfo, &h->rbfinfo, sizeof(RBFINFO)), 0);
    EXPECT_EQ(r->ulWrapType, 0u);
    EXPECT_EQ(h->ulWrapType, 1u);
    RbfCloseRingBuffer(r);
}

TEST_F(Ring, CapacityFromSizes)
{
    struct Case {
        ULONG cbFile;
        USHORT cbPacket;
        ULONG cSlots;
        ULONG cbResult;
    } cases[] = {
        {2048, 17, (0x500000 - 2048) / 21, 0x500000},  // too small: the default size
        {2049, 17, (0x500000 - 2048) / 21, 0x500000},  // rounds to 2048
        {2069, 17, (0x500000 - 2048) / 21, 0x500000},  // rounds to 2068: no room
        {2070, 17, 1, 2070},
        {0x500000, 51, 95287, 0x500000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cbFile);
        std::remove(path.c_str());
        HRBF r = nullptr;
        ASSERT_EQ(RbfCreateRingBuffer(path.c_str(), c.cbFile, 0, c.cbPacket, &yf, &r, TRUE), 0u);
        EXPECT_EQ(r->rbfinfo.ulCapacity, c.cSlots);
        EXPECT_EQ(ReadBytes(path).size(), c.cbResult);
        RbfCloseRingBuffer(r);
    }
    HRBF r = nullptr;
    EXPECT_EQ(RbfCreateRingBuffer(path.c_str(), 100000, 0, 0, &yf, &r, TRUE), 25102u);
    EXPECT_EQ(RbfCreateRingBuffer(path.c_str(), 100000, 0, 51, nullptr, &r, TRUE), 25111u);
    EXPECT_EQ(r, nullptr);
}

TEST_F(Ring, AddingWrapsOrRefuses)
{
    Create(4);
    EXPECT_EQ(RbfPacketCount(h), 0u);
    ASSERT_EQ(Add(100, 1), 0u);
    EXPECT_EQ(h->rbfinfo.ulOldest, 0u);
    EXPECT_EQ(h->rbfinfo.ulNewest, 0u);
    for (uint32_t k = 2; k <= 6; ++k) ASSERT_EQ(Add(99 + k, k), 0u);
    EXPECT_EQ(h->rbfinfo.ulNewest, 1u);
    EXPECT_EQ(h->rbfinfo.ulOldest, 2u);
    EXPECT_EQ(h->rbfinfo.ulLastSequence, 6u);
    EXPECT_EQ(RbfPacketCount(h), 4u);
    RBFINFO disk = FileInfo();
    EXPECT_EQ(disk.ulNewest, 1u);
    EXPECT_EQ(disk.ulOldest, 2u);
    EXPECT_EQ(FileSlot(1), MakePacket(105, 6));
    for (uint32_t k = 7; k <= 9; ++k) ASSERT_EQ(Add(99 + k, k), 0u);
    EXPECT_EQ(RbfPacketCount(h), 4u) << "capacity + 5 additions";

    RbfResetRingBuffer(h);
    EXPECT_EQ(RbfPacketCount(h), 0u);
    EXPECT_EQ(FileInfo().ulNewest, 4u);
    RbfSetWrapType(h, 0);
    for (uint32_t k = 1; k <= 4; ++k) ASSERT_EQ(Add(k, k), 0u);
    EXPECT_EQ(Add(5, 5), 25108u);
    EXPECT_EQ(h->rbfinfo.ulNewest, 3u);
    EXPECT_EQ(h->rbfinfo.ulLastSequence, 4u);
}

TEST_F(Ring, IndexEntryKeepsWireOrder)
{
    Create(8);
    auto p = MakePacket(0x04030201, 1);
    ASSERT_EQ(RbfAddPacket(h, p.data()), 0u);
    auto b = ReadBytes(path);
    const uint8_t* e = &b[h->rbfinfo.ulIndexPos];
    EXPECT_EQ(e[0], 1);
    EXPECT_EQ(e[1], 2);
    EXPECT_EQ(e[2], 3);
    EXPECT_EQ(e[3], 4);
    ULONG t = 0;
    ASSERT_EQ(RbfGetIndexTime(h, 0, &t), 0u);
    EXPECT_EQ(t, 0x04030201u);
}

TEST_F(Ring, AppendBufferWritesRunsThatStopAtTheEnd)
{
    Create(10);
    // Room for 3 packets and 6 index times.
    ASSERT_EQ(RbfSetAppendBuffer(h, 3 * (kPacketSize + 8), 2), 0u);
    ASSERT_EQ(h->cAppendRoom, 3u);
    ASSERT_EQ(h->cAppendIndexRoom, 6u);
    HRBF r = nullptr;
    ASSERT_EQ(RbfOpenRingBuffer(path.c_str(), &r, TRUE), 0u);

    for (uint32_t k = 0; k < 9; ++k) {
        ASSERT_EQ(Add(1000 + k, k), 0u);
        // What the reader can see is always in the file, packet and index time.
        ASSERT_EQ(RbfReadInfo(r), 0u);
        for (ULONG s = 0; s < RbfPacketCount(r); ++s) {
            std::vector<uint8_t> pkt(kPacketSize);
            ASSERT_EQ(RbfGetPacket(r, pkt.data(), s), 0u);
            EXPECT_EQ(pkt, MakePacket(1000 + s, s));
            ULONG t;
            ASSERT_EQ(RbfGetIndexTime(r, s, &t), 0u);
            EXPECT_EQ(t, 1000 + s);
        }
    }
    // Packets flushed every 3, the record every 6 index times.
    EXPECT_EQ(FileInfo().ulNewest, 5u);
    EXPECT_EQ(FileSlot(5), MakePacket(1005, 5));
    EXPECT_EQ(FileIndex(5), 1005u);
    EXPECT_EQ(FileSlot(8), std::vector<uint8_t>(kPacketSize, 0)) << "still held";

    // A held packet read by the writer becomes current, so the next one follows it.
    std::vector<uint8_t> pkt(kPacketSize);
    ASSERT_EQ(Add(1009, 9), 0u);  // slot 9, the last one
    ASSERT_EQ(RbfGetPacket(h, pkt.data(), 9), 0u);
    EXPECT_EQ(pkt, MakePacket(1009, 9));
    EXPECT_EQ(FileSlot(9), std::vector<uint8_t>(kPacketSize, 0));
    ASSERT_EQ(Add(1010, 10), 0u);  // wraps: everything held goes out first
    EXPECT_EQ(FileInfo().ulNewest, 9u);
    EXPECT_EQ(FileSlot(9), MakePacket(1009, 9));
    EXPECT_EQ(FileIndex(9), 1009u);
    EXPECT_EQ(h->cAppendHeld, 1u);
    ASSERT_EQ(RbfFlushAppendBuffer(h), 0u);
    EXPECT_EQ(FileSlot(0), MakePacket(1010, 10));
    EXPECT_EQ(FileInfo().ulNewest, 0u);
    EXPECT_EQ(FileInfo().ulOldest, 1u);

    ASSERT_EQ(Add(1011, 11), 0u);
    RbfCloseRingBuffer(h);
    h = nullptr;
    ASSERT_EQ(RbfReadInfo(r), 0u);
    EXPECT_EQ(r->rbfinfo.ulNewest, 1u);
    ASSERT_EQ(RbfGetPacket(r, pkt.data(), 1), 0u);
    EXPECT_EQ(pkt, MakePacket(1011, 11));
    RbfCloseRingBuffer(r);
}

TEST_F(Ring, InsertBufferHoldsOneRun)
{
    Create(20);
    for (uint32_t k = 0; k < 12; ++k) ASSERT_EQ(Add(1000 + k, k), 0u);
    ASSERT_EQ(RbfSetInsertBuffer(h, 4 * (kPacketSize + 4)), 0u);
    auto old7 = FileSlot(7);

    for (ULONG s : {7, 8, 9}) ASSERT_EQ(RbfInsertPacket(h, MakePacket(2000 + s, 500 + s).data(), s), 0u);
    EXPECT_EQ(FileSlot(7), old7) << "held until the run ends";
    EXPECT_EQ(h->cInsertHeld, 3u);
    ASSERT_EQ(RbfInsertPacket(h, MakePacket(2011, 511).data(), 11), 0u);  // not next: flushes 7-9
    EXPECT_EQ(FileSlot(7), MakePacket(2007, 507));
    EXPECT_EQ(FileSlot(9), MakePacket(2009, 509));
    EXPECT_EQ(FileIndex(8), 2008u);
    EXPECT_EQ(h->cInsertHeld, 1u);
    EXPECT_EQ(h->ulInsertFirst, 11u);

    EXPECT_EQ(RbfInsertPacket(h, MakePacket(1, 1).data(), 12), 25106u) << "beyond the newest";
    EXPECT_EQ(RbfInsertPacket(h, MakePacket(1, 1).data(), 20), 25106u);
    ASSERT_EQ(RbfFlushInsertBuffer(h), 0u);
    EXPECT_EQ(FileSlot(11), MakePacket(2011, 511));
    // Inserting moves neither end of the ring nor the sequence number.
    EXPECT_EQ(h->rbfinfo.ulNewest, 11u);
    EXPECT_EQ(h->rbfinfo.ulLastSequence, 11u);

    // Adding into a slot that the insert buffer holds: the added packet wins.
    ASSERT_EQ(RbfResetRingBuffer(h), 0u);
    ASSERT_EQ(Add(3000, 1), 0u);
    ASSERT_EQ(Add(3001, 2), 0u);
    ASSERT_EQ(RbfInsertPacket(h, MakePacket(9, 9).data(), 1), 0u);
    EXPECT_EQ(FileSlot(1), MakePacket(3001, 2));
    ASSERT_EQ(RbfFlushInsertBuffer(h), 0u);
    EXPECT_EQ(FileSlot(1), MakePacket(9, 9));
}

TEST_F(Ring, InsertedPacketWinsOverHeldAppend)
{
    Create(20);
    ASSERT_EQ(RbfSetAppendBuffer(h, 8 * (kPacketSize + 4), 1), 0u);
    for (uint32_t k = 0; k < 5; ++k) ASSERT_EQ(Add(1000 + k, k), 0u);
    // A packet fetched from the buffer is current: the walk goes on from it.
    std::vector<uint8_t> p(kPacketSize);
    ASSERT_EQ(RbfGetPacket(h, p.data(), 2), 0u);
    ASSERT_EQ(RbfGetNextPacket(h, p.data()), 0u);
    EXPECT_EQ(p, MakePacket(1003, 3));
    EXPECT_EQ(FileSlot(3), std::vector<uint8_t>(kPacketSize, 0));
    ASSERT_EQ(RbfInsertPacket(h, MakePacket(77, 77).data(), 3), 0u);
    EXPECT_EQ(FileSlot(3), MakePacket(77, 77));
    EXPECT_EQ(FileSlot(4), MakePacket(1004, 4)) << "the held run went out first";
    EXPECT_EQ(FileInfo().ulNewest, 4u);
    RbfCloseRingBuffer(h);
    h = nullptr;
    auto b = ReadBytes(path);
    EXPECT_EQ(b.size(), SizeFor(20));
}

TEST_F(Ring, WriterReadsWhatItWrote)
{
    Create(6);
    for (uint32_t k = 0; k < 6; ++k) ASSERT_EQ(Add(100 + k, k), 0u);
    ASSERT_EQ(RbfSetReadBuffer(h, 6 * kPacketSize), 0u);
    ASSERT_EQ(RbfSetIndexBuffer(h, 6 * 4), 0u);
    std::vector<uint8_t> p(kPacketSize);
    ULONG t;
    ASSERT_EQ(RbfGetPacket(h, p.data(), 2), 0u);
    ASSERT_EQ(RbfGetIndexTime(h, 2, &t), 0u);
    ASSERT_EQ(RbfInsertPacket(h, MakePacket(900, 90).data(), 3), 0u);
    ASSERT_EQ(RbfGetPacket(h, p.data(), 3), 0u);
    EXPECT_EQ(p, MakePacket(900, 90));
    ASSERT_EQ(RbfGetIndexTime(h, 3, &t), 0u);
    EXPECT_EQ(t, 900u);
    ASSERT_EQ(RbfGetPacket(h, p.data(), 0), 0u);  // holds slots 0 to 5
    ASSERT_EQ(Add(106, 6), 0u);                    // over slot 0
    ASSERT_EQ(RbfGetPacket(h, p.data(), 0), 0u);
    EXPECT_EQ(p, MakePacket(106, 6));
}

TEST_F(Ring, ReuseKeepsPacketsOrStartsAfresh)
{
    Create(50);
    for (uint32_t k = 0; k < 60; ++k) ASSERT_EQ(Add(1000 + k, k), 0u);
    RbfCloseRingBuffer(h);
    h = nullptr;

    // A description too large for the room left by the filler: the file starts afresh.
    YFILE yf2;
    MakeYFile(&yf2, true);
    {
        std::vector<uint8_t> before = ReadBytes(path);
        HRBF r = nullptr;
        ASSERT_EQ(RbfCreateRingBuffer(path.c_str(), SizeFor(50), 99, kPacketSize, &yf2, &r, TRUE), 0u);
        EXPECT_EQ(RbfPacketCount(r), 0u);
        RbfCloseRingBuffer(r);
        ASSERT_TRUE(WriteBytes(path, before));
        YflFree(&yf2);
    }

    // Same packet size and capacity: headers rewritten only.
    MakeYFile(&yf2, false, "Another site");
    ASSERT_EQ(RbfCreateRingBuffer(path.c_str(), SizeFor(50), 99, kPacketSize, &yf2, &h, TRUE), 0u);
    EXPECT_EQ(h->rbfinfo.ulIdent, 99u);
    EXPECT_EQ(FileInfo().ulIdent, 99u);
    EXPECT_EQ(RbfPacketCount(h), 50u);
    EXPECT_EQ(h->rbfinfo.ulLastSequence, 59u);
    EXPECT_EQ(FileSlot(9), MakePacket(1059, 59));
    YFILE* pyf = nullptr;
    RBFINFO info;
    ASSERT_EQ(RbfGetRingBufferHeader(h, &info, &pyf), 0u);
    ASSERT_NE(pyf, nullptr);
    EXPECT_STREQ(pyf->StnInfo->SiteName, "Another site");
    EXPECT_EQ(pyf->StnResponse.get(), nullptr);
    YFILE* again = nullptr;
    ASSERT_EQ(RbfGetRingBufferHeader(h, nullptr, &again), 0u);
    EXPECT_EQ(again, pyf) << "cached";
    ASSERT_EQ(Add(2000, 60), 0u);
    RbfCloseRingBuffer(h);
    h = nullptr;

    // A size too small for one packet keeps the existing file.
    ASSERT_EQ(RbfCreateRingBuffer(path.c_str(), 100, 1, kPacketSize, &yf, &h, TRUE), 0u);
    EXPECT_EQ(h->rbfinfo.ulCapacity, 50u);
    EXPECT_EQ(RbfPacketCount(h), 50u);
    RbfCloseRingBuffer(h);
    h = nullptr;

    // Another packet size: an empty file of the new shape.
    ASSERT_EQ(RbfCreateRingBuffer(path.c_str(), 2048 + 10 * 72, 1, 68, &yf, &h, TRUE), 0u);
    EXPECT_EQ(h->rbfinfo.ulCapacity, 10u);
    EXPECT_EQ(RbfPacketCount(h), 0u);
    EXPECT_EQ(ReadBytes(path).size(), 2048u + 720);
    YflFree(&yf2);
}

// A ring of packets stamped 100, 101, ... of one second each.
struct Extract : Ring, ::testing::WithParamInterface<int> {
    void Fill(ULONG c, uint32_t first, uint32_t n)
    {
        Create(c);
        for (uint32_t k = 0; k < n; ++k) ASSERT_EQ(Add(first + k, k), 0u);
        SetBuffers();
    }
    void SetBuffers()
    {
        if (GetParam() & 1) {
            ASSERT_EQ(RbfSetReadBuffer(h, 7 * kPacketSize), 0u);
        }
        if (GetParam() & 2) {
            ASSERT_EQ(RbfSetIndexBuffer(h, 4 * 5), 0u);
        }
    }
    std::vector<uint32_t> Window(ULONG start, ULONG end)
    {
        std::vector<uint32_t> got;
        std::vector<uint8_t> p(kPacketSize);
        ULONG rc = RbfExtractFirstPacket(h, p.data(), start, end);
        while (rc == 0 && got.size() < 10000) {
            got.push_back(PacketTime(p.data()));
            rc = RbfExtractNextPacket(h, p.data(), start, end);
        }
        EXPECT_EQ(rc, 25106u);
        return got;
    }
    static std::vector<uint32_t> Seq(uint32_t a, uint32_t b)
    {
        std::vector<uint32_t> v;
        for (uint32_t t = a; t <= b; ++t) v.push_back(t);
        return v;
    }
};

TEST_P(Extract, WindowsOfAFilledRing)
{
    Fill(500, 100, 200);
    EXPECT_EQ(Window(150, 160), Seq(149, 159));
    EXPECT_EQ(Window(10, 101), Seq(100, 100)) << "before the oldest, overlapping it";
    EXPECT_EQ(Window(10, 100), Seq(1, 0)) << "before the oldest's first sample";
    EXPECT_EQ(Window(301, 400), Seq(1, 0)) << "after the newest";
    EXPECT_EQ(Window(300, 400), Seq(299, 299));
    EXPECT_EQ(RbfGetStartTime(h), 100u);
}

TEST_P(Extract, WindowsOfAWrappedRing)
{
    Fill(64, 1000, 64 * 5 + 17);
    EXPECT_EQ(RbfPacketCount(h), 64u);
    const uint32_t oldest = 1000 + 64 * 4 + 17;
    EXPECT_EQ(RbfGetStartTime(h), oldest);
    EXPECT_EQ(Window(oldest + 40, oldest + 50), Seq(oldest + 39, oldest + 49)) << "across the end";
    EXPECT_EQ(Window(oldest + 2, oldest + 5), Seq(oldest + 1, oldest + 4));
    EXPECT_EQ(Window(0, oldest), Seq(1, 0));
    EXPECT_EQ(Window(0, oldest + 1), Seq(oldest, oldest));
    EXPECT_EQ(Window(oldest + 63, 0xFFFFFFFF), Seq(oldest + 62, oldest + 63));
    std::vector<uint32_t> all = Window(0, 0xFFFFFFFF);
    EXPECT_EQ(all, Seq(oldest, oldest + 63)) << "everything once, no second lap";
}

TEST_P(Extract, UnusableIndexTimesSendTheSearchLower)
{
    Create(400);
    // Packets without a time (index 0) in the upper part, and very old stamps in the middle.
    for (uint32_t k = 0; k < 300; ++k) {
        uint32_t t = 100000000 + k;
        if (k >= 200 && k < 260) t = 0;
        if (k >= 120 && k < 130) t = 5;
        ASSERT_EQ(Add(t, k), 0u);
    }
    SetBuffers();
    EXPECT_EQ(Window(100000000 + 50, 100000000 + 52), Seq(100000000 + 49, 100000000 + 51));
    EXPECT_EQ(Window(100000000 + 280, 100000000 + 281), Seq(100000000 + 279, 100000000 + 280));
}

TEST_P(Extract, StreamThatWentBackInTime)
{
    Create(64);
    for (uint32_t k = 0; k < 3; ++k) ASSERT_EQ(Add(0, k), 0u);  // no time yet
    for (uint32_t k = 0; k < 20; ++k) ASSERT_EQ(Add(100 + k, 10 + k), 0u);
    for (uint32_t k = 0; k < 20; ++k) ASSERT_EQ(Add(110 + k, 30 + k), 0u);
    SetBuffers();
    EXPECT_EQ(RbfGetStartTime(h), 100u) << "the first time after the packets without one";
    // The walk meets the older run and searches again from there.
    EXPECT_EQ(Window(118, 125), (std::vector<uint32_t>{117, 118, 119, 117, 118, 119, 120, 121, 122, 123, 124}));
    EXPECT_EQ(Window(115, 117), Seq(114, 116));
}

TEST_P(Extract, RefreshedReaderSeesOverwrittenSlots)
{
    Fill(40, 1000, 60);  // full and wrapped: the oldest packets lie at the end of the area
    HRBF r = nullptr;
    ASSERT_EQ(RbfOpenRingBuffer(path.c_str(), &r, TRUE), 0u);
    std::swap(h, r);
    SetBuffers();
    EXPECT_EQ(Window(1025, 1027), Seq(1024, 1026));  // slots 24 to 26, cached from there on
    std::swap(h, r);
    for (uint32_t k = 60; k < 80; ++k) ASSERT_EQ(Add(1000 + k, k), 0u);  // over slots 20 to 39
    std::swap(h, r);
    ASSERT_EQ(RbfReadInfo(h), 0u);
    EXPECT_EQ(Window(1065, 1067), Seq(1064, 1066)) << "what the caches held was written over";
    std::swap(h, r);
    RbfCloseRingBuffer(r);
}

INSTANTIATE_TEST_SUITE_P(Buffers, Extract, ::testing::Values(0, 1, 2, 3));

TEST_F(Ring, WalkingPacketByPacket)
{
    Create(8);
    std::vector<uint8_t> p(kPacketSize);
    EXPECT_EQ(RbfGetNextPacket(h, p.data()), 25106u) << "empty";
    for (uint32_t k = 0; k < 11; ++k) ASSERT_EQ(Add(500 + k, k), 0u);
    ASSERT_EQ(RbfGetPacket(h, p.data(), h->rbfinfo.ulOldest), 0u);
    std::vector<uint32_t> seen{PacketTime(p.data())};
    while (RbfGetNextPacket(h, p.data()) == 0) seen.push_back(PacketTime(p.data()));
    EXPECT_EQ(seen, (std::vector<uint32_t>{503, 504, 505, 506, 507, 508, 509, 510}));
    EXPECT_EQ(h->ulReadCurrent, h->rbfinfo.ulNewest);
    EXPECT_EQ(RbfGetNextPacket(h, p.data()), 25106u);
    EXPECT_EQ(RbfGetPacket(h, p.data(), 8), 25106u);
    ULONG t = 7;
    EXPECT_EQ(RbfGetIndexTime(h, 9, &t), 25106u);
    EXPECT_EQ(t, 0u);
}

TEST_F(Ring, StateOfHealthTables)
{
    Create(8);
    char label[17];
    EXPECT_EQ(RbfAddSohLabel(h, 12, "x"), 25109u);
    EXPECT_EQ(RbfGetSohLabel(h, 12, label), 25109u);
    ASSERT_EQ(RbfAddSohLabel(h, 11, "ABCDEFGHIJKLMNOPQRST"), 0u);
    ASSERT_EQ(RbfGetSohLabel(h, 11, label), 0u);
    EXPECT_EQ(std::string(label, 17), std::string("ABCDEFGHIJKLMNOP\0", 17));

    uint8_t cal[17];
    for (int k = 0; k < 17; ++k) cal[k] = uint8_t(0xA0 + k);
    cal[16] = 3;
    ASSERT_EQ(RbfAddSohCal(h, cal), 0u);
    uint8_t got[17];
    ASSERT_EQ(RbfGetSohCal(h, 3, got), 0u);
    EXPECT_EQ(got[0], 6);
    EXPECT_EQ(std::memcmp(got + 1, cal + 1, 16), 0);
    cal[16] = 12;
    EXPECT_EQ(RbfAddSohCal(h, cal), 25109u);
    auto b = ReadBytes(path);
    EXPECT_EQ(std::memcmp(&b[h->rbfinfo.ulCalibPos + 3 * 17], cal, 16), 0);

    HRBF r = nullptr;
    ASSERT_EQ(RbfOpenRingBuffer(path.c_str(), &r, TRUE), 0u);
    ASSERT_EQ(RbfGetSohLabel(r, 11, label), 0u);
    EXPECT_STREQ(label, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(RbfAddSohLabel(r, 1, "read only"), 25101u);
    RbfCloseRingBuffer(r);
}

TEST(RingNull, NullHandles)
{
    uint8_t buf[64];
    ULONG t;
    EXPECT_EQ(RbfGetPacketSize(nullptr), 1u);
    EXPECT_EQ(RbfPacketCount(nullptr), 0u);
    EXPECT_EQ(RbfCloseRingBuffer(nullptr), 0u);
    EXPECT_EQ(RbfGetStartTime(nullptr), 0u);
    for (ULONG rc : {RbfSetWrapType(nullptr, 1), RbfResetRingBuffer(nullptr), RbfReadInfo(nullptr),
                     RbfSetAppendBuffer(nullptr, 1000, 1), RbfSetInsertBuffer(nullptr, 1000),
                     RbfAddPacket(nullptr, buf), RbfInsertPacket(nullptr, buf, 0),
                     RbfFlushAppendBuffer(nullptr), RbfFlushInsertBuffer(nullptr),
                     RbfSetReadBuffer(nullptr, 100), RbfSetIndexBuffer(nullptr, 100),
                     RbfGetPacket(nullptr, buf, 0), RbfGetNextPacket(nullptr, buf),
                     RbfGetIndexTime(nullptr, 0, &t), RbfExtractFirstPacket(nullptr, buf, 0, 1),
                     RbfExtractNextPacket(nullptr, buf, 0, 1), RbfAddSohLabel(nullptr, 0, "x"),
                     RbfGetSohLabel(nullptr, 0, buf), RbfAddSohCal(nullptr, buf),
                     RbfGetSohCal(nullptr, 0, buf), RbfGetRingBufferHeader(nullptr, nullptr, nullptr),
                     RbfGetYFileHeader(nullptr, nullptr)})
        EXPECT_EQ(rc, 25107u);
    HRBF h = reinterpret_cast<HRBF>(1);
    EXPECT_EQ(RbfOpenRingBuffer("/nonexistent/dir/ring", &h, TRUE), 25102u);
    EXPECT_EQ(h, nullptr);
}

TEST_F(Ring, YFileHeaderIntoCallersRecord)
{
    Create(8);
    YFILE mine;
    EXPECT_EQ(RbfGetYFileHeader(h, nullptr), 25111u);
    ASSERT_EQ(RbfGetYFileHeader(h, &mine), 0u);
    EXPECT_STREQ(mine.StnInfo->SiteName, "Test site");
    EXPECT_EQ(mine.StnLocation->Longitude, -8.25f);
    EXPECT_EQ(mine.SeriesInfo->DCOffset, -7);
    EXPECT_STREQ(mine.SeriesExtra->PathName, path.c_str());
    EXPECT_EQ(mine.Data.get(), nullptr);
    YflFree(&mine);
}

// ----- damaged files ---------------------------------------------------------------------------

TEST_F(Ring, DamagedFilesAreRejected)
{
    Create(30);
    for (uint32_t k = 0; k < 10; ++k) ASSERT_EQ(Add(1000 + k, k), 0u);
    const RBFINFO good = h->rbfinfo;
    RbfCloseRingBuffer(h);
    h = nullptr;
    const auto original = ReadBytes(path);

    auto expectRejected = [&](const std::vector<uint8_t>& b, ULONG rcWanted, const char* what) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(WriteBytes(path, b));
        HRBF r = nullptr;
        EXPECT_EQ(RbfOpenRingBuffer(path.c_str(), &r, TRUE), rcWanted);
        EXPECT_EQ(r, nullptr);
        RbfCloseRingBuffer(r);
    };
    for (size_t cut : {size_t(0), size_t(10), size_t(20), size_t(60), size_t(good.ulIndexPos + 8),
                       original.size() - 10})
        expectRejected(std::vector<uint8_t>(original.begin(), original.begin() + cut), 25105u, "truncated");

    struct Patch {
        int word;
        ULONG value;
        const char* what;
    } patches[] = {
        {7, 0, "packet size 0"},
        {7, 0x10033, "packet size above 16 bits"},
        {8, 0, "capacity 0"},
        {8, 40, "capacity beyond the file"},
        {8, 0x40000000, "capacity overflowing"},
        {1, 36, "record elsewhere"},
        {5, 0xFFFFFFF0, "index outside"},
        {6, good.ulIndexPos, "packet area over the index"},
        {2, 0xFFFFFFFF, "calibration table outside"},
        {4, 100000, "too many health slots"},
        {9, 30, "oldest at capacity, newest in use"},
        {10, 31, "newest beyond capacity"},
    };
    for (const Patch& p : patches) {
        auto b = original;
        qel::StoreLE32(&b[32 + 4 * p.word], p.value);
        expectRejected(b, 25105u, p.what);
    }
    std::mt19937 rng(7);
    for (int k = 0; k < 200; ++k) {
        auto b = original;
        for (int w = 0; w < 12; ++w)
            if (rng() % 3 == 0) qel::StoreLE32(&b[32 + 4 * w], rng() % 2 ? rng() : rng() % 5000);
        ASSERT_TRUE(WriteBytes(path, b));
        HRBF r = nullptr;
        if (RbfOpenRingBuffer(path.c_str(), &r, TRUE) == 0) {
            // Whatever was accepted lies inside the file: every call stays within it.
            std::vector<uint8_t> pkt(r->rbfinfo.ulPacketSize & 0xFFFF);
            RbfExtractFirstPacket(r, pkt.data(), 1000, 1005);
            while (RbfExtractNextPacket(r, pkt.data(), 1000, 1005) == 0) {
            }
            RbfGetStartTime(r);
            RbfCloseRingBuffer(r);
        }
    }
    // A damaged file is not reused: creating replaces it.
    auto b = original;
    qel::StoreLE32(&b[32 + 4 * 8], 0);
    ASSERT_TRUE(WriteBytes(path, b));
    ASSERT_EQ(RbfCreateRingBuffer(path.c_str(), SizeFor(30), 1, kPacketSize, &yf, &h, TRUE), 0u);
    EXPECT_EQ(RbfPacketCount(h), 0u);
    EXPECT_EQ(h->rbfinfo.ulCapacity, 30u);
}

TEST_F(Ring, RefreshRejectsAForeignRecord)
{
    Create(30);
    ASSERT_EQ(Add(1000, 1), 0u);
    HRBF r = nullptr;
    ASSERT_EQ(RbfOpenRingBuffer(path.c_str(), &r, TRUE), 0u);
    RBFINFO bad = h->rbfinfo;
    bad.ulCapacity = 29;
    uint8_t b[48];
    ULONG w[12];
    std::memcpy(w, &bad, 48);
    for (int i = 0; i < 12; ++i) qel::StoreLE32(b + 4 * i, w[i]);
    {
        qel::File f(path.c_str(), "r+b");
        std::fseek(f.get(), 32, SEEK_SET);
        std::fwrite(b, 1, 48, f.get());
    }
    EXPECT_EQ(RbfReadInfo(r), 25105u);
    EXPECT_EQ(r->rbfinfo.ulCapacity, 30u) << "the record in hand is kept";
    RbfCloseRingBuffer(r);
}

// ----- processes -------------------------------------------------------------------------------

constexpr ULONG kLiveSlots = 2000;

// The writer of the process tests: packet n is stamped 1000000 + n and carries n as sequence.
[[noreturn]] void WriterProcess(const std::string& path, uint32_t first, uint32_t count, bool fBuffered,
                                bool fPaced)
{
    YFILE yf;
    MakeYFile(&yf);
    HRBF h = nullptr;
    if (RbfCreateRingBuffer(path.c_str(), SizeFor(kLiveSlots), 1, kPacketSize, &yf, &h, TRUE)) _exit(3);
    if (fBuffered && RbfSetAppendBuffer(h, 16 * (kPacketSize + 8), 2)) _exit(4);
    for (uint32_t n = first; n < first + count; ++n) {
        auto p = MakePacket(1000000 + n, n);
        if (RbfAddPacket(h, p.data())) _exit(5);
        if (fPaced && n % 32 == 0) usleep(1000);
    }
    RbfCloseRingBuffer(h);
    _exit(0);
}

// Checks one packet: its bytes are what the writer wrote for its sequence number.
bool IsWriterPacket(const std::vector<uint8_t>& p)
{
    uint32_t n = PacketSeq(p.data());
    return p == MakePacket(1000000 + n, n);
}

TEST(RingProcesses, OneWriterSeveralReaders)
{
    ScratchDir dir;
    std::string path = dir.File("live.rbf");
    {
        YFILE yf;
        MakeYFile(&yf);
        HRBF h = nullptr;
        ASSERT_EQ(RbfCreateRingBuffer(path.c_str(), SizeFor(kLiveSlots), 1, kPacketSize, &yf, &h, TRUE), 0u);
        RbfCloseRingBuffer(h);
        YflFree(&yf);
    }
    const uint32_t total = 60000;
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) WriterProcess(path, 0, total, true, true);

    std::vector<pid_t> readers;
    for (int k = 0; k < 3; ++k) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            HRBF r = nullptr;
            if (RbfOpenRingBuffer(path.c_str(), &r, TRUE)) _exit(10);
            if (k & 1) RbfSetReadBuffer(r, 32 * kPacketSize);
            if (k & 2) RbfSetIndexBuffer(r, 4 * 64);
            std::vector<uint8_t> p(kPacketSize);
            std::mt19937 rng(k);
            timespec t0;
            clock_gettime(CLOCK_MONOTONIC, &t0);
            unsigned cWindows = 0, cPackets = 0;
            for (;;) {
                timespec t1;
                clock_gettime(CLOCK_MONOTONIC, &t1);
                if (t1.tv_sec - t0.tv_sec >= 2) break;
                if (RbfReadInfo(r)) _exit(11);
                if (RbfPacketCount(r) < 200) continue;
                // A window in the newer half of what the record announces.
                ULONG newestSlot = r->rbfinfo.ulNewest;
                ULONG tNewest;
                if (RbfGetIndexTime(r, newestSlot, &tNewest)) _exit(12);
                ULONG start = tNewest - 100 + ULONG(rng() % 60);
                ULONG end = start + ULONG(rng() % 30);
                ULONG rc = RbfExtractFirstPacket(r, p.data(), start, end);
                ULONG prev = 0;
                while (rc == 0) {
                    if (!IsWriterPacket(p)) _exit(13);
                    REALTIME a = 1000000 + PacketSeq(p.data()) + 0.1, b = a + 0.9;
                    if (a > end || b < start) _exit(14);
                    if (PacketSeq(p.data()) < prev) _exit(15);
                    prev = PacketSeq(p.data());
                    ++cPackets;
                    rc = RbfExtractNextPacket(r, p.data(), start, end);
                }
                if (rc != 25106) _exit(16);
                ++cWindows;
            }
            RbfCloseRingBuffer(r);
            _exit(cWindows > 10 && cPackets > 100 ? 0 : 17);
        }
        readers.push_back(pid);
    }
    for (pid_t pid : readers) {
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), 0) << "reader";
    }
    int st = 0;
    ASSERT_EQ(waitpid(writer, &st, 0), writer);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);

    HRBF r = nullptr;
    ASSERT_EQ(RbfOpenRingBuffer(path.c_str(), &r, TRUE), 0u);
    EXPECT_EQ(r->rbfinfo.ulLastSequence, total - 1);
    EXPECT_EQ(RbfPacketCount(r), kLiveSlots);
    RbfCloseRingBuffer(r);
}

// After a kill, every slot the last record announces holds a whole packet of the writer with
// its index time, in sequence; only the slots the writer was about to overwrite (the next run
// after the newest) may already hold their newer packets.
void CheckAfterKill(const std::string& path, uint32_t* pNext)
{
    HRBF r = nullptr;
    ASSERT_EQ(RbfOpenRingBuffer(path.c_str(), &r, TRUE), 0u);
    const ULONG count = RbfPacketCount(r);
    const ULONG C = r->rbfinfo.ulCapacity;
    std::vector<uint8_t> p(kPacketSize);
    uint32_t last = r->rbfinfo.ulLastSequence;
    for (ULONG k = 0; k < count; ++k) {
        ULONG s = (r->rbfinfo.ulOldest + k) % C;
        ASSERT_EQ(RbfGetPacket(r, p.data(), s), 0u);
        ULONG t;
        ASSERT_EQ(RbfGetIndexTime(r, s, &t), 0u);
        const uint32_t want = last - (count - 1 - k);
        // Packets beyond the newest reach the file before the record: up to the index room of
        // the writer's append buffer, over the oldest slots of a full ring.
        const bool atRisk = k < 32;
        if (atRisk && PacketSeq(p.data()) != want) continue;
        ASSERT_EQ(PacketSeq(p.data()), want) << "slot " << s << ", " << k << " after the oldest";
        ASSERT_TRUE(IsWriterPacket(p));
        ASSERT_EQ(t, 1000000 + want);
    }
    *pNext = count ? last + 1 : 0;
    RbfCloseRingBuffer(r);
}

TEST(RingProcesses, KilledWriterLeavesAnnouncedPacketsIntact)
{
    ScratchDir dir;
    std::string path = dir.File("crash.rbf");
    {
        YFILE yf;
        MakeYFile(&yf);
        HRBF h = nullptr;
        ASSERT_EQ(RbfCreateRingBuffer(path.c_str(), SizeFor(kLiveSlots), 1, kPacketSize, &yf, &h, TRUE), 0u);
        RbfCloseRingBuffer(h);
        YflFree(&yf);
    }
    std::mt19937 rng(11);
    uint32_t next = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) WriterProcess(path, next, 1u << 30, round % 2 == 0, false);
        usleep(20000 + rng() % 60000);
        kill(pid, SIGKILL);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(st)) << "the writer stopped by itself: " << WEXITSTATUS(st);
        uint32_t resumed = 0;
        CheckAfterKill(path, &resumed);
        ASSERT_GE(resumed, next) << "the reused file went on from where it was";
        next = resumed;

        // Creating reuses the file as the record left it: same ring, same last packet.
        HRBF r = nullptr;
        ASSERT_EQ(RbfOpenRingBuffer(path.c_str(), &r, TRUE), 0u);
        const RBFINFO before = r->rbfinfo;
        RbfCloseRingBuffer(r);
        YFILE yf;
        MakeYFile(&yf);
        HRBF w = nullptr;
        ASSERT_EQ(RbfCreateRingBuffer(path.c_str(), SizeFor(kLiveSlots), 1, kPacketSize, &yf, &w, TRUE), 0u);
        YflFree(&yf);
        EXPECT_EQ(w->rbfinfo.ulOldest, before.ulOldest);
        EXPECT_EQ(w->rbfinfo.ulNewest, before.ulNewest);
        EXPECT_EQ(w->rbfinfo.ulLastSequence, before.ulLastSequence);
        RbfCloseRingBuffer(w);
    }
    EXPECT_GT(next, kLiveSlots) << "the ring wrapped during the rounds";
}

}  // namespace
