// X-block ring buffers: bytes 0-15 are a time window (two big-endian-agnostic doubles taken as
// stored), the rest is the file. The file is opened and read every way a viewer reads it.
#include "harness.h"

#include <qelacq.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t cb)
{
    qelfuzz::Init();
    qelfuzz::LeakCheck leaks;
    if (cb < 16) return 0;
    double dStart, dEnd;
    std::memcpy(&dStart, pb, 8);
    std::memcpy(&dEnd, pb + 8, 8);
    std::string path = qelfuzz::WriteFile("ring.rng", pb + 16, cb - 16);
    HRNG h = nullptr;
    if (RngOpenRingBuffer(path.c_str(), &h) != 0) {
        if (h) std::abort();
        return 0;
    }
    RNGINFO info;
    YFILE* pyf = nullptr;
    RngGetRingBufferHeaderInfo(h, &info, &pyf);
    REALTIME* prt = nullptr;
    if (RngGetRingBufferIndex(h, &prt) == 0 && info.ulCapacity) {
        volatile double d = prt[0] + prt[info.ulCapacity - 1];
        (void)d;
    }
    std::vector<uint8_t> block(RNG_BLOCK_SIZE);
    for (ULONG s : {0u, 1u, info.ulCapacity / 2, info.ulCapacity - 1, info.ulCapacity, info.ulOldest, info.ulNewest}) {
        RngGetXBlock(h, s, block.data());
        RngGetXBlockHeader(h, s, block.data());
    }
    int c = 0;
    if (RngExtractXBlockFirst(h, dStart, dEnd, block.data()) == 0)
        while (c++ < 300 && RngExtractXBlockNext(h, dStart, dEnd, block.data()) == 0) {}
    c = 0;
    if (RngExtractXBlockFirst(h, 0.0, 1e300, block.data()) == 0)
        while (c++ < 300 && RngExtractXBlockNext(h, 0.0, 1e300, block.data()) == 0) {}
    RngCloseRingBuffer(h);
    return 0;
}
