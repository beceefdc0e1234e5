// Byte-stream compression: the exact coded output, round trips, and corrupt streams.
#include "qelacq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Writes a coded stream item by item: the expected output of the compressor, or input for the
// decompressor. The control words are in host order.
class Stream {
public:
    Stream& Literal(uint8_t c) { return Item(false, {c}); }
    Stream& Literals(const Bytes& b)
    {
        for (uint8_t c : b) Literal(c);
        return *this;
    }
    Stream& Run(unsigned count, uint8_t c)
    {
        if (count <= 18) return Item(true, {uint8_t(count - 3), c});
        unsigned k = count - 19;
        return Item(true, {uint8_t(0x10 | (k & 15)), uint8_t(k >> 4), c});
    }
    Stream& Match(unsigned count, unsigned offset)
    {
        unsigned g = offset - 3;
        if (count <= 15) return Item(true, {uint8_t(count << 4 | (g & 15)), uint8_t(g >> 4)});
        return Item(true, {uint8_t(0x20 | (g & 15)), uint8_t(g >> 4), uint8_t(count - 16)});
    }
    Stream& Item(bool coded, std::initializer_list<uint8_t> bytes)
    {
        if (items_ == 16) {
            at_ = b_.size();
            b_.resize(b_.size() + 2);
            items_ = 0;
            ctrl_ = 0;
        }
        if (coded) ctrl_ |= uint16_t(0x8000 >> items_);
        ++items_;
        std::memcpy(&b_[at_], &ctrl_, 2);
        b_.insert(b_.end(), bytes);
        return *this;
    }
    Bytes bytes() const { return b_; }

private:
    Bytes b_;
    size_t at_ = 0;
    int items_ = 16;
    uint16_t ctrl_ = 0;
};

struct Compressed {
    LONG rc;
    Bytes out;
};

Compressed Compress(const Bytes& in, ULONG entries = CMP_HASH_ENTRIES)
{
    std::vector<const BYTE*> hash(entries, nullptr);
    Compressed c{0, Bytes(in.size())};  // the output never needs more than the input
    ULONG cb = 0xFFFFFFFF;
    c.rc = CmpCompressBuffer(in.data(), ULONG(in.size()), hash.data(), entries, c.out.data(), &cb);
    EXPECT_LE(cb, in.size());
    c.out.resize(cb);
    return c;
}

// Decompresses through both calls, from a buffer of exactly the stream's size.
Bytes Decompress(const Bytes& stream, size_t room, LONG* prc = nullptr)
{
    std::unique_ptr<uint8_t[]> in(new uint8_t[stream.size() ? stream.size() : 1]);
    if (!stream.empty()) std::memcpy(in.get(), stream.data(), stream.size());
    Bytes a(room), b(room);
    ULONG cba = 0, cbb = 0;
    LONG rca = CmpDecompressBuffer(in.get(), ULONG(stream.size()), a.data(), &cba);
    LONG rcb = CmpDecompressBufferBounded(in.get(), ULONG(stream.size()), b.data(), ULONG(room), &cbb);
    EXPECT_EQ(rca, rcb);
    EXPECT_EQ(cba, cbb);
    a.resize(cba);
    b.resize(cbb);
    EXPECT_EQ(a, b);
    if (prc) *prc = rca;
    else EXPECT_EQ(rca, CMP_OK);
    return a;
}

Bytes Text(size_t n)
{
    static const char* words[] = {"the", "station", "recorded", "a", "small", "event", "at", "dawn", "and",
                                  "picks", "were", "made", "on", "three", "channels", "of", "each", "array"};
    std::mt19937 rng(3);
    std::string s;
    while (s.size() < n) {
        s += words[rng() % 18];
        s += rng() % 9 == 0 ? ".\n" : " ";
    }
    return Bytes(s.begin(), s.begin() + long(n));
}

Bytes Random(size_t n, unsigned seed = 1)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& c : b) c = uint8_t(rng());
    return b;
}

// 32-bit samples of a small seismogram, as a Y-file stores them.
Bytes Samples(size_t count)
{
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0, 4);
    Bytes b(count * 4);
    for (size_t i = 0; i < count; ++i) {
        int32_t v = int32_t(std::lround(200 * std::sin(double(i) * 0.05) + noise(rng)));
        std::memcpy(&b[4 * i], &v, 4);
    }
    return b;
}

