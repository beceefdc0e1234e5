// X-blocks: every code, the skipped first difference, the integrity check, the frame layout.
#include "qelacq.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Builds an X-block word by word, big-endian whatever the host, and keeps the differences it
// placed so that the expected samples can be computed from them.
class Block {
public:
    // The 72 header bytes hold 0xEE, so a decoder that took them for data would give wrong sums.
    // The frames start as zeros, which makes every code 0 until Add sets one.
    Block() : b_(XBL_BLOCK_BYTES, 0xEE) { std::fill(b_.begin() + 72, b_.end(), 0); }

    Block& X0(int32_t v) { return Word(0, 1, uint32_t(v)); }
    Block& Xn(int32_t v) { return Word(0, 2, uint32_t(v)); }
    // The next data word; diffs must fit the code (4 x 8, 2 x 16 or 1 x 32 bits).
    Block& Add(int code, std::vector<int32_t> diffs)
    {
        // Slots number the data words through the block. Frame 0 gives words 1 and 2 to X0 and Xn,
        // so it holds 13 data words, and each later frame holds 15. Slot 12 is frame 0, word 15,
        // under code position 13; slot 13 is frame 1, word 1, under position 1.
        const int slot = slots_++;
        const int frame = slot < 13 ? 0 : 1 + (slot - 13) / 15;
        const int pos = slot < 13 ? slot + 1 : (slot - 13) % 15 + 1;
        const int word = frame == 0 ? 3 + slot : pos;
        uint32_t w = 0;
        if (code == 1)
            for (int i = 0; i < 4; ++i) w |= (uint32_t(diffs.at(i)) & 0xFF) << (24 - 8 * i);
        else if (code == 2)
            w = (uint32_t(diffs.at(0)) & 0xFFFF) << 16 | (uint32_t(diffs.at(1)) & 0xFFFF);
        else if (code == 3)
            w = uint32_t(diffs.at(0));
        else
            w = 0xDEADBEEF;  // a code-0 word's contents are ignored
        Word(frame, word, w);
        SetCode(frame, pos, code);
        // Only slot 0 decides the skip. If its code is 0 there is nothing to drop, and the next
        // word's first difference counts.
        if (slot == 0) skipFirst_ = code != 0;
        if (code != 0) diffs_.insert(diffs_.end(), diffs.begin(), diffs.end());
        return *this;
    }
    // Codes take two bits each in the frame's word 0, position 0 topmost: position 1 is bits
    // 29-28, position 15 bits 1-0. Clearing first lets a code be replaced. diffs_ is not touched,
    // so Expected still describes the words as added.
    void SetCode(int frame, int pos, int code)
    {
        uint32_t c = Load(frame, 0);
        c &= ~(3u << (30 - 2 * pos));
        c |= uint32_t(code) << (30 - 2 * pos);
        Word(frame, 0, c);
    }
    // Samples the words describe: the first word's first difference dropped (a first word of
    // code 0 has none), the rest summed from X0.
    std::vector<int32_t> Expected() const
    {
        std::vector<int32_t> s;
        // Summed unsigned, because signed overflow would be undefined and the random blocks do
        // wrap.
        uint32_t v = Load(0, 1);
        for (size_t i = skipFirst_ ? 1 : 0; i < diffs_.size(); ++i) {
            v += uint32_t(diffs_[i]);
            s.push_back(int32_t(v));
        }
        return s;
    }
    // Call this after X0 and the last Add, since Xn comes from what has been placed so far.
    // Without samples the last value is X0 itself.
    Block& CloseWithLast()
    {
        std::vector<int32_t> s = Expected();
        return Xn(s.empty() ? int32_t(Load(0, 1)) : s.back());
    }
    uint32_t Load(int frame, int word) const
    {
        // Frame 1, word 1 is at byte 72 + 64 + 4 = 140.
        const uint8_t* p = &b_[72 + 64 * frame + 4 * word];
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    Block& Word(int frame, int word, uint32_t v)
    {
        uint8_t* p = &b_[72 + 64 * frame + 4 * word];
        for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
        return *this;
    }
    const void* data() const { return b_.data(); }

private:
    std::vector<uint8_t> b_;
    std::vector<int32_t> diffs_;
    int slots_ = 0;
    bool skipFirst_ = false;
};

struct Decoded {
    ULONG rc;
    ULONG count;
    std::vector<int32_t> samples;
};

Decoded Decode(const Block& blk, ULONG start = 0)
{
    // The counter starts at start but samples are stored from index 0, so count - start is the
    // number written. The eight spare elements let an overrun show in the fill pattern.
    Decoded d{0, start, std::vector<int32_t>(XBL_MAX_SAMPLES + 8, 0x5A5A5A5A)};
    d.rc = XblDecompressXBlock(blk.data(), &d.count, d.samples.data());
    // Nothing is written past the samples counted.
    for (size_t i = d.count - start; i < d.samples.size(); ++i) EXPECT_EQ(d.samples[i], 0x5A5A5A5A) << i;
    d.samples.resize(d.count - start);
    // Counting alone gives the same result.
    ULONG only = start;
    EXPECT_EQ(XblDecompressXBlock(blk.data(), &only, nullptr), d.rc);
    EXPECT_EQ(only, d.count);
    return d;
}

TEST(XBlock, EmptyFramesProduceNothing)
{
    // With every code 0 the running value stays at X0, so the check passes only when Xn equals X0.
    Block same;
    same.X0(42).Xn(42);
    Decoded d = Decode(same);
    EXPECT_EQ(d.rc, 0u);
    EXPECT_EQ(d.count, 0u);
    Block other;
    other.X0(42).Xn(43);
    EXPECT_EQ(Decode(other).rc, ULONG(XBL_ERR_CHECK));
}

TEST(XBlock, FirstDifferenceIsSkippedByCode)
{
    // From X0 = 100, code 1 drops the 5 and gives 101, 103, 106, then 116 from the second word.
    // Code 3 loses its only difference, so the second word starts at 110.
    struct Case {
        const char* what;
        int code;
        std::vector<int32_t> first;
        std::vector<int32_t> want;
    } cases[] = {
        {"code 1", 1, {5, 1, 2, 3}, {101, 103, 106, 116, 136, 166, 206}},
        {"code 2", 2, {-30000, 7}, {107, 117, 137, 167, 207}},
        {"code 3 skipped whole", 3, {1000000}, {110, 130, 160, 200}},
        {"code 0 passes the first all the same", 0, {}, {110, 130, 160, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Block blk;
        blk.X0(100).Add(c.code, c.first).Add(1, {10, 20, 30, 40});
        blk.Xn(c.want.back());
        Decoded d = Decode(blk);
        EXPECT_EQ(d.rc, 0u);
        EXPECT_EQ(d.samples, c.want);
    }
}

TEST(XBlock, FullBlockOfByteDifferences)
{
    Block blk;
    blk.X0(-5);
    // 943 words are the 13 of frame 0 and 15 in each of 62 more frames. They carry 3772
    // differences, of which the first is dropped.
    for (int i = 0; i < 943; ++i) blk.Add(1, {1, -1, 127, -128});
    blk.CloseWithLast();
    Decoded d = Decode(blk, 10);  // the counter runs on from its value
    EXPECT_EQ(d.rc, 0u);
    EXPECT_EQ(d.count, 10u + XBL_MAX_SAMPLES);
    EXPECT_EQ(d.samples, blk.Expected());
}

TEST(XBlock, RandomCodesEverywhereAndWrapAround)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        Block blk;
        blk.X0(int32_t(rng()));
        for (int i = 0; i < 943; ++i) {
            const int code = int(rng() % 4);
            std::uniform_int_distribution<int32_t> b8(-128, 127), b16(-32768, 32767);
            if (code == 1) blk.Add(1, {b8(rng), b8(rng), b8(rng), b8(rng)});
            if (code == 2) blk.Add(2, {b16(rng), b16(rng)});
            if (code == 3) blk.Add(3, {int32_t(rng())});  // wraps freely
            if (code == 0) blk.Add(0, {});
        }
        blk.CloseWithLast();
        Decoded d = Decode(blk);
        ASSERT_EQ(d.rc, 0u);
        ASSERT_EQ(d.samples, blk.Expected());

        // One changed difference breaks the check, and the samples stay as decoded.
        blk.Word(40, 7, blk.Load(40, 7) ^ 0x00010000);
        blk.SetCode(40, 7, 2);
        EXPECT_EQ(Decode(blk).rc, ULONG(XBL_ERR_CHECK));
    }
}

TEST(XBlock, FrameZeroIgnoresItsLastTwoCodesAndTheHeader)
{
    Block blk;
    blk.X0(0).Add(0, {}).Add(1, {1, 2, 3, 4});
    blk.CloseWithLast();
    // The stray codes are set after closing, so neither Xn nor the expected samples take account
    // of them.
    blk.SetCode(0, 0, 3);   // the control word's own code
    blk.SetCode(0, 14, 1);  // positions 14 and 15 have no word in frame 0
    blk.SetCode(0, 15, 3);
    Decoded d = Decode(blk);
    EXPECT_EQ(d.rc, 0u);
    EXPECT_EQ(d.samples, (std::vector<int32_t>{1, 3, 6, 10}));
}

TEST(XBlock, SubFrameDecodesOneWord)
{
    // As signed bytes these are 5, -1, -128 and 127; as halves, 1535 and -32641. From 100, code 1
    // gives 105, 104, -24, 103, and without the first difference 99, -29, 98.
    const uint8_t bytes[4] = {0x05, 0xFF, 0x80, 0x7F};  // as stored: big-endian
    struct Case {
        ULONG code;
        BOOL passed;
        std::vector<LONG> want;
    } cases[] = {
        {0, TRUE, {}},
        {1, TRUE, {105, 104, -24, 103}},
        {1, FALSE, {99, -29, 98}},
        {2, TRUE, {100 + 0x05FF, 100 + 0x05FF - 0x7F81}},
        {2, FALSE, {100 - 0x7F81}},
        {3, TRUE, {LONG(100u + 0x05FF807Fu)}},
        {3, FALSE, {}},
        {7, TRUE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << (c.passed ? " passed" : " first"));
        LONG v = 100;
        // Starting at 1 shows that the counter is added to and not overwritten.
        ULONG count = 1;
        LONG out[4] = {};
        LONG* p = out;
        EXPECT_EQ(XblDecompressSubFrame(c.code, bytes, &v, &count, &p, c.passed), 0u);
        EXPECT_EQ(count, 1 + c.want.size());
        EXPECT_EQ(p, out + c.want.size());
        EXPECT_EQ(std::vector<LONG>(out, out + c.want.size()), c.want);
        EXPECT_EQ(v, c.want.empty() ? 100 : c.want.back());
        // Without an output position it only counts and sums.
        LONG v2 = 100;
        ULONG count2 = 0;
        XblDecompressSubFrame(c.code, bytes, &v2, &count2, nullptr, c.passed);
        EXPECT_EQ(v2, v);
        EXPECT_EQ(count2, c.want.size());
    }
}

TEST(XBlock, NullArguments)
{
    EXPECT_EQ(XblDecompressXBlock(nullptr, nullptr, nullptr), ULONG(XBL_ERR_CHECK));
    Block blk;
    // The 9 is dropped, so the samples are 2, 3, 4 and Xn becomes 4.
    blk.X0(1).Add(1, {9, 1, 1, 1}).CloseWithLast();
    EXPECT_EQ(XblDecompressXBlock(blk.data(), nullptr, nullptr), 0u);
    LONG v = 0;
    EXPECT_EQ(XblDecompressSubFrame(1, nullptr, &v, nullptr, nullptr, TRUE), 0u);
    EXPECT_EQ(v, 0);
}

}  // namespace
