// Linked lists: doubly linked items, each holding one pointer to the caller's data.
//
// Headers and items come from the tracked allocator. No function locks by itself; callers that
// share a list bracket their use with LstLock and LstUnlock.
#include "base/common.h"

namespace {

// Numbers run from 0 at the front, and each call walks the whole chain. Lists made without
// LST_NUMBERED return at once, so callers can call this after any change to the order.
void Renumber(LST* plst)
{
    if (!plst->fNumbered) return;
    ULONG n = 0;
    for (LSTITEM* pli = plst->pliFirst; pli; pli = pli->pliNext) pli->ulNumber = n++;
}

// An item may be inserted when it is free.
bool CanInsert(const LST* plst, const LSTITEM* pli) { return plst && pli && !pli->fInList; }

// A position item must be a member of the list it is used with.
bool IsMember(const LST* plst, const LSTITEM* pli) { return pli->fInList && pli->plst == plst; }

// Does the bookkeeping that the Link functions leave out. Every insertion pairs one link call with
// one Claim, otherwise ulCount and the chain disagree, and LstSort depends on that count to stay
// within the chain.
void Claim(LST* plst, LSTITEM* pli)
{
    pli->fInList = 1;
    pli->plst = plst;
    ++plst->ulCount;
}

void LinkFront(LST* plst, LSTITEM* pli)
{
    pli->pliPrev = nullptr;
    pli->pliNext = plst->pliFirst;
    if (plst->pliFirst) plst->pliFirst->pliPrev = pli; else plst->pliLast = pli;
    plst->pliFirst = pli;
}

void LinkEnd(LST* plst, LSTITEM* pli)
{
    pli->pliNext = nullptr;
    pli->pliPrev = plst->pliLast;
    if (plst->pliLast) plst->pliLast->pliNext = pli; else plst->pliFirst = pli;
    plst->pliLast = pli;
}

// Puts pli between prev and next (either may be null: the list's end on that side).
void LinkBetween(LST* plst, LSTITEM* pli, LSTITEM* prev, LSTITEM* next)
{
    pli->pliPrev = prev;
    pli->pliNext = next;
    if (prev) prev->pliNext = pli; else plst->pliFirst = pli;
    if (next) next->pliPrev = pli; else plst->pliLast = pli;
}

// The neighbours, or the list's ends, are rejoined before the item's own links are cleared, since
// those links are what finds them. plst keeps its old value, so fInList is what marks the item as
// free.
void Unlink(LSTITEM* pli)
{
    LST* plst = pli->plst;
    if (pli->pliPrev) pli->pliPrev->pliNext = pli->pliNext; else plst->pliFirst = pli->pliNext;
    if (pli->pliNext) pli->pliNext->pliPrev = pli->pliPrev; else plst->pliLast = pli->pliPrev;
    --plst->ulCount;
    pli->fInList = 0;
    pli->pliPrev = pli->pliNext = nullptr;
    pli->ulNumber = 0;
}

// Exchanges the places of a and b in the chain; a stands before b.
void Exchange(LST* plst, LSTITEM* a, LSTITEM* b)
{
    LSTITEM* ap = a->pliPrev;
    LSTITEM* bn = b->pliNext;
    // Neighbours need their own order of linking: for P a b N, b goes between P and a, then a
    // between b and N. The general path below would take b itself as a's successor and link b to
    // itself.
    if (a->pliNext == b) {
        LinkBetween(plst, b, ap, a);
        LinkBetween(plst, a, b, bn);
        return;
    }
    LSTITEM* an = a->pliNext;
    LSTITEM* bp = b->pliPrev;
    LinkBetween(plst, b, ap, an);
    LinkBetween(plst, a, bp, bn);
}

// With fData set, each non-null pData must be a tracked allocation held by one item alone, since
// it is freed once per item. The list header and its mutex stay, so the emptied list can be filled
// again.
void FreeItems(LST* plst, bool fData)
{
    LSTITEM* pli = plst->pliFirst;
    while (pli) {
        LSTITEM* next = pli->pliNext;
        if (fData && pli->pData) MemFreeMem_(pli->pData);
        MemFreeMem_(pli);
        pli = next;
    }
    plst->pliFirst = plst->pliLast = nullptr;
    plst->ulCount = 0;
}

}  // namespace

