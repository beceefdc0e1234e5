// QuakeML 1.2 out: the events, picks and solutions of the pick model as a basic event
// description document.
#include "io/quakeml.h"

#include "base/common.h"

#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <set>

namespace qelxml {

namespace {

using pugi::xml_node;

// The cast is unchecked: the caller must name the type the list really holds. An item may carry a
// null pointer, so callers test the result before using it.
template <class T>
T* ItemData(const LSTITEM* pli)
{
    return static_cast<T*>(pli->pData);
}

// Builds the children of one eventParameters node. Unassociated and Event append finished event
// elements, and both build all pick ids before they write, so that references can stand ahead of
// the elements they name. The instance keeps state across events (names_ and hash_), so one Writer
// must serve the whole document, with ParametersId called last. A nonzero return leaves a
// half-built tree behind.
class Writer {
public:
    // opt_ is a reference, so the Options object must outlive the Writer. The authority opens
    // every id built here, since all of them start with root_.
    Writer(const Options& opt, xml_node ep) : opt_(opt), ep_(ep), root_("smi:" + opt.authority) {}

    ULONG Unassociated(const LST* plst);
    ULONG Event(const EVENT& e, ULONG ulIndex);
    // Covers the ids written so far; called before the last event it would give the hash of a
    // partial document.
    std::string ParametersId() const { return root_ + "/eventParameters/" + hash_.Hex(); }

private:
    const Options& opt_;
    xml_node ep_;
    std::string root_;
    // Fed by Id alone. Values written as plain text do not enter it, but a pick's station, time
    // and phase do, because they are part of the pick's id.
    Hash hash_;
    std::set<std::string> names_;  // event names used so far

