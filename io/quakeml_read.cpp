// QuakeML 1.2 in: events, origins, picks, arrivals and magnitudes into the pick model.
#include "io/quakeml.h"

#include "base/common.h"

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <map>
#include <new>

namespace qelxml {

namespace {

using pugi::xml_node;

// Ends the reading: the report is made, the status is carried to the API boundary.
struct Failure {
    // Status returned by Fail when the error was reported; ReadBuffer hands it to its caller once
    // the partly built lists are freed.
    ULONG rc;
};

// Walks the parsed document and builds the record graph in three lists. The class has no
// destructor that frees them: ReadBuffer either passes them on or releases them. Each record
// therefore goes into a list, or into a record already in one, before its fields are filled, so
// that an exception at any later step leaves it reachable for freeing.
class Reader {
public:
    // Keeps a reference to the buffer and the bare name pointer, so both must outlive the reader.
    Reader(const std::vector<char>& data, PCSZ pszName) : data_(data), name_(pszName) {}

    void Document(const pugi::xml_document& doc);

    // Picks taken from "not existing" events that have no origin; null until the first one is
    // appended.
    LST* plstUnassociated = nullptr;
    LST* plstEvents = nullptr;
    LST* plstScratch = nullptr;  // events that hold the summary origins until the end

private:
    // Needed here only to turn a node into a line number for messages.
    const std::vector<char>& data_;
    PCSZ name_;

    // The implicit this counts as argument 1, so the format string is argument 4 and its values
    // start at 5.
    [[noreturn]] void Error(const xml_node& n, ULONG ulError, const char* pszFormat, ...)
        __attribute__((format(printf, 4, 5)));

    template <class T>
    T* New(const xml_node& n)
    {
        // No constructor runs, so T must be a plain record. Elements missing from the document
        // leave their fields as the allocation delivered them.
        void* p = MemAllocMem_(sizeof(T), __LINE__, __FILE__);
        if (!p) Error(n, IO_ERR_XML_MEMORY, "out of memory");
        return static_cast<T*>(p);
    }
    // Takes ownership of p in every case: it ends up in the list, or is freed before the exception
    // leaves.
    void Append(LST*& plst, void* p, const xml_node& n);
    // A record field's list: made first and stored, so a failure after it leaves nothing
    // outside the graph.
    LST* ListOf(Ptr32<LST>& list, const xml_node& n)
    {
        if (!list) {
            LST* plst = LstNewList(0);
            if (!plst) Error(n, IO_ERR_XML_MEMORY, "out of memory");
            list = plst;
        }
        return list;
    }
    void Append(Ptr32<LST>& list, void* p, const xml_node& n)
    {
        // The local pointer is never null here, so the other Append has no list to create and
        // nothing needs writing back to the Ptr32 field.
        LST* plst = ListOf(list, n);
        Append(plst, p, n);
    }

    // Numbers: a child element's text, or a quantity's <value> and <uncertainty>.
    bool Number(const xml_node& parent, const char* pszName, double* pd, const std::string& what);
    bool QuantityValue(const xml_node& parent, const char* pszName, double* pd, double* pdUnc,
                       const std::string& what);
    float ToFloat(const xml_node& n, double d, const std::string& what);
    USHORT ToCount(const xml_node& n, double d, const std::string& what);
    void Code(const xml_node& n, char* p, size_t cb, const std::string& text, const char* pszWhat);
    void Creation(const xml_node& parent, char* pAgency, size_t cbAgency, char* pAuthor, size_t cbAuthor);
    std::string IdText(const char* psz) const;  // the last segment of a resource id, decoded

