// StationXML documents: the input is the document. What the reader refuses leaves the list
// untouched and is reported; what it takes holds only codes, positions and gains in range.
#include "harness.h"

#include <qelio.h>

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t cb)
{
    qelfuzz::Init();
    qelfuzz::LeakCheck leaks;
    LST* plst = nullptr;
    const ULONG cBefore = qelfuzz::cReports;
    if (IoReadStationXMLBuffer(pb, ULONG(cb), "fuzz.xml", &plst) != 0) {
        if (plst || qelfuzz::cReports == cBefore) std::abort();
        return 0;
    }
    for (LSTITEM* pli = plst ? plst->pliFirst : nullptr; pli; pli = pli->pliNext) {
        const IOCHANNEL* pc = static_cast<const IOCHANNEL*>(pli->pData);
        if (!(std::fabs(pc->stnfi.fLatitude) <= 90.0f) || !std::isfinite(pc->stnfi.fLongitude) ||
            !std::isfinite(pc->stnfi.fElevation) || !std::isfinite(pc->fDepth))
            std::abort();
        if (!std::memchr(pc->szNetwork, 0, sizeof pc->szNetwork) || !std::memchr(pc->szSite, 0, sizeof pc->szSite) ||
            !std::memchr(pc->stnfi.szResponse, 0, sizeof pc->stnfi.szResponse))
            std::abort();
        for (float g : pc->afGain)
            if (!std::isfinite(g)) std::abort();
    }
    if (plst) {
        LstDeleteAllBoth(plst);
        LstFreeList_(plst);
    }
    return 0;
}
