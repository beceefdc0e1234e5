// Ring-buffer files: layout, creation and reuse, adding and inserting with and without buffers,
// search by time, state-of-health tables, damaged files, and one writer with readers in other
// processes, including a writer that is killed.
#include "support/rbf_fixture.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>

#include <atomic>
#include <functional>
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

    // A description too large for the room left by the filler (a response record) keeps the
    // packets too: the areas after it move up (see DescriptionGrowsAndShrinks).
    YFILE yf2;
    MakeYFile(&yf2, true);
    {
        std::vector<uint8_t> before = ReadBytes(path);
        HRBF r = nullptr;
        ASSERT_EQ(RbfCreateRingBuffer(path.c_str(), SizeFor(50), 99, kPacketSize, &yf2, &r, TRUE), 0u);
        EXPECT_EQ(RbfPacketCount(r), 50u);
        EXPECT_EQ(r->rbfinfo.ulLastSequence, 59u);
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

// ----- the writer never writes what the file announces (point 1) -------------------------------

// The packets of the stream the ring tests write: packet n stamped first + n carries n as its
// sequence number, and every other byte of it follows from n.
bool IsStreamPacket(const uint8_t* p, uint32_t first)
{
    const uint32_t n = PacketSeq(p);
    return std::vector<uint8_t>(p, p + kPacketSize) == MakePacket(first + n, n);
}

// What the file holds, read byte by byte: every slot its record announces holds the packet of
// its place in the ring, with that packet's index time.
void ExpectFileAnnouncesWholePackets(const std::string& path, uint32_t first, const char* what)
{
    SCOPED_TRACE(what);
    const auto b = ReadBytes(path);
    ASSERT_GT(b.size(), 80u);
    ULONG w[12];
    for (int i = 0; i < 12; ++i) w[i] = qel::LoadLE32(&b[32 + 4 * i]);
    RBFINFO info;
    std::memcpy(&info, w, sizeof info);
    const ULONG C = info.ulCapacity;
    if (info.ulOldest >= C || info.ulNewest >= C) return;
    const ULONG count = (info.ulNewest + C - info.ulOldest) % C + 1;
    for (ULONG k = 0; k < count; ++k) {
        const ULONG s = (info.ulOldest + k) % C;
        const uint8_t* p = &b[info.ulPacketPos + size_t(s) * kPacketSize];
        const uint32_t want = info.ulLastSequence - (count - 1 - k);
        ASSERT_EQ(PacketSeq(p), want) << "slot " << s << ", " << k << " after the oldest";
        ASSERT_TRUE(IsStreamPacket(p, first)) << "slot " << s;
        ASSERT_EQ(qel::LoadLE32(&b[info.ulIndexPos + 4 * s]), first + want) << "slot " << s;
    }
}

TEST_F(Ring, AppendFlushWithdrawsAnnouncedSlotsFirst)
{
    Create(20);
    // Room for 4 packets and 8 index times: the packets reach the file a flush before the record.
    ASSERT_EQ(RbfSetAppendBuffer(h, 4 * (kPacketSize + 8), 2), 0u);
    for (uint32_t k = 0; k < 40; ++k) ASSERT_EQ(Add(1000 + k, k), 0u);
    ASSERT_EQ(RbfFlushAppendBuffer(h), 0u);
    ExpectFileAnnouncesWholePackets(path, 1000, "full and flushed");
    // Each add leaves the file as a writer killed right after it would: the slots the last
    // record announces hold what it announces, also while the newer packets are on their way.
    for (uint32_t k = 40; k < 100; ++k) {
        ASSERT_EQ(Add(1000 + k, k), 0u);
        ExpectFileAnnouncesWholePackets(path, 1000, "after an add");
        if (HasFatalFailure()) return;
    }
    // The ring as the writer knows it is still full; the record catches up at its flush.
    EXPECT_EQ(RbfPacketCount(h), 20u);
    ASSERT_EQ(RbfFlushAppendBuffer(h), 0u);
    EXPECT_EQ(FileInfo().ulNewest, h->rbfinfo.ulNewest);
    EXPECT_EQ(FileInfo().ulOldest, h->rbfinfo.ulOldest);
    ExpectFileAnnouncesWholePackets(path, 1000, "flushed again");
}

ULONG CheckStream(const std::string& path, uint32_t next);

// An append buffer of several pages: its flushes write up to a page boundary of the file and
// hold the rest back. Whatever the file's record announces is whole at every moment, the writer
// finds the packets it still holds, and once flushed the ring holds every packet once.
TEST_F(Ring, AppendBufferWritesUpToPageBoundaries)
{
    for (ULONG F : {1u, 3u}) {
        SCOPED_TRACE(F);
        RbfCloseRingBuffer(h);
        h = nullptr;
        std::remove(path.c_str());
        Create(700);
        ASSERT_EQ(RbfSetAppendBuffer(h, 200 * (kPacketSize + 4 * F), F), 0u);
        bool fPartlyAnnounced = false;
        std::vector<uint8_t> p(kPacketSize);
        for (uint32_t k = 0; k < 3000; ++k) {
            ASSERT_EQ(Add(1000000 + k, k), 0u);
            if (k % 7 == 0 || k > 2900) {
                ExpectFileAnnouncesWholePackets(path, 1000000, "after an add");
                if (HasFatalFailure()) return;
            }
            const RBFINFO f = FileInfo();
            // A record that announces some packets the writer has not yet told of: those written
            // up to a page boundary, short of the ones the buffer holds.
            if (f.ulNewest < 700 && f.ulNewest != h->rbfinfo.ulNewest && h->cAppendIndexHeld == h->cAppendHeld &&
                h->cAppendHeld > 0)
                fPartlyAnnounced = true;
            if (h->cAppendHeld > 0) {
                ASSERT_EQ(RbfGetPacket(h, p.data(), h->rbfinfo.ulNewest + 1 - h->cAppendHeld), 0u);
                EXPECT_EQ(PacketSeq(p.data()), k + 1 - h->cAppendHeld);
            }
        }
        EXPECT_TRUE(fPartlyAnnounced);
        EXPECT_GT(h->cbAppendWritten + h->cAppendHeld, 0u);
        // A packet inserted into a slot the buffer holds in part replaces it for good.
        if (h->cAppendHeld > 0) {
            const ULONG s = h->rbfinfo.ulNewest + 1 - h->cAppendHeld;
            const auto q = MakePacket(1000000 + 2999 - (h->rbfinfo.ulNewest - s), 2999 - (h->rbfinfo.ulNewest - s));
            ASSERT_EQ(RbfInsertPacket(h, q.data(), s), 0u);
            EXPECT_EQ(FileSlot(s), q);
        }
        ASSERT_EQ(RbfFlushAppendBuffer(h), 0u);
        EXPECT_EQ(h->cbAppendWritten, 0u);
        ExpectFileAnnouncesWholePackets(path, 1000000, "flushed");
        EXPECT_EQ(FileInfo().ulNewest, h->rbfinfo.ulNewest);
        EXPECT_EQ(FileInfo().ulLastSequence, 2999u);
        EXPECT_EQ(CheckStream(path, 3000), 700u);
    }
}

constexpr int kChildSkipped = 77;

// Runs fn in a forked child: its failures are printed there and come back as its exit status
// (kChildSkipped when it could not run).
int InChild(const std::function<void()>& fn)
{
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        fn();
        std::fflush(stdout);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int st = 0;
    if (waitpid(pid, &st, 0) != pid) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// A write cut off in the middle of a slot, as by a SIGKILL during it (here a limit on file size
// stops it there): no announced slot is left torn, and the writer goes on once it can write.
struct InterruptedWrite : Ring, ::testing::WithParamInterface<bool> {};

TEST_P(InterruptedWrite, LeavesNoTornAnnouncedPacket)
{
    const bool fAppend = GetParam();
    Create(20);
    if (fAppend) {
        ASSERT_EQ(RbfSetAppendBuffer(h, 4 * (kPacketSize + 8), 2), 0u);
    }
    for (uint32_t k = 0; k < 40; ++k) ASSERT_EQ(Add(1000 + k, k), 0u);
    ASSERT_EQ(RbfFlushAppendBuffer(h), 0u);
    ExpectFileAnnouncesWholePackets(path, 1000, "full");
    const ULONG posCut = h->rbfinfo.ulPacketPos + 5 * kPacketSize + 20;  // inside slot 5
    const int rc = InChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{};
        if (getrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(kChildSkipped);
        const rlim_t hard = lim.rlim_max;
        rlimit cut{posCut, hard};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cut), 0);
        uint32_t k = 40;
        ULONG rcAdd = 0;
        for (; k < 60 && (rcAdd = Add(1000 + k, k)) == 0; ++k) {
        }
        EXPECT_EQ(rcAdd, 25101u);
        if (fAppend) {
            EXPECT_EQ(RbfFlushAppendBuffer(h), 25101u);
        }
        // The cut came where it was meant to: slot 5 (packet 25) holds the start of packet 45.
        const auto torn = FileSlot(5), p45 = MakePacket(1045, 45), p25 = MakePacket(1025, 25);
        EXPECT_TRUE(std::equal(torn.begin(), torn.begin() + 20, p45.begin()));
        EXPECT_TRUE(std::equal(torn.begin() + 20, torn.end(), p25.begin() + 20));
        ExpectFileAnnouncesWholePackets(path, 1000, "cut off in slot 5");
        rlimit all{hard, hard};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &all), 0);
        for (; k < 70; ++k) ASSERT_EQ(Add(1000 + k, k), 0u);
        ASSERT_EQ(RbfFlushAppendBuffer(h), 0u);
        ExpectFileAnnouncesWholePackets(path, 1000, "written on");
        EXPECT_EQ(FileInfo().ulLastSequence, 69u);
        EXPECT_EQ(RbfPacketCount(h), 20u);
    });
    if (rc == kChildSkipped) GTEST_SKIP() << "no file size limit to be had";
    EXPECT_EQ(rc, 0);
}

