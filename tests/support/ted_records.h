// Records with descriptors for the table editor's tests: a record with a value array, an
// inline sub-structure with its own update flags, a list of items, a pointer to one item and
// a check function; and helpers that build lists of them.
#pragma once

#include "qelpm.h"

#include <cstring>

namespace tedtest {

struct ITEM {
    CHAR Update[8];
    ULONG Value;
    CHAR Filler[4];
};

struct SUB {
    CHAR Update[8];
    LONG A;
    float B;
};

struct REC {
    CHAR Update[16];
    LONG Number;
    CHAR Name[12];
    float Weights[4];
    SUB Sub;
    Ptr32<LST> Items;
    Ptr32<ITEM> One;
    USHORT Flag;
    CHAR Filler[2];
};
static_assert(sizeof(REC) == 76 && offsetof(REC, Sub) == 48 && offsetof(REC, Items) == 64 && offsetof(REC, Flag) == 72);

// The check function refuses records whose Number is negative and lists of more than 8 items.
inline int g_checkRecord = 0, g_checkTable = 0;
inline BOOL CheckRec(ULONG ulMode, void* pv)
{
    if (ulMode == 2) {
        ++g_checkRecord;
        return static_cast<REC*>(pv)->Number >= 0;
    }
    ++g_checkTable;
    return static_cast<LST*>(pv)->ulCount <= 8;
}

constinit const SDSC sdscITEM = QEL_SDSC(ITEM, 4,
    QEL_FIELD(ITEM, Update, 0, "Update", 0x1C, FT_CHARS),
    QEL_FIELD(ITEM, Value, 1, "Value", 0, FT_ULONG),
    QEL_FIELD(ITEM, Filler, 0, "Filler", 0x14, FT_CHARS));
constinit const SDSC sdscSUB = QEL_SDSC(SUB, 4,
    QEL_FIELD(SUB, Update, 0, "Update", 0x1C, FT_CHARS),
    QEL_FIELD(SUB, A, 4, "A", 0, FT_LONG),
    QEL_FIELD(SUB, B, 5, "B", 0, FT_FLOAT));
inline SDSC MakeRecSdsc()
{
    SDSC s = QEL_SDSC(REC, 4,
        QEL_FIELD(REC, Update, 0, "Update", 0x1C, FT_CHARS),
        QEL_FIELD(REC, Number, 1, "Number", 0, FT_LONG),
        QEL_FIELD(REC, Name, 2, "Name", 0, FT_STRING),
        QEL_FIELD(REC, Weights, 3, "Weights", 0, FT_FLOAT),
        QEL_FIELD(REC, Sub, 0, "Sub", FF_INLINE, FT_STRUCT, nullptr, &sdscSUB),
        QEL_FIELD(REC, Items, 6, "Items", 0, FT_STRUCTLIST, nullptr, &sdscITEM),
        QEL_FIELD(REC, One, 7, "One", 0, FT_PSTRUCT, nullptr, &sdscITEM),
        QEL_FIELD(REC, Flag, 8, "Flag", FF_READONLY, FT_BOOL16),
        QEL_FIELD(REC, Filler, 0, "Filler", 0x14, FT_CHARS));
    s.pfnCheck = CheckRec;
    return s;
}
inline const SDSC sdscREC = MakeRecSdsc();
inline const FDSC fdscRECS = QEL_FDSC(0, "Records", 0, FT_STRUCTLIST, 1, nullptr, &sdscREC);
inline const FDSC fdscRECSGROWABLE = QEL_FDSC(0, "Records", FF_GROWABLE, FT_STRUCTLIST, 1, nullptr, &sdscREC);

inline REC* NewRec(LONG n, const char* name)
{
    REC* r = static_cast<REC*>(MemAllocMem(sizeof(REC)));
    r->Number = n;
    for (size_t i = 0; i + 1 < sizeof r->Name && name[i]; ++i) r->Name[i] = name[i];
    for (int i = 0; i < 4; ++i) r->Weights[i] = 0.5f * (float)(i + 1);
    r->Sub.A = 10 * n;
    r->Sub.B = 2.25f;
    memset(r->Update, 'X', sizeof r->Update);
    memset(r->Sub.Update, 'X', sizeof r->Sub.Update);
    return r;
}

// A list of n records numbered 1..n ("rec1" ...).
inline LST* NewRecList(int n)
{
    LST* plst = LstNewList(0);
    for (int i = 1; i <= n; ++i) {
        char sz[24];
        snprintf(sz, sizeof sz, "rec%d", i);
        LstInsert(plst, NewRec(i, sz), LST_AT_END);
    }
    return plst;
}

// Frees the records of a list built by NewRecList (with their item lists) and the list.
inline void FreeRecList(LST* plst)
{
    if (!plst) return;
    for (LSTITEM* pli = plst->pliFirst; pli; pli = pli->pliNext) {
        REC* r = static_cast<REC*>(pli->pData);
        if (LST* items = r->Items) {
            for (LSTITEM* p = items->pliFirst; p; p = p->pliNext) MemFreeMem_(p->pData);
            LstDeleteAll(items);
            LstFreeList_(items);
        }
        if (r->One) MemFreeMem_((ITEM*)r->One);
        MemFreeMem_(r);
    }
    LstDeleteAll(plst);
    LstFreeList_(plst);
}

}  // namespace tedtest
