// QuakeML documents: the input is the document. What the reader takes must be written again
// and read again into as many events and picks; what it refuses leaves the lists untouched and
// is reported.
#include "harness.h"

#include <qelio.h>

namespace {

ULONG Count(const LST* plst) { return plst ? plst->ulCount : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t cb)
{
    qelfuzz::Init();
    qelfuzz::LeakCheck leaks;
    LST* plstUnassociated = nullptr;
    LST* plstEvents = nullptr;
    const ULONG cBefore = qelfuzz::cReports;
    if (IoReadQuakeMLBuffer(pb, ULONG(cb), "fuzz.xml", &plstUnassociated, &plstEvents) != 0) {
        if (plstUnassociated || plstEvents || qelfuzz::cReports == cBefore) std::abort();
        return 0;
    }
    const std::string path = qelfuzz::ScratchDir() + "/fuzz-out.xml";
    if (IoWriteQuakeMLLists(plstUnassociated, plstEvents, path.c_str(), nullptr) != 0) std::abort();
    LST* plstUnassociated2 = nullptr;
    LST* plstEvents2 = nullptr;
    if (IoReadQuakeML(path.c_str(), &plstUnassociated2, &plstEvents2) != 0) std::abort();
    if (Count(plstUnassociated2) != Count(plstUnassociated) || Count(plstEvents2) != Count(plstEvents)) std::abort();
    PikFreeLists(&plstUnassociated, nullptr, nullptr, &plstEvents);
    PikFreeLists(&plstUnassociated2, nullptr, nullptr, &plstEvents2);
    unlink(path.c_str());
    return 0;
}
