// Packed descriptors and data: sizing of descriptor trees.
#include "base/common.h"
#include "base/descwalk.h"

#include <cstdint>
#include <cstring>

namespace {

using namespace qel::desc;

ULONG TextSize(PCSZ psz) { return psz ? ULONG(std::strlen(psz) + 1) : 0; }

// Sizing stops here: a tree nested deeper than kMaxDepth, or one whose packed form does not fit
// a 32-bit size (a shared sub-descriptor is packed once for every field that refers to it).
constexpr uint64_t kRefused = ~uint64_t(0);

uint64_t Sum(uint64_t a, uint64_t b) { return a == kRefused || b == kRefused || a + b > 0xFFFFFFFFu ? kRefused : a + b; }

uint64_t SizeofSdsc(const SDSC* ps, int depth);

uint64_t SizeofEdsc(const EDSC* pe)
{
    uint64_t cb = CB_PACKED_EDSC;
    ULONG n = pe->cNames < EDSC_MAXNAMES ? pe->cNames : EDSC_MAXNAMES;
    for (ULONG i = 0; i < n; ++i) cb += TextSize(pe->apszEnumName[i]);
    return cb;
}

// A field at level depth (the top field 0) enters a sub-structure only below kMaxDepth; the
// packer walks the same way.
uint64_t SizeofField(const FDSC* pf, int depth)
{
    uint64_t cb = CB_PACKED_FDSC + uint64_t(TextSize(pf->pszFieldName)) + TextSize(pf->pszFormat);
    if (!pf->pvSub) return cb;
    switch (pf->ulTypeCode) {
    case FT_DOTTED:
    case FT_STRUCT: return depth >= kMaxDepth ? kRefused : Sum(cb, SizeofSdsc(SubSdsc(*pf), depth + 1));
    case FT_ENUM16:
    case FT_ENUM32: return Sum(cb, SizeofEdsc(SubEdsc(*pf)));
    default: return cb; // the sub-descriptors of the list and pointer codes are not packed
    }
}

uint64_t SizeofSdsc(const SDSC* ps, int depth)
{
    uint64_t cb = CB_PACKED_SDSC;
    for (ULONG i = 0, n = FieldCount(*ps); i < n && cb != kRefused; ++i) cb = Sum(cb, SizeofField(&ps->afdsc[i], depth));
    return cb;
}

// Bytes the packer writes at most for the tree of pfdsc, or kRefused. Every field inside a
// structure is counted with 28 bytes although its record is one of the structure's slots,
// which more than covers the padding before the field's own sub-descriptor; the top field's
// record is real, so the padding before its sub-descriptor is added.
uint64_t PackedBound(const FDSC* pfdsc)
{
    uint64_t cb = SizeofField(pfdsc, 0);
    const ULONG t = pfdsc->ulTypeCode;
    if (cb != kRefused && pfdsc->pvSub && (t == FT_DOTTED || t == FT_STRUCT || t == FT_ENUM16 || t == FT_ENUM32)) {
        const uint64_t at = CB_PACKED_FDSC + uint64_t(TextSize(pfdsc->pszFieldName)) + TextSize(pfdsc->pszFormat);
        cb = Sum(cb, (4 - at % 4) % 4);
    }
    return cb;
}

}  // namespace

extern "C" QEL_API ULONG IniSizeofFdsc(const FDSC* pfdsc, ULONG* pcbSize)
{
    if (!pcbSize) return 0;
    *pcbSize = 0;
    if (!pfdsc) return 0;
    const uint64_t cb = PackedBound(pfdsc);
    if (cb == kRefused) return INIPACK_MALFORMED;
    *pcbSize = ULONG(cb);
    return 0;
}

// ===== Packed descriptors and data ===================================================================
// A descriptor tree packs into one relocatable buffer of 32-bit words and offsets, the same on
// every host whatever its pointer width; described data packs into a dense run of values. A
// packed buffer cannot become native descriptors in place on a host with 8-byte pointers, so
// unpacking converts it to host order in place and a separate call builds a native tree whose
// strings point into the buffer.
#include <algorithm>
#include <numeric>
#include <set>

