// INI files: the input is the file; it is read into a Y-file part through the part's own
// descriptor, into each station and series record, and into a record that has every kind of
// field (lists, enums, verbosity, intervals, strings).
#include "harness.h"

#include "settings.h"

using namespace qelfuzz;

namespace {

void FreeList(LST* plst)
{
    if (!plst) return;
    LstDeleteAllBoth(plst);
    LstFreeList_(plst);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t cb)
{
    qelfuzz::Init();
    qelfuzz::LeakCheck leaks;
    std::string path = qelfuzz::WriteFile("settings.ini", pb, cb);
    INIFILE* pini = IniOpen(path.c_str(), INI_READ);
    if (!pini) return 0;
    if (pini->cEntries > INI_MAXENTRIES) std::abort();

    YFILE yf{};
    IniRead(pini, &yf, &fdscYFILE);
    YflFree(&yf);

    const SDSC* apsdsc[] = {&sdscSTNINFO, &sdscSTNLOCATION, &sdscSTNPARAMETERS, &sdscDATABASE,
                            &sdscSERIESINFO, &sdscSTNRESPONSE, &sdscSERIESEXTRA};
    alignas(8) BYTE abRecord[512];
    for (const SDSC* psdsc : apsdsc) {
        if (psdsc->cbStruct > sizeof abRecord) std::abort();
        std::memset(abRecord, 0, sizeof abRecord);
        const FDSC fdsc = QEL_FDSC(0, "Record", 0, FT_STRUCT, 1, nullptr, psdsc);
        IniRead(pini, abRecord, &fdsc);
    }

    SETTINGS s{};
    IniRead(pini, &s, &fdscSETTINGS);
    if (!std::memchr(s.szName, 0, sizeof s.szName)) std::abort();
    if (s.pszText) (void)std::strlen(s.pszText);
    MemFreeString_(s.pszText);
    FreeList(s.plstItems);
    FreeList(s.plstNumbers);
    if (LST* plst = s.plstWords) {
        for (LSTITEM* pli = plst->pliFirst; pli; pli = pli->pliNext) (void)std::strlen((char*)pli->pData);
        FreeList(plst);
    }
    if (s.pitem) MemFreeMem_(s.pitem.get());
    IniClose(pini);
    return 0;
}