extern "C" QEL_API LST* LstNewList(ULONG flOptions)
{
    // Just fNumbered and the mutex are set here; the null ends and zero count of an empty list
    // rely on the allocator returning zeroed memory.
    LST* plst = static_cast<LST*>(MemAllocMem_(sizeof(LST), __LINE__, __FILE__));
    if (!plst) return nullptr;
    plst->fNumbered = (flOptions & LST_NUMBERED) ? 1 : 0;
    SemCreateMutex(&plst->hmtx, 0, 0, 0);
    return plst;
}

// The items go with the list, but the data they point to stays with the caller.
extern "C" QEL_API BOOL LstFreeList_(LST* plst)
{
    if (!plst) return TRUE;
    FreeItems(plst, false);
    // A caller that still holds the lock gives it up here; for one that does not, the release
    // fails harmlessly.
    if (plst->hmtx) {
        SemReleaseMutex(&plst->hmtx);
        SemCloseMutex(&plst->hmtx);
    }
    MemFreeMem_(plst);
    return TRUE;
}

extern "C" QEL_API LSTITEM* LstNew(void* pData)
{
    LSTITEM* pli = static_cast<LSTITEM*>(MemAllocMem_(sizeof(LSTITEM), __LINE__, __FILE__));
    if (pli) pli->pData = pData;
    return pli;
}

extern "C" QEL_API BOOL LstFree(LSTITEM* pli)
{
    if (!pli) return TRUE;
    if (pli->fInList && pli->plst) LstRemoveItem(pli);  // never leave the list pointing at freed memory
    MemFreeMem_(pli);
    return TRUE;
}

extern "C" QEL_API LSTITEM* LstInsert(LST* plst, void* pData, ULONG flOptions)
{
    if (!plst) return nullptr;
    LSTITEM* pli = LstNew(pData);
    if (!pli) return nullptr;
    LstInsertItem(plst, pli, flOptions);
    return pli;
}

extern "C" QEL_API BOOL LstInsertItem(LST* plst, LSTITEM* pli, ULONG flOptions)
{
    if (!CanInsert(plst, pli)) return FALSE;
    if (flOptions & LST_AT_END) {
        // Read before Claim raises the count: with three items numbered 0 to 2, the new one gets
        // 3. Appending therefore needs no renumbering walk.
        if (plst->fNumbered) pli->ulNumber = plst->ulCount;
        LinkEnd(plst, pli);
        Claim(plst, pli);
    } else {
        LinkFront(plst, pli);
        Claim(plst, pli);
        Renumber(plst);
    }
    return TRUE;
}

// A null pliAfter puts the item at the front. An item that is already in a list, or a position
// item from another list, gives FALSE and changes nothing.
extern "C" QEL_API BOOL LstInsertAfter(LST* plst, LSTITEM* pli, LSTITEM* pliAfter)
{
    if (!CanInsert(plst, pli) || (pliAfter && !IsMember(plst, pliAfter))) return FALSE;
    if (pliAfter)
        LinkBetween(plst, pli, pliAfter, pliAfter->pliNext);
    else
        LinkFront(plst, pli);
    Claim(plst, pli);
    Renumber(plst);
    return TRUE;
}

// A null pliBefore appends, which LstInsertSorted uses when its search runs off the end.
extern "C" QEL_API BOOL LstInsertBefore(LST* plst, LSTITEM* pli, LSTITEM* pliBefore)
{
    if (!CanInsert(plst, pli) || (pliBefore && !IsMember(plst, pliBefore))) return FALSE;
    if (pliBefore)
        LinkBetween(plst, pli, pliBefore->pliPrev, pliBefore);
    else
        LinkEnd(plst, pli);
    Claim(plst, pli);
    Renumber(plst);
    return TRUE;
}

