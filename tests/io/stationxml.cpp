// StationXML out of station files and into channel records: positions and response tables
// survive the trip, and bad documents are refused with their reason.
#include "xml_support.h"

#include "support/rbf_fixture.h"

#include <cmath>
#include <cstring>

using namespace qeltest;

namespace {

std::vector<IOCHANNEL*> Channels(const LST* plst) { return Items<IOCHANNEL>(plst); }

// Owns the list that a reader hands back. The destructor also runs when an ASSERT leaves the test
// early, and a list that is still null is left alone.
struct ChannelList {
    LST* plst = nullptr;
    ~ChannelList()
    {
        if (plst) {
            LstDeleteAllBoth(plst);
            LstFreeList_(plst);
        }
    }
};

// GoogleTest builds a new fixture for each test, so files and caught reports of one test do not
// reach the next.
class StationXML : public ::testing::Test {
protected:
    ScratchDir dir;
    Reports reports;
};

TEST_F(StationXML, PositionsAndResponseTablesReadBack)
{
    // (line, response file or null): a shared response, blanks for location, a factor.
    struct Case {
        // Exactly ten characters: station padded to 5, location 2, channel 3. "SIMPL  EHZ" is
        // station SIMPL, a blank location and channel EHZ. The memcpy below relies on this length.
        const char* code;
        double lat, lon, elevKm;
        const char* rsp;
        double factor;
    } cases[] = {
        {"PORT 00BHZ", 46.31, 7.36, 0.042, "sts2", 2.0},
        {"PORT 00BHN", 46.31, 7.36, 0.042, "sts2", 0.5},
        {"SIMPL  EHZ", -46.25, -178.03, 2.005, "l4c", 1.0},
        {"GONE 10HHZ", 12.5, 77.0, -0.1, "nothere", 1.0},
    };
    std::string text;
    for (const Case& c : cases) text += StationLine(c.code, c.lat, c.lon, c.elevKm, c.rsp, c.factor);
    text += StationLine("PORT 00BHZ", 1.0, 1.0, 1.0, "l4c", 9.0);  // a repeated code: the first line counts
    const std::string file = dir.Write("stations.txt", text);
    dir.Write("sts2.rsp", ResponseTable(100.0, 10.0));
    dir.Write("l4c.rsp", ResponseTable(5.0, 2.5));
    IOXMLOPTIONS opt{};
    // The station lines carry no network code, so the one given here is expected on every channel
    // read back.
    qel::CopyBounded(opt.szNetwork, sizeof opt.szNetwork, "Z3");
    qel::CopyBounded(opt.szResponseDir, sizeof opt.szResponseDir, dir.path().c_str());
    const std::string doc = dir / "stations.xml";
    // The response "nothere" has no file, yet the export must still return 0. The gap only shows
    // up as a report, which is checked at the end.
    ASSERT_EQ(IoWriteStationXML(file.c_str(), doc.c_str(), &opt), 0u) << reports.Text();
    const std::string xml = ReadFile(doc);
    size_t cStations = 0;
    // The blank after the name keeps out tags that merely begin with "Station". Stepping at by one
    // moves past the last match, without which find would return the same place forever.
    for (size_t at = 0; (at = xml.find("<Station ", at)) != std::string::npos; ++at) ++cStations;
    // PORT has two channels but gets a single Station element, so PORT, SIMPL and GONE make three.
    EXPECT_EQ(cStations, 3u);

    ChannelList back;
    ASSERT_EQ(IoReadStationXML(doc.c_str(), &back.plst), 0u) << reports.Text();
    auto ch = Channels(back.plst);
    // The file has five lines but four records are expected, as the repeated PORT 00BHZ adds none.
    // The loop pairs record i with cases[i], so the order of the records is tested too.
    ASSERT_EQ(ch.size(), std::size(cases));
    dir.Enter();  // the station library finds response files in the current directory
    for (size_t i = 0; i < ch.size(); ++i) {
        const Case& c = cases[i];
        const IOCHANNEL& r = *ch[i];
        EXPECT_EQ(std::string(r.stnfi.achStation, 10), c.code);
        EXPECT_STREQ(r.szNetwork, "Z3");
        // The expected position comes from the station library reading the same text line. Both
        // sides then carry the same float rounding, and the comparisons can be exact instead of
        // using a tolerance.
        STNFILEINFO fi{};
        qel::CopyBounded(fi.szFileName, sizeof fi.szFileName, file.c_str());
        // Copies the ten characters without a terminator; a shorter code would be read past its
        // end.
        std::memcpy(fi.achStation, c.code, 10);
        ASSERT_EQ(StnGetStationFileInfo(&fi), 0u);
        EXPECT_EQ(r.stnfi.fLatitude, fi.fLatitude) << c.code;
        EXPECT_EQ(r.stnfi.fLongitude, fi.fLongitude) << c.code;
        EXPECT_EQ(r.stnfi.fElevation, fi.fElevation) << c.code;
        EXPECT_EQ(r.fDepth, 0.0f);
        EXPECT_EQ(r.fSampleRate, 0.0f);
        // GONE is the only case whose response file was not written. Its record must come back
        // with fResponse unset, and its gains are not looked at.
        const bool fResponse = std::strcmp(c.rsp, "nothere") != 0;
        ASSERT_EQ(bool(r.fResponse), fResponse) << c.code;
        if (!fResponse) continue;
        // The 2.0 and 0.5 of the station file do not return as factors: a channel read from the
        // document has factor 1, and its gains alone must match the station library.
        EXPECT_EQ(r.stnfi.fResponseFactor, 1.0f);
        for (ULONG k = 0; k < IO_RESPONSE_POINTS; ++k) {
            float g = 0.0f;
            ASSERT_EQ(StnGetStationResponse(c.code, IoResponseFrequency(k), 0.0, file.c_str(), &g), 0u);
            EXPECT_EQ(r.afGain[k], g) << c.code << " point " << k;
        }
    }
    EXPECT_NE(reports.Text().find("channel 'GONE 10HHZ': response 'nothere' does not read"), std::string::npos)
        << reports.Text();
}

// Two channels without a ready-made table: the first has three list points that the reader must
// put in order and interpolate, the second only a single sensitivity value.
TEST_F(StationXML, AResponseListIsTakenAtTheTableFrequenciesAndASensitivityAlone)
{
    // The list elements stand in the order 100, 0.01 and 1 Hz, so a reader that took them as they
    // come would interpolate between the wrong neighbours.
    const std::string doc =
        "<FDSNStationXML xmlns=\"http://www.fdsn.org/xml/station/1\" schemaVersion=\"1.1\">"
        "<Network code=\"XX\"><Station code=\"A\"><Site><Name>Alpha site</Name></Site>"
        "<Channel code=\"BHZ\" locationCode=\"\"><Latitude>1</Latitude><Longitude>2</Longitude>"
        "<Elevation>3</Elevation><Depth>4.5</Depth><SampleRate>100</SampleRate><Response><Stage number=\"1\">"
        "<ResponseList><ResponseListElement><Frequency>100</Frequency><Amplitude>200</Amplitude></ResponseListElement>"
        "<ResponseListElement><Frequency>0.01</Frequency><Amplitude>1</Amplitude></ResponseListElement>"
        "<ResponseListElement><Frequency>1</Frequency><Amplitude>101</Amplitude></ResponseListElement>"
        "</ResponseList></Stage></Response></Channel>"
        "<Channel code=\"BHN\" locationCode=\"--\"><Latitude>1</Latitude><Longitude>2</Longitude>"
        "<Elevation>3</Elevation><Depth>0</Depth><Response><InstrumentSensitivity><Value>42</Value>"
        "</InstrumentSensitivity></Response></Channel></Station></Network></FDSNStationXML>";
    ChannelList back;
    ASSERT_EQ(IoReadStationXMLBuffer(doc.data(), ULONG(doc.size()), "mem", &back.plst), 0u) << reports.Text();
    auto ch = Channels(back.plst);
    ASSERT_EQ(ch.size(), 2u);
    // The empty location code becomes two blanks: "A" padded to five characters, two blanks, then
    // BHZ.
    EXPECT_EQ(std::string(ch[0]->stnfi.achStation, 10), "A      BHZ");
    EXPECT_STREQ(ch[0]->szSite, "Alpha site");
    EXPECT_EQ(ch[0]->fDepth, 4.5f);
    EXPECT_EQ(ch[0]->fSampleRate, 100.0f);
    for (ULONG k = 0; k < IO_RESPONSE_POINTS; ++k) {
        const double f = IoResponseFrequency(k);
        // Linear in frequency between the points 0.01 Hz = 1, 1 Hz = 101 and 100 Hz = 200. For f =
        // 0.505 this gives 51, for f = 10 it gives 110.
        const double want = f <= 1.0 ? 1.0 + (f - 0.01) / 0.99 * 100.0 : 101.0 + (f - 1.0) / 99.0 * 99.0;
        EXPECT_NEAR(ch[0]->afGain[k], want, 1e-4 * want) << "point " << k;
    }
    // Offset 5 is the location code. The document's "--" must turn into two blanks, just like an
    // empty code.
    EXPECT_EQ(std::string(ch[1]->stnfi.achStation + 5, 2), "  ");
    ASSERT_TRUE(ch[1]->fResponse);
    // A sensitivity without a response list gives a flat curve, the same 42 at each table point.
    for (float g : ch[1]->afGain) EXPECT_EQ(g, 42.0f);
}

TEST_F(StationXML, StationDescriptionsAddNetworkDepthOrientationAndSampleRate)
{
    const std::string file = dir.Write("stations.txt", StationLine("ABC  00BHZ", 46.0, 7.0, 0.5, "none", 1.0) +
                                                           StationLine("DEF  00HHZ", 45.0, 8.0, 0.5, "none", 1.0) +
                                                           StationLine("GHI  00EHZ", 44.0, 9.0, 0.5, "none", 1.0));
    // ABC.00.BHZ described by a Y-file (network XX, dip -90, 10 samples per second), DEF.00.HHZ
    // by a ring-buffer file (network CH, depth 12.5 m, 200 samples per second); GHI by nothing.
    YFILE yf;
    MakeYFile(&yf, false, "Alpha vault");
    qel::CopyBounded(yf.StnInfo->SensorType, sizeof yf.StnInfo->SensorType, "STS-2");
    const std::string y = dir / "abc.y", ring = dir / "def.rbf";
    ASSERT_EQ(YflOpenWriteFilePart(y.c_str(), &yf, YFL_INT), 0u);
    // The Y-file is already written, so yf can be changed into the description of DEF without
    // touching that of ABC. The location code stays as MakeYFile set it.
    Blank(yf.StnInfo->StnLocChn.Station, 5, "DEF");
    Blank(yf.StnInfo->StnLocChn.Channel, 3, "HHZ");
    qel::CopyBounded(yf.StnInfo->NetworkId, sizeof yf.StnInfo->NetworkId, "CH");
    yf.StnLocation->Depth = 12.5f;
    yf.StnLocation->Azimuth = 30.0f;
    yf.StnParameters->SampleRate = 200.0f;
    HRBF h = nullptr;
    ASSERT_EQ(RbfCreateRingBuffer(ring.c_str(), 1u << 16, 7, kPacketSize, &yf, &h, TRUE), 0u);
    // Closed before the export has to open the same file.
    RbfCloseRingBuffer(h);
    YflFree(&yf);

    IOXMLOPTIONS opt{};
    qel::CopyBounded(opt.szNetwork, sizeof opt.szNetwork, "Z3");
    const PCSZ files[] = {file.c_str()}, described[] = {y.c_str(), ring.c_str()};
    const std::string doc = dir / "described.xml";
    // Nothing in the call says which file is of which kind; the exporter has to find out from the
    // files themselves.
    ASSERT_EQ(IoWriteStationXMLFiles(files, 1, described, 2, doc.c_str(), &opt), 0u) << reports.Text();
    const std::string xml = ReadFile(doc);
    // Name, sensor type and dip are looked up in the text of the document, while network, depth
    // and sample rate are compared in the records read back.
    EXPECT_NE(xml.find("<Name>Alpha vault</Name>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<Type>STS-2</Type>"), std::string::npos);
    EXPECT_NE(xml.find("<Dip>-90</Dip>"), std::string::npos);
    ChannelList back;
    ASSERT_EQ(IoReadStationXML(doc.c_str(), &back.plst), 0u) << reports.Text();
    auto ch = Channels(back.plst);
    ASSERT_EQ(ch.size(), 3u);
    struct Want {
        const char* code;
        const char* net;
        float depth, rate;
    } want[] = {{"ABC  00BHZ", "XX", 0.0f, 10.0f}, {"DEF  00HHZ", "CH", 12.5f, 200.0f}, {"GHI  00EHZ", "Z3", 0.0f, 0.0f}};
    // GHI has no description, so its network falls back to the Z3 of the options, and its depth
    // and sample rate are 0.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(std::string(ch[i]->stnfi.achStation, 10), want[i].code);
        EXPECT_STREQ(ch[i]->szNetwork, want[i].net) << want[i].code;
        EXPECT_EQ(ch[i]->fDepth, want[i].depth) << want[i].code;
        EXPECT_EQ(ch[i]->fSampleRate, want[i].rate) << want[i].code;
    }
    const std::string text = dir.Write("not-a-yfile", "plain text");
    const PCSZ bad[] = {text.c_str()};
    // A description of an unknown kind stops the export with an error, unlike an unreadable
    // response, which is only reported.
    EXPECT_EQ(IoWriteStationXMLFiles(files, 1, bad, 1, doc.c_str(), &opt), IO_ERR_XML_SOURCE);
    EXPECT_NE(reports.Text().find(text + ": neither a Y-file nor a ring-buffer file"), std::string::npos)
        << reports.Text();
}

