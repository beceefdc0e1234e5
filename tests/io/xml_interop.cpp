// The exported QuakeML and StationXML read by readers that no one here wrote: xmllint finds every
// document well formed, and seisplotjs (Node.js) reads back the values the pick model and the
// station file hold.
#include "xml_support.h"

#include "support/rbf_fixture.h"

#include <cmath>
#include <cstring>

using namespace qeltest;

namespace {

// A small JSON writer for the expected values.
class Json {
public:
    // Takes '{' or '['. The comma is settled before the bracket, so a second object in an array is
    // set off from the first, while the first item inside gets none. Callers must pair Open and
    // Close themselves.
    Json& Open(char c)
    {
        Sep();
        s_ += c;
        first_ = true;
        return *this;
    }
    Json& Close(char c)
    {
        s_ += c;
        // The closed object or array counts as an item, so whatever follows it at the same level
        // gets a comma.
        first_ = false;
        return *this;
    }
    // The key is written without escaping, so it must not contain quotes, backslashes or control
    // characters.
    Json& Key(const char* k)
    {
        Sep();
        s_ += '"';
        s_ += k;
        s_ += "\":";
        // The value after the colon must not get a comma. Open('{').Key("a").Num(1).Key("b") gives
        // {"a":1,"b": this way.
        first_ = true;
        return *this;
    }
    Json& Num(double d)
    {
        Sep();
        char sz[40];
        // Seventeen significant digits are enough to restore a double exactly. The value must be
        // finite, as JSON has no form for infinity or NaN.
        std::snprintf(sz, sizeof sz, "%.17g", d);
        s_ += sz;
        return *this;
    }
    Json& Str(const std::string& t)
    {
        Sep();
        s_ += '"';
        for (unsigned char c : t) {
            if (c == '"' || c == '\\') s_ += '\\';
            if (c < 0x20) {
                char sz[8];
                std::snprintf(sz, sizeof sz, "\\u%04x", c);
                s_ += sz;
            } else {
                s_ += char(c);
            }
        }
        s_ += '"';
        return *this;
    }
    Json& Null()
    {
        Sep();
        s_ += "null";
        return *this;
    }
    Json& Bool(bool b)
    {
        Sep();
        s_ += b ? "true" : "false";
        return *this;
    }
    const std::string& Text() const { return s_; }

private:
    void Sep()
    {
        if (!first_ && !s_.empty() && s_.back() != ':') s_ += ',';
        first_ = false;
    }
    std::string s_;
    // True while the next item needs no comma: at the start, after an opening bracket and after a
    // key.
    bool first_ = true;
};

std::string Trim(const char* p, size_t cb)
{
    // A field may fill its whole width without a terminator, so the search for one stops at cb.
    // Only blanks at the end are dropped, and a field of blanks becomes an empty string.
    std::string s(p, strnlen(p, cb));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// ISO 8859-1 to UTF-8, as the document carries the texts.
std::string Utf8(const std::string& latin1)
{
    std::string s;
    for (unsigned char c : latin1) {
        if (c < 0x80) {
            s += char(c);
        } else {
            // The upper two bits go into the first byte, the lower six into the second: 0xE9
            // becomes 0xC3 0xA9.
            s += char(0xC0 | (c >> 6));
            s += char(0x80 | (c & 0x3F));
        }
    }
    return s;
}

// Values that are not set become empty strings rather than missing keys, so each pick has the same
// set of keys.
void PickJson(Json& j, const PICKA& a, const char* pszNet)
{
    // Seconds to milliseconds: 1.0e9 + 0.125 becomes 1000000000125.
    j.Open('{').Key("timeMs").Num(a.ArrivalTime * 1000.0);
    j.Key("net").Str(pszNet).Key("sta").Str(Trim(a.StnLocChn.Station, 5));
    j.Key("loc").Str(Trim(a.StnLocChn.Location, 2)).Key("cha").Str(Trim(a.StnLocChn.Channel, 3));
    j.Key("phaseHint").Str(Trim(a.Phase, sizeof a.Phase));
    j.Key("onset").Str(a.Emergence == 2 ? "impulsive" : a.Emergence == 1 ? "emergent" : "");
    const char m = a.FirstMotion[0];
    // Any character other than U and D, such as '?', counts as undecidable; only an empty field
    // gives no polarity.
    j.Key("polarity").Str(m == 'U' ? "positive" : m == 'D' ? "negative" : m ? "undecidable" : "");
    j.Close('}');
}

// What the pick model holds, in the terms a QuakeML reader sees it.
std::string Expected(const Graph& g, const char* pszNet)
{
    Json j;
    j.Open('{').Key("events").Open('[');
    if (g.plstUnassociated) {
        // Unassociated picks are expected as an event of their own, ahead of the real ones, with
        // type "not existing", no name and no origins.
        j.Open('{').Key("type").Str("not existing").Key("name").Null().Key("picks").Open('[');
        for (PICK* p : Items<PICK>(g.plstUnassociated)) PickJson(j, p->PickAStruct, pszNet);
        j.Close(']').Key("origins").Open('[').Close(']').Close('}');
    }
    for (EVENT* e : Items<EVENT>(g.plstEvents)) {
        const EVENTA& a = e->EventAStruct;
        std::vector<PICK*> picks = Items<PICK>(a.Pick);
        j.Open('{').Key("type").Null().Key("name").Str(Utf8(Trim(a.Name, sizeof a.Name))).Key("picks").Open('[');
        for (PICK* p : picks) PickJson(j, p->PickAStruct, pszNet);
        j.Close(']').Key("origins").Open('[');
        for (SOLUTION* s : Items<SOLUTION>(a.Solution)) {
            j.Open('{').Key("timeMs").Num(s->OriginTime * 1000.0).Key("lat").Num(s->Latitude);
            // The model holds kilometres and the reader sees metres, so a depth of 8.7 is expected
            // as about 8700.
            j.Key("lon").Num(s->Longitude).Key("depthM").Num(double(s->Depth) * 1000.0);
            j.Key("earthModel").Str("smi:qel/earthmodel/" + Trim(s->CrustalModel, sizeof s->CrustalModel));
            // The event stores its preferred solution as a memory reference, so the pointer is
            // converted before the two are compared.
            j.Key("preferred").Bool(MemRefFromPtr(s) == a.PreferredSolution);
            j.Key("arrivals").Open('[');
            for (ASSOCIATION* as : Items<ASSOCIATION>(s->Association)) {
                const PICK* pp = Ptr32<PICK>::FromRef(as->PickPtr).get();
                // An arrival names its pick by position in the event's pick array. A pick that is
                // not in the event would give picks.size(), one past the last valid index.
                j.Open('{').Key("pick").Num(double(std::find(picks.begin(), picks.end(), pp) - picks.begin()));
                j.Key("phase").Str(Trim(as->CalculatedPhase, sizeof as->CalculatedPhase));
                j.Key("timeResidual").Num(as->TimeResidual).Key("distance").Num(as->EpicentreDelta);
                j.Key("azimuth").Num(as->Azimuth).Key("timeWeight").Num(as->Weight).Close('}');
            }
            j.Close(']').Key("magnitudes").Open('[');
            // The solution's own magnitude comes first, followed by those of its Magnitude2 list;
            // a reader must find them in this order.
            j.Open('{').Key("mag").Num(s->Magnitude).Key("type").Str(Trim(s->MagnitudeType, 5)).Close('}');
            for (MAGNITUDE* m : Items<MAGNITUDE>(s->Magnitude2))
                j.Open('{').Key("mag").Num(m->Magnitude).Key("type").Str(Trim(m->MagnitudeType, 5)).Close('}');
            j.Close(']').Close('}');
        }
        j.Close(']').Close('}');
    }
    j.Close(']').Close('}');
    return j.Text();
}

class Interop : public ::testing::Test {
protected:
    ScratchDir dir;
    Reports reports;
};

TEST_F(Interop, QuakeMLIsWellFormedAndSeisplotjsReadsWhatThePickModelHolds)
{
    Graph g;
    g.plstUnassociated = ListOf({MakePick(11, "UNA", 1.0e9 + 0.125, "Pg")});
    EventShape two;
    two.cPicks = 4;
    // The name holds two Latin-1 letters and the characters <, & and >, so both the conversion to
    // UTF-8 and the XML escaping are put to the test.
    g.plstEvents = ListOf({MakeQuakeMLEvent(1, "Valais \xE9t\xE9 <&>", 1.0e9 + 0.5, two),
                           MakeQuakeMLEvent(2, "second", 1.2e9 + 0.25)});
    const std::string doc = dir / "events.xml", expected = dir / "events.json";
    IOXMLOPTIONS opt{};
    qel::CopyBounded(opt.szNetwork, sizeof opt.szNetwork, "CH");
    // The export is asserted before any tool is looked for, so a machine without the tools still
    // tests that much.
    ASSERT_EQ(IoWriteQuakeMLLists(g.plstUnassociated, g.plstEvents, doc.c_str(), &opt), 0u) << reports.Text();

    QEL_NEED_TOOL(HaveXmllint(), "xmllint");
    std::string why;
    EXPECT_TRUE(WellFormed(doc, &why)) << why;
    // Comes after the xmllint check, so builds that skip the Node.js part still have their
    // document checked for form.
    if (!NodeChecksBuild()) GTEST_SKIP() << "the Node.js checks run in the plain 64-bit build";
    QEL_NEED_TOOL(HaveSeisplotjs(), "Node.js with seisplotjs (npm ci --prefix tests/js)");
    // The network must be the one given in the options above, since Expected writes it into every
    // pick.
    WriteFile(expected, Expected(g, "CH"));
    std::string out;
    EXPECT_TRUE(RunNodeCheck("quakeml_check.mjs", doc, expected, &out)) << out;
}

// A station file of three stations and four channels: two share a response file, one has a
// location code of blanks, one a response file that is not there.
struct Stations {
    std::string file;
    struct Line {
        const char* code;
        double lat, lon, elevKm;
        const char* rsp;
        double factor;
    };
    std::vector<Line> lines = {
        {"PORT 00BHZ", 46.31, 7.36, 0.042, "sts2", 2.0},
        {"PORT 00BHN", 46.31, 7.36, 0.042, "sts2", 1.5},
        {"SIMPL  EHZ", 46.25, 8.03, 2.005, "l4c", 1.0},
        {"GONE 10HHZ", -12.5, -77.0, 0.1, "nothere", 1.0},
    };
    explicit Stations(const ScratchDir& dir)
    {
        // The export has to pass over this short line and still find the four channels.
        std::string text = "a comment line, too short to be a channel\n";
        for (const Line& l : lines) text += StationLine(l.code, l.lat, l.lon, l.elevKm, l.rsp, l.factor);
        file = dir.Write("stations.txt", text);
        dir.Write("sts2.rsp", ResponseTable(100.0, 10.0));
        dir.Write("l4c.rsp", ResponseTable(5.0, 2.5));
    }
};

TEST_F(Interop, StationXMLIsWellFormedAndSeisplotjsReadsWhatTheStationFileHolds)
{
    Stations st(dir);
    IOXMLOPTIONS opt{};
    qel::CopyBounded(opt.szNetwork, sizeof opt.szNetwork, "Z3");
    qel::CopyBounded(opt.szResponseDir, sizeof opt.szResponseDir, dir.path().c_str());
    const std::string full = dir / "full.xml", plain = dir / "sensitivity.xml", expected = dir / "stations.json";
    // PORT.00.BHZ has a station description: depth and sample rate come from there.
    YFILE yf;
    MakeYFile(&yf);
    Blank(yf.StnInfo->StnLocChn.Station, 5, "PORT");
    qel::CopyBounded(yf.StnInfo->NetworkId, sizeof yf.StnInfo->NetworkId, "Z3");
    yf.StnLocation->Depth = 12.5f;
    yf.StnParameters->SampleRate = 100.0f;
    const std::string y = dir / "port.y";
    ASSERT_EQ(YflOpenWriteFilePart(y.c_str(), &yf, YFL_INT), 0u);
    YflFree(&yf);
    const PCSZ files[] = {st.file.c_str()}, described[] = {y.c_str()};
    ASSERT_EQ(IoWriteStationXMLFiles(files, 1, described, 1, full.c_str(), &opt), 0u) << reports.Text();
    // The second export differs from the first in this flag only. Both documents go through
    // xmllint, but just the one with sensitivities goes to seisplotjs.
    opt.flFlags = IO_XML_SENSITIVITY_ONLY;
    ASSERT_EQ(IoWriteStationXMLFiles(files, 1, described, 1, plain.c_str(), &opt), 0u);
    EXPECT_NE(reports.Text().find("response 'nothere' does not read"), std::string::npos) << reports.Text();

    QEL_NEED_TOOL(HaveXmllint(), "xmllint");
    std::string why;
    EXPECT_TRUE(WellFormed(full, &why)) << why;
    EXPECT_TRUE(WellFormed(plain, &why)) << why;
    if (!NodeChecksBuild()) GTEST_SKIP() << "the Node.js checks run in the plain 64-bit build";
    QEL_NEED_TOOL(HaveSeisplotjs(), "Node.js with seisplotjs (npm ci --prefix tests/js)");
    // seisplotjs 3.2.2 takes no response-list stages: it reads the document with the
    // sensitivities alone.
    Json j;
    j.Open('{').Key("network").Str("Z3").Key("channels").Open('[');
    for (const auto& l : st.lines) {
        const std::string code = l.code;
        const bool fResponse = std::strcmp(l.rsp, "nothere") != 0;
        // gain(1 Hz) is the 20th table entry times the factor
        const double gain = !std::strcmp(l.rsp, "sts2") ? 100.0 + 10.0 * 19 : 5.0 + 2.5 * 19;
        j.Open('{').Key("sta").Str(Trim(code.c_str(), 5)).Key("loc").Str(Trim(code.c_str() + 5, 2));
        // Narrowed to float because the station record holds floats: 46.31 becomes about
        // 46.3100014, and the reader sees that value.
        j.Key("cha").Str(Trim(code.c_str() + 7, 3)).Key("latitude").Num(float(l.lat)).Key("longitude").Num(float(l.lon));
        // Only this channel has a description; the others, PORT 00BHN among them, are expected
        // with depth and sample rate 0.
        const bool fDescribed = code == "PORT 00BHZ";
        j.Key("elevation").Num(l.elevKm * 1000.0).Key("depth").Num(fDescribed ? 12.5 : 0.0);
        j.Key("sampleRate").Num(fDescribed ? 100.0 : 0.0).Key("stationLatitude").Num(float(l.lat));
        // At 1 Hz the sts2 table gives 100 + 190 = 290, so BHZ expects 290 * 2.0 = 580 and BHN 290
        // * 1.5 = 435. SIMPL expects 5 + 47.5 = 52.5, and GONE, which has no response file,
        // expects null.
        if (fResponse)
            j.Key("sensitivity").Num(gain * l.factor);
        else
            j.Key("sensitivity").Null();
        j.Key("frequency").Num(1.0).Key("inputUnits").Str("M/S").Key("outputUnits").Str("COUNTS").Close('}');
    }
    j.Close(']').Close('}');
    WriteFile(expected, j.Text());
    std::string out;
    EXPECT_TRUE(RunNodeCheck("stationxml_check.mjs", plain, expected, &out)) << out;
}

}  // namespace
