// The table editor: a grid of cells built from a field descriptor and the data it describes,
// edits flowing back into the records and their update flags, records added to and deleted
// from lists, and the windows that show, scroll, edit and close such tables.
#include "qelpm.h"

#include "base/common.h"
#include "base/descwalk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
using qel::CopyBounded;

// ============================================================================================
// The model
// ============================================================================================

// Element sizes by type code (only the sizes of the type defaults are used here).
constexpr ULONG stTypeDef[FT_COUNT] = {2, 4, 1, 2, 2, 4, 4, 4, 8, 1, 4, 2, 4, 8, 1, 1, 4, 4,
                                       0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 4};
// Size in bytes, with the terminator, of the texts in the heading cells: field names in record 0
// and record numbers in field 0. Longer names are cut.
constexpr ULONG kHeaderText = 80;
// Empty record slots allocated behind the used ones. The cells are one block at the end of the
// table, so AddColumn can fill a spare slot without moving that block; when the spares are used
// up, no record can be added.
constexpr ULONG kSpare = TED_SPARE_RECORDS;

// An unknown type has size 0, so the walk over a record does not advance past such a field.
ULONG ElementSize(ULONG ulType) { return ulType < FT_COUNT ? stTypeDef[ulType] : 0; }

bool IsText(ULONG t) { return t == FT_STRING || t == FT_CHARS || t == FT_DOTTED; }
bool IsStructType(ULONG t) { return t == FT_STRUCT || t == FT_PSTRUCT || t == FT_STRUCTLIST; }

// The meaning of pvSub depends on the type. It is a structure descriptor for the three structure
// types, but a field descriptor for a value list, so it must not be cast without this test.
const SDSC* SubSdsc(const FDSC* pfdsc)
{
    return pfdsc && IsStructType(pfdsc->ulTypeCode) ? static_cast<const SDSC*>(pfdsc->pvSub) : nullptr;
}

// The bytes a field occupies in its record.
ULONG FieldSize(const FDSC* pfdsc, ULONG cCount)
{
    ULONG t = pfdsc->ulTypeCode;
    // For text types cCount is the length in bytes and not a number of elements, so the argument
    // is ignored.
    if (IsText(t)) return pfdsc->cCount;
    if (t == FT_STRUCT) {
        const SDSC* s = SubSdsc(pfdsc);
        return s ? s->cbStruct * cCount : 0;
    }
    return ElementSize(t) * cCount;
}

// References inside records are 4 bytes whatever the size of a pointer in the program. They are
// copied bytewise because a field need not be aligned; Ptr32 turns the number into a pointer.
ULONG LoadRef(const void* pv)
{
    ULONG ul;
    memcpy(&ul, pv, 4);
    return ul;
}
void StoreRef(void* pv, ULONG ul) { memcpy(pv, &ul, 4); }

// The largest visible field id of a flattened structure.
ULONG MaxFieldId(const SDSC* psdsc, int depth = 0)
{
    ULONG m = 0;
    if (!psdsc || depth >= qel::desc::kMaxDepth) return 0;
    for (ULONG i = 0; i < std::min<ULONG>(psdsc->cFields, SDSC_MAXFIELDS); ++i) {
        const FDSC* f = &psdsc->afdsc[i];
        // An inline structure is replaced by its own fields, so its own id takes no slot and is
        // not counted.
        if ((f->ulTypeCode == FT_STRUCT || f->ulTypeCode == FT_PSTRUCT) && (f->flFlags & FF_INLINE))
            m = std::max(m, MaxFieldId(static_cast<const SDSC*>(f->pvSub), depth + 1));
        else if (!(f->flFlags & (FF_HIDDEN | FF_UPDATEFLAGS)))
            m = std::max(m, f->ulId);
    }
    return m;
}

// Counts an update-flag field, which MaxFieldId leaves out, and ignores ids. Ids may have gaps, so
// CreateTable takes the larger of the two results.
ULONG CountFieldsDepth(const SDSC* psdsc, int depth)
{
    ULONG n = 0;
    if (!psdsc || depth >= qel::desc::kMaxDepth) return 0;
    for (ULONG i = 0; i < std::min<ULONG>(psdsc->cFields, SDSC_MAXFIELDS); ++i) {
        const FDSC* f = &psdsc->afdsc[i];
        if ((f->ulTypeCode == FT_STRUCT || f->ulTypeCode == FT_PSTRUCT) && (f->flFlags & FF_INLINE))
            n += CountFieldsDepth(static_cast<const SDSC*>(f->pvSub), depth + 1);
        else if (!(f->flFlags & FF_HIDDEN))
            n += 1;
    }
    return n;
}

// Depth first and in field order: when an id occurs twice, the first field wins. An inline
// structure is searched but never returned itself.
const FDSC* SearchDepth(const SDSC* psdsc, ULONG ulId, int depth)
{
    if (!psdsc || depth >= qel::desc::kMaxDepth) return nullptr;
    for (ULONG i = 0; i < std::min<ULONG>(psdsc->cFields, SDSC_MAXFIELDS); ++i) {
        const FDSC* f = &psdsc->afdsc[i];
        if ((f->ulTypeCode == FT_STRUCT || f->ulTypeCode == FT_PSTRUCT) && (f->flFlags & FF_INLINE)) {
            if (const FDSC* hit = SearchDepth(static_cast<const SDSC*>(f->pvSub), ulId, depth + 1)) return hit;
        } else if (f->ulId == ulId) {
            return f;
        }
    }
    return nullptr;
}

// The cells lie record after record. With 5 fields, record 2 and field 3 give cell 2 * 5 + 3 = 13.
// Record 0 holds the field names and field 0 the record numbers. On screen a record is a column
// and a field a row, which is why adding a record is called adding a column.
TEDCELL* Cell(TEDTABLE* t, ULONG r, ULONG f) { return &t->acell[(size_t)r * t->ulFields + f]; }

void Free(void* p)
{
    if (p) MemFreeMem_(p);
}

// The result may be null. ErrNullError is given the pointer for reporting, and the callers test it
// themselves.
PSZ NewText(ULONG cb)
{
    PSZ p = static_cast<PSZ>(MemAllocMem_(cb, __LINE__, __FILE__));
    ErrNullError(__FILE__, __LINE__, p);
    return p;
}

// The buffer is made on first use and kept, so a slot that is emptied and filled again reuses its
// number text.
void SetHeader(TEDCELL* c, PCSZ psz)
{
    if (!c->pszText) c->pszText = NewText(kHeaderText);
    if (c->pszText) CopyBounded(c->pszText, kHeaderText, psz ? psz : "");
}

// The buffer has no stored length. It is computed again from the descriptor, so this size, the
// allocation in AddFieldAt and the limit in ReadIntoCell must stay the same.
void SetText(TEDCELL* c, PCSZ psz)
{
    if (!c->pszText || !c->pfdsc) return;
    CopyBounded(c->pszText, SizeofEntryField(c->pfdsc) + 1, psz);
}

// The update-flag array the fields of a structure being added are marked in, with its length,
// so no field's flag lands beyond it.
struct UpdateArray {
    char* pch = nullptr;
    ULONG cch = 0;
};
// Set when AddFieldAt meets an update-flag field. CreateTable and AddColumn clear it before each
// record, and an inline structure saves it and puts it back, so that the fields after the
// structure use the outer flags again.
UpdateArray g_update;

// A cell that opens a table of its own (or would, if its data were there).
bool OpensTable(const TEDCELL* c)
{
    if (!c->pfdsc) return false;
    ULONG t = c->pfdsc->ulTypeCode;
    if (c->pfdsc->flFlags & FF_INLINE) return false;
    if (t == FT_STRUCTLIST || t == FT_VALUELIST || t == FT_STRUCT || t == FT_PSTRUCT) return true;
    // The elements of an array share the descriptor of the whole array, count included. Without
    // fArrayElement each element would look like an array again and could not be edited.
    return !c->fArrayElement && c->pfdsc->cCount > 1 && !IsText(t);
}

// A cell without a descriptor, such as a heading, counts as read-only.
bool CellReadOnly(const TEDTABLE* t, const TEDCELL* c)
{
    return (t->flOptions & TED_READONLY) || !c->pfdsc || (c->pfdsc->flFlags & (FF_READONLY | FF_LOCKED));
}

// Struct lays out records against the fields of a structure descriptor. Values lays out one record
// whose fields are the elements of an array or the items of a value list.
enum class Shape { Struct, Values };

