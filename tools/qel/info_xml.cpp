// qel info: QuakeML and StationXML documents (by the local name of their root element).
#include "info.h"

#ifdef QEL_HAVE_IO
#include "qelio.h"

#include <cstring>
#include <set>

namespace {

using namespace qeltool::info;

// The local name of the document's root element, from the file's head: what follows the first
// '<' that opens no declaration, comment or processing instruction.
std::string RootName(const Input& in)
{
    const std::vector<unsigned char>& h = in.head;
    size_t i = 0;
    // Skips a UTF-8 byte order mark, which would otherwise be taken for text ahead of the first
    // '<'.
    if (h.size() >= 3 && h[0] == 0xEF && h[1] == 0xBB && h[2] == 0xBF) i = 3;
    while (i < h.size()) {
        while (i < h.size() && (h[i] == ' ' || h[i] == '\t' || h[i] == '\r' || h[i] == '\n')) ++i;
        // Text before the first '<' means that this is no XML document; the empty name then
        // matches neither probe.
        if (i >= h.size() || h[i] != '<') return "";
        if (i + 1 < h.size() && (h[i + 1] == '?' || h[i + 1] == '!')) {
            // A comment may hold a '>' of its own, as in "<!-- a > b -->", so it has to be skipped
            // up to "-->"; the other forms end at the first '>'.
            const char* pszEnd = h[i + 1] == '!' && i + 3 < h.size() && h[i + 2] == '-' && h[i + 3] == '-' ? "-->" : ">";
            const std::string rest(h.begin() + long(i), h.end());
            size_t end = rest.find(pszEnd);
            // A declaration or comment that does not close within the head leaves the root
            // unknown, so the document is not recognised.
            if (end == std::string::npos) return "";
            // The search ran over a copy that starts at i, so end is an offset from i. The loop
            // then goes on, as several such parts may precede the root.
            i += end + std::strlen(pszEnd);
            continue;
        }
        std::string name;
        for (++i; i < h.size() && h[i] != '>' && h[i] != '/' && h[i] != ' ' && h[i] != '\t' && h[i] != '\r' &&
                  h[i] != '\n';
             ++i)
            name += char(h[i]);
        // Only what follows the prefix counts, since a document may choose its own: both "quakeml"
        // and "q:quakeml" give "quakeml".
        size_t colon = name.rfind(':');
        return colon == std::string::npos ? name : name.substr(colon + 1);
    }
    return "";
}

// The comparison is exact, letter case included. As the two matchers ask for different names, a
// document can match one of them at most.
bool MatchQuakeML(const Input& in) { return RootName(in) == "quakeml"; }
bool MatchStationXML(const Input& in) { return RootName(in) == "FDSNStationXML"; }

bool DescribeQuakeML(const Input& in, Summary& out, std::string* pwhy)
{
    LST* plstUnassociated = nullptr;
    LST* plstEvents = nullptr;
    ULONG rc = IoReadQuakeML(in.path.c_str(), &plstUnassociated, &plstEvents);
    if (rc) {
        // The two null arguments stand for the kinds of list that this reader does not deliver.
        // Whatever it had put in the others before failing is released here.
        PikFreeLists(&plstUnassociated, nullptr, nullptr, &plstEvents);
        *pwhy = "the QuakeML reader refuses it (" + std::to_string(rc) + ")";
        return false;
    }
    uint64_t cPicks = 0, cOrigins = 0, cArrivals = 0, cMagnitudes = 0;
    // The totals are written ahead of the event list, so the events are walked twice: here to add
    // up, further down to print.
    for (LSTITEM* pli = plstEvents ? plstEvents->pliFirst : nullptr; pli; pli = pli->pliNext) {
        const EVENTA& a = static_cast<const EVENT*>(pli->pData)->EventAStruct;
        const LST* picks = a.Pick;
        const LST* solutions = a.Solution;
        // Takes the count stored in the list, with a null list as zero.
        cPicks += picks ? picks->ulCount : 0;
        for (LSTITEM* pls = solutions ? solutions->pliFirst : nullptr; pls; pls = pls->pliNext) {
            const SOLUTION* ps = static_cast<const SOLUTION*>(pls->pData);
            const LST* as = ps->Association;
            const LST* ms = ps->Magnitude2;
            // Each solution is one origin, and its associations are the arrivals: an event with
            // two solutions of 10 and 12 associations adds 2 origins and 22 arrivals.
            ++cOrigins;
            cArrivals += as ? as->ulCount : 0;
            cMagnitudes += ms ? ms->ulCount : 0;
        }
    }
    out.Int("events", plstEvents ? plstEvents->ulCount : 0);
    out.Int("event_picks", cPicks);
    out.Int("unassociated_picks", plstUnassociated ? plstUnassociated->ulCount : 0);
    out.Int("origins", cOrigins);
    out.Int("arrivals", cArrivals);
    out.Int("magnitudes", cMagnitudes);
    out.BeginList("event_list", "event");
    for (LSTITEM* pli = plstEvents ? plstEvents->pliFirst : nullptr; pli; pli = pli->pliNext) {
        const EVENTA& a = static_cast<const EVENT*>(pli->pData)->EventAStruct;
        out.BeginItem();
        out.Str("name", Trimmed(a.Name, sizeof a.Name));
        if (a.Time > 0.0) out.Time("time", a.Time);
        // The position depends on the time and not on the coordinates, so an event at latitude 0
        // and longitude 0 shows its position as long as it has a time.
        if (a.Time > 0.0) {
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
    // Has to come after the event list is written, since the loop above reads the events in place.
    PikFreeLists(&plstUnassociated, nullptr, nullptr, &plstEvents);
    return true;
}

bool DescribeStationXML(const Input& in, Summary& out, std::string* pwhy)
{
    LST* plst = nullptr;
    ULONG rc = IoReadStationXML(in.path.c_str(), &plst);
    if (rc) {
        *pwhy = "the StationXML reader refuses it (" + std::to_string(rc) + ")";
        return false;
    }
    std::set<std::string> networks, stations;
    uint64_t cResponses = 0;
    for (LSTITEM* pli = plst ? plst->pliFirst : nullptr; pli; pli = pli->pliNext) {
        const IOCHANNEL* pc = static_cast<const IOCHANNEL*>(pli->pData);
        networks.insert(pc->szNetwork);
        // The network is part of the key, so the same station code in two networks counts as two
        // stations, while ten channels of one station count as one.
        stations.insert(std::string(pc->szNetwork) + "." + Trimmed(pc->stnfi.achStation, 5));
        cResponses += pc->fResponse ? 1 : 0;
    }
    out.Int("networks", networks.size());
    out.Int("stations", stations.size());
    out.Int("channels", plst ? plst->ulCount : 0);
    out.Int("channels_with_response", cResponses);
    out.BeginList("channel_list", "channel");
    for (LSTITEM* pli = plst ? plst->pliFirst : nullptr; pli; pli = pli->pliNext) {
        const IOCHANNEL* pc = static_cast<const IOCHANNEL*>(pli->pData);
        STNID id;
        // Copies as many bytes as an STNID holds, starting at the station field, so the whole code
        // must lie there in the layout of STNID.
        std::memcpy(&id, pc->stnfi.achStation, sizeof id);
        out.BeginItem();
        out.Str("code", std::string(pc->szNetwork) + "." + StationCode(id));
        out.Real("latitude", pc->stnfi.fLatitude);
        out.Real("longitude", pc->stnfi.fLongitude);
        out.Real("elevation", pc->stnfi.fElevation);
        // A rate of zero or less is treated as unknown and left out.
        if (pc->fSampleRate > 0.0f) out.Real("sample_rate", pc->fSampleRate);
        out.Bool("response", pc->fResponse != 0);
        out.End();
    }
    out.End();
    // A successful read may still leave a null list, as the tests above allow for. The list itself
    // is freed last, because emptying it still needs it.
    if (plst) {
        LstDeleteAllBoth(plst);
        LstFreeList_(plst);
    }
    return true;
}

}  // namespace

// Before the text formats (INI, ASCII maps), which an XML document must not be taken for.
QEL_INFO_PROBE(64, "QuakeML document", MatchQuakeML, DescribeQuakeML);
QEL_INFO_PROBE(65, "StationXML document", MatchStationXML, DescribeStationXML);
#endif
