// Packed descriptors and packed data, in two modes chosen by bit 1 of byte 0 (bit 0 chooses the
// byte order in both).
//
// Received (bit 1 clear): the rest is a packed descriptor buffer followed by packed data, as
// another process sends them. The buffer is checked and converted (IniUnpackFdscLen), a native
// tree is built from it (IniFdscFromPacked), and the data that follows is unpacked through that
// tree into a record of the tree's declared size, which is then swapped through the same tree.
// The same data is also unpacked through the Y-file records' own descriptors.
//
// Native (bit 1 set): the rest is a recipe for a native descriptor tree of any shape: top-level
// enumerations and structures with names of every length, structures that contain themselves
// or each other, chains nested deeper than the walks go, counts and sizes that multiply past
// any record. The tree is sized (IniSizeofFdsc) and packed into a buffer of exactly that size,
// the packed buffer is received as above, and the data size of the native tree is counted.
#include "harness.h"

#include <qelacq.h>

#include <algorithm>
#include <cstring>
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

// A received tree: its packed data unpacked into a record of exactly the declared size (on the
// heap, so that a byte beyond it is seen), then swapped in place.
void UseReceived(const FDSC* pfdsc, const std::vector<uint8_t>& data, BOOL fSwap)
{
    ULONG cbData = 0;
    if (IniSizeofData(pfdsc, nullptr, &cbData) != 0 || cbData > data.size()) return;
    const uint64_t cbStruct = DeclaredSize(pfdsc);
    if (cbStruct > (1u << 20)) return;
    std::vector<uint8_t> packed(data.begin(), data.begin() + cbData);
    std::vector<uint8_t> record(static_cast<size_t>(cbStruct));
    if (IniUnpackData(pfdsc, record.empty() ? nullptr : record.data(), packed.empty() ? nullptr : packed.data(),
                      fSwap) != 0 ||
        record.empty())
        return;
    // Pointer fields of a received tree carry no sub-descriptor: nothing is followed.
    void* pv = record.data();
    SwpSwapField(&pv, pfdsc, TRUE);
}

// Checks, converts and builds a packed descriptor buffer as a receiver does, then uses the tree.
void Receive(std::vector<uint8_t>& desc, const std::vector<uint8_t>& data, BOOL fSwap)
{
    const ULONG cbDesc = ULONG(desc.size());
    ULONG rc = IniUnpackFdscLen(desc.empty() ? nullptr : desc.data(), cbDesc, fSwap);
    if (rc != 0 && rc != INIPACK_POINTER && rc != INIPACK_MALFORMED) std::abort();
    if (rc == INIPACK_MALFORMED) return;
    FDSC* pfdsc = nullptr;
    ULONG rcTree = IniFdscFromPacked(desc.data(), cbDesc, &pfdsc);
    if (rcTree == INIPACK_MALFORMED && pfdsc) std::abort();
    if (!pfdsc) return;
    UseReceived(pfdsc, data, fSwap);
    IniFreeFdscTree(pfdsc);
}

// ----- native trees from a recipe -------------------------------------------------------------

class Recipe {
public:
    Recipe(const uint8_t* pb, size_t cb) : pb_(pb), cb_(cb) {}
    uint8_t Byte() { return at_ < cb_ ? pb_[at_++] : 0; }
    ULONG Word()
    {
        ULONG v = 0;
        for (int i = 0; i < 4; ++i) v |= ULONG(Byte()) << (8 * i);
        return v;
    }
    template <class T, size_t N>
    const T& Pick(const T (&a)[N])
    {
        return a[Byte() % N];
    }

private:
    const uint8_t* pb_;
    size_t cb_;
    size_t at_ = 0;
};

// Names of every length modulo 4 (the top field's padding), and none.
const char* const kNames[] = {nullptr, "", "A", "Md", "Val", "Mode", "Count", "Record", "Station"};
const char* const kFormats[] = {nullptr, nullptr, "%s", "%5ld", "%lx"};
const char* const kEnumNames[] = {nullptr, "Off", "Slow", "Fast", "Automatic"};
// Counts real records have, and counts that multiply past any record.
const ULONG kCounts[] = {0, 1, 1, 2, 3, 5, 10, 44, 0x10000u, 0x40000001u, 0x7FFFFFFFu, 0xFFFFFFFFu};
const ULONG kAligns[] = {0, 1, 2, 4, 8, 4, 8, 16, 3, 2073};
constexpr size_t kPool = 8, kEnums = 3, kChain = 40;  // a chain deeper than the walks' limit

