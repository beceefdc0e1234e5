// qel info: pick files (header tag 8, whose second word is the length after it).
#include "info.h"

namespace {

using namespace qeltool::info;

bool Match(const Input& in) { return in.fTagged && in.tag1.usType == PIK_TAG_HEADER && in.tag1.ulLength == 0; }

bool Describe(const Input& in, Summary& out, std::string* pwhy)
{
    out.Str("byte_order", OrderName(in.tag1.chOrder));
    if (!CheckLength(in, uint64_t(in.tag1.ulWord2) + 16, pwhy)) return false;
    // The records by their tags: the nesting is in the order of the records.
    struct Count {
        USHORT type;
        const char* key;
        uint64_t n;
    } counts[] = {
        {12, "events", 0},        {14, "event_picks", 0},  {9, "unassociated_picks", 0},
        {15, "solutions", 0},     {13, "magnitudes", 0},   {17, "associations", 0},
        {18, "stations", 0},      {10, "crustal_models", 0}, {11, "crustal_layers", 0},
        {24, "event_comments", 0}, {25, "solution_comments", 0},
    };
    TagWalk w = WalkTags(in.path, 16, [&](const TAG& tag, uint64_t) {
        for (Count& c : counts)
            if (c.type == tag.usType) ++c.n;
        return true;
    });
    if (!w.error.empty()) {
        *pwhy = w.error;
        return false;
    }
    out.Int("records", w.cRecords);
    for (const Count& c : counts) out.Int(c.key, c.n);

    // The events through the reader, which links picks and solutions to them.
    LST* plstEvents = nullptr;
    ULONG rc = PikReadPickFile(in.path.c_str(), nullptr, nullptr, nullptr, &plstEvents, nullptr);
    if (rc) {
        PikFreeLists(nullptr, nullptr, nullptr, &plstEvents);
        *pwhy = "the reader fails (" + std::to_string(rc) + ")";
        return false;
    }
    out.BeginList("event_list", "event");
    for (LSTITEM* pli = plstEvents ? plstEvents->pliFirst : nullptr; pli; pli = pli->pliNext) {
        const EVENT* pe = static_cast<const EVENT*>(pli->pData);
        if (!pe) continue;
        const EVENTA& a = pe->EventAStruct;
        out.BeginItem();
        out.Str("name", Trimmed(a.Name, sizeof a.Name));
        if (a.Time > 0.0) out.Time("time", a.Time);
        if (a.Latitude != 0.0f || a.Longitude != 0.0f) {
            out.Real("latitude", a.Latitude);
            out.Real("longitude", a.Longitude);
            out.Real("depth", a.Depth);
        }
        if (a.Magnitude != 0.0f) out.Real("magnitude", a.Magnitude);
        const LST* picks = a.Pick;
        const LST* solutions = a.Solution;
        out.Int("picks", picks ? picks->ulCount : 0);
        out.Int("solutions", solutions ? solutions->ulCount : 0);
        out.End();
    }
    out.End();
    PikFreeLists(nullptr, nullptr, nullptr, &plstEvents);
    return true;
}

}  // namespace

QEL_INFO_PROBE(50, "pick file", Match, Describe);
