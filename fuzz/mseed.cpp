// miniSEED records: any bytes through IoReadMiniSeed. What it accepts must hold together
// (segments of the counts decoded) and go out again as INT32 records that read back the same.
#include "harness.h"

#include <qelio.h>

#include <cstdio>
#include <cstdlib>

namespace {

ULONG Total(const IOWAVE* pw)
{
    ULONG n = 0;
    for (; pw; pw = pw->pNext)
        for (ULONG s = 0; s < pw->cSegments; ++s) n += pw->aseg[s].cSamples;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t cb)
{
    qelfuzz::Init();
    qelfuzz::LeakCheck leaks;
    IOWAVE* pw = nullptr;
    ULONG rc = IoReadMiniSeed(pb, ULONG(cb), "input", &pw);
    if (rc != 0) {
        if (pw || IoGetErrorText()[0] == '\0') std::abort();  // a failure has a text and no result
        return 0;
    }
    if (!pw) std::abort();
    for (const IOWAVE* w = pw; w; w = w->pNext)
        for (ULONG s = 0; s < w->cSegments; ++s)
            if (!(w->aseg[s].dRate > 0.0) || (w->aseg[s].cSamples && !w->aseg[s].alSamples)) std::abort();
    // Each channel out as INT32 and in again: the same number of samples.
    for (IOWAVE* w = pw; w; w = w->pNext) {
        char* buf = nullptr;
        size_t len = 0;
        FILE* f = open_memstream(&buf, &len);
        IOWAVE* next = w->pNext;
        w->pNext = nullptr;
        ULONG wrc = IoWriteMiniSeed(w, IO_ENC_INT32, 512, f, nullptr);
        std::fclose(f);
        if (wrc == 0 && len) {
            IOWAVE* back = nullptr;
            if (IoReadMiniSeed(buf, ULONG(len), "again", &back) != 0 || Total(back) != Total(w)) std::abort();
            IoFreeWave(back);
        } else if (wrc != 0 && wrc != IO_ERR_ARGUMENT) {
            std::abort();
        }
        std::free(buf);
        w->pNext = next;
    }
    IoFreeWave(pw);
    return 0;
}
