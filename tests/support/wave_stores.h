// Stores with known samples for the exchange-format tests: X-block rings, packet rings and
// Y-files written through the acquisition library's writers, with blocks and packets coded
// here in the plainest way (one 32-bit difference per data word), so that the readers under
// test meet data that their own writers did not make.
#pragma once

#include "base/common.h"
#include "qelacq.h"

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace qeltest {

struct Span {
    double t0;    // time of the first sample
    double rate;  // samples per second
    std::vector<LONG> s;
};

// A random walk with now and then a large step (differences stay inside 30 bits, which Steim-2
// carries).
inline std::vector<LONG> Walk(size_t n, unsigned seed, LONG start = 0)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> step(0.0, 300.0);
    std::uniform_int_distribution<int> rare(0, 499);
    std::vector<LONG> s(n);
    LONG v = start;
    for (auto& x : s) {
        LONG d = LONG(std::lround(step(rng)));
        if (rare(rng) == 0) d = (rng() & 1 ? 1 : -1) * LONG(100000 + rng() % 100000000);
        if (std::abs(int64_t(v) + d) > 1000000000) d = -d;
        v += d;
        x = v;
    }
    return s;
}

inline YFILE* Description(const char* sta, const char* loc, const char* cha, const char* net, double rate)
{
    auto make = [](size_t cb) { return MemAllocMem_(ULONG(cb), __LINE__, __FILE__); };
    auto* yf = static_cast<YFILE*>(make(sizeof(YFILE)));
    auto* si = static_cast<STNINFO*>(make(sizeof(STNINFO)));
    auto pad = [](char* dst, size_t cb, const char* src) {
        std::memset(dst, ' ', cb);
        std::memcpy(dst, src, strnlen(src, cb));
    };
    pad(si->StnLocChn.Station, 5, sta);
    pad(si->StnLocChn.Location, 2, loc);
    pad(si->StnLocChn.Channel, 3, cha);
    qel::CopyBounded(si->NetworkId, sizeof si->NetworkId, net);
    yf->StnInfo = si;
    yf->StnLocation = static_cast<STNLOCATION*>(make(sizeof(STNLOCATION)));
    auto* sp = static_cast<STNPARAMETERS*>(make(sizeof(STNPARAMETERS)));
    sp->SampleRate = float(rate);
    yf->StnParameters = sp;
    yf->DatabaseStation = static_cast<DATABASE*>(make(sizeof(DATABASE)));
    yf->DatabaseSeries = static_cast<DATABASE*>(make(sizeof(DATABASE)));
    yf->SeriesInfo = static_cast<SERIESINFO*>(make(sizeof(SERIESINFO)));
    return yf;
}

inline void FreeDescription(YFILE* yf)
{
    YflFree(yf);
    MemFreeMem_(yf);
}

// One X-block of up to 942 samples that follow the value x0: frame 0's first data word holds
// the difference the decoder passes over, every other word one difference.
inline std::vector<UCHAR> PlainXBlock(const LONG* s, size_t n, LONG x0, double t0, double rate)
{
    std::vector<UCHAR> b(XBL_BLOCK_BYTES);
    qel::StoreBE64(&b[24], qel::BitsFromDouble(t0));
    qel::StoreBE64(&b[56], qel::BitsFromDouble(t0 + double(n - 1) / rate));
    size_t k = 0;  // differences written; the first is the skipped one
    for (int frame = 0; frame < XBL_FRAMES; ++frame) {
        UCHAR* f = &b[XBL_HEADER_BYTES + 64 * frame];
        ULONG control = 0;
        if (frame == 0) {
            qel::StoreBE32(f + 4, ULONG(x0));
            qel::StoreBE32(f + 8, ULONG(s[n - 1]));
        }
        for (int w = frame == 0 ? 3 : 1; w < 16 && k <= n; ++w, ++k) {
            LONG d = k == 0 ? 0 : s[k - 1] - (k == 1 ? x0 : s[k - 2]);
            qel::StoreBE32(f + 4 * w, ULONG(d));
            control |= 3u << (30 - 2 * (frame == 0 ? w - 2 : w));
        }
        qel::StoreBE32(f, control);
    }
    return b;
}
constexpr size_t kPlainXBlockSamples = 942;