namespace {
namespace pack {

using qel::desc::IsPointerCode;
using qel::desc::kMaxDepth;

constexpr size_t kFdsc = CB_PACKED_FDSC, kSdsc = CB_PACKED_SDSC, kEdsc = CB_PACKED_EDSC;
constexpr size_t kSdscHeader = 16;
constexpr ULONG kMaxFields = SDSC_MAXFIELDS, kMaxNames = EDSC_MAXNAMES;
// Word positions in a packed field descriptor.
enum { wId, wName, wFlags, wType, wCount, wFormat, wSub };

bool HasSdsc(ULONG c) { return c == FT_DOTTED || c == FT_STRUCT; }
bool HasEdsc(ULONG c) { return c == FT_ENUM16 || c == FT_ENUM32; }
// Descriptor packing skips a pointer field only when both bits are set.
bool PointerRefused(ULONG code, ULONG fl)
{
    return IsPointerCode(code) && (fl & (FF_NOINI | FF_HIDDEN)) != (FF_NOINI | FF_HIDDEN);
}
size_t Align4(size_t n) { return (n + 3) & ~size_t(3); }

ULONG Get(const uint8_t* b, size_t at)
{
    ULONG v;
    std::memcpy(&v, b + at, 4);
    return v;
}
void Put(uint8_t* b, size_t at, ULONG v) { std::memcpy(b + at, &v, 4); }

class Packer {
public:
    explicit Packer(uint8_t* b) : b_(b) {}
    ULONG Run(const FDSC* fd)
    {
        pos_ = kFdsc;
        Fdsc(fd, 0, 0);
        return refused_ ? INIPACK_POINTER : 0;
    }

private:
    ULONG Str(const char* s)
    {
        if (!s) return 0;
        size_t at = pos_, n = std::strlen(s) + 1;
        std::memcpy(b_ + at, s, n);
        pos_ += n;
        return ULONG(at);
    }

    void Fdsc(const FDSC* fd, size_t at, int depth)
    {
        std::memset(b_ + at, 0, kFdsc);
        Put(b_, at + 4 * wId, fd->ulId);
        Put(b_, at + 4 * wFlags, fd->flFlags);
        Put(b_, at + 4 * wType, fd->ulTypeCode);
        Put(b_, at + 4 * wCount, fd->cCount);
        if (PointerRefused(fd->ulTypeCode, fd->flFlags)) {
            refused_ = true;  // the slot keeps no reference at all
            return;
        }
        Put(b_, at + 4 * wName, Str(fd->pszFieldName));
        Put(b_, at + 4 * wFormat, Str(fd->pszFormat));
        if (!fd->pvSub) return;
        if (HasSdsc(fd->ulTypeCode)) {  // the size walk has refused trees that nest deeper
            Pad();
            Put(b_, at + 4 * wSub, ULONG(pos_));
            Sdsc(static_cast<const SDSC*>(fd->pvSub), depth + 1);
        } else if (HasEdsc(fd->ulTypeCode)) {
            Pad();
            Put(b_, at + 4 * wSub, ULONG(pos_));
            Edsc(static_cast<const EDSC*>(fd->pvSub));
        }
    }

    void Pad()
    {
        size_t to = Align4(pos_);
        std::memset(b_ + pos_, 0, to - pos_);
        pos_ = to;
    }

    void Sdsc(const SDSC* s, int depth)
    {
        size_t at = pos_;
        pos_ += kSdsc;
        std::memset(b_ + at, 0, kSdsc);
        ULONG c = std::min(s->cFields, kMaxFields);
        Put(b_, at, c);
        Put(b_, at + 4, s->cbAlign);
        Put(b_, at + 8, s->cbStruct);
        for (ULONG i = 0; i < c; ++i) Fdsc(&s->afdsc[i], at + kSdscHeader + kFdsc * i, depth);
    }

