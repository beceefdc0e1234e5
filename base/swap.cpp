// Byte-order reversal of single values and of described structures.
#include "base/common.h"
#include "base/descwalk.h"

#include <cstring>

namespace {

using namespace qel::desc;

template <class U, U (*Rev)(U)>
inline void RevInPlace(unsigned char* p)
{
    U u;
    std::memcpy(&u, p, sizeof u);
    u = Rev(u);
    std::memcpy(p, &u, sizeof u);
}

template <class U, U (*Rev)(U)>
inline void RevArray(unsigned char* p, ULONG c)
{
    for (ULONG i = 0; i < c; ++i, p += sizeof(U)) RevInPlace<U, Rev>(p);
}

void SwapStructure(unsigned char*& p, const SDSC& s, bool fFollow, int depth);

// Reverses one field at p and moves p past it (element size x count; FT_STRUCT through its
// structures).
void SwapField(unsigned char*& p, const FDSC& f, bool fFollow, int depth)
{
    const ULONG c = f.cCount;
    switch (f.ulTypeCode) {
    case FT_BOOL16:
    case FT_USHORT:
    case FT_SHORT:
    case FT_ENUM16: RevArray<uint16_t, qel::Swap16>(p, c); break;
    case FT_BOOL32:
    case FT_ULONG:
    case FT_LONG:
    case FT_ENUM32:
    case FT_FLOAT: RevArray<uint32_t, qel::Swap32>(p, c); break;
    case FT_DOUBLE:
    case FT_REALTIME: RevArray<uint64_t, qel::Swap64>(p, c); break;
    case FT_STRUCT:
        if (const SDSC* ps = SubSdsc(f); ps && depth < kMaxDepth) {
            for (ULONG i = 0; i < c; ++i) SwapStructure(p, *ps, fFollow, depth + 1);
        }
        return; // the structures moved p
    case FT_PSTRUCT:
        if (fFollow && c > 0 && f.pvSub && depth < kMaxDepth) {
            // The field is a 4-byte reference into the tracked region.
            ULONG ulRef;
            std::memcpy(&ulRef, p, 4);
            if (auto* pTarget = static_cast<unsigned char*>(Ptr32<void>::FromRef(ulRef).get()))
                SwapStructure(pTarget, *SubSdsc(f), fFollow, depth + 1);
        }
        break;
    default: break; // bytes, texts, string and list references, masks, intervals, reserved
    }
    p += size_t(ElementSize(f.ulTypeCode)) * c;
}

// Walks the fields densely (no alignment: every gap of a described record is a described
// filler) and leaves p after the last field.
void SwapStructure(unsigned char*& p, const SDSC& s, bool fFollow, int depth)
{
    for (ULONG i = 0, n = FieldCount(s); i < n; ++i) SwapField(p, s.afdsc[i], fFollow, depth);
}

}  // namespace

extern "C" {

QEL_API void SwpSwapShort(SHORT* ps)
{
    if (ps) RevInPlace<uint16_t, qel::Swap16>(reinterpret_cast<unsigned char*>(ps));
}
QEL_API void SwpSwapUShort(USHORT* pus)
{
    if (pus) RevInPlace<uint16_t, qel::Swap16>(reinterpret_cast<unsigned char*>(pus));
}
QEL_API void SwpSwapLong(LONG* pl)
{
    if (pl) RevInPlace<uint32_t, qel::Swap32>(reinterpret_cast<unsigned char*>(pl));
}
QEL_API void SwpSwapULong(ULONG* pul)
{
    if (pul) RevInPlace<uint32_t, qel::Swap32>(reinterpret_cast<unsigned char*>(pul));
}
QEL_API void SwpSwapFloat(float* pf)
{
    if (pf) RevInPlace<uint32_t, qel::Swap32>(reinterpret_cast<unsigned char*>(pf));
}
QEL_API void SwpSwapDouble(double* pd)
{
    if (pd) RevInPlace<uint64_t, qel::Swap64>(reinterpret_cast<unsigned char*>(pd));
}
QEL_API void SwpSwapLongArray(void* pv, ULONG cLongs)
{
    if (pv) RevArray<uint32_t, qel::Swap32>(static_cast<unsigned char*>(pv), cLongs);
}

QEL_API void SwpSwapStructure(void** ppvData, const SDSC* psdsc, BOOL fFollow)
{
    if (!ppvData || !*ppvData || !psdsc) return;
    auto* p = static_cast<unsigned char*>(*ppvData);
    SwapStructure(p, *psdsc, fFollow != 0, 0);
    *ppvData = p;
}

QEL_API void SwpSwapField(void** ppvData, const FDSC* pfdsc, BOOL fFollow)
{
    if (!ppvData || !*ppvData || !pfdsc) return;
    auto* p = static_cast<unsigned char*>(*ppvData);
    SwapField(p, *pfdsc, fFollow != 0, 0);
    *ppvData = p;
}

}  // extern "C"