    xml_node Add(xml_node parent, const char* pszName) { return parent.append_child(pszName); }
    void Text(xml_node parent, const char* pszName, const std::string& text)
    {
        parent.append_child(pszName).text().set(text.c_str());
    }
    // Every element id must go through here, or it is missing from the document's hash. Comments
    // pass "id" as the attribute name; the other elements use the default.
    void Id(xml_node n, const std::string& id, const char* pszAttr = "publicID")
    {
        n.append_attribute(pszAttr).set_value(id.c_str());
        hash_.Add(id);
    }
    ULONG Time(xml_node parent, const char* pszName, REALTIME rt, float fUncertainty, const std::string& what);
    void Quantity(xml_node parent, const char* pszName, const std::string& value, double dUncertainty = 0.0,
                  double dScale = 1.0);
    // A value that is not finite drops the whole element, so callers that need the element put 0
    // in its place first. An uncertainty that is not finite turns into 0, which the string
    // overload takes as none. One dScale serves both numbers, which keeps them in the same unit.
    void Quantity(xml_node parent, const char* pszName, float f, float fUncertainty, double dScale = 1.0)
    {
        if (!std::isfinite(f)) return;
        Quantity(parent, pszName, FloatText(f, dScale), std::isfinite(fUncertainty) ? fUncertainty : 0.0f, dScale);
    }
    void Creation(xml_node parent, const char* pAgency, size_t cbAgency, const char* pAuthor, size_t cbAuthor);
    void Comment(xml_node parent, const std::string& id, const std::string& text);
    void Comments(xml_node parent, const std::string& parentId, const LST* plst);
    ULONG Pick(xml_node ev, const PICK& p, const std::string& id);
    void PickIds(const LST* plstPicks, const std::string& eventId, std::vector<std::string>* pIds);
    ULONG Origin(xml_node ev, const SOLUTION& s, const std::string& id, const std::map<ULONG, std::string>& picks);
    void Magnitude(xml_node ev, const std::string& id, const std::string& originId, float fMag, float fError,
                   const char* pType, size_t cbType, USHORT usStations, const char* pAgency, size_t cbAgency);
};

// A time that TimeText cannot express ends the export: the status passes up through Pick, Origin
// or Event to BuildQuakeML. The argument what opens the message, so that the user can find the
// faulty pick or origin.
ULONG Writer::Time(xml_node parent, const char* pszName, REALTIME rt, float fUncertainty, const std::string& what)
{
    std::string text;
    if (!TimeText(rt, &text))
        return Fail(IO_ERR_XML_VALUE, "%s: time %.17g out of range (1970 to 2106)", what.c_str(), rt);
    Quantity(parent, pszName, text, std::isfinite(fUncertainty) ? fUncertainty : 0.0f);
    return 0;
}

void Writer::Quantity(xml_node parent, const char* pszName, const std::string& value, double dUncertainty,
                      double dScale)
{
    xml_node q = Add(parent, pszName);
    Text(q, "value", value);
    // Zero means no uncertainty is known, and no element is written for it. Without a scale the
    // double is written as it is, which suits the degrees from KmToDegrees.
    if (dUncertainty != 0.0) Text(q, "uncertainty", dScale == 1.0 ? RealText(dUncertainty) : FloatText(float(dUncertainty), dScale));
}

// A null pointer stands for a field the source does not have. When both texts are empty the
// function returns before adding the node, so no empty creationInfo appears.
void Writer::Creation(xml_node parent, const char* pAgency, size_t cbAgency, const char* pAuthor, size_t cbAuthor)
{
    const std::string agency = pAgency ? FieldText(pAgency, cbAgency) : "";
    const std::string author = pAuthor ? FieldText(pAuthor, cbAuthor) : "";
    if (agency.empty() && author.empty()) return;
    xml_node ci = Add(parent, "creationInfo");
    if (!agency.empty()) Text(ci, "agencyID", agency);
    if (!author.empty()) Text(ci, "author", author);
}

void Writer::Comment(xml_node parent, const std::string& id, const std::string& text)
{
    xml_node c = Add(parent, "comment");
    Id(c, id, "id");
    Text(c, "text", text);
}

// The number in the id is the place in the list, and null items count too: with the second item
// null, the third still becomes /comment/3.
void Writer::Comments(xml_node parent, const std::string& parentId, const LST* plst)
{
    ULONG i = 0;
    for (const LSTITEM* pli = plst ? plst->pliFirst : nullptr; pli; pli = pli->pliNext) {
        const COMMENTS* pc = ItemData<COMMENTS>(pli);
        ++i;
        if (!pc) continue;
        Comment(parent, parentId + "/comment/" + std::to_string(i), FieldText(pc->Text, sizeof pc->Text));
    }
}

// The ids of an event's picks: station code, time and phase, which tell picks apart (a repeat
// gets its place in the list appended).
void Writer::PickIds(const LST* plstPicks, const std::string& eventId, std::vector<std::string>* pIds)
{
    // Holds the ids before any suffix. The event id is part of each, so repeats matter only within
    // one list.
    std::set<std::string> seen;
    ULONG i = 0;
    for (const LSTITEM* pli = plstPicks ? plstPicks->pliFirst : nullptr; pli; pli = pli->pliNext) {
        ++i;
        const PICK* pp = ItemData<PICK>(pli);
        if (!pp) {
            // The placeholder keeps the ids in step with the list, because Event and Unassociated
            // look them up by list position.
            pIds->push_back("");
            continue;
        }
        const PICKA& a = pp->PickAStruct;
        std::string t;
        // An unusable time gives "x" here so that the id can be finished; Pick meets the same time
        // later and reports the error.
        if (!TimeText(a.ArrivalTime, &t)) t = "x";
        std::string compact;
        // Drops the separators, so a time text such as 2024-03-05T12:34:56Z would go into the id
        // as 20240305T123456.
        for (char c : t)
            if (c != '-' && c != ':' && c != 'Z') compact += c;
        const std::string code = opt_.network + "." + CodeText(a.StnLocChn.Station, 5) + "." +
                                 CodeText(a.StnLocChn.Location, 2) + "." + CodeText(a.StnLocChn.Channel, 3);
        std::string id = eventId + "/pick/" + IdSegment(code) + "/" + compact + "/" +
                         IdSegment(FieldText(a.Phase, sizeof a.Phase));
        // The first pick with a given id keeps it bare. If the fourth item in the list repeats it,
        // that one ends in ",4".
        if (!seen.insert(id).second) id += "," + std::to_string(i);
        pIds->push_back(id);
    }
}

// The id must be the one PickIds gave this list position, since arrivals already written may refer
// to it.
ULONG Writer::Pick(xml_node ev, const PICK& p, const std::string& id)
{
    const PICKA& a = p.PickAStruct;
    xml_node n = Add(ev, "pick");
    Id(n, id);
    if (ULONG rc = Time(n, "time", a.ArrivalTime, 0.0f, "pick " + id)) return rc;
    xml_node w = Add(n, "waveformID");
    // The network comes from the options for all picks alike, the same value that PickIds puts at
    // the front of the code.
    w.append_attribute("networkCode").set_value(opt_.network.c_str());
    w.append_attribute("stationCode").set_value(CodeText(a.StnLocChn.Station, 5).c_str());
    const std::string loc = CodeText(a.StnLocChn.Location, 2), cha = CodeText(a.StnLocChn.Channel, 3);
    // Location and channel are left out when blank, while the station attribute is written in
    // every case.
    if (!loc.empty()) w.append_attribute("locationCode").set_value(loc.c_str());
    if (!cha.empty()) w.append_attribute("channelCode").set_value(cha.c_str());
    const std::string source = FieldText(a.Source, sizeof a.Source);
    if (!source.empty()) Text(n, "methodID", root_ + "/method/" + IdSegment(source));
    // Zero counts as not measured for slowness and azimuth, so a back azimuth of exactly 0 is not
    // written either.
    if (a.Slowness != 0.0f) Quantity(n, "horizontalSlowness", a.Slowness, 0.0f);
    if (a.Azimuth != 0.0f) Quantity(n, "backazimuth", a.Azimuth, 0.0f);
    // Any value of Emergence other than 1 or 2 writes no onset.
    if (a.Emergence == 2) Text(n, "onset", "impulsive");
    if (a.Emergence == 1) Text(n, "onset", "emergent");
    const std::string phase = FieldText(a.Phase, sizeof a.Phase);
    if (!phase.empty()) Text(n, "phaseHint", phase);
    const std::string motion = CodeText(a.FirstMotion, sizeof a.FirstMotion);
    // A blank motion writes no polarity. Passing it on would yield "undecidable", which says more
    // than the pick does.
    if (!motion.empty()) Text(n, "polarity", PolarityOf(motion));
    const std::string comment = FieldText(a.Comment, sizeof a.Comment);
    if (!comment.empty()) Comment(n, id + "/comment", comment);
    Creation(n, a.Agency, sizeof a.Agency, a.Author, sizeof a.Author);
    return 0;
}

// Serves three callers: the event's own summary, a solution's own magnitude and the entries of its
// magnitude list. An empty originId, a zero station count or a null agency leaves out the matching
// element.
void Writer::Magnitude(xml_node ev, const std::string& id, const std::string& originId, float fMag, float fError,
                       const char* pType, size_t cbType, USHORT usStations, const char* pAgency, size_t cbAgency)
{
    xml_node m = Add(ev, "magnitude");
    Id(m, id);
    // A value that is not finite is replaced by 0 because Quantity would otherwise leave out mag
    // altogether.
    Quantity(m, "mag", std::isfinite(fMag) ? fMag : 0.0f, fError);
    const std::string type = FieldText(pType, cbType);
    if (!type.empty()) Text(m, "type", type);
    if (!originId.empty()) Text(m, "originID", originId);
    if (usStations) Text(m, "stationCount", std::to_string(usStations));
    Creation(m, pAgency, cbAgency, nullptr, 0);
}

// Here picks maps the 32-bit reference of each pick of the event to its id; Event fills it before
// the first origin is written. Distances and errors in kilometres are turned into degrees or
// metres on the way out.
ULONG Writer::Origin(xml_node ev, const SOLUTION& s, const std::string& id, const std::map<ULONG, std::string>& picks)
{
    xml_node o = Add(ev, "origin");
    Id(o, id);
    if (ULONG rc = Time(o, "time", s.OriginTime, s.ErrorTime, "origin " + id)) return rc;
    // Latitude and longitude fall back to 0 so that both elements are present. fLat also feeds the
    // conversion of the longitude error, which must not see a NaN.
    const float fLat = std::isfinite(s.Latitude) ? s.Latitude : 0.0f;
    const float fLon = std::isfinite(s.Longitude) ? s.Longitude : 0.0f;
    // The north-south error takes latitude 0, which means no cosine. The east-west error below
    // takes the real latitude: at 60 degrees the same kilometres give twice as many degrees.
    Quantity(o, "latitude", FloatText(fLat), s.ErrorLatitude != 0.0f && std::isfinite(s.ErrorLatitude)
                                                 ? KmToDegrees(s.ErrorLatitude, 0.0f)
                                                 : 0.0);
    Quantity(o, "longitude", FloatText(fLon), s.ErrorLongitude != 0.0f && std::isfinite(s.ErrorLongitude)
                                                  ? KmToDegrees(s.ErrorLongitude, fLat)
                                                  : 0.0);
    // The factor 1000 turns kilometres into metres for the depth and its error: a depth of 10 is
    // written as 10000.
    Quantity(o, "depth", std::isfinite(s.Depth) ? s.Depth : 0.0f, s.ErrorDepth, 1000.0);
    const std::string program = FieldText(s.Program, sizeof s.Program);
    if (!program.empty()) Text(o, "methodID", root_ + "/method/" + IdSegment(program));
    const std::string model = FieldText(s.CrustalModel, sizeof s.CrustalModel);
    if (!model.empty()) Text(o, "earthModelID", root_ + "/earthmodel/" + IdSegment(model));
    if (s.NumberofPhases || s.NumberofStations || s.RMSResidual != 0.0f || s.MaxStationGap ||
        s.ClosestStationDistance != 0.0f) {
        xml_node q = Add(o, "quality");
        if (s.NumberofPhases) Text(q, "usedPhaseCount", std::to_string(s.NumberofPhases));
        if (s.NumberofStations) Text(q, "usedStationCount", std::to_string(s.NumberofStations));
        if (s.RMSResidual != 0.0f && std::isfinite(s.RMSResidual)) Text(q, "standardError", FloatText(s.RMSResidual));
        if (s.MaxStationGap) Text(q, "azimuthalGap", std::to_string(s.MaxStationGap));
        // An epicentral distance is an arc in any direction, so it is converted with latitude 0
        // and no cosine.
        if (s.ClosestStationDistance != 0.0f && std::isfinite(s.ClosestStationDistance))
            Text(q, "minimumDistance", RealText(KmToDegrees(s.ClosestStationDistance, 0.0f)));
    }
    if (s.Final) Text(o, "evaluationStatus", "final");
    // One nonzero member is enough to count as an ellipse, but all three must be finite. The axes
    // are scaled to metres; the azimuth stays in degrees.
    if ((s.EllipseMajor != 0.0f || s.EllipseMinor != 0.0f || s.EllipseAzimuth != 0.0f) &&
        std::isfinite(s.EllipseMajor) && std::isfinite(s.EllipseMinor) && std::isfinite(s.EllipseAzimuth)) {
        xml_node u = Add(o, "originUncertainty");
        Text(u, "minHorizontalUncertainty", FloatText(s.EllipseMinor, 1000.0));
        Text(u, "maxHorizontalUncertainty", FloatText(s.EllipseMajor, 1000.0));
        Text(u, "azimuthMaxHorizontalUncertainty", FloatText(s.EllipseAzimuth));
        Text(u, "preferredDescription", "uncertainty ellipse");
    }
    Comments(o, id, s.Comment);
    Creation(o, s.Agency, sizeof s.Agency, s.Author, sizeof s.Author);
    ULONG i = 0;
    for (const LSTITEM* pli = s.Association ? s.Association->pliFirst : nullptr; pli; pli = pli->pliNext) {
        const ASSOCIATION* pa = ItemData<ASSOCIATION>(pli);
        // Counted before the checks, so an arrival keeps the number of its place in the list even
        // when earlier associations are skipped. The warning below names the same number.
        ++i;
        if (!pa) continue;
        // The lookup comes before the reference is turned into a pointer. A reference that is no
        // key of the map is never followed, and a match proves that it points at a non-null pick
        // of this event.
        auto it = picks.find(pa->PickPtr);
        if (it == picks.end()) {
            Warn(IO_ERR_XML_VALUE, "origin %s: association %lu names no pick of its event; left out", id.c_str(),
                 (unsigned long)i);
            continue;
        }
        const PICK* pp = Ptr32<PICK>::FromRef(pa->PickPtr).get();
        xml_node r = Add(o, "arrival");
        Id(r, id + "/arrival/" + std::to_string(i));
        Text(r, "pickID", it->second);
        std::string phase = FieldText(pa->CalculatedPhase, sizeof pa->CalculatedPhase);
        // The phase computed by the location comes first, then the one read at the pick, then "?",
        // so that an arrival never has an empty phase.
        if (phase.empty()) phase = FieldText(pp->PickAStruct.Phase, sizeof pp->PickAStruct.Phase);
        Text(r, "phase", phase.empty() ? "?" : phase);
        // A zero azimuth, distance, residual or weight is a real value here and is written. The
        // takeoff angle differs: there zero means unset.
        if (std::isfinite(pa->Azimuth)) Text(r, "azimuth", FloatText(pa->Azimuth));
        if (std::isfinite(pa->EpicentreDelta)) Text(r, "distance", FloatText(pa->EpicentreDelta));
        if (pa->EmergentAngle != 0.0f) Quantity(r, "takeoffAngle", pa->EmergentAngle, 0.0f);
        if (std::isfinite(pa->TimeResidual)) Text(r, "timeResidual", FloatText(pa->TimeResidual));
        if (std::isfinite(pa->Weight)) Text(r, "timeWeight", FloatText(pa->Weight));
    }
    return 0;
}

// Picks without an event still need an event element to hold them, so they go under one typed "not
// existing". An empty or null list adds nothing.
ULONG Writer::Unassociated(const LST* plst)
{
    if (!plst || !plst->pliFirst) return 0;
    const std::string id = root_ + "/unassociated";
    xml_node ev = Add(ep_, "event");
    Id(ev, id);
    Text(ev, "type", "not existing");
    xml_node d = Add(ev, "description");
    Text(d, "text", "picks of no event");
    Text(d, "type", "earthquake name");
    std::vector<std::string> ids;
    PickIds(plst, id, &ids);
    size_t i = 0;
    // The index moves on for null items too, matching the empty placeholders from PickIds.
    for (const LSTITEM* pli = plst->pliFirst; pli; pli = pli->pliNext, ++i)
        if (const PICK* pp = ItemData<PICK>(pli))
            if (ULONG rc = Pick(ev, *pp, ids[i])) return rc;
    return 0;
}

// Works in two stages: it first settles which origin and magnitude are preferred and which summary
// elements are needed, then writes. The preferred ids are written before their elements exist, so
// the id patterns used in the first stage must stay equal to those in the loops below.
ULONG Writer::Event(const EVENT& e, ULONG ulIndex)
{
    const EVENTA& a = e.EventAStruct;
    const std::string name = FieldText(a.Name, sizeof a.Name);
    std::string id = root_ + "/event/" + IdSegment(name);
    // Only the first event of a name has the plain id: a second "Alpha" at place 4 becomes
    // Alpha,4. An empty name gets the number every time and is not entered in names_.
    if (name.empty() || !names_.insert(name).second) id += "," + std::to_string(ulIndex);

    // The preferred solution and magnitude, and whether the event's own summary needs an origin
    // and a magnitude of its own (when it is not that of the preferred solution).
    const SOLUTION* psPreferred = nullptr;
    ULONG iPreferred = 0, k = 0;
    for (const LSTITEM* pli = a.Solution ? a.Solution->pliFirst : nullptr; pli; pli = pli->pliNext) {
        ++k;
        const SOLUTION* ps = ItemData<SOLUTION>(pli);
        // The zero test keeps an event without a preferred solution from matching anything. If a
        // solution is listed twice, the first place wins.
        if (ps && a.PreferredSolution && MemRefFromPtr(ps) == a.PreferredSolution && !psPreferred) {
            psPreferred = ps;
            iPreferred = k;
        }
    }
    std::string preferredOrigin, preferredMagnitude;
    float fPreferredMagnitude = 0.0f;
    if (psPreferred) {
        const std::string oid = id + "/origin/" + std::to_string(iPreferred);
        preferredOrigin = oid;
        // A solution's own magnitude goes before its list. The two kinds of id differ in their
        // ending: /magnitude for the own one, /magnitude/2 for the second in the list.
        if (HasOwnMagnitude(*psPreferred)) {
            preferredMagnitude = oid + "/magnitude";
            fPreferredMagnitude = psPreferred->Magnitude;
        } else {
            ULONG m = 0, mFirst = 0, mPrimary = 0;
            float fFirst = 0.0f, fPrimary = 0.0f;
            for (const LSTITEM* pli = psPreferred->Magnitude2 ? psPreferred->Magnitude2->pliFirst : nullptr; pli;
                 pli = pli->pliNext) {
                // Counts null items as the writing loop does; otherwise the preferred id could
                // name another magnitude.
                ++m;
                const MAGNITUDE* pm = ItemData<MAGNITUDE>(pli);
                if (!pm) continue;
                // Picks the first entry marked primary, or else the first entry at all. With 4.1
                // and then 4.3 marked primary, mFirst is 1 and mPrimary is 2, so the id ends in
                // /magnitude/2 and the value is 4.3. An mFirst of 0 means the list holds no usable
                // entry.
                if (!mFirst) mFirst = m, fFirst = pm->Magnitude;
                if (!mPrimary && pm->Primary) mPrimary = m, fPrimary = pm->Magnitude;
            }
            if (mPrimary) mFirst = mPrimary, fFirst = fPrimary;
            if (mFirst) {
                preferredMagnitude = oid + "/magnitude/" + std::to_string(mFirst);
                fPreferredMagnitude = fFirst;
            }
        }
    }
    // A time of 0 means the event has no summary. The comparison is exact: a difference in any one
    // of the four values gives the summary an origin of its own.
    const bool fSummaryOrigin =
        a.Time != 0.0 && (!psPreferred || psPreferred->OriginTime != a.Time || psPreferred->Latitude != a.Latitude ||
                          psPreferred->Longitude != a.Longitude || psPreferred->Depth != a.Depth);
    // Zero or a value that is not finite means no summary magnitude. One equal to the preferred
    // magnitude is not written a second time.
    const bool fSummaryMagnitude =
        a.Magnitude != 0.0f && std::isfinite(a.Magnitude) &&
        (preferredMagnitude.empty() || fPreferredMagnitude != a.Magnitude);
    // The summary becomes preferred only where no solution supplied an id. If it merely differs
    // from the preferred solution, it is written but not preferred.
    if (preferredOrigin.empty() && fSummaryOrigin) preferredOrigin = id + "/origin";
    if (preferredMagnitude.empty() && fSummaryMagnitude) preferredMagnitude = id + "/magnitude";

    xml_node ev = Add(ep_, "event");
    Id(ev, id);
    if (!preferredOrigin.empty()) Text(ev, "preferredOriginID", preferredOrigin);
    if (!preferredMagnitude.empty()) Text(ev, "preferredMagnitudeID", preferredMagnitude);
    if (!name.empty()) {  // an empty name shows in the id alone (a description needs a text)
        xml_node d = Add(ev, "description");
        Text(d, "text", name);
        Text(d, "type", "earthquake name");
    }
    Comments(ev, id, a.Comment);

    std::vector<std::string> pickIds;
    PickIds(a.Pick, id, &pickIds);
    // Must be complete before Origin runs, since arrivals find their pick ids through it. If a
    // pick is listed twice, emplace keeps the id of its first place.
    std::map<ULONG, std::string> picks;
    size_t i = 0;
    for (const LSTITEM* pli = a.Pick ? a.Pick->pliFirst : nullptr; pli; pli = pli->pliNext, ++i)
        if (const PICK* pp = ItemData<PICK>(pli)) picks.emplace(MemRefFromPtr(pp), pickIds[i]);

    if (fSummaryOrigin) {
        xml_node o = Add(ev, "origin");
        // This id has no number, so it cannot coincide with a solution's /origin/1.
        Id(o, id + "/origin");
        if (ULONG rc = Time(o, "time", a.Time, 0.0f, "event " + id)) return rc;
        Quantity(o, "latitude", std::isfinite(a.Latitude) ? a.Latitude : 0.0f, 0.0f);
        Quantity(o, "longitude", std::isfinite(a.Longitude) ? a.Longitude : 0.0f, 0.0f);
        Quantity(o, "depth", std::isfinite(a.Depth) ? a.Depth : 0.0f, 0.0f, 1000.0);
    }
    k = 0;
    for (const LSTITEM* pli = a.Solution ? a.Solution->pliFirst : nullptr; pli; pli = pli->pliNext) {
        ++k;
        if (const SOLUTION* ps = ItemData<SOLUTION>(pli))
            if (ULONG rc = Origin(ev, *ps, id + "/origin/" + std::to_string(k), picks)) return rc;
    }
    if (fSummaryMagnitude) Magnitude(ev, id + "/magnitude", "", a.Magnitude, 0.0f, "", 0, 0, nullptr, 0);
    // A second pass over the solutions, counting again from 1, puts all origins ahead of the
    // magnitudes. The count k includes null items, so oid is the same id that Origin received.
    k = 0;
    for (const LSTITEM* pli = a.Solution ? a.Solution->pliFirst : nullptr; pli; pli = pli->pliNext) {
        ++k;
        const SOLUTION* ps = ItemData<SOLUTION>(pli);
        if (!ps) continue;
        const std::string oid = id + "/origin/" + std::to_string(k);
        if (HasOwnMagnitude(*ps))
            Magnitude(ev, oid + "/magnitude", oid, ps->Magnitude, ps->ErrorMagnitude, ps->MagnitudeType,
                      sizeof ps->MagnitudeType, 0, nullptr, 0);
        ULONG m = 0;
        for (const LSTITEM* plm = ps->Magnitude2 ? ps->Magnitude2->pliFirst : nullptr; plm; plm = plm->pliNext) {
            ++m;
            if (const MAGNITUDE* pm = ItemData<MAGNITUDE>(plm))
                Magnitude(ev, oid + "/magnitude/" + std::to_string(m), oid, pm->Magnitude, pm->ErrorMagnitude,
                          pm->MagnitudeType, sizeof pm->MagnitudeType, pm->NumberOfAmplitudes, pm->Agency,
                          sizeof pm->Agency);
        }
    }
    i = 0;
    // The picks come last, although arrivals already name them; that works because pickIds was
    // filled beforehand.
    for (const LSTITEM* pli = a.Pick ? a.Pick->pliFirst : nullptr; pli; pli = pli->pliNext, ++i)
        if (const PICK* pp = ItemData<PICK>(pli))
            if (ULONG rc = Pick(ev, *pp, pickIds[i])) return rc;
    return 0;
}

}  // namespace

// Divides by the cosine of the latitude for east-west distances, as a degree of longitude shrinks
// towards the poles. Latitude 0 skips the step, so callers pass 0 for north-south distances and
// plain arcs.
double KmToDegrees(float fKm, float fLatitude)
{
    double d = double(fKm) / kKmPerDegree;
    if (fLatitude != 0.0f) d /= std::cos(double(fLatitude) * M_PI / 180.0);
    return d;
}

// The inverse of KmToDegrees, provided the same latitude is given; the result is narrowed to
// float.
float DegreesToKm(double dDegrees, float fLatitude)
{
    double d = dDegrees * kKmPerDegree;
    if (fLatitude != 0.0f) d *= std::cos(double(fLatitude) * M_PI / 180.0);
    return float(d);
}

// Only the first character decides. An empty string yields its terminating zero and so
// "undecidable".
std::string PolarityOf(const std::string& motion)
{
    switch (motion[0]) {
    case 'U': case 'u': case 'C': case 'c': case '+': return "positive";
    case 'D': case 'd': case '-': return "negative";
    default: return "undecidable";
    }
}

// A magnitude type alone is enough, so a magnitude of 0.0 with a type counts as given. Event asks
// this both when choosing the preferred id and when writing, which keeps the two in agreement.
bool HasOwnMagnitude(const SOLUTION& s)
{
    return (s.Magnitude != 0.0f && std::isfinite(s.Magnitude)) || s.MagnitudeType[0] != '\0';
}

// Expects an empty document, as the declaration has to be its first node. The output is complete
// only when 0 is returned.
ULONG BuildQuakeML(const LST* plstUnassociated, const LST* plstEvents, const Options& opt, pugi::xml_document* pDoc)
{
    xml_node decl = pDoc->append_child(pugi::node_declaration);
    decl.append_attribute("version").set_value("1.0");
    decl.append_attribute("encoding").set_value("UTF-8");
    xml_node q = pDoc->append_child("q:quakeml");
    // Only the root carries the q prefix; the elements below it fall into the default namespace.
    q.append_attribute("xmlns:q").set_value(kQuakeMLNamespace);
    q.append_attribute("xmlns").set_value(kBedNamespace);
    xml_node ep = q.append_child("eventParameters");
    Writer w(opt, ep);
    if (ULONG rc = w.Unassociated(plstUnassociated)) return rc;
    ULONG i = 0;
    for (const LSTITEM* pli = plstEvents ? plstEvents->pliFirst : nullptr; pli; pli = pli->pliNext) {
        // Counts null items as well, so the number Event may add to an id is the event's place in
        // the list.
        ++i;
        if (const EVENT* pe = ItemData<EVENT>(pli))
            if (ULONG rc = w.Event(*pe, i)) return rc;
    }
    // Set last because the id is a hash of the ids written by the calls above.
    ep.prepend_attribute("publicID").set_value(w.ParametersId().c_str());
    return 0;
}

}  // namespace qelxml

