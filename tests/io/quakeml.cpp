// QuakeML out and in: the fields of the pick model that QuakeML carries survive the trip, the
// document is the same on every export, and bad documents are refused with their reason.
#include "xml_support.h"

#include <cmath>
#include <cstring>
#include <functional>

using namespace qeltest;

namespace {

// Seventeen significant digits tell any two different doubles apart, so comparing these texts
// compares the values exactly, with no tolerance. Unlike ==, two NaNs printed alike count as
// equal, while 0 and -0 differ. The longest result, such as -1.7976931348623157e+308, has 24
// characters and fits the buffer.
std::string F(double d)
{
    char sz[40];
    std::snprintf(sz, sizeof sz, "%.17g", d);
    return sz;
}
// strnlen stops at cb, so a field filled to its last byte without a closing NUL is not read past
// its end. Bytes behind the first NUL do not take part in the comparison.
std::string S(const char* p, size_t cb) { return std::string(p, strnlen(p, cb)); }
// A code as it reads: NUL and blank padding are the same.
std::string Code(const STNID& id)
{
    // The explicit length copies all ten bytes, NULs included, so characters standing behind a NUL
    // still take part in the comparison. The loop then turns each NUL into a blank.
    std::string s(id.Station, 10);
    for (char& c : s)
        if (c == '\0') c = ' ';
    return s;
}
// A first motion by what it says: up, down, undecidable, none.
std::string Motion(const char* p)
{
    // Only the first character counts. A 'C' that comes back as 'U' is the same motion, and NUL
    // and blank both mean none. Every other character gives "?", so two different unknown letters
    // compare equal.
    switch (p[0]) {
    case '\0': case ' ': return "";
    case 'U': case 'u': case 'C': case 'c': case '+': return "up";
    case 'D': case 'd': case '-': return "down";
    default: return "?";
    }
}

// Each entry pairs a name for the failure message with a getter that returns text. Because
// numbers, codes and strings all end up as text, ExpectSame can compare every record type with one
// loop.
template <class T>
using Fields = std::vector<std::pair<const char*, std::function<std::string(const T&)>>>;
// #expr turns the expression itself into the name, so a failure reads for example "F(r.Depth)".
// The expression has to call the record r, the parameter of the lambda. Commas inside its
// parentheses do not split the macro's arguments.
#define QF(T, expr) {#expr, [](const T& r) { return expr; }}

// The fields QuakeML carries, record by record.
const Fields<PICKA> kPickFields = {
    QF(PICKA, F(r.ArrivalTime)), QF(PICKA, Code(r.StnLocChn)), QF(PICKA, S(r.Phase, 9)),
    QF(PICKA, F(r.Emergence)),   QF(PICKA, Motion(r.FirstMotion)),   QF(PICKA, F(r.Slowness)),
    QF(PICKA, F(r.Azimuth)),     QF(PICKA, S(r.Comment, 21)),         QF(PICKA, S(r.Agency, 11)),
    QF(PICKA, S(r.Author, 11)),  QF(PICKA, S(r.Source, 11)),
};
// The lengths given to S are written by hand and limit what is compared: a length shorter than the
// field would hide a difference at its end. The links and lists of a solution (EventPtr, Comment,
// Magnitude2, Association) are absent because they hold no comparable text; ExpectSameGraph
// follows them itself.
const Fields<SOLUTION> kSolutionFields = {
    QF(SOLUTION, F(r.OriginTime)),      QF(SOLUTION, F(r.ErrorTime)),      QF(SOLUTION, F(r.Latitude)),
    QF(SOLUTION, F(r.Longitude)),       QF(SOLUTION, F(r.Depth)),          QF(SOLUTION, F(r.ErrorLatitude)),
    QF(SOLUTION, F(r.ErrorLongitude)),  QF(SOLUTION, F(r.ErrorDepth)),     QF(SOLUTION, F(r.RMSResidual)),
    QF(SOLUTION, F(r.NumberofPhases)),  QF(SOLUTION, F(r.NumberofStations)), QF(SOLUTION, F(r.MaxStationGap)),
    QF(SOLUTION, F(r.ClosestStationDistance)), QF(SOLUTION, F(r.EllipseMajor)), QF(SOLUTION, F(r.EllipseMinor)),
    QF(SOLUTION, F(r.EllipseAzimuth)),  QF(SOLUTION, F(r.Final)),          QF(SOLUTION, S(r.Program, 11)),
    QF(SOLUTION, S(r.CrustalModel, 21)), QF(SOLUTION, S(r.Agency, 11)),    QF(SOLUTION, S(r.Author, 11)),
    QF(SOLUTION, F(r.Magnitude)),       QF(SOLUTION, S(r.MagnitudeType, 5)), QF(SOLUTION, F(r.ErrorMagnitude)),
};
// PickPtr and SolutionPtr are left out on purpose: they refer to records of their own graph, so
// their values say nothing across two graphs. ExpectSameGraph compares what they lead to.
const Fields<ASSOCIATION> kAssociationFields = {
    QF(ASSOCIATION, S(r.CalculatedPhase, 9)), QF(ASSOCIATION, F(r.TimeResidual)), QF(ASSOCIATION, F(r.EpicentreDelta)),
    QF(ASSOCIATION, F(r.Azimuth)),            QF(ASSOCIATION, F(r.Weight)),       QF(ASSOCIATION, F(r.EmergentAngle)),
};
// These are for the entries of a solution's Magnitude2 list. The magnitude held in the solution
// itself is covered by kSolutionFields.
const Fields<MAGNITUDE> kMagnitudeFields = {
    QF(MAGNITUDE, F(r.Magnitude)), QF(MAGNITUDE, F(r.ErrorMagnitude)), QF(MAGNITUDE, S(r.MagnitudeType, 5)),
    QF(MAGNITUDE, F(r.NumberOfAmplitudes)), QF(MAGNITUDE, S(r.Agency, 11)),
};
// The event's own time, place and magnitude are checked apart from those of its solutions, so a
// reader that filled them from the preferred solution would fail on the event in MakeGraph whose
// summary differs.
const Fields<EVENTA> kEventFields = {
    QF(EVENTA, S(r.Name, 51)), QF(EVENTA, F(r.Time)),  QF(EVENTA, F(r.Latitude)), QF(EVENTA, F(r.Longitude)),
    QF(EVENTA, F(r.Depth)),    QF(EVENTA, F(r.Magnitude)),
};

// EXPECT_EQ lets the loop go on after a mismatch, so one run shows all differing fields of a
// record. The text in where tells which record of the graph it was.
template <class T>
void ExpectSame(const T& a, const T& b, const Fields<T>& fields, const std::string& where)
{
    for (const auto& [name, get] : fields) EXPECT_EQ(get(a), get(b)) << where << ": " << name;
}

// Gives one string per COMMENTS record in list order, so a changed order or a text divided
// differently over records counts as a difference, not only changed words.
std::vector<std::string> CommentTexts(const LST* plst)
{
    std::vector<std::string> v;
    for (COMMENTS* c : Items<COMMENTS>(plst)) v.push_back(S(c->Text, sizeof c->Text));
    return v;
}

// Compares addresses, not contents, and gives -1 when p is not in the list. The position stands in
// for the address when links of two graphs are compared, since the same pick lies at different
// addresses in each.
template <class T>
int IndexOf(const LST* plst, const void* p)
{
    int i = 0;
    for (T* x : Items<T>(plst)) {
        if (x == p) return i;
        ++i;
    }
    return -1;
}

// Compares two graphs in every field QuakeML carries, and in their links.
void ExpectSameGraph(const Graph& a, const Graph& b)
{
    // Records are paired by position, so a list that comes back in another order fails even with
    // the same members.
    auto ua = Items<PICK>(a.plstUnassociated), ub = Items<PICK>(b.plstUnassociated);
    // The sizes must agree before the loop indexes both vectors with i. ASSERT_EQ returns from
    // this function only; the calling test goes on after it.
    ASSERT_EQ(ua.size(), ub.size());
    for (size_t i = 0; i < ua.size(); ++i)
        ExpectSame(ua[i]->PickAStruct, ub[i]->PickAStruct, kPickFields, "unassociated pick " + std::to_string(i));
    auto ea = Items<EVENT>(a.plstEvents), eb = Items<EVENT>(b.plstEvents);
    ASSERT_EQ(ea.size(), eb.size());
    for (size_t e = 0; e < ea.size(); ++e) {
        const EVENTA &xa = ea[e]->EventAStruct, &xb = eb[e]->EventAStruct;
        const std::string ev = "event " + S(xa.Name, 51);
        ExpectSame(xa, xb, kEventFields, ev);
        EXPECT_EQ(CommentTexts(xa.Comment), CommentTexts(xb.Comment)) << ev;
        auto pa = Items<PICK>(xa.Pick), pb = Items<PICK>(xb.Pick);
        ASSERT_EQ(pa.size(), pb.size()) << ev;
        for (size_t i = 0; i < pa.size(); ++i)
            ExpectSame(pa[i]->PickAStruct, pb[i]->PickAStruct, kPickFields, ev + " pick " + std::to_string(i));
        auto sa = Items<SOLUTION>(xa.Solution), sb = Items<SOLUTION>(xb.Solution);
        ASSERT_EQ(sa.size(), sb.size()) << ev;
        // PreferredSolution is a memory reference, so each solution's pointer is converted to one
        // before comparing. The result is the position in the list, or -1 when no solution is
        // preferred or the reference matches none of them. The event made with iPreferred = -1 has
        // to give -1 on both sides.
        auto preferred = [](const EVENTA& x, const std::vector<SOLUTION*>& s) {
            for (size_t i = 0; i < s.size(); ++i)
                if (x.PreferredSolution && MemRefFromPtr(s[i]) == x.PreferredSolution) return int(i);
            return -1;
        };
        EXPECT_EQ(preferred(xa, sa), preferred(xb, sb)) << ev;
        for (size_t k = 0; k < sa.size(); ++k) {
            const std::string so = ev + " solution " + std::to_string(k);
            ExpectSame(*sa[k], *sb[k], kSolutionFields, so);
            // Back links are checked on b alone, the graph that was read: each solution has to
            // point to the event whose list holds it, not to an event of the graph it was exported
            // from.
            EXPECT_EQ(sb[k]->EventPtr.get(), eb[e]) << so;
            EXPECT_EQ(CommentTexts(sa[k]->Comment), CommentTexts(sb[k]->Comment)) << so;
            auto ma = Items<MAGNITUDE>(sa[k]->Magnitude2), mb = Items<MAGNITUDE>(sb[k]->Magnitude2);
            ASSERT_EQ(ma.size(), mb.size()) << so;
            for (size_t m = 0; m < ma.size(); ++m) ExpectSame(*ma[m], *mb[m], kMagnitudeFields, so + " magnitude");
            auto aa = Items<ASSOCIATION>(sa[k]->Association), ab = Items<ASSOCIATION>(sb[k]->Association);
            ASSERT_EQ(aa.size(), ab.size()) << so;
            for (size_t i = 0; i < aa.size(); ++i) {
                const std::string as = so + " association " + std::to_string(i);
                ExpectSame(*aa[i], *ab[i], kAssociationFields, as);
                // Each PickPtr is resolved within its own graph and looked up in its own event's
                // pick list. If an association refers to the third pick in a, both calls have to
                // give 2.
                EXPECT_EQ(IndexOf<PICK>(xa.Pick, Ptr32<PICK>::FromRef(aa[i]->PickPtr).get()),
                          IndexOf<PICK>(xb.Pick, Ptr32<PICK>::FromRef(ab[i]->PickPtr).get()))
                    << as;
                EXPECT_EQ(ab[i]->SolutionPtr.get(), sb[k]) << as;
                // Asks only that the pick's link back to an association is set, not which
                // association it names.
                EXPECT_EQ(Ptr32<PICK>::FromRef(ab[i]->PickPtr)->PickAStruct.AssociationPtr.get() != nullptr, true) << as;
            }
        }
    }
}

// Two unassociated picks and three events: one whose summary differs from its preferred
// solution, one without a preferred solution, one without any solution or pick.
void MakeGraph(Graph* g)
{
    // 0.015625 is 1/64, so this time is exact in binary. The time with 0.000001 added further down
    // is not, and makes the writer find enough digits for a rounded value.
    g->plstUnassociated = ListOf({MakePick(11, "UNA", 1.0e9 + 0.015625, "Pg"), MakePick(12, "UNB", 1.0e9 + 7.5, "Sn")});
    for (PICK* p : Items<PICK>(g->plstUnassociated)) p->PickAStruct.Emergence = 2;
    EventShape noPreferred;
    noPreferred.iPreferred = -1;
    noPreferred.cPicks = 2;
    EventShape empty;
    empty.cPicks = 0;
    empty.cSolutions = 0;
    empty.cComments = 0;
    // The name is chosen to be awkward: a lone 0xE9 byte is not valid UTF-8, and <, & and > are
    // markup in XML. It survives only if the writer encodes and escapes it and the reader undoes
    // both. The third event has an empty name, which must also come back empty.
    g->plstEvents = ListOf({MakeQuakeMLEvent(1, "Valais 2001-09-09 \xE9t\xE9 <&>", 1.0e9 + 0.5),
                            MakeQuakeMLEvent(2, "second", 1.2e9 + 0.000001, noPreferred),
                            MakeQuakeMLEvent(3, "", 1.3e9, empty)});
}

// GoogleTest builds a new fixture for each test, so the files in dir and the collected reports of
// one test are not seen by the next.
class QuakeML : public ::testing::Test {
protected:
    ScratchDir dir;
    Reports reports;
};

TEST_F(QuakeML, TheFieldsItCarriesReadBackAndTheDocumentIsTheSameAgain)
{
    Graph g;
    MakeGraph(&g);
    const std::string first = dir / "first.xml", second = dir / "second.xml";
    ASSERT_EQ(IoWriteQuakeMLLists(g.plstUnassociated, g.plstEvents, first.c_str(), nullptr), 0u) << reports.Text();
    Graph back;
    ASSERT_EQ(IoReadQuakeML(first.c_str(), &back.plstUnassociated, &back.plstEvents), 0u) << reports.Text();
    // Comparing the graphs comes before comparing the documents because equal documents alone
    // prove too little: a field dropped by the first export would be missing from both files.
    ExpectSameGraph(g, back);
    ASSERT_EQ(IoWriteQuakeMLLists(back.plstUnassociated, back.plstEvents, second.c_str(), nullptr), 0u);
    // EXPECT_TRUE on == keeps a failure short. EXPECT_EQ would print both documents; this prints
    // the two paths to diff.
    EXPECT_TRUE(ReadFile(first) == ReadFile(second)) << "diff " << first << " " << second;
    // The trip has to be silent as well as successful: a warning returns 0 but would still show up
    // in this count.
    EXPECT_EQ(reports.Count(), 0u) << reports.Text();
}

TEST_F(QuakeML, APickFileExportedImportedAndExportedAgainGivesTheSameDocument)
{
    Graph g;
    MakeGraph(&g);
    const std::string pik = dir / "a.pik", again = dir / "b.pik";
    // Here the graph goes through a pick file on both legs, and IoWriteQuakeML takes the path of
    // that file instead of lists. A value lost between the pick file and the document would show
    // in the comparison of the two exports.
    ASSERT_EQ(PikWritePickFile(pik.c_str(), g.plstUnassociated, nullptr, nullptr, g.plstEvents), 0u);
    // The braces zero the options, so those not set below have a defined value. Both exports get
    // the same options; otherwise the codes and identifiers could differ between the documents.
    IOXMLOPTIONS opt{};
    qel::CopyBounded(opt.szNetwork, sizeof opt.szNetwork, "CH");
    qel::CopyBounded(opt.szAuthority, sizeof opt.szAuthority, "ch.example");
    const std::string x1 = dir / "1.xml", x2 = dir / "2.xml";
    ASSERT_EQ(IoWriteQuakeML(pik.c_str(), x1.c_str(), &opt), 0u) << reports.Text();
    Graph back;
    ASSERT_EQ(IoReadQuakeML(x1.c_str(), &back.plstUnassociated, &back.plstEvents), 0u) << reports.Text();
    ASSERT_EQ(PikWritePickFile(again.c_str(), back.plstUnassociated, nullptr, nullptr, back.plstEvents), 0u);
    ASSERT_EQ(IoWriteQuakeML(again.c_str(), x2.c_str(), &opt), 0u);
    const std::string doc = ReadFile(x1);
    EXPECT_TRUE(doc == ReadFile(x2)) << "diff " << x1 << " " << x2;
    // These searches show that the options reached the document: the network code as an attribute,
    // and the authority within the publicID, followed there by the event's name.
    EXPECT_NE(doc.find("networkCode=\"CH\""), std::string::npos);
    EXPECT_NE(doc.find("publicID=\"smi:ch.example/event/second\""), std::string::npos);
    EXPECT_NE(doc.find("<type>not existing</type>"), std::string::npos);
}

TEST_F(QuakeML, TimesKeepTheirFullPrecision)
{
    // (time, its text): the fewest digits that read back as the same double.
    std::vector<std::pair<double, std::string>> cases = {
        {0.0, "1970-01-01T00:00:00Z"},
        {1.0e9 + 0.5, "2001-09-09T01:46:40.5Z"},
        {1.0e9 + 0.000001, "2001-09-09T01:46:40.000001Z"},
        {951782400.0 - 0.25, "2000-02-28T23:59:59.75Z"},  // the day before a leap day
        {4294967295.0, "2106-02-07T06:28:15Z"},
    };
    // Any double in range comes back bit for bit, however many digits it takes.
    for (double rt = 12.3456789012345; rt < 4.0e9; rt = rt * 7.3 + 0.1234567) cases.emplace_back(rt, "");
    // Every case becomes one pick in a single document. The list keeps the order of cases, and the
    // comparison after reading relies on that by using the same index for both.
    Graph g;
    g.plstUnassociated = LstNewList(0);
    for (size_t i = 0; i < cases.size(); ++i) {
        // The remainder keeps the code at four characters or fewer, "T0" to "T999", within the
        // five that the reader accepts for a station code.
        char sta[24];
        std::snprintf(sta, sizeof sta, "T%u", unsigned(i % 1000));
        LstInsert(g.plstUnassociated, MakePick(uint32_t(i), sta, cases[i].first, "P"), LST_AT_END);
    }
    const std::string path = dir / "times.xml";
    ASSERT_EQ(IoWriteQuakeMLLists(g.plstUnassociated, nullptr, path.c_str(), nullptr), 0u) << reports.Text();
    const std::string doc = ReadFile(path);
    for (const auto& [rt, text] : cases)
        if (!text.empty()) {
            // The tags around the text make it the whole value. Without them "2001-09-09T01:46:40"
            // would also be found inside a longer time. Cases without a text are checked only by
            // reading them back.
            EXPECT_NE(doc.find("<value>" + text + "</value>"), std::string::npos) << text;
        }
    Graph back;
    ASSERT_EQ(IoReadQuakeML(path.c_str(), &back.plstUnassociated, nullptr), 0u) << reports.Text();
    auto picks = Items<PICK>(back.plstUnassociated);
    ASSERT_EQ(picks.size(), cases.size());
    // Plain equality is meant here: a tolerance would hide the loss of the last bits that this
    // test looks for.
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(picks[i]->PickAStruct.ArrivalTime, cases[i].first) << i;

    // A zone offset is taken; texts that are no time in range are refused.
    const std::string pick = "<event><type>not existing</type><pick><time><value>%</value></time>"
                             "<waveformID networkCode=\"XX\" stationCode=\"A\"/></pick></event>";
    // Puts t in place of the only '%' and reads the document from memory. The event type "not
    // existing" makes the pick come back in the unassociated list, which is where the time is
    // taken from. *prt is written only on success, so the refused texts below leave rt alone.
    auto read = [&](const std::string& t, REALTIME* prt) {
        std::string d = "<quakeml><eventParameters>" + pick + "</eventParameters></quakeml>";
        d.replace(d.find('%'), 1, t);
        Graph r;
        ULONG rc = IoReadQuakeMLBuffer(d.data(), ULONG(d.size()), "t", &r.plstUnassociated, nullptr);
        if (rc == 0) *prt = Items<PICK>(r.plstUnassociated)[0]->PickAStruct.ArrivalTime;
        return rc;
    };
    REALTIME rt = 0.0;
    // 03:46:40.5 at two hours ahead of UTC is 01:46:40.5 UTC, which is 1.0e9 + 0.5. Adding the
    // offset instead of subtracting it would be four hours off.
    EXPECT_EQ(read("2001-09-09T03:46:40.5+02:00", &rt), 0u);
    EXPECT_EQ(rt, 1.0e9 + 0.5);
    // Each text breaks one rule: a blank for the T, 29 February in a common year, one second
    // before 1970, a year beyond the upper limit, a decimal point without digits, hour 25, and no
    // text.
    for (const char* bad : {"2001-09-09 01:46:40", "2001-02-29T00:00:00Z", "1969-12-31T23:59:59Z",
                            "2107-01-01T00:00:00Z", "2001-09-09T01:46:40.Z", "2001-09-09T25:00:00Z", ""})
        EXPECT_EQ(read(bad, &rt), IO_ERR_XML_VALUE) << bad;
    // Out of range on the way out.
    Graph out;
    // 4294967296 is one second past 4294967295, the largest time accepted above. NaN follows on
    // its own because it is false in every ordered comparison, so a test written as "too small or
    // too large" would let it through.
    out.plstUnassociated = ListOf({MakePick(1, "X", 4294967296.0, "P")});
    EXPECT_EQ(IoWriteQuakeMLLists(out.plstUnassociated, nullptr, path.c_str(), nullptr), IO_ERR_XML_VALUE);
    Items<PICK>(out.plstUnassociated)[0]->PickAStruct.ArrivalTime = NAN;
    EXPECT_EQ(IoWriteQuakeMLLists(out.plstUnassociated, nullptr, path.c_str(), nullptr), IO_ERR_XML_VALUE);
}

// A small document with one pick and one origin, for the cases below to spoil.
std::string Document(const std::string& pick, const std::string& origin, const std::string& root = "q:quakeml")
{
    return "<?xml version=\"1.0\"?>\n<" + root +
           " xmlns:q=\"http://quakeml.org/xmlns/quakeml/1.2\" xmlns=\"http://quakeml.org/xmlns/bed/1.2\">\n"
           "<eventParameters publicID=\"smi:x/ep\">\n<event publicID=\"smi:x/e\">\n" +
           pick + "\n" + origin + "\n</event>\n</eventParameters>\n</" + root + ">\n";
}
const std::string kPick =
    "<pick publicID=\"smi:x/p\"><time><value>2001-09-09T01:46:40Z</value></time>"
    "<waveformID networkCode=\"XX\" stationCode=\"ABC\" channelCode=\"BHZ\"/></pick>";
// The arrival's pickID repeats the publicID of kPick, which is what joins the two. There is no
// depth, and the document still counts as good.
const std::string kOrigin =
    "<origin publicID=\"smi:x/o\"><time><value>2001-09-09T01:46:30Z</value></time>"
    "<latitude><value>46</value></latitude><longitude><value>7</value></longitude>"
    "<arrival publicID=\"smi:x/a\"><pickID>smi:x/p</pickID><phase>P</phase></arrival></origin>";

// Changes the first match only. Without a match the text comes back as it was, so a case whose
// pattern no longer fits turns into the good document and fails on its return code.
std::string Replace(std::string s, const std::string& from, const std::string& to)
{
    size_t at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

TEST_F(QuakeML, BadDocumentsAreRefusedWithTheFileLineAndReason)
{
    // what names both the case and its file. reason is a piece of the expected message, searched
    // for in the report, so the wording around it is free to change.
    struct Case {
        const char* what;
        std::string doc;
        ULONG rc;
        const char* reason;
    };
    const std::string good = Document(kPick, kOrigin);
    const Case cases[] = {
        {"not XML", "this is no XML", IO_ERR_XML_SYNTAX, "line 1: not well-formed XML"},
        {"empty", "", IO_ERR_XML_SYNTAX, "empty"},
        {"truncated", good.substr(0, good.size() / 2), IO_ERR_XML_SYNTAX, "not well-formed XML"},
        {"other XML", "<?xml version=\"1.0\"?><FDSNStationXML/>", IO_ERR_XML_FORMAT,
         "not a QuakeML document (root element 'FDSNStationXML')"},
        {"no eventParameters", "<quakeml/>", IO_ERR_XML_FORMAT, "without eventParameters"},
        {"pick without time", Replace(good, "<time><value>2001-09-09T01:46:40Z</value></time>", ""),
         IO_ERR_XML_FORMAT, "line 5: pick 'smi:x/p' has no time"},
        {"pick time no time", Replace(good, "01:46:40Z", "01:61:40Z"), IO_ERR_XML_VALUE,
         "time '2001-09-09T01:61:40Z' is not a calendar date and time"},
        {"station code too long", Replace(good, "\"ABC\"", "\"ABCDEF\""), IO_ERR_XML_VALUE,
         "station code 'ABCDEF' is longer than 5 characters"},
        {"latitude off the earth", Replace(good, "<value>46</value>", "<value>95</value>"), IO_ERR_XML_VALUE,
         "latitude 95 is not -90 to 90"},
        {"latitude no number", Replace(good, "<value>46</value>", "<value>north</value>"), IO_ERR_XML_VALUE,
         "value 'north' is not a number"},
        {"latitude not finite", Replace(good, "<value>46</value>", "<value>NaN</value>"), IO_ERR_XML_VALUE,
         "is not a number"},
        {"origin without longitude", Replace(good, "<longitude><value>7</value></longitude>", ""),
         IO_ERR_XML_FORMAT, "origin 'smi:x/o' has no longitude"},
        {"absurd count", Replace(good, "</latitude>", "</latitude><quality><usedPhaseCount>70000</usedPhaseCount></quality>"),
         IO_ERR_XML_VALUE, "count 70000 is not 0 to 65535"},
        {"depth beyond the earth", Replace(good, "</latitude>", "</latitude><depth><value>1e12</value></depth>"),
         IO_ERR_XML_VALUE, "depth 1e+12 m"},
        {"magnitude beyond a float", Replace(good, "</event>", "<magnitude publicID=\"smi:x/m\"><mag><value>1e300</value></mag></magnitude></event>"),
         IO_ERR_XML_VALUE, "out of range"},
        {"phase too long", Replace(good, "<phase>P</phase>", "<phase>PKIKPPKIKP</phase>"), IO_ERR_XML_VALUE,
         "phase 'PKIKPPKIKP' is longer than 8 characters"},
    };
    for (const Case& c : cases) {
        // A collector for each case, so that the message of an earlier case cannot satisfy the
        // searches below.
        Reports r;
        const std::string path = dir.Write(std::string("bad-") + c.what + ".xml", c.doc);
        ULONG ulBlocks0 = 0, ulBytes0 = 0, ulBlocks1 = 0, ulBytes1 = 0;
        // Counted before the event is made and again after the lists are freed, so the two block
        // counts agree only if the refused read released all it had allocated on the way.
        MemQueryStatus(&ulBytes0, &ulBlocks0);
        Graph g;
        // The list already holds an event, so the test can tell a reader that leaves the caller's
        // list alone from one that empties or extends it.
        g.plstEvents = ListOf({MakeQuakeMLEvent(9, "kept", 1.0e9)});
        EXPECT_EQ(IoReadQuakeML(path.c_str(), &g.plstUnassociated, &g.plstEvents), c.rc) << c.what << "\n" << r.Text();
        EXPECT_NE(r.Text().find(path + ": "), std::string::npos) << c.what << ": " << r.Text();
        EXPECT_NE(r.Text().find(c.reason), std::string::npos) << c.what << ": " << r.Text();
        // Nothing is appended, what the lists held stays.
        EXPECT_EQ(g.plstUnassociated, nullptr) << c.what;
        ASSERT_EQ(g.plstEvents->ulCount, 1u) << c.what;
        // Freed by hand because the second count is taken while g is still in scope.
        PikFreeLists(&g.plstUnassociated, nullptr, nullptr, &g.plstEvents);
        MemQueryStatus(&ulBytes1, &ulBlocks1);
        EXPECT_EQ(ulBlocks1, ulBlocks0) << c.what << ": blocks left behind";
    }
    // The good document reads; an arrival of a pick of no event is left out with a warning.
    Graph g;
    EXPECT_EQ(IoReadQuakeMLBuffer(good.data(), ULONG(good.size()), "good", &g.plstUnassociated, &g.plstEvents), 0u);
    ASSERT_EQ(Items<EVENT>(g.plstEvents).size(), 1u);
    // Set up after the good document was read, so the warning found below belongs to the dangling
    // one.
    Reports r;
    const std::string dangling = Replace(good, "<pickID>smi:x/p</pickID>", "<pickID>smi:x/q</pickID>");
    Graph h;
    // The unassociated list is passed as null: a caller may ask for the events alone.
    EXPECT_EQ(IoReadQuakeMLBuffer(dangling.data(), ULONG(dangling.size()), "dangling", nullptr, &h.plstEvents), 0u);
    EXPECT_NE(r.Text().find("dangling: line 6: origin 'smi:x/o': arrival of pick 'smi:x/q'"), std::string::npos)
        << r.Text();
    const SOLUTION* ps = Items<SOLUTION>(Items<EVENT>(h.plstEvents)[0]->EventAStruct.Solution)[0];
    // With its only arrival left out, the solution has no association list at all, rather than an
    // empty one.
    EXPECT_EQ(ps->Association.get(), nullptr);
}

TEST_F(QuakeML, ArgumentsAndFilesThatAreNotThere)
{
    Graph g;
    EXPECT_EQ(IoReadQuakeML(nullptr, &g.plstUnassociated, &g.plstEvents), IO_ERR_XML_ARGUMENT);
    EXPECT_EQ(IoReadQuakeMLBuffer(nullptr, 5, "x", nullptr, nullptr), IO_ERR_XML_ARGUMENT);
    const std::string missing = dir / "missing.xml";
    EXPECT_EQ(IoReadQuakeML(missing.c_str(), nullptr, &g.plstEvents), IO_ERR_XML_OPEN);
    EXPECT_NE(reports.Text().find(missing + ": cannot be opened"), std::string::npos) << reports.Text();
    // The empty path is what is refused here. Null lists are no argument error in themselves: the
    // last call of this test passes them too and gets as far as opening the file.
    EXPECT_EQ(IoWriteQuakeMLLists(nullptr, nullptr, "", nullptr), IO_ERR_XML_ARGUMENT);
    EXPECT_EQ(IoWriteQuakeML(missing.c_str(), (dir / "out.xml").c_str(), nullptr), IO_ERR_XML_SOURCE);
    // A failed export leaves an older document as it was.
    const std::string out = dir.Write("kept.xml", "old");
    Graph bad;
    bad.plstEvents = ListOf({MakeQuakeMLEvent(4, "bad time", 1.0e9)});
    // A negative time lies before 1970 and cannot be exported, so the write fails because of its
    // data although the path is good.
    Items<SOLUTION>(Items<EVENT>(bad.plstEvents)[0]->EventAStruct.Solution)[0]->OriginTime = -5.0;
    EXPECT_EQ(IoWriteQuakeMLLists(nullptr, bad.plstEvents, out.c_str(), nullptr), IO_ERR_XML_VALUE);
    // The old content must still be there and no .tmp file may remain beside it, so a failed
    // export leaves the directory as it found it.
    EXPECT_EQ(ReadFile(out), "old");
    EXPECT_FALSE(std::filesystem::exists(out + ".tmp"));
    const std::string noDir = dir / "no/such/dir.xml";
    EXPECT_EQ(IoWriteQuakeMLLists(nullptr, nullptr, noDir.c_str(), nullptr), IO_ERR_XML_OPEN);
}

}  // namespace
