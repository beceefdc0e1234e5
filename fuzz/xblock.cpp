// X-blocks: any 4104 bytes (shorter inputs are padded with zeros, longer ones cut).
#include "harness.h"

#include <qelacq.h>

#include <vector>

// Decodes one block twice, storing samples and then only counting, and aborts if the passes
// disagree.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t cb)
{
    qelfuzz::Init();
    qelfuzz::LeakCheck leaks;
    std::vector<uint8_t> block(XBL_BLOCK_BYTES, 0);
    std::memcpy(block.data(), pb, cb < XBL_BLOCK_BYTES ? cb : XBL_BLOCK_BYTES);
    std::vector<LONG> samples(XBL_MAX_SAMPLES);
    // The decoder adds to its counter without resetting it, so both start at 0.
    ULONG cCount = 0, cCountOnly = 0;
    ULONG rc = XblDecompressXBlock(block.data(), &cCount, samples.data());
    ULONG rc2 = XblDecompressXBlock(block.data(), &cCountOnly, nullptr);
    if (cCount > XBL_MAX_SAMPLES || cCount != cCountOnly || rc != rc2) std::abort();
    // Arbitrary input seldom matches Xn, so XBL_ERR_CHECK is an accepted result.
    if (rc != 0 && rc != XBL_ERR_CHECK) std::abort();
    return 0;
}
