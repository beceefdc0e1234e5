// qel info: pick files (header tag 8, whose second word is the length after it).
#include "info.h"

namespace {

using namespace qeltool::info;

// Recognises a pick file by its header tag and summarises it in two passes: a walk over the raw
// tags proves the records whole, then the pick reader builds linked lists from which the counts
// and the event list are taken. CountPicks sits outside the unnamed namespace, so code in other
// sources can total the same four lists. The lists have to be released through PikFreeLists on
// both ways out after the reader has run, and a failure leaves its cause in pwhy.
bool Match(const Input& in) { return in.fTagged && in.tag1.usType == PIK_TAG_HEADER && in.tag1.ulLength == 0; }

// Calls fn for the items that carry data, in list order. A null list counts as empty, so callers
// pass optional lists unchecked. T is the caller's claim about what pData points to; nothing here
// verifies it.
template <class T, class F>
void Each(const LST* pl, F fn)
{
    if (pl)
        for (LSTITEM* pli = pl->pliFirst; pli; pli = pli->pliNext)
            if (pli->pData) fn(static_cast<const T*>(pli->pData));
}

// Counts by walking, so an item with null pData is left out: three items, one of them without
// data, give 2.
uint64_t Count(const LST* pl)
{
    uint64_t n = 0;
    Each<void>(pl, [&](const void*) { ++n; });
    return n;
}

bool Describe(const Input& in, Summary& out, std::string* pwhy)
{
    out.Str("byte_order", OrderName(in.tag1.chOrder));
    // The second word excludes the 16-byte header tag itself: a word of 1000 means a length of
    // 1016. Widening before the addition keeps a word near the 32-bit limit from wrapping.
    if (!CheckLength(in, uint64_t(in.tag1.ulWord2) + 16, pwhy)) return false;
    // Every record's tag must be whole and in the file.
    TagWalk w = WalkTags(in.path, 16, [&](const TAG&, uint64_t) { return true; });
    if (!w.error.empty()) {
        *pwhy = w.error;
        return false;
    }
    out.Int("records", w.cRecords);

    // The counts and the events through the reader, which links picks and solutions to them.
    LST *un = nullptr, *st = nullptr, *mo = nullptr, *ev = nullptr;
    ULONG rc = PikReadPickFile(in.path.c_str(), &un, &st, &mo, &ev, nullptr);
    if (rc) {
        PikFreeLists(&un, &st, &mo, &ev);
        *pwhy = "the reader fails: " + StatusText(rc);
        return false;
    }
    const PickCounts c = CountPicks(un, st, mo, ev);
    const struct {
        const char* key;
        uint64_t n;
    } counts[] = {
        {"events", c.events},         {"event_picks", c.eventPicks},        {"unassociated_picks", c.unassociated},
        {"solutions", c.solutions},   {"magnitudes", c.magnitudes},         {"associations", c.associations},
        {"stations", c.stations},     {"crustal_models", c.models},         {"crustal_layers", c.layers},
        {"event_comments", c.eventComments}, {"solution_comments", c.solutionComments},
    };
    for (const auto& k : counts) out.Int(k.key, k.n);
    out.BeginList("event_list", "event");
    Each<EVENT>(ev, [&](const EVENT* pe) {
        const EVENTA& a = pe->EventAStruct;
        out.BeginItem();
        out.Str("name", Trimmed(a.Name, sizeof a.Name));
        // A time of zero or less counts as not set and is left out.
        if (a.Time > 0.0) out.Time("time", a.Time);
        // The position is dropped only when both coordinates are zero, so an event on the equator
        // at longitude 30 still shows it.
        if (a.Latitude != 0.0f || a.Longitude != 0.0f) {
            out.Real("latitude", a.Latitude);
            out.Real("longitude", a.Longitude);
            out.Real("depth", a.Depth);
        }
        if (a.Magnitude != 0.0f) out.Real("magnitude", a.Magnitude);
        out.Int("picks", Count(a.Pick));
        out.Int("solutions", Count(a.Solution));
        out.End();
    });
    out.End();
    PikFreeLists(&un, &st, &mo, &ev);
    return true;
}

}  // namespace

namespace qeltool::info {

// Sums the parts of the solutions over all events: two events with 3 and 1 solutions give 4
// solutions. Picks under events and unassociated picks stay in separate totals.
PickCounts CountPicks(const LST* un, const LST* st, const LST* mo, const LST* ev)
{
    PickCounts c;
    c.unassociated = Count(un);
    c.stations = Count(st);
    c.models = Count(mo);
    Each<CRUSTALMODEL>(mo, [&](const CRUSTALMODEL* m) { c.layers += Count(m->Layer); });
    Each<EVENT>(ev, [&](const EVENT* e) {
        ++c.events;
        c.eventPicks += Count(e->EventAStruct.Pick);
        c.eventComments += Count(e->EventAStruct.Comment);
        Each<SOLUTION>(e->EventAStruct.Solution, [&](const SOLUTION* s) {
            ++c.solutions;
            c.associations += Count(s->Association);
            c.magnitudes += Count(s->Magnitude2);
            c.solutionComments += Count(s->Comment);
        });
    });
    return c;
}

}  // namespace qeltool::info

QEL_INFO_PROBE(50, "pick file", Match, Describe);