// n bytes of single bytes, short runs and repeats of earlier stretches of up to maxRepeat bytes.
Bytes Mixed(std::mt19937& rng, size_t n, size_t maxRepeat)
{
    Bytes in;
    while (in.size() < n) {
        switch (rng() % 4) {
        case 0: in.push_back(uint8_t(rng())); break;
        case 1: in.insert(in.end(), 1 + rng() % 30, uint8_t(rng() % 3)); break;
        default:
            if (in.size() > 20) {
                size_t from = rng() % (in.size() - 3), len = 3 + rng() % maxRepeat;
                for (size_t i = 0; i < len && in.size() < n; ++i) in.push_back(in[from + i]);
            }
        }
    }
    in.resize(n);
    return in;
}

TEST(Compress, ShortInputsAreCopied)
{
    for (size_t n : {0u, 1u, 18u}) {
        Bytes in = Random(n);
        Compressed c = Compress(in);
        EXPECT_EQ(c.rc, CMP_STORED_SHORT) << n;
        EXPECT_EQ(c.out, in);
    }
}

TEST(Compress, ExactItems)
{
    Bytes phrase;
    for (uint8_t c = 'A'; c < 'A' + 20; ++c) phrase.push_back(c);
    Bytes filler;  // 80 bytes unlike the phrase, none of whose positions shares its hash
    for (unsigned i = 0; i < 80; ++i) filler.push_back(uint8_t(51 * i));
    Bytes sixteen;
    for (uint8_t c = 0; c < 16; ++c) sixteen.push_back(c);

    struct Case {
        const char* what;
        Bytes in;
        Bytes want;
    } cases[] = {
        {"19 equal bytes: one long run", Bytes(19, 7), Stream().Run(19, 7).bytes()},
        {"4114 equal bytes: one long run", Bytes(4114, 9), Stream().Run(4114, 9).bytes()},
        {"4115 equal bytes: a long run and a literal", Bytes(4115, 9), Stream().Run(4114, 9).Literal(9).bytes()},
        {"short runs of 3 and 18", [] {
             Bytes b(3, 1);
             b.insert(b.end(), 18, 2);
             b.insert(b.end(), 40, 3);
             return b;
         }(), Stream().Run(3, 1).Run(18, 2).Run(40, 3).bytes()},
        {"16 literals fill a group, the 17th item opens the next", [&] {
             Bytes b = sixteen;
             b.insert(b.end(), 100, 0xAA);
             return b;
         }(), Stream().Literals(sixteen).Run(100, 0xAA).bytes()},
        {"a phrase repeated 100 bytes later: one long match", [&] {
             Bytes b = phrase;
             b.insert(b.end(), filler.begin(), filler.end());
             b.insert(b.end(), phrase.begin(), phrase.end());
             b.insert(b.end(), 1000, 1);  // unlike the filler's first byte: the match ends
             return b;
         }(), Stream().Literals(phrase).Literals(filler).Match(20, 100).Run(1000, 1).bytes()},
        {"a short match and a pair that stays literal", [] {
             Bytes b = {'x', 'y', 'z', 'w', 'x', 'y', 'z', 'q', 'q'};
             b.insert(b.end(), 30, 5);
             return b;
         }(), Stream().Literals({'x', 'y', 'z', 'w'}).Match(3, 4).Literal('q').Literal('q').Run(30, 5).bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Compressed got = Compress(c.in);
        EXPECT_EQ(got.rc, CMP_OK);
        EXPECT_EQ(got.out, c.want);
        EXPECT_EQ(Decompress(got.out, c.in.size()), c.in);
    }
}

TEST(Compress, ControlWordInHostOrder)
{
    Compressed c = Compress(Bytes(19, 0x33));
    ASSERT_EQ(c.out.size(), 5u);
    uint16_t ctrl;
    std::memcpy(&ctrl, c.out.data(), 2);
    EXPECT_EQ(ctrl, 0x8000);
    EXPECT_EQ(c.out[2], 0x10);
    EXPECT_EQ(c.out[3], 0x00);
    EXPECT_EQ(c.out[4], 0x33);
}

TEST(Compress, RandomBytesAreCopied)
{
    for (size_t n : {19u, 100u, 5000u, 65536u}) {
        Bytes in = Random(n, unsigned(n));
        Compressed c = Compress(in);
        EXPECT_EQ(c.rc, CMP_STORED) << n;
        EXPECT_EQ(c.out, in);
    }
}

TEST(Compress, RoundTrips)
{
    struct Case {
        const char* what;
        Bytes in;
    } cases[] = {
        {"text", Text(70000)},
        {"zeros", Bytes(100000, 0)},
        {"samples", Samples(20000)},
        {"text with random stretches", [] {
             Bytes b = Text(3000), r = Random(500, 9), t = Text(9000);
             b.insert(b.end(), r.begin(), r.end());
             b.insert(b.end(), t.begin(), t.end());
             return b;
         }()},
        {"runs at every length", [] {
             Bytes b;
             for (unsigned n = 1; n < 300; ++n) b.insert(b.end(), n, uint8_t(n));
             return b;
         }()},
    };
    for (const Case& c : cases) {
        for (ULONG entries : {4096u, 1024u, 16u, 1u, 8192u, 1000u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << entries << " entries");
            Compressed got = Compress(c.in, entries);
            if (got.rc == CMP_STORED && entries < 16) {  // too few entries to find matches
                EXPECT_EQ(got.out, c.in);
                continue;
            }
            ASSERT_EQ(got.rc, CMP_OK);
            EXPECT_LT(got.out.size(), c.in.size());
            EXPECT_EQ(Decompress(got.out, c.in.size()), c.in);
        }
    }
    // More entries than the hash addresses find the same matches.
    Bytes t = Text(20000);
    EXPECT_EQ(Compress(t, 4096).out, Compress(t, 8192).out);
}

TEST(Compress, ManySmallMixedInputs)
{
    // Short inputs of every kind of item, so that streams end right after each kind of item
    // and both decompressors meet every item near the ends of their buffers.
    std::mt19937 rng(21);
    int compressed = 0;
    for (int round = 0; round < 3000; ++round) {
        const size_t n = 19 + rng() % 400;
        const Bytes in = Mixed(rng, n, 40);
        Compressed c = Compress(in);
        if (c.rc == CMP_STORED) {
            EXPECT_EQ(c.out, in);
            continue;
        }
        ASSERT_EQ(c.rc, CMP_OK);
        ++compressed;
        ASSERT_EQ(Decompress(c.out, n), in) << round;
    }
    EXPECT_GT(compressed, 1000);
}

// The compressor's algorithm step by step, one byte at a time, with the hash table as positions:
// what CmpCompressBuffer must produce, whatever shortcuts it takes.
Compressed CompressPlainly(const Bytes& in, ULONG entries)
{
    const size_t n = in.size();
    std::vector<long> table(entries, -1);
    Stream s;
    size_t items = 0;
    for (size_t i = 0; i < n;) {
        if (items % 16 == 0 && items > 0 && s.bytes().size() + 2 + 48 > n) return {CMP_STORED, in};
        ++items;
        size_t run = 1;
        while (i + run < n && run < 4114 && in[i + run] == in[i]) ++run;
        if (run >= 3) {
            s.Run(unsigned(run), in[i]);
            i += run;
            continue;
        }
        if (n - i >= 3) {
            const unsigned c0 = in[i], c1 = in[i + 1], c2 = in[i + 2];
            const size_t h = ((((c0 & 15) << 8) | c1) ^ ((c0 >> 4) | (c2 << 4))) & (entries - 1);
            const long cand = table[h];
            table[h] = long(i);
            if (cand >= 0 && i - size_t(cand) <= 4098 && in[size_t(cand)] == in[i]) {
                size_t count = 0;
                while (i + count < n && size_t(cand) + count < i && in[size_t(cand) + count] == in[i + count] &&
                       count < 271)
                    ++count;
                if (count >= 3) {
                    s.Match(unsigned(count), unsigned(i - size_t(cand)));
                    i += count;
                    continue;
                }
            }
        }
        s.Literal(in[i++]);
    }
    return {CMP_OK, s.bytes()};
}

// A phrase repeated exactly 4098 and 4099 bytes later, close to the input's start and far from
// it: the first is the farthest match there is, the second is out of reach.
TEST(Compress, MatchesReachNoFurtherThan4098Bytes)
{
    for (size_t start : {size_t(0), size_t(6000)})
        for (size_t gap : {size_t(4098), size_t(4099)}) {
            Bytes in = Random(start + gap + 40, unsigned(start + gap));
            std::copy_n(in.begin() + long(start), 20, in.begin() + long(start + gap));
            in.insert(in.end(), 20000, 0);  // so that the whole compresses
            const Compressed want = CompressPlainly(in, CMP_HASH_ENTRIES);
            ASSERT_EQ(want.rc, CMP_OK);
            const Compressed got = Compress(in);
            EXPECT_EQ(got.rc, want.rc) << start << " " << gap;
            EXPECT_EQ(got.out, want.out) << start << " " << gap;
        }
}

TEST(Compress, OutputIsTheAlgorithmsParse)
{
    std::mt19937 rng(8);
    std::vector<Bytes> inputs = {Text(70000), Samples(20000), Bytes(5000, 7)};
    for (size_t n = 19; n < 90; ++n) inputs.push_back(Text(n));  // streams ending near every item kind
    for (int round = 0; round < 300; ++round) inputs.push_back(Mixed(rng, 19 + rng() % 3000, 300));
    for (const Bytes& in : inputs) {
        for (ULONG entries : {4096u, 256u}) {
            const Compressed want = CompressPlainly(in, entries);
            const Compressed got = Compress(in, entries);
            ASSERT_EQ(got.rc, want.rc) << in.size() << " bytes, " << entries << " entries";
            ASSERT_EQ(got.out, want.out) << in.size() << " bytes, " << entries << " entries";
        }
    }
}

TEST(Compress, StaleHashEntriesAreNeverMatched)
{
    // Two parts of one buffer compressed in turn without clearing the table: its entries for the
    // first part lie just before the second, within an offset's reach of its start.
    const Bytes text = Text(12000);
    const Bytes second(text.begin() + 5000, text.end());
    std::vector<const BYTE*> hash(CMP_HASH_ENTRIES, nullptr);
    Bytes out(text.size());
    ULONG cb = 0;
    ASSERT_EQ(CmpCompressBuffer(text.data(), 5000, hash.data(), CMP_HASH_ENTRIES, out.data(), &cb), CMP_OK);
    ASSERT_EQ(CmpCompressBuffer(text.data() + 5000, ULONG(second.size()), hash.data(), CMP_HASH_ENTRIES, out.data(), &cb),
              CMP_OK);
    out.resize(cb);
    EXPECT_EQ(out, CompressPlainly(second, CMP_HASH_ENTRIES).out);
}

TEST(Decompress, CorruptStreams)
{
    uint16_t lit = 0x0000, coded = 0x8000, litCoded = 0x4000;
    auto ctl = [](uint16_t w) {
        Bytes b(2);
        std::memcpy(b.data(), &w, 2);
        return b;
    };
    auto cat = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* what;
        Bytes stream;
        size_t produced;  // bytes output before the fault
    } cases[] = {
        {"half a control word", {0x00}, 0},
        {"a control word without items", ctl(lit), 0},
        {"short run without its byte", cat(ctl(coded), {0x05}), 0},
        {"long run without its byte", cat(ctl(coded), {0x13, 0x00}), 0},
        {"long run cut after its first byte", cat(ctl(coded), {0x13}), 0},
        {"long match without its count", cat(ctl(litCoded), {'a', 0x20, 0x00}), 1},
        {"short match without its offset", cat(ctl(litCoded), {'a', 0x30}), 1},
        {"match before the start of the output", cat(ctl(litCoded), {'a', 0x30, 0x00}), 1},
        {"long match far before the start", cat(ctl(coded), {0x2F, 0xFF, 0x00}), 0},
        {"second group's control word cut", cat(cat(ctl(lit), Bytes(16, 'k')), {0x00}), 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LONG rc = 0;
        Bytes out = Decompress(c.stream, 4096, &rc);
        EXPECT_EQ(rc, CMP_ERR_CORRUPT);
        EXPECT_EQ(out.size(), c.produced);
    }
}

TEST(Decompress, CorruptItemsFarFromTheEnd)
{
    // Long streams take the decoder's 16-byte path; its checks must be the same.
    const Bytes tail(200, 't');
    struct Case {
        const char* what;
        Stream head;
        LONG rc;
        size_t produced;
    } cases[] = {
        {"a first item that reaches back", Stream().Match(5, 3), CMP_ERR_CORRUPT, 0},
        {"a match beyond the output", Stream().Literals(Bytes(20, 'a')).Match(4, 21), CMP_ERR_CORRUPT, 20},
        {"a long match beyond the output", Stream().Literals(Bytes(20, 'a')).Match(40, 4098), CMP_ERR_CORRUPT, 20},
        {"a match reaching the first byte", Stream().Literals(Bytes(20, 'a')).Match(4, 20), CMP_OK, 224},
        {"a match longer than its offset", Stream().Literals({'x', 'y'}).Literal('z').Match(12, 3), CMP_OK, 215},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes s = c.head.Literals(tail).bytes();
        LONG rc = 0;
        Bytes out = Decompress(s, 4096, &rc);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(out.size(), c.produced);
    }
    Bytes s = Stream().Literals({'x', 'y', 'z'}).Match(12, 3).Literals(tail).bytes();
    Bytes out = Decompress(s, 4096);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 15), "xyzxyzxyzxyzxyz");
}