inline bool MakeXRing(const std::string& path, const std::vector<Span>& runs, ULONG slots = 200,
                      const char* net = "QL")
{
    YFILE* yf = Description("TEST", "00", "HHZ", net, runs.at(0).rate);
    HRNG h = nullptr;
    ULONG rc = RngCreateRingBuffer(path.c_str(), (slots + 1) * (RNG_BLOCK_SIZE + 8), yf, &h);
    FreeDescription(yf);
    if (rc) return false;
    RngResetRingBuffer(h);
    for (const Span& r : runs)
        for (size_t i = 0; i < r.s.size() && rc == 0; i += kPlainXBlockSamples) {
            size_t n = std::min(kPlainXBlockSamples, r.s.size() - i);
            rc = RngAddXBlock(h, PlainXBlock(&r.s[i], n, i ? r.s[i - 1] : r.s[0], r.t0 + double(i) / r.rate, r.rate).data(), TRUE);
        }
    RngCloseRingBuffer(h);
    return rc == 0;
}

// Packets of `bundles` bundles, one 32-bit difference per data word (descriptor 255, four
// samples a bundle), at rate code 9 (100 per second) unless told otherwise.
constexpr ULONG kPlainBundles = 10;
inline std::vector<UCHAR> PlainPacket(const LONG* s, size_t n, LONG before, double tFirst, double rate, int rateCode,
                                      ULONG seq)
{
    std::vector<UCHAR> p(PKT_TIMESTAMP_BYTES + kPlainBundles * PKT_BUNDLE_BYTES);
    const int64_t tick = std::llround((tFirst - 1.0 / rate) * 10000.0);
    p[0] = PKT_TYPE_DATA;
    qel::StoreLE32(&p[1], ULONG(tick / 10000));
    qel::StoreLE16(&p[5], USHORT(tick % 10000));
    qel::StoreLE32(&p[9], seq);
    p[13] = UCHAR(rateCode << 3);
    p[14] = UCHAR(before);
    p[15] = UCHAR(before >> 8);
    p[16] = UCHAR(before >> 16);
    LONG prev = LONG(int32_t(uint32_t(before) << 8) >> 8);
    for (ULONG b = 0; b < kPlainBundles; ++b) {
        UCHAR* bundle = &p[PKT_TIMESTAMP_BYTES + b * PKT_BUNDLE_BYTES];
        if (4 * b >= n) {
            bundle[0] = PKT_DESCRIPTOR_END;
            continue;
        }
        UCHAR desc = 0;
        for (int w = 0; w < 4 && 4 * b + w < n; ++w) {
            LONG v = s[4 * b + w];
            qel::StoreLE32(bundle + 1 + 4 * w, ULONG(v - prev));
            prev = v;
            desc = UCHAR(desc | (3 << (2 * w)));
        }
        bundle[0] = desc;
    }
    return p;
}

inline bool MakePacketRing(const std::string& path, const std::vector<Span>& runs, BOOL fKind43 = TRUE,
                           int rateCode = 9, const char* net = "")
{
    const USHORT cb = USHORT(PKT_TIMESTAMP_BYTES + kPlainBundles * PKT_BUNDLE_BYTES);
    YFILE* yf = Description("TEST", "00", "HHZ", net, runs.at(0).rate);
    HRBF h = nullptr;
    ULONG rc = RbfCreateRingBuffer(path.c_str(), 2048 + 20000 * (cb + 4), 7, cb, yf, &h, fKind43);
    FreeDescription(yf);
    if (rc) return false;
    ULONG seq = 0;
    for (const Span& r : runs)
        for (size_t i = 0; i < r.s.size() && rc == 0; i += 4 * kPlainBundles) {
            size_t n = std::min<size_t>(4 * kPlainBundles, r.s.size() - i);
            LONG before = i ? r.s[i - 1] : 0;
            if (before > 0x7FFFFF || before < -0x800000) before = 0;
            auto p = PlainPacket(&r.s[i], n, before, r.t0 + double(i) / r.rate, r.rate, rateCode, seq++);
            rc = RbfAddPacket(h, p.data());
        }
    RbfCloseRingBuffer(h);
    return rc == 0;
}

inline bool MakeYFile(const std::string& path, const Span& r)
{
    YFILE* yf = Description("TEST", "00", "HHZ", "QL", r.rate);
    yf->SeriesInfo->StartTime = r.t0;
    yf->SeriesInfo->EndTime = r.t0 + double(r.s.size() - 1) / r.rate;
    yf->SeriesInfo->NumberSamples = ULONG(r.s.size());
    void* data = MemAllocMem_(ULONG(r.s.size() * 4), __LINE__, __FILE__);
    std::memcpy(data, r.s.data(), r.s.size() * 4);
    yf->Data = data;
    ULONG rc = YflOpenWriteFilePart(path.c_str(), yf, YFL_INT | YFL_INTDATA);
    FreeDescription(yf);
    return rc == 0;
}

}  // namespace qeltest