INSTANTIATE_TEST_SUITE_P(Writer, InterruptedWrite, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Appending" : "Direct"); });

// A reader whose record is older than the file's: the slots the writer has taken back since, or
// written over, are never handed out, and the walk goes on at the first one still in the file.
struct StaleReader : Ring, ::testing::WithParamInterface<int> {
    HRBF r = nullptr;
    void TearDown() override
    {
        RbfCloseRingBuffer(r);
        Ring::TearDown();
    }
    void OpenReader()
    {
        ASSERT_EQ(RbfOpenRingBuffer(path.c_str(), &r, TRUE), 0u);
        if (GetParam() & 1) {
            ASSERT_EQ(RbfSetReadBuffer(r, 7 * kPacketSize), 0u);
        }
        if (GetParam() & 2) {
            ASSERT_EQ(RbfSetIndexBuffer(r, 4 * 5), 0u);
        }
    }
    std::vector<uint32_t> Window(ULONG start, ULONG end)
    {
        std::vector<uint32_t> got;
        std::vector<uint8_t> p(kPacketSize);
        ULONG rc = RbfExtractFirstPacket(r, p.data(), start, end);
        while (rc == 0 && got.size() < 1000) {
            EXPECT_TRUE(IsStreamPacket(p.data(), 1000)) << PacketSeq(p.data());
            got.push_back(PacketSeq(p.data()));
            rc = RbfExtractNextPacket(r, p.data(), start, end);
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

TEST_P(StaleReader, PacketsFlushedOverItsOldestSlots)
{
    Create(20);
    ASSERT_EQ(RbfSetAppendBuffer(h, 4 * (kPacketSize + 8), 2), 0u);
    for (uint32_t k = 0; k < 40; ++k) ASSERT_EQ(Add(1000 + k, k), 0u);
    ASSERT_EQ(RbfFlushAppendBuffer(h), 0u);
    OpenReader();
    // The reader's record: packets 20 to 39, the oldest in slot 0.
    ASSERT_EQ(r->rbfinfo.ulOldest, 0u);
    std::vector<uint8_t> p(kPacketSize);
    ASSERT_EQ(RbfGetPacket(r, p.data(), 1), 0u);  // the reader is at packet 21
    // Packets 40 to 43 reach slots 0 to 3; the record that announces them comes later.
    for (uint32_t k = 40; k < 45; ++k) ASSERT_EQ(Add(1000 + k, k), 0u);
    ASSERT_EQ(FileSlot(0), MakePacket(1040, 40));
    EXPECT_EQ(RbfGetPacket(r, p.data(), 0), 25106u) << "slot 0 no longer holds packet 20";
    EXPECT_EQ(r->rbfinfo.ulOldest, 4u) << "the reader's ring now starts at the first slot left";
    EXPECT_EQ(RbfGetPacket(r, p.data(), 2), 25106u) << "a slot its ring no longer holds";
    EXPECT_EQ(RbfPacketCount(r), 16u) << "and the rest of its ring stays";
    ASSERT_EQ(RbfGetNextPacket(r, p.data()), 0u) << "the walk from packet 21 goes on at the first left";
    EXPECT_EQ(PacketSeq(p.data()), 24u);
    // The window of packets 20 to 30 gives what is left of it, in order.
    EXPECT_EQ(Window(1021, 1031), Seq(24, 30));
    EXPECT_GT(r->cRechecksFailed, 0u);
}

TEST_P(StaleReader, PacketsWrittenOverAndAnnouncedAgain)
{
    Create(20);
    ASSERT_EQ(RbfSetAppendBuffer(h, 4 * (kPacketSize + 8), 2), 0u);
    for (uint32_t k = 0; k < 40; ++k) ASSERT_EQ(Add(1000 + k, k), 0u);
    ASSERT_EQ(RbfFlushAppendBuffer(h), 0u);
    OpenReader();
    // Packets 40 to 47 over slots 0 to 7, announced: the file's ring runs from slot 8 to slot 7.
    for (uint32_t k = 40; k < 48; ++k) ASSERT_EQ(Add(1000 + k, k), 0u);
    ASSERT_EQ(RbfFlushAppendBuffer(h), 0u);
    std::vector<uint8_t> p(kPacketSize);
    // Slot 3 is announced again, but after the reader's newest slot (19): not packet 23.
    EXPECT_EQ(RbfGetPacket(r, p.data(), 3), 25106u);
    ASSERT_EQ(RbfGetPacket(r, p.data(), 8), 0u);
    EXPECT_EQ(PacketSeq(p.data()), 28u);
    // A walk from the oldest the reader knew skips to what is left, in order, to its newest.
    EXPECT_EQ(Window(1000, 1100), Seq(28, 39));
    // Refreshed, it sees the whole ring.
    ASSERT_EQ(RbfReadInfo(r), 0u);
    EXPECT_EQ(Window(1000, 1100), Seq(28, 47));
}

TEST_P(StaleReader, WriterPassedMostOfItsSlots)
{
    Create(20);
    for (uint32_t k = 0; k < 40; ++k) ASSERT_EQ(Add(1000 + k, k), 0u);
    OpenReader();
    for (uint32_t k = 40; k < 55; ++k) ASSERT_EQ(Add(1000 + k, k), 0u);
    EXPECT_EQ(Window(1000, 1100), Seq(35, 39)) << "what is left of what the reader was told";
    EXPECT_EQ(Window(1030, 1100), Seq(35, 39));
    EXPECT_EQ(Window(1000, 1030), Seq(1, 0)) << "all of it written over";
    ASSERT_EQ(RbfReadInfo(r), 0u);
    EXPECT_EQ(Window(1000, 1100), Seq(35, 54));
}

// A reader that has not refreshed its record while the writer went round the whole ring cannot
// tell the laps apart by slot numbers: what it is handed is still whole and in order.
TEST_P(StaleReader, WriterLappedTheReader)
{
    Create(20);
    for (uint32_t k = 0; k < 40; ++k) ASSERT_EQ(Add(1000 + k, k), 0u);
    OpenReader();
    for (uint32_t k = 40; k < 65; ++k) ASSERT_EQ(Add(1000 + k, k), 0u);
    const std::vector<uint32_t> got = Window(1000, 1100);
    for (size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1], got[i]);
    for (uint32_t n : got) EXPECT_GE(n, 45u);
    ASSERT_EQ(RbfReadInfo(r), 0u);
    EXPECT_EQ(Window(1000, 1100), Seq(45, 64));
}

// A packet whose bytes do not match its index time (a torn packet) is not handed out, even when
// its time stamp lies in the window; the walk goes on after it.
TEST_P(StaleReader, TornPacketInAnAnnouncedSlot)
{
    Create(30);
    for (uint32_t k = 0; k < 30; ++k) ASSERT_EQ(Add(1000 + k, k), 0u);
    RbfCloseRingBuffer(h);
    h = nullptr;
    // Slot 12: the time stamp of packet 11 over packet 12 (its index time stays 1012).
    auto b = ReadBytes(path);
    const RBFINFO info = [&] {
        HRBF t = nullptr;
        EXPECT_EQ(RbfOpenRingBuffer(path.c_str(), &t, TRUE), 0u);
        RBFINFO i = t->rbfinfo;
        RbfCloseRingBuffer(t);
        return i;
    }();
    const auto other = MakePacket(1011, 11);
    std::memcpy(&b[info.ulPacketPos + 12 * kPacketSize], other.data(), 17);
    ASSERT_TRUE(WriteBytes(path, b));
    OpenReader();
    std::vector<uint8_t> p(kPacketSize);
    EXPECT_EQ(RbfGetPacket(r, p.data(), 12), 25106u);
    EXPECT_EQ(Window(1010, 1015), (std::vector<uint32_t>{9, 10, 11, 13, 14}));
    ASSERT_EQ(RbfGetPacket(r, p.data(), 11), 0u);
    ASSERT_EQ(RbfGetNextPacket(r, p.data()), 0u);
    EXPECT_EQ(PacketSeq(p.data()), 13u) << "the walk passes over it";
}

INSTANTIATE_TEST_SUITE_P(Buffers, StaleReader, ::testing::Values(0, 1, 2, 3));

// ----- a reader reads the index through a mapping of the file ---------------------------------

// A reader's index is mapped; what the writer adds later shows through the mapping, after the
// reader refreshes its record, as it would through reads.
TEST_F(Ring, ReaderSeesTheWritersIndexThroughTheMapping)
{
    Create(64);
    for (uint32_t k = 0; k < 40; ++k) ASSERT_EQ(Add(1000 + k, k), 0u);
    HRBF r = nullptr;
    ASSERT_EQ(RbfOpenRingBuffer(path.c_str(), &r, TRUE), 0u);
    EXPECT_NE(r->pbIndexMap, nullptr) << "a file in a temporary directory can be mapped";
    EXPECT_EQ(h->pbIndexMap, nullptr) << "the writer writes with pwrite alone";
    std::vector<uint8_t> p(kPacketSize);
    ASSERT_EQ(RbfExtractFirstPacket(r, p.data(), 1020, 1021), 0u);
    EXPECT_EQ(PacketSeq(p.data()), 19u);
    for (uint32_t k = 40; k < 64 + 30; ++k) ASSERT_EQ(Add(1000 + k, k), 0u);  // wraps
    ASSERT_EQ(RbfReadInfo(r), 0u);
    ASSERT_EQ(RbfExtractFirstPacket(r, p.data(), 1080, 1081), 0u);
    EXPECT_EQ(PacketSeq(p.data()), 79u);
    for (ULONG s = 0; s < 64; ++s) {
        ULONG t = 0;
        ASSERT_EQ(RbfGetIndexTime(r, s, &t), 0u);
        EXPECT_EQ(t, FileIndex(s)) << "slot " << s;
    }
    EXPECT_EQ(RbfGetStartTime(r), 1000u + 30);
    EXPECT_NE(r->pbIndexMap, nullptr);
    RbfCloseRingBuffer(r);
}

// Runs fn in a child where file mappings fail as on a file system that cannot map
// (kChildSkipped where no such filter can be set).
int WithoutFileMappings(const std::function<void()>& fn)
{
    return InChild([&] {
#if defined(__x86_64__) || defined(__i386__)
#if defined(__x86_64__)
        constexpr __u32 kArch = AUDIT_ARCH_X86_64;
        constexpr __u32 kMmap = __NR_mmap;
#else
        constexpr __u32 kArch = AUDIT_ARCH_I386;
        constexpr __u32 kMmap = __NR_mmap2;
#endif
        // mmap of a file (not anonymous memory) fails with ENODEV.
        sock_filter f[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kMmap, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[3])),
            BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, MAP_ANONYMOUS, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENODEV),
        };
        sock_fprog prog{static_cast<unsigned short>(sizeof f / sizeof f[0]), f};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0) != 0)
            _exit(kChildSkipped);
        int fd = open("/proc/self/exe", O_RDONLY);
        void* m = fd >= 0 ? mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
        if (fd >= 0) close(fd);
        if (m != MAP_FAILED) _exit(kChildSkipped);
        fn();
#else
        (void)fn;
        _exit(kChildSkipped);
#endif
    });
}