TEST(Decompress, EdgesOfValidStreams)
{
    // A match may reach back exactly to the first byte.
    Bytes s = Stream().Literals({'a', 'b', 'c'}).Match(3, 3).bytes();
    EXPECT_EQ(Decompress(s, 64), (Bytes{'a', 'b', 'c', 'a', 'b', 'c'}));
    // A match longer than its offset repeats its pattern (the compressor never writes one).
    s = Stream().Literals({'a', 'b', 'c'}).Match(9, 3).bytes();
    EXPECT_EQ(Decompress(s, 64), (Bytes{'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c'}));
    // The last group's unused bits read as literals only while input lasts.
    s = Stream().Literal('z').bytes();
    EXPECT_EQ(Decompress(s, 64), (Bytes{'z'}));
    EXPECT_EQ(Decompress({}, 64), Bytes{});
}

TEST(Decompress, BoundedStopsAtTheCapacity)
{
    Bytes in = Text(20000);
    Compressed c = Compress(in);
    ASSERT_EQ(c.rc, CMP_OK);
    for (size_t cap : {size_t(0), size_t(1), size_t(100), in.size() - 1, in.size()}) {
        SCOPED_TRACE(cap);
        std::unique_ptr<uint8_t[]> out(new uint8_t[cap ? cap : 1]);
        ULONG cb = 0xFFFF;
        LONG rc = CmpDecompressBufferBounded(c.out.data(), ULONG(c.out.size()), out.get(), ULONG(cap), &cb);
        EXPECT_EQ(rc, cap == in.size() ? CMP_OK : CMP_ERR_OUTPUT_FULL);
        EXPECT_LE(cb, cap);
        EXPECT_EQ(std::memcmp(out.get(), in.data(), cb), 0);
    }
    // Runs and matches that do not fit stop before them.
    Bytes s = Stream().Run(100, 1).bytes();
    uint8_t out[50];
    ULONG cb = 7;
    EXPECT_EQ(CmpDecompressBufferBounded(s.data(), ULONG(s.size()), out, sizeof out, &cb), CMP_ERR_OUTPUT_FULL);
    EXPECT_EQ(cb, 0u);
}