    PICK* Pick(const xml_node& n, LST*& plst);
    PICK* Pick(const xml_node& n, Ptr32<LST>& list)
    {
        // The list is stored in its field before the pick is read, so a bad pick is still freed
        // along with its event.
        LST* plst = ListOf(list, n);
        return Pick(n, plst);
    }
    void Comments(const xml_node& parent, Ptr32<LST>& list);
    void Event(const xml_node& ev);
    void Origin(const xml_node& o, EVENT* pe, SOLUTION* ps, const std::map<std::string, PICK*>& picks);
};

void Reader::Error(const xml_node& n, ULONG ulError, const char* pszFormat, ...)
{
    // Longer messages are cut by vsnprintf. The %.40s and 80-character limits at the callers keep
    // document text from crowding out the rest.
    char szText[192];
    va_list ap;
    va_start(ap, pszFormat);
    std::vsnprintf(szText, sizeof szText, pszFormat, ap);
    va_end(ap);
    // An empty node, such as a missing root element, has no position; the message then goes out
    // without a line number.
    const unsigned long ulLine = n ? LineOf(data_, n) : 0;
    if (ulLine)
        throw Failure{Fail(ulError, "%s: line %lu: %s", name_, ulLine, szText)};
    throw Failure{Fail(ulError, "%s: %s", name_, szText)};
}

void Reader::Append(LST*& plst, void* p, const xml_node& n)
{
    // The list is created with its first item. If creating or inserting fails, p belongs to no
    // list, so it has to be freed here before Error throws.
    if (!plst) plst = LstNewList(0);
    if (!plst || !LstInsert(plst, p, LST_AT_END)) {
        MemFreeMem_(p);
        Error(n, IO_ERR_XML_MEMORY, "out of memory");
    }
}

// Returns false only when the child is absent, and then leaves *pd alone. Text that is not a
// finite number throws instead, so callers can treat false as "not given".
bool Reader::Number(const xml_node& parent, const char* pszName, double* pd, const std::string& what)
{
    xml_node c = Child(parent, pszName);
    if (!c) return false;
    if (!ParseReal(c.child_value(), pd) || !std::isfinite(*pd))
        Error(c, IO_ERR_XML_VALUE, "%s: %s '%.40s' is not a number", what.c_str(), pszName, c.child_value());
    return true;
}

// An absent quantity returns false with both outputs untouched, but one that is present without a
// <value> is an error. With the quantity present, a missing uncertainty yields 0, which lets
// callers test u != 0.0 to see whether there is something to store.
bool Reader::QuantityValue(const xml_node& parent, const char* pszName, double* pd, double* pdUnc,
                           const std::string& what)
{
    xml_node q = Child(parent, pszName);
    if (!q) return false;
    if (!Number(q, "value", pd, what + ": " + pszName))
        Error(q, IO_ERR_XML_FORMAT, "%s: %s has no value", what.c_str(), pszName);
    if (pdUnc) {
        *pdUnc = 0.0;
        Number(q, "uncertainty", pdUnc, what + ": " + pszName);
    }
    return true;
}

// The range is tested before the conversion because converting a double beyond the range of float
// is undefined in C++. For example, 1e39 gives false and 0.0f.
float ToFloatChecked(double d, bool* pfOk)
{
    *pfOk = std::isfinite(d) && std::fabs(d) <= double(FLT_MAX);
    return *pfOk ? float(d) : 0.0f;
}

float Reader::ToFloat(const xml_node& n, double d, const std::string& what)
{
    bool fOk;
    float f = ToFloatChecked(d, &fOk);
    if (!fOk) Error(n, IO_ERR_XML_VALUE, "%s: %g is out of range", what.c_str(), d);
    return f;
}

USHORT Reader::ToCount(const xml_node& n, double d, const std::string& what)
{
    // The range test is written in the negative so that a NaN fails it too. 65535 passes; 65536,
    // -1 and 12.5 are refused, so the cast to USHORT loses nothing.
    if (!(d >= 0.0 && d <= 65535.0) || d != std::floor(d))
        Error(n, IO_ERR_XML_VALUE, "%s: count %g is not 0 to 65535", what.c_str(), d);
    return USHORT(d);
}

// Fills a fixed-width code field: blanks up to cb and no terminator, so "ABC" in a field of 5
// becomes "ABC" and two blanks. Text that is too long is refused, since a shortened code would
// name another station or channel. The local buffer limits cb to 15.
void Reader::Code(const xml_node& n, char* p, size_t cb, const std::string& text, const char* pszWhat)
{
    if (FieldLength(text) > cb)
        Error(n, IO_ERR_XML_VALUE, "%s '%.40s' is longer than %u characters", pszWhat, text.c_str(), unsigned(cb));
    char sz[16];
    PutField(sz, sizeof sz, text);
    std::memset(p, ' ', cb);
    std::memcpy(p, sz, std::strlen(sz));
}

// Fields whose element is absent stay as they were. pAuthor may be null for records that take no
// author, as with magnitudes.
void Reader::Creation(const xml_node& parent, char* pAgency, size_t cbAgency, char* pAuthor, size_t cbAuthor)
{
    xml_node ci = Child(parent, "creationInfo");
    if (!ci) return;
    if (const char* psz = ChildText(ci, "agencyID")) PutField(pAgency, cbAgency, psz);
    if (pAuthor)
        if (const char* psz = ChildText(ci, "author")) PutField(pAuthor, cbAuthor, psz);
}

std::string Reader::IdText(const char* psz) const
{
    // Trailing white space goes first, as element text may end in a line break. "a/b/LOC" followed
    // by a newline gives "LOC"; without a slash the whole text is used, and a slash at the end
    // gives an empty segment.
    std::string s = psz;
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
    size_t slash = s.find_last_of('/');
    return FromIdSegment(slash == std::string::npos ? s : s.substr(slash + 1));
}

// Reads one pick into plst, creating the list if needed. Time and waveformID are required; the
// other elements are optional. Event uses it for the unassociated picks as well as for an event's
// own.
PICK* Reader::Pick(const xml_node& n, LST*& plst)
{
    const std::string id = n.attribute("publicID").value();
    const std::string what = "pick '" + id.substr(0, 80) + "'";
    PICK* pp = New<PICK>(n);
    Append(plst, pp, n);
    PICKA& a = pp->PickAStruct;
    xml_node t = Child(n, "time");
    const char* pszTime = t ? ChildText(t, "value") : nullptr;
    if (!pszTime) Error(n, IO_ERR_XML_FORMAT, "%s has no time", what.c_str());
    std::string why;
    if (!ParseTime(pszTime, &a.ArrivalTime, &why))
        Error(t, IO_ERR_XML_VALUE, "%s: time '%.40s' is %s", what.c_str(), pszTime, why.c_str());
    xml_node w = Child(n, "waveformID");
    if (!w) Error(n, IO_ERR_XML_FORMAT, "%s has no waveformID", what.c_str());
    // "--" is the usual way to write a blank location code, so it is stored as two blanks, the
    // same as an absent attribute.
    std::string loc = w.attribute("locationCode").value();
    if (loc == "--") loc.clear();
    // A missing attribute reads as empty text in pugixml, so it produces an all-blank code rather
    // than an error.
    Code(w, a.StnLocChn.Station, 5, w.attribute("stationCode").value(), "station code");
    Code(w, a.StnLocChn.Location, 2, loc, "location code");
    Code(w, a.StnLocChn.Channel, 3, w.attribute("channelCode").value(), "channel code");
    if (const char* psz = ChildText(n, "methodID")) PutField(a.Source, sizeof a.Source, IdText(psz));
    double d;
    if (QuantityValue(n, "horizontalSlowness", &d, nullptr, what)) a.Slowness = ToFloat(n, d, what + ": slowness");
    if (QuantityValue(n, "backazimuth", &d, nullptr, what)) a.Azimuth = ToFloat(n, d, what + ": backazimuth");
    // 2 is impulsive, 1 emergent and 0 any other word; without an onset element the field is not
    // touched.
    if (const char* psz = ChildText(n, "onset"))
        a.Emergence = !std::strcmp(psz, "impulsive") ? 2 : !std::strcmp(psz, "emergent") ? 1 : 0;
    if (const char* psz = ChildText(n, "phaseHint")) {
        // The comparison is >= because the field also has to hold its terminator, unlike the
        // blank-padded codes above.
        if (FieldLength(psz) >= sizeof a.Phase)
            Error(n, IO_ERR_XML_VALUE, "%s: phase '%.40s' is longer than %u characters", what.c_str(), psz,
                  unsigned(sizeof a.Phase - 1));
        PutField(a.Phase, sizeof a.Phase, psz);
    }
    if (const char* psz = ChildText(n, "polarity")) {
        // "positive" becomes U, "negative" D and "undecidable" a question mark; an unknown word
        // gives an empty motion instead of an error.
        const char* pszMotion = !std::strcmp(psz, "positive") ? "U" : !std::strcmp(psz, "negative") ? "D"
                                : !std::strcmp(psz, "undecidable") ? "?" : "";
        PutField(a.FirstMotion, sizeof a.FirstMotion, pszMotion);
    }
    if (xml_node c = Child(n, "comment")) PutField(a.Comment, sizeof a.Comment, ChildText(c, "text") ? ChildText(c, "text") : "");
    Creation(n, a.Agency, sizeof a.Agency, a.Author, sizeof a.Author);
    return pp;
}

// Adds one record for each comment child, in document order. A comment without text still gets a
// record, with empty text.
void Reader::Comments(const xml_node& parent, Ptr32<LST>& list)
{
    for (xml_node c = parent.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element || std::strcmp(LocalName(c), "comment") != 0) continue;
        COMMENTS* pc = New<COMMENTS>(c);
        Append(list, pc, c);
        const char* psz = ChildText(c, "text");
        PutField(pc->Text, sizeof pc->Text, psz ? psz : "");
    }
}

// Fills ps, which the caller has already placed in a list, from one origin element. Time, latitude
// and longitude are required. picks maps publicID to the picks of the same event, so these must
// have been read before; the summary origin is read with an empty map.
void Reader::Origin(const xml_node& o, EVENT* pe, SOLUTION* ps, const std::map<std::string, PICK*>& picks)
{
    const std::string id = o.attribute("publicID").value();
    const std::string what = "origin '" + id.substr(0, 80) + "'";
    xml_node t = Child(o, "time");
    const char* pszTime = t ? ChildText(t, "value") : nullptr;
    if (!pszTime) Error(o, IO_ERR_XML_FORMAT, "%s has no time", what.c_str());
    std::string why;
    if (!ParseTime(pszTime, &ps->OriginTime, &why))
        Error(t, IO_ERR_XML_VALUE, "%s: time '%.40s' is %s", what.c_str(), pszTime, why.c_str());
    double d, u;
    // The time's value is a date and not a number, so QuantityValue cannot be used and the
    // uncertainty is read separately.
    if (Number(t, "uncertainty", &u, what + ": time")) ps->ErrorTime = ToFloat(t, u, what + ": time uncertainty");
    if (!QuantityValue(o, "latitude", &d, &u, what)) Error(o, IO_ERR_XML_FORMAT, "%s has no latitude", what.c_str());
    if (!(d >= -90.0 && d <= 90.0)) Error(o, IO_ERR_XML_VALUE, "%s: latitude %g is not -90 to 90", what.c_str(), d);
    ps->Latitude = float(d);
    // Latitude 0 selects the scale along a meridian, about 111.19 km per degree, so an uncertainty
    // of 0.1 degrees is stored as about 11.12 km.
    if (u != 0.0) ps->ErrorLatitude = ToFloat(o, double(DegreesToKm(u, 0.0f)), what + ": latitude uncertainty");
    if (!QuantityValue(o, "longitude", &d, &u, what)) Error(o, IO_ERR_XML_FORMAT, "%s has no longitude", what.c_str());
    // Accepts both the -180 to 180 and the 0 to 360 convention; the value is stored as given,
    // without folding one into the other.
    if (!(d >= -180.0 && d <= 360.0)) Error(o, IO_ERR_XML_VALUE, "%s: longitude %g is not -180 to 360", what.c_str(), d);
    ps->Longitude = float(d);
    // A degree of longitude shrinks with latitude, to about 55.6 km at 60 degrees, so ps->Latitude
    // must be set before this step.
    if (u != 0.0) ps->ErrorLongitude = ToFloat(o, double(DegreesToKm(u, ps->Latitude)), what + ": longitude uncertainty");
    if (QuantityValue(o, "depth", &d, &u, what)) {
        // The document gives metres and the record holds kilometres: 12500 becomes 12.5. Negative
        // depths lie above the reference level.
        if (!(d >= -1.0e4 && d <= 7.0e6)) Error(o, IO_ERR_XML_VALUE, "%s: depth %g m is not -10 km to 7000 km", what.c_str(), d);
        ps->Depth = float(d / 1000.0);
        if (u != 0.0) ps->ErrorDepth = ToFloat(o, u / 1000.0, what + ": depth uncertainty");
    }
    if (const char* psz = ChildText(o, "methodID")) PutField(ps->Program, sizeof ps->Program, IdText(psz));
    if (const char* psz = ChildText(o, "earthModelID")) {
        const std::string model = IdText(psz);
        if (FieldLength(model) >= sizeof ps->CrustalModel)
            Error(o, IO_ERR_XML_VALUE, "%s: earth model '%.40s' is longer than %u characters", what.c_str(),
                  model.c_str(), unsigned(sizeof ps->CrustalModel - 1));
        PutField(ps->CrustalModel, sizeof ps->CrustalModel, model);
    }
    if (xml_node q = Child(o, "quality")) {
        if (Number(q, "usedPhaseCount", &d, what)) ps->NumberofPhases = ToCount(q, d, what + ": usedPhaseCount");
        if (Number(q, "usedStationCount", &d, what)) ps->NumberofStations = ToCount(q, d, what + ": usedStationCount");
        if (Number(q, "standardError", &d, what)) ps->RMSResidual = ToFloat(q, d, what + ": standardError");
        if (Number(q, "azimuthalGap", &d, what)) {
            if (!(d >= 0.0 && d <= 360.0)) Error(q, IO_ERR_XML_VALUE, "%s: azimuthal gap %g is not 0 to 360", what.c_str(), d);
            // The range check comes first so that the rounded value, at most 360, fits a USHORT;
            // 359.6 is stored as 360.
            ps->MaxStationGap = USHORT(std::lround(d));
        }
        // Stored in kilometres, so 0.5 degrees becomes about 55.6. The distance of an arrival
        // further down stays in degrees.
        if (Number(q, "minimumDistance", &d, what))
            ps->ClosestStationDistance = ToFloat(q, double(DegreesToKm(d, 0.0f)), what + ": minimumDistance");
    }
    // Every status other than "final" clears the flag; a missing status leaves it alone.
    if (const char* psz = ChildText(o, "evaluationStatus")) ps->Final = std::strcmp(psz, "final") == 0;
    if (xml_node un = Child(o, "originUncertainty")) {
        // The ellipse axes are converted from metres to kilometres; the azimuth is kept in
        // degrees.
        if (Number(un, "minHorizontalUncertainty", &d, what)) ps->EllipseMinor = ToFloat(un, d / 1000.0, what);
        if (Number(un, "maxHorizontalUncertainty", &d, what)) ps->EllipseMajor = ToFloat(un, d / 1000.0, what);
        if (Number(un, "azimuthMaxHorizontalUncertainty", &d, what)) ps->EllipseAzimuth = ToFloat(un, d, what);
    }
    Comments(o, ps->Comment);
    Creation(o, ps->Agency, sizeof ps->Agency, ps->Author, sizeof ps->Author);
    for (xml_node r = o.first_child(); r; r = r.next_sibling()) {
        if (r.type() != pugi::node_element || std::strcmp(LocalName(r), "arrival") != 0) continue;
        const char* pszPick = ChildText(r, "pickID");
        // The pickID must equal a pick's publicID character for character. A missing pickID is
        // handled like an unknown one: a warning is given, the arrival is skipped and reading goes
        // on.
        auto it = pszPick ? picks.find(pszPick) : picks.end();
        if (it == picks.end()) {
            Warn(IO_ERR_XML_FORMAT, "%s: line %lu: %s: arrival of pick '%.60s', which is not in its event; left out",
                 name_, LineOf(data_, r), what.c_str(), pszPick ? pszPick : "");
            continue;
        }
        ASSOCIATION* pa = New<ASSOCIATION>(r);
        Append(ps->Association, pa, r);
        // Links both ways: the association points to its solution and pick, and the pick back to
        // the association. A pick has room for one such link, so when arrivals of several origins
        // use it, the last one read stays.
        pa->SolutionPtr = ps;
        pa->PickPtr = MemRefFromPtr(it->second);
        it->second->PickAStruct.AssociationPtr = pa;
        const std::string awhat = what + ": arrival";
        if (const char* psz = ChildText(r, "phase")) {
            if (FieldLength(psz) >= sizeof pa->CalculatedPhase)
                Error(r, IO_ERR_XML_VALUE, "%s: phase '%.40s' is longer than %u characters", awhat.c_str(), psz,
                      unsigned(sizeof pa->CalculatedPhase - 1));
            PutField(pa->CalculatedPhase, sizeof pa->CalculatedPhase, psz);
        }
        if (Number(r, "azimuth", &d, awhat)) pa->Azimuth = ToFloat(r, d, awhat + ": azimuth");
        if (Number(r, "distance", &d, awhat)) pa->EpicentreDelta = ToFloat(r, d, awhat + ": distance");
        if (QuantityValue(r, "takeoffAngle", &d, nullptr, awhat)) pa->EmergentAngle = ToFloat(r, d, awhat + ": takeoffAngle");
        if (Number(r, "timeResidual", &d, awhat)) pa->TimeResidual = ToFloat(r, d, awhat + ": timeResidual");
        if (Number(r, "timeWeight", &d, awhat)) pa->Weight = ToFloat(r, d, awhat + ": timeWeight");
    }
    ps->EventPtr = pe;
}

// Builds one EVENT in a fixed order: name and comments, picks, origins, magnitudes. Origins look
// up picks and magnitudes look up origins, so each kind has its own pass over the children, and
// the order of elements in the document does not matter.
void Reader::Event(const xml_node& ev)
{
    const std::string id = ev.attribute("publicID").value();
    const char* pszType = ChildText(ev, "type");
    // An event of type "not existing" without an origin is only a container for unassociated
    // picks. No EVENT is made for it, and its other children are ignored.
    if (pszType && !std::strcmp(pszType, "not existing") && !Child(ev, "origin")) {
        for (xml_node n = ev.first_child(); n; n = n.next_sibling())
            if (n.type() == pugi::node_element && !std::strcmp(LocalName(n), "pick")) Pick(n, plstUnassociated);
        return;
    }
    EVENT* pe = New<EVENT>(ev);
    Append(plstEvents, pe, ev);
    EVENTA& a = pe->EventAStruct;
    std::string name;
    bool fNamed = false;
    // The first description of type "earthquake name" wins, even if its text is empty; fNamed, not
    // the name itself, decides whether the id is used instead.
    for (xml_node d = ev.first_child(); d && !fNamed; d = d.next_sibling())
        if (d.type() == pugi::node_element && !std::strcmp(LocalName(d), "description")) {
            const char* pszDescType = ChildText(d, "type");
            if (pszDescType && !std::strcmp(pszDescType, "earthquake name")) {
                name = ChildText(d, "text") ? ChildText(d, "text") : "";
                fNamed = true;
            }
        }
    if (!fNamed) {
        // The last segment of the id; ",<n>" is the place the writer adds to an empty or repeated
        // name, '~' alone an empty one.
        std::string tail = id.substr(id.find_last_of('/') == std::string::npos ? 0 : id.find_last_of('/') + 1);
        // Only a comma followed by nothing but digits up to the end is cut: "Foo,2" gives "Foo",
        // while "Foo,b" and "Foo," stay whole. The cut comes before the decoding, so it works on
        // the segment as written in the id.
        const size_t comma = tail.find_last_of(',');
        if (comma != std::string::npos && comma + 1 < tail.size() &&
            tail.find_first_not_of("0123456789", comma + 1) == std::string::npos)
            tail.erase(comma);
        name = FromIdSegment(tail);
    }
    PutField(a.Name, sizeof a.Name, name);
    Comments(ev, a.Comment);

    std::map<std::string, PICK*> picks;
    for (xml_node n = ev.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_element && !std::strcmp(LocalName(n), "pick")) {
            PICK* pp = Pick(n, a.Pick);
            // For a repeated publicID, emplace keeps the first pick, so arrivals link to that one;
            // the later pick still stays in the event's list.
            picks.emplace(n.attribute("publicID").value(), pp);
        }

    // An origin or magnitude with exactly these ids describes the event itself and is not one of
    // its solutions. For event id "x/e1" they are "x/e1/origin" and "x/e1/magnitude".
    const std::string summaryOrigin = id + "/origin", summaryMagnitude = id + "/magnitude";
    std::map<std::string, SOLUTION*> solutions;
    const SOLUTION* psSummaryOrigin = nullptr;
    for (xml_node o = ev.first_child(); o; o = o.next_sibling()) {
        if (o.type() != pugi::node_element || std::strcmp(LocalName(o), "origin") != 0) continue;
        const std::string oid = o.attribute("publicID").value();
        // Only the first origin with this id is the summary; another one with the same id is read
        // as an ordinary solution.
        if (oid == summaryOrigin && !psSummaryOrigin) {
            // The summary origin needs a SOLUTION to be parsed into but must not appear among the
            // event's solutions. A scratch event holds it, which also lets ReadBuffer free it on
            // every path. It has to live until its values are copied into the event below.
            EVENT* pScratch = New<EVENT>(o);
            Append(plstScratch, pScratch, o);
            SOLUTION* ps = New<SOLUTION>(o);
            Append(pScratch->EventAStruct.Solution, ps, o);
            Origin(o, pScratch, ps, {});
            psSummaryOrigin = ps;
            continue;
        }
        SOLUTION* ps = New<SOLUTION>(o);
        Append(a.Solution, ps, o);
        Origin(o, pe, ps, picks);
        solutions.emplace(oid, ps);
        // Overwritten on each pass, so the last ordinary origin in the document ends up active.
        a.ActiveSolution = ps;
    }
    const char* pszPreferredOrigin = ChildText(ev, "preferredOriginID");
    const char* pszPreferredMagnitude = ChildText(ev, "preferredMagnitudeID");
    const SOLUTION* psPreferred = nullptr;
    if (pszPreferredOrigin) {
        auto it = solutions.find(pszPreferredOrigin);
        // An id that matches no ordinary origin, including that of the summary origin, leaves
        // PreferredSolution unset without an error.
        if (it != solutions.end()) {
            psPreferred = it->second;
            a.PreferredSolution = MemRefFromPtr(it->second);
        }
    }
    // The summary origin takes precedence over the preferred one. With neither, the event's time
    // and position are not set.
    const SOLUTION* psSummary = psSummaryOrigin ? psSummaryOrigin : psPreferred;
    if (psSummary) {
        a.Time = psSummary->OriginTime;
        a.Latitude = psSummary->Latitude;
        a.Longitude = psSummary->Longitude;
        a.Depth = psSummary->Depth;
    }

    bool fEventMagnitude = false;
    for (xml_node m = ev.first_child(); m; m = m.next_sibling()) {
        if (m.type() != pugi::node_element || std::strcmp(LocalName(m), "magnitude") != 0) continue;
        const std::string mid = m.attribute("publicID").value();
        const std::string what = "magnitude '" + mid.substr(0, 80) + "'";
        double d, u;
        if (!QuantityValue(m, "mag", &d, &u, what)) Error(m, IO_ERR_XML_FORMAT, "%s has no mag", what.c_str());
        const float fMag = ToFloat(m, d, what), fError = ToFloat(m, u, what + ": uncertainty");
        const bool fPreferred = pszPreferredMagnitude && mid == pszPreferredMagnitude;
        // The summary magnitude wins wherever it stands: it overwrites a preferred value read
        // earlier, and fEventMagnitude keeps a later preferred one from replacing it.
        if (mid == summaryMagnitude) {
            a.Magnitude = fMag;
            fEventMagnitude = true;
            continue;
        }
        // Done before the origin lookup, so a preferred magnitude counts for the event even if it
        // refers to no known origin.
        if (fPreferred && !fEventMagnitude) a.Magnitude = fMag;
        const char* pszOrigin = ChildText(m, "originID");
        auto it = pszOrigin ? solutions.find(pszOrigin) : solutions.end();
        if (it == solutions.end()) continue;  // of no origin of ours: only the event's value counts
        SOLUTION* ps = it->second;
        const char* pszType = ChildText(m, "type");
        // pszOrigin cannot be null here, as a null one has already left the loop. A magnitude with
        // id "x/o1/magnitude" on origin "x/o1" is the solution's own and fills its fields; others
        // become records in its Magnitude2 list.
        if (mid == std::string(pszOrigin) + "/magnitude") {
            ps->Magnitude = fMag;
            ps->ErrorMagnitude = fError;
            PutField(ps->MagnitudeType, sizeof ps->MagnitudeType, pszType ? pszType : "");
            continue;
        }
        MAGNITUDE* pm = New<MAGNITUDE>(m);
        Append(ps->Magnitude2, pm, m);
        pm->Magnitude = fMag;
        pm->ErrorMagnitude = fError;
        PutField(pm->MagnitudeType, sizeof pm->MagnitudeType, pszType ? pszType : "");
        if (Number(m, "stationCount", &d, what)) pm->NumberOfAmplitudes = ToCount(m, d, what + ": stationCount");
        Creation(m, pm->Agency, sizeof pm->Agency, nullptr, 0);
        pm->Primary = fPreferred;
    }
}

// Reads the events in document order and passes over other children of eventParameters. Errors
// leave as a Failure exception, so the lists may be partly filled when this ends early.
void Reader::Document(const pugi::xml_document& doc)
{
    xml_node root = doc.document_element();
    if (!root || std::strcmp(LocalName(root), "quakeml") != 0)
        Error(root, IO_ERR_XML_FORMAT, "not a QuakeML document (root element '%.40s')", root ? root.name() : "");
    xml_node ep = Child(root, "eventParameters");
    if (!ep) Error(root, IO_ERR_XML_FORMAT, "a QuakeML document without eventParameters");
    for (xml_node ev = ep.first_child(); ev; ev = ev.next_sibling())
        if (ev.type() == pugi::node_element && !std::strcmp(LocalName(ev), "event")) Event(ev);
}

// Moves the items of a list read into the caller's list (or hands the list over).
void MoveInto(LST** pplst, LST*& plstRead)
{
    if (!plstRead) return;
    if (!*pplst) {
        *pplst = plstRead;
    } else {
        for (LSTITEM* pli = plstRead->pliFirst; pli; pli = pli->pliNext) LstInsert(*pplst, pli->pData, LST_AT_END);
        LstFreeList_(plstRead);
    }
    // Cleared so that the PikFreeLists call at the end of ReadBuffer does not free records that
    // now belong to the caller.
    plstRead = nullptr;
}

// Parses the buffer and fills the caller's lists only after the whole document has been read, so a
// failure while reading leaves them as they were. Either output pointer may be null if that list
// is not wanted.
ULONG ReadBuffer(std::vector<char>& data, PCSZ pszName, LST** pplstUnassociated, LST** pplstEvents)
{
    // Declared outside the try block so that the handlers can still reach its lists.
    Reader r(data, pszName);
    try {
        pugi::xml_document doc;
        if (ULONG rc = ParseDocument(data, pszName, &doc)) return rc;
        // The unassociated picks are read (and checked) even when the caller wants none; they
        // are dropped at the end.
        r.Document(doc);
    } catch (const Failure& f) {
        // The scratch events need a second call because PikFreeLists takes one event list at a
        // time.
        PikFreeLists(&r.plstUnassociated, nullptr, nullptr, &r.plstEvents);
        PikFreeLists(nullptr, nullptr, nullptr, &r.plstScratch);
        return f.rc;
    } catch (const std::bad_alloc&) {
        // Strings, maps and the vector of the standard library report lack of memory this way,
        // while the record allocations go through Error and arrive as a Failure.
        PikFreeLists(&r.plstUnassociated, nullptr, nullptr, &r.plstEvents);
        PikFreeLists(nullptr, nullptr, nullptr, &r.plstScratch);
        return Fail(IO_ERR_XML_MEMORY, "%s: out of memory", pszName);
    }
    // The summary values were copied into their events during reading, so the scratch solutions
    // are no longer needed.
    PikFreeLists(nullptr, nullptr, nullptr, &r.plstScratch);
    if (pplstUnassociated) MoveInto(pplstUnassociated, r.plstUnassociated);
    if (pplstEvents) MoveInto(pplstEvents, r.plstEvents);
    // Frees what the caller did not ask for; lists that were handed over are null by now.
    PikFreeLists(&r.plstUnassociated, nullptr, nullptr, &r.plstEvents);
    return 0;
}

}  // namespace

}  // namespace qelxml