    void Edsc(const EDSC* e)
    {
        size_t at = pos_;
        pos_ += kEdsc;
        std::memset(b_ + at, 0, kEdsc);
        ULONG c = std::min(e->cNames, kMaxNames);
        Put(b_, at, c);
        for (ULONG i = 0; i < kMaxNames; ++i) Put(b_, at + 4 + 4 * kMaxNames + 4 * i, e->aulEnumValue[i]);
        for (ULONG i = 0; i < c; ++i) Put(b_, at + 4 + 4 * i, Str(e->apszEnumName[i]));
    }

    uint8_t* b_;
    size_t pos_ = 0;
    bool refused_ = false;
};

// Walks a packed buffer: converts it to host order (in place) and checks every record,
// offset, count and string against the buffer's extent.
class Checker {
public:
    Checker(uint8_t* b, size_t cb, bool fSwap) : b_(b), cb_(cb), swap_(fSwap) {}
    ULONG Run()
    {
        if (!Fdsc(0, 0)) return INIPACK_MALFORMED;
        return refused_ ? INIPACK_POINTER : 0;
    }

private:
    bool Inside(size_t at, size_t n) const { return at <= cb_ && n <= cb_ - at; }
    void Swap(size_t at)
    {
        if (swap_) Put(b_, at, qel::Swap32(Get(b_, at)));
    }
    bool Str(ULONG off) const
    {
        if (off == 0) return true;
        return off < cb_ && std::memchr(b_ + off, 0, cb_ - off) != nullptr;
    }
    bool Claim(size_t at, size_t n)
    {
        if (at % 4 != 0 || !Inside(at, n)) return false;
        return seen_.insert(at).second;  // a tree: no record is reached twice
    }

    bool Fdsc(size_t at, int depth)
    {
        if (!Inside(at, kFdsc)) return false;
        for (int w = wId; w <= wSub; ++w) Swap(at + 4 * w);
        ULONG code = Get(b_, at + 4 * wType), fl = Get(b_, at + 4 * wFlags);
        if (PointerRefused(code, fl)) {
            refused_ = true;
            Put(b_, at + 4 * wName, 0);
            Put(b_, at + 4 * wFormat, 0);
            Put(b_, at + 4 * wSub, 0);
            return true;
        }
        if (!Str(Get(b_, at + 4 * wName)) || !Str(Get(b_, at + 4 * wFormat))) return false;
        ULONG sub = Get(b_, at + 4 * wSub);
        if (sub == 0) return true;
        if (HasSdsc(code)) {
            if (depth >= kMaxDepth || !Claim(sub, kSdsc)) return false;
            for (int w = 0; w < 3; ++w) Swap(sub + 4 * w);
            ULONG c = Get(b_, sub);
            if (c > kMaxFields) return false;
            for (ULONG i = 0; i < c; ++i)
                if (!Fdsc(sub + kSdscHeader + kFdsc * i, depth + 1)) return false;
            return true;
        }
        if (HasEdsc(code)) {
            if (!Claim(sub, kEdsc)) return false;
            for (ULONG w = 0; w < 1 + 2 * kMaxNames; ++w) Swap(sub + 4 * w);
            ULONG c = Get(b_, sub);
            if (c > kMaxNames) return false;
            for (ULONG i = 0; i < c; ++i)
                if (!Str(Get(b_, sub + 4 + 4 * i))) return false;
            return true;
        }
        return false;  // no other code carries a packed sub-descriptor
    }