// A stream and the output it stands for, written item by item.
struct Built {
    Stream s;
    Bytes out;
    Built& Literals(size_t n, uint8_t first)
    {
        for (size_t i = 0; i < n; ++i) {
            s.Literal(uint8_t(first + i * 7));
            out.push_back(uint8_t(first + i * 7));
        }
        return *this;
    }
    Built& Match(unsigned count, unsigned offset)
    {
        s.Match(count, offset);
        for (unsigned i = 0; i < count; ++i) out.push_back(out[out.size() - offset]);  // byte by byte
        return *this;
    }
};

TEST(Decompress, MatchesLongerThanTheirOffsetRepeatTheirPattern)
{
    // Every short offset (the format's offsets start at 3), with counts below, at and past the
    // offset; far from the end of the stream (the 16-byte path) and as its last item.
    for (unsigned offset = 3; offset <= 16; ++offset)
        for (unsigned count : {3u, offset - 1, offset, offset + 1, 2 * offset + 1, 15u, 16u, 17u, 100u, 271u}) {
            if (count < 3) continue;
            for (bool last : {false, true}) {
                SCOPED_TRACE(testing::Message() << "offset " << offset << ", count " << count << (last ? ", last" : ""));
                Built b;
                b.Literals(20, 1).Match(count, offset);
                if (!last) b.Literals(150, 9);
                const Bytes s = b.s.bytes();
                EXPECT_EQ(Decompress(s, b.out.size()), b.out);
                // Bounded to the byte: exactly enough room, and one byte less.
                if (last) {
                    Bytes out(b.out.size());
                    ULONG cb = 0;
                    EXPECT_EQ(CmpDecompressBufferBounded(s.data(), ULONG(s.size()), out.data(), ULONG(out.size()), &cb), CMP_OK);
                    EXPECT_EQ(cb, out.size());
                    EXPECT_EQ(out, b.out);
                    EXPECT_EQ(CmpDecompressBufferBounded(s.data(), ULONG(s.size()), out.data(), ULONG(out.size() - 1), &cb),
                              CMP_ERR_OUTPUT_FULL);
                    EXPECT_EQ(cb, 20u);
                }
            }
        }
}