// Levels of tables and inline structures being built at the moment: references that lead round
// in a circle stop at the walks' limit.
int g_cLevels = 0;
struct Level {
    // Read before the constructor body raises the count, so it tells whether this level still
    // fits. The destructor lowers the count whether it did or not, which keeps the two in balance
    // on each way out of the scope.
    const bool fOk = g_cLevels < qel::desc::kMaxDepth;
    Level() { ++g_cLevels; }
    ~Level() { --g_cLevels; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
};

ULONG CreateTable(TEDTABLE** ppted, void** ppvData, const FDSC* pfdsc, ULONG ulCount, ULONG flOptions,
                  TEDTABLE* ptedParent, TEDCELL* pcellParent, Shape shape);
ULONG AddFieldAt(TEDTABLE* t, ULONG r, ULONG pos, void** ppv, const FDSC* pfdsc, BOOL fArray, ULONG ulSlot,
                 bool fSingle);
ULONG RemoveFieldAt(TEDTABLE* t, ULONG r, void** ppv, const FDSC* pfdsc, ULONG ulSlot, bool fSingle);
void FreeTable(TEDTABLE* t);
void RemoveTable(TEDTABLE* t);

ULONG Unsupported(ULONG ulType)
{
    ULONG status = ERR_FORMAT;
    // With this verbosity bit clear the result is 0: the field then shows as empty and the rest of
    // the table is still built.
    if ((flVerbosity & 0x8000u) != 0x8000u) return 0;
    QEL_REPORT(status, 0x8000u, ERR_FORMAT, "Unsupported table type: %lu", (unsigned long)(ulType & 0xff));
    // a sink that yields 0 must not turn the failure into a success
    return status ? status : ERR_FORMAT;
}

// Makes the cell for one field of a record and moves *ppv behind that field, because the next
// field is found only through this position. A field that gets no cell must therefore advance it
// just the same. Array, list and structure fields build nested tables through CreateTable, and
// inline structures call this method again for the same record. A result of 0 also covers fields
// that were stepped over; anything else ends the building of the table.
ULONG AddFieldAt(TEDTABLE* t, ULONG r, ULONG pos, void** ppv, const FDSC* pfdsc, BOOL fArray, ULONG ulSlot,
                 bool fSingle)
{
    if (!t || !ppv || !pfdsc || r >= t->ulRecords + t->ulSpareRecords) return ERR_NULL;
    const ULONG type = pfdsc->ulTypeCode;
    // With fSingle the call is for one element of an array, so the count in the descriptor must
    // not turn it into a nested table again.
    const ULONG cCount = fSingle && !IsText(type) ? 1 : pfdsc->cCount;
    char* p = static_cast<char*>(*ppv);
    TEDCELL* hdr = Cell(t, r, 0);
    // The record's flag array is remembered in its heading cell, where the fields that follow find
    // it. All flags are set to the character '0', so building a table clears the marks in the data
    // itself.
    if (pfdsc->flFlags & FF_UPDATEFLAGS) {
        hdr->pchUpdate = p;
        if (p) memset(p, '0', pfdsc->cCount);
        g_update = UpdateArray{p, pfdsc->cCount};
    }
    if (pfdsc->flFlags & (FF_HIDDEN | FF_UPDATEFLAGS)) {
        *ppv = p + FieldSize(pfdsc, cCount);
        return 0;
    }
    const bool fInline = (pfdsc->flFlags & FF_INLINE) && (type == FT_STRUCT || type == FT_PSTRUCT);
    TEDCELL* c = nullptr;
    if (!fInline) {
        // Normally the field id is the slot. The elements of an array share one id and so pass
        // their own slot number.
        ULONG slot = ulSlot ? ulSlot : pfdsc->ulId;
        if (slot == 0 || slot >= t->ulFields || Cell(t, r, slot)->pfdsc) {
            // no slot for this field (id 0, beyond the table, or taken twice): step over it
            *ppv = p + (cCount > 1 && !IsText(type) && type != FT_STRUCT ? ElementSize(type) * cCount
                                                                          : FieldSize(pfdsc, cCount));
            return 0;
        }
        c = Cell(t, r, slot);
        c->pszText = NewText(SizeofEntryField(pfdsc) + 1);
        c->pfdsc = pfdsc;
        c->pvData = p;
        c->fArrayElement = fArray;
        // Position 1 is the flag array itself, so the field at position 2 owns flag 0 and the one
        // at position 4 owns flag 2. The length test applies while g_update describes this
        // record's array; a field beyond its end gets no flag.
        if (!c->pchUpdate && hdr->pchUpdate && pos >= 2) {
            bool inside = hdr->pchUpdate != g_update.pch || pos - 2 < g_update.cch;
            if (inside) c->pchUpdate = hdr->pchUpdate + pos - 2;
        }
        if (!c->pszText) return ERR_MALLOC;
    }
    // An array becomes one cell with "..." and a table behind it. ppv goes straight to
    // CreateTable, which moves it past all elements.
    if (!fInline && cCount > 1 && !IsText(type)) {
        SetText(c, "...");
        return CreateTable(&c->ptedSub, ppv, pfdsc, TED_NOCELL, t->flOptions, t, c,
                           type == FT_STRUCT ? Shape::Struct : Shape::Values);
    }
    if (!fInline && (type == FT_STRUCTLIST || type == FT_VALUELIST)) {
        SetText(c, "...");
        LST* plst = Ptr32<LST>::FromRef(LoadRef(p));
        // An absent list is created and its reference written into the record, so building a table
        // can change the data. It gives AddColumn a list to insert into later.
        if (!plst) {
            plst = LstNewList(0);
            if (!plst) return ERR_MALLOC;
            StoreRef(p, Ptr32<LST>(plst).Ref());
        }
        // The list is passed through a local pointer, because the items lie outside the record. In
        // the record itself the field takes just the 4 bytes of the reference.
        void* pvList = plst;
        ULONG rc = CreateTable(&c->ptedSub, &pvList, pfdsc, plst->ulCount, t->flOptions, t, c,
                               type == FT_STRUCTLIST ? Shape::Struct : Shape::Values);
        *ppv = p + 4;
        return rc;
    }
    if (!fInline && type == FT_STRUCT) {
        SetText(c, "...");
        return CreateTable(&c->ptedSub, ppv, pfdsc, pfdsc->cCount, t->flOptions, t, c, Shape::Struct);
    }
    if (!fInline && type == FT_PSTRUCT) {
        ULONG rc = 0;
        // A null reference leaves an empty text and no nested table; a click on such a cell makes
        // it active but opens nothing.
        void* pvTarget = Ptr32<void>::FromRef(LoadRef(p));
        if (pvTarget) {
            SetText(c, "...");
            rc = CreateTable(&c->ptedSub, &pvTarget, pfdsc, 1, t->flOptions, t, c, Shape::Struct);
        } else {
            SetText(c, "");
        }
        *ppv = p + 4;
        return rc;
    }
    if (fInline) {
        const Level level;
        if (!level.fOk) return ERR_FORMAT;
        const SDSC* s = static_cast<const SDSC*>(pfdsc->pvSub);
        // The inner structure may bring its own flag array and overwrite both places. They are
        // restored below, or the following outer fields would be marked in the inner array.
        const UpdateArray saved = g_update;
        char* const savedHdr = hdr->pchUpdate;
        ULONG rc = 0;
        if (type == FT_STRUCT) {
            char* start = p;
            void* pv = p;
            for (ULONG i = 0; s && i < std::min<ULONG>(s->cFields, SDSC_MAXFIELDS) && rc == 0; ++i)
                rc = AddFieldAt(t, r, i + 1, &pv, &s->afdsc[i], FALSE, 0, false);
            // a structure may end with bytes no field describes
            *ppv = std::max(static_cast<char*>(pv), start + (s ? s->cbStruct : 0));
        } else {
            // The inner fields are read at the target of the reference, while the record advances
            // by 4 bytes only. A null reference adds no cells.
            void* pv = Ptr32<void>::FromRef(LoadRef(p));
            for (ULONG i = 0; pv && s && i < std::min<ULONG>(s->cFields, SDSC_MAXFIELDS) && rc == 0; ++i)
                rc = AddFieldAt(t, r, i + 1, &pv, &s->afdsc[i], FALSE, 0, false);
            *ppv = p + 4;
        }
        g_update = saved;
        hdr->pchUpdate = savedHdr;
        return rc;
    }
    // a single value
    char szBuf[CB_CONVERT_BUFFER];
    // The converter gets a copy of the position; the step to the next field is computed from the
    // descriptor below, whether or not the conversion succeeds.
    void* pv = p;
    ULONG rc = 0;
    if (IniConvertToString(&pv, szBuf, pfdsc)) {
        SetText(c, szBuf);
    } else {
        SetText(c, "");
        rc = Unsupported(type);
    }
    *ppv = p + (IsText(type) ? pfdsc->cCount : ElementSize(type));
    return rc;
}

// The counterpart of AddFieldAt: it walks the record in the same order and must step by the same
// sizes, or the later fields would be read at wrong places. It frees the cell's text and nested
// table and empties lists, but leaves the memory of the record to the caller.
ULONG RemoveFieldAt(TEDTABLE* t, ULONG r, void** ppv, const FDSC* pfdsc, ULONG ulSlot, bool fSingle)
{
    if (!t || !ppv || !pfdsc || r >= t->ulRecords + t->ulSpareRecords) return ERR_NULL;
    const ULONG type = pfdsc->ulTypeCode;
    const ULONG cCount = fSingle && !IsText(type) ? 1 : pfdsc->cCount;
    char* p = static_cast<char*>(*ppv);
    const bool fInline = (pfdsc->flFlags & FF_INLINE) && (type == FT_STRUCT || type == FT_PSTRUCT);
    if (pfdsc->flFlags & (FF_HIDDEN | FF_UPDATEFLAGS)) {
        *ppv = p + FieldSize(pfdsc, cCount);
        return 0;
    }
    if (fInline) {
        const Level level;  // no deeper than the fields were added
        if (!level.fOk) return 0;
        const SDSC* s = static_cast<const SDSC*>(pfdsc->pvSub);
        if (type == FT_STRUCT) {
            void* pv = p;
            for (ULONG i = 0; s && i < std::min<ULONG>(s->cFields, SDSC_MAXFIELDS); ++i)
                RemoveFieldAt(t, r, &pv, &s->afdsc[i], 0, false);
            *ppv = std::max(static_cast<char*>(pv), p + (s ? s->cbStruct : 0));
        } else {
            void* pv = Ptr32<void>::FromRef(LoadRef(p));
            for (ULONG i = 0; pv && s && i < std::min<ULONG>(s->cFields, SDSC_MAXFIELDS); ++i)
                RemoveFieldAt(t, r, &pv, &s->afdsc[i], 0, false);
            *ppv = p + 4;
        }
        return 0;
    }
    ULONG slot = ulSlot ? ulSlot : pfdsc->ulId;
    TEDCELL* c = slot > 0 && slot < t->ulFields ? Cell(t, r, slot) : nullptr;
    // If two fields share an id, only the first got the cell. The second must not free it, as its
    // type and data differ.
    if (c && c->pfdsc != pfdsc) c = nullptr;
    if (c) {
        // The nested table goes before the list is emptied, because RemoveTable still walks the
        // records that the list items hold.
        if (c->ptedSub) {
            RemoveTable(c->ptedSub);
            c->ptedSub = nullptr;
        }
        if (type == FT_STRUCTLIST || type == FT_VALUELIST) {
            // The items go, while the record keeps its reference to the now empty list.
            if (LST* plst = Ptr32<LST>::FromRef(LoadRef(p))) LstDeleteAll(plst);
        }
        Free(c->pszText);
        *c = TEDCELL{};
    }
    if (cCount > 1 && !IsText(type))
        *ppv = p + (type == FT_STRUCT ? FieldSize(pfdsc, cCount) : ElementSize(type) * cCount);
    else if (type == FT_STRUCT)
        *ppv = p + FieldSize(pfdsc, 1);
    else
        *ppv = p + (IsText(type) ? pfdsc->cCount : ElementSize(type));
    return 0;
}

// Builds the table for one descriptor and, except for lists, moves *ppvData behind the data it
// covered. For lists *ppvData is the list itself. *ppted is set as soon as the block exists, so
// after a later failure it holds a partly built table that the caller still has to free. ulCount
// gives the number of records; TED_NOCELL means to take it from the list or the descriptor.
ULONG CreateTable(TEDTABLE** ppted, void** ppvData, const FDSC* pfdsc, ULONG ulCount, ULONG flOptions,
                  TEDTABLE* ptedParent, TEDCELL* pcellParent, Shape shape)
{
    *ppted = nullptr;
    const Level level;
    if (!level.fOk) return ERR_FORMAT;
    const ULONG type = pfdsc->ulTypeCode;
    const SDSC* sdsc = shape == Shape::Struct ? SubSdsc(pfdsc) : nullptr;
    if (shape == Shape::Struct && !sdsc) {
        ULONG rc = Unsupported(type);
        return rc ? rc : ERR_FORMAT;
    }
    const bool fList = shape == Shape::Struct && type == FT_STRUCTLIST;
    const bool fValueList = shape == Shape::Values && type == FT_VALUELIST;
    const FDSC* pfdscElem = fValueList ? static_cast<const FDSC*>(pfdsc->pvSub) : pfdsc;
    if (fValueList && !pfdscElem) return ERR_FORMAT;
    LST* plst = (fList || fValueList) ? static_cast<LST*>(*ppvData) : nullptr;
    if ((fList || fValueList) && !plst) return ERR_NULL;

    ULONG ulFields, ulRecords;
    if (shape == Shape::Struct) {
        // Slots are chosen by id, so gaps need room: ids 1, 2 and 7 give a count of 3 and a
        // largest id of 7, and 8 slots with the heading.
        ulFields = std::max(CountFields(sdsc), MaxFieldId(sdsc)) + 1;
        ULONG n = ulCount == TED_NOCELL ? (fList ? plst->ulCount : pfdsc->cCount) : ulCount;
        // every record slot of a list reads an item: never more slots than items
        if (fList) n = std::min(n, plst->ulCount);
        ulRecords = n + 1;
    } else {
        ULONG n = fValueList ? plst->ulCount : IsText(type) ? 1 : pfdsc->cCount;
        ulFields = n + 1;
        // The heading record and one record with the values.
        ulRecords = 2;
    }
    // Refuses sizes beyond these bounds before the cell count is computed.
    if (ulRecords > 0x100000u || ulFields > 0x10000u) return ERR_MALLOC;
    const size_t cCells = (size_t)(ulRecords + kSpare) * ulFields;
    // Cells are not initialised one by one. The code relies on zeroed memory: a cell with a null
    // descriptor is free, and null pointers are skipped when freeing.
    TEDTABLE* t = static_cast<TEDTABLE*>(MemAllocMem_((ULONG)(sizeof(TEDTABLE) + cCells * sizeof(TEDCELL)), __LINE__, __FILE__));
    if (!ErrNullError(__FILE__, __LINE__, t)) return ERR_MALLOC;
    *ppted = t;
    t->ptedParent = ptedParent;
    t->pcellParent = pcellParent;
    t->pfdsc = pfdsc;
    t->pvData = *ppvData;
    t->flOptions = flOptions;
    t->pszTitle = pfdsc->pszFieldName ? pfdsc->pszFieldName : "";
    t->ulFields = ulFields;
    t->ulRecords = ulRecords;
    t->ulFirstField = t->ulFirstRecord = 1;
    t->ulActiveCell = TED_NOCELL;
    t->ulSpareRecords = kSpare;
    t->alFieldHeight = static_cast<LONG*>(MemAllocMem_(ulFields * sizeof(LONG), __LINE__, __FILE__));
    t->alRecordWidth = static_cast<LONG*>(MemAllocMem_((ulRecords + kSpare) * sizeof(LONG), __LINE__, __FILE__));
    t->apvRecord = static_cast<void**>(MemAllocMem_((ulRecords + kSpare) * sizeof(void*), __LINE__, __FILE__));
    if (!ErrNullError(__FILE__, __LINE__, t->alFieldHeight) || !ErrNullError(__FILE__, __LINE__, t->alRecordWidth) ||
        !ErrNullError(__FILE__, __LINE__, t->apvRecord))
        return ERR_MALLOC;

    ULONG rc = 0;
    if (shape == Shape::Struct) {
        // List records come one by one from the items. The records of an array follow one another
        // in memory, starting at *ppvData.
        LSTITEM* pli = fList ? plst->pliFirst : nullptr;
        void* pv = fList ? (pli ? pli->pData : nullptr) : *ppvData;
        for (ULONG r = 1; r < ulRecords && rc == 0; ++r) {
            // The start of the record is kept because pv moves on below. CheckField, DelColumn and
            // RemoveTable need it later.
            t->apvRecord[r] = pv;
            char* start = static_cast<char*>(pv);
            g_update = UpdateArray{};
            for (ULONG i = 0; pv && i < std::min<ULONG>(sdsc->cFields, SDSC_MAXFIELDS) && rc == 0; ++i)
                rc = AddFieldAt(t, r, i + 1, &pv, &sdsc->afdsc[i], FALSE, 0, false);
            if (fList) {
                pli = pli ? pli->pliNext : nullptr;
                pv = pli ? pli->pData : nullptr;
            } else if (start) {
                // The next record begins at least cbStruct further on: if the described fields end
                // at byte 10 and the structure has 12, the step is 12.
                pv = std::max(static_cast<char*>(pv), start + sdsc->cbStruct);
            }
        }
        if (!fList) *ppvData = pv;
        for (ULONG f = 1; f < ulFields; ++f) {
            // Names come from the cells of the first record where there are any. An empty list has
            // none, so the descriptor is searched instead and the headings still appear.
            const FDSC* named = ulRecords > 1 ? Cell(t, 1, f)->pfdsc : nullptr;
            if (!named) named = SearchStruct(sdsc, f);
            SetHeader(Cell(t, 0, f), named && named->pszFieldName ? named->pszFieldName : "");
        }
        for (ULONG r = 1; r < ulRecords; ++r) {
            char sz[16];
            snprintf(sz, sizeof sz, "%lu", (unsigned long)r);
            SetHeader(Cell(t, r, 0), sz);
        }
    } else {
        const ULONG n = ulFields - 1;
        LSTITEM* pli = fValueList ? plst->pliFirst : nullptr;
        void* pv = *ppvData;
        for (ULONG i = 1; i <= n && rc == 0; ++i) {
            if (fValueList) {
                // An item without data leaves its slot empty, and the later items keep their
                // numbers.
                void* pvItem = pli ? pli->pData : nullptr;
                if (pvItem) rc = AddFieldAt(t, 1, i, &pvItem, pfdscElem, TRUE, i, true);
                pli = pli ? pli->pliNext : nullptr;
            } else {
                // A lone value is not treated as an array element, so it uses its own update flag
                // and not that of a parent cell.
                rc = AddFieldAt(t, 1, i, &pv, pfdscElem, n > 1, i, true);
            }
        }
        if (!fValueList) *ppvData = pv;
        SetHeader(Cell(t, 1, 0), "");
        PCSZ name = pfdscElem->pszFieldName ? pfdscElem->pszFieldName : "";
        // The list's own name is preferred to the name of its element type.
        if (fValueList && pfdsc->pszFieldName) name = pfdsc->pszFieldName;
        for (ULONG i = 1; i <= n; ++i) {
            char sz[kHeaderText];
            // Several values are numbered, as in "Name 1" and "Name 2"; a single one keeps the
            // plain name.
            if (n > 1) snprintf(sz, sizeof sz, "%s %lu", name, (unsigned long)i);
            else CopyBounded(sz, sizeof sz, name);
            SetHeader(Cell(t, 0, i), sz);
        }
    }
    return rc;
}

// Frees the texts and nested tables of every cell, the window, the arrays and the table.
void FreeTable(TEDTABLE* t)
{
    if (!t) return;
    // Includes the spare slots, since DelColumn leaves a number text in the slot it gives up.
    const size_t cCells = (size_t)(t->ulRecords + t->ulSpareRecords) * t->ulFields;
    for (size_t i = 0; i < cCells; ++i) {
        TEDCELL* c = &t->acell[i];
        if (c->ptedSub) FreeTable(c->ptedSub);
        Free(c->pszText);
        *c = TEDCELL{};
    }
    if (t->hwndFrame && WinIsWindow(0, t->hwndFrame)) {
        // Cleared first, so that messages sent while the windows are destroyed find no table. A
        // frame that no longer exists is skipped by the test above.
        WinSetWindowPtr(t->hwndClient, QWL_USER, nullptr);
        WinDestroyWindow(t->hwndFrame);
    }
    Free(t->alFieldHeight);
    Free(t->alRecordWidth);
    Free(t->apvRecord);
    MemFreeMem_(t);
}

// Releases a nested table the way its fields were added (lists lose their items), then frees it.
void RemoveTable(TEDTABLE* t)
{
    if (!t) return;
    const SDSC* sdsc = SubSdsc(t->pfdsc);
    // The shape is not stored, so it is worked out here again: a count above 1 on anything but
    // FT_STRUCT means a table of values. Such a table has no record starts in apvRecord and
    // nothing to walk.
    if (sdsc && t->pfdsc->ulTypeCode != FT_VALUELIST && !(t->pfdsc->cCount > 1 && t->pfdsc->ulTypeCode != FT_STRUCT)) {
        for (ULONG r = 1; r < t->ulRecords; ++r) {
            void* pv = t->apvRecord[r];
            for (ULONG i = 0; pv && i < std::min<ULONG>(sdsc->cFields, SDSC_MAXFIELDS); ++i)
                RemoveFieldAt(t, r, &pv, &sdsc->afdsc[i], 0, false);
        }
    }
    FreeTable(t);
}

// Only a list of structures can change its length. TED_FIXEDLISTS forbids that for the whole
// table, and FF_GROWABLE lifts the ban for a single list.
bool MayAddOrDelete(const TEDTABLE* t)
{
    return t && t->pfdsc && t->pfdsc->ulTypeCode == FT_STRUCTLIST && SubSdsc(t->pfdsc) &&
           (!(t->flOptions & TED_FIXEDLISTS) || (t->pfdsc->flFlags & FF_GROWABLE));
}

// Window side of the model (below).
void DestroyEntryField(TEDTABLE* t);
void RefreshAfterColumns(TEDTABLE* t);
ULONG Notice(TEDTABLE* t, PCSZ pszText, PCSZ pszTitle, ULONG flStyle);

}  // namespace