    uint8_t* b_;
    size_t cb_;
    bool swap_;
    bool refused_ = false;
    std::set<size_t> seen_;
};

void FreeSub(FDSC* fd);

void FreeSdsc(SDSC* s)
{
    for (ULONG i = 0; i < std::min(s->cFields, kMaxFields); ++i) FreeSub(&s->afdsc[i]);
    MemFreeMem_(s);
}

void FreeSub(FDSC* fd)
{
    void* sub = const_cast<void*>(static_cast<const void*>(fd->pvSub));
    if (!sub) return;
    if (HasSdsc(fd->ulTypeCode))
        FreeSdsc(static_cast<SDSC*>(sub));
    else if (HasEdsc(fd->ulTypeCode))
        MemFreeMem_(sub);
    fd->pvSub = nullptr;
}

ULONG ElemSize(ULONG code);

// Builds native descriptors from a host-order packed buffer, checking it as it goes.
class Builder {
public:
    Builder(const uint8_t* b, size_t cb) : b_(b), cb_(cb) {}
    ULONG Run(FDSC** pp)
    {
        *pp = nullptr;
        FDSC* top = static_cast<FDSC*>(MemAllocMem_(sizeof(FDSC), __LINE__, __FILE__));
        if (!top) return INIPACK_MALFORMED;
        if (!Fdsc(top, 0, 0)) {
            IniFreeFdscTree(top);
            return INIPACK_MALFORMED;
        }
        *pp = top;
        return refused_ ? INIPACK_POINTER : 0;
    }

private:
    bool Inside(size_t at, size_t n) const { return at <= cb_ && n <= cb_ - at; }
    bool Str(ULONG off, char** pp) const
    {
        *pp = nullptr;
        if (off == 0) return true;
        if (off >= cb_ || !std::memchr(b_ + off, 0, cb_ - off)) return false;
        *pp = reinterpret_cast<char*>(const_cast<uint8_t*>(b_ + off));
        return true;
    }
    bool Claim(size_t at, size_t n)
    {
        if (at % 4 != 0 || !Inside(at, n)) return false;
        return seen_.insert(at).second;
    }

    bool Fdsc(FDSC* out, size_t at, int depth)
    {
        if (!Inside(at, kFdsc)) return false;
        out->ulId = Get(b_, at + 4 * wId);
        out->flFlags = Get(b_, at + 4 * wFlags);
        out->ulTypeCode = Get(b_, at + 4 * wType);
        out->cCount = Get(b_, at + 4 * wCount);
        if (PointerRefused(out->ulTypeCode, out->flFlags)) {
            refused_ = true;
            return true;
        }
        char* name;
        char* format;
        if (!Str(Get(b_, at + 4 * wName), &name) || !Str(Get(b_, at + 4 * wFormat), &format)) return false;
        out->pszFieldName = name;
        out->pszFormat = format;
        ULONG sub = Get(b_, at + 4 * wSub);
        if (sub == 0) return true;
        if (HasSdsc(out->ulTypeCode)) {
            if (depth >= kMaxDepth || !Claim(sub, kSdsc)) return false;
            ULONG c = Get(b_, sub);
            if (c > kMaxFields) return false;
            SDSC* s = static_cast<SDSC*>(MemAllocMem_(sizeof(SDSC), __LINE__, __FILE__));
            if (!s) return false;
            out->pvSub = s;  // owned by the tree from here on, freed with it on failure
            s->cbAlign = Get(b_, sub + 4);
            s->cbStruct = Get(b_, sub + 8);
            for (ULONG i = 0; i < c; ++i) {
                s->cFields = i + 1;
                if (!Fdsc(&s->afdsc[i], sub + kSdscHeader + kFdsc * i, depth + 1)) return false;
            }
            s->cFields = c;
            if (out->ulTypeCode == FT_DOTTED) return FieldsFit(*s, 0);
            // Where the data walks place the elements of this structure: the root's at multiples
            // of its size from the record's start, a nested one's at multiples of its alignment
            // (and of its size when there are several).
            const uint64_t base = depth == 0 ? 0 : (s->cbAlign ? s->cbAlign : 1);
            return FieldsFit(*s, out->cCount > 1 ? std::gcd(base, uint64_t(s->cbStruct)) : base);
        }
        if (HasEdsc(out->ulTypeCode)) {
            if (!Claim(sub, kEdsc)) return false;
            ULONG c = Get(b_, sub);
            if (c > kMaxNames) return false;
            EDSC* e = static_cast<EDSC*>(MemAllocMem_(sizeof(EDSC), __LINE__, __FILE__));
            if (!e) return false;
            out->pvSub = e;
            e->cNames = c;
            for (ULONG i = 0; i < kMaxNames; ++i) e->aulEnumValue[i] = Get(b_, sub + 4 + 4 * kMaxNames + 4 * i);
            for (ULONG i = 0; i < c; ++i) {
                char* n;
                if (!Str(Get(b_, sub + 4 + 4 * i), &n)) return false;
                e->apszEnumName[i] = n;
            }
            return true;
        }
        return false;
    }