TEST(Decompress, ItemsEndingAtTheBound)
{
    // A literal stretch or a match whose last byte is the last byte of room, at every distance
    // from the end of the stream, so both the 16-byte path and the careful one meet the bound.
    for (size_t tail = 0; tail <= 120; tail += 3)
        for (bool match : {false, true}) {
            SCOPED_TRACE(testing::Message() << "tail " << tail << (match ? ", match" : ", literals"));
            Built b;
            b.Literals(40, 3);
            if (match) b.Match(12, 30);
            else b.Literals(13, 77);
            const size_t bound = b.out.size();
            b.Literals(tail, 5);
            if (tail) b.Match(15, 20).Literals(tail, 11);
            const Bytes s = b.s.bytes();
            EXPECT_EQ(Decompress(s, b.out.size()), b.out);
            Bytes out(bound);
            ULONG cb = 0;
            const LONG rc = CmpDecompressBufferBounded(s.data(), ULONG(s.size()), out.data(), ULONG(bound), &cb);
            EXPECT_EQ(rc, tail ? CMP_ERR_OUTPUT_FULL : CMP_OK);
            EXPECT_EQ(cb, bound);
            EXPECT_TRUE(std::equal(out.begin(), out.end(), b.out.begin()));
            // One byte less: the match stops before it, the literals at the bound.
            const LONG rc2 = CmpDecompressBufferBounded(s.data(), ULONG(s.size()), out.data(), ULONG(bound - 1), &cb);
            EXPECT_EQ(rc2, CMP_ERR_OUTPUT_FULL);
            EXPECT_EQ(cb, match ? 40u : bound - 1);
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + cb, b.out.begin()));
        }
}

