// The demo's QuakeML and StationXML step: the pick file of the pick step out as QuakeML and back
// through the importer, the station file of the stations step out as StationXML and back.
#ifdef QEL_HAVE_IO
#include "demo.h"

#include "qelio.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using qeltool::demo::Context;

// A null list gives an empty vector, so the loops below need no test of their own. The pointers
// stay the property of the list.
template <class T>
std::vector<T*> Items(const LST* pl)
{
    std::vector<T*> v;
    for (LSTITEM* pli = pl ? pl->pliFirst : nullptr; pli; pli = pli->pliNext) v.push_back(static_cast<T*>(pli->pData));
    return v;
}

size_t Count(const LST* pl) { return pl ? pl->ulCount : 0; }

// References belong to one set of lists in memory and cannot be compared between two that were
// read separately. The position within the event can, so this returns it, counted from 0, or -1 if
// no solution is the preferred one.
int PreferredIndex(const EVENT* e)
{
    int i = 0;
    for (SOLUTION* s : Items<SOLUTION>(e->EventAStruct.Solution)) {
        if (MemRefFromPtr(s) == e->EventAStruct.PreferredSolution) return i;
        ++i;
    }
    return -1;
}

// Frees the two lists that this step reads. Stations and crustal models are not asked for, hence
// the nulls.
struct Graph {
    LST* un = nullptr;
    LST* ev = nullptr;
    ~Graph() { PikFreeLists(&un, nullptr, nullptr, &ev); }
};

void QuakeML(Context& ctx)
{
    ULONG ulBytes0 = 0, ulBlocks0 = 0;
    // Taken before anything is read. The braces below end the life of the Graph objects ahead of
    // the second query, which would otherwise count their blocks as still live.
    MemQueryStatus(&ulBytes0, &ulBlocks0);
    const std::string pik = ctx.PathOf("analysis.pik"), xml = ctx.PathOf("analysis.xml");
    {
        IOXMLOPTIONS opt{};
        std::strcpy(opt.szNetwork, "CH");
        ULONG rc = IoWriteQuakeML(pik.c_str(), xml.c_str(), &opt);
        ctx.Check(rc == 0, "exported %s as QuakeML 1.2 to %s (rc %u)", pik.c_str(), xml.c_str(), rc);
        // "file" holds the pick file read directly, "back" the same content after its way through
        // QuakeML; the first is the measure for the second.
        Graph file, back;
        rc = PikReadPickFile(pik.c_str(), &file.un, nullptr, nullptr, &file.ev, nullptr);
        ULONG rcBack = IoReadQuakeML(xml.c_str(), &back.un, &back.ev);
        ctx.Check(rc == 0 && rcBack == 0, "read the pick file and the document back through the importer");
        auto a = Items<EVENT>(file.ev), b = Items<EVENT>(back.ev);
        ctx.Check(a.size() == b.size() && Count(file.un) == Count(back.un),
                  "%zu events and %zu unassociated picks, as in the pick file", b.size(), size_t(Count(back.un)));
        // Bounded by both sizes, since the check above reports a difference in number but does not
        // end the step.
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
            const EVENTA &x = a[i]->EventAStruct, &y = b[i]->EventAStruct;
            // Associations hang on solutions, so they are summed over the event: two solutions
            // with three picks each give 6.
            size_t cArrivalsX = 0, cArrivalsY = 0;
            for (SOLUTION* s : Items<SOLUTION>(x.Solution)) cArrivalsX += Count(s->Association);
            for (SOLUTION* s : Items<SOLUTION>(y.Solution)) cArrivalsY += Count(s->Association);
            // The message counts solutions from 1, so index 1 is shown as number 2 and a missing
            // preferred solution as 0.
            ctx.Check(std::strcmp(x.Name, y.Name) == 0 && x.Time == y.Time && Count(x.Pick) == Count(y.Pick) &&
                          Count(x.Solution) == Count(y.Solution) && cArrivalsX == cArrivalsY &&
                          PreferredIndex(a[i]) == PreferredIndex(b[i]),
                      "event \"%s\": time, %zu picks, %zu solutions (preferred: number %d), %zu associations",
                      y.Name, size_t(Count(y.Pick)), size_t(Count(y.Solution)), PreferredIndex(b[i]) + 1, cArrivalsY);
        }
    }
    const std::string stations = ctx.PathOf("stations.txt"), sxml = ctx.PathOf("stations.xml");
    {
        IOXMLOPTIONS opt{};
        std::strcpy(opt.szNetwork, "CH");
        // One byte less than the field is copied; opt{} has zeroed the record, so the last byte
        // stays the terminator even if the path is cut.
        std::strncpy(opt.szResponseDir, ctx.Dir().c_str(), sizeof opt.szResponseDir - 1);
        ULONG rc = IoWriteStationXML(stations.c_str(), sxml.c_str(), &opt);
        ctx.Check(rc == 0, "exported %s with its response files as StationXML 1.1 (rc %u)", stations.c_str(), rc);
        LST* plst = nullptr;
        rc = IoReadStationXML(sxml.c_str(), &plst);
        size_t cResponses = 0;
        for (IOCHANNEL* c : Items<IOCHANNEL>(plst)) cResponses += c->fResponse ? 1 : 0;
        // Without the test for more than 0 an empty list would pass, as 0 responses equal 0
        // channels.
        ctx.Check(rc == 0 && Count(plst) > 0 && cResponses == Count(plst),
                  "read back: %zu channels, each with its response table", size_t(Count(plst)));
        // Tested on the list and not on rc, so whatever the importer handed over is released, even
        // after an error.
        if (plst) {
            LstDeleteAllBoth(plst);
            LstFreeList_(plst);
        }
    }
    ULONG ulBytes1 = 0, ulBlocks1 = 0;
    MemQueryStatus(&ulBytes1, &ulBlocks1);
    // The number of live blocks decides, compared with the count at the start, as earlier steps
    // may have left blocks of their own. The message shows the difference.
    ctx.Check(ulBlocks1 == ulBlocks0, "all memory of the documents released (%u blocks live)", ulBlocks1 - ulBlocks0);
}

}  // namespace

QEL_DEMO_STEP(680, "quakeml", "QuakeML and StationXML: the pick file and the station file out and back", QuakeML);
#endif