// Where the file cannot be mapped the reader reads the index with pread, and finds the same.
TEST_F(Ring, ReaderWithoutAMappingReadsTheIndex)
{
    Create(64);
    for (uint32_t k = 0; k < 64 + 30; ++k) ASSERT_EQ(Add(1000 + k, k), 0u);
    const int rc = WithoutFileMappings([&] {
        uint32_t next = 94;
        for (ULONG cbIndex : {0u, 20u}) {
            HRBF r = nullptr;
            ASSERT_EQ(RbfOpenRingBuffer(path.c_str(), &r, TRUE), 0u);
            EXPECT_EQ(r->pbIndexMap, nullptr);
            if (cbIndex) {
                ASSERT_EQ(RbfSetIndexBuffer(r, cbIndex), 0u);
            }
            std::vector<uint8_t> p(kPacketSize);
            std::vector<uint32_t> got;
            for (ULONG e = RbfExtractFirstPacket(r, p.data(), 1040, 1045); e == 0;
                 e = RbfExtractNextPacket(r, p.data(), 1040, 1045))
                got.push_back(PacketSeq(p.data()));
            EXPECT_EQ(got, (std::vector<uint32_t>{39, 40, 41, 42, 43, 44}));
            EXPECT_EQ(RbfGetStartTime(r), 1000u + next - 64);
            ULONG t = 0;
            ASSERT_EQ(RbfGetIndexTime(r, 5, &t), 0u);
            EXPECT_EQ(t, 1000u + 64 + 5);
            // The re-checks hold as well: packets written over since are not handed out.
            for (uint32_t k = next; k < next + 6; ++k) ASSERT_EQ(Add(1000 + k, k), 0u);
            EXPECT_EQ(RbfGetPacket(r, p.data(), next % 64), 25106u) << "written over since";
            ASSERT_EQ(RbfGetPacket(r, p.data(), (next + 10) % 64), 0u);
            EXPECT_EQ(PacketSeq(p.data()), next + 10 - 64);
            next += 6;
            RbfCloseRingBuffer(r);
        }
    });
    if (rc == kChildSkipped) GTEST_SKIP() << "no filter to make file mappings fail";
    EXPECT_EQ(rc, 0);
}

