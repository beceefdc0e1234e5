// Compressed byte streams: the first two bytes give the output room, the rest is the stream.
#include "harness.h"

#include <qelacq.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t cb)
{
    qelfuzz::Init();
    qelfuzz::LeakCheck leaks;
    if (cb < 2) return 0;
    const ULONG cbRoom = ULONG(pb[0]) | ULONG(pb[1]) << 8;
    // The stream in a block of its own size, the output exactly as large as promised, so the
    // sanitizers see any byte read or written beyond either.
    std::vector<uint8_t> in(pb + 2, pb + cb);
    std::vector<uint8_t> out(cbRoom ? cbRoom : 1);
    ULONG cbOut = 0xFFFFFFFFu;
    LONG rc = CmpDecompressBufferBounded(in.empty() ? nullptr : in.data(), ULONG(in.size()), out.data(),
                                         cbRoom, &cbOut);
    if (rc != CMP_OK && rc != CMP_ERR_CORRUPT && rc != CMP_ERR_OUTPUT_FULL && rc != CMP_ERR_ARGUMENT) std::abort();
    if (rc != CMP_ERR_ARGUMENT && cbOut > cbRoom) std::abort();
    // A stream that decodes cleanly decodes the same way into exactly its own length.
    if (rc == CMP_OK && cbOut > 0) {
        std::vector<uint8_t> again(cbOut);
        ULONG cbAgain = 0;
        if (CmpDecompressBufferBounded(in.data(), ULONG(in.size()), again.data(), cbOut, &cbAgain) != CMP_OK ||
            cbAgain != cbOut || std::memcmp(again.data(), out.data(), cbOut) != 0)
            std::abort();
    }
    return 0;
}
