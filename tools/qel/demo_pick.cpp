// Demo step of pick files: an analysis written, indexed, read event by event, revised and merged.
#include "demo.h"

#include "base/common.h"
#include "qelacq.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using qeltool::demo::Context;

// Allocates a record from the library's memory without running a constructor. Callers set just
// some of the fields, and Add tests list heads inside new records for null, so the memory has to
// come back zeroed.
template <class T>
T* New()
{
    return static_cast<T*>(MemAllocMem_(sizeof(T), __LINE__, __FILE__));
}

// Creates the list with its first item and appends at the end, so the order of the calls is the
// order in the file. This overload serves the list heads inside records, which are Ptr32; the next
// one serves plain pointers such as those in Lists.
void Add(Ptr32<LST>& list, void* p)
{
    if (!list) list = LstNewList(0);
    LstInsert(list, p, LST_AT_END);
}
void Add(LST*& list, void* p)
{
    if (!list) list = LstNewList(0);
    LstInsert(list, p, LST_AT_END);
}

// Copies the data pointers of a list into a vector; a null list gives an empty one. The items
// still belong to the list, and since pData is untyped the caller must name the right T.
template <class T>
std::vector<T*> Items(const LST* pl)
{
    std::vector<T*> v;
    if (pl)
        for (LSTITEM* pli = pl->pliFirst; pli; pli = pli->pliNext) v.push_back(static_cast<T*>(pli->pData));
    return v;
}

// Fills the ten characters of a channel code: 5 for the station, 2 for the location, 3 for the
// channel. The last two are fixed, so picks and stations made with the same name carry the same
// code.
void Code(STNID& id, const char* sta)
{
    qel::CopyField(id.Station, 5, sta);
    qel::CopyField(id.Location, 2, "00");
    qel::CopyField(id.Channel, 3, "BHZ");
}

PICK* Pick(const char* sta, REALTIME t, const char* phase)
{
    PICK* p = New<PICK>();
    Code(p->PickAStruct.StnLocChn, sta);
    p->PickAStruct.ArrivalTime = t;
    qel::CopyField(p->PickAStruct.Phase, sizeof p->PickAStruct.Phase, phase);
    qel::CopyField(p->PickAStruct.Author, sizeof p->PickAStruct.Author, "demo");
    p->PickBStruct.TrigOnLTA = 120;
    return p;
}

// An event at time t with one P pick per station, and cSolutions solutions that associate all of
// them; the last solution is the preferred one.
EVENT* Event(const char* name, REALTIME t, int cSolutions, float mag)
{
    static const char* const stations[] = {"ABC", "DEF", "GHI"};
    EVENT* e = New<EVENT>();
    EVENTA& a = e->EventAStruct;
    qel::CopyField(a.Name, sizeof a.Name, name);
    a.Time = t;
    a.Latitude = 46.5f;
    a.Longitude = 8.1f;
    a.Magnitude = mag;
    e->EventBStruct.EndTime = t + 120;
    std::vector<PICK*> picks;
    for (int i = 0; i < 3; ++i) {
        // The arrivals follow the origin by 5, 7 and 9 seconds.
        PICK* p = Pick(stations[i], t + 5 + 2 * i, "P");
        Add(a.Pick, p);
        picks.push_back(p);
    }
    // The picks are shared by all solutions, while each solution gets associations of its own: two
    // solutions over three picks make six associations.
    for (int k = 0; k < cSolutions; ++k) {
        SOLUTION* s = New<SOLUTION>();
        // Each further solution lies 0.1 s later, 0.01 degrees further north and 1 km deeper, so
        // they can be told apart.
        s->OriginTime = t + 0.1 * k;
        s->Latitude = 46.5f + 0.01f * float(k);
        s->Longitude = 8.1f;
        s->Depth = 8.0f + float(k);
        s->Magnitude = mag;
        qel::CopyField(s->Name, sizeof s->Name, k ? "relocated" : "first");
        qel::CopyField(s->CrustalModel, sizeof s->CrustalModel, "ALPS");
        s->EventPtr = e;
        for (PICK* p : picks) {
            ASSOCIATION* as = New<ASSOCIATION>();
            as->SolutionPtr = s;
            // The pick is stored as a reference and not as a pointer; readers turn it back with
            // Ptr32<PICK>::FromRef.
            as->PickPtr = MemRefFromPtr(p);
            as->Weight = 1.0f;
            // A pick has room for one association, so each pass overwrites the one before. It ends
            // up at the association of the last solution, which is also the preferred one; the
            // link check in PickFiles relies on that.
            p->PickAStruct.AssociationPtr = as;
            Add(s->Association, as);
        }
        MAGNITUDE* m = New<MAGNITUDE>();
        m->Magnitude = mag;
        qel::CopyField(m->MagnitudeType, sizeof m->MagnitudeType, "ML");
        Add(s->Magnitude2, m);
        Add(a.Solution, s);
        a.PreferredSolution = MemRefFromPtr(s);
        a.ActiveSolution = s;
    }
    return e;
}

