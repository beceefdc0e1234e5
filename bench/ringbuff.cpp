// X-block ring extraction speed: windows walked with RngExtractXBlockFirst and
// RngExtractXBlockNext from a reader's handle, against plain pread calls of the same slots.
//
// The ring lies in the temporary directory and stays in the page cache, so both sides measure
// the library's own cost per block rather than the disk.
#include "bench/ratio.h"
#include "qelacq.h"

#include "base/common.h"
#include "tests/support/rbf_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr ULONG kSlots = 256;
constexpr ULONG kBlocks = 600;  // wrapped: the oldest block is 344, in slot 88
constexpr ULONG kWindow = 64;   // blocks per window (the benchmarks' argument)

std::vector<UCHAR> Block(ULONG n)
{
    std::vector<UCHAR> b(RNG_BLOCK_SIZE);
    for (size_t i = 72; i < b.size(); ++i) b[i] = UCHAR(n + i);
    qel::StoreBE64(b.data() + 24, qel::BitsFromDouble(double(n)));
    qel::StoreBE64(b.data() + 56, qel::BitsFromDouble(double(n) + 1.0));
    return b;
}

struct Ring {
    std::string path;
    RNGINFO info{};
    Ring()
    {
        path = "/tmp/qel-bench-ring-" + std::to_string(getpid()) + ".xrb";
        auto* pyf = static_cast<YFILE*>(MemAllocMem_(sizeof(YFILE), __LINE__, __FILE__));
        qeltest::MakeYFile(pyf);
        HRNG h = nullptr;
        if (RngCreateRingBuffer(path.c_str(), (kSlots + 1) * (RNG_BLOCK_SIZE + 8), pyf, &h) != 0) {
            std::fprintf(stderr, "cannot create %s\n", path.c_str());
            std::exit(1);
        }
        for (ULONG n = 0; n < kBlocks; ++n) RngAddXBlock(h, Block(n).data(), TRUE);
        RngGetRingBufferHeaderInfo(h, &info, nullptr);
        RngCloseRingBuffer(h);
        YflFree(pyf);
        MemFreeMem_(pyf);
        std::atexit([] { std::remove(Get().path.c_str()); });
    }
    static const Ring& Get()
    {
        static const Ring r;
        return r;
    }
};

// Windows of kWindow blocks at eight places across the ring, the first of them at the oldest end.
double WindowStart(int64_t k) { return double(kBlocks - kSlots + 1 + (k % 8) * 20); }

void BM_RngExtractWindow(benchmark::State& st)
{
    const Ring& ring = Ring::Get();
    HRNG h = nullptr;
    if (RngOpenRingBuffer(ring.path.c_str(), &h) != 0) {
        st.SkipWithError("open failed");
        return;
    }
    std::vector<UCHAR> b(RNG_BLOCK_SIZE);
    int64_t blocks = 0, k = 0;
    for (auto _ : st) {
        // The window [s, s + w - 1] touches w + 1 blocks: the one ending at s as well.
        const double s = WindowStart(k++), e = s + double(st.range(0)) - 1;
        for (ULONG rc = RngExtractXBlockFirst(h, s, e, b.data()); rc == 0;
             rc = RngExtractXBlockNext(h, s, e, b.data())) {
            benchmark::DoNotOptimize(b.data());
            ++blocks;
        }
    }
    RngCloseRingBuffer(h);
    st.SetItemsProcessed(blocks);
    st.SetBytesProcessed(blocks * RNG_BLOCK_SIZE);
}
BENCHMARK(BM_RngExtractWindow)->Arg(kWindow)->Arg(1);

// The same slots read with one pread each: what the file system costs alone.
void BM_PreadSameSlots(benchmark::State& st)
{
    const Ring& ring = Ring::Get();
    const int fd = open(ring.path.c_str(), O_RDONLY);
    if (fd < 0) {
        st.SkipWithError("open failed");
        return;
    }
    std::vector<UCHAR> b(RNG_BLOCK_SIZE);
    int64_t blocks = 0, k = 0;
    for (auto _ : st) {
        const ULONG first = ULONG(WindowStart(k++)) - 1;
        for (ULONG n = first; n < first + ULONG(st.range(0)) + 1; ++n) {
            const off_t pos = off_t(ring.info.ulBlockPos) + off_t(RNG_BLOCK_SIZE) * (n % kSlots);
            if (pread(fd, b.data(), RNG_BLOCK_SIZE, pos) != ssize_t(RNG_BLOCK_SIZE)) std::abort();
            benchmark::DoNotOptimize(b.data());
            ++blocks;
        }
    }
    close(fd);
    st.SetItemsProcessed(blocks);
    st.SetBytesProcessed(blocks * RNG_BLOCK_SIZE);
}
BENCHMARK(BM_PreadSameSlots)->Arg(kWindow)->Arg(1);

}  // namespace

int main(int argc, char** argv)
{
    return qelbench::RunWithRatios(argc, argv,
                                   {{"BM_RngExtractWindow/64", "BM_PreadSameSlots/64", 0},
                                    {"BM_RngExtractWindow/1", "BM_PreadSameSlots/1", 0}},
                                   nullptr);
}