struct Tree {
    SDSC asdsc[kPool] = {};
    SDSC asdscChain[kChain] = {};
    EDSC aedsc[kEnums] = {};
    FDSC fdscElem = {0, "Item", 0, FT_LONG, 1, nullptr, nullptr};
    FDSC top = {};
};

// The size the layout rule gives a structure, rounded to its alignment; huge sizes stay huge.
ULONG LaidOutSize(const SDSC& s)
{
    uint64_t off = 0;
    for (ULONG i = 0; i < std::min<ULONG>(s.cFields, SDSC_MAXFIELDS); ++i) {
        const FDSC& f = s.afdsc[i];
        const ULONG t = f.ulTypeCode;
        uint64_t align = 1, cb = 0;
        if (t == FT_STRUCT) {
            const SDSC* ps = static_cast<const SDSC*>(f.pvSub);
            if (!ps) continue;
            align = ps->cbAlign ? ps->cbAlign : 1;
            cb = uint64_t(ps->cbStruct) * f.cCount;
        } else if (t == FT_STRING || t == FT_CHARS || t == FT_DOTTED) {
            cb = f.cCount;
        } else if (t < FT_COUNT) {
            align = std::max<ULONG>(IniGetTypeDefaults()[t].cbElement, 1);
            cb = uint64_t(IniGetTypeDefaults()[t].cbElement) * f.cCount;
        }
        off = (off + align - 1) / align * align + cb;
        if (off > 0xFFFFFFFFu) return 0xFFFFFFFFu;
    }
    const uint64_t a = s.cbAlign ? s.cbAlign : 1;
    off = (off + a - 1) / a * a;
    return off > 0xFFFFFFFFu ? 0xFFFFFFFFu : ULONG(off);
}

void Build(Recipe& r, Tree& t)
{
    for (EDSC& e : t.aedsc) {
        e.cNames = r.Byte() % 18;  // 16 at most are used
        for (ULONG i = 0; i < EDSC_MAXNAMES; ++i) {
            e.apszEnumName[i] = r.Pick(kEnumNames);
            e.aulEnumValue[i] = i;
        }
    }
    const size_t cPool = 1 + r.Byte() % kPool;
    for (size_t k = 0; k < cPool; ++k) {
        SDSC& s = t.asdsc[k];
        s.cbAlign = r.Pick(kAligns);
        const uint8_t b = r.Byte();
        s.cFields = b == 0xFF ? 61 : b % 7;
        for (ULONG i = 0; i < std::min<ULONG>(s.cFields, SDSC_MAXFIELDS); ++i) {
            FDSC& f = s.afdsc[i];
            f.ulId = i + 1;
            f.pszFieldName = r.Pick(kNames);
            f.pszFormat = r.Pick(kFormats);
            const uint8_t code = r.Byte();
            f.ulTypeCode = code % 31 == 30 ? 200 : code % 31;  // 29: a code past FT_PSTRUCT
            f.flFlags = (code & 0x80) ? (FF_NOINI | FF_HIDDEN) : (r.Byte() & 0x7F);
            f.cCount = r.Pick(kCounts);
            const uint8_t sub = r.Byte();
            switch (f.ulTypeCode) {
            case FT_DOTTED:
            case FT_STRUCT:
            case FT_STRUCTLIST:
            case FT_PSTRUCT:
                // Any structure of the pool: itself, one built before or after it, or the chain.
                f.pvSub = sub == 0xFF ? &t.asdscChain[0] : sub % 8 == 7 ? nullptr : &t.asdsc[sub % cPool];
                break;
            case FT_ENUM16:
            case FT_ENUM32: f.pvSub = sub % 4 == 3 ? nullptr : &t.aedsc[sub % kEnums]; break;
            case FT_VALUELIST: f.pvSub = &t.fdscElem; break;
            default: f.pvSub = nullptr; break;
            }
        }
    }
    // A chain of structures, each holding a long and the next, as deep as the recipe says, that
    // ends in the pool.
    const size_t cChain = 1 + r.Byte() % kChain;
    for (size_t k = 0; k < cChain; ++k) {
        SDSC& s = t.asdscChain[k];
        s.cbAlign = 4;
        s.cFields = 2;
        s.afdsc[0] = FDSC{1, "V", 0, FT_LONG, 1, nullptr, nullptr};
        s.afdsc[1] = FDSC{2, "In", 0, FT_STRUCT, 1, nullptr, k + 1 < cChain ? &t.asdscChain[k + 1] : &t.asdsc[0]};
    }
    // Sizes last, inner structures first: laid out (as real tables are), or taken from the recipe.
    for (size_t k = cPool; k-- > 0;) {
        const uint8_t how = r.Byte();
        t.asdsc[k].cbStruct = how % 4 == 0 ? r.Word() : how % 4 == 1 ? r.Byte() : LaidOutSize(t.asdsc[k]);
    }
    for (size_t k = cChain; k-- > 0;) t.asdscChain[k].cbStruct = LaidOutSize(t.asdscChain[k]);

    static const ULONG kTopCodes[] = {FT_STRUCT, FT_STRUCT, FT_STRUCT, FT_ENUM16, FT_ENUM32, FT_DOTTED, FT_LONG,
                                      FT_STRING, FT_STRUCTLIST, FT_PSTRUCT};
    FDSC& top = t.top;
    top.ulTypeCode = r.Pick(kTopCodes);
    top.pszFieldName = r.Pick(kNames);
    top.pszFormat = r.Pick(kFormats);
    top.flFlags = (r.Byte() & 1) ? (FF_NOINI | FF_HIDDEN) : 0;
    top.cCount = r.Pick(kCounts);
    const uint8_t sub = r.Byte();
    if (top.ulTypeCode == FT_ENUM16 || top.ulTypeCode == FT_ENUM32)
        top.pvSub = &t.aedsc[sub % kEnums];
    else if (top.ulTypeCode == FT_LONG || top.ulTypeCode == FT_STRING)
        top.pvSub = nullptr;
    else
        top.pvSub = sub % 2 ? &t.asdscChain[0] : &t.asdsc[sub / 2 % cPool];
}