// Owns the four lists of a pick file and frees them when the scope ends. A list that was not
// filled stays null.
struct Lists {
    LST *un = nullptr, *st = nullptr, *mo = nullptr, *ev = nullptr;
    ~Lists() { PikFreeLists(&un, &st, &mo, &ev); }
};

// Finds the preferred solution by comparing references with the event's own solutions. Returns
// null if none of them matches; the result belongs to the event.
SOLUTION* Preferred(EVENT* e)
{
    for (SOLUTION* s : Items<SOLUTION>(e->EventAStruct.Solution))
        if (MemRefFromPtr(s) == e->EventAStruct.PreferredSolution) return s;
    return nullptr;
}

void PickFiles(Context& ctx)
{
    MemSetLimits(0xF0000000u, 0xFFFFFFFFu, FALSE);
    const std::string file = ctx.PathOf("analysis.pik");
    {
        Lists w;
        for (int i = 0; i < 4; ++i) Add(w.un, Pick(i % 2 ? "XYZ" : "ABC", 1.0e9 + 600 + i, "P"));
        for (const char* sta : {"ABC", "DEF", "GHI"}) {
            STNLOC* s = New<STNLOC>();
            Code(s->StnLocChn, sta);
            s->Latitude = 46.0f;
            s->Hypo71 = New<HYPOSTNLOC>();
            s->LOC = New<LOCSTNLOC>();
            Add(w.st, s);
        }
        CRUSTALMODEL* m = New<CRUSTALMODEL>();
        qel::CopyField(m->Name, sizeof m->Name, "ALPS");
        for (float d : {0.0f, 15.0f, 30.0f}) {
            CRUSTALLAYER* l = New<CRUSTALLAYER>();
            l->Depth = d;
            // The speeds grow with depth: at 0, 15 and 30 they are 5.5, 6.5 and 7.5 for P, and for
            // S the same divided by 1.73, so 3.76 at 15.
            l->PVelocity = 5.5f + d / 15.0f;
            l->SVelocity = l->PVelocity / 1.73f;
            Add(m->Layer, l);
        }
        Add(w.mo, m);
        // The time 1.0e9 falls on 2001-09-09 UTC and one day of 86400 s later on 2001-09-10, as
        // the names say. The names matter below, where the revised event is matched with a stored
        // one.
        Add(w.ev, Event("Valais 2001-09-09", 1.0e9, 1, 2.1f));
        Add(w.ev, Event("Glarus 2001-09-10", 1.0e9 + 86400, 2, 3.4f));
        ULONG rc = PikWritePickFile(file.c_str(), w.un, w.st, w.mo, w.ev);
        ctx.Check(rc == 0, "wrote %s: 4 unassociated picks, 3 stations, a crustal model, 2 events (rc %u)",
                  file.c_str(), rc);
    }

    LST* index = nullptr;
    ULONG rc = PikScanPickFile(file.c_str(), &index);
    auto entries = Items<EVENTINDEX>(index);
    ctx.Check(rc == 0 && entries.size() == 2, "scanned: %zu events", entries.size());
    for (EVENTINDEX* e : entries) ctx.Say("event \"%s\" at byte %u", e->szName, e->ulOffset);
    if (entries.size() == 2) {
        Lists r;
        // The index entry limits the read to that event, whereas the null entry further down reads
        // the whole file. The null first list leaves out the unassociated picks.
        rc = PikReadPickFile(file.c_str(), nullptr, &r.st, &r.mo, &r.ev, entries[1]);
        EVENT* e = r.ev ? Items<EVENT>(r.ev)[0] : nullptr;
        ctx.Check(rc == 0 && r.ev && r.ev->ulCount == 1 && e && std::strcmp(e->EventAStruct.Name, "Glarus 2001-09-10") == 0,
                  "read the second event alone by its index entry");
        if (e) {
            SOLUTION* s = Preferred(e);
            ctx.Check(s && std::strcmp(s->Name, "relocated") == 0, "its preferred solution is \"%s\"", s ? s->Name : "-");
            auto assoc = s ? Items<ASSOCIATION>(s->Association) : std::vector<ASSOCIATION*>{};
            // Starting from "not empty" keeps a solution without associations from passing as
            // linked.
            bool linked = !assoc.empty();
            for (ASSOCIATION* a : assoc) {
                PICK* p = Ptr32<PICK>::FromRef(a->PickPtr);
                // Follows the circle from association to pick and back, and from association to
                // its solution. It holds for the preferred solution because that is the one whose
                // associations the picks point at.
                linked = linked && p && p->PickAStruct.AssociationPtr.get() == a && a->SolutionPtr.get() == s;
            }
            ctx.Check(linked, "its %zu associations and picks point at each other", assoc.size());
        }
    }
    if (index) {
        // The entries vector points into this list, so it is released only after the read that
        // uses entries[1]. The items go first, the list itself last.
        LstDeleteAllBoth(index);
        LstFreeList_(index);
    }

    {
        Lists n;
        // The same name with another origin time, magnitude and number of solutions. The checks
        // below expect it to replace the stored event and not to become a third one.
        Add(n.ev, Event("Valais 2001-09-09", 1.0e9 + 0.5, 2, 2.3f));
        // The null lists add nothing of their kind; the last check of the step makes sure that the
        // old file's picks, stations and model are still there.
        rc = PikAppendPickFile(file.c_str(), nullptr, nullptr, nullptr, n.ev);
        ctx.Check(rc == 0, "appended a revised \"Valais 2001-09-09\"; the old file is kept as analysis.pik.old");
    }
    Lists m;
    rc = PikReadPickFile(file.c_str(), &m.un, &m.st, &m.mo, &m.ev, nullptr);
    auto events = Items<EVENT>(m.ev);
    ctx.Check(rc == 0 && events.size() == 2, "merged file read back: %zu events", events.size());
    if (events.size() == 2) {
        ctx.Check(std::strcmp(events[0]->EventAStruct.Name, "Valais 2001-09-09") == 0 &&
                      events[0]->EventAStruct.Solution->ulCount == 2 && events[0]->EventAStruct.Magnitude == 2.3f,
                  "the revised event comes first, with its 2 solutions and magnitude %.1f",
                  double(events[0]->EventAStruct.Magnitude));
        ctx.Check(std::strcmp(events[1]->EventAStruct.Name, "Glarus 2001-09-10") == 0, "the other event follows");
        // Event sets just the name of the crustal model, and the revision was appended without a
        // model list, so this pointer can come only from the reader matching the name with the
        // model kept in the file.
        SOLUTION* s = Preferred(events[0]);
        ctx.Check(s && s->CrustalModelPtr && std::strcmp(s->CrustalModelPtr->Name, "ALPS") == 0,
                  "the preferred solution found its crustal model \"ALPS\"");
    }
    ctx.Check(m.un && m.un->ulCount == 4 && m.st && m.st->ulCount == 3 && m.mo && m.mo->ulCount == 1,
              "unassociated picks, stations and crustal model survived the merge");
}

}  // namespace

QEL_DEMO_STEP(650, "pick", "pick files: write, scan, read one event, merge a revision", PickFiles);