    // Whether the fields, laid out as the data walks place them, end within the structure's
    // declared size wherever the walks place it: unpacking writes a record of that size. The
    // data walks round offsets from the start of the record, not of the structure, and an
    // element of the structure starts at a multiple of g there (g 0: at the start itself). A
    // field whose alignment divides g lands where it would at the structure's start; for any
    // other the furthest it can land is taken. Sub-structures were checked when they were built,
    // each at its own places; the data walk gives each array of them cbStruct x cCount bytes.
    static bool FieldsFit(const SDSC& s, uint64_t g)
    {
        const uint64_t cbStruct = s.cbStruct;
        uint64_t off = 0;  // the furthest the running offset can be from the element's start
        // A structure field is aligned even when it has no element, as the walks align it.
        auto place = [&](uint64_t align, uint64_t cbEach, uint64_t n, bool fAlignEmpty = false) {
            if (n == 0 && !fAlignEmpty) return true;
            if (align > 1) {
                // x + off rounded up to a multiple of align, x a multiple of g: x + off runs
                // through off + multiples of d modulo align.
                const uint64_t d = std::gcd(align, g);
                off += align - d + (d - off % d) % d;
            }
            if (off > cbStruct) return false;
            if (cbEach && n > (cbStruct + 1) / cbEach) return false;  // would end beyond it
            off += cbEach * n;
            return off <= cbStruct;
        };
        for (ULONG i = 0; i < s.cFields; ++i) {
            const FDSC& f = s.afdsc[i];
            const ULONG code = f.ulTypeCode;
            bool fOk = true;
            if (code == FT_STRUCT) {
                const SDSC* ps = static_cast<const SDSC*>(f.pvSub);
                if (ps) fOk = place(ps->cbAlign ? ps->cbAlign : 1, ps->cbStruct, f.cCount, true);
            } else if (code == FT_STRING || code == FT_CHARS || code == FT_DOTTED) {
                fOk = place(1, 1, f.cCount);
            } else if (IsPointerCode(code)) {
                fOk = place(4, 4, f.cCount);
            } else if (code <= FT_PSTRUCT && ElemSize(code)) {
                fOk = place(ElemSize(code), ElemSize(code), f.cCount);
            }
            if (!fOk || off > cbStruct) return false;
        }
        return true;
    }

    const uint8_t* b_;
    size_t cb_;
    bool refused_ = false;
    std::set<size_t> seen_;
};

// ----- data ----------------------------------------------------------------------------------------

enum class Mode { Size, Pack, Unpack };

ULONG ElemSize(ULONG code) { return code > FT_PSTRUCT ? 0 : IniGetTypeDefaults()[code].cbElement; }
size_t AlignUp(size_t off, size_t a) { return a <= 1 ? off : (off + a - 1) / a * a; }

void SwapInPlace(uint8_t* p, size_t cb)
{
    if (cb == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        v = qel::Swap16(v);
        std::memcpy(p, &v, 2);
    } else if (cb == 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        v = qel::Swap32(v);
        std::memcpy(p, &v, 4);
    } else if (cb == 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        v = qel::Swap64(v);
        std::memcpy(p, &v, 8);
    }
}

class DataWalk {
public:
    DataWalk(Mode m, uint8_t* st, uint8_t* packed, bool fSwap) : m_(m), st_(st), pk_(packed), swap_(fSwap) {}
    uint64_t Packed() const { return ppos_; }

