// The layout rule of described records, in one place. Every consumer of descriptors (value
// conversion, INI files, byte swapping, packing, the table editor) walks structures with these
// helpers. Header-only, like base/common.h, so libqelacq and libqelpm use the same code without
// an exported internal symbol.
//
// Layout rule: fields follow each other in slot order with a running offset from the start of
// the structure. Before a field the offset is rounded up to its alignment (the element size of
// its type, 1 for the text codes, the sub-descriptor's cbAlign for FT_STRUCT); the field then
// occupies element size x cCount bytes (cCount for the text codes, cbStruct x cCount for
// FT_STRUCT). Reserved codes (18 to 24) and codes above 28 are never laid out.
//
// The byte swapper walks the same fields without the rounding (Walk::Dense): the system's
// tables describe every gap with a filler field, so both walks agree on them.
#pragma once

#include "qelbase.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

namespace qel::desc {

enum class Walk {
    Aligned, // the layout rule
    Dense,   // no rounding: each field starts where the previous one ended
};

// The one nesting limit of every walk (sizing and packing descriptors, packed data, INI files,
// swapping, the table editor): a walk enters at most kMaxDepth levels of structures below its
// top field, the top field's own structure being level 1. A deeper tree (a structure that
// contains itself is the usual one) is refused whole, before anything is written.
constexpr int kMaxDepth = 32;

constexpr bool IsTextCode(ULONG t) { return t == FT_STRING || t == FT_CHARS || t == FT_DOTTED; }
constexpr bool IsReservedCode(ULONG t) { return t >= FT_RESERVED18 && t <= FT_RESERVED24; }
constexpr bool IsPointerCode(ULONG t)
{
    return t == FT_PSZ || t == FT_STRUCTLIST || t == FT_VALUELIST || t == FT_PSTRUCT;
}
// Codes the layout rule can place: 0 to 17 and 25 to 28.
constexpr bool IsLaidOut(ULONG t) { return t < FT_COUNT && !IsReservedCode(t); }

// Element size from the type table; 0 for FT_STRUCT, the reserved codes and unknown codes.
constexpr ULONG ElementSize(ULONG t) { return t < FT_COUNT ? kElementSize[t] : 0; }

inline const SDSC* SubSdsc(const FDSC& f) { return static_cast<const SDSC*>(f.pvSub); }
inline const EDSC* SubEdsc(const FDSC& f) { return static_cast<const EDSC*>(f.pvSub); }
inline const FDSC* SubFdsc(const FDSC& f) { return static_cast<const FDSC*>(f.pvSub); }

// Used fields of a structure descriptor: cFields, never more than the 60 slots.
inline ULONG FieldCount(const SDSC& s) { return s.cFields < SDSC_MAXFIELDS ? s.cFields : SDSC_MAXFIELDS; }

// Alignment of a field under the layout rule (at least 1).
inline ULONG FieldAlign(const FDSC& f)
{
    ULONG t = f.ulTypeCode;
    if (t == FT_STRUCT) {
        const SDSC* ps = SubSdsc(f);
        return ps && ps->cbAlign ? ps->cbAlign : 1;
    }
    if (IsTextCode(t)) return 1;
    ULONG a = ElementSize(t);
    return a ? a : 1;
}

// Bytes a field occupies: element size x count, cCount for text codes, cbStruct x count for
// FT_STRUCT; 0 for codes that are not laid out (and FT_STRUCT without a sub-descriptor).
inline ULONG FieldSize(const FDSC& f)
{
    ULONG t = f.ulTypeCode;
    if (IsTextCode(t)) return f.cCount;
    if (t == FT_STRUCT) {
        const SDSC* ps = SubSdsc(f);
        return ps ? ps->cbStruct * f.cCount : 0;
    }
    return ElementSize(t) * f.cCount;
}

inline ULONG AlignUp(ULONG ul, ULONG a) { return a > 1 ? (ul + a - 1) / a * a : ul; }

// One field's place in its structure.
struct Slot {
    const FDSC* pfdsc;
    ULONG ulIndex;  // slot number
    ULONG ulOffset; // from the start of the structure
    ULONG cbField;  // FieldSize
};

// Calls fn(const Slot&) for each used field of the structure in slot order; fn may return
// void, or bool (false stops the walk). Fields of codes that are not laid out are passed with
// size 0 at the running offset and move nothing. Returns the running offset after the last
// field (not rounded to cbStruct), or after the field at which fn stopped.
template <class Fn>
ULONG ForEachField(const SDSC& s, Walk w, Fn&& fn)
{
    ULONG off = 0;
    const ULONG n = FieldCount(s);
    for (ULONG i = 0; i < n; ++i) {
        const FDSC& f = s.afdsc[i];
        if (w == Walk::Aligned && IsLaidOut(f.ulTypeCode)) off = AlignUp(off, FieldAlign(f));
        Slot slot{&f, i, off, IsLaidOut(f.ulTypeCode) ? FieldSize(f) : 0};
        off += slot.cbField;
        if constexpr (std::is_same_v<decltype(fn(slot)), bool>) {
            if (!fn(slot)) return off;
        } else {
            fn(slot);
        }
    }
    return off;
}

// Offset of field i under the walk; the offset after the last field for i >= cFields.
inline ULONG FieldOffset(const SDSC& s, ULONG i, Walk w = Walk::Aligned)
{
    ULONG at = 0;
    ULONG end = ForEachField(s, w, [&](const Slot& sl) {
        if (sl.ulIndex == i) {
            at = sl.ulOffset;
            return false;
        }
        return true;
    });
    return i < FieldCount(s) ? at : end;
}

// Finds a used field by its name (exact comparison); null when none.
inline const FDSC* FindField(const SDSC& s, const char* pszName, ULONG* pulOffset = nullptr)
{
    const FDSC* found = nullptr;
    ForEachField(s, Walk::Aligned, [&](const Slot& sl) {
        const char* a = sl.pfdsc->pszFieldName;
        if (a && pszName && std::strcmp(a, pszName) == 0) {
            found = sl.pfdsc;
            if (pulOffset) *pulOffset = sl.ulOffset;
            return false;
        }
        return true;
    });
    return found;
}

// Whether the structures nested in place below s, s being at level `level` (FT_STRUCT fields,
// and the pieces of FT_DOTTED fields with fDotted), stay within kMaxDepth levels. Structures
// reached through pointers and lists are not followed: their depth depends on the data. Gives
// up at the first path that goes too deep, so a structure that contains itself, however often,
// costs kMaxDepth steps.
inline bool NestsWithin(const SDSC& s, int level = 1, bool fDotted = false)
{
    if (level > kMaxDepth) return false;
    for (ULONG i = 0, n = FieldCount(s); i < n; ++i) {
        const FDSC& f = s.afdsc[i];
        if (f.ulTypeCode != FT_STRUCT && !(fDotted && f.ulTypeCode == FT_DOTTED)) continue;
        if (const SDSC* ps = SubSdsc(f); ps && !NestsWithin(*ps, level + 1, fDotted)) return false;
    }
    return true;
}

// The same for a top field: its own structure is level 1.
inline bool NestsWithin(const FDSC& f, bool fDotted = false)
{
    if (f.ulTypeCode != FT_STRUCT && !(fDotted && f.ulTypeCode == FT_DOTTED)) return true;
    const SDSC* ps = SubSdsc(f);
    return !ps || NestsWithin(*ps, 1, fDotted);
}

// The same for every structure the tree reaches, through pointers and lists as well: each one
// nests within the limit in place (a walk that follows data then meets no structure that
// contains itself; how deep the references lead depends on the data, and the walk counts it).
// Structures that refer to each other through pointers are allowed.
inline bool AllNestWithin(const FDSC& top)
{
    std::vector<const SDSC*> seen, todo;
    auto reach = [&](const FDSC& f) {
        const ULONG t = f.ulTypeCode;
        if (t != FT_STRUCT && t != FT_STRUCTLIST && t != FT_PSTRUCT) return;
        const SDSC* ps = SubSdsc(f);
        if (ps && std::find(seen.begin(), seen.end(), ps) == seen.end()) {
            seen.push_back(ps);
            todo.push_back(ps);
        }
    };
    reach(top);
    while (!todo.empty()) {
        const SDSC* ps = todo.back();
        todo.pop_back();
        if (!NestsWithin(*ps)) return false;
        for (ULONG i = 0, n = FieldCount(*ps); i < n; ++i) reach(ps->afdsc[i]);
    }
    return true;
}

}  // namespace qel::desc
