// INI files: the input is the file; it is read into a Y-file part through the part's own
// descriptor, into each station and series record, and into a record that has every kind of
// field (lists, enums, verbosity, intervals, strings).
#include "harness.h"

#include "settings.h"

#include <vector>

using namespace qelfuzz;

namespace {

// Whether a record described by ps holds nothing the reader allocates (strings, lists,
// pointed-to records): those records are read here into a plain buffer.
bool IsFlat(const SDSC* ps, int depth = 0)
{
    if (depth > 8) return false;
    for (ULONG i = 0; i < ps->cFields && i < SDSC_MAXFIELDS; ++i) {
        const FDSC& f = ps->afdsc[i];
        if (f.ulTypeCode == FT_PSZ || f.ulTypeCode == FT_STRUCTLIST || f.ulTypeCode == FT_VALUELIST ||
            f.ulTypeCode == FT_PSTRUCT)
            return false;
        if ((f.ulTypeCode == FT_STRUCT || f.ulTypeCode == FT_DOTTED) && f.pvSub &&
            !IsFlat(static_cast<const SDSC*>(f.pvSub), depth + 1))
            return false;
    }
    return true;
}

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

    // The station and series records, and the flat records of pick files.
    const SDSC* apsdsc[] = {&sdscSTNINFO, &sdscSTNLOCATION, &sdscSTNPARAMETERS, &sdscDATABASE,
                            &sdscSERIESINFO, &sdscSTNRESPONSE, &sdscSERIESEXTRA, &sdscEVENTA,
                            &sdscEVENTB, &sdscPICKA, &sdscPICKB, &sdscMAGNITUDE, &sdscCOMMENTS,
                            &sdscHYPOPARAMETERS, &sdscLOCPARAMETERS, &sdscHYPOSTNLOC, &sdscLOCSTNLOC,
                            &sdscCRUSTALLAYER, &sdscHYPOCARDHDR, &sdscHYPOCARDRST};
    for (const SDSC* psdsc : apsdsc) {
        if (!IsFlat(psdsc)) continue;
        // Exactly the record's size, so that a field written beyond it is seen.
        std::vector<BYTE> record(psdsc->cbStruct);
        BYTE* abRecord = record.data();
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