// --------------------------------------------------------------------------------------------
// Exported model functions
// --------------------------------------------------------------------------------------------

extern "C" QEL_API ULONG CountFields(const SDSC* psdsc) { return CountFieldsDepth(psdsc, 0); }

extern "C" QEL_API const FDSC* SearchStruct(const SDSC* psdsc, ULONG ulId) { return SearchDepth(psdsc, ulId, 0); }

// The longest text of a field without its terminator, used both for buffers and for the input
// limit. The numbers follow the widest values: 5 for 65535, 6 for -32768, 10 for 4294967295 and 11
// for -2147483648.
extern "C" QEL_API ULONG SizeofEntryField(const FDSC* pfdsc)
{
    if (!pfdsc) return 32;
    switch (pfdsc->ulTypeCode) {
    case FT_BOOL32:
    case FT_USHORT: return 5;
    case FT_BYTE: return 4;
    case FT_SHORT: return 6;
    case FT_LONG: return 11;
    case FT_ULONG: return 10;
    // The count of a string includes its terminator, that of FT_CHARS does not: with a count of 8,
    // one takes 7 characters and the other 8.
    case FT_STRING: return pfdsc->cCount ? pfdsc->cCount - 1 : 0;
    case FT_REALTIME: return 24;
    case FT_CHARS: return pfdsc->cCount;
    case FT_DOTTED: {
        const SDSC* s = static_cast<const SDSC*>(pfdsc->pvSub);
        ULONG n = s ? std::min<ULONG>(s->cFields, SDSC_MAXFIELDS) : 0;
        // One separator stands between two parts, so four parts add three characters.
        return pfdsc->cCount + (n ? n - 1 : 0);
    }
    default: return 32;
    }
}

// The entry point for a top-level table. For list types pvData must be the list itself and not a
// reference to it. On failure *ppted may still hold a partly built table, which has to go to
// TedDestroyTable.
extern "C" QEL_API ULONG TedCreateTable(TEDTABLE** ppted, void* pvData, const FDSC* pfdsc, ULONG ulCount,
                                        ULONG flOptions)
{
    if (!ppted) return ERR_NULL;
    *ppted = nullptr;
    if (!pfdsc || !pvData) return ERR_NULL;
    // A structure that contains itself (in place) would be laid out without end.
    if (!qel::desc::AllNestWithin(*pfdsc)) return ERR_FORMAT;
    void* pv = pvData;
    Shape shape = IsStructType(pfdsc->ulTypeCode) ? Shape::Struct : Shape::Values;
    ULONG rc = CreateTable(ppted, &pv, pfdsc, ulCount, flOptions, nullptr, nullptr, shape);
    if (*ppted) (*ppted)->pvData = pvData;
    return rc;
}

// Frees the table, its nested tables and its windows. The records and lists it was built from stay
// as they are.
extern "C" QEL_API ULONG TedDestroyTable(TEDTABLE* pted)
{
    FreeTable(pted);
    return 0;
}

// Resets the flags of this table's own cells; nested tables are not visited. The flags are the
// characters '0' and '1', not zero and one.
extern "C" QEL_API ULONG TedClearUpdateFlags(TEDTABLE* pted)
{
    if (!pted) return 0;
    for (ULONG r = 1; r < pted->ulRecords; ++r)
        for (ULONG f = 1; f < pted->ulFields; ++f)
            if (char* pch = Cell(pted, r, f)->pchUpdate) *pch = '0';
    return 0;
}

// ulPosition counts from 1 within the structure and selects the update flag; the cell itself is
// chosen by the field id.
extern "C" QEL_API ULONG AddField(TEDTABLE* pted, ULONG ulRecord, ULONG ulPosition, void** ppvData,
                                  const FDSC* pfdsc, BOOL fArrayElement)
{
    return AddFieldAt(pted, ulRecord, ulPosition, ppvData, pfdsc, fArrayElement, 0, false);
}

extern "C" QEL_API ULONG RemoveField(TEDTABLE* pted, ULONG ulRecord, void** ppvData, const FDSC* pfdsc)
{
    return RemoveFieldAt(pted, ulRecord, ppvData, pfdsc, 0, false);
}

// Appends a new record to the list and builds its cells in the first spare slot.
extern "C" QEL_API ULONG AddColumn(TEDTABLE* pted)
{
    if (!MayAddOrDelete(pted) || pted->ulSpareRecords == 0) return ERR_INTERNAL;
    const SDSC* sdsc = SubSdsc(pted->pfdsc);
    LST* plst = static_cast<LST*>(pted->pvData);
    if (!plst) return ERR_NULL;
    // At least one byte is requested, so that a structure of size 0 still gets a record of its
    // own.
    void* rec = MemAllocMem_(std::max<ULONG>(sdsc->cbStruct, 1), __LINE__, __FILE__);
    if (!ErrNullError(__FILE__, __LINE__, rec)) return ERR_MALLOC;
    // From here on the record belongs to the list. It stays there even if building its cells fails
    // below, and only a failed insert frees it.
    if (!LstInsert(plst, rec, LST_AT_END)) {
        MemFreeMem_(rec);
        return ERR_MALLOC;
    }
    const ULONG r = pted->ulRecords;
    pted->ulRecords += 1;
    pted->ulSpareRecords -= 1;
    pted->apvRecord[r] = rec;
    Cell(pted, r, 0)->pchUpdate = nullptr;
    g_update = UpdateArray{};
    void* pv = rec;
    ULONG rc = 0;
    for (ULONG i = 0; i < std::min<ULONG>(sdsc->cFields, SDSC_MAXFIELDS) && rc == 0; ++i)
        rc = AddFieldAt(pted, r, i + 1, &pv, &sdsc->afdsc[i], FALSE, 0, false);
    char sz[16];
    snprintf(sz, sizeof sz, "%lu", (unsigned long)r);
    SetHeader(Cell(pted, r, 0), sz);
    if (r == 1) {
        pted->alRecordWidth[r] = 10 * pted->font.lCharWidth;
        // the field names came from the descriptor; the first record now has its own cells
    } else {
        // Records share one width, so the new column follows the first one, including a width set
        // by dragging.
        pted->alRecordWidth[r] = pted->alRecordWidth[1];
    }
    return rc;
}

