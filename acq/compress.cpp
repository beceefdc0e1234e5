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

inline bool Earlier(const uint8_t* cand, const uint8_t* begin, const uint8_t* cur)
{
    // Entries the caller did not clear may point anywhere: only positions of this input count.
    const uintptr_t c = reinterpret_cast<uintptr_t>(cand);
    return c >= reinterpret_cast<uintptr_t>(begin) && c < reinterpret_cast<uintptr_t>(cur);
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

// kBounded: stop at oend. Without it, oend is not used and the caller vouches for the room.
template <bool kBounded>
LONG Decompress(const uint8_t* ip, const uint8_t* iend, uint8_t* const ostart, uint8_t* oend, ULONG* pcbOut)
{
    uint8_t* op = ostart;
    uint32_t ctrl = 0;  // the current item's bit at bit 31
    unsigned bits = 0;  // items left in the group
    LONG rc = CMP_OK;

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
            if (k == 1)
                *op = *ip;
            else
                std::memcpy(op, ip, k);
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
        if (h < 2) {  // runs
            size_t count;
            uint8_t c;
            if (h == 0) {
                count = n + 3;
                c = ip[1];
            } else {
                count = n + 16 * size_t(ip[1]) + 19;
                c = ip[2];
            }
            if (!Fits<kBounded>(op, oend, count)) {
                rc = CMP_ERR_OUTPUT_FULL;
                break;
            }
            std::memset(op, c, count);
            op += count;
            ip += need;
            continue;
        }
        const size_t offset = n + 3 + 16 * size_t(ip[1]);
        const size_t count = h == 2 ? size_t(ip[2]) + 16 : h;
        if (offset > size_t(op - ostart)) {
            rc = CMP_ERR_CORRUPT;
            break;
        }
        if (!Fits<kBounded>(op, oend, count)) {
            rc = CMP_ERR_OUTPUT_FULL;
            break;
        }
        const uint8_t* src = op - offset;
        if (count <= offset) {
            if (count <= 16)
                CopySmall(op, src, count);
            else
                std::memcpy(op, src, count);
        } else {
            // The compressor never writes such a match; a stream that does repeats its pattern.
            for (size_t i = 0; i < count; ++i) op[i] = src[i];
        }
        op += count;
        ip += need;
    }
    *pcbOut = ULONG(op - ostart);
    return rc;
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
    const uint8_t* ip = in;
    size_t ctrlPos = 0, op = 2;
    uint32_t ctrl = 0;
    unsigned items = 0;

    while (ip < end) {
        if (items == 16) {
            StoreHost16(out + ctrlPos, uint16_t(ctrl));
            ctrlPos = op;
            op += 2;
            items = 0;
            ctrl = 0;
            if (op + kLimitSlack > len) {
                std::memcpy(out, in, len);
                *pcbOut = cbIn;
                return CMP_STORED;
            }
        }
        ++items;

        // A run of the current byte.
        const uint8_t c = *ip;
        const uint8_t* r = ip + 1;
        const uint8_t* rend = end - ip > ptrdiff_t(kMaxRun) ? ip + kMaxRun : end;
        while (r < rend && *r == c) ++r;
        size_t count = size_t(r - ip);
        if (count >= 3) {
            if (count <= 18) {
                out[op++] = uint8_t(count - 3);
                out[op++] = c;
            } else {
                const size_t k = count - 19;
                out[op++] = uint8_t(0x10 | (k & 15));
                out[op++] = uint8_t(k >> 4);
                out[op++] = c;
            }
            ctrl = (ctrl << 1) | 1;
            ip = r;
            continue;
        }

        // A back-reference through the hash of the next three bytes.
        if (end - ip >= 3) {
            const uint32_t hash = ((((uint32_t(ip[0]) & 15) << 8) | ip[1]) ^ ((uint32_t(ip[0]) >> 4) | (uint32_t(ip[2]) << 4))) & mask;
            const uint8_t* cand = apbHash[hash];
            apbHash[hash] = ip;
            if (cand && Earlier(cand, in, ip) && size_t(ip - cand) <= kMaxOffset && *cand == c) {
                const uint8_t* p = cand;
                const uint8_t* q = ip;
                const uint8_t* qend = end - ip > ptrdiff_t(kMaxMatch) ? ip + kMaxMatch : end;
                while (q < qend && p < ip && *p == *q) ++p, ++q;
                count = size_t(q - ip);
                if (count >= 3) {
                    const size_t gap = size_t(ip - cand) - 3;
                    if (count <= 15) {
                        out[op++] = uint8_t((count << 4) | (gap & 15));
                        out[op++] = uint8_t(gap >> 4);
                    } else {
                        out[op++] = uint8_t(0x20 | (gap & 15));
                        out[op++] = uint8_t(gap >> 4);
                        out[op++] = uint8_t(count - 16);
                    }
                    ctrl = (ctrl << 1) | 1;
                    ip = q;
                    continue;
                }
            }
        }

        out[op++] = c;
        ctrl <<= 1;
        ++ip;
    }
    StoreHost16(out + ctrlPos, uint16_t(ctrl << (16 - items)));
    *pcbOut = ULONG(op);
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
