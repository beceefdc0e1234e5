// Data packets: wire fields, rate codes, sample counts with the descriptor-9 stop, times.
#include "qelacq.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Builds a wire packet byte by byte, little-endian whatever the host.
struct Wire {
    // The 17 header bytes exist from the start, so the setters can run in any order; bundles are
    // appended behind them, 17 bytes each.
    std::vector<uint8_t> b = std::vector<uint8_t>(17, 0);

    Wire& Type(uint8_t t) { b[0] = t; return *this; }
    Wire& Time(uint32_t sec, uint16_t frac)
    {
        Put(1, sec, 4);
        Put(5, frac, 2);
        return *this;
    }
    Wire& Ids(uint16_t instrument, uint32_t seq)
    {
        Put(7, instrument, 2);
        Put(9, seq, 4);
        return *this;
    }
    // The code takes the upper five bits and the channel the lower three, so code 9 with channel 5
    // gives 77. A channel above 7 would spill into the code.
    Wire& Rate(uint8_t code, uint8_t channel) { b[13] = uint8_t(code << 3 | channel); return *this; }
    Wire& First(uint8_t b0, uint8_t b1, uint8_t b2)
    {
        b[14] = b0, b[15] = b1, b[16] = b2;
        return *this;
    }
    Wire& Bundle(uint8_t desc, uint8_t fill = 0)
    {
        b.push_back(desc);
        for (int i = 0; i < 16; ++i) b.push_back(uint8_t(fill + i));
        return *this;
    }
    // Overwrites bytes that already exist and does not grow b, so at + n must stay within its
    // size. Shifting puts the low byte first: 0x5566 at 5 stores 0x66, then 0x55.
    void Put(size_t at, uint32_t v, int n)
    {
        for (int i = 0; i < n; ++i) b[at + i] = uint8_t(v >> (8 * i));
    }
    USHORT Size() const { return USHORT(b.size()); }
    USHORT Bundles() const { return USHORT((b.size() - 17) / 17); }
};

// An unpacked packet with room for its bundles.
struct Unpacked {
    // The 64-bit elements align the storage for the DATAPACKET laid over it. In a copied Unpacked,
    // p would still point into the source's mem.
    std::vector<uint64_t> mem;
    DATAPACKET* p;
    USHORT n;
    // Members are initialised in declaration order, which this relies on: mem must be sized before
    // p points into it, and p must be set before the unpacking writes through it. The + 1 makes up
    // for the remainder that the division by 8 drops.
    explicit Unpacked(const Wire& w)
        : mem(PKT_DATAPACKET_SIZE(PktNumBundles(w.Size())) / 8 + 1),
          p(reinterpret_cast<DATAPACKET*>(mem.data())),
          n(PktUnpackDataPacket(p, w.b.data(), w.Size()))
    {
    }
};

TEST(Packet, BundleCountFromByteCount)
{
    // Bytes short of a whole bundle are dropped: 50 - 17 = 33 holds one bundle, 51 - 17 = 34 holds
    // two. Sizes below 17 must give 0 rather than wrap around.
    struct { USHORT cb, n; } cases[] = {{0, 0}, {16, 0}, {17, 0}, {33, 0}, {34, 1}, {50, 1},
                                        {51, 2}, {17 + 17 * 60, 60}, {65535, 3854}};
    for (auto c : cases) EXPECT_EQ(PktNumBundles(c.cb), c.n) << c.cb;
}

TEST(Packet, FieldsReadLittleEndian)
{
    Wire w;
    w.Type(0x21).Time(0x11223344, 0x5566).Ids(0x7788, 0x99AABBCC).Rate(9, 5).First(1, 2, 3).Bundle(0x55, 0xA0);
    Unpacked u(w);
    ASSERT_EQ(u.n, 1);
    EXPECT_EQ(PktType(u.p), 1);
    // The result is the masked flag bit 0x20, not 1, so callers may test it only for being
    // nonzero.
    EXPECT_EQ(PktIsReTx(u.p), 32);
    EXPECT_EQ(PktType(reinterpret_cast<const DATAPACKET*>(w.b.data())), 1);
    EXPECT_EQ(PktIsReTx(reinterpret_cast<const DATAPACKET*>(w.b.data())), 32);
    EXPECT_EQ(PktLongTime(u.p), 0x11223344u);
    EXPECT_EQ(PktTimeFrac(u.p), 0x5566);
    EXPECT_EQ(PktInstrumentId(u.p), 0x7788);
    EXPECT_EQ(PktSequence(u.p), 0x99AABBCCu);
    EXPECT_EQ(PktChannelNumber(u.p), 5);
    EXPECT_EQ(PktSampleRate(u.p), 100);
    EXPECT_EQ(PktDataSample(u.p), 0x030201);
    EXPECT_EQ(u.p->ts.ucRateChannel, (9 << 3) | 5);
    // Bundles keep their wire bytes.
    EXPECT_EQ(u.p->abndl[0].ucDescriptor, 0x55);
    // Offset 18 skips the 17 header bytes and the descriptor. Unlike the header fields, the sample
    // words are not converted to host order here.
    EXPECT_EQ(std::memcmp(u.p->abndl[0].aulData, w.b.data() + 18, 16), 0);
}