// Deletes the record of the active cell from the list, frees it and closes the gap in the cells.
extern "C" QEL_API ULONG DelColumn(TEDTABLE* pted)
{
    if (!MayAddOrDelete(pted) || pted->ulActiveCell == TED_NOCELL) return ERR_INTERNAL;
    // The in-cell field has to go before the cells move, or its text could be read into the cell
    // of another record.
    DestroyEntryField(pted);
    const ULONG r = pted->ulActiveCell / pted->ulFields;
    if (r < 1 || r >= pted->ulRecords) return ERR_INTERNAL;
    const SDSC* sdsc = SubSdsc(pted->pfdsc);
    LST* plst = static_cast<LST*>(pted->pvData);
    void* rec = pted->apvRecord[r];
    // Only the list item is removed here. The record must outlive it, because the loop below still
    // reads its fields and references before it is freed.
    if (plst && rec)
        if (LSTITEM* pli = LstGetItem(plst, rec)) LstDelete(pli);
    void* pv = rec;
    for (ULONG i = 0; pv && i < std::min<ULONG>(sdsc->cFields, SDSC_MAXFIELDS); ++i)
        RemoveFieldAt(pted, r, &pv, &sdsc->afdsc[i], 0, false);
    Free(rec);
    pted->apvRecord[r] = nullptr;
    const ULONG last = pted->ulRecords - 1;
    // Cells are moved with the texts and nested tables they own. The last slot is therefore
    // blanked and not freed, since its contents now belong to the slot before it. Field 0 is left
    // out apart from its flag pointer, so the numbers still run from 1: after record 2 of 3 is
    // deleted, the old record 3 is shown as 2.
    for (ULONG s = r; s < last; ++s) {
        for (ULONG f = 1; f < pted->ulFields; ++f) *Cell(pted, s, f) = *Cell(pted, s + 1, f);
        Cell(pted, s, 0)->pchUpdate = Cell(pted, s + 1, 0)->pchUpdate;
        pted->apvRecord[s] = pted->apvRecord[s + 1];
    }
    for (ULONG f = 1; f < pted->ulFields; ++f) *Cell(pted, last, f) = TEDCELL{};
    Cell(pted, last, 0)->pchUpdate = nullptr;
    pted->apvRecord[last] = nullptr;
    pted->ulRecords -= 1;
    pted->ulSpareRecords += 1;
    pted->ulActiveCell = TED_NOCELL;
    pted->ulFirstField = pted->ulFirstRecord = 1;
    return 0;
}

// Asks, adds and reports. Problems are shown to the user in a message box and the result is still
// 0; only a null table gives an error.
extern "C" QEL_API ULONG TryToAddColumn(TEDTABLE* pted, BOOL fAsk)
{
    if (!pted) return ERR_NULL;
    if (!MayAddOrDelete(pted)) {
        Notice(pted, "Cannot add columns to this data structure.", "Notice", MB_OK | MB_WARNING);
        return 0;
    }
    if (pted->ulSpareRecords == 0) {
        Notice(pted,
               "Cannot add any more columns to this data structure. Close the table editor and open it again to add "
               "more.",
               "Notice", MB_OK | MB_WARNING);
        return 0;
    }
    if (fAsk && Notice(pted, "This will add another column.  Are you sure?", "Notice", MB_OKCANCEL | MB_QUERY) != MBID_OK)
        return 0;
    if (AddColumn(pted) != 0) Notice(pted, "Unable to add another column.", "Error", MB_OK | MB_WARNING);
    // Also done after a failure, as the record may have been added before its cells failed.
    RefreshAfterColumns(pted);
    return 0;
}

extern "C" QEL_API ULONG TryToDelColumn(TEDTABLE* pted)
{
    if (!pted) return ERR_NULL;
    if (!MayAddOrDelete(pted)) {
        Notice(pted, "Cannot delete columns to this data structure.", "Notice", MB_OK | MB_WARNING);
        return 0;
    }
    if (pted->ulRecords <= 1) {
        Notice(pted, "No more columns left to delete.", "Notice", MB_OK | MB_WARNING);
        return 0;
    }
    if (pted->ulActiveCell == TED_NOCELL) {
        Notice(pted, "There is no active cell.Don't know which column to delete.", "Notice", MB_OK | MB_WARNING);
        return 0;
    }
    // Deleting always asks, whereas adding asks only when the caller wants it.
    if (Notice(pted, "This will delete the column with the active cell. Are you sure?", "Notice",
               MB_OKCANCEL | MB_QUERY) != MBID_OK)
        return 0;
    if (DelColumn(pted) != 0) Notice(pted, "Unable to delete column.", "Error", MB_OK | MB_WARNING);
    RefreshAfterColumns(pted);
    return 0;
}

// Commits the text of the active cell to the record. It reads the cell's text and not the entry
// field, so a caller with an open edit must call ReadIntoCell first. FALSE means that there is no
// value to commit: no active cell, an empty one, or one that opens a table.
extern "C" QEL_API BOOL ConvertHitCellToData(TEDTABLE* pted)
{
    if (!pted || pted->ulActiveCell == TED_NOCELL) return FALSE;
    if (pted->ulActiveCell >= (pted->ulRecords + pted->ulSpareRecords) * pted->ulFields) return FALSE;
    TEDCELL* c = &pted->acell[pted->ulActiveCell];
    if (!c->pfdsc || !c->pszText || !c->pvData || OpensTable(c)) return FALSE;
    if (!CellReadOnly(pted, c)) {
        void* pv = c->pvData;
        ULONG ulChanged = 0;
        IniConvertFromString(&pv, c->pszText, c->pfdsc, &ulChanged);
        // Marked only when the converter reports a different value, so visiting a cell without
        // changing it leaves its flag alone.
        if (ulChanged) SetUpdateFlag(pted, c);
    }
    char szBuf[CB_CONVERT_BUFFER];
    void* pv = c->pvData;
    // The stored value is written back as text, so the cell shows what the record now holds and
    // not what was typed.
    if (IniConvertToString(&pv, szBuf, c->pfdsc)) SetText(c, szBuf);
    return TRUE;
}

extern "C" QEL_API void SetUpdateFlag(TEDTABLE* pted, TEDCELL* pcell)
{
    if (!pted || !pcell) return;
    // Array elements have no flags of their own. A change to one of them marks the whole array
    // through the parent's cell.
    char* pch = pcell->fArrayElement ? (pted->pcellParent ? pted->pcellParent->pchUpdate : nullptr) : pcell->pchUpdate;
    if (pch) *pch = '1';
}

// Asks the structure's own check about one record, with 2 as first argument; CheckTable passes 1
// and the data of the whole table. Without a check function or a record the answer is TRUE, so it
// blocks nothing.
extern "C" QEL_API BOOL CheckField(TEDTABLE* pted, ULONG ulRecord)
{
    const SDSC* s = pted ? SubSdsc(pted->pfdsc) : nullptr;
    if (!s || !s->pfnCheck || ulRecord >= pted->ulRecords || !pted->apvRecord[ulRecord]) return TRUE;
    return s->pfnCheck(2, pted->apvRecord[ulRecord]) ? TRUE : FALSE;
}

extern "C" QEL_API BOOL CheckTable(TEDTABLE* pted)
{
    const SDSC* s = pted ? SubSdsc(pted->pfdsc) : nullptr;
    if (!s || !s->pfnCheck) return TRUE;
    return s->pfnCheck(1, pted->pvData) ? TRUE : FALSE;
}

// ============================================================================================
// The windows
// ============================================================================================