using namespace qelxml;

// Reads a document from memory. Null data is accepted only with a length of 0, and the size limit
// is checked before anything is copied.
extern "C" QEL_API ULONG IoReadQuakeMLBuffer(const void* pvData, ULONG cbData, PCSZ pszName, LST** pplstUnassociated,
                                             LST** pplstEvents)
{
    if (!pszName || !*pszName) pszName = "QuakeML document";
    if (!pvData && cbData) return Fail(IO_ERR_XML_ARGUMENT, "%s: no data", pszName);
    if (cbData > IO_XML_MAX_BYTES)
        return Fail(IO_ERR_XML_READ, "%s: larger than %u bytes", pszName, unsigned(IO_XML_MAX_BYTES));
    try {
        // ReadBuffer takes a modifiable vector, so it works on a copy and the caller's bytes stay
        // unchanged. The copy itself can run out of memory, hence the handler here; no exception
        // may cross the C interface.
        std::vector<char> data(static_cast<const char*>(pvData), static_cast<const char*>(pvData) + cbData);
        return ReadBuffer(data, pszName, pplstUnassociated, pplstEvents);
    } catch (const std::bad_alloc&) {
        return Fail(IO_ERR_XML_MEMORY, "%s: out of memory", pszName);
    }
}

extern "C" QEL_API ULONG IoReadQuakeML(PCSZ pszIn, LST** pplstUnassociated, LST** pplstEvents)
{
    if (!pszIn || !*pszIn) return Fail(IO_ERR_XML_ARGUMENT, "QuakeML import: no input file named");
    try {
        std::vector<char> data;
        if (ULONG rc = LoadInput(pszIn, &data)) return rc;
        // The name "-" appears in messages as "standard input"; any other name is used as given.
        return ReadBuffer(data, std::strcmp(pszIn, "-") ? pszIn : "standard input", pplstUnassociated, pplstEvents);
    } catch (const std::bad_alloc&) {
        return Fail(IO_ERR_XML_MEMORY, "%s: out of memory", pszIn);
    }
}