TEST(Packet, EveryRateCode)
{
    // Code 0 and codes 17 to 31 fall back to 1, so times that divide by the rate never divide by
    // zero.
    const USHORT rates[32] = {1, 1, 2, 5, 10, 20, 40, 50, 80, 100, 125, 200, 250, 500, 1000, 25, 120,
                              1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (uint8_t code = 0; code < 32; ++code) {
        SCOPED_TRACE(int(code));
        Wire w;
        // Descriptor 85 is binary 01010101, four codes of 1 with four samples each, hence the 16
        // samples in the end time below.
        w.Type(1).Time(2000, 0).Rate(code, 7).Bundle(85);
        Unpacked u(w);
        EXPECT_EQ(PktSampleRate(u.p), rates[code]);
        EXPECT_EQ(PktChannelNumber(u.p), 7);
        EXPECT_DOUBLE_EQ(PktSampleTime(u.p, 4), 2000.0 + 4.0 / rates[code]);
        EXPECT_DOUBLE_EQ(PktEndTimeFromBytes(w.b.data(), 1), 2000.0 + 16.0 / rates[code]);
    }
}

TEST(Packet, FirstSampleIsSigned24Bit)
{
    // Bit 23 is the sign and must be extended: bytes 00 00 80 form 0x800000, which reads as
    // -8388608.
    struct { uint8_t b0, b1, b2; LONG v; } cases[] = {
        {0xFF, 0xFF, 0x7F, (1 << 23) - 1}, {0x00, 0x00, 0x80, -(1 << 23)}, {0xFF, 0xFF, 0xFF, -1},
        {0x00, 0x00, 0x00, 0}, {0x34, 0x12, 0x00, 0x1234}, {0xFE, 0xFF, 0xFF, -2}};
    for (auto c : cases) {
        Wire w;
        w.First(c.b0, c.b1, c.b2);
        Unpacked u(w);
        EXPECT_EQ(PktDataSample(u.p), c.v);
    }
}

TEST(Packet, SampleCountsByDescriptorAndTheStopAtNine)
{
    // A descriptor holds four two-bit codes: 1 counts four samples, 2 counts two, 3 counts one and
    // 0 none. So 170 gives 8 and 255 gives 4. Descriptor 9 would add 6 by that rule, but instead
    // it ends the count: 85, 170, 9 gives 16 + 8 = 24, whatever follows.
    struct Case {
        const char* what;
        std::vector<uint8_t> descriptors;
        USHORT samples;
    } cases[] = {
        {"none", {}, 0},
        {"codes 1, 2, 3", {1, 2, 3}, 4 + 2 + 1},
        {"all four-byte values", {85, 85, 85}, 48},
        {"empty bundles", {0, 0}, 0},
        {"170 and 255", {170, 255}, 12},
        {"third bundle 9", {85, 170, 9, 85, 85}, 24},
        {"first bundle 9", {9, 85}, 0},
        {"9 after the counted bundles", {85, 85}, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Wire w;
        // This 9 is a rate code, 100 samples per second, and has nothing to do with descriptor 9.
        w.Type(1).Time(1000, 0).Rate(9, 0);
        for (uint8_t d : c.descriptors) w.Bundle(d);
        Unpacked u(w);
        // Unpacking still counts the bundles from a 9 onward; only the sample count stops there.
        ASSERT_EQ(u.n, c.descriptors.size());
        EXPECT_EQ(PktNumSamples(u.p, u.n), c.samples);
        EXPECT_DOUBLE_EQ(PktEndTime(u.p, u.n), 1000.0 + c.samples / 100.0);
        EXPECT_DOUBLE_EQ(PktEndTimeFromBytes(w.b.data(), w.Bundles()), 1000.0 + c.samples / 100.0);
    }
    // Only the bundles asked for are walked.
    Wire w;
    w.Type(1).Time(1000, 0).Rate(9, 0).Bundle(85).Bundle(85).Bundle(85);
    Unpacked u(w);
    EXPECT_EQ(PktNumSamples(u.p, 2), 32);
    EXPECT_EQ(PktNumSamples(nullptr, 2), 0);
}

TEST(Packet, DataPacketTimes)
{
    Wire w;
    // The fraction is in ten-thousandths of a second, so 5000 adds 0.5.
    w.Type(1).Time(1000, 5000).Rate(9, 0);
    for (int i = 0; i < 3; ++i) w.Bundle(85);
    w.Bundle(170);  // 16 x 3 + 8 = 56 samples
    Unpacked u(w);
    EXPECT_DOUBLE_EQ(PktPacketTime(u.p), 1000.5);
    EXPECT_DOUBLE_EQ(PktSampleTime(u.p, 0), 1000.5);
    // Samples are numbered from 1: the packet time is index 0, the first sample comes 1/100 s
    // later, and the last, index 56, falls at 1001.06.
    EXPECT_DOUBLE_EQ(PktStartTime(u.p), 1000.51);
    EXPECT_DOUBLE_EQ(PktSampleTime(u.p, 40), 1000.9);
    EXPECT_DOUBLE_EQ(PktEndTime(u.p, u.n), 1000.5 + 0.56);
    EXPECT_DOUBLE_EQ(PktStartTimeFromBytes(w.b.data()), 1000.51);
    EXPECT_DOUBLE_EQ(PktEndTimeFromBytes(w.b.data(), u.n), 1000.5 + 0.56);
}

TEST(Packet, OtherTypesCoverOneSecond)
{
    Wire w;
    w.Type(2).Time(1000, 0).Rate(9, 0).Bundle(85);
    Unpacked u(w);
    EXPECT_DOUBLE_EQ(PktStartTimeFromBytes(w.b.data()), 1000.0);
    EXPECT_DOUBLE_EQ(PktEndTimeFromBytes(w.b.data(), 1), 1001.0);
    // The calls on an unpacked packet ignore the type and count samples, 16 / 100 s here; only the
    // calls on wire bytes treat type 2 as one whole second.
    EXPECT_DOUBLE_EQ(PktStartTime(u.p), 1000.01);
    EXPECT_DOUBLE_EQ(PktEndTime(u.p, 1), 1000.16);
    // A retransmitted data packet is still a data packet.
    w.Type(0x21);
    EXPECT_DOUBLE_EQ(PktStartTimeFromBytes(w.b.data()), 1000.01);
}

TEST(Packet, ZeroLongTimeHasNoTime)
{
    Wire w;
    // Zero seconds mark a data packet as having no time, so the fraction of 5000 must not leak
    // into the results.
    w.Type(1).Time(0, 5000).Rate(9, 0).Bundle(85);
    Unpacked u(w);
    EXPECT_EQ(PktSampleTime(u.p, 5), 0.0);
    EXPECT_EQ(PktStartTime(u.p), 0.0);
    EXPECT_EQ(PktEndTime(u.p, 1), 0.0);
    EXPECT_EQ(PktEndTimeFromBytes(w.b.data(), 1), 0.0);
    // Type 3 has no such rule: zero is taken as a plain time, and the second runs from 0 to 1.
    w.Type(3);
    EXPECT_EQ(PktStartTimeFromBytes(w.b.data()), 0.0);
    EXPECT_EQ(PktEndTimeFromBytes(w.b.data(), 1), 1.0);
}

TEST(Packet, UnpackNullAndShortPackets)
{
    Wire w;
    uint64_t mem[8] = {};
    DATAPACKET* p = reinterpret_cast<DATAPACKET*>(mem);
    EXPECT_EQ(PktUnpackDataPacket(nullptr, w.b.data(), w.Size()), 0);
    EXPECT_EQ(PktUnpackDataPacket(p, nullptr, 17), 0);
    w.Time(77, 1);
    // A return of 0 does not by itself mean failure: a packet without bundles also gives 0, yet
    // its header has been unpacked.
    EXPECT_EQ(PktUnpackDataPacket(p, w.b.data(), 17), 0);
    EXPECT_EQ(PktLongTime(p), 77u);
}

}  // namespace
