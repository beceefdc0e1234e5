// Pick files and map inputs through libqelacq's readers and writers.
#include "tools/common/picksmap.h"

#include "base/common.h"
#include "qelacq.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <set>

namespace qelplot {

namespace {

// Reads picks, events, stations and map features through the qelacq library into the plain values
// that the pictures draw, and adds or moves picks in pick files. PickLists owns the lists read
// from a pick file; Items walks them, and MarkOf and SamePick turn a record into a mark or compare
// the two. The library's global flVerbosity is set to 0 around its readers and writers and then
// put back, so these functions must not run on two threads at once.
std::string Trim(const char* p, size_t cb)
{
    size_t n = strnlen(p, cb);
    while (n > 0 && p[n - 1] == ' ') --n;
    size_t i = 0;
    while (i < n && p[i] == ' ') ++i;
    return std::string(p + i, n - i);
}

// Collects the data pointers of a list, passing over entries without data; a null list gives none.
// The pointers still belong to the list, and T must be the type it holds, since the cast is not
// checked.
template <class T>
std::vector<T*> Items(const LST* pl)
{
    std::vector<T*> v;
    if (pl)
        for (LSTITEM* pli = pl->pliFirst; pli; pli = pli->pliNext)
            if (pli->pData) v.push_back(static_cast<T*>(pli->pData));
    return v;
}

// The lists of a pick file, freed on every path. Reports are silenced while the file is read:
// the result tells success, and the caller gives the reason.
struct PickLists {
    LST *un = nullptr, *st = nullptr, *mo = nullptr, *ev = nullptr;
    ~PickLists() { PikFreeLists(&un, &st, &mo, &ev); }
    bool Read(const std::string& path, std::string* err)
    {
        const ULONG fl = flVerbosity;
        flVerbosity = 0;
        ULONG rc = PikReadPickFile(path.c_str(), &un, &st, &mo, &ev, nullptr);
        // Put back before the status is looked at, so a failed read cannot leave the library
        // silent.
        flVerbosity = fl;
        if (rc != 0) {
            *err = path + ": cannot read the pick file (status " + std::to_string(rc) + ")";
            return false;
        }
        return true;
    }
};

// Codes sit in fixed fields of 5, 2 and 3 characters that may be full, with no ending zero, so
// Trim gets each width. The network stays empty, which PickMark::Matches accepts for any trace.
PickMark MarkOf(const PICKA& a)
{
    PickMark m;
    m.sta = Trim(a.StnLocChn.Station, 5);
    m.loc = Trim(a.StnLocChn.Location, 2);
    m.cha = Trim(a.StnLocChn.Channel, 3);
    m.t = double(a.ArrivalTime);
    m.phase = Trim(a.Phase, sizeof a.Phase);
    return m;
}

// Compares trimmed codes and phase exactly and lets the time differ by less than 10 microseconds,
// so that a time which went through a file and back is still recognised.
bool SamePick(const PICKA& a, const PickMark& m)
{
    PickMark b = MarkOf(a);
    return b.sta == m.sta && b.loc == m.loc && b.cha == m.cha && b.phase == m.phase && std::fabs(b.t - m.t) < 1e-5;
}

}  // namespace

// Appends to out without clearing it, so the marks of several files can be gathered. The marks are
// copies and outlive the lists.
bool ReadPickMarks(const std::string& path, std::vector<PickMark>* out, std::string* err)
{
    PickLists l;
    if (!l.Read(path, err)) return false;
    for (PICK* p : Items<PICK>(l.un)) out->push_back(MarkOf(p->PickAStruct));
    for (EVENT* e : Items<EVENT>(l.ev))
        for (PICK* p : Items<PICK>(e->EventAStruct.Pick)) out->push_back(MarkOf(p->PickAStruct));
    return true;
}

bool AddPick(const std::string& path, const Trace& trace, double t, const std::string& phase, std::string* err)
{
    // Taken from the library's allocator, because PikFreeLists below releases the pick together
    // with its list.
    PICK* p = static_cast<PICK*>(MemAllocMem_(sizeof(PICK), __LINE__, __FILE__));
    if (!p) {
        *err = "out of memory";
        return false;
    }
    PICKA& a = p->PickAStruct;
    qel::CopyField(a.StnLocChn.Station, 5, trace.sta.c_str());
    qel::CopyField(a.StnLocChn.Location, 2, trace.loc.c_str());
    qel::CopyField(a.StnLocChn.Channel, 3, trace.cha.c_str());
    a.ArrivalTime = REALTIME(t);
    qel::CopyField(a.Phase, sizeof a.Phase, phase.c_str());
    qel::CopyField(a.Author, sizeof a.Author, "qelview");
    LST* plst = LstNewList(0);
    LstInsert(plst, p, LST_AT_END);
    const ULONG fl = flVerbosity;
    flVerbosity = 0;
    // A new file is written whole; an existing one takes the pick beside its other content.
    FILE* pf = std::fopen(path.c_str(), "rb");
    if (pf) std::fclose(pf);
    ULONG rc = pf ? PikAddNewUnassociatedPicks(path.c_str(), plst) : PikWritePickFile(path.c_str(), plst, nullptr, nullptr, nullptr);
    flVerbosity = fl;
    // Runs before the status is tested, so the list is released on failure as well.
    PikFreeLists(&plst, nullptr, nullptr, nullptr);
    if (rc != 0) {
        *err = path + ": cannot add the pick (status " + std::to_string(rc) + ")";
        return false;
    }
    return true;
}

bool MovePick(const std::string& path, const PickMark& pick, double tNew, std::string* err)
{
    PickLists l;
    if (!l.Read(path, err)) return false;
    PICK* found = nullptr;
    EVENT* owner = nullptr;
    // Unassociated picks are searched first and the first match wins. owner is set only for a pick
    // found in an event, and decides below how the file is written.
    for (PICK* p : Items<PICK>(l.un))
        if (!found && SamePick(p->PickAStruct, pick)) found = p;
    for (EVENT* e : Items<EVENT>(l.ev))
        for (PICK* p : Items<PICK>(e->EventAStruct.Pick))
            if (!found && SamePick(p->PickAStruct, pick)) found = p, owner = e;
    if (!found) {
        *err = path + ": the pick " + pick.sta + " " + pick.phase + " is no longer in the file";
        return false;
    }
    // Changes the record inside the lists that were read; both ways of writing below take it from
    // there.
    found->PickAStruct.ArrivalTime = REALTIME(tNew);
    const ULONG fl = flVerbosity;
    flVerbosity = 0;
    ULONG rc = 0;
    if (owner) {
        // A pick of an event: the appender replaces the event of that name and keeps the rest.
        LST* plst = LstNewList(0);
        LstInsert(plst, owner, LST_AT_END);
        rc = PikAppendPickFile(path.c_str(), nullptr, nullptr, nullptr, plst);
        LstFreeList_(plst);  // the event stays in the lists read
    } else {
        // An unassociated pick is known by its time, so no merge can drop the old one: the graph
        // read goes back whole, the previous file kept as FILE.old as the appender keeps it.
        const std::string old = path + ".old";
        // rename does not replace an existing file on every platform, so an earlier backup is
        // removed first.
        std::remove(old.c_str());
        // If the rename fails, nothing is written and the file stays as it was. If the write
        // fails, the backup is renamed back to the original name.
        if (std::rename(path.c_str(), old.c_str()) != 0) rc = 100;
        else if ((rc = PikWritePickFile(path.c_str(), l.un, l.st, l.mo, l.ev)) != 0) std::rename(old.c_str(), path.c_str());
    }
    flVerbosity = fl;
    if (rc != 0) {
        *err = path + ": cannot write the moved pick back (status " + std::to_string(rc) + ")";
        return false;
    }
    return true;
}

bool ReadMapLines(const std::string& path, std::vector<MapLine>* out, std::string* err)
{
    MAP* pmap = MapNewMap(nullptr);
    if (!pmap) {
        *err = "out of memory";
        return false;
    }
    const ULONG fl = flVerbosity;
    flVerbosity = 0;
    ULONG rc = MapReadFile(pmap, path.c_str());
    flVerbosity = fl;
    // Status 0 alone is not enough: the map must also have received its file name.
    bool ok = rc == 0 && pmap->pszFileName;
    if (ok) {
        // PM colour indexes as the ink of the same RGB, the rest drawn black.
        static const struct {
            ULONG clr;
            Ink ink;
        } inks[] = {{1, kBlue}, {2, kRed}, {3, kMagenta}, {8, kGray}, {9, kNavy}, {10, kBrown}, {12, kGreen},
                    {13, kTeal}, {15, kPale}};
        for (MAPFEATURE* f = pmap->pmfFirst; f; f = f->pmfNext) {
            // Features of level 0 are left out of the picture.
            if (f->ulLevel == 0) continue;
            MapLine ln;
            ln.ink = kBlack;
            for (auto& i : inks)
                if (i.clr == f->ulColour) ln.ink = i.ink;
            // A feature with a single point has no line to draw; DrawMap shows it as a dot.
            ln.marker = f->ulPoints == 1;
            if (f->pszName) ln.name = static_cast<const char*>(f->pszName);
            const MAPPOINT* pts = f->pmpPoints;
            // Latitude comes first in each pair, and DrawMap relies on that order.
            for (ULONG i = 0; pts && i < f->ulPoints; ++i) ln.pts.push_back({pts[i].fLatitude, pts[i].fLongitude});
            out->push_back(std::move(ln));
        }
    } else {
        *err = path + ": cannot read the map";
    }
    // Reached on success and on failure, so the map is released either way.
    MAP* pmapEmpty = MapNewMap(pmap);  // releases the map read; a new map has one view
    if (pmapEmpty) {
        // The view goes first, since its pointer is stored in the map freed next.
        MemFreeMem_(pmapEmpty->pcobView);
        MemFreeMem_(pmapEmpty);
    }
    return ok;
}

bool ReadStations(const std::string& path, std::vector<MapStation>* out, std::string* err)
{
    std::ifstream in(path);
    if (!in) {
        *err = path + ": cannot open the station file";
        return false;
    }
    std::set<std::string> seen;
    std::string line;
    while (std::getline(in, line)) {
        // A raw channel code fills the first 10 characters, so a shorter line cannot hold one;
        // lines starting with # or a blank are passed over too.
        if (line.size() < 10 || line[0] == '#' || line[0] == ' ') continue;
        STNFILEINFO info{};
        qel::CopyBounded(info.szFileName, sizeof info.szFileName, path.c_str());
        std::memcpy(info.achStation, line.data(), 10);
        const std::string sta = Trim(line.data(), 5);
        // Later channels of a station stop here: after MIRA's first line, its other lines are not
        // looked up.
        if (!seen.insert(sta).second) continue;
        const ULONG fl = flVerbosity;
        flVerbosity = 0;
        ULONG rc = StnGetStationFileInfo(&info);
        flVerbosity = fl;
        // Status 107 is accepted like 0, and the position is used. With any other status the
        // station is dropped and the reading goes on.
        if (rc != 0 && rc != 107) continue;
        out->push_back(MapStation{sta, info.fLatitude, info.fLongitude});
    }
    return true;
}

bool ReadEvents(const std::string& path, std::vector<MapEvent>* out, std::string* err)
{
    PickLists l;
    if (!l.Read(path, err)) return false;
    for (EVENT* e : Items<EVENT>(l.ev)) {
        const EVENTA& a = e->EventAStruct;
        MapEvent m{a.Latitude, a.Longitude, a.Magnitude};
        // PreferredSolution is a library memory reference, not a pointer, so each solution's
        // pointer is turned into a reference to compare. Without a match the event's own position
        // and magnitude stay.
        for (SOLUTION* s : Items<SOLUTION>(a.Solution))
            if (a.PreferredSolution && MemRefFromPtr(s) == a.PreferredSolution) m = MapEvent{s->Latitude, s->Longitude, s->Magnitude};
        out->push_back(m);
    }
    return true;
}

}  // namespace qelplot