namespace {
using qel::CopyBounded;

// Set by TedInit and used when the presentation spaces are created, so TedInit has to run before a
// table is shown.
HAB hab = 0;
// The sizes are fallbacks: TedInit replaces them only where the system reports a value other than
// 0.
struct {
    LONG cxVScroll = 16;
    LONG cyHScroll = 16;
    LONG cxPointer = 16;
    HPOINTER hptrArrow = 0;
    HPOINTER hptrColSize = 0;
} sysValues;

// Reports a failed call with its place in the source and passes the value on, so it can wrap a
// call whose handle is still needed.
#define WINCALL(x) ErrWinError(__FILE__, __LINE__, (ULONG)(x))
#define GPICALL(x) ErrGpiError(__FILE__, __LINE__, (ULONG)(x))

ULONG Notice(TEDTABLE* t, PCSZ pszText, PCSZ pszTitle, ULONG flStyle)
{
    HWND owner = t && t->hwndClient ? t->hwndClient : HWND_DESKTOP;
    return WinMessageBox(HWND_DESKTOP, owner, pszText, pszTitle, 0, flStyle | MB_MOVEABLE);
}

// Leaves out the headings and the spare slots. The test against TED_NOCELL comes before the
// divisions, so a table without an active cell simply gives false.
bool ValidCell(const TEDTABLE* t, ULONG ul)
{
    return t && ul != TED_NOCELL && ul < t->ulRecords * t->ulFields && ul % t->ulFields != 0 && ul / t->ulFields != 0;
}

TEDCELL* Active(TEDTABLE* t) { return ValidCell(t, t->ulActiveCell) ? &t->acell[t->ulActiveCell] : nullptr; }

void CreatePS(TEDTABLE* t, TEDPANE* pane, HWND hwnd)
{
    pane->hwnd = hwnd;
    HDC hdc = WinOpenWindowDC(hwnd);
    SIZEL siz{0, 0};
    pane->hps = GpiCreatePS(hab, hdc, &siz, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
    WINCALL(pane->hps);
    // The font is loaded into each pane's own presentation space under the id 99; PaintPane
    // repeats this when it is given a different one.
    if (pane->hps && t && t->font.szFaceName[0]) {
        FntLoadFont(pane->hps, t->font.szFaceName, 99);
        FntSetFont(pane->hps, 99);
        FntSetPointSize(pane->hps, t->font.ulPointSize);
    }
}

void LoadDefaultFont(HWND hwnd, TEDFONT* pf)
{
    *pf = TEDFONT{};
    CopyBounded(pf->szFaceName, sizeof pf->szFaceName, "Helvetica");
    pf->ulPointSize = 140;
    // These values stand when no presentation space or font can be had.
    LONG w = 10, h = 14, d = 3;
    HPS hps = WinGetPS(hwnd);
    if (!hps) hps = WinGetPS(HWND_DESKTOP);
    if (hps) {
        if (FntLoadFont(hps, "Helvetica", 2) && FntSetFont(hps, 2)) {
            FntSetPointSize(hps, 140);
            FntGetFontExtents(hps, &w, &h, &d);
            // X fonts give "M" no descent: take the descent of the letters that have one, so
            // that descenders and underscores fit in the cell
            LONG dText = 0;
            if (d <= 0 && FntGetTextExtents(hps, "gjpqy_", nullptr, nullptr, &dText)) d = dText;
        }
        WinReleasePS(hps);
    }
    pf->lCharWidth = std::max<LONG>(w, 1);
    // One and a half times the font height leaves room around the text: 14 becomes 21, and a
    // descent of 3 becomes 4 in whole numbers.
    pf->lCharHeight = std::max<LONG>(3 * h / 2, 1);
    pf->lDescender = 3 * d / 2;
}

// Enables Add and Delete where records may be added, Update with its option.
void EnableButtons(TEDTABLE* t)
{
    if (t->hwndAdd) WinEnableWindow(t->hwndAdd, MayAddOrDelete(t));
    if (t->hwndDelete) WinEnableWindow(t->hwndDelete, MayAddOrDelete(t));
    if (t->hwndUpdate) WinEnableWindow(t->hwndUpdate, (t->flOptions & TED_UPDATE) != 0);
}

// The name column is 15 characters wide and a record 10. Spare slots get widths as well, so that
// they are ready when a record is added.
void SetGridSize(TEDTABLE* t)
{
    t->alRecordWidth[0] = 15 * t->font.lCharWidth;
    for (ULONG r = 1; r < t->ulRecords + t->ulSpareRecords; ++r) t->alRecordWidth[r] = 10 * t->font.lCharWidth;
    for (ULONG f = 0; f < t->ulFields; ++f) t->alFieldHeight[f] = t->font.lCharHeight + 4;
}

// The bars count fields and records from 1, not pixels. A table without any still gets the range 1
// to 1.
void SetSbrSize(TEDTABLE* t)
{
    SbrSetScrollBar(t->hwndVScroll, (LONG)t->ulFirstField, 1, (LONG)std::max<ULONG>(1, t->ulFields - 1));
    SbrSetScrollBar(t->hwndHScroll, (LONG)t->ulFirstRecord, 1, (LONG)std::max<ULONG>(1, t->ulRecords - 1));
}

// Works out how many whole fields and records fit, and uses these numbers as thumb sizes. The
// first shown record moves back if there would be empty space behind the last one: with 20 records
// of width 100 in 450 pixels, 4 fit and the last possible start is 17. Fields are treated in the
// same way.
void SetSbrThumbSize(TEDTABLE* t, LONG cx, LONG cy)
{
    const LONG fields = (LONG)t->ulFields - 1, records = (LONG)t->ulRecords - 1;
    LONG hField = t->ulFields > 1 ? t->alFieldHeight[1] : 0;
    LONG visF = hField > 0 ? cy / hField : 1;
    LONG visR = t->alRecordWidth[1] > 0 ? cx / t->alRecordWidth[1] : 1;
    visF = std::max<LONG>(1, std::min(visF, std::max<LONG>(1, fields)));
    visR = std::max<LONG>(1, std::min(visR, std::max<LONG>(1, records)));
    if ((LONG)t->ulFirstRecord > records - visR + 1) {
        t->ulFirstRecord = (ULONG)std::max<LONG>(1, records - visR + 1);
        SbrSetPosition(t->hwndHScroll, (LONG)t->ulFirstRecord);
    }
    if ((LONG)t->ulFirstField > fields - visF + 1) {
        t->ulFirstField = (ULONG)std::max<LONG>(1, fields - visF + 1);
        SbrSetPosition(t->hwndVScroll, (LONG)t->ulFirstField);
    }
    SbrSetThumb(t->hwndVScroll, visF, 1);
    SbrSetThumb(t->hwndHScroll, visR, 1);
}

void DestroyEditBox(TEDTABLE* t)
{
    HWND label = t->hwndValueLabel, value = t->hwndValue;
    // The handles are cleared before the windows go. TopBarWndProc compares senders with
    // hwndValue, so a message sent during the destruction no longer reaches the cell.
    t->hwndValueLabel = t->hwndValue = 0;
    if (t->hwndEntryField == value) t->hwndEntryField = 0;
    if (label) WINCALL(WinDestroyWindow(label));
    if (value) WINCALL(WinDestroyWindow(value));
}

void CreateEditBox(TEDTABLE* t, bool fReadOnly)
{
    if (!t->hwndTopBar) return;
    // The label is as wide as the name column, so the value starts where the grid starts.
    const LONG h = t->alFieldHeight[0], w = t->alRecordWidth[0];
    t->hwndValueLabel = WINCALL(WinCreateWindow(t->hwndTopBar, WC_STATIC, "Value:",
                                                WS_VISIBLE | SS_TEXT | DT_RIGHT | DT_VCENTER, 2, 0,
                                                std::max<LONG>(1, w - 4), std::max<LONG>(1, h), t->hwndTopBar,
                                                HWND_TOP, TED_ID_VALUELABEL, nullptr, nullptr));
    t->hwndValue = WINCALL(WinCreateWindow(t->hwndTopBar, WC_ENTRYFIELD, "",
                                           WS_VISIBLE | ES_MARGIN | ES_AUTOSCROLL | (fReadOnly ? ES_READONLY : 0u),
                                           w + 2, 0, std::max<LONG>(1, t->paneTable.cx - 4), std::max<LONG>(1, h),
                                           t->hwndTopBar, HWND_TOP, TED_ID_VALUE, nullptr, nullptr));
}

// Shows the active cell's name and text in the TopBar.
void FillEditBox(TEDTABLE* t)
{
    TEDCELL* c = Active(t);
    if (!c || !c->pfdsc || !t->hwndValue) return;
    std::string label = std::string(c->pfdsc->pszFieldName ? c->pfdsc->pszFieldName : "") + ":";
    WinSetWindowText(t->hwndValueLabel, label.c_str());
    // The limit is set to the field's own length, so no more can be typed than the cell's buffer
    // takes.
    WinSendMsg(t->hwndValue, EM_SETTEXTLIMIT, MPFROMSHORT(SizeofEntryField(c->pfdsc)), MPVOID);
    WinSetWindowText(t->hwndValue, c->pszText ? c->pszText : "");
}

// The pair is destroyed and made again instead of being moved, because its size and its read-only
// style are given at creation.
void ResizeEditBox(TEDTABLE* t)
{
    const BOOL fEditable = t->fValueEditable;
    t->fValueEditable = FALSE;  // the old entry's last text is already in the cell
    DestroyEditBox(t);
    TEDCELL* c = Active(t);
    CreateEditBox(t, c ? CellReadOnly(t, c) : false);
    if (c && c->pfdsc) FillEditBox(t);
    t->fValueEditable = fEditable;
}

void Place(HWND hwnd, LONG x, LONG y, LONG cx, LONG cy)
{
    if (hwnd) WINCALL(WinSetWindowPos(hwnd, HWND_TOP, x, y, std::max<LONG>(cx, 1), std::max<LONG>(cy, 1), SWP_MOVE | SWP_SIZE));
}

// Lays out the client area from the top in units of the heading height h: buttons 3h/2, top bar h,
// record numbers h, then the grid down to the horizontal bar. With H 400 and h 20 the buttons
// start at y 370, the top bar at 350, the numbers at 330, and the grid reaches up to 330.
void ResizeChildren(TEDTABLE* t, LONG W, LONG H)
{
    // Without the buttons the window is not complete yet and there is nothing to lay out.
    if (!t->hwndOK) return;
    const LONG h = t->alFieldHeight[0], w = t->alRecordWidth[0];
    const LONG V = sysValues.cxVScroll, S = sysValues.cyHScroll;
    const HWND abtn[4] = {t->hwndOK, t->hwndAdd, t->hwndDelete, t->hwndUpdate};
    for (int i = 0; i < 4; ++i) Place(abtn[i], i * W / 4, H - 3 * h / 2, W / 4, 3 * h / 2);
    Place(t->hwndTopBar, 0, H - 5 * h / 2, W, h);
    t->paneRow0 = TEDPANE{t->paneRow0.hwnd, t->paneRow0.hps, w, H - 7 * h / 2, W - V - w, h};
    t->paneCol0 = TEDPANE{t->paneCol0.hwnd, t->paneCol0.hps, 0, S, w, H - S - 7 * h / 2};
    t->paneTable = TEDPANE{t->paneTable.hwnd, t->paneTable.hps, w, S, W - V - w, H - S - 7 * h / 2};
    for (TEDPANE* p : {&t->paneRow0, &t->paneCol0, &t->paneTable}) {
        p->cx = std::max<LONG>(p->cx, 1);
        p->cy = std::max<LONG>(p->cy, 1);
        Place(p->hwnd, p->x, p->y, p->cx, p->cy);
    }
    Place(t->hwndVScroll, W - V, S, V, H - S - 3 * h / 2);
    Place(t->hwndHScroll, 0, 0, W - V, S);
    // Comes after the panes have their new sizes, because the value field takes its width from the
    // grid pane.
    ResizeEditBox(t);
    SetSbrThumbSize(t, t->paneTable.cx, t->paneTable.cy);
    WinInvalidateRegion(t->paneTable.hwnd, 0, FALSE);
    WinInvalidateRegion(t->paneRow0.hwnd, 0, FALSE);
    WinInvalidateRegion(t->paneCol0.hwnd, 0, FALSE);
}

void CentreWindow(HWND hwnd)
{
    RECTL rp;
    HWND parent = WinQueryWindow(hwnd, QW_PARENT);
    if (!parent || !WinQueryWindowRect(parent, &rp)) return;
    const LONG pw = rp.xRight - rp.xLeft, ph = rp.yTop - rp.yBottom;
    // The window gets three quarters of its parent's width and height, in the middle.
    const LONG cx = 3 * pw / 4, cy = 3 * ph / 4;
    if (cx >= pw || cy >= ph || cx <= 0 || cy <= 0) return;
    WINCALL(WinSetWindowPos(hwnd, HWND_TOP, (pw - cx) / 2, (ph - cy) / 2, cx, cy, SWP_MOVE | SWP_SIZE));
}

void CreateButtons(TEDTABLE* t)
{
    struct B {
        HWND* phwnd;
        PCSZ text;
        ULONG id;
        ULONG style;
    } ab[] = {{&t->hwndOK, "OK", TED_ID_OK, BS_DEFAULT},
              {&t->hwndAdd, "Add", TED_ID_ADD, 0},
              {&t->hwndDelete, "Delete", TED_ID_DELETE, 0},
              {&t->hwndUpdate, "Update", TED_ID_UPDATE, 0}};
    // Made one pixel in size; ResizeChildren gives them their places.
    for (B& b : ab)
        *b.phwnd = WINCALL(WinCreateWindow(t->hwndClient, WC_BUTTON, b.text, WS_VISIBLE | BS_PUSHBUTTON | b.style, 0, 0,
                                           1, 1, t->hwndClient, HWND_TOP, b.id, nullptr, nullptr));
    EnableButtons(t);
}

// The cell under a grid position, TED_NOCELL when none.
ULONG GetHitCell(TEDTABLE* t, LONG x, LONG y, LONG cyGrid)
{
    // x counts from the first shown record, y from the bottom of the grid. With 5 fields,
    // unscrolled, width 100, height 20 and a grid 200 high, a click at (150, 170) passes record 1
    // and stops at record 2, passes the field ending at 180 and stops at the one ending at 160:
    // cell 2 * 5 + 2 = 12.
    if (x < 0 || y < 0 || t->ulRecords <= 1 || t->ulFields <= 1) return TED_NOCELL;
    ULONG r = t->ulFirstRecord;
    LONG xr = 0;
    for (; r < t->ulRecords; ++r) {
        xr += t->alRecordWidth[r];
        if (xr > x) break;
    }
    if (r >= t->ulRecords) return TED_NOCELL;
    ULONG f = t->ulFirstField;
    LONG yb = cyGrid;
    for (; f < t->ulFields; ++f) {
        yb -= t->alFieldHeight[f];
        if (yb <= y) break;
    }
    if (f >= t->ulFields) return TED_NOCELL;
    return r * t->ulFields + f;
}

BOOL RectOfCellIndex(TEDTABLE* t, ULONG ul, RECTL* prc)
{
    *prc = RECTL{0, 0, 0, 0};
    if (!ValidCell(t, ul)) return FALSE;
    const ULONG r = ul / t->ulFields, f = ul % t->ulFields;
    // FALSE only for cells scrolled off to the left or the top. A cell beyond the right or lower
    // edge still gets a rectangle, which ScrollTo needs; CellVisible tells whether it can be seen.
    if (r < t->ulFirstRecord || f < t->ulFirstField) return FALSE;
    LONG left = 0, top = t->paneTable.cy;
    for (ULONG i = t->ulFirstRecord; i < r; ++i) left += t->alRecordWidth[i];
    for (ULONG i = t->ulFirstField; i < f; ++i) top -= t->alFieldHeight[i];
    prc->xLeft = left + 1;
    prc->xRight = left + t->alRecordWidth[r] - 1;
    prc->yTop = top - 1;
    prc->yBottom = top - t->alFieldHeight[f];
    return TRUE;
}

BOOL RectOfCell(TEDTABLE* t, RECTL* prc) { return RectOfCellIndex(t, t->ulActiveCell, prc); }

bool CellVisible(TEDTABLE* t, const RECTL& rc)
{
    return rc.xLeft < t->paneTable.cx && rc.yTop > 0 && rc.xRight > 0;
}

void FillBox(HPS hps, LONG lColor, LONG cx, LONG cy)
{
    POINTL a{0, 0}, b{cx - 1, cy - 1};
    GpiSetColor(hps, lColor);
    GpiMove(hps, &a);
    GpiBox(hps, DRO_FILL, &b, 0, 0);
    GpiSetColor(hps, CLR_BLACK);
    GpiBox(hps, DRO_OUTLINE, &b, 0, 0);
}

void DrawLine(HPS hps, LONG x0, LONG y0, LONG x1, LONG y1)
{
    POINTL a{x0, y0}, b{x1, y1};
    GpiMove(hps, &a);
    GpiLine(hps, &b);
}

void DrawText(HPS hps, PCSZ psz, LONG x, LONG y, const RECTL& clip)
{
    if (!psz || !*psz || clip.xRight <= clip.xLeft) return;
    POINTL p{x, y};
    GpiCharStringPosAt(hps, &p, &clip, CHS_CLIP, (LONG)strlen(psz), psz, nullptr);
}

void DisplayColMarks(HPS hps, TEDTABLE* t, const TEDPANE& pane)
{
    GpiSetColor(hps, CLR_BLACK);
    GpiSetLineType(hps, LINETYPE_ALTERNATE);
    LONG x = 0;
    for (ULONG r = t->ulFirstRecord; r < t->ulRecords; ++r) {
        x += t->alRecordWidth[r];
        if (x >= pane.cx) break;
        DrawLine(hps, x - 1, 0, x - 1, pane.cy - 1);
    }
    // Put back, because later lines and boxes in the same presentation space are meant to be
    // solid.
    GpiSetLineType(hps, LINETYPE_DEFAULT);
}

void DisplayRowMarks(HPS hps, TEDTABLE* t, const TEDPANE& pane)
{
    GpiSetColor(hps, CLR_BLACK);
    GpiSetLineType(hps, LINETYPE_ALTERNATE);
    LONG y = pane.cy;
    for (ULONG f = t->ulFirstField; f < t->ulFields; ++f) {
        y -= t->alFieldHeight[f];
        if (y - 1 <= 0) break;
        DrawLine(hps, 0, y - 1, pane.cx - 1, y - 1);
    }
    GpiSetLineType(hps, LINETYPE_DEFAULT);
}

void HighLightCell(HPS hps, const RECTL& rc)
{
    POINTL a{rc.xLeft, rc.yBottom}, b{rc.xRight - 2, rc.yTop - 2};
    GpiSetColor(hps, CLR_BLACK);
    GpiMove(hps, &a);
    GpiBox(hps, DRO_OUTLINE, &b, 0, 0);
}

// Paints over the old text and the highlight frame, so it also serves to show a cell as no longer
// active.
void DrawCell(HPS hps, TEDTABLE* t, ULONG ul, const RECTL& rc)
{
    RECTL fill{rc.xLeft, rc.yBottom, rc.xRight - 1, rc.yTop - 1};
    WinFillRect(hps, &fill, CLR_DARKGRAY);
    GpiSetColor(hps, CLR_BLACK);
    const LONG half = t->font.lCharWidth / 2;
    RECTL clip{rc.xLeft + half, rc.yBottom, rc.xRight - half, rc.yTop};
    DrawText(hps, t->acell[ul].pszText, rc.xLeft + half, rc.yBottom + t->font.lDescender, clip);
}

void DestroyEntryFieldImpl(TEDTABLE* t)
{
    // The id and not the handle tells whether an in-cell field exists, as the handle can also hold
    // the top bar.
    if (!t->ulEntryFieldId) return;
    t->fEditing = FALSE;
    HWND h = t->hwndEntryField;
    // State is cleared before the window goes, because losing the focus during destruction sends a
    // notice that TableWndProc would otherwise take as an edit. The text is not saved here:
    // callers read and convert it first. The active cell is left unchanged.
    t->ulEntryFieldId = 0;
    t->hwndEntryField = 0;
    if (h) WINCALL(WinDestroyWindow(h));
    if (t->hwndValueLabel) WinSetWindowText(t->hwndValueLabel, "Value");
    if (t->hwndValue) WinSetWindowText(t->hwndValue, "");
}

// Runs at the end of each painting of the grid, so the entry field follows its cell when the table
// is scrolled or resized. When the cell is out of view the field is destroyed, but the cell stays
// active and keeps its text.
void DisplayHitCell(HPS hps, TEDTABLE* t)
{
    RECTL rc;
    if (RectOfCell(t, &rc) && CellVisible(t, rc)) {
        HighLightCell(hps, rc);
        if (t->ulEntryFieldId && t->hwndEntryField)
            WinSetWindowPos(t->hwndEntryField, HWND_TOP, rc.xLeft + 1, rc.yBottom - 1,
                            std::max<LONG>(1, rc.xRight - rc.xLeft - 3), std::max<LONG>(1, rc.yTop - rc.yBottom - 3),
                            SWP_MOVE | SWP_SIZE);
    } else if (t->ulEntryFieldId) {
        DestroyEntryFieldImpl(t);
    }
}

void DisplayTable(HPS hps, TEDTABLE* t)
{
    const TEDPANE& pane = t->paneTable;
    FillBox(hps, CLR_DARKGRAY, pane.cx, pane.cy);
    GpiSetColor(hps, CLR_BLACK);
    LONG x = t->font.lCharWidth / 2;
    for (ULONG r = t->ulFirstRecord; r < t->ulRecords && x < pane.cx; ++r) {
        const LONG w = t->alRecordWidth[r];
        // Each text box is 2 pixels lower than its row: for a pane 200 high and rows of 20, the
        // first runs from 198 down to 180 and the next starts at 178.
        LONG top = pane.cy - 2;
        for (ULONG f = t->ulFirstField; f < t->ulFields && top > 0; ++f) {
            const LONG bottom = top - t->alFieldHeight[f] + 2;
            RECTL clip{x, bottom, x + w - t->font.lCharWidth - 2, top};
            DrawText(hps, Cell(t, r, f)->pszText, x, bottom + t->font.lDescender, clip);
            top = bottom - 2;
        }
        x += w;
    }
    DisplayColMarks(hps, t, pane);
    DisplayRowMarks(hps, t, pane);
    // Drawn last, so that the frame lies over the texts and marks.
    DisplayHitCell(hps, t);
}

void DisplayRow0(HPS hps, TEDTABLE* t)
{
    const TEDPANE& pane = t->paneRow0;
    FillBox(hps, CLR_PALEGRAY, pane.cx, pane.cy);
    GpiSetColor(hps, CLR_BLACK);
    LONG x = t->font.lCharWidth / 2;
    // Starts from the same first record and uses the same widths as the grid, which keeps the
    // numbers above their columns.
    for (ULONG r = t->ulFirstRecord; r < t->ulRecords && x < pane.cx; ++r) {
        const LONG w = t->alRecordWidth[r];
        RECTL clip{x, 0, x + w - t->font.lCharWidth, t->alFieldHeight[0]};
        DrawText(hps, Cell(t, r, 0)->pszText, x, t->font.lDescender, clip);
        x += w;
    }
    DisplayColMarks(hps, t, pane);
}

void DisplayCol0(HPS hps, TEDTABLE* t)
{
    const TEDPANE& pane = t->paneCol0;
    FillBox(hps, CLR_PALEGRAY, pane.cx, pane.cy);
    GpiSetColor(hps, CLR_BLACK);
    const LONG half = t->font.lCharWidth / 2;
    LONG top = pane.cy;
    // Follows the first shown field only, so the names stay in place when the records are scrolled
    // sideways.
    for (ULONG f = t->ulFirstField; f < t->ulFields && top > 0; ++f) {
        const LONG bottom = top - t->alFieldHeight[f];
        RECTL clip{half, bottom, pane.cx - half, top};
        DrawText(hps, Cell(t, 0, f)->pszText, half, bottom + t->font.lDescender, clip);
        top = bottom;
    }
    DisplayRowMarks(hps, t, pane);
}

// Reads an entry field's text into the active cell.
void ReadIntoCell(TEDTABLE* t, HWND hwnd)
{
    TEDCELL* c = Active(t);
    if (!c || !c->pszText || !c->pfdsc || OpensTable(c) || !hwnd) return;
    // Changes the cell's text only. The record is untouched until ConvertHitCellToData runs.
    WinQueryWindowText(hwnd, (LONG)SizeofEntryField(c->pfdsc) + 1, c->pszText);
}

// Opens the editing field over a cell and a fresh pair in the top bar with the same read-only
// state. Both show the cell's text, and the one being typed into is copied to the other.
void CreateEntryField(HWND hwndGrid, TEDTABLE* t, ULONG ul, const RECTL& rc)
{
    TEDCELL* c = &t->acell[ul];
    DestroyEditBox(t);
    const bool ro = CellReadOnly(t, c);
    t->hwndEntryField = WINCALL(WinCreateWindow(
        hwndGrid, WC_ENTRYFIELD, c->pszText ? c->pszText : "", WS_VISIBLE | ES_AUTOSCROLL | (ro ? ES_READONLY : 0u),
        rc.xLeft + 1, rc.yBottom - 1, std::max<LONG>(1, rc.xRight - rc.xLeft - 3),
        std::max<LONG>(1, rc.yTop - rc.yBottom - 3), hwndGrid, HWND_TOP, TED_ID_CELLENTRY, nullptr, nullptr));
    if (!t->hwndEntryField) return;
    t->ulEntryFieldId = TED_ID_CELLENTRY;
    WinSendMsg(t->hwndEntryField, EM_SETTEXTLIMIT, MPFROMSHORT(SizeofEntryField(c->pfdsc)), MPVOID);
    // Keys pressed in the field are passed to the grid window, where KeyMove decides whether they
    // move between cells.
    EmuWatchKeys(t->hwndEntryField, hwndGrid);
    CreateEditBox(t, ro);
    FillEditBox(t);
    WinSetFocus(HWND_DESKTOP, t->hwndEntryField);
    // Posted and not sent, so the grid selects the whole text after the current message is done
    // and the focus has been set.
    WinPostMsg(hwndGrid, WM_USER, MPVOID, MPVOID);
}

// Makes a cell active as a click on it does: the old cell is committed and its record checked
// first; FALSE when the old cell stays active.
bool ActivateCell(HWND hwndGrid, TEDTABLE* t, ULONG hit)
{
    if (!ValidCell(t, hit) || hit == t->ulActiveCell || !t->acell[hit].pfdsc) return false;
    if (t->ulActiveCell != TED_NOCELL) {
        // Commits the old cell first. Text still in the entry field must have been read into the
        // cell by the caller.
        ConvertHitCellToData(t);
        // If the check refuses, the old cell stays active with its field open, so the user can
        // correct the value. The value is already in the record by then.
        if (!CheckField(t, t->ulActiveCell / t->ulFields)) return false;
        t->fValueEditable = FALSE;
        DestroyEntryFieldImpl(t);
        RECTL rc;
        // Removes the frame of the old cell at once. It must come before ulActiveCell changes,
        // since RectOfCell works on the active cell.
        if (RectOfCell(t, &rc) && CellVisible(t, rc) && t->paneTable.hps) DrawCell(t->paneTable.hps, t, t->ulActiveCell, rc);
        RECTL rcu;
        if (WinQueryUpdateRect(hwndGrid, &rcu)) WinValidateRect(hwndGrid, &rcu, FALSE);
    }
    t->fValueEditable = FALSE;
    t->ulActiveCell = hit;
    RECTL rc;
    const bool fShown = RectOfCell(t, &rc) && CellVisible(t, rc);
    if (fShown && t->paneTable.hps) HighLightCell(t->paneTable.hps, rc);
    TEDCELL* c = &t->acell[hit];
    if (OpensTable(c)) {
        ResizeEditBox(t);
        // A cell with a null reference has no table to show. Otherwise the window title gets the
        // record number as a suffix, and the font and notices are those of this table.
        if (c->ptedSub) {
            char sz[16];
            snprintf(sz, sizeof sz, " %lu", (unsigned long)(hit / t->ulFields));
            TedDisplayTable(t->hwndClient, c->ptedSub, &t->font, sz, &t->ntfClose, &t->ntfUpdate);
        }
    } else if (fShown) {
        CreateEntryField(hwndGrid, t, hit, rc);
        // Set after both fields have their text, so the notices caused by filling them are not
        // taken for typing.
        t->fValueEditable = TRUE;
    }
    return true;
}

// Scrolls so that a cell is in view.
void ScrollTo(TEDTABLE* t, ULONG ul)
{
    const ULONG r = ul / t->ulFields, f = ul % t->ulFields;
    bool moved = false;
    if (r < t->ulFirstRecord) t->ulFirstRecord = r, moved = true;
    if (f < t->ulFirstField) t->ulFirstField = f, moved = true;
    // Moves on by one record or field at a time until the cell fits. A cell larger than the pane
    // ends the loop once it is the first one shown, so the loop always ends.
    for (;;) {
        RECTL rc;
        if (!RectOfCellIndex(t, ul, &rc)) break;
        bool fitsX = rc.xRight + 1 <= t->paneTable.cx || r == t->ulFirstRecord;
        bool fitsY = rc.yBottom >= 0 || f == t->ulFirstField;
        if (fitsX && fitsY) break;
        if (!fitsX) ++t->ulFirstRecord;
        if (!fitsY) ++t->ulFirstField;
        moved = true;
    }
    if (!moved) return;
    SbrSetPosition(t->hwndHScroll, (LONG)t->ulFirstRecord);
    SbrSetPosition(t->hwndVScroll, (LONG)t->ulFirstField);
    WinInvalidateRegion(t->paneTable.hwnd, 0, FALSE);
    WinInvalidateRegion(t->paneRow0.hwnd, 0, FALSE);
    WinInvalidateRegion(t->paneCol0.hwnd, 0, FALSE);
}

bool Editable(TEDTABLE* t, ULONG ul) { return ValidCell(t, ul) && t->acell[ul].pfdsc && !OpensTable(&t->acell[ul]); }

// The next (or previous) cell that takes a value: down the fields of a record, then on to the
// next record.
ULONG NextCell(TEDTABLE* t, ULONG from, bool fBack, bool fWritable)
{
    // Goes through the cell numbers, so it runs down the fields and then on to the next record,
    // wrapping at the end. With 5 fields, cell 9 is followed by 10, a heading that Editable
    // rejects, and then 11. At most n steps are made, so a table without a suitable cell gives
    // TED_NOCELL.
    const ULONG n = t->ulRecords * t->ulFields;
    ULONG ul = from == TED_NOCELL ? (fBack ? n : t->ulFields) : from;
    for (ULONG step = 0; step < n; ++step) {
        ul = fBack ? (ul == 0 ? n - 1 : ul - 1) : (ul + 1 >= n ? 0 : ul + 1);
        if (Editable(t, ul) && (!fWritable || !CellReadOnly(t, &t->acell[ul]))) return ul;
    }
    return TED_NOCELL;
}

// The neighbour cell in one direction that takes a value, TED_NOCELL when none.
ULONG Neighbour(TEDTABLE* t, ULONG from, LONG dr, LONG df)
{
    // Without an active cell an arrow key goes to the first cell that takes a value. Otherwise the
    // search skips cells that open tables and stops at the edge without wrapping.
    if (!ValidCell(t, from)) return NextCell(t, TED_NOCELL, false, false);
    LONG r = (LONG)(from / t->ulFields), f = (LONG)(from % t->ulFields);
    for (;;) {
        r += dr;
        f += df;
        if (r < 1 || f < 1 || r >= (LONG)t->ulRecords || f >= (LONG)t->ulFields) return TED_NOCELL;
        ULONG ul = (ULONG)r * t->ulFields + (ULONG)f;
        if (Editable(t, ul)) return ul;
    }
}

// The in-cell field is not being edited while its whole text is selected, as it is on arrival.
bool WholeTextSelected(TEDTABLE* t)
{
    if (!t->ulEntryFieldId || !t->hwndEntryField) return true;
    TEDCELL* c = Active(t);
    if (c && CellReadOnly(t, c)) return true;
    char sz[CB_CONVERT_BUFFER];
    LONG len = WinQueryWindowText(t->hwndEntryField, sizeof sz, sz);
    ULONG sel = LONGFROMMR(WinSendMsg(t->hwndEntryField, EM_QUERYSEL, MPVOID, MPVOID));
    // The two ends come packed in 16 bits each and may be in either order, so the smaller must be
    // 0 and the larger reach the end of the text. An empty text counts as selected.
    LONG a = (SHORT)(sel & 0xffff), b = (SHORT)(sel >> 16);
    return len == 0 || (std::min(a, b) == 0 && std::max(a, b) >= len);
}

// TRUE means that the key has been used up, FALSE leaves it to the entry field. Tab visits
// writable cells only, whereas the arrows also stop on read-only ones.
BOOL KeyMove(HWND hwndGrid, TEDTABLE* t, ULONG key)
{
    ULONG target = TED_NOCELL;
    switch (key) {
    case EMU_KEY_TAB: target = NextCell(t, t->ulActiveCell, false, true); break;
    case EMU_KEY_BACKTAB: target = NextCell(t, t->ulActiveCell, true, true); break;
    case EMU_KEY_UP: target = Neighbour(t, t->ulActiveCell, 0, -1); break;
    case EMU_KEY_DOWN: target = Neighbour(t, t->ulActiveCell, 0, 1); break;
    case EMU_KEY_LEFT:
    case EMU_KEY_RIGHT:
        // While part of the text is being edited, left and right move the cursor within the text
        // and not between cells.
        if (!WholeTextSelected(t)) return FALSE;
        target = Neighbour(t, t->ulActiveCell, key == EMU_KEY_LEFT ? -1 : 1, 0);
        break;
    case EMU_KEY_ENTER: {
        if (t->fEditing) ReadIntoCell(t, t->hwndEntryField);
        if (!ConvertHitCellToData(t)) return TRUE;
        TEDCELL* c = Active(t);
        if (c && t->hwndEntryField) {
            BOOL fEditing = t->fEditing;
            // Switched off while the texts are replaced, so the change notices are not read back
            // as typing; then the former state returns.
            t->fEditing = FALSE;
            WinSetWindowText(t->hwndEntryField, c->pszText);
            if (t->hwndValue) WinSetWindowText(t->hwndValue, c->pszText);
            t->fEditing = fEditing;
            WinSendMsg(t->hwndEntryField, EM_SETSEL, MPFROM2SHORT(0, 100), MPVOID);
        }
        return TRUE;
    }
    default: return FALSE;
    }
    if (target == TED_NOCELL || target == t->ulActiveCell) return TRUE;
    if (t->fEditing) ReadIntoCell(t, t->hwndEntryField);
    // Scrolling comes first, because ActivateCell opens an entry field only on a cell that is in
    // view.
    ScrollTo(t, target);
    ActivateCell(hwndGrid, t, target);
    return TRUE;
}

void DragColumnWidth(TEDTABLE* t, LONG xRow0)
{
    RECTL rcClient;
    if (!WinQueryWindowRect(t->hwndClient, &rcClient)) return;
    const LONG H = rcClient.yTop - rcClient.yBottom, S = sysValues.cyHScroll;
    const LONG x = t->paneRow0.x + xRow0;
    TRACKINFO ti{};
    ti.cxBorder = ti.cyBorder = 2;
    ti.cxKeyboard = ti.cyKeyboard = 2;
    // The tracked frame is a bar 4 pixels wide around the pointer, so its centre is xLeft + 2.
    // Equal minimum and maximum sizes let it move but not change.
    ti.rclTrack = RECTL{x - 2, S, x + 2, H};
    ti.rclBoundary = rcClient;
    ti.ptlMinTrackSize = POINTL{4, H - S};
    ti.ptlMaxTrackSize = POINTL{4, H - S};
    ti.fs = TF_MOVE | TF_ALLINBOUNDARY;
    if (!WinTrackRect(t->hwndClient, 0, &ti)) return;
    const LONG xNew = ti.rclTrack.xLeft + 2;
    // Boundary 1 is the left edge of the first record, so dragging it sets the width of the name
    // column and everything must be laid out again.
    if (t->ulDragRecord == 1) {
        if (xNew < 1) return;
        t->alRecordWidth[0] = xNew;
        ResizeChildren(t, rcClient.xRight, H);
        return;
    }
    LONG left = t->alRecordWidth[0];
    // Boundary r is the right edge of record r - 1, and left is where that record starts. With
    // names of 150 and records of 100, dragging boundary 3 from 350 to 380 gives left 250 and a
    // width of 130, which then holds for all records.
    for (ULONG r = 1; r + 1 < t->ulDragRecord; ++r) left += t->alRecordWidth[r];
    const LONG w = xNew - left;
    if (w < 1) return;
    for (ULONG r = 1; r < t->ulRecords + t->ulSpareRecords; ++r) t->alRecordWidth[r] = w;
    WinInvalidateRegion(t->paneTable.hwnd, 0, FALSE);
    WinInvalidateRegion(t->paneRow0.hwnd, 0, FALSE);
    SetSbrThumbSize(t, t->paneTable.cx, t->paneTable.cy);
}

void PaintPane(HWND hwnd, TEDTABLE* t, TEDPANE* pane, void (*pfn)(HPS, TEDTABLE*))
{
    RECTL rc;
    HPS hps = WinBeginPaint(hwnd, pane->hps, &rc);
    if (!hps) return;
    // Painting may use another presentation space than the pane's own, and that one has no font
    // yet.
    if (t && t->font.szFaceName[0] && hps != pane->hps) {
        FntLoadFont(hps, t->font.szFaceName, 99);
        FntSetFont(hps, 99);
        FntSetPointSize(hps, t->font.ulPointSize);
    }
    if (t) pfn(hps, t);
    else GpiErase(hps);
    WinEndPaint(hps);
}

MRESULT TableWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    TEDTABLE* t = QueryTable(hwnd);
    switch (msg) {
    case WM_CREATE:
        // The pane finds its table through the parent's window pointer, which TedDisplayTable must
        // therefore set before it creates the panes.
        if (t) CreatePS(t, &t->paneTable, hwnd);
        return MRFROMLONG(0);
    case WM_PAINT:
        PaintPane(hwnd, t, t ? &t->paneTable : nullptr, DisplayTable);
        return MRFROMLONG(0);
    case WM_BUTTON1DOWN: {
        if (!t) break;
        if (t->hwndEntryField) WinSetFocus(HWND_DESKTOP, t->hwndEntryField);
        // The casts keep the sign, so a position left of or below the pane stays negative and hits
        // no cell.
        const LONG x = (SHORT)SHORT1FROMMP(mp1), y = (SHORT)SHORT2FROMMP(mp1);
        // Must come before ActivateCell, which commits the cell's text and then destroys the
        // field.
        if (t->fEditing) ReadIntoCell(t, t->hwndEntryField);
        ActivateCell(hwnd, t, GetHitCell(t, x, y, t->paneTable.cy));
        return MRFROMLONG(TRUE);
    }
    case WM_USER:
        if (t && t->ulEntryFieldId && t->hwndEntryField)
            WinSendMsg(t->hwndEntryField, EM_SETSEL, MPFROM2SHORT(0, 100), MPVOID);
        return MRFROMLONG(0);
    case WM_CHAR:
        return MRFROMLONG(t ? KeyMove(hwnd, t, LONGFROMMP(mp1)) : FALSE);
    case WM_CONTROL:
        // The handle is compared as well as the id, so a late notice from an entry field already
        // replaced has no effect.
        if (t && SHORT1FROMMP(mp1) == TED_ID_CELLENTRY && t->ulEntryFieldId &&
            (HWND)LONGFROMMP(mp2) == t->hwndEntryField) {
            switch (SHORT2FROMMP(mp1)) {
            // fEditing tells which of the two fields is being typed into. It is set while the
            // in-cell field has the focus; then changes go from there to the top bar, otherwise
            // the other way. This keeps them from copying back and forth.
            case EN_SETFOCUS: t->fEditing = TRUE; break;
            case EN_KILLFOCUS:
                if (t->fEditing) {
                    ReadIntoCell(t, t->hwndEntryField);
                    t->fEditing = FALSE;
                }
                break;
            case EN_CHANGE:
                if (t->fEditing) {
                    ReadIntoCell(t, t->hwndEntryField);
                    TEDCELL* c = Active(t);
                    if (c && t->hwndValue) WinSetWindowText(t->hwndValue, c->pszText);
                }
                break;
            default: break;
            }
        }
        return MRFROMLONG(0);
    case WM_SBR_VSCROLL:
    case WM_SBR_HSCROLL: {
        if (!t) break;
        // The grid owns both bars, so their messages arrive here. The position is clamped again to
        // the records or fields that exist, and the heading pane beside it is redrawn with the
        // grid.
        const ULONG pos = SHORT1FROMMP(mp2);
        if (msg == WM_SBR_VSCROLL) {
            ULONG v = std::max<ULONG>(1, std::min<ULONG>(pos, std::max<ULONG>(1, t->ulFields - 1)));
            if (v != t->ulFirstField) {
                t->ulFirstField = v;
                WinInvalidateRegion(t->paneTable.hwnd, 0, FALSE);
                WinInvalidateRegion(t->paneCol0.hwnd, 0, FALSE);
            }
        } else {
            ULONG v = std::max<ULONG>(1, std::min<ULONG>(pos, std::max<ULONG>(1, t->ulRecords - 1)));
            if (v != t->ulFirstRecord) {
                t->ulFirstRecord = v;
                WinInvalidateRegion(t->paneTable.hwnd, 0, FALSE);
                WinInvalidateRegion(t->paneRow0.hwnd, 0, FALSE);
            }
        }
        return MRFROMLONG(0);
    }
    case WM_SIZE:
        if (t) SetSbrThumbSize(t, (SHORT)SHORT1FROMMP(mp2), (SHORT)SHORT2FROMMP(mp2));
        return MRFROMLONG(0);
    default: break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

MRESULT Row0WndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    TEDTABLE* t = QueryTable(hwnd);
    switch (msg) {
    case WM_CREATE:
        if (t) CreatePS(t, &t->paneRow0, hwnd);
        return MRFROMLONG(0);
    case WM_PAINT:
        PaintPane(hwnd, t, t ? &t->paneRow0 : nullptr, DisplayRow0);
        return MRFROMLONG(0);
    case WM_MOUSEMOVE: {
        if (!t) break;
        const LONG x = (SHORT)SHORT1FROMMP(mp1);
        // Means that the pointer is near a boundary, not that a drag is under way. The two button
        // cases rely on the last movement having set it.
        t->fDragging = FALSE;
        LONG b = 0;
        // Runs to ulRecords inclusive, because n records have n + 1 boundaries. Boundary 1 is at
        // 0, and with widths of 100 boundary 3 is at 200. Where two are close enough, the later
        // one is taken.
        for (ULONG r = 1; r <= t->ulRecords; ++r) {
            if (r > 1) b += t->alRecordWidth[r - 1];
            if (std::abs(x - b) <= sysValues.cxPointer / 2) {
                t->fDragging = TRUE;
                t->ulDragRecord = r;
            }
        }
        WinSetPointer(HWND_DESKTOP, t->fDragging && sysValues.hptrColSize ? sysValues.hptrColSize : sysValues.hptrArrow);
        return MRFROMLONG(TRUE);
    }
    case WM_BUTTON1DOWN:
        if (t && t->fDragging) DragColumnWidth(t, (SHORT)SHORT1FROMMP(mp1));
        return MRFROMLONG(TRUE);
    case WM_BUTTON1DBLCLK:
        if (t && !t->fDragging) TryToAddColumn(t, TRUE);
        return MRFROMLONG(TRUE);
    default: break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

MRESULT Col0WndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    TEDTABLE* t = QueryTable(hwnd);
    switch (msg) {
    case WM_CREATE:
        if (t) CreatePS(t, &t->paneCol0, hwnd);
        return MRFROMLONG(0);
    case WM_PAINT:
        PaintPane(hwnd, t, t ? &t->paneCol0 : nullptr, DisplayCol0);
        return MRFROMLONG(0);
    default: break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void EraseWindow(HWND hwnd)
{
    RECTL rc;
    HPS hps = WinBeginPaint(hwnd, 0, &rc);
    if (hps) {
        GpiErase(hps);
        WinEndPaint(hps);
    }
}

MRESULT TopBarWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    TEDTABLE* t = QueryTable(hwnd);
    switch (msg) {
    case WM_PAINT: EraseWindow(hwnd); return MRFROMLONG(0);
    case WM_CONTROL:
        if (t && SHORT1FROMMP(mp1) == TED_ID_VALUE && t->hwndValue && (HWND)LONGFROMMP(mp2) == t->hwndValue) {
            switch (SHORT2FROMMP(mp1)) {
            case EN_KILLFOCUS:
                if (t->fValueEditable) ReadIntoCell(t, t->hwndValue);
                break;
            case EN_CHANGE:
                // Only while the in-cell field exists and is not itself being typed into.
                // fValueEditable keeps out texts set by the program.
                if (t->ulEntryFieldId && !t->fEditing && t->fValueEditable) {
                    ReadIntoCell(t, t->hwndValue);
                    TEDCELL* c = Active(t);
                    if (c && t->hwndEntryField) WinSetWindowText(t->hwndEntryField, c->pszText);
                }
                break;
            default: break;
            }
        }
        return MRFROMLONG(0);
    default: break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Closes a table in stages: commit the active cell, check its record, then check the whole table.
// A refused check returns at once and the window stays open.
void CloseTable(TEDTABLE* t)
{
    if (t->ulActiveCell != TED_NOCELL) {
        if (t->fEditing) ReadIntoCell(t, t->hwndEntryField);
        ConvertHitCellToData(t);
        if (!CheckField(t, t->ulActiveCell / t->ulFields)) return;
        t->fValueEditable = FALSE;
        DestroyEntryFieldImpl(t);
        RECTL rc;
        if (RectOfCell(t, &rc) && CellVisible(t, rc) && t->paneTable.hps) DrawCell(t->paneTable.hps, t, t->ulActiveCell, rc);
    }
    if (!CheckTable(t)) return;
    // a table shown again starts without an active cell, so every cell can be clicked again
    t->ulActiveCell = TED_NOCELL;
    if (t->ptedParent) {
        // A nested table still belongs to its parent's cell, so its window is only hidden and
        // TedDisplayTable can show it again.
        WINCALL(WinShowWindow(t->hwndFrame, FALSE));
        TEDTABLE* p = t->ptedParent;
        // The parent's cell is released as well. ActivateCell ignores a click on the cell that is
        // already active, so the same table could not be opened again without this.
        if (Active(p) == t->pcellParent) {
            RECTL rc;
            if (RectOfCell(p, &rc) && CellVisible(p, rc) && p->paneTable.hps) DrawCell(p->paneTable.hps, p, p->ulActiveCell, rc);
            p->ulActiveCell = TED_NOCELL;
            ResizeEditBox(p);
        }
        return;
    }
    DestroyEditBox(t);
    HWND frame = t->hwndFrame;
    // The pointer goes first, so messages during the destruction find no table. The frame handle
    // is cleared so that FreeTable does not try to destroy the window again.
    WinSetWindowPtr(t->hwndClient, QWL_USER, nullptr);
    t->hwndFrame = 0;
    WINCALL(WinDestroyWindow(frame));
    // Copied out because the table is gone when the message is posted. The receiver is told only
    // after everything has been freed.
    const TEDNOTIFY ntf = t->ntfClose;
    TedDestroyTable(t);
    if (ntf.hwnd) WinPostMsg(ntf.hwnd, ntf.msg, MPFROMLONG(ntf.mp1), MPFROMLONG(ntf.mp2));
}

MRESULT TedClientWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    TEDTABLE* t = static_cast<TEDTABLE*>(WinQueryWindowPtr(hwnd, QWL_USER));
    switch (msg) {
    case WM_PAINT: EraseWindow(hwnd); return MRFROMLONG(0);
    case WM_SIZE:
        // Size messages can arrive before the panes exist; TedDisplayTable does the first layout
        // itself.
        if (t && t->paneTable.hwnd) ResizeChildren(t, (SHORT)SHORT1FROMMP(mp2), (SHORT)SHORT2FROMMP(mp2));
        return MRFROMLONG(0);
    case WM_COMMAND:
        if (!t) return MRFROMLONG(0);
        switch (SHORT1FROMMP(mp1)) {
        // Posted, so the button's own message is finished before the window and table may be
        // destroyed.
        case TED_ID_OK: WinPostMsg(hwnd, WM_CLOSE, MPVOID, MPVOID); break;
        case TED_ID_ADD: TryToAddColumn(t, FALSE); break;
        case TED_ID_DELETE: TryToDelColumn(t); break;
        case TED_ID_UPDATE:
            // The active cell is committed first, so that the receiver of the notice finds the
            // latest value in the data. The table stays open.
            if (t->ulActiveCell != TED_NOCELL) {
                if (t->fEditing) ReadIntoCell(t, t->hwndEntryField);
                ConvertHitCellToData(t);
            }
            if (t->ntfUpdate.hwnd)
                WinPostMsg(t->ntfUpdate.hwnd, t->ntfUpdate.msg, MPFROMLONG(t->ntfUpdate.mp1), MPFROMLONG(t->ntfUpdate.mp2));
            break;
        default: break;
        }
        return MRFROMLONG(0);
    case WM_CLOSE:
        if (t) CloseTable(t);
        return MRFROMLONG(0);
    default: break;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void DestroyEntryField(TEDTABLE* t)
{
    if (t) DestroyEntryFieldImpl(t);
}

void RefreshAfterColumns(TEDTABLE* t)
{
    // A table that is not shown has no bars or panes to refresh; its model can still be changed.
    if (!t->hwndFrame) return;
    SbrSetScrollBar(t->hwndHScroll, (LONG)t->ulFirstRecord, 1, (LONG)std::max<ULONG>(1, t->ulRecords - 1));
    SbrSetScrollBar(t->hwndVScroll, (LONG)t->ulFirstField, 1, (LONG)std::max<ULONG>(1, t->ulFields - 1));
    SetSbrThumbSize(t, t->paneTable.cx, t->paneTable.cy);
    // After a deletion no cell is active, and making the top bar fields anew leaves them empty.
    if (t->ulActiveCell == TED_NOCELL) ResizeEditBox(t);
    WinInvalidateRegion(t->paneTable.hwnd, 0, FALSE);
    WinInvalidateRegion(t->paneRow0.hwnd, 0, FALSE);
    WinInvalidateRegion(t->paneCol0.hwnd, 0, FALSE);
}

}  // namespace

extern "C" QEL_API TEDTABLE* QueryTable(HWND hwnd)
{
    // The table pointer is kept on the client window alone. The panes and the top bar are its
    // children and fetch it from their parent.
    HWND parent = WinQueryWindow(hwnd, QW_PARENT);
    return parent ? static_cast<TEDTABLE*>(WinQueryWindowPtr(parent, QWL_USER)) : nullptr;
}

// Must run once before TedDisplayTable: it registers the five window classes and fetches the
// pointers. TedClient reserves window words for the table pointer; the other classes need none.
extern "C" QEL_API ULONG TedInit(HAB habAnchor)
{
    hab = habAnchor;
    SbrInitScrollBar(hab);
    WINCALL(WinRegisterClass(hab, "TedClient", TedClientWndProc, CS_CLIPCHILDREN | CS_SIZEREDRAW, 4));
    WINCALL(WinRegisterClass(hab, "Table", TableWndProc, CS_CLIPSIBLINGS | CS_SIZEREDRAW, 0));
    WINCALL(WinRegisterClass(hab, "Row0", Row0WndProc, CS_CLIPSIBLINGS | CS_SIZEREDRAW, 0));
    WINCALL(WinRegisterClass(hab, "Col0", Col0WndProc, CS_CLIPSIBLINGS | CS_SIZEREDRAW, 0));
    WINCALL(WinRegisterClass(hab, "TopBar", TopBarWndProc, CS_CLIPSIBLINGS | CS_SIZEREDRAW, 0));
    if (LONG v = WinQuerySysValue(HWND_DESKTOP, SV_CXVSCROLL)) sysValues.cxVScroll = v;
    if (LONG v = WinQuerySysValue(HWND_DESKTOP, SV_CYHSCROLL)) sysValues.cyHScroll = v;
    if (LONG v = WinQuerySysValue(HWND_DESKTOP, SV_CXPOINTER)) sysValues.cxPointer = v;
    sysValues.hptrArrow = WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE);
    sysValues.hptrColSize = WinLoadPointer(HWND_DESKTOP, hmodPmDLL, IDP_TEDCOLSIZE);
    return 0;
}

extern "C" QEL_API ULONG TedDisplayTable(HWND hwndParent, TEDTABLE* pted, const TEDFONT* pfont, PCSZ pszSuffix,
                                         const TEDNOTIFY* pntfClose, const TEDNOTIFY* pntfUpdate)
{
    if (!pted) return ERR_NULL;
    TEDFONT font;
    if (pfont) font = *pfont;
    else LoadDefaultFont(hwndParent ? hwndParent : HWND_DESKTOP, &font);
    // The window exists and may just be hidden, so it is shown again. The font and notices given
    // with this call are then not used.
    if (pted->hwndFrame) {
        WINCALL(WinShowWindow(pted->hwndFrame, TRUE));
        WinSetFocus(HWND_DESKTOP, pted->hwndClient);
        WinSetActiveWindow(HWND_DESKTOP, pted->hwndClient);
        return 0;
    }
    pted->font = font;
    pted->ntfClose = pntfClose ? *pntfClose : TEDNOTIFY{};
    pted->ntfUpdate = pntfUpdate ? *pntfUpdate : TEDNOTIFY{};
    std::string title = std::string(pted->pszTitle ? pted->pszTitle : "") + (pszSuffix ? pszSuffix : "");
    ULONG fl = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINMAX | FCF_SHELLPOSITION | FCF_ICON;
    HWND client = 0;
    HWND frame = WINCALL(WinCreateStdWindow(hwndParent ? hwndParent : HWND_DESKTOP, 0, &fl, "TedClient", title.c_str(),
                                            0, hmodPmDLL, IDI_TEDICON, &client));
    if (!frame || !client) return ERR_WIN;
    pted->hwndFrame = frame;
    pted->hwndClient = client;
    // Has to come before the panes are created: they look up the table in WM_CREATE and store
    // their handle and presentation space in it.
    WinSetWindowPtr(client, QWL_USER, pted);
    CentreWindow(frame);
    RECTL rc{};
    WinQueryWindowRect(client, &rc);
    const LONG W = rc.xRight - rc.xLeft, H = rc.yTop - rc.yBottom;
    pted->hwndTopBar = WINCALL(WinCreateWindow(client, "TopBar", "", WS_VISIBLE, 0, 0, 1, 1, client, HWND_TOP,
                                               TED_ID_TOPBAR, nullptr, nullptr));
    WINCALL(WinCreateWindow(client, "Row0", "", WS_VISIBLE, 0, 0, 1, 1, client, HWND_TOP, TED_ID_ROW0, nullptr, nullptr));
    WINCALL(WinCreateWindow(client, "Col0", "", WS_VISIBLE, 0, 0, 1, 1, client, HWND_TOP, TED_ID_COL0, nullptr, nullptr));
    HWND grid = WINCALL(WinCreateWindow(client, "Table", "", WS_VISIBLE, 0, 0, 1, 1, client, HWND_TOP, TED_ID_GRID,
                                        nullptr, nullptr));
    // Made after the grid, which they need as the owner that receives their messages.
    pted->hwndVScroll = WINCALL(SbrCreateScrollBar(client, grid, 0, 0, 16, 16, TED_ID_VSCROLL, 0));
    pted->hwndHScroll = WINCALL(SbrCreateScrollBar(client, grid, 0, 0, 16, 16, TED_ID_HSCROLL, SBR_HORIZONTAL));
    // Heights and widths come first, as the bars, the value field and the layout below all use
    // them.
    SetGridSize(pted);
    SetSbrSize(pted);
    SetSbrThumbSize(pted, W, H);
    CreateEditBox(pted, false);
    CreateButtons(pted);
    ResizeChildren(pted, W, H);
    pted->hwndEntryField = pted->hwndTopBar;
    if (!pted->hwndEntryField) printf("hwndEntryField is 0 in DisplayTable\n");
    // Shown last, when all children have their places.
    WINCALL(WinShowWindow(frame, TRUE));
    WinSetActiveWindow(HWND_DESKTOP, client);
    WinSetFocus(HWND_DESKTOP, pted->hwndEntryField);
    return 0;
}
