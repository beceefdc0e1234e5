// X-block decoding: 63 big-endian frames of first differences into 32-bit samples, checked
// against the block's own last value. Viewers decode every block they show, so the frame loop
// dispatches once per data word and unrolls the differences of each code.
#include "base/common.h"
#include "qelacq.h"

namespace {

constexpr size_t kFrameBytes = 64;
constexpr size_t kFrame0 = XBL_HEADER_BYTES;

// Running values wrap in 32-bit two's complement, so they are kept unsigned.
inline uint32_t S8(uint8_t b) { return uint32_t(int32_t(int8_t(b))); }
inline uint32_t S16(const uint8_t* p) { return uint32_t(int32_t(int16_t(qel::LoadBE16(p)))); }

// Decodes nWords consecutive data words; codes holds their codes in its highest bits, first
// word first. Every difference is applied. Returns the running value; *pOut advances past the
// stored samples (kStore) and *pCount grows by the number of samples.
template <bool kStore>
inline uint32_t DecodeWords(const uint8_t* w, int nWords, uint32_t codes, uint32_t v, int32_t** pOut,
                            uint32_t* pCount)
{
    int32_t* out = kStore ? *pOut : nullptr;
    uint32_t n = 0;
    for (int i = 0; i < nWords; ++i, w += 4, codes <<= 2) {
        switch (codes >> 30) {
        case 0:
            break;
        case 1: {
            uint32_t v1 = v + S8(w[0]);
            uint32_t v2 = v1 + S8(w[1]);
            uint32_t v3 = v2 + S8(w[2]);
            v = v3 + S8(w[3]);
            if constexpr (kStore) {
                out[0] = int32_t(v1);
                out[1] = int32_t(v2);
                out[2] = int32_t(v3);
                out[3] = int32_t(v);
                out += 4;
            }
            n += 4;
            break;
        }
        case 2: {
            uint32_t v1 = v + S16(w);
            v = v1 + S16(w + 2);
            if constexpr (kStore) {
                out[0] = int32_t(v1);
                out[1] = int32_t(v);
                out += 2;
            }
            n += 2;
            break;
        }
        default:
            v += qel::LoadBE32(w);
            if constexpr (kStore) *out++ = int32_t(v);
            n += 1;
            break;
        }
    }
    if constexpr (kStore) *pOut = out;
    *pCount += n;
    return v;
}

template <bool kStore>
uint32_t DecodeBlock(const uint8_t* blk, int32_t* out, uint32_t* pCount)
{
    const uint8_t* f0 = blk + kFrame0;
    const uint32_t ctrl0 = qel::LoadBE32(f0);
    uint32_t v = qel::LoadBE32(f0 + 4);

    // Frame 0's first data word (word 3, code position 1) loses its first difference.
    const uint8_t* w = f0 + 12;
    switch ((ctrl0 >> 28) & 3) {
    case 1:
        v += S8(w[1]);
        if constexpr (kStore) *out++ = int32_t(v);
        v += S8(w[2]);
        if constexpr (kStore) *out++ = int32_t(v);
        v += S8(w[3]);
        if constexpr (kStore) *out++ = int32_t(v);
        *pCount += 3;
        break;
    case 2:
        v += S16(w + 2);
        if constexpr (kStore) *out++ = int32_t(v);
        *pCount += 1;
        break;
    default:  // code 3 is skipped whole, code 0 holds nothing
        break;
    }
    // Frame 0's words 4 to 15 take their codes from positions 2 to 13.
    v = DecodeWords<kStore>(f0 + 16, 12, ctrl0 << 4, v, &out, pCount);
    // Frames 1 to 62: words 1 to 15, code positions 1 to 15.
    const uint8_t* f = f0 + kFrameBytes;
    for (int k = 1; k < XBL_FRAMES; ++k, f += kFrameBytes)
        v = DecodeWords<kStore>(f + 4, 15, qel::LoadBE32(f) << 2, v, &out, pCount);
    return v;
}

}  // namespace

extern "C" QEL_API ULONG XblDecompressXBlock(const void* pXBlock, ULONG* pulCount, LONG* alSamples)
{
    if (!pXBlock) return XBL_ERR_CHECK;
    const uint8_t* blk = static_cast<const uint8_t*>(pXBlock);
    uint32_t count = 0;
    const uint32_t last = alSamples ? DecodeBlock<true>(blk, alSamples, &count)
                                    : DecodeBlock<false>(blk, nullptr, &count);
    if (pulCount) *pulCount += count;
    return last == qel::LoadBE32(blk + kFrame0 + 8) ? 0 : XBL_ERR_CHECK;
}

extern "C" QEL_API ULONG XblDecompressSubFrame(ULONG ulCode, const void* pWord, LONG* plValue,
                                               ULONG* pulCount, LONG** pplOut, BOOL fFirstPassed)
{
    if (!pWord || !plValue || ulCode < 1 || ulCode > 3) return 0;
    const uint8_t* w = static_cast<const uint8_t*>(pWord);
    uint32_t d[4];
    int n = 0;
    switch (ulCode) {
    case 1:
        for (int i = 0; i < 4; ++i) d[n++] = S8(w[i]);
        break;
    case 2:
        d[n++] = S16(w);
        d[n++] = S16(w + 2);
        break;
    default:
        d[n++] = qel::LoadBE32(w);
        break;
    }
    LONG* out = pplOut ? *pplOut : nullptr;
    uint32_t v = uint32_t(*plValue);
    for (int i = fFirstPassed ? 0 : 1; i < n; ++i) {
        v += d[i];
        if (out) *out++ = LONG(v);
        if (pulCount) ++*pulCount;
    }
    *plValue = LONG(v);
    if (out) *pplOut = out;
    return 0;
}