void Native(const uint8_t* pb, size_t cb, BOOL fSwap)
{
    Recipe r(pb, cb);
    static Tree t;  // large; one input at a time
    std::memset(static_cast<void*>(&t), 0, sizeof t);
    t.fdscElem = FDSC{0, "Item", 0, FT_LONG, 1, nullptr, nullptr};
    Build(r, t);

    ULONG cbDesc = 0;
    const ULONG rcSize = IniSizeofFdsc(&t.top, &cbDesc);
    if (rcSize != 0 && rcSize != INIPACK_MALFORMED) std::abort();
    if (rcSize != 0) {
        if (cbDesc != 0) std::abort();
        // Refused: packing writes nothing, not even the top record.
        std::vector<uint8_t> one(1, 0xEE);
        if (IniPackFdsc(&t.top, one.data()) != INIPACK_MALFORMED || one[0] != 0xEE) std::abort();
    } else if (cbDesc <= (1u << 20)) {
        // A buffer of exactly the size given: a byte packed beyond it is a heap overflow.
        std::vector<uint8_t> desc(cbDesc);
        const ULONG rcPack = IniPackFdsc(&t.top, desc.data());
        if (rcPack != 0 && rcPack != INIPACK_POINTER) std::abort();
        // Whatever packs unpacks: the packer and the receiver agree on every limit. Trees that
        // share sub-descriptors pack to many copies; the largest are only packed (the deepest
        // chain the walks take packs to some 60 KB).
        if (cbDesc <= (128u << 10)) {
            std::vector<uint8_t> copy = desc;
            if (IniUnpackFdscLen(copy.data(), cbDesc, FALSE) == INIPACK_MALFORMED) std::abort();
            const std::vector<uint8_t> data(pb, pb + cb);
            Receive(desc, data, fSwap);
        }
    }
    // The data walks of a native tree, without data: counted, not walked element by element,
    // and refused when the tree nests too deep.
    ULONG cbData = 0;
    IniSizeofData(&t.top, nullptr, &cbData);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t cb)
{
    qelfuzz::Init();
    qelfuzz::LeakCheck leaks;
    if (cb < 5) return 0;
    const BOOL fSwap = pb[0] & 1;
    if (pb[0] & 2) {
        Native(pb + 1, cb - 1, fSwap);
        return 0;
    }
    // Bytes 1-4: length of the descriptor part (little-endian), the data follows it.
    ULONG cbDesc = ULONG(pb[1]) | ULONG(pb[2]) << 8 | ULONG(pb[3]) << 16 | ULONG(pb[4]) << 24;
    const uint8_t* p = pb + 5;
    const size_t cbRest = cb - 5;
    if (cbDesc > cbRest) cbDesc = ULONG(cbRest);
    std::vector<uint8_t> desc(p, p + cbDesc);
    const std::vector<uint8_t> data(p + cbDesc, p + cbRest);
    Receive(desc, data, fSwap);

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
