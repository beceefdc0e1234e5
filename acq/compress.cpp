// Byte-buffer compression: runs and back-references under 16-bit control words, in the coded
// format of Ross Data Compression.
//
// Items (first byte split into high nibble H and low nibble N):
//   literal      control bit 0   the byte
//   short run    H 0             N = count - 3, then the byte                 (3..18)
//   long run     H 1             N, next byte: count - 19 (low 4, high 8 bits), then the byte
//   long match   H 2             N, next byte: offset - 3; then count - 16     (16..271)
//   short match  H = count       N, next byte: offset - 3                      (3..15)
// The control word is kept in host byte order.
#include "base/common.h"
#include "qelacq.h"

#include <algorithm>

namespace {

constexpr size_t kMinInput = 19;     // shorter inputs are copied
constexpr size_t kMaxRun = 4114;
constexpr size_t kMaxMatch = 271;
constexpr size_t kMaxOffset = 4098;
constexpr size_t kLimitSlack = 48;   // 16 items of at most 3 bytes

inline void StoreHost16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline uint16_t LoadHost16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// The number of leading bytes that a and b share, at most limit; both ranges must be readable
// for limit bytes.
inline size_t CommonPrefix(const uint8_t* a, const uint8_t* b, size_t limit)
{
    size_t n = 0;
    for (; n + 8 <= limit; n += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (const uint64_t d = x ^ y)
            return n + size_t(qel::HostIsBigEndian() ? __builtin_clzll(d) : __builtin_ctzll(d)) / 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

// Copies n bytes from src to dst (n <= 16) with loads done before stores, so that a source
// that ends where the destination starts is read correctly.
inline void CopySmall(uint8_t* dst, const uint8_t* src, size_t n)
{
    if (n >= 8) {
        uint64_t a, b;
        std::memcpy(&a, src, 8);
        std::memcpy(&b, src + n - 8, 8);
        std::memcpy(dst, &a, 8);
        std::memcpy(dst + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, src, 4);
        std::memcpy(&b, src + n - 4, 4);
        std::memcpy(dst, &a, 4);
        std::memcpy(dst + n - 4, &b, 4);
    } else {
        for (size_t i = 0; i < n; ++i) dst[i] = src[i];
    }
}

template <bool kBounded>
inline bool Fits(const uint8_t* op, const uint8_t* oend, size_t n)
{
    if constexpr (kBounded)
        return n <= size_t(oend - op);
    else
        return true;
}

inline void Copy16(uint8_t* dst, const uint8_t* src)
{
    uint8_t t[16];
    std::memcpy(t, src, 16);
    std::memcpy(dst, t, 16);
}

// Copies a match of count bytes from offset bytes back that reaches into itself (offset <
// count; never written by the compressor): the bytes from op - offset repeat with period offset,
// so once some are written a copy may take a whole multiple of the period at a time from as far
// back, and the piece doubles with every step.
inline void CopyRepeating(uint8_t* op, size_t offset, size_t count)
{
    for (size_t step = offset; count > 0; step *= 2) {
        const size_t n = std::min(step, count);
        std::memcpy(op, op - step, n);  // source and destination are step >= n apart
        op += n;
        count -= n;
    }
}

// The items of a group in order: the control word reversed, so that the next coded item is the
// lowest set bit, found without waiting for the items before it.
inline uint32_t Reverse16(uint32_t w)
{
    static constexpr auto kTable = [] {
        struct {
            uint8_t b[256];
        } t{};
        for (unsigned i = 0; i < 256; ++i) {
            unsigned r = 0;
            for (unsigned k = 0; k < 8; ++k) r |= ((i >> k) & 1) << (7 - k);
            t.b[i] = uint8_t(r);
        }
        return t;
    }();
    return uint32_t(kTable.b[w & 0xFF]) << 8 | kTable.b[(w >> 8) & 0xFF];
}

// Away from the ends, a whole group at a time: each step copies the literals before the next
// coded item (16 bytes of input, perhaps none of them wanted) and then decodes the item, so
// which of the two comes next is never a branch. Copies are whole 16- and 32-byte pieces whose
// excess the following items overwrite. A group needs at most 50 bytes of input; with kFastInput
// bytes left at its start, a sound stream still holds at least 48 bytes of output after any of
// its items (at most five control words among 64 bytes, every item producing at least its own
// size), so the excess stays inside the output even when the caller cannot say how large it is.
// Bounded, a group starts only with room for sixteen short items and their excess; a long item
// is written exactly and ends the fast path when the room left is less.
constexpr size_t kFastInput = 2 + 48 + 16 + 64;
constexpr size_t kFastOutput = 16 * 18 + 32;

// kBounded: stop at oend. Without it, oend is not used and the caller vouches for the room.
template <bool kBounded>
LONG Decompress(const uint8_t* ip, const uint8_t* iend, uint8_t* const ostart, uint8_t* oend, ULONG* pcbOut)
{
    uint8_t* op = ostart;
    uint32_t ctrl = 0;  // the current item's bit at bit 31
    unsigned bits = 0;  // items left in the group
    LONG rc = CMP_OK;

    while (size_t(iend - ip) >= kFastInput && (!kBounded || size_t(oend - op) >= kFastOutput)) {
        const uint32_t word = LoadHost16(ip);
        ip += 2;
        uint32_t coded = Reverse16(word) | 0x10000u;  // item i's bit at bit i; the end of the group at 16
        unsigned at = 0;                               // items done
        for (;;) {
            const unsigned next = unsigned(__builtin_ctz(coded));
            const unsigned k = next - at;  // literals before it
            Copy16(op, ip);
            op += k;
            ip += k;
            if (next == 16) break;
            coded &= coded - 1;
            at = next + 1;
            const unsigned b0 = ip[0], b1 = ip[1];
            const size_t h = b0 >> 4;
            const size_t offset = (b0 & 15) + 3 + 16 * size_t(b1);
            if (h >= 3 && offset <= size_t(op - ostart) && h <= offset) [[likely]] {  // short match
                Copy16(op, op - offset);
                op += h;
                ip += 2;
                continue;
            }
            if (h == 0) {  // short run
                uint8_t t[32];
                std::memset(t, int(b1), 32);
                std::memcpy(op, t, 32);
                op += b0 + 3;
                ip += 2;
                continue;
            }
            // Long items, matches longer than their offset and corrupt ones, tested as in the
            // careful loop below.
            size_t count;
            if (h == 1) {
                count = (b0 & 15) + 16 * size_t(b1) + 19;
                if (!Fits<kBounded>(op, oend, count)) {
                    rc = CMP_ERR_OUTPUT_FULL;
                    goto done;
                }
                std::memset(op, ip[2], count);
                ip += 3;
            } else {
                if (offset > size_t(op - ostart)) {
                    rc = CMP_ERR_CORRUPT;
                    goto done;
                }
                count = h == 2 ? size_t(ip[2]) + 16 : h;
                if (!Fits<kBounded>(op, oend, count)) {
                    rc = CMP_ERR_OUTPUT_FULL;
                    goto done;
                }
                if (count <= offset)
                    std::memcpy(op, op - offset, count);
                else
                    CopyRepeating(op, offset, count);
                ip += h == 2 ? 3 : 2;
            }
            op += count;
            if (kBounded && size_t(oend - op) < kFastOutput) {
                // The rest of the group in the careful loop.
                ctrl = (word << 16) << at;
                bits = 16 - at;
                goto careful;
            }
        }
    }

careful:
    // The last items: every length tested.
    while (ip < iend) {
        if (bits == 0) {
            if (iend - ip < 3) {  // a control word needs 2 bytes and at least one item
                rc = CMP_ERR_CORRUPT;
                break;
            }
            ctrl = uint32_t(LoadHost16(ip)) << 16;
            ip += 2;
            bits = 16;
        }
        if (!(ctrl & 0x80000000u)) {
            // A stretch of literals: every 0 bit up to the next coded item, as far as input goes.
            size_t k = size_t(__builtin_clz(ctrl | (0x80000000u >> bits)));
            k = std::min(k, size_t(iend - ip));
            if constexpr (kBounded) {
                if (k > size_t(oend - op)) {
                    k = size_t(oend - op);
                    if (k) std::memcpy(op, ip, k);
                    op += k;
                    rc = CMP_ERR_OUTPUT_FULL;
                    break;
                }
            }
            CopySmall(op, ip, k);
            op += k;
            ip += k;
            ctrl <<= k;
            bits -= unsigned(k);
            continue;
        }
        ctrl <<= 1;
        --bits;

        const unsigned h = ip[0] >> 4, n = ip[0] & 15;
        const size_t need = (h == 1 || h == 2) ? 3 : 2;
        if (size_t(iend - ip) < need) {
            rc = CMP_ERR_CORRUPT;
            break;
        }
        size_t count;
        if (h <= 1) {  // a run
            count = h == 0 ? n + 3 : n + 16 * size_t(ip[1]) + 19;
            if (!Fits<kBounded>(op, oend, count)) {
                rc = CMP_ERR_OUTPUT_FULL;
                break;
            }
            std::memset(op, ip[need - 1], count);
        } else {  // a match
            const size_t offset = n + 3 + 16 * size_t(ip[1]);
            count = h == 2 ? size_t(ip[2]) + 16 : h;
            if (offset > size_t(op - ostart)) {
                rc = CMP_ERR_CORRUPT;
                break;
            }
            if (!Fits<kBounded>(op, oend, count)) {
                rc = CMP_ERR_OUTPUT_FULL;
                break;
            }
            if (count <= offset)
                std::memcpy(op, op - offset, count);
            else  // never written by the compressor: the pattern repeats
                CopyRepeating(op, offset, count);
        }
        op += count;
        ip += need;
    }
done:
    *pcbOut = ULONG(op - ostart);
    return rc;
}

// Hashes are computed a window at a time, ahead of the items: they do not depend on how the
// input is coded, and a whole window is computed faster than one position at a time.
constexpr size_t kHashWindow = 1024;
// Away from the end the compressor reads ahead without testing the length left.
constexpr size_t kFastLeft = 16;

inline uint32_t Hash(uint32_t w)  // w: the next three bytes, first in the low byte
{
    return (((w & 15) << 8) | ((w >> 8) & 0xFF)) ^ (((w & 0xFF) >> 4) | ((w >> 16) << 4));
}

// Hash() of the three bytes at each of the n positions from p, masked (p[n + 1] must be
// readable). Written byte by byte rather than through Hash(), which keeps it vectorised.
void HashWindow(const uint8_t* p, size_t n, uint32_t mask, uint16_t* h)
{
    for (size_t i = 0; i < n; ++i)
        h[i] = uint16_t(((((p[i] & 15u) << 8) | p[i + 1]) ^ ((p[i] >> 4) | (unsigned(p[i + 2]) << 4))) & mask);
}

// A run of count (3..4114) bytes c.
inline uint8_t* EmitRun(uint8_t* op, size_t count, uint8_t c)
{
    if (count <= 18) {
        op[0] = uint8_t(count - 3);
        op[1] = c;
        return op + 2;
    }
    const size_t k = count - 19;
    op[0] = uint8_t(0x10 | (k & 15));
    op[1] = uint8_t(k >> 4);
    op[2] = c;
    return op + 3;
}

// A match of count (3..271) bytes at offset g + 3.
inline uint8_t* EmitMatch(uint8_t* op, size_t count, size_t g)
{
    if (count <= 15) {
        op[0] = uint8_t((count << 4) | (g & 15));
        op[1] = uint8_t(g >> 4);
        return op + 2;
    }
    op[0] = uint8_t(0x20 | (g & 15));
    op[1] = uint8_t(g >> 4);
    op[2] = uint8_t(count - 16);
    return op + 3;
}

// The compressor's position in its input and output, and the current group: its control word
// under a marker bit that reaches bit 16 when the group is full, and the word's place.
struct Coder {
    const uint8_t* in;
    const uint8_t* ip;
    uint8_t* op;
    uint32_t ctrl;
    uint8_t* ctrlAt;

    // Before an item: a full group's control word is stored and the next one's place reserved.
    // False once the output has passed out + len - kLimitSlack: the input does not compress.
    [[gnu::always_inline]] bool Group(const uint8_t* out, size_t len)
    {
        if (!(ctrl & 0x10000u)) return true;
        StoreHost16(ctrlAt, uint16_t(ctrl));
        ctrlAt = op;
        op += 2;
        ctrl = 1;
        return size_t(op - out) + kLimitSlack <= len;
    }
    void Literal()
    {
        *op++ = *ip++;
        ctrl <<= 1;
    }
    // The run of three or more of the current byte, with left bytes remaining.
    [[gnu::always_inline]] void Run(size_t left)
    {
        const size_t count = 1 + CommonPrefix(ip, ip + 1, std::min(left, kMaxRun) - 1);
        op = EmitRun(op, count, *ip);
        ctrl = (ctrl << 1) | 1;
        ip += count;
    }
    // A match of count bytes with the position gap bytes back.
    [[gnu::always_inline]] void Match(size_t count, size_t gap)
    {
        op = EmitMatch(op, count, gap - 3);
        ctrl = (ctrl << 1) | 1;
        ip += count;
    }
    // The match with the hash entry cand, whose three bytes w are at ip, if there is one. An
    // entry that names no position 3..4098 bytes back in this input (empty, or left from another
    // input) gives an offset out of range. A match cannot reach into itself.
    bool TryMatch(const uint8_t* cand, uint32_t w, size_t left)
    {
        const size_t gap = size_t(reinterpret_cast<uintptr_t>(ip) - reinterpret_cast<uintptr_t>(cand));
        if (!(gap - 3 <= kMaxOffset - 3 && gap <= size_t(ip - in) && (qel::LoadLE32(cand) & 0xFFFFFFu) == w))
            return false;
        Match(3 + CommonPrefix(cand + 3, ip + 3, std::min({left, gap, kMaxMatch}) - 3), gap);
        return true;
    }
};

// Codes the items that start before stop, with hashes[0] the masked hash at k.ip and a hash
// for every position up to stop; stop is at most end - kFastLeft + 1, so every read here stays
// in the input, and at least 3 bytes lie before k.ip. kFar: k.ip is kMaxOffset or more bytes
// into the input, so every entry in reach lies in it. Returns false when the input does not
// compress.
//
// The hash entry of the position after each item is read with the item's own, so an item that
// follows a literal has its candidate at hand. The two states, after a literal and after a run
// or match, are two places in the loop rather than a flag: each has its own branches. The steps
// before the test are written out in both (shared through a helper they ran 2-3% slower).
template <bool kFar>
[[gnu::noinline]] bool CodeWindow(Coder& k, const BYTE** tab, const uint16_t* hashes, const uint8_t* stop,
                                  const uint8_t* end, const uint8_t* out, size_t len)
{
    Coder c = k;                  // kept in registers
    const uint16_t* hp = hashes;  // the hash at c.ip
    const uint8_t* cand;          // the entry for c.ip
    const uint8_t* next;          // the entry for c.ip + 1, read with c.ip's
    uint64_t q;                   // the eight bytes at c.ip
    bool fits = true;

    for (;;) {
        // After a run or a match: the entry is read here.
        if (c.ip >= stop) break;
        if (!c.Group(out, len)) {
            fits = false;
            break;
        }
        q = qel::LoadLE64(c.ip);
        if (((q ^ (q >> 8)) & 0xFFFFu) == 0) [[unlikely]] {
            const uint8_t* const at = c.ip;
            c.Run(size_t(end - at));
            hp += c.ip - at;
            continue;
        }
        cand = tab[hp[0]];
    test:
        tab[hp[0]] = c.ip;  // replaced before it is tested
        next = tab[hp[1]];
        {
            const uint8_t* const ip = c.ip;
            const size_t reach = kFar ? kMaxOffset : std::min(size_t(ip - c.in), kMaxOffset);
            // In reach: from ip - reach to ip - 3, tested without waiting for the offset.
            const uintptr_t lo = reinterpret_cast<uintptr_t>(ip) - reach;
            if (reinterpret_cast<uintptr_t>(cand) - lo <= reach - 3) {
                // Eight bytes at once: the first three decide, the rest give the length.
                const uint64_t x = qel::LoadLE64(cand) ^ q;
                if ((x & 0xFFFFFFu) == 0) {
                    const size_t gap = size_t(ip - cand);
                    size_t count;
                    if (x != 0 && gap >= 8) [[likely]] {
                        count = unsigned(__builtin_ctzll(x)) >> 3;
                    } else {
                        const size_t limit = std::min({size_t(end - ip), gap, kMaxMatch});
                        if (x != 0)
                            count = std::min(size_t(unsigned(__builtin_ctzll(x)) >> 3), limit);
                        else
                            count = limit <= 8 ? limit : 8 + CommonPrefix(cand + 8, ip + 8, limit - 8);
                    }
                    c.Match(count, gap);
                    hp += count;
                    continue;
                }
            }
        }
        c.Literal();
        ++hp;
        // After a literal: the entry was read with the literal's.
        if (c.ip >= stop) break;
        if (!c.Group(out, len)) {
            fits = false;
            break;
        }
        q = qel::LoadLE64(c.ip);
        if (((q ^ (q >> 8)) & 0xFFFFu) == 0) [[unlikely]] {
            const uint8_t* const at = c.ip;
            c.Run(size_t(end - at));
            hp += c.ip - at;
            continue;
        }
        cand = next;
        goto test;
    }
    k = c;
    return fits;
}

}  // namespace

extern "C" QEL_API LONG CmpCompressBuffer(const void* pIn, ULONG cbIn, const BYTE** apbHash, ULONG cHashEntries,
                                          void* pOut, ULONG* pcbOut)
{
    if (!pcbOut || (cbIn && (!pIn || !pOut))) return CMP_ERR_ARGUMENT;
    const uint8_t* const in = static_cast<const uint8_t*>(pIn);
    uint8_t* const out = static_cast<uint8_t*>(pOut);
    const size_t len = cbIn;
    if (len < kMinInput) {
        if (len) std::memcpy(out, in, len);
        *pcbOut = cbIn;
        return CMP_STORED_SHORT;
    }
    if (!apbHash || cHashEntries == 0) return CMP_ERR_ARGUMENT;

    const uint32_t mask = cHashEntries - 1;  // hash & mask < cHashEntries for any count
    const uint8_t* const end = in + len;
    Coder k{in, in, out + 2, 1, out};
    uint16_t hashes[kHashWindow + 1];
    auto stored = [&] {
        std::memcpy(out, in, len);
        *pcbOut = cbIn;
        return CMP_STORED;
    };

    while (k.ip < end) {
        const uint8_t* const ip = k.ip;
        const size_t left = size_t(end - ip);
        if (left >= kFastLeft && ip - in >= 3) [[likely]] {
            // Away from the ends: a window of hashes at a time.
            const size_t n = std::min(kHashWindow, left - kFastLeft + 1);
            HashWindow(ip, n + 1, mask, hashes);
            const bool fits = size_t(ip - in) >= kMaxOffset ? CodeWindow<true>(k, apbHash, hashes, ip + n, end, out, len)
                                                            : CodeWindow<false>(k, apbHash, hashes, ip + n, end, out, len);
            if (!fits) return stored();
            continue;
        }
        // Near the ends, one item at a time with every read checked.
        if (!k.Group(out, len)) return stored();
        if (left < 3) {  // too short for a run or a match
            k.Literal();
            continue;
        }
        const uint32_t w = (left >= 4 ? qel::LoadLE32(ip) : uint32_t(ip[0]) | uint32_t(ip[1]) << 8 | uint32_t(ip[2]) << 16) & 0xFFFFFFu;
        if (w == uint32_t(ip[0]) * 0x010101u) {
            k.Run(left);
            continue;
        }
        const uint32_t hash = Hash(w) & mask;
        const uint8_t* cand = apbHash[hash];
        apbHash[hash] = ip;
        if (!k.TryMatch(cand, w, left)) k.Literal();
    }
    while (!(k.ctrl & 0x10000u)) k.ctrl <<= 1;  // the last group's unused bits are 0
    StoreHost16(k.ctrlAt, uint16_t(k.ctrl));
    *pcbOut = ULONG(k.op - out);
    return CMP_OK;
}

extern "C" QEL_API LONG CmpDecompressBuffer(const void* pIn, ULONG cbIn, void* pOut, ULONG* pcbOut)
{
    if (!pcbOut) return CMP_ERR_ARGUMENT;
    *pcbOut = 0;
    if (cbIn == 0) return CMP_OK;
    if (!pIn || !pOut) return CMP_ERR_ARGUMENT;
    const uint8_t* in = static_cast<const uint8_t*>(pIn);
    return Decompress<false>(in, in + cbIn, static_cast<uint8_t*>(pOut), nullptr, pcbOut);
}

extern "C" QEL_API LONG CmpDecompressBufferBounded(const void* pIn, ULONG cbIn, void* pOut, ULONG cbOutMax,
                                                   ULONG* pcbOut)
{
    if (!pcbOut) return CMP_ERR_ARGUMENT;
    *pcbOut = 0;
    if (cbIn == 0) return CMP_OK;
    if (!pIn || (!pOut && cbOutMax)) return CMP_ERR_ARGUMENT;
    const uint8_t* in = static_cast<const uint8_t*>(pIn);
    uint8_t* out = static_cast<uint8_t*>(pOut);
    return Decompress<true>(in, in + cbIn, out, out + cbOutMax, pcbOut);
}
