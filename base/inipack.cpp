// Packed descriptors and data: sizing of descriptor trees.
#include "base/common.h"
#include "base/descwalk.h"

#include <cstring>

namespace {

using namespace qel::desc;

ULONG TextSize(PCSZ psz) { return psz ? ULONG(std::strlen(psz) + 1) : 0; }

ULONG SizeofSdsc(const SDSC* ps, int depth);

ULONG SizeofEdsc(const EDSC* pe)
{
    ULONG cb = CB_PACKED_EDSC;
    ULONG n = pe->cNames < EDSC_MAXNAMES ? pe->cNames : EDSC_MAXNAMES;
    for (ULONG i = 0; i < n; ++i) cb += TextSize(pe->apszEnumName[i]);
    return cb;
}

ULONG SizeofField(const FDSC* pf, int depth)
{
    ULONG cb = CB_PACKED_FDSC + TextSize(pf->pszFieldName) + TextSize(pf->pszFormat);
    if (!pf->pvSub || depth >= kMaxDepth) return cb;
    switch (pf->ulTypeCode) {
    case FT_DOTTED:
    case FT_STRUCT: return cb + SizeofSdsc(SubSdsc(*pf), depth + 1);
    case FT_ENUM16:
    case FT_ENUM32: return cb + SizeofEdsc(SubEdsc(*pf));
    default: return cb; // the sub-descriptors of the list and pointer codes are not packed
    }
}

ULONG SizeofSdsc(const SDSC* ps, int depth)
{
    ULONG cb = CB_PACKED_SDSC;
    for (ULONG i = 0, n = FieldCount(*ps); i < n; ++i) cb += SizeofField(&ps->afdsc[i], depth);
    return cb;
}

}  // namespace

extern "C" QEL_API ULONG IniSizeofFdsc(const FDSC* pfdsc, ULONG* pcbSize)
{
    if (!pcbSize) return 0;
    *pcbSize = pfdsc ? SizeofField(pfdsc, 0) : 0;
    return 0;
}