using namespace qelxml;

// Standard exceptions are turned into a status here so that they do not cross the C interface.
// bad_alloc has to be caught first, being derived from std::exception. The file is written only
// after the whole document has been built, and the lists stay with the caller.
extern "C" QEL_API ULONG IoWriteQuakeMLLists(LST* plstUnassociated, LST* plstEvents, PCSZ pszOut,
                                             const IOXMLOPTIONS* popt)
{
    if (!pszOut || !*pszOut) return Fail(IO_ERR_XML_ARGUMENT, "QuakeML export: no output file named");
    try {
        pugi::xml_document doc;
        if (ULONG rc = BuildQuakeML(plstUnassociated, plstEvents, OptionsOf(popt), &doc)) return rc;
        return SaveDocument(doc, pszOut);
    } catch (const std::bad_alloc&) {
        return Fail(IO_ERR_XML_MEMORY, "%s: out of memory", pszOut);
    } catch (const std::exception& e) {
        return Fail(IO_ERR_XML_MEMORY, "%s: %s", pszOut, e.what());
    }
}

extern "C" QEL_API ULONG IoWriteQuakeML(PCSZ pszPickFile, PCSZ pszOut, const IOXMLOPTIONS* popt)
{
    if (!pszPickFile || !*pszPickFile) return Fail(IO_ERR_XML_ARGUMENT, "QuakeML export: no pick file named");
    // IoWriteQuakeMLLists checks this too, but testing it here avoids reading the pick file for
    // nothing.
    if (!pszOut || !*pszOut) return Fail(IO_ERR_XML_ARGUMENT, "QuakeML export: no output file named");
    LST* plstUnassociated = nullptr;
    LST* plstEvents = nullptr;
    ULONG rc = PikReadPickFile(pszPickFile, &plstUnassociated, nullptr, nullptr, &plstEvents, nullptr);
    if (rc) {
        // The lists are released on failure as well, since reading may have filled them in part.
        PikFreeLists(&plstUnassociated, nullptr, nullptr, &plstEvents);
        return Fail(IO_ERR_XML_SOURCE, "%s: the pick file does not read (status %lu)", pszPickFile, (unsigned long)rc);
    }
    rc = IoWriteQuakeMLLists(plstUnassociated, plstEvents, pszOut, popt);
    // Freed only after the export, which reads the lists while building the document; rc carries
    // its result past the clean-up.
    PikFreeLists(&plstUnassociated, nullptr, nullptr, &plstEvents);
    return rc;
}
