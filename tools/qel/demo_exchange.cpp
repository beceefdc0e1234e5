// Demo step of the exchange formats: the rings the demo wrote go out as miniSEED and come back
// in through the importer, into X-block rings of their own; the samples and times read from
// those equal the ones exported.
#ifdef QEL_HAVE_IO
#include "demo.h"

#include "base/common.h"
#include "qelio.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using qeltool::demo::Context;

bool SameWave(const IOWAVE* a, const IOWAVE* b)
{
    if (a->cSegments != b->cSegments) return false;
    for (ULONG s = 0; s < a->cSegments; ++s) {
        const IOSEGMENT &x = a->aseg[s], &y = b->aseg[s];
        if (x.cSamples != y.cSamples || std::llround(x.rtStart * 1e6) != std::llround(y.rtStart * 1e6) || x.dRate != y.dRate ||
            !std::equal(x.alSamples, x.alSamples + x.cSamples, y.alSamples))
            return false;
    }
    return true;
}

void Exchange(Context& ctx)
{
    std::vector<std::string> rings;
    for (const char* name : {"DEMO.HHZ.rbf", "DEMO.HHN.rbf", "DEMO.HHE.rbf", "HHZ.xrb"})
        if (std::filesystem::exists(ctx.PathOf(name))) rings.push_back(ctx.PathOf(name));
    if (!ctx.Check(!rings.empty(), "the rings of the acquisition steps are there")) return;

    // Out: every ring into one miniSEED file, Steim-2 in 4096-byte records.
    const std::string mseed = ctx.PathOf("demo.mseed");
    std::vector<IOWAVE*> out;
    {
        qel::File f(mseed.c_str(), "wb");
        for (const std::string& ring : rings) {
            IOWAVE* pw = nullptr;
            ULONG records = 0;
            // The X-block ring's description holds no network: "XR" keeps its channel apart from
            // the packet ring of the same station and channel.
            ULONG rc = IoReadStore(ring.c_str(), 0.0, 4294967296.0, "XR", &pw);
            if (rc == 0) rc = IoWriteMiniSeed(pw, IO_ENC_STEIM2, 4096, f.get(), &records);
            if (!ctx.Check(rc == 0, "%s: %s.%s.%s.%s, %u segment(s), %u records out", qel::BaseName(ring.c_str()),
                           pw ? pw->szNetwork : "", pw ? pw->szStation : "", pw ? pw->szLocation : "",
                           pw ? pw->szChannel : "", pw ? pw->cSegments : 0, records)) {
                ctx.Say("%s", IoGetErrorText());
                IoFreeWave(pw);
                continue;
            }
            out.push_back(pw);
        }
    }

    // In: the file's channels, each into an X-block ring made from the records' codes and rate.
    IOWAVE* in = nullptr;
    ULONG rc = IoReadMiniSeedFile(mseed.c_str(), &in);
    ctx.Check(rc == 0, "demo.mseed read back: %s", rc ? IoGetErrorText() : "every record decodes");
    size_t n = 0;
    for (IOWAVE* w = in; w; w = w->pNext) {
        const std::string store = ctx.PathOf(std::string("imported.") + w->szStation + "." + w->szChannel + "." +
                                              std::to_string(n++) + ".xrb");
        std::filesystem::remove(store);
        IOWAVE* next = w->pNext;
        w->pNext = nullptr;
        ULONG written = 0;
        rc = IoWriteStore(w, store.c_str(), IO_STORE_XRING, 0, &written);
        w->pNext = next;
        IOWAVE* back = nullptr;
        if (rc == 0) rc = IoReadStore(store.c_str(), 0.0, 4294967296.0, nullptr, &back);
        // The channels come back in the order they went out.
        const IOWAVE* sent = n - 1 < out.size() ? out[n - 1] : nullptr;
        ctx.Check(rc == 0 && back && sent && SameWave(sent, back) && SameWave(w, back),
                  "%s.%s.%s.%s: %u samples imported into %s, the same samples and times as exported", w->szNetwork,
                  w->szStation, w->szLocation, w->szChannel, written, qel::BaseName(store.c_str()));
        if (rc) ctx.Say("%s", IoGetErrorText());
        IoFreeWave(back);
    }
    ctx.Check(n == out.size(), "%zu channels out, %zu back in", out.size(), n);
    IoFreeWave(in);
    for (IOWAVE* pw : out) IoFreeWave(pw);
}

}  // namespace

QEL_DEMO_STEP(450, "exchange", "miniSEED: the rings exported and imported again", Exchange);
#endif