// The decoder written plainly, an item and a byte at a time: what both calls must produce,
// bounded to room bytes (SIZE_MAX: unbounded).
LONG PlainDecode(const Bytes& in, size_t room, Bytes& out)
{
    out.clear();
    size_t ip = 0;
    unsigned bits = 0;
    uint16_t ctrl = 0;
    while (ip < in.size()) {
        if (bits == 0) {
            if (in.size() - ip < 3) return CMP_ERR_CORRUPT;
            std::memcpy(&ctrl, &in[ip], 2);
            ip += 2;
            bits = 16;
        }
        const bool coded = ctrl & 0x8000;
        ctrl = uint16_t(ctrl << 1);
        --bits;
        if (!coded) {
            if (out.size() == room) return CMP_ERR_OUTPUT_FULL;
            out.push_back(in[ip++]);
            continue;
        }
        const unsigned h = in[ip] >> 4, n = in[ip] & 15;
        const size_t need = (h == 1 || h == 2) ? 3 : 2;
        if (in.size() - ip < need) return CMP_ERR_CORRUPT;
        if (h <= 1) {
            const size_t count = h == 0 ? n + 3 : n + 16 * size_t(in[ip + 1]) + 19;
            if (count > room - out.size()) return CMP_ERR_OUTPUT_FULL;
            out.insert(out.end(), count, in[ip + need - 1]);
        } else {
            const size_t offset = n + 3 + 16 * size_t(in[ip + 1]);
            const size_t count = h == 2 ? size_t(in[ip + 2]) + 16 : h;
            if (offset > out.size()) return CMP_ERR_CORRUPT;
            if (count > room - out.size()) return CMP_ERR_OUTPUT_FULL;
            for (size_t i = 0; i < count; ++i) out.push_back(out[out.size() - offset]);
        }
        ip += need;
    }
    return CMP_OK;
}