// A file cut short under a mapped reader: nothing is read through the mapping past the file's
// end; the reader reads with pread from then on and gets a read error for what is gone.
TEST_F(Ring, FileCutShortUnderAMappedReader)
{
    Create(2000);
    for (uint32_t k = 0; k < 2000; ++k) ASSERT_EQ(Add(100000 + k, k), 0u);
    HRBF r = nullptr;
    ASSERT_EQ(RbfOpenRingBuffer(path.c_str(), &r, TRUE), 0u);
    ASSERT_NE(r->pbIndexMap, nullptr);
    std::vector<uint8_t> p(kPacketSize);
    ASSERT_EQ(RbfExtractFirstPacket(r, p.data(), 101500, 101501), 0u);
    EXPECT_EQ(PacketSeq(p.data()), 1499u);

    // Cut inside the packet area: the index is whole and stays mapped; packets past the cut are
    // read errors.
    const RBFINFO info = r->rbfinfo;
    ASSERT_EQ(truncate(path.c_str(), off_t(info.ulPacketPos) + 1000 * kPacketSize), 0);
    ASSERT_EQ(RbfExtractFirstPacket(r, p.data(), 100500, 100501), 0u);
    EXPECT_EQ(PacketSeq(p.data()), 499u);
    EXPECT_EQ(RbfExtractFirstPacket(r, p.data(), 101500, 101501), 25103u);
    EXPECT_NE(r->pbIndexMap, nullptr);

    // Cut inside the index, short of a page past its start: the mapping is given up.
    ASSERT_EQ(truncate(path.c_str(), off_t(info.ulIndexPos) + 8), 0);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(RbfExtractFirstPacket(r, p.data(), 101500, 101501), 25103u);
        EXPECT_EQ(r->pbIndexMap, nullptr);
        ULONG t = 1;
        EXPECT_EQ(RbfGetIndexTime(r, 1500, &t), 25103u);
        EXPECT_EQ(RbfGetIndexTime(r, 1, &t), 0u) << "the index times still in the file";
        EXPECT_EQ(t, 100001u);
        EXPECT_EQ(RbfGetPacket(r, p.data(), 3), 25103u);
        EXPECT_EQ(RbfGetNextPacket(r, p.data()), 25103u);
        RbfGetStartTime(r);
    }
    // The same with an index cache, on a reader opened while the file was whole.
    ASSERT_TRUE(WriteBytes(path, std::vector<uint8_t>(SizeFor(2000), 0)));
    RbfCloseRingBuffer(r);
    r = nullptr;
    RbfCloseRingBuffer(h);
    h = nullptr;
    Create(2000);
    for (uint32_t k = 0; k < 2000; ++k) ASSERT_EQ(Add(100000 + k, k), 0u);
    ASSERT_EQ(RbfOpenRingBuffer(path.c_str(), &r, TRUE), 0u);
    ASSERT_EQ(RbfSetIndexBuffer(r, 4 * 64), 0u);
    ASSERT_NE(r->pbIndexMap, nullptr);
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    EXPECT_EQ(RbfExtractFirstPacket(r, p.data(), 101500, 101501), 25103u);
    EXPECT_EQ(r->pbIndexMap, nullptr);
    EXPECT_EQ(RbfReadInfo(r), 25103u);
    RbfCloseRingBuffer(r);
}

// A file that grows under a mapped reader (longer at its end, or its areas moved up when the
// description grows) is read as before: the mapping covers the index the reader's record names.
TEST_F(Ring, FileGrowsUnderAMappedReader)
{
    Create(50);
    for (uint32_t k = 0; k < 137; ++k) ASSERT_EQ(Add(1000000 + k, k), 0u);
    HRBF r = nullptr;
    ASSERT_EQ(RbfOpenRingBuffer(path.c_str(), &r, TRUE), 0u);
    ASSERT_NE(r->pbIndexMap, nullptr);
    ASSERT_EQ(truncate(path.c_str(), off_t(SizeFor(50)) + 3 * 4096), 0);
    std::vector<uint8_t> p(kPacketSize);
    ASSERT_EQ(RbfExtractFirstPacket(r, p.data(), 1000100, 1000101), 0u);
    EXPECT_EQ(PacketSeq(p.data()), 99u);
    EXPECT_NE(r->pbIndexMap, nullptr);
    ASSERT_EQ(truncate(path.c_str(), off_t(SizeFor(50))), 0);
    RbfCloseRingBuffer(h);
    h = nullptr;

    // The writer takes the file up again with a description that no longer fits: the tables,
    // the index and the packets move up. The reader's record names the old places: refreshing
    // it is refused, and what it reads is checked against the file's record.
    YFILE grown;
    MakeYFile(&grown, true, "Grown site");
    ASSERT_EQ(RbfCreateRingBuffer(path.c_str(), SizeFor(50), 1, kPacketSize, &grown, &h, TRUE), 0u);
    YflFree(&grown);
    ASSERT_NE(h->rbfinfo.ulIndexPos, r->rbfinfo.ulIndexPos);
    EXPECT_EQ(RbfReadInfo(r), 25105u);
    const ULONG e = RbfExtractFirstPacket(r, p.data(), 1000100, 1000101);
    EXPECT_TRUE(e == 25105u || e == 25106u) << e;
    RbfCloseRingBuffer(r);
    r = nullptr;
    ASSERT_EQ(RbfOpenRingBuffer(path.c_str(), &r, TRUE), 0u);
    ASSERT_NE(r->pbIndexMap, nullptr);
    ASSERT_EQ(RbfExtractFirstPacket(r, p.data(), 1000100, 1000101), 0u);
    EXPECT_EQ(PacketSeq(p.data()), 99u);
    EXPECT_TRUE(IsStreamPacket(p.data(), 1000000));
    RbfCloseRingBuffer(r);
}

// ----- the writer's own handle finds what its append buffer holds (point 5) ---------------------

TEST_F(Ring, WriterFindsPacketsWhoseIndexTimesItStillHolds)
{
    Create(64);
    // 8 packets and 32 index times held: the file's index lags up to 32 slots behind.
    ASSERT_EQ(RbfSetAppendBuffer(h, 8 * (kPacketSize + 16), 4), 0u);
    for (uint32_t k = 0; k < 64 * 3 + 20; ++k) ASSERT_EQ(Add(1000 + k, k), 0u);
    ASSERT_GT(h->cAppendIndexHeld, 8u);
    const uint32_t oldest = 1000 + 64 * 2 + 20;
    std::vector<uint8_t> p(kPacketSize);
    int cFound = 0;
    for (uint32_t t = oldest + 1; t <= oldest + 63; ++t) {
        SCOPED_TRACE(t);
        // [t, t] is covered by the packet stamped t - 1 alone.
        ASSERT_EQ(RbfExtractFirstPacket(h, p.data(), t, t), 0u);
        EXPECT_EQ(PacketTime(p.data()), t - 1);
        EXPECT_EQ(RbfExtractNextPacket(h, p.data(), t, t), 25106u);
        ++cFound;
    }
    EXPECT_EQ(cFound, 63);
    ULONG tIndex = 0;
    ASSERT_EQ(RbfGetIndexTime(h, h->rbfinfo.ulNewest, &tIndex), 0u);
    EXPECT_EQ(tIndex, oldest + 63);
    EXPECT_EQ(RbfGetStartTime(h), oldest);
}

// ----- a ring that is valid but not writable stays as it is (point 3) --------------------------