// The new item goes before the first one for which pfnCompare(new, existing) is true. With a "less
// or equal" compare, a new 20 in 10, 20, 30 lands ahead of the old 20.
extern "C" QEL_API LSTITEM* LstInsertSorted(LST* plst, void* pData, PFNLSTCOMPARE pfnCompare)
{
    if (!plst || !pfnCompare) return nullptr;
    LSTITEM* pli = LstNew(pData);
    if (!pli) return nullptr;
    LSTITEM* pliAt = plst->pliFirst;
    while (pliAt && !pfnCompare(pData, pliAt->pData)) pliAt = pliAt->pliNext;
    LstInsertBefore(plst, pli, pliAt);
    return pli;
}

extern "C" QEL_API BOOL LstRemoveItem(LSTITEM* pli)
{
    if (!pli) return TRUE;
    if (!pli->fInList || !pli->plst) return FALSE;
    LST* plst = pli->plst;
    Unlink(pli);
    Renumber(plst);
    return TRUE;
}

// Unlike LstFree, this refuses an item that is in no list: it returns FALSE and the item stays
// allocated. The data is not freed in either case.
extern "C" QEL_API BOOL LstDelete(LSTITEM* pli)
{
    if (!pli) return TRUE;
    if (!LstRemoveItem(pli)) return FALSE;
    MemFreeMem_(pli);
    return TRUE;
}

// Compares the pointers, not what they point to, and returns the first match from the front.
extern "C" QEL_API LSTITEM* LstGetItem(LST* plst, const void* pData)
{
    if (!plst) return nullptr;
    for (LSTITEM* pli = plst->pliFirst; pli; pli = pli->pliNext)
        if (pli->pData == pData) return pli;
    return nullptr;
}

// A comb sort that relinks items, so pointers to items stay valid and keep their data. pfnCompare
// returns true when its first argument may stand before its second; it must do so for equal data
// too, or equal neighbours would be exchanged on every pass and the loop would not end.
extern "C" QEL_API BOOL LstSort(LST* plst, PFNLSTCOMPARE pfnCompare)
{
    if (!plst || !pfnCompare) return FALSE;
    const ULONG count = plst->ulCount;
    if (count < 2) return TRUE;
    ULONG gap = count;
    bool fExchanged;
    do {
        gap = gap * 3 / 4;
        if (gap == 0) gap = 1;
        // From 12 items the gaps run 11, 8, 6, 4, 3, 2, 1. The gap stays below count even here,
        // because 9 or 10 first arises from 12 or more items, so second starts on a real item.
        if (gap == 9 || gap == 10) gap = 11;
        fExchanged = false;
        LSTITEM* first = plst->pliFirst;
        LSTITEM* second = first;
        for (ULONG i = 0; i < gap; ++i) second = second->pliNext;
        for (ULONG step = 0; step < count - gap; ++step) {
            if (!pfnCompare(first->pData, second->pData)) {
                Exchange(plst, first, second);
                // After the exchange the pointers have traded places in the chain; swapping them
                // back keeps first ahead of second by gap items for the next step.
                std::swap(first, second);
                fExchanged = true;
            }
            first = first->pliNext;
            second = second->pliNext;
        }
    } while (fExchanged || gap > 1);
    Renumber(plst);
    return TRUE;
}

extern "C" QEL_API BOOL LstDeleteAll(LST* plst)
{
    if (plst) FreeItems(plst, false);
    return TRUE;
}

extern "C" QEL_API BOOL LstDeleteAllBoth(LST* plst)
{
    if (plst) FreeItems(plst, true);
    return TRUE;
}

// Blocks until the mutex is obtained; FALSE means the list is null or the request failed, so the
// caller does not hold the lock.
extern "C" QEL_API BOOL LstLock(LST* plst)
{
    if (!plst) return FALSE;
    return SemRequestMutex(&plst->hmtx, SEM_INDEFINITE_WAIT) == 0;
}

extern "C" QEL_API BOOL LstUnlock(LST* plst)
{
    if (!plst) return FALSE;
    return SemReleaseMutex(&plst->hmtx) == 0;
}