// Each spoiled case differs from one good document in a single place. The good document must
// itself be read at the end, which shows that the refusals come from the edits.
TEST_F(StationXML, BadDocumentsAreRefusedWithTheirReason)
{
    const std::string good =
        "<FDSNStationXML xmlns=\"http://www.fdsn.org/xml/station/1\">\n<Network code=\"XX\">\n<Station code=\"ABC\">\n"
        "<Channel code=\"BHZ\" locationCode=\"00\"><Latitude>46</Latitude><Longitude>7</Longitude>"
        "<Elevation>500</Elevation><Depth>0</Depth><Response><Stage number=\"1\"><ResponseList>"
        "<ResponseListElement><Frequency>1</Frequency><Amplitude>5</Amplitude></ResponseListElement>"
        "</ResponseList></Stage></Response></Channel>\n</Station>\n</Network>\n</FDSNStationXML>\n";
    // Replaces the first occurrence only. The text in from must occur in the good document,
    // otherwise find gives npos and replace throws.
    auto spoil = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // The codes fall into three groups: SYNTAX for broken XML, FORMAT for a wrong root or a
    // missing element or code, VALUE for content that does not fit. The truncated case ends inside
    // the first Channel, and 1e99 fits a double but not a float, whose largest value is about
    // 3.4e38.
    const struct {
        const char* what;
        std::string doc;
        ULONG rc;
        const char* reason;
    } cases[] = {
        {"truncated", good.substr(0, 150), IO_ERR_XML_SYNTAX, "not well-formed XML"},
        {"QuakeML", "<quakeml/>", IO_ERR_XML_FORMAT, "not a StationXML document (root element 'quakeml')"},
        {"no latitude", spoil("<Latitude>46</Latitude>", ""), IO_ERR_XML_FORMAT, "line 4: channel ABC.00.BHZ has no Latitude"},
        {"latitude off the earth", spoil(">46<", ">-91<"), IO_ERR_XML_VALUE, "Latitude -91 is not -90 to 90"},
        {"elevation no number", spoil(">500<", ">high<"), IO_ERR_XML_VALUE, "Elevation 'high' is not a number"},
        {"depth beyond a float", spoil("<Depth>0<", "<Depth>1e99<"), IO_ERR_XML_VALUE, "is not a number"},
        {"station code too long", spoil("\"ABC\"", "\"ABCDEFG\""), IO_ERR_XML_VALUE, "station code 'ABCDEFG' is longer than 5"},
        {"channel code too long", spoil("\"BHZ\"", "\"BHZZ\""), IO_ERR_XML_VALUE, "channel code 'BHZZ' is longer than 3"},
        {"no channel code", spoil("code=\"BHZ\"", ""), IO_ERR_XML_FORMAT, "a station or channel without a code"},
        {"amplitude missing", spoil("<Amplitude>5</Amplitude>", ""), IO_ERR_XML_FORMAT, "without frequency or amplitude"},
        {"negative frequency", spoil("<Frequency>1<", "<Frequency>-1<"), IO_ERR_XML_VALUE, "frequency -1 is negative"},
    };
    for (const auto& c : cases) {
        // Becomes the current catcher, so r.Text() holds the reports of this case alone. Its
        // destructor sets the current catcher to null, so checks on caught text belong inside the
        // loop.
        Reports r;
        ULONG ulBytes0, ulBlocks0, ulBytes1, ulBlocks1;
        // Taken before the read, so that the count afterwards shows whether a refused document
        // left blocks behind, even if part of a channel had been read by then.
        MemQueryStatus(&ulBytes0, &ulBlocks0);
        LST* plst = nullptr;
        const std::string path = dir.Write(std::string(c.what) + ".xml", c.doc);
        EXPECT_EQ(IoReadStationXML(path.c_str(), &plst), c.rc) << c.what << "\n" << r.Text();
        // On failure the pointer must stay null, so there is no list to free here.
        EXPECT_EQ(plst, nullptr) << c.what;
        EXPECT_NE(r.Text().find(path + ": "), std::string::npos) << c.what << ": " << r.Text();
        EXPECT_NE(r.Text().find(c.reason), std::string::npos) << c.what << ": " << r.Text();
        MemQueryStatus(&ulBytes1, &ulBlocks1);
        EXPECT_EQ(ulBlocks1, ulBlocks0) << c.what;
    }
    ChannelList ok;
    EXPECT_EQ(IoReadStationXMLBuffer(good.data(), ULONG(good.size()), "good", &ok.plst), 0u);
    EXPECT_EQ(Channels(ok.plst).size(), 1u);

    // Station files that give nothing to write.
    const std::string out = dir / "out.xml";
    // A missing file and a file without a usable channel line give the same error. Null options
    // are accepted, as the complaint is about the source and not the argument.
    EXPECT_EQ(IoWriteStationXML((dir / "missing.txt").c_str(), out.c_str(), nullptr), IO_ERR_XML_SOURCE);
    const std::string none = dir.Write("none.txt", "short lines only\n");
    EXPECT_EQ(IoWriteStationXML(none.c_str(), out.c_str(), nullptr), IO_ERR_XML_SOURCE);
    // No station files at all counts as a wrong call, not as a bad source.
    EXPECT_EQ(IoWriteStationXMLFiles(nullptr, 0, nullptr, 0, out.c_str(), nullptr), IO_ERR_XML_ARGUMENT);
    // The three calls share this path, so one check at the end shows that none of them left an
    // output file.
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