TEST_F(Ring, ReadOnlyRingIsNotReplaced)
{
    Create(50);
    for (uint32_t k = 0; k < 60; ++k) ASSERT_EQ(Add(1000 + k, k), 0u);
    RbfCloseRingBuffer(h);
    h = nullptr;
    const std::string other = dir.File("other.rbf");
    const std::string secret = dir.File("secret.rbf");
    ASSERT_TRUE(WriteBytes(other, ReadBytes(path)));
    ASSERT_TRUE(WriteBytes(secret, ReadBytes(path)));
    const auto before = ReadBytes(path);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    ASSERT_EQ(chmod(other.c_str(), 0444), 0);
    ASSERT_EQ(chmod(secret.c_str(), 0), 0);
    // As root, file modes stop nothing: the checks run as nobody, in a directory nobody may
    // write (so a file may be removed there, as the old code did).
    const bool fRoot = geteuid() == 0;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const int rc = InChild([&] {
        if (fRoot && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(kChildSkipped);
        if (access(path.c_str(), W_OK) == 0) _exit(kChildSkipped);
        YFILE yf2;
        MakeYFile(&yf2);
        HRBF w = reinterpret_cast<HRBF>(1);
        EXPECT_EQ(RbfCreateRingBuffer(path.c_str(), SizeFor(50), 7, kPacketSize, &yf2, &w, TRUE), 25102u);
        EXPECT_EQ(w, nullptr);
        // As `qel rbf add` reopens a ring: size 0, the existing file's capacity.
        EXPECT_EQ(RbfCreateRingBuffer(path.c_str(), 0, 7, kPacketSize, &yf2, &w, TRUE), 25102u);
        EXPECT_EQ(ReadBytes(path), before) << "the ring is untouched";
        // A file nothing can be known of is not removed either.
        EXPECT_EQ(RbfCreateRingBuffer(secret.c_str(), SizeFor(50), 7, kPacketSize, &yf2, &w, TRUE), 25102u);
        struct stat st;
        EXPECT_EQ(stat(secret.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, off_t(before.size()));
        // It still reads as it did.
        HRBF r = nullptr;
        ASSERT_EQ(RbfOpenRingBuffer(path.c_str(), &r, TRUE), 0u);
        EXPECT_EQ(RbfPacketCount(r), 50u);
        std::vector<uint8_t> p(kPacketSize);
        ASSERT_EQ(RbfGetPacket(r, p.data(), 9), 0u);
        EXPECT_EQ(p, MakePacket(1059, 59));
        RbfCloseRingBuffer(r);
        // A ring of another packet size is no usable ring for this one: it is replaced.
        ASSERT_EQ(RbfCreateRingBuffer(other.c_str(), 2048 + 10 * 72, 7, 68, &yf2, &w, TRUE), 0u);
        EXPECT_EQ(RbfPacketCount(w), 0u);
        RbfCloseRingBuffer(w);
        YflFree(&yf2);
    });
    chmod(secret.c_str(), 0600);
    if (rc == kChildSkipped) GTEST_SKIP() << "cannot run as a user that file modes stop (setuid to nobody failed)";
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ReadBytes(path), before);
}

// ----- the description grows by a response record and shrinks again (point 4) -----------------

// The tags of a ring-buffer file from its start to the packet area, with their positions.
std::vector<std::pair<USHORT, size_t>> TagsOf(const std::vector<uint8_t>& b)
{
    std::vector<std::pair<USHORT, size_t>> tags;
    for (size_t at = 0; at + 16 <= b.size();) {
        const TAG t = TagAt(b, at);
        tags.emplace_back(t.usType, at);
        if (t.usType == RBF_TAG_PACKETS) break;
        at += 16 + (t.usType == RBF_TAG_HEADER_43 || t.usType == RBF_TAG_HEADER_44 ? 0 : t.ulLength);
    }
    return tags;
}

// The positions of a new file with this description, for comparison.
RBFINFO FreshLayout(const std::string& path, ULONG cbFile, const YFILE* pyf)
{
    HRBF f = nullptr;
    std::remove(path.c_str());
    EXPECT_EQ(RbfCreateRingBuffer(path.c_str(), cbFile, 0, kPacketSize, pyf, &f, TRUE), 0u);
    RBFINFO i = f ? f->rbfinfo : RBFINFO{};
    RbfCloseRingBuffer(f);
    std::remove(path.c_str());
    return i;
}

void ExpectSameLayout(const RBFINFO& a, const RBFINFO& b)
{
    EXPECT_EQ(a.ulCalibPos, b.ulCalibPos);
    EXPECT_EQ(a.ulLabelPos, b.ulLabelPos);
    EXPECT_EQ(a.ulIndexPos, b.ulIndexPos);
    EXPECT_EQ(a.ulPacketPos, b.ulPacketPos);
    EXPECT_EQ(a.ulCapacity, b.ulCapacity);
}

TEST_F(Ring, DescriptionGrowsAndShrinks)
{
    Create(50);
    for (uint32_t k = 0; k < 137; ++k) ASSERT_EQ(Add(1000000 + k, k), 0u);
    ASSERT_EQ(RbfAddSohLabel(h, 2, "battery"), 0u);
    uint8_t cal[17] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 5};
    ASSERT_EQ(RbfAddSohCal(h, cal), 0u);
    const RBFINFO first = h->rbfinfo;
    RbfCloseRingBuffer(h);
    h = nullptr;

    YFILE withResponse, without;
    MakeYFile(&withResponse, true, "Grown site");
    MakeYFile(&without, false, "Shrunk site");
    const RBFINFO layoutWith = FreshLayout(dir.File("fresh.rbf"), SizeFor(50), &withResponse);
    for (int round = 0; round < 2; ++round) {
        for (const YFILE* pyf : {&withResponse, &without}) {
            SCOPED_TRACE(testing::Message() << "round " << round << (pyf == &without ? ", without" : ", with")
                                            << " a response");
            ASSERT_EQ(RbfCreateRingBuffer(path.c_str(), SizeFor(50), 5, kPacketSize, pyf, &h, TRUE), 0u);
            EXPECT_EQ(RbfPacketCount(h), 50u);
            EXPECT_EQ(h->rbfinfo.ulOldest, first.ulOldest);
            EXPECT_EQ(h->rbfinfo.ulNewest, first.ulNewest);
            EXPECT_EQ(h->rbfinfo.ulLastSequence, 136u);
            if (pyf == &withResponse || round > 0) ExpectSameLayout(h->rbfinfo, layoutWith);
            RbfCloseRingBuffer(h);
            h = nullptr;

            // Readable as any ring-buffer file: tags in their order, each area where the record
            // says, packets and health tables as they were.
            const auto b = ReadBytes(path);
            EXPECT_EQ(b.size(), SizeFor(50));
            const auto tags = TagsOf(b);
            std::vector<USHORT> types;
            for (auto& t : tags) types.push_back(t.first);
            std::vector<USHORT> want{43, 31, 1, 2, 3, 4, 6, 5};
            if (pyf == &withResponse) want.push_back(26);
            for (USHORT t : {42, 40, 39, 32, 33}) want.push_back(t);
            EXPECT_EQ(types, want);
            HRBF r = nullptr;
            ASSERT_EQ(RbfOpenRingBuffer(path.c_str(), &r, TRUE), 0u);
            EXPECT_EQ(tags[tags.size() - 4].second % 2, 0u) << "the tables start at an even position";
            EXPECT_EQ(tags[tags.size() - 4].second + 16, r->rbfinfo.ulCalibPos);
            EXPECT_EQ(tags[tags.size() - 3].second + 16, r->rbfinfo.ulLabelPos);
            EXPECT_EQ(tags[tags.size() - 2].second + 16, r->rbfinfo.ulIndexPos);
            EXPECT_EQ(tags[tags.size() - 1].second + 16, r->rbfinfo.ulPacketPos);
            YFILE* got = nullptr;
            ASSERT_EQ(RbfGetRingBufferHeader(r, nullptr, &got), 0u);
            EXPECT_STREQ(got->StnInfo->SiteName, pyf->StnInfo->SiteName);
            EXPECT_EQ(got->StnResponse.get() != nullptr, pyf == &withResponse);
            char label[17];
            ASSERT_EQ(RbfGetSohLabel(r, 2, label), 0u);
            EXPECT_STREQ(label, "battery");
            uint8_t gotCal[17];
            ASSERT_EQ(RbfGetSohCal(r, 5, gotCal), 0u);
            EXPECT_EQ(std::memcmp(gotCal + 1, cal + 1, 16), 0);
            std::vector<uint8_t> p(kPacketSize);
            std::vector<uint32_t> seqs;
            for (ULONG rc = RbfExtractFirstPacket(r, p.data(), 0, 0xFFFFFFFFu); rc == 0;
                 rc = RbfExtractNextPacket(r, p.data(), 0, 0xFFFFFFFFu)) {
                EXPECT_TRUE(IsStreamPacket(p.data(), 1000000));
                seqs.push_back(PacketSeq(p.data()));
            }
            std::vector<uint32_t> all;
            for (uint32_t n = 87; n <= 136; ++n) all.push_back(n);
            EXPECT_EQ(seqs, all);
            RbfCloseRingBuffer(r);
        }
    }
    YflFree(&withResponse);
    YflFree(&without);
}

