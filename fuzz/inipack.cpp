// Packed descriptors and packed data from another process: byte 0 chooses the byte order, the
// rest is a packed descriptor buffer followed by packed data. The buffer is checked and
// converted (IniUnpackFdscLen), a native tree is built from it (IniFdscFromPacked), and the
// data that follows is unpacked through that tree into a record of the tree's declared size.
// The same data is also unpacked through the Y-file records' own descriptors.
#include "harness.h"

#include <qelacq.h>

#include <vector>

namespace {

// Bytes of the record the root field describes, as its declared sizes give them.
uint64_t DeclaredSize(const FDSC* pfdsc)
{
    const ULONG code = pfdsc->ulTypeCode;
    if (code == FT_STRUCT) {
        const SDSC* ps = static_cast<const SDSC*>(pfdsc->pvSub);
        return ps ? uint64_t(ps->cbStruct) * pfdsc->cCount : 0;
    }
    if (code >= FT_COUNT) return 0;
    const ULONG cbElem = IniGetTypeDefaults()[code].cbElement;
    return uint64_t(cbElem ? cbElem : 1) * pfdsc->cCount;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t cb)
{
    qelfuzz::Init();
    qelfuzz::LeakCheck leaks;
    if (cb < 5) return 0;
    const BOOL fSwap = pb[0] & 1;
    // Bytes 1-4: length of the descriptor part (little-endian), the data follows it.
    ULONG cbDesc = ULONG(pb[1]) | ULONG(pb[2]) << 8 | ULONG(pb[3]) << 16 | ULONG(pb[4]) << 24;
    const uint8_t* p = pb + 5;
    const size_t cbRest = cb - 5;
    if (cbDesc > cbRest) cbDesc = ULONG(cbRest);
    std::vector<uint8_t> desc(p, p + cbDesc);
    const std::vector<uint8_t> data(p + cbDesc, p + cbRest);

    ULONG rc = IniUnpackFdscLen(desc.empty() ? nullptr : desc.data(), cbDesc, fSwap);
    if (rc != 0 && rc != INIPACK_POINTER && rc != INIPACK_MALFORMED) std::abort();
    if (rc != INIPACK_MALFORMED) {
        FDSC* pfdsc = nullptr;
        ULONG rcTree = IniFdscFromPacked(desc.data(), cbDesc, &pfdsc);
        if (rcTree == INIPACK_MALFORMED && pfdsc) std::abort();
        if (pfdsc) {
            ULONG cbData = 0;
            if (IniSizeofData(pfdsc, nullptr, &cbData) == 0 && cbData <= data.size()) {
                const uint64_t cbStruct = DeclaredSize(pfdsc);
                if (cbStruct <= (1u << 20)) {
                    std::vector<uint8_t> packed(data.begin(), data.begin() + cbData);
                    std::vector<uint8_t> record(static_cast<size_t>(cbStruct));
                    IniUnpackData(pfdsc, record.empty() ? nullptr : record.data(),
                                  packed.empty() ? nullptr : packed.data(), fSwap);
                }
            }
            IniFreeFdscTree(pfdsc);
        }
    }

    // Packed data of the system's own records.
    const SDSC* apsdsc[] = {&sdscSTNINFO, &sdscSTNLOCATION, &sdscSTNPARAMETERS, &sdscDATABASE,
                            &sdscSERIESINFO, &sdscSTNRESPONSE};
    for (const SDSC* psdsc : apsdsc) {
        const FDSC fdsc = QEL_FDSC(0, "Record", 0, FT_STRUCT, 1, nullptr, psdsc);
        ULONG cbData = 0;
        if (IniSizeofData(&fdsc, nullptr, &cbData) != 0 || cbData > data.size()) continue;
        std::vector<uint8_t> packed(data.begin(), data.begin() + cbData);
        std::vector<uint8_t> record(psdsc->cbStruct);
        IniUnpackData(&fdsc, record.data(), packed.data(), fSwap);
    }
    return 0;
}
