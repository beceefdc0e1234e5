// INI files: the input is the file; it is read into a Y-file part through the part's own
// descriptor, into each station and series record, and into a record that has every kind of
// field (lists, enums, verbosity, intervals, strings). That record is then written and read
// back: every value must come back equal, and writing it again must give the same file.
#include "harness.h"

#include "settings.h"

#include <cmath>
#include <string>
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

[[noreturn]] void Mismatch(const char* what)
{
    std::fprintf(stderr, "qelfuzz: INI round trip: %s\n", what);
    std::abort();
}

std::string FileText(const std::string& path)
{
    std::string text;
    if (FILE* pf = std::fopen(path.c_str(), "rb")) {
        char ab[4096];
        for (size_t n; (n = std::fread(ab, 1, sizeof ab, pf)) > 0;) text.append(ab, n);
        std::fclose(pf);
    }
    return text;
}

void WriteSettings(const std::string& path, const SETTINGS& s)
{
    INIFILE* pini = IniOpen(path.c_str(), 0);
    if (!pini) std::abort();
    IniWrite(pini, &s, &fdscSETTINGS);
    IniClose(pini);
}

void FreeSettings(SETTINGS& s)
{
    MemFreeString_(s.pszText);
    FreeList(s.plstItems);
    FreeList(s.plstNumbers);
    FreeList(s.plstWords);
    if (s.pitem) MemFreeMem_(s.pitem.get());
    s = SETTINGS{};
}

// Texts the parser's line holds once the writer has doubled their quotes.
bool FitsALine(const char* psz) { return !psz || std::strlen(psz) < 900; }

bool SameFloat(float a, float b) { return std::isnan(a) ? std::isnan(b) : std::memcmp(&a, &b, sizeof a) == 0; }

std::string Text(const char* psz) { return psz ? psz : ""; }

void SameList(LST* a, LST* b, const char* what, bool (*same)(const void*, const void*))
{
    LSTITEM* pa = a ? a->pliFirst : nullptr;
    LSTITEM* pb = b ? b->pliFirst : nullptr;
    for (; pa && pb; pa = pa->pliNext, pb = pb->pliNext)
        if (!same(pa->pData, pb->pData)) Mismatch(what);
    if (pa || pb) Mismatch(what);
}

bool SameItem(const ITEM* a, const ITEM* b)
{
    return a->lValue == b->lValue && std::strcmp(a->szName, b->szName) == 0;
}

// The values the text gives exactly (every field but the time, the three-decimal scale and
// the station code, whose pieces end at a blank) must read back equal.
void CompareSettings(const SETTINGS& a, const SETTINGS& b)
{
    if (a.fOn != b.fOn || std::memcmp(a.abBytes, b.abBytes, sizeof a.abBytes) || a.fEnabled != b.fEnabled ||
        std::memcmp(a.asShort, b.asShort, sizeof a.asShort) || a.usPort != b.usPort || a.lCount != b.lCount ||
        a.ulMask != b.ulMask)
        Mismatch("numbers and Booleans");
    if (!SameFloat(a.fltRatio, b.fltRatio)) Mismatch("Ratio");
    if (std::strcmp(a.szName, b.szName) != 0) Mismatch("Name");
    if (std::memcmp(a.achCode, b.achCode, sizeof a.achCode) != 0) Mismatch("Code");
    if (a.usMode != b.usMode || a.ulMode != b.ulMode) Mismatch("enumerations");
    if (a.flVerbosity != b.flVerbosity) Mismatch("Verbosity");
    if (a.ulInterval != b.ulInterval) Mismatch("Interval");
    if (Text(a.pszText) != Text(b.pszText)) Mismatch("Text");
    if (!SameItem(&a.item, &b.item)) Mismatch("Item");
    SameList(a.plstItems, b.plstItems, "Items", [](const void* x, const void* y) {
        return SameItem(static_cast<const ITEM*>(x), static_cast<const ITEM*>(y));
    });
    SameList(a.plstNumbers, b.plstNumbers, "Numbers", [](const void* x, const void* y) {
        return *static_cast<const LONG*>(x) == *static_cast<const LONG*>(y);
    });
    SameList(a.plstWords, b.plstWords, "Words", [](const void* x, const void* y) {
        return std::strcmp(static_cast<const char*>(x), static_cast<const char*>(y)) == 0;
    });
    if (!a.pitem != !b.pitem || (a.pitem && !SameItem(a.pitem, b.pitem))) Mismatch("Extra");
}

void RoundTrip(const SETTINGS& s)
{
    if (!FitsALine(s.pszText)) return;
    if (LST* plst = s.plstWords)
        for (LSTITEM* pli = plst->pliFirst; pli; pli = pli->pliNext)
            if (!FitsALine(static_cast<char*>(pli->pData))) return;
    const std::string first = ScratchDir() + "/written.ini", second = ScratchDir() + "/again.ini";
    WriteSettings(first, s);
    INIFILE* pini = IniOpen(first.c_str(), INI_READ);
    if (!pini) Mismatch("the written file does not open");
    SETTINGS back{};
    IniRead(pini, &back, &fdscSETTINGS);
    IniClose(pini);
    CompareSettings(s, back);
    WriteSettings(second, back);
    FreeSettings(back);
    // The header names the file; the rest must be the same.
    std::string a = FileText(first), b = FileText(second);
    if (a.substr(a.find('\n')) != b.substr(b.find('\n'))) Mismatch("written again, the file differs");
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
    std::memset(s.achCode, ' ', sizeof s.achCode); // blank, as a text gives it (NULs read as blanks)
    IniRead(pini, &s, &fdscSETTINGS);
    if (!std::memchr(s.szName, 0, sizeof s.szName)) std::abort();
    if (s.pszText) (void)std::strlen(s.pszText);
    if (LST* plst = s.plstWords)
        for (LSTITEM* pli = plst->pliFirst; pli; pli = pli->pliNext) (void)std::strlen((char*)pli->pData);
    IniClose(pini);
    RoundTrip(s);
    FreeSettings(s);
    return 0;
}