// A ring written by the library before these mends (tests/data/rbf/written-before.rbf: 50 slots,
// packets 0 to 136 added through an append buffer, labels in slots 2 and 11) reads as it did, and
// takes a response record keeping its packets.
TEST_F(Ring, FileWrittenBeforeReadsAndGrows)
{
    const auto stored = ReadBytes(std::string(QEL_TEST_DATA) + "/rbf/written-before.rbf");
    ASSERT_EQ(stored.size(), SizeFor(50));
    ASSERT_TRUE(WriteBytes(path, stored));
    auto check = [&](bool fResponse) {
        HRBF r = nullptr;
        ASSERT_EQ(RbfOpenRingBuffer(path.c_str(), &r, TRUE), 0u);
        EXPECT_EQ(RbfPacketCount(r), 50u);
        EXPECT_EQ(r->rbfinfo.ulLastSequence, 136u);
        std::vector<uint8_t> p(kPacketSize);
        for (ULONG k = 0; k < 50; ++k) {
            ASSERT_EQ(RbfGetPacket(r, p.data(), (r->rbfinfo.ulOldest + k) % 50), 0u);
            EXPECT_EQ(p, MakePacket(1000000 + 87 + k, 87 + k));
        }
        std::vector<uint32_t> seqs;
        for (ULONG rc = RbfExtractFirstPacket(r, p.data(), 1000100, 1000110); rc == 0;
             rc = RbfExtractNextPacket(r, p.data(), 1000100, 1000110))
            seqs.push_back(PacketSeq(p.data()));
        EXPECT_EQ(seqs, (std::vector<uint32_t>{99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109}));
        char label[17];
        ASSERT_EQ(RbfGetSohLabel(r, 11, label), 0u);
        EXPECT_STREQ(label, "door open");
        YFILE* got = nullptr;
        ASSERT_EQ(RbfGetRingBufferHeader(r, nullptr, &got), 0u);
        EXPECT_EQ(got->StnResponse.get() != nullptr, fResponse);
        RbfCloseRingBuffer(r);
    };
    check(false);
    YFILE grown;
    MakeYFile(&grown, true);
    ASSERT_EQ(RbfCreateRingBuffer(path.c_str(), SizeFor(50), 1, kPacketSize, &grown, &h, TRUE), 0u);
    RbfCloseRingBuffer(h);
    h = nullptr;
    check(true);
    ASSERT_EQ(RbfCreateRingBuffer(path.c_str(), SizeFor(50), 1, kPacketSize, &grown, &h, TRUE), 0u);
    ASSERT_EQ(Add(1000137, 137), 0u);
    RbfCloseRingBuffer(h);
    h = nullptr;
    YflFree(&grown);
    HRBF r = nullptr;
    ASSERT_EQ(RbfOpenRingBuffer(path.c_str(), &r, TRUE), 0u);
    EXPECT_EQ(r->rbfinfo.ulLastSequence, 137u);
    std::vector<uint8_t> p(kPacketSize);
    ASSERT_EQ(RbfGetPacket(r, p.data(), r->rbfinfo.ulOldest), 0u);
    EXPECT_EQ(PacketSeq(p.data()), 88u);
    RbfCloseRingBuffer(r);
}

// ----- a write that fails announces nothing (point 2) -------------------------------------------

// Adds the stream's packets from *pNext on until an add fails (at most cMax): a failed add leaves
// the ring as it was. Gives the error of the add that failed, 0 if none did.
ULONG AddUntilFailure(HRBF h, uint32_t* pNext, uint32_t cMax)
{
    for (uint32_t k = 0; k < cMax; ++k) {
        const RBFINFO before = h->rbfinfo;
        const ULONG cHeld = h->cAppendHeld, cIndexHeld = h->cAppendIndexHeld;
        const auto p = MakePacket(1000000 + *pNext, *pNext);
        const ULONG rc = RbfAddPacket(h, p.data());
        if (rc) {
            EXPECT_EQ(std::memcmp(&before, &h->rbfinfo, sizeof before), 0) << "the failed add moved the ring";
            EXPECT_EQ(h->cAppendHeld, cHeld);
            EXPECT_EQ(h->cAppendIndexHeld, cIndexHeld);
            return rc;
        }
        ++*pNext;
    }
    return 0;
}

// The ring as a reader finds it: every announced slot holds the stream's packet of its place,
// and no packet is announced that was not added (below next). Gives the number announced.
ULONG CheckStream(const std::string& path, uint32_t next)
{
    HRBF r = nullptr;
    EXPECT_EQ(RbfOpenRingBuffer(path.c_str(), &r, TRUE), 0u);
    if (!r) return 0;
    const ULONG count = RbfPacketCount(r), C = r->rbfinfo.ulCapacity;
    const uint32_t last = r->rbfinfo.ulLastSequence;
    EXPECT_TRUE(count == 0 || last < next) << "announces packet " << last << " of " << next << " added";
    std::vector<uint8_t> p(kPacketSize);
    for (ULONG k = 0; k < count; ++k) {
        const ULONG s = (r->rbfinfo.ulOldest + k) % C;
        ULONG rc = RbfGetPacket(r, p.data(), s);
        EXPECT_EQ(rc, 0u) << "slot " << s;
        if (rc) break;
        EXPECT_TRUE(IsStreamPacket(p.data(), 1000000)) << "slot " << s << " holds no whole packet";
        EXPECT_EQ(PacketSeq(p.data()), last - (count - 1 - k)) << "slot " << s;
        if (::testing::Test::HasFailure()) break;
    }
    RbfCloseRingBuffer(r);
    return count;
}

// The disk fills while the writer adds: the add that fails changes nothing, nothing unwritten is
// ever announced, and once there is room again the writer goes on from there (the same handle,
// or, after closing while the disk was full, a new one on the reused file).
void DiskFullScenario(const std::string& path, ULONG cSlots, bool fAppend, bool fCloseWhileFull,
                      const std::function<void()>& fillDisk, const std::function<void()>& makeRoom)
{
    YFILE yf;
    MakeYFile(&yf);
    HRBF h = nullptr;
    ASSERT_EQ(RbfCreateRingBuffer(path.c_str(), SizeFor(cSlots), 1, kPacketSize, &yf, &h, TRUE), 0u);
    if (fAppend) {
        ASSERT_EQ(RbfSetAppendBuffer(h, 16 * (kPacketSize + 8), 2), 0u);
    }
    fillDisk();
    uint32_t next = 0;
    ASSERT_EQ(AddUntilFailure(h, &next, cSlots), 25101u) << "the disk never filled";
    ASSERT_GT(next, 20u);
    EXPECT_EQ(AddUntilFailure(h, &next, 5), 25101u) << "still full";
    if (fAppend) {
        EXPECT_EQ(RbfFlushAppendBuffer(h), 25101u);
    }
    CheckStream(path, next);
    if (fCloseWhileFull) {
        RbfCloseRingBuffer(h);
        h = nullptr;
        const ULONG count = CheckStream(path, next);
        makeRoom();
        ASSERT_EQ(RbfCreateRingBuffer(path.c_str(), SizeFor(cSlots), 1, kPacketSize, &yf, &h, TRUE), 0u);
        EXPECT_EQ(RbfPacketCount(h), count);
        next = count;  // what the ring holds is packets 0 to count - 1: the stream goes on after them
        if (fAppend) {
            ASSERT_EQ(RbfSetAppendBuffer(h, 16 * (kPacketSize + 8), 2), 0u);
        }
    } else {
        makeRoom();
    }
    EXPECT_EQ(AddUntilFailure(h, &next, 100), 0u);
    EXPECT_EQ(RbfFlushAppendBuffer(h), 0u);
    RbfCloseRingBuffer(h);
    EXPECT_EQ(CheckStream(path, next), next) << "every packet added is there, none twice";
    YflFree(&yf);
}

