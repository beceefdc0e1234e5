// qel export quakeml|stationxml, qel import quakeml and qel info on their documents: several
// inputs, standard input and output, and the failures the tool names.
#include "io/xml_support.h"
#include "support/run_qel.h"

#include <gtest/gtest.h>

using namespace qeltest;

namespace {

// Checks the XML commands by counting elements and matching messages instead of parsing the
// documents. Pick files are built in memory from generated events and picks, station files from
// text lines, and both are written to the fixture's directory before the tool sees them. The round
// trip goes from pick files to a document, back to a pick file and out again, and the last
// document must equal the first. The failure cases separate status 1, for bad input, from status
// 2, for a wrong command line.
struct QelXml : ::testing::Test {
    ScratchDir dir;

    std::string PickFile(const char* pszName, std::initializer_list<const char*> events, int cUnassociated)
    {
        Graph g;
        for (int i = 0; i < cUnassociated; ++i) {
            // A list is made only when its first entry arrives, so a file without unassociated
            // picks is written from a null list, as b.pik is.
            if (!g.plstUnassociated) g.plstUnassociated = LstNewList(0);
            LstInsert(g.plstUnassociated, MakePick(uint32_t(i), "UNA", 1.0e9 + 100 * i, "P"), LST_AT_END);
        }
        uint32_t seed = 10;
        for (const char* name : events) {
            if (!g.plstEvents) g.plstEvents = LstNewList(0);
            // The seed also shifts the event's time: Alpha gets 9.0e8 + 10 and Beta 9.0e8 + 20. It
            // starts again at 10 for each file, so Gamma shares Alpha's seed and time and differs
            // by name.
            LstInsert(g.plstEvents, MakeQuakeMLEvent(seed, name, 9.0e8 + seed), LST_AT_END);
            seed += 10;
        }
        const std::string f = dir / pszName;
        // The ASSERT macros return without a value and would not compile in a function that
        // returns a string, so this is an EXPECT.
        EXPECT_EQ(PikWritePickFile(f.c_str(), g.plstUnassociated, nullptr, nullptr, g.plstEvents), 0u);
        return f;
    }
};

size_t Occurrences(const std::string& s, const std::string& what)
{
    size_t n = 0;
    // The search resumes behind each match, so overlapping matches count once. The text sought
    // must not be empty, or the position would never advance.
    for (size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

TEST_F(QelXml, PickFilesOutAndBackIn)
{
    const std::string a = PickFile("a.pik", {"Alpha", "Beta"}, 2), b = PickFile("b.pik", {"Gamma"}, 0);
    // Two pick files into one document on standard output.
    QelResult r = RunQel({"export", "quakeml", "--network", "CH", a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Occurrences(r.out, "<event "), 4u) << r.out.substr(0, 400);  // three events, one for unassociated picks
    // Two codes come from the unassociated picks of the first file, nine from the three events
    // together.
    EXPECT_EQ(Occurrences(r.out, "networkCode=\"CH\""), 2u + 9u);
    const std::string doc = dir.Write("both.xml", r.out);

    // Back into a pick file from standard input; qel info reads both.
    const std::string pik = dir / "back.pik";
    // (RunQel gives the tool no standard input: the shell feeds the document through "-".)
    std::string cmd = "cd '" + dir.path().string() + "' && '" QEL_BINARY_DIR "/tools/qel' import quakeml -o back.pik - <both.xml";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    r = RunQel({"info", pik, doc});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("kind:               pick file"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("kind:               QuakeML document"), std::string::npos) << r.out;
    // Each of the two files reports once. The document holds four event elements but counts three,
    // as the one that carries the unassociated picks is left out.
    EXPECT_EQ(Occurrences(r.out, "events:             3\n"), 2u) << r.out;
    EXPECT_EQ(Occurrences(r.out, "unassociated picks: 2\n"), 2u) << r.out;

    // The re-export of the imported file is the same document.
    r = RunQel({"export", "quakeml", "-n", "CH", "-o", dir / "again.xml", pik});
    ASSERT_EQ(r.status, 0) << r.err;
    // The documents contain the network code, so they can only be equal because both exports were
    // given CH.
    EXPECT_TRUE(ReadFile(dir / "again.xml") == ReadFile(doc));
}

TEST_F(QelXml, StationFilesOut)
{
    const std::string st = dir.Write("stations.txt", StationLine("PORT 00BHZ", 46.31, 7.36, 0.042, "sts2", 2.0) +
                                                         StationLine("MIRA 00EHZ", 46.66, 6.9, 0.6, "sts2", 1.0));
    const std::string other = dir.Write("more.txt", StationLine("LAST 00HHZ", 45.0, 8.0, 1.0, "sts2", 1.0));
    ASSERT_TRUE(std::filesystem::create_directory(dir.path() / "rsp"));
    // All three channels name sts2 as their instrument, so this one table serves them all.
    dir.Write("rsp/sts2.rsp", ResponseTable(10.0, 1.0));
    QelResult r = RunQel({"export", "stationxml", "-n", "Z3", "-r", dir / "rsp", "-o", dir / "st.xml", st, other});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string xml = ReadFile(dir / "st.xml");
    // Stations from both input files are gathered under a single network element.
    EXPECT_EQ(Occurrences(xml, "<Network code=\"Z3\""), 1u);
    EXPECT_EQ(Occurrences(xml, "<Station "), 3u);
    // Three channels with 40 response entries each.
    EXPECT_EQ(Occurrences(xml, "<ResponseListElement>"), 120u);
    r = RunQel({"info", dir / "st.xml"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("StationXML document"), std::string::npos);
    EXPECT_NE(r.out.find("channels with response: 3"), std::string::npos) << r.out;
    // Without the response directory the responses are left out, with a warning each.
    r = RunQel({"export", "stationxml", "-s", st});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the first station file is passed here, and it has two channels.
    EXPECT_EQ(Occurrences(r.err, "warning: "), 2u) << r.err;
    EXPECT_EQ(Occurrences(r.out, "<Response>"), 0u);
    // A description that is no Y-file or ring-buffer file ends the export.
    r = RunQel({"export", "stationxml", "--describe", st, st});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(st + ": neither a Y-file nor a ring-buffer file"), std::string::npos) << r.err;
}

TEST_F(QelXml, FailuresNameTheFileAndTheReason)
{
    const std::string bad = dir.Write("bad.xml", "<quakeml><eventParameters><event><pick/></event></eventParameters></quakeml>");
    QelResult r = RunQel({"import", "quakeml", "-o", dir / "x.pik", bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(bad + ": line 1: pick '' has no time"), std::string::npos) << r.err;
    // A refused import must not leave an output file that could pass for a result.
    EXPECT_FALSE(std::filesystem::exists(dir / "x.pik"));
    r = RunQel({"import", "quakeml", bad});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("-o FILE"), std::string::npos) << r.err;
    // No a.pik exists in this test; status 2 shows that the option is what is refused, since a
    // missing input gives 1 further down.
    r = RunQel({"export", "quakeml", "--network", "TOOLONGNET", "a.pik"});
    EXPECT_EQ(r.status, 2) << r.err;
    r = RunQel({"export", "quakeml", "--frequency", "a.pik"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("unknown option '--frequency'"), std::string::npos) << r.err;
    r = RunQel({"export", "quakeml", dir / "missing.pik"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing.pik"), std::string::npos) << r.err;
    r = RunQel({"export", "stationxml"});
    EXPECT_EQ(r.status, 2);
    r = RunQel({"export", "quakeml", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: qel export quakeml"), std::string::npos);
}

}  // namespace
