// Map files, compiled and text (told apart by their first four bytes): the input is the file.
// A map that reads is walked, written in both forms and read back.
#include "harness.h"

#include <qelacq.h>

namespace {

void FreeMap(MAP* pmap)
{
    MAP* pmapEmpty = MapNewMap(pmap);  // releases the map whole, gives an empty one
    if (!pmapEmpty) std::abort();
    MemFreeMem_(pmapEmpty->pcobView.get());
    MemFreeMem_(pmapEmpty);
}

ULONG Walk(const MAP* pmap, bool fComplete)
{
    ULONG c = 0;
    for (const MAPFEATURE* pmf = pmap->pmfFirst; pmf; pmf = pmf->pmfNext) {
        if (pmf->ulPoints == 0) std::abort();
        if (pmf->ulType >= MAP_TYPES) std::abort();
        const MAPPOINT* pmp = pmf->pmpPoints;
        volatile float f = pmp[0].fLatitude + pmp[pmf->ulPoints - 1].fLongitude;
        (void)f;
        if (pmf->pszName) (void)std::strlen(pmf->pszName);
        if (++c > 1000000) std::abort();
        // After a failed read the features read so far stay linked but pmfLast is not set.
        if (fComplete && !pmf->pmfNext && pmf != pmap->pmfLast) std::abort();
    }
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t cb)
{
    qelfuzz::Init();
    qelfuzz::LeakCheck leaks;
    std::string path = qelfuzz::WriteFile("map.dat", pb, cb);
    MAP* pmap = MapNewMap(nullptr);
    if (!pmap) std::abort();
    const ULONG cBefore = qelfuzz::cReports;
    const bool fRead = MapReadFile(pmap, path.c_str()) == 0 && qelfuzz::cReports == cBefore;
    ULONG c = Walk(pmap, fRead);
    if (fRead && c > 0) {
        for (BOOL fAscii : {TRUE, FALSE}) {
            std::string out = qelfuzz::ScratchDir() + (fAscii ? "/again.map" : "/again.cmp");
            ULONG cWrite = qelfuzz::cReports;
            if (MapWriteFile(pmap, out.c_str(), fAscii) != 0 || qelfuzz::cReports != cWrite) continue;
            MAP* pmapAgain = MapNewMap(nullptr);
            if (!pmapAgain) std::abort();
            // The compiled form holds every feature as it is, so it must read back; the text
            // form cannot hold every name (quotes, line ends), so it only must not break.
            const ULONG cAgain = qelfuzz::cReports;
            const bool fAgain = MapReadFile(pmapAgain, out.c_str()) == 0 && qelfuzz::cReports == cAgain;
            if (!fAscii && !fAgain) std::abort();
            Walk(pmapAgain, fAgain);
            FreeMap(pmapAgain);
        }
    }
    FreeMap(pmap);
    return 0;
}