struct DiskFull : ::testing::TestWithParam<std::tuple<bool, bool>> {};

// The disk is a tmpfs of 192 KiB in a private mount namespace; 64 KiB of it are taken by another
// file until there is to be room again.
TEST_P(DiskFull, OnASmallTmpfs)
{
    const auto [fAppend, fCloseWhileFull] = GetParam();
    ScratchDir dir;
    const std::string mnt = dir.File("tmpfs");
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    const int rc = InChild([&] {
        if (unshare(CLONE_NEWNS) != 0) _exit(kChildSkipped);
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(kChildSkipped);
        if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=192k") != 0) _exit(kChildSkipped);
        const std::string ballast = mnt + "/ballast";
        DiskFullScenario(
            mnt + "/ring.rbf", 20000, fAppend, fCloseWhileFull,
            [&] { ASSERT_TRUE(WriteBytes(ballast, std::vector<uint8_t>(64 * 1024, 0xAB))); },
            [&] { ASSERT_EQ(unlink(ballast.c_str()), 0); });
    });
    rmdir(mnt.c_str());
    if (rc == kChildSkipped) GTEST_SKIP() << "cannot mount a tmpfs in a private mount namespace here (needs root)";
    EXPECT_EQ(rc, 0);
}

// The same with a limit on file size: writes past it fail as on a full disk (EFBIG).
TEST_P(DiskFull, PastAFileSizeLimit)
{
    const auto [fAppend, fCloseWhileFull] = GetParam();
    ScratchDir dir;
    const std::string path = dir.File("ring.rbf");
    const int rc = InChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{};
        if (getrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(kChildSkipped);
        const rlim_t hard = lim.rlim_max;
        DiskFullScenario(
            path, 400, fAppend, fCloseWhileFull,
            [&] {
                // The packet area starts within the first 2048 bytes and the index before it:
                // room for a little over 100 packets.
                rlimit l{2048 + 400 * 4 + 100 * kPacketSize + 7, hard};
                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &l), 0);
            },
            [&] {
                rlimit l{hard, hard};
                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &l), 0);
            });
    });
    if (rc == kChildSkipped) GTEST_SKIP() << "no file size limit to be had";
    EXPECT_EQ(rc, 0);
}

INSTANTIATE_TEST_SUITE_P(Writer, DiskFull, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "Appending" : "Direct") +
                                    (std::get<1>(info.param) ? "ClosedWhileFull" : "SameHandle");
                         });

// ----- processes -------------------------------------------------------------------------------

constexpr ULONG kLiveSlots = 2000;

// The writer of the process tests: packet n is stamped 1000000 + n and carries n as sequence.
[[noreturn]] void WriterProcess(const std::string& path, uint32_t first, uint32_t count, bool fBuffered,
                                bool fPaced, ULONG ulIndexFactor = 2)
{
    YFILE yf;
    MakeYFile(&yf);
    HRBF h = nullptr;
    if (RbfCreateRingBuffer(path.c_str(), SizeFor(kLiveSlots), 1, kPacketSize, &yf, &h, TRUE)) _exit(3);
    if (fBuffered && RbfSetAppendBuffer(h, 16 * (kPacketSize + 4 * ulIndexFactor), ulIndexFactor)) _exit(4);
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

// After a kill, the ring as a reader finds it: every slot the last record announces holds the
// whole packet of its place, with its index time, in sequence. Counts what is not so.
struct AfterKill {
    ULONG cTorn = 0, cDisorder = 0, cLost = 0, cAnnounced = 0;
    uint32_t next = 0;  // the sequence number after the newest announced packet
};
AfterKill CheckAfterKill(const std::string& path)
{
    AfterKill a;
    HRBF r = nullptr;
    EXPECT_EQ(RbfOpenRingBuffer(path.c_str(), &r, TRUE), 0u);
    if (!r) return a;
    const ULONG count = RbfPacketCount(r);
    const ULONG C = r->rbfinfo.ulCapacity;
    std::vector<uint8_t> p(kPacketSize);
    const uint32_t last = r->rbfinfo.ulLastSequence;
    a.cAnnounced = count;
    for (ULONG k = 0; k < count; ++k) {
        const ULONG s = (r->rbfinfo.ulOldest + k) % C;
        const uint32_t want = last - (count - 1 - k);
        ULONG t = 0;
        if (RbfGetPacket(r, p.data(), s) != 0 || RbfGetIndexTime(r, s, &t) != 0) {
            ++a.cLost;  // announced, but the reader would not hand it out
            continue;
        }
        if (!IsWriterPacket(p)) ++a.cTorn;
        else if (PacketSeq(p.data()) != want || t != 1000000 + want) ++a.cDisorder;
    }
    a.next = count ? last + 1 : 0;
    RbfCloseRingBuffer(r);
    return a;
}

// SIGKILL at random moments, the append buffer on (16 packets, index factor 2 to 4): every time,
// a reader finds every announced packet whole and in its place.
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
    ULONG cTorn = 0, cDisorder = 0, cLost = 0, cWrapped = 0;
    constexpr int kTrials = 100;
    for (int trial = 0; trial < kTrials; ++trial) {
        SCOPED_TRACE(trial);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) WriterProcess(path, next, 1u << 30, true, false, 2 + trial % 3);
        usleep(useconds_t(1000 + rng() % 15000));
        kill(pid, SIGKILL);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(st)) << "the writer stopped by itself: " << WEXITSTATUS(st);
        const AfterKill a = CheckAfterKill(path);
        EXPECT_EQ(a.cTorn + a.cDisorder + a.cLost, 0u)
            << a.cTorn << " torn, " << a.cDisorder << " out of order, " << a.cLost << " lost of "
            << a.cAnnounced << " announced";
        cTorn += a.cTorn;
        cDisorder += a.cDisorder;
        cLost += a.cLost;
        // Full, less what the flushes since the last record have taken back (at most the 16 x 4
        // index times the append buffer holds).
        if (a.cAnnounced + 64 >= kLiveSlots) ++cWrapped;
        ASSERT_GE(a.next, next) << "the reused file went on from where it was";
        next = a.next;

        // Creating reuses the file as the record left it: same ring, same last packet.
        if (trial % 10 == 0) {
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
    }
    EXPECT_EQ(cTorn, 0u);
    EXPECT_EQ(cDisorder, 0u);
    EXPECT_EQ(cLost, 0u);
    EXPECT_GT(next, kLiveSlots) << "the ring wrapped during the trials";
    EXPECT_GT(cWrapped, ULONG(kTrials / 2)) << "most kills hit a full ring";
}

// ----- one writer, eight readers at the oldest end ---------------------------------------------

