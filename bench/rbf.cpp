// Ring-buffer files: appending through an append buffer against writing the same packets one
// by one to one stream with a buffer of the same size (and in one bulk write), and appending to
// a full ring that wraps (where each flush first takes back the slots it writes over); searching
// a one-minute window in a full ring of a million slots (index entries read and time per search,
// with and without an index cache; bench/rbf_syscalls.sh counts its system calls); extracting
// through a read buffer against one sequential read of the same bytes.
#include "base/common.h"
#include "qelacq.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string TempPath(const char* name)
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/qelbench-" + std::to_string(getpid()) + "-" + name;
}

template <class T>
T* NewRecord()
{
    return static_cast<T*>(MemAllocMem_(sizeof(T), __LINE__, __FILE__));
}

void MakeYFile(YFILE* pyf)
{
    *pyf = YFILE{};
    pyf->StnInfo = NewRecord<STNINFO>();
    pyf->StnLocation = NewRecord<STNLOCATION>();
    pyf->StnParameters = NewRecord<STNPARAMETERS>();
    pyf->DatabaseStation = NewRecord<DATABASE>();
    pyf->DatabaseSeries = NewRecord<DATABASE>();
    pyf->SeriesInfo = NewRecord<SERIESINFO>();
}

// A data packet of cb bytes stamped at whole second t, covering t+0.1 to t+1.0.
void MakePacket(BYTE* p, size_t cb, uint32_t t, uint32_t seq)
{
    std::memset(p, 0, cb);
    p[0] = 1;
    qel::StoreLE32(p + 1, t);
    qel::StoreLE32(p + 9, seq);
    p[13] = uint8_t(4 << 3);
    p[17] = uint8_t(1 | (1 << 2) | (2 << 4));
    for (size_t k = 18; k < cb; ++k) p[k] = uint8_t(seq + k);
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// A mark in a system-call trace (bench/rbf_syscalls.sh counts the calls between a begin and an
// end mark): an access() of a name that does not exist, which tells the number of searches made.
void SystemCallMark(const char* what, uint64_t cSearches)
{
    const std::string name = std::string("/nonexistent/qel-bench-syscalls-") + what + "-" + std::to_string(cSearches);
    benchmark::DoNotOptimize(access(name.c_str(), F_OK));
}

// ----- appending -------------------------------------------------------------------------------

void BM_AppendAgainstSequentialWrite(benchmark::State& state)
{
    const USHORT P = 512;
    const ULONG C = 20000;
    const ULONG cbAppend = ULONG(state.range(0));
    std::string ring = TempPath("append.rbf"), flat = TempPath("append.flat");
    std::vector<BYTE> pkts(size_t(C) * P);
    for (ULONG k = 0; k < C; ++k) MakePacket(&pkts[size_t(k) * P], P, 1000000 + k, k);
    YFILE yf;
    MakeYFile(&yf);
    std::vector<char> streamBuffer(cbAppend);
    double tRing = 0, tFlat = 0, tBulk = 0;
    for (auto _ : state) {
        std::remove(ring.c_str());
        HRBF h = nullptr;
        if (RbfCreateRingBuffer(ring.c_str(), 2048 + C * (P + 4), 0, P, &yf, &h, TRUE)) {
            state.SkipWithError("create failed");
            break;
        }
        RbfSetAppendBuffer(h, cbAppend, 4);
        auto a = Clock::now();
        for (ULONG k = 0; k < C; ++k) RbfAddPacket(h, &pkts[size_t(k) * P]);
        RbfFlushAppendBuffer(h);
        auto b = Clock::now();
        RbfCloseRingBuffer(h);

        // The same packets one by one through a stream buffered as the ring is (a buffer of the
        // append buffer's size: glibc takes the size only with the caller's buffer), then in one
        // bulk write.
        FILE* pf = std::fopen(flat.c_str(), "wb");
        std::setvbuf(pf, streamBuffer.data(), _IOFBF, streamBuffer.size());
        auto c = Clock::now();
        for (ULONG k = 0; k < C; ++k) std::fwrite(&pkts[size_t(k) * P], 1, P, pf);
        std::fflush(pf);
        auto d = Clock::now();
        std::fclose(pf);
        pf = std::fopen(flat.c_str(), "wb");
        auto e = Clock::now();
        std::fwrite(pkts.data(), 1, pkts.size(), pf);
        std::fflush(pf);
        auto f = Clock::now();
        std::fclose(pf);
        tRing += Seconds(a, b);
        tFlat += Seconds(c, d);
        tBulk += Seconds(e, f);
    }
    YflFree(&yf);
    std::remove(ring.c_str());
    std::remove(flat.c_str());
    state.counters["ring_MBps"] = double(pkts.size()) * double(state.iterations()) / tRing / 1e6;
    state.counters["fwrite_MBps"] = double(pkts.size()) * double(state.iterations()) / tFlat / 1e6;
    state.counters["bulk_MBps"] = double(pkts.size()) * double(state.iterations()) / tBulk / 1e6;
    state.counters["ratio"] = tFlat / tRing;
    state.counters["ratio_bulk"] = tBulk / tRing;
}
BENCHMARK(BM_AppendAgainstSequentialWrite)->Arg(64 * 1024)->Arg(256 * 1024)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// The same packets into a ring of a quarter of their number, full from the start: every flush
// writes over slots the record announces (the writer first takes them back).
void BM_AppendWrappingRing(benchmark::State& state)
{
    const USHORT P = 512;
    const ULONG C = 5000, cPackets = 20000;
    const ULONG cbAppend = ULONG(state.range(0));
    std::string ring = TempPath("wrap.rbf");
    std::vector<BYTE> pkts(size_t(cPackets) * P);
    for (ULONG k = 0; k < cPackets; ++k) MakePacket(&pkts[size_t(k) * P], P, 1000000 + k, k);
    YFILE yf;
    MakeYFile(&yf);
    std::remove(ring.c_str());
    HRBF h = nullptr;
    if (RbfCreateRingBuffer(ring.c_str(), 2048 + C * (P + 4), 0, P, &yf, &h, TRUE)) {
        state.SkipWithError("create failed");
        YflFree(&yf);
        return;
    }
    RbfSetAppendBuffer(h, cbAppend, 4);
    for (ULONG k = 0; k < C; ++k) RbfAddPacket(h, &pkts[size_t(k) * P]);
    RbfFlushAppendBuffer(h);
    double tRing = 0;
    for (auto _ : state) {
        auto a = Clock::now();
        for (ULONG k = 0; k < cPackets; ++k) RbfAddPacket(h, &pkts[size_t(k) * P]);
        RbfFlushAppendBuffer(h);
        auto b = Clock::now();
        tRing += Seconds(a, b);
    }
    RbfCloseRingBuffer(h);
    YflFree(&yf);
    std::remove(ring.c_str());
    state.counters["ring_MBps"] = double(pkts.size()) * double(state.iterations()) / tRing / 1e6;
}
BENCHMARK(BM_AppendWrappingRing)->Arg(8 * 1024)->Arg(64 * 1024)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// ----- searching a full ring of a million slots ------------------------------------------------

struct BigRing {
    static constexpr USHORT P = 51;
    static constexpr ULONG C = 1000000;
    static constexpr uint32_t kFirst = 1000000000;
    std::string path = TempPath("million.rbf");
    uint32_t oldestTime = 0, newestTime = 0;
    bool ok = false;

    BigRing()
    {
        YFILE yf;
        MakeYFile(&yf);
        HRBF h = nullptr;
        ok = RbfCreateRingBuffer(path.c_str(), 2048 + C * (P + 4), 0, P, &yf, &h, TRUE) == 0;
        YflFree(&yf);
        if (!ok) return;
        RbfSetAppendBuffer(h, 1 << 20, 4);
        BYTE p[P];
        const uint32_t n = C + C / 3;  // wrapped: the oldest slot is in the middle of the file
        for (uint32_t k = 0; k < n; ++k) {
            MakePacket(p, P, kFirst + k, k);
            RbfAddPacket(h, p);
        }
        RbfCloseRingBuffer(h);
        oldestTime = kFirst + n - C;
        newestTime = kFirst + n - 1;
    }
    ~BigRing() { std::remove(path.c_str()); }
};

BigRing& Million()
{
    static BigRing ring;
    return ring;
}

void BM_SearchOneMinute(benchmark::State& state)
{
    BigRing& ring = Million();
    HRBF h = nullptr;
    if (!ring.ok || RbfOpenRingBuffer(ring.path.c_str(), &h, TRUE)) {
        state.SkipWithError("ring not available");
        return;
    }
    if (state.range(0)) RbfSetIndexBuffer(h, ULONG(state.range(0)));
    std::mt19937 rng(5);
    BYTE p[BigRing::P];
    ULONG cMax = 0;
    uint64_t cTotal = 0, cSearches = 0;
    SystemCallMark("begin", 0);
    for (auto _ : state) {
        uint32_t start = ring.oldestTime + rng() % (ring.newestTime - ring.oldestTime - 60);
        ULONG before = h->cIndexLookups;
        ULONG rc = RbfExtractFirstPacket(h, p, start, start + 60);
        ULONG used = h->cIndexLookups - before;
        if (rc || qel::LoadLE32(p + 1) != start - 1) {
            state.SkipWithError("wrong packet");
            break;
        }
        cMax = std::max(cMax, used);
        cTotal += used;
        ++cSearches;
    }
    SystemCallMark("end", cSearches);
    RbfCloseRingBuffer(h);
    state.counters["entries_max"] = cMax;
    state.counters["entries_mean"] = cSearches ? double(cTotal) / double(cSearches) : 0;
    state.counters["entries_goal"] = 2 * std::log2(double(BigRing::C)) + 4;
}
BENCHMARK(BM_SearchOneMinute)->Arg(0)->Arg(4096)->Arg(16384)->Unit(benchmark::kMicrosecond);

// Extracting the whole minute: the search and the sixty packets that follow it.
void BM_ExtractOneMinute(benchmark::State& state)
{
    BigRing& ring = Million();
    HRBF h = nullptr;
    if (!ring.ok || RbfOpenRingBuffer(ring.path.c_str(), &h, TRUE)) {
        state.SkipWithError("ring not available");
        return;
    }
    RbfSetIndexBuffer(h, 4096);
    RbfSetReadBuffer(h, 64 * BigRing::P);
    std::mt19937 rng(6);
    BYTE p[BigRing::P];
    for (auto _ : state) {
        uint32_t start = ring.oldestTime + rng() % (ring.newestTime - ring.oldestTime - 60);
        int n = 0;
        for (ULONG rc = RbfExtractFirstPacket(h, p, start, start + 60); rc == 0;
             rc = RbfExtractNextPacket(h, p, start, start + 60))
            ++n;
        if (n != 61) {
            state.SkipWithError("wrong window");
            break;
        }
    }
    RbfCloseRingBuffer(h);
}
BENCHMARK(BM_ExtractOneMinute)->Unit(benchmark::kMicrosecond);

// ----- extraction against a sequential read ----------------------------------------------------

void BM_ExtractAgainstSequentialRead(benchmark::State& state)
{
    BigRing& ring = Million();
    HRBF h = nullptr;
    if (!ring.ok || RbfOpenRingBuffer(ring.path.c_str(), &h, TRUE)) {
        state.SkipWithError("ring not available");
        return;
    }
    const ULONG cbRead = ULONG(state.range(0));
    RbfSetReadBuffer(h, cbRead);
    RbfSetIndexBuffer(h, 4096);
    const uint32_t cWindow = 200000;
    // A window that lies in one run of slots, from the oldest on, so the bytes are contiguous.
    const uint32_t start = ring.oldestTime + 1, end = start + cWindow - 1;
    const off_t posFirst = off_t(h->rbfinfo.ulPacketPos) + off_t(h->rbfinfo.ulOldest) * BigRing::P;
    std::vector<BYTE> flat(size_t(cWindow) * BigRing::P);
    BYTE p[BigRing::P];
    double tRing = 0, tFlat = 0;
    for (auto _ : state) {
        auto a = Clock::now();
        uint32_t n = 0;
        for (ULONG rc = RbfExtractFirstPacket(h, p, start, end); rc == 0; rc = RbfExtractNextPacket(h, p, start, end))
            ++n;
        auto b = Clock::now();
        if (n != cWindow) {
            state.SkipWithError("wrong window");
            break;
        }
        FILE* pf = std::fopen(ring.path.c_str(), "rb");
        auto c = Clock::now();
        fseeko(pf, posFirst, SEEK_SET);
        size_t got = 0;
        for (uint32_t k = 0; k < cWindow; ++k) got += std::fread(&flat[size_t(k) * BigRing::P], 1, BigRing::P, pf);
        auto d = Clock::now();
        std::fclose(pf);
        benchmark::DoNotOptimize(got);
        tRing += Seconds(a, b);
        tFlat += Seconds(c, d);
    }
    RbfCloseRingBuffer(h);
    state.counters["ring_MBps"] = double(flat.size()) * double(state.iterations()) / tRing / 1e6;
    state.counters["fread_MBps"] = double(flat.size()) * double(state.iterations()) / tFlat / 1e6;
    state.counters["ratio"] = tFlat / tRing;
}
BENCHMARK(BM_ExtractAgainstSequentialRead)->Arg(64 * 1024)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    MemSetLimits(0xFFFFFFFFu, 1000000, TRUE);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
