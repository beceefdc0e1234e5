// Y-file parts: the first bytes choose the part flags, skip and count; the rest is the file.
#include "harness.h"

#include <qelacq.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t cb)
{
    qelfuzz::Init();
    qelfuzz::LeakCheck leaks;
    if (cb < 3) return 0;
    const ULONG flFlags = pb[0] & 0x1F;
    const ULONG ulSkip = pb[1] & 0x0F;
    const ULONG ulCount = pb[2] & 0x0F;
    std::string path = qelfuzz::WriteFile("part.y", pb + 3, cb - 3);
    FILE* pf = std::fopen(path.c_str(), "rb");
    if (!pf) return 0;
    YFILE yf;
    std::memset(&yf, 0xA5, sizeof yf);
    ULONG rc = YflReadFilePart(pf, path.c_str(), &yf, flFlags, ulSkip, ulCount);
    if (rc == 0) {
        // Touch what was read, so the sanitizers see any record shorter than its type.
        volatile ULONG sink = 0;
        if (SERIESINFO* psi = yf.SeriesInfo) sink = sink + psi->NumberSamples;
        if (STNINFO* pst = yf.StnInfo) sink = sink + (UCHAR)pst->DataFormat[6];
        if (STNRESPONSE* pr = yf.StnResponse) sink = sink + (UCHAR)pr->PathName[259];
        if (yf.Data && yf.SeriesInfo) {
            ULONG cbData = MemQueryBlockSize(yf.Data.get());
            const UCHAR* pData = static_cast<const UCHAR*>(yf.Data.get());
            for (ULONG i = 0; i < cbData; i += 64) sink = sink + pData[i];
        }
        (void)sink;
    }
    YflFree(&yf);
    if (yf.StnInfo || yf.Data || yf.SeriesInfo) std::abort();
    std::fclose(pf);
    return 0;
}