// Both calls against the plain decoder, on random streams of every item (sound ones, with
// matches of every offset and length, and random bytes), each in a buffer of exactly its size
// so that a write past either end is caught under the sanitizers, at random capacities.
TEST(Decompress, AgreesWithThePlainDecoder)
{
    std::mt19937 rng(2718);
    auto pick = [&](size_t lo, size_t hi) { return lo + size_t(rng() % (hi - lo + 1)); };
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE(round);
        Bytes stream;
        if (round % 4 == 3) {
            stream.resize(pick(0, 400));
            for (uint8_t& b : stream) b = uint8_t(rng());
        } else {
            Stream st;
            size_t produced = 0;
            const size_t items = pick(1, 200);
            for (size_t i = 0; i < items; ++i) {
                const unsigned kind = unsigned(rng() % 10);
                if (kind < 4 || produced < 3) {
                    st.Literal(uint8_t(rng()));
                    produced += 1;
                } else if (kind < 7) {
                    const unsigned offset = unsigned(pick(3, std::min<size_t>(produced, rng() % 2 ? 20 : 4098)));
                    const unsigned count = unsigned(rng() % 3 ? pick(3, 15) : pick(16, 271));
                    st.Match(count, offset);
                    produced += count;
                } else {
                    const unsigned count = unsigned(rng() % 3 ? pick(3, 18) : pick(19, 600));
                    st.Run(count, uint8_t(rng()));
                    produced += count;
                }
            }
            stream = st.bytes();
        }
        std::unique_ptr<uint8_t[]> in(new uint8_t[stream.size() + 1]);
        if (!stream.empty()) std::memcpy(in.get(), stream.data(), stream.size());

        Bytes want;
        const LONG rcWhole = PlainDecode(stream, SIZE_MAX, want);
        if (rcWhole == CMP_OK) {
            std::unique_ptr<uint8_t[]> out(new uint8_t[want.size() + 1]);
            ULONG cb = 0;
            ASSERT_EQ(CmpDecompressBuffer(in.get(), ULONG(stream.size()), out.get(), &cb), CMP_OK);
            ASSERT_EQ(cb, want.size());
            ASSERT_TRUE(std::equal(want.begin(), want.end(), out.get()));
        }
        const size_t whole = want.size();
        for (size_t room : {whole, whole ? whole - 1 : 0, pick(0, whole + 40)}) {
            Bytes bounded;
            const LONG rc = PlainDecode(stream, room, bounded);
            std::unique_ptr<uint8_t[]> out(new uint8_t[room ? room : 1]);
            ULONG cb = 0xFFFF;
            ASSERT_EQ(CmpDecompressBufferBounded(in.get(), ULONG(stream.size()), out.get(), ULONG(room), &cb), rc) << room;
            ASSERT_EQ(cb, bounded.size()) << room;
            ASSERT_TRUE(std::equal(bounded.begin(), bounded.end(), out.get())) << room;
        }
    }
}

TEST(Compress, NullArguments)
{
    Bytes in = Text(100), out(100);
    ULONG cb = 0;
    std::vector<const BYTE*> hash(16);
    EXPECT_EQ(CmpCompressBuffer(in.data(), 100, nullptr, 16, out.data(), &cb), CMP_ERR_ARGUMENT);
    EXPECT_EQ(CmpCompressBuffer(in.data(), 100, hash.data(), 0, out.data(), &cb), CMP_ERR_ARGUMENT);
    EXPECT_EQ(CmpCompressBuffer(nullptr, 100, hash.data(), 16, out.data(), &cb), CMP_ERR_ARGUMENT);
    EXPECT_EQ(CmpCompressBuffer(in.data(), 100, hash.data(), 16, nullptr, &cb), CMP_ERR_ARGUMENT);
    EXPECT_EQ(CmpCompressBuffer(in.data(), 100, hash.data(), 16, out.data(), nullptr), CMP_ERR_ARGUMENT);
    EXPECT_EQ(CmpDecompressBuffer(in.data(), 100, out.data(), nullptr), CMP_ERR_ARGUMENT);
    EXPECT_EQ(CmpDecompressBuffer(nullptr, 100, out.data(), &cb), CMP_ERR_ARGUMENT);
    EXPECT_EQ(CmpDecompressBuffer(in.data(), 100, nullptr, &cb), CMP_ERR_ARGUMENT);
    EXPECT_EQ(CmpDecompressBufferBounded(in.data(), 100, nullptr, 10, &cb), CMP_ERR_ARGUMENT);
}

}  // namespace
