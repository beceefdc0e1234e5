// SAC files: any bytes through IoReadSac. What it accepts is one segment of the header's count
// at a positive rate, and goes out through IoWriteSac and in again with the same samples.
#include "harness.h"

#include <qelio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t cb)
{
    qelfuzz::Init();
    qelfuzz::LeakCheck leaks;
    IOWAVE* pw = nullptr;
    ULONG rc = IoReadSac(pb, ULONG(cb), "input", &pw);
    if (rc != 0) {
        if (pw || IoGetErrorText()[0] == '\0') std::abort();  // a failure has a text and no result
        return 0;
    }
    if (!pw || pw->cSegments != 1 || !(pw->aseg[0].dRate > 0.0) || !pw->aseg[0].alSamples) std::abort();
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    if (!f) std::abort();
    if (IoWriteSac(pw, 0, f) != 0) std::abort();
    std::fclose(f);
    IOWAVE* again = nullptr;
    if (IoReadSac(buf, ULONG(len), "again", &again) != 0) std::abort();
    const IOSEGMENT &a = pw->aseg[0], &b = again->aseg[0];
    // Counts of more than 24 bits lose their last bits in the floats; the rest come back as read.
    if (a.cSamples != b.cSamples) std::abort();
    for (ULONG i = 0; i < a.cSamples; ++i)
        if (a.alSamples[i] > -(1 << 24) && a.alSamples[i] < (1 << 24) && a.alSamples[i] != b.alSamples[i]) std::abort();
    IoFreeWave(again);
    std::free(buf);
    IoFreeWave(pw);
    return 0;
}