    ULONG Field(const FDSC* fd, size_t& off, int depth)
    {
        const ULONG code = fd->ulTypeCode;
        switch (code) {
        case FT_BOOL16: case FT_BOOL32: case FT_BYTE: case FT_SHORT: case FT_USHORT: case FT_LONG:
        case FT_ULONG: case FT_FLOAT: case FT_DOUBLE: case FT_ENUM16: case FT_ENUM32: case FT_REALTIME: {
            size_t elem = ElemSize(code);
            if (elem == 0) return INIPACK_BADTYPE;
            if (m_ == Mode::Size) {
                // The offsets the element loop would reach, without running it: a count read
                // from another process may be as large as 2^32 - 1.
                if (fd->cCount) off = AlignUp(off, elem) + elem * fd->cCount;
                AddTimes(elem, fd->cCount);
                return 0;
            }
            for (ULONG k = 0; k < fd->cCount; ++k) {
                off = AlignUp(off, elem);
                Copy(off, elem);
                if (m_ == Mode::Unpack && swap_ && code != FT_BYTE) SwapInPlace(st_ + off, elem);
                off += elem;
            }
            return 0;
        }
        case FT_STRING: case FT_CHARS: case FT_DOTTED:
            Copy(off, fd->cCount);
            off += fd->cCount;
            return 0;
        case FT_PSZ: case FT_STRUCTLIST: case FT_VALUELIST: case FT_PSTRUCT:
            if (!(fd->flFlags & (FF_NOINI | FF_HIDDEN))) return INIPACK_POINTER;
            if (m_ == Mode::Size) {
                if (fd->cCount) off = AlignUp(off, 4) + 4 * size_t(fd->cCount);
                AddTimes(4, fd->cCount);
                return 0;
            }
            for (ULONG k = 0; k < fd->cCount; ++k) {
                off = AlignUp(off, 4) + 4;  // the structure's pointer and the packed gap stay as they are
                ppos_ += 4;
            }
            return 0;
        case FT_STRUCT: {
            const SDSC* s = static_cast<const SDSC*>(fd->pvSub);
            if (!s) return INIPACK_BADTYPE;
            if (depth >= kMaxDepth) return INIPACK_MALFORMED;  // the dry walk meets it first
            off = AlignUp(off, s->cbAlign ? s->cbAlign : 1);
            size_t start = off;
            ULONG r = 0;
            // Every element packs to the same number of bytes: the size walk measures the first
            // and counts the rest; the copying walks pass over elements that pack to nothing.
            ULONG cElements = fd->cCount;
            if (cElements && m_ != Mode::Size) {
                DataWalk one(Mode::Size, nullptr, nullptr, false);
                size_t o = start;
                for (ULONG i = 0; i < std::min(s->cFields, kMaxFields); ++i)
                    if ((r = one.Field(&s->afdsc[i], o, depth + 1)) != 0) return r;
                if (one.Packed() == 0) cElements = 0;
            }
            for (ULONG k = 0; k < cElements; ++k) {
                const uint64_t before = ppos_;
                size_t o = start + size_t(k) * s->cbStruct;
                for (ULONG i = 0; i < std::min(s->cFields, kMaxFields); ++i)
                    if ((r = Field(&s->afdsc[i], o, depth + 1)) != 0) return r;
                if (m_ == Mode::Size) {
                    AddTimes(ppos_ - before, fd->cCount - 1);
                    break;
                }
            }
            off = start + size_t(s->cbStruct) * fd->cCount;
            return r;
        }
        default:
            return INIPACK_BADTYPE;
        }
    }

private:
    void Copy(size_t off, size_t cb)
    {
        if (m_ == Mode::Pack) std::memcpy(pk_ + ppos_, st_ + off, cb);
        if (m_ == Mode::Unpack) std::memcpy(st_ + off, pk_ + ppos_, cb);
        ppos_ += cb;
    }
    // Counts n runs of cb packed bytes, held at a bound far above any 32-bit size so that
    // nothing wraps.
    void AddTimes(uint64_t cb, uint64_t n)
    {
        constexpr uint64_t kBound = uint64_t(1) << 48;
        if (cb && n > kBound / cb) {
            ppos_ = kBound;
            return;
        }
        ppos_ = ppos_ + cb * n >= kBound ? kBound : ppos_ + cb * n;
    }