// How long the soak runs: QEL_RBF_SOAK_SECONDS in the environment, else the build's definition
// (a few seconds where everything runs slower: sanitizers, emulated and 32-bit hosts).
#ifndef QEL_RBF_SOAK_SECONDS
#define QEL_RBF_SOAK_SECONDS 60
#endif
int SoakSeconds()
{
    if (const char* e = std::getenv("QEL_RBF_SOAK_SECONDS"))
        if (int n = std::atoi(e); n > 0) return n;
    return QEL_RBF_SOAK_SECONDS;
}

double Now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// What each reader counts, in memory shared with the test.
struct ReaderCounts {
    std::atomic<uint64_t> cWindows, cPackets, cTorn, cDisorder, cOutside, cLost, cErrors, cSkipped;
};

TEST(RingProcesses, EightReadersAtTheOldestEndWhileTheRingWraps)
{
    const int seconds = SoakSeconds();
    constexpr ULONG kSlots = 4000;    // a lap in 0.2 s
    constexpr int kRate = 20000;      // packets per second
    constexpr int kReaders = 8;
    ScratchDir dir;
    std::string path = dir.File("soak.rbf");
    {
        YFILE yf;
        MakeYFile(&yf);
        HRBF h = nullptr;
        ASSERT_EQ(RbfCreateRingBuffer(path.c_str(), SizeFor(kSlots), 1, kPacketSize, &yf, &h, TRUE), 0u);
        RbfCloseRingBuffer(h);
        YflFree(&yf);
    }
    void* shared = mmap(nullptr, sizeof(ReaderCounts) * kReaders, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* counts = new (shared) ReaderCounts[kReaders]();
    const double tEnd = Now() + seconds;

    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        YFILE yf;
        MakeYFile(&yf);
        HRBF h = nullptr;
        if (RbfCreateRingBuffer(path.c_str(), SizeFor(kSlots), 1, kPacketSize, &yf, &h, TRUE)) _exit(3);
        if (RbfSetAppendBuffer(h, 16 * (kPacketSize + 12), 3)) _exit(4);
        const double t0 = Now();
        uint32_t n = 0;
        // 20 packets every millisecond, on a schedule: a late writer catches up.
        for (double t = Now(); t < tEnd + 0.5; t = Now()) {
            const uint32_t due = uint32_t((t - t0) * kRate);
            for (; n < due; ++n) {
                auto p = MakePacket(1000000 + n, n);
                if (RbfAddPacket(h, p.data())) _exit(5);
            }
            usleep(1000);
        }
        RbfCloseRingBuffer(h);
        _exit(0);
    }

    std::vector<pid_t> readers;
    for (int k = 0; k < kReaders; ++k) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ReaderCounts& c = counts[k];
            HRBF r = nullptr;
            if (RbfOpenRingBuffer(path.c_str(), &r, TRUE)) _exit(10);
            if (k & 1) RbfSetReadBuffer(r, (k & 4 ? 1000 : 32) * kPacketSize);
            if (k & 2) RbfSetIndexBuffer(r, 4 * 64);
            std::vector<uint8_t> p(kPacketSize);
            std::mt19937 rng(k);
            while (Now() < tEnd) {
                if (RbfReadInfo(r)) {
                    ++c.cErrors;
                    break;
                }
                const ULONG count = RbfPacketCount(r);
                if (count < kSlots / 2) {
                    usleep(1000);
                    continue;
                }
                // A window at the oldest end of what the record announces, where the writer is
                // about to write: packets u - 1 to v - 1 cover [1000000 + u, 1000000 + v].
                const uint32_t newestSeq = r->rbfinfo.ulLastSequence;
                const uint32_t oldestSeq = newestSeq - (count - 1);
                const uint32_t u = oldestSeq + uint32_t(rng() % 40), v = u + uint32_t(rng() % 80);
                const ULONG start = 1000000 + u, end = 1000000 + v;
                std::vector<uint32_t> got;
                ULONG rc = RbfExtractFirstPacket(r, p.data(), start, end);
                uint32_t prev = 0;
                bool fFirst = true;
                while (rc == 0) {
                    if (!IsWriterPacket(p)) {
                        ++c.cTorn;
                    } else {
                        const uint32_t n = PacketSeq(p.data());
                        if (n + 1 < u || n + 1 > v) ++c.cOutside;
                        if (!fFirst && n <= prev) ++c.cDisorder;
                        prev = n;
                        fFirst = false;
                        got.push_back(n);
                    }
                    ++c.cPackets;
                    rc = RbfExtractNextPacket(r, p.data(), start, end);
                }
                if (rc != 25106) ++c.cErrors;
                // Lost: a packet of the window that the reader was told of, that the writer has
                // not written over even now, and that it was not handed.
                if (RbfReadInfo(r)) {
                    ++c.cErrors;
                    break;
                }
                const ULONG countNow = RbfPacketCount(r);
                const uint32_t oldestNow = r->rbfinfo.ulLastSequence - (countNow - 1);
                const uint32_t a = std::max(u - 1, oldestSeq), b = std::min(v - 1, newestSeq);
                size_t i = 0;
                for (uint32_t n = a; n <= b && countNow; ++n) {
                    while (i < got.size() && got[i] < n) ++i;
                    const bool fGot = i < got.size() && got[i] == n;
                    if (!fGot && n >= oldestNow) ++c.cLost;
                    if (!fGot && n < oldestNow) ++c.cSkipped;
                }
                ++c.cWindows;
            }
            RbfCloseRingBuffer(r);
            _exit(0);
        }
        readers.push_back(pid);
    }
    for (pid_t pid : readers) {
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "reader";
    }
    int st = 0;
    ASSERT_EQ(waitpid(writer, &st, 0), writer);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "writer " << WEXITSTATUS(st);

    uint64_t cWindows = 0, cPackets = 0, cTorn = 0, cDisorder = 0, cOutside = 0, cLost = 0, cErrors = 0,
             cSkipped = 0;
    for (int k = 0; k < kReaders; ++k) {
        const ReaderCounts& c = counts[k];
        EXPECT_GT(c.cWindows.load(), 10u) << "reader " << k;
        std::printf("reader %d (read buffer %s, index cache %s): %llu windows, %llu packets, %llu lost\n", k,
                    k & 1 ? (k & 4 ? "1000" : "32") : "no", k & 2 ? "64" : "no",
                    (unsigned long long)c.cWindows.load(), (unsigned long long)c.cPackets.load(),
                    (unsigned long long)c.cLost.load());
        cWindows += c.cWindows;
        cPackets += c.cPackets;
        cTorn += c.cTorn;
        cDisorder += c.cDisorder;
        cOutside += c.cOutside;
        cLost += c.cLost;
        cErrors += c.cErrors;
        cSkipped += c.cSkipped;
    }
    std::printf("soak %d s: %llu windows, %llu packets handed out, %llu passed over by the writer first; "
                "%llu torn, %llu out of order, %llu outside, %llu lost, %llu errors\n",
                seconds, (unsigned long long)cWindows, (unsigned long long)cPackets,
                (unsigned long long)cSkipped, (unsigned long long)cTorn, (unsigned long long)cDisorder,
                (unsigned long long)cOutside, (unsigned long long)cLost, (unsigned long long)cErrors);
    EXPECT_EQ(cTorn, 0u);
    EXPECT_EQ(cDisorder, 0u);
    EXPECT_EQ(cOutside, 0u);
    EXPECT_EQ(cLost, 0u);
    EXPECT_EQ(cErrors, 0u);
    EXPECT_GT(cPackets, 1000u);
    munmap(shared, sizeof(ReaderCounts) * kReaders);

    const AfterKill a = CheckAfterKill(path);
    EXPECT_EQ(a.cAnnounced, kSlots);
    EXPECT_EQ(a.cTorn + a.cDisorder + a.cLost, 0u);
    EXPECT_GT(a.next, uint32_t(kRate) * uint32_t(seconds) * 9 / 10) << "the writer kept its rate";
}

}  // namespace
