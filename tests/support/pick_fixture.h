// Helpers for tests of pick files: event graphs whose every field holds a distinct value, a
// field-by-field comparison through the descriptors, a listing of a file's tags, and the
// conversion of a whole file into the other byte order (as an old workstation of the other
// order would have written it).
#pragma once
#include "base/common.h"
#include "base/descwalk.h"
#include "qelacq.h"

#include <cstring>
#include <string>
#include <vector>

namespace qeltest {

// Builds event graphs in memory and checks or converts what is written from them. NewRec allocates
// a record, FillRecord gives its described fields values derived from a seed, and the Make
// functions then overwrite the fields that must be meaningful and link the records through lists.
// That order matters, because filling last would wipe out the names and times. The Make functions
// also rely on new records having null list pointers, since they create a list only when its
// pointer is null. DiffRecord compares two records through the same descriptors, while TagsOf and
// OtherOrder work on the bytes of a finished file.
template <class T>
T* NewRec()
{
    return static_cast<T*>(MemAllocMem_(sizeof(T), __LINE__, __FILE__));
}

// Stores the pointers themselves in the order given. An empty argument list gives a new list
// without items, not a null pointer.
inline LST* ListOf(std::initializer_list<void*> items)
{
    LST* pl = LstNewList(0);
    for (void* p : items) LstInsert(pl, p, LST_AT_END);
    return pl;
}

// Accepts a null list and returns an empty vector for it. The cast is unchecked, so T must be the
// type that was put into the list.
template <class T>
std::vector<T*> Items(const LST* pl)
{
    std::vector<T*> v;
    if (pl)
        for (LSTITEM* pli = pl->pliFirst; pli; pli = pli->pliNext) v.push_back(static_cast<T*>(pli->pData));
    return v;
}

// Fills every described value of a record with a value made from the seed: numbers that differ
// from field to field and change under a byte swap, texts, codes. Lists and pointers stay null.
inline void FillRecord(void* pv, const SDSC& s, uint32_t seed)
{
    using namespace qel::desc;
    unsigned char* base = static_cast<unsigned char*>(pv);
    ForEachField(s, Walk::Dense, [&](const Slot& sl) {
        const FDSC& f = *sl.pfdsc;
        unsigned char* p = base + sl.ulOffset;
        // Unsigned arithmetic, so large seeds wrap harmlessly. Seed 1 gives 16916979 (0x010221F3)
        // in slot 0 and 104729 more in slot 1.
        const uint32_t v = seed * 7919u + sl.ulIndex * 104729u + 0x01020304u;
        switch (f.ulTypeCode) {
        case FT_STRUCT:
            // Each element of a nested array gets its own seed: with seed 100 in slot 2, elements
            // 0 and 1 are filled from 133 and 164.
            for (ULONG i = 0; i < f.cCount; ++i)
                FillRecord(p + i * SubSdsc(f)->cbStruct, *SubSdsc(f), seed + 31 * (i + 1) + sl.ulIndex);
            break;
        case FT_BOOL16: {
            uint16_t b = uint16_t(v & 1);  // host order, as the records hold it
            std::memcpy(p, &b, 2);
            break;
        }
        case FT_ENUM16: {
            uint16_t e = uint16_t(v % 3);
            std::memcpy(p, &e, 2);
            break;
        }
        case FT_SHORT:
        case FT_USHORT:
            for (ULONG i = 0; i < f.cCount; ++i) {
                // Keeps the low 16 bits: v = 0x010221F3 gives 0x22F5 for the first element, which
                // reads as 0xF522 when its bytes are reversed.
                uint16_t u = uint16_t(v + i * 3 + 0x0102);
                std::memcpy(p + 2 * i, &u, 2);
            }
            break;
        case FT_LONG:
        case FT_ULONG:
            for (ULONG i = 0; i < f.cCount; ++i) {
                uint32_t u = v + i * 17;
                std::memcpy(p + 4 * i, &u, 4);
            }
            break;
        case FT_FLOAT:
            for (ULONG i = 0; i < f.cCount; ++i) {
                // Multiples of one eighth in this range are exact in a float, so a round trip can
                // be compared byte for byte. v = 16916979 gives 16979 / 8 + 0.5 = 2122.875.
                float x = float(v % 100000) / 8.0f + float(i) + 0.5f;
                std::memcpy(p + 4 * i, &x, 4);
            }
            break;
        case FT_REALTIME:
        case FT_DOUBLE: {
            // The quarter is exact in a double and puts bits in the fraction as well: v = 16916979
            // gives 800916979.25.
            double x = 8.0e8 + double(v % 1000000) + 0.25;
            std::memcpy(p, &x, 8);
            break;
        }
        case FT_STRING: {
            // Field name plus the seed modulo 1000, so seeds 5 and 1005 produce the same text.
            std::string t = std::string(f.pszFieldName ? f.pszFieldName : "x") + std::to_string(seed % 1000);
            qel::CopyBounded(reinterpret_cast<char*>(p), f.cCount, t.c_str());
            break;
        }
        case FT_CHARS:
        case FT_DOTTED:
            // Consecutive letters that wrap after Z, filling the whole width with no terminator; v
            // = 16916979 starts at 'B'.
            for (ULONG i = 0; i < f.cCount; ++i) p[i] = uint8_t('A' + (v + i) % 26);
            break;
        default: break;  // lists and pointers
        }
    });
}

// Says which fields DiffRecord must pass over because they refer to other records. Besides the
// pointer type codes it matches three field names, so renaming one of these in a descriptor would
// bring its value into the comparison.
inline bool IsLinkField(const FDSC& f)
{
    using namespace qel::desc;
    if (IsPointerCode(f.ulTypeCode)) return true;
    const char* n = f.pszFieldName ? f.pszFieldName : "";
    return !std::strcmp(n, "SelfPtr") || !std::strcmp(n, "PreferredSolution") || !std::strcmp(n, "PickPtr");
}

// The first field (by path) in which two records differ outside their links and identities;
// empty when they agree.
inline std::string DiffRecord(const void* pa, const void* pb, const SDSC& s, const std::string& path = "")
{
    using namespace qel::desc;
    std::string diff;
    const unsigned char* a = static_cast<const unsigned char*>(pa);
    const unsigned char* b = static_cast<const unsigned char*>(pb);
    ForEachField(s, Walk::Dense, [&](const Slot& sl) {
        const FDSC& f = *sl.pfdsc;
        std::string name = path + (f.pszFieldName ? f.pszFieldName : "?");
        // The descriptors are recognised by address, so a copy of sdscEVENT or sdscPICK would have
        // its slot 0 compared.
        if (sl.ulIndex == 0 && (&s == &sdscEVENT || &s == &sdscPICK)) return true;  // part-present word
        if (f.ulTypeCode == FT_STRUCT) {
            // The path gains the outer field's name and a dot, but not the element index, so a
            // difference in element 3 of an array reads like one in element 0.
            for (ULONG i = 0; i < f.cCount && diff.empty(); ++i)
                diff = DiffRecord(a + sl.ulOffset + i * SubSdsc(f)->cbStruct, b + sl.ulOffset + i * SubSdsc(f)->cbStruct,
                                  *SubSdsc(f), name + ".");
            return diff.empty();
        }
        // Links are not followed either: records behind a list or pointer need a DiffRecord call
        // of their own.
        if (IsLinkField(f)) return true;
        // Compares raw bytes over the full field width, so bytes after a text's terminator count,
        // and 0.0 differs from -0.0.
        if (std::memcmp(a + sl.ulOffset, b + sl.ulOffset, sl.cbField) != 0) diff = name;
        return diff.empty();
    });
    return diff;
}

// The widths are written out as numbers here and must stay in step with the members of STNID.
inline void SetCode(STNID& id, const char* sta, const char* loc, const char* chn)
{
    qel::CopyField(id.Station, 5, sta);
    qel::CopyField(id.Location, 2, loc);
    qel::CopyField(id.Channel, 3, chn);
}

// Makes a pick that is not yet in any list; MakeEvent adds it to the event and sets its
// AssociationPtr.
inline PICK* MakePick(uint32_t seed, const char* sta, double t, const char* phase)
{
    PICK* p = NewRec<PICK>();
    FillRecord(p, sdscPICK, seed);
    // FillRecord has just put seeded values here if the descriptor covers these words, so they are
    // cleared after it.
    p->Reserved[0] = p->Reserved[1] = 0;
    SetCode(p->PickAStruct.StnLocChn, sta, "00", "BHZ");
    p->PickAStruct.ArrivalTime = t;
    qel::CopyField(p->PickAStruct.Phase, sizeof p->PickAStruct.Phase, phase);
    return p;
}

// The two optional records take seeds of their own, seed + 1 and seed + 2, and their pointers are
// left alone when the flag is false.
inline STNLOC* MakeStation(uint32_t seed, const char* sta, bool fHypo, bool fLoc)
{
    STNLOC* s = NewRec<STNLOC>();
    FillRecord(s, sdscSTNLOC, seed);
    SetCode(s->StnLocChn, sta, "00", "BHZ");
    if (fHypo) {
        HYPOSTNLOC* h = NewRec<HYPOSTNLOC>();
        FillRecord(h, sdscHYPOSTNLOC, seed + 1);
        s->Hypo71 = h;
    }
    if (fLoc) {
        LOCSTNLOC* l = NewRec<LOCSTNLOC>();
        FillRecord(l, sdscLOCSTNLOC, seed + 2);
        s->LOC = l;
    }
    return s;
}

inline CRUSTALMODEL* MakeModel(uint32_t seed, const char* name, int cLayers)
{
    CRUSTALMODEL* m = NewRec<CRUSTALMODEL>();
    FillRecord(m, sdscCRUSTALMODEL, seed);
    qel::CopyField(m->Name, sizeof m->Name, name);
    for (int i = 0; i < cLayers; ++i) {
        CRUSTALLAYER* l = NewRec<CRUSTALLAYER>();
        FillRecord(l, sdscCRUSTALLAYER, seed + 10 + i);
        // The list is made with the first layer, so cLayers = 0 leaves Layer unset rather than
        // pointing to an empty list. MakeEvent treats its lists the same way.
        if (!m->Layer) m->Layer = LstNewList(0);
        LstInsert(m->Layer, l, LST_AT_END);
    }
    return m;
}

// cMagnitudes and cSolutionComments count per solution, the other counts per event. The defaults
// thus give 3 picks, 2 solutions, 2 magnitudes, 2 solution comments and 2 * 3 = 6 associations.
struct EventShape {
    int cPicks = 3;
    int cComments = 1;
    int cSolutions = 2;
    int cMagnitudes = 1;
    int cSolutionComments = 1;
    bool fHypo = true;  // the first solution has both parameter records
    bool fLoc = true;
    int iPreferred = 1; // index of the preferred solution, -1 for none
    const char* pszModel = "IASP91";
};

// An event whose solutions associate every pick of the event; stations "S000", "S001", ... .
inline EVENT* MakeEvent(uint32_t seed, const char* name, double t, const EventShape& sh = {})
{
    EVENT* e = NewRec<EVENT>();
    FillRecord(e, sdscEVENT, seed);
    e->Present[0] = e->Present[1] = 0;
    EVENTA& a = e->EventAStruct;
    qel::CopyField(a.Name, sizeof a.Name, name);
    a.Time = t;
    // Keeps the picks at hand so that each solution below can associate all of them.
    std::vector<PICK*> picks;
    for (int i = 0; i < sh.cPicks; ++i) {
        char sta[16];
        // The modulo keeps the code at four characters; pick 1000 would be named "S000" again.
        std::snprintf(sta, sizeof sta, "S%03d", i % 1000);
        // Arrivals are one second apart from t + 10, with phases alternating: pick 0 is "P" at t +
        // 10, pick 1 is "S" at t + 11.
        PICK* p = MakePick(seed + 100 + i, sta, t + 10 + i, i % 2 ? "S" : "P");
        if (!a.Pick) a.Pick = LstNewList(0);
        LstInsert(a.Pick, p, LST_AT_END);
        picks.push_back(p);
    }
    for (int i = 0; i < sh.cComments; ++i) {
        COMMENTS* c = NewRec<COMMENTS>();
        FillRecord(c, sdscCOMMENTS, seed + 200 + i);
        if (!a.Comment) a.Comment = LstNewList(0);
        LstInsert(a.Comment, c, LST_AT_END);
    }
    for (int k = 0; k < sh.cSolutions; ++k) {
        SOLUTION* s = NewRec<SOLUTION>();
        FillRecord(s, sdscSOLUTION, seed + 300 + k);
        qel::CopyField(s->CrustalModel, sizeof s->CrustalModel, sh.pszModel);
        s->EventPtr = e;
        if (k == 0 && sh.fHypo) {
            HYPOPARAMETERS* h = NewRec<HYPOPARAMETERS>();
            FillRecord(h, sdscHYPOPARAMETERS, seed + 400);
            s->HypoParameters = h;
        }
        if (k == 0 && sh.fLoc) {
            LOCPARAMETERS* l = NewRec<LOCPARAMETERS>();
            FillRecord(l, sdscLOCPARAMETERS, seed + 401);
            s->LocParameters = l;
        }
        for (int i = 0; i < sh.cMagnitudes; ++i) {
            MAGNITUDE* m = NewRec<MAGNITUDE>();
            FillRecord(m, sdscMAGNITUDE, seed + 500 + 10 * k + i);
            if (!s->Magnitude2) s->Magnitude2 = LstNewList(0);
            LstInsert(s->Magnitude2, m, LST_AT_END);
        }
        for (size_t i = 0; i < picks.size(); ++i) {
            ASSOCIATION* as = NewRec<ASSOCIATION>();
            // The block of 50 per solution keeps these seeds apart: solution 1 and pick 2 give
            // seed + 652. From 51 picks on, blocks overlap and some associations get equal
            // contents.
            FillRecord(as, sdscASSOCIATION, seed + 600 + 50 * k + uint32_t(i));
            as->SolutionPtr = s;
            as->PickPtr = MemRefFromPtr(picks[i]);
            // Each solution overwrites this, so a pick ends up pointing to its association in the
            // last solution.
            picks[i]->PickAStruct.AssociationPtr = as;
            if (!s->Association) s->Association = LstNewList(0);
            LstInsert(s->Association, as, LST_AT_END);
        }
        for (int i = 0; i < sh.cSolutionComments; ++i) {
            COMMENTS* c = NewRec<COMMENTS>();
            FillRecord(c, sdscCOMMENTS, seed + 700 + 10 * k + i);
            if (!s->Comment) s->Comment = LstNewList(0);
            LstInsert(s->Comment, c, LST_AT_END);
        }
        if (!a.Solution) a.Solution = LstNewList(0);
        LstInsert(a.Solution, s, LST_AT_END);
        // Stored as a reference from MemRefFromPtr, like PickPtr above, whereas ActiveSolution
        // takes the plain pointer and ends at the last solution made.
        if (k == sh.iPreferred) a.PreferredSolution = MemRefFromPtr(s);
        a.ActiveSolution = s;
    }
    return e;
}

// One 16-byte tag decoded to host order. at is its offset in the file, mark its first byte, and w1
// the length of the data behind it.
struct TagInfo {
    uint64_t at;
    char mark;
    uint16_t type;
    uint32_t w1, w2, w3;
};

// The tags of a pick file, walked by their data lengths.
inline std::vector<TagInfo> TagsOf(const std::vector<uint8_t>& b)
{
    std::vector<TagInfo> v;
    // Stops when fewer than 16 bytes remain. A tag at 0 with w1 = 40 puts the next one at 56; a
    // length reaching past the end finishes the walk, with that tag still listed.
    for (uint64_t at = 0; at + 16 <= b.size();) {
        const uint8_t* t = &b[at];
        // Each tag states its own byte order, so a file may mix them; any mark other than 'M' is
        // read as little-endian.
        const bool be = t[0] == 'M';
        TagInfo ti{at, char(t[0]), be ? qel::LoadBE16(t + 2) : qel::LoadLE16(t + 2),
                   be ? qel::LoadBE32(t + 4) : qel::LoadLE32(t + 4), be ? qel::LoadBE32(t + 8) : qel::LoadLE32(t + 8),
                   be ? qel::LoadBE32(t + 12) : qel::LoadLE32(t + 12)};
        v.push_back(ti);
        at += 16 + ti.w1;
    }
    return v;
}

// Maps a tag type to the record that follows the tag. Some types share a record, and an unknown
// type gives null, upon which OtherOrder converts the tag but leaves its data as it is.
inline const SDSC* DescriptorOfType(uint16_t t)
{
    switch (t) {
    case 9: case 14: return &sdscPICKA;
    case 27: case 29: return &sdscPICKB;
    case 10: return &sdscCRUSTALMODEL;
    case 11: return &sdscCRUSTALLAYER;
    case 12: return &sdscEVENTA;
    case 28: return &sdscEVENTB;
    case 13: return &sdscMAGNITUDE;
    case 15: return &sdscSOLUTION;
    case 16: return &sdscHYPOPARAMETERS;
    case 17: return &sdscASSOCIATION;
    case 18: return &sdscSTNLOC;
    case 19: return &sdscHYPOSTNLOC;
    case 20: return &sdscLOCSTNLOC;
    case 21: return &sdscLOCPARAMETERS;
    case 24: case 25: return &sdscCOMMENTS;
    default: return nullptr;
    }
}

// The file as a writer of the other byte order would have written it: every tag and every
// record reversed as its descriptor says, the tags marked for that order.
inline std::vector<uint8_t> OtherOrder(std::vector<uint8_t> b)
{
    const char host = qel::HostIsBigEndian() ? 'M' : 'I';
    const char other = host == 'M' ? 'I' : 'M';
    // The tags are all decoded before the first one is rewritten, so changing the lengths in place
    // cannot upset the walk.
    for (const TagInfo& ti : TagsOf(b)) {
        uint8_t* t = &b[ti.at];
        // Tags already in the other order are left alone, so a second call changes nothing rather
        // than turning the file back.
        if (ti.mark != host) continue;
        t[0] = uint8_t(other);
        const bool be = other == 'M';
        auto st16 = be ? qel::StoreBE16 : qel::StoreLE16;
        auto st32 = be ? qel::StoreBE32 : qel::StoreLE32;
        st16(t + 2, ti.type);
        st32(t + 4, ti.w1);
        st32(t + 8, ti.w2);
        st32(t + 12, ti.w3);
        if (const SDSC* s = DescriptorOfType(ti.type)) {
            void* pv = t + 16;
            // Swaps the data in place, one record per tag, so the file keeps its length and the
            // offsets in ti stay valid.
            SwpSwapStructure(&pv, s, FALSE);
        }
    }
    return b;
}

}  // namespace qeltest