    Mode m_;
    uint8_t* st_;
    uint8_t* pk_;
    bool swap_;
    uint64_t ppos_ = 0;
};

// Every walk is made once without touching memory first, so that a refused field leaves
// nothing half written.
ULONG Walk(Mode m, const FDSC* fd, void* st, void* packed, bool fSwap, ULONG* pcb)
{
    DataWalk dry(Mode::Size, nullptr, nullptr, false);
    size_t off = 0;
    ULONG r = dry.Field(fd, off, 0);
    // Data whose packed size does not fit the 32-bit size cannot be packed (only a descriptor
    // from outside, with counts nobody's data has, describes such data).
    if (r == 0 && dry.Packed() > 0xFFFFFFFFu) r = INIPACK_BADTYPE;
    if (pcb) *pcb = r ? 0 : ULONG(dry.Packed());
    if (r || m == Mode::Size) return r;
    DataWalk w(m, static_cast<uint8_t*>(st), static_cast<uint8_t*>(packed), fSwap);
    off = 0;
    return w.Field(fd, off, 0);
}

}  // namespace pack
}  // namespace

extern "C" {

QEL_API ULONG IniPackFdsc(const FDSC* pfdsc, void* pvBuffer)
{
    if (!pfdsc || !pvBuffer) return INIPACK_MALFORMED;
    if (PackedBound(pfdsc) == kRefused) return INIPACK_MALFORMED;  // nothing is written
    return pack::Packer(static_cast<uint8_t*>(pvBuffer)).Run(pfdsc);
}

QEL_API ULONG IniUnpackFdscLen(void* pvBuffer, ULONG cbBuffer, BOOL fSwap)
{
    if (!pvBuffer) return INIPACK_MALFORMED;
    return pack::Checker(static_cast<uint8_t*>(pvBuffer), cbBuffer, fSwap != 0).Run();
}

QEL_API ULONG IniUnpackFdsc(void* pvBuffer, BOOL fSwap) { return IniUnpackFdscLen(pvBuffer, 0xFFFFFFFFu, fSwap); }

QEL_API ULONG IniFdscFromPacked(const void* pvBuffer, ULONG cbBuffer, FDSC** ppfdsc)
{
    if (!ppfdsc) return INIPACK_MALFORMED;
    *ppfdsc = nullptr;
    if (!pvBuffer) return INIPACK_MALFORMED;
    return pack::Builder(static_cast<const uint8_t*>(pvBuffer), cbBuffer).Run(ppfdsc);
}

QEL_API ULONG IniFreeFdscTree(FDSC* pfdsc)
{
    if (!pfdsc) return 0;
    pack::FreeSub(pfdsc);
    MemFreeMem_(pfdsc);
    return 0;
}

QEL_API ULONG IniSizeofData(const FDSC* pfdsc, const void*, ULONG* pcbData)
{
    if (pcbData) *pcbData = 0;
    if (!pfdsc || !pcbData) return INIPACK_BADTYPE;
    return pack::Walk(pack::Mode::Size, pfdsc, nullptr, nullptr, false, pcbData);
}

QEL_API ULONG IniPackData(const FDSC* pfdsc, const void* pvData, void* pvBuffer)
{
    if (!pfdsc || !pvData || !pvBuffer) return INIPACK_BADTYPE;
    return pack::Walk(pack::Mode::Pack, pfdsc, const_cast<void*>(pvData), pvBuffer, false, nullptr);
}

QEL_API ULONG IniUnpackData(const FDSC* pfdsc, void* pvStruct, const void* pvPacked, BOOL fSwap)
{
    if (!pfdsc || !pvStruct || !pvPacked) return INIPACK_BADTYPE;
    return pack::Walk(pack::Mode::Unpack, pfdsc, pvStruct, const_cast<void*>(pvPacked), fSwap != 0, nullptr);
}

}  // extern "C"
