// ASCII time series out: TSPAIR and SLIST with their TIMESERIES header lines, and CSV.
#include "io/wave.h"

#include "base/common.h"

#include <cinttypes>
#include <cmath>

using namespace qelio;

// Rejects a bad form before anything is written, then walks the segments in order: TSPAIR and
// SLIST get a header line for each segment, even an empty one, while CSV has one title line and
// runs the segments together. The ok flag stops the loops at the first failed fprintf.
extern "C" ULONG IoWriteAscii(const IOWAVE* pwave, ULONG ulForm, FILE* pf)
{
    ClearFailure();
    if (!pwave || !pf) return Failure(IO_ERR_ARGUMENT, "ASCII: null wave or file");
    if (ulForm != IO_ASCII_TSPAIR && ulForm != IO_ASCII_SLIST && ulForm != IO_ASCII_CSV)
        return Failure(IO_ERR_ARGUMENT, "ASCII: unknown form %u", ulForm);
    bool ok = true;
    if (ulForm == IO_ASCII_CSV)
        ok = std::fprintf(pf, "time,%s.%s.%s.%s\n", pwave->szNetwork, pwave->szStation, pwave->szLocation, pwave->szChannel) > 0;
    char sz[32];
    for (ULONG s = 0; ok && s < pwave->cSegments; ++s) {
        const IOSEGMENT& seg = pwave->aseg[s];
        // Written as a negation so that a NaN rate fails too; step below divides by it.
        if (!(seg.dRate > 0.0) || (seg.cSamples && !seg.alSamples)) return Failure(IO_ERR_ARGUMENT, "ASCII: segment %u without rate or samples", s);
        const int64_t us0 = MicrosFromTime(seg.rtStart);
        const double step = 1e6 / seg.dRate;
        if (ulForm != IO_ASCII_CSV) {
            IsoText(us0, sz);
            ok = std::fprintf(pf, "TIMESERIES %s_%s_%s_%s_%c, %u samples, %.10g sps, %s, %s, INTEGER, Counts\n",
                              pwave->szNetwork, pwave->szStation, pwave->szLocation, pwave->szChannel,
                              pwave->chQuality ? pwave->chQuality : 'D', seg.cSamples, seg.dRate, sz,
                              ulForm == IO_ASCII_TSPAIR ? "TSPAIR" : "SLIST") > 0;
        }
        for (ULONG i = 0; ok && i < seg.cSamples; ++i) {
            if (ulForm == IO_ASCII_SLIST) {
                // Six values to a line, and the last sample closes its line: 8 samples break after
                // index 5 and index 7.
                ok = std::fprintf(pf, (i % 6 == 5 || i + 1 == seg.cSamples) ? "%" PRId32 "\n" : "%" PRId32 " ", seg.alSamples[i]) > 0;
                continue;
            }
            // Counted from the segment start, so rounding does not add up: at 3 samples per
            // second, sample 3 falls on exactly 1000000 microseconds.
            IsoText(us0 + int64_t(std::llround(double(i) * step)), sz);
            ok = std::fprintf(pf, ulForm == IO_ASCII_CSV ? "%sZ,%" PRId32 "\n" : "%s  %" PRId32 "\n", sz, seg.alSamples[i]) > 0;
        }
    }
    if (!ok || std::ferror(pf)) return Failure(IO_ERR_WRITE, "ASCII: write failed");
    return 0;
}
