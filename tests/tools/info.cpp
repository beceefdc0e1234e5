// qel info on every kind of file the libraries make, recognised by content under neutral names,
// as text and as JSON, and on missing, foreign, truncated and damaged files.
#include "support/json_check.h"
#include "support/rbf_fixture.h"
#include "support/run_qel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using qeltest::Json;
using qeltest::JsonParser;

namespace {

// Checks the text, JSON and exit status of qel info against files whose contents are known. The
// fixture builds the files once for the whole suite, partly through library calls and partly with
// qel demo. The tests share these originals and leave them as they are: truncated, damaged and
// empty files are extra ones made beside them. The site text here holds quotes, a backslash and a
// tab, so that storing it in a ring and reading it back through JSON exercises the escaping.
const char kSite[] = "Vault \"B\"\\north\tside";

// Creates a Y-file with 50 integer samples, or with two Steim records of 100 samples each.
void WriteYFile(const std::string& path, bool fSteim)
{
    YFILE yf;
    qeltest::MakeYFile(&yf, true);
    if (fSteim) {
        yf.SeriesInfo->NumberSamples = 200;
        auto* pb = static_cast<uint8_t*>(MemAllocMem_(2 * YFL_STEIM_RECORD, __LINE__, __FILE__));
        for (int r = 0; r < 2; ++r) qel::StoreBE16(pb + r * YFL_STEIM_RECORD + 30, 100);
        yf.Data = pb;
        ASSERT_EQ(YflOpenWriteFilePart(path.c_str(), &yf, YFL_STEIM | YFL_STEIMDATA), 0u);
    } else {
        yf.SeriesInfo->NumberSamples = 50;
        auto* pl = static_cast<LONG*>(MemAllocMem_(50 * 4, __LINE__, __FILE__));
        // The values run from -25 to 24, so both signs occur.
        for (int i = 0; i < 50; ++i) pl[i] = i - 25;
        yf.Data = pl;
        ASSERT_EQ(YflOpenWriteFilePart(path.c_str(), &yf, YFL_INT | YFL_INTDATA), 0u);
    }
    YflFree(&yf);
}

// A ring of 20 slots holding packets stamped 1000000100 .. 1000000104.
void WriteRing(const std::string& path, bool fKind43)
{
    YFILE yf;
    qeltest::MakeYFile(&yf, false, kSite);
    HRBF h = nullptr;
    // The size is 2048 bytes plus 20 slots of one packet and 4 more bytes each. With 51-byte
    // packets that is 2048 + 20 * 55 = 3148, the total that the truncation test expects in the
    // error.
    ASSERT_EQ(RbfCreateRingBuffer(path.c_str(), 2048 + 20 * (qeltest::kPacketSize + 4), 7, qeltest::kPacketSize, &yf,
                                  &h, fKind43),
              0u);
    YflFree(&yf);
    // Sequence numbers run from 300 to 304, and the ring44 case looks for the last one. Five
    // packets leave 15 of the 20 slots unused, so nothing wraps and the oldest stays in slot 0.
    for (uint32_t k = 0; k < 5; ++k) ASSERT_EQ(RbfAddPacket(h, qeltest::MakePacket(1000000100 + k, 300 + k).data()), 0u);
    RbfCloseRingBuffer(h);
}

class QelInfo : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp replaces the six X in place, so it needs a writable buffer that ends in them;
        // the string then holds the name of the new directory.
        std::string tmpl = (fs::temp_directory_path() / "qelinfo.XXXXXX").string();
        ASSERT_TRUE(mkdtemp(tmpl.data()));
        dir_ = tmpl;
        demo_ = dir_ / "demo";
        QelResult r = RunQel({"demo", demo_.string()});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        MemSetLimits(0xC0000000u, 0x7FFFFFFFu, TRUE);
        WriteRing(File("ring43"), true);
        WriteRing(File("ring44"), false);
        WriteYFile(File("yint"), false);
        WriteYFile(File("ysteim"), true);
        // Neutral names: nothing but the content tells the kinds apart.
        const char* demoFiles[][2] = {{"HHZ.xrb", "xring"},     {"acquisition.log", "logbuf"},
                                      {"analysis.pik", "picks"}, {"island.map", "mapbin"},
                                      {"island.txt", "maptext"}, {"qel.ini", "settings"},
                                      {"stations.txt", "stations"}};
        // f[0] is the name the demo gave the file, f[1] the one used here. This form of copy_file
        // throws if the target exists, so the new names must be distinct.
        for (auto& f : demoFiles) fs::copy_file(demo_ / f[0], dir_ / f[1]);
        std::ofstream(dir_ / "notes") << "Free text, of no kind the system writes.\n";
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        // The error_code overload reports a failure without throwing, so leftovers on disk do not
        // turn into a test failure.
        fs::remove_all(dir_, ec);
    }
    static std::string File(const char* name) { return (dir_ / name).string(); }
    // A copy of a file cut to n bytes.
    static std::string Cut(const char* name, uintmax_t n)
    {
        // The name is derived from the original, so cuts of different files can coexist in one
        // table of cases.
        std::string cut = File((std::string(name) + ".cut").c_str());
        fs::copy_file(File(name), cut, fs::copy_options::overwrite_existing);
        // n must be below the original's size, because resize_file pads a file with zero bytes
        // when asked for more.
        fs::resize_file(cut, n);
        return cut;
    }
    static inline fs::path dir_, demo_;
};

TEST_F(QelInfo, RecognisesEveryKindByItsContent)
{
    struct Case {
        const char* file;
        const char* kind;
        // The ring43 times follow from its packets: each has ten samples at 10 per second, the
        // first one a tenth of a second after the stamp. The oldest is thus 1000000100 + 0.1 and
        // the newest 1000000104 + 1.0 = 1000000105.
        std::vector<std::string> lines;
    } cases[] = {
        {"ring43", "ring-buffer file",
         {"header kind: 43\n", "capacity:    20\n", "  packets:       5\n", "  oldest slot:   0\n",
          "  oldest:        2001-09-09_01:48:20.1000 (1000000100.1000)\n",
          "  newest:        2001-09-09_01:48:25.0000 (1000000105.0000)\n", "  code:        ABC.00.BHZ\n",
          "  sample rate: 10\n"}},
        {"ring44", "ring-buffer file", {"header kind: 44\n", "  last sequence: 304\n"}},
        {"xring", "X-block ring buffer",
         {"capacity:   64\n", "  blocks:      64\n", "  wrapped:     true\n",
          "  oldest:      2023-11-14_22:56:03.6000 (1700002563.6000)\n", "  code:        DEMO.00.HHZ\n"}},
        {"logbuf", "log buffer", {"name:       acq\n", "  entries:     256\n", "  oldest slot: 44\n"}},
        {"yint", "Y-file",
         {"samples as:     32-bit integers\n", "samples stored: 50\n", "  response:    /responses/ABC.BHZ\n",
          "  key:           SERIESKEY\n", "  start:         2001-09-09_01:46:40.0000 (1000000000.0000)\n"}},
        {"ysteim", "Y-file", {"samples as:       Steim records\n", "steim records:    2\n", "  samples:       200\n"}},
        {"picks", "pick file", {"events:             2\n", "  name:      Valais 2001-09-09\n", "  picks:     3\n"}},
        {"mapbin", "compiled map file", {"features:   7\n", "  coastlines: 1\n"}},
        {"maptext", "ASCII map file", {"features: 7\n", "points:   85\n"}},
        {"settings", "INI file", {"sections:       1\n", "keys:           5\n", "section titles: Qel\n"}},
    };
    for (const Case& c : cases) {
        QelResult r = RunQel({"info", File(c.file)});
        ASSERT_EQ(r.status, 0) << c.file << "\n" << r.err;
        EXPECT_EQ(r.err, "");
        // The leading space and the newline tie the match to the end of a line, so a longer kind
        // name that merely begins with the expected one does not pass.
        EXPECT_NE(r.out.find(std::string(" ") + c.kind + "\n"), std::string::npos) << c.file << "\n" << r.out;
        for (const std::string& line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << line << "in\n" << r.out;
    }
}

TEST_F(QelInfo, JsonParsesBackWithTheSameValues)
{
    // The unrecognised file goes last, after three good ones: it turns the exit status to 1, yet
    // the output must still be a complete array with an entry for it.
    QelResult r = RunQel({"info", "--json", File("ring43"), File("xring"), File("picks"), File("notes")});
    EXPECT_EQ(r.status, 1);  // the station file is of no known kind
    Json doc;
    ASSERT_TRUE(JsonParser::Parse(r.out, &doc)) << r.out;
    ASSERT_EQ(doc.kind, Json::kArray);
    ASSERT_EQ(doc.items.size(), 4u);

    const Json& ring = doc[0];
    EXPECT_EQ(ring["file"].text, File("ring43"));
    EXPECT_EQ(ring["kind"].text, "ring-buffer file");
    EXPECT_EQ(ring["capacity"].number, 20);
    EXPECT_EQ(ring["ring"]["packets"].number, 5);
    EXPECT_EQ(ring["ring"]["wrapped"].kind, Json::kBool);
    EXPECT_EQ(ring["ring"]["oldest"].text, "2001-09-09T01:48:20.100000Z");
    EXPECT_DOUBLE_EQ(ring["ring"]["oldest_seconds"].number, 1000000100.1);
    // Quotes, backslashes and control characters survive the round trip.
    EXPECT_EQ(ring["station"]["site"].text, kSite);

    EXPECT_EQ(doc[1]["ring"]["blocks"].number, 64);
    const Json& events = doc[2]["event_list"];
    ASSERT_EQ(events.kind, Json::kArray);
    ASSERT_EQ(events.items.size(), 2u);
    EXPECT_EQ(events[1]["name"].text, "Glarus 2001-09-10");
    // One day after 1000000000: adding 86400 gives 1000086400, which is 2001-09-10 01:46:40 and
    // agrees with the date in the name.
    EXPECT_DOUBLE_EQ(events[1]["time_seconds"].number, 1000086400.0);

    EXPECT_EQ(doc[3]["file"].text, File("notes"));
    EXPECT_EQ(doc[3]["error"].text, "not a file of a kind qel knows");
    EXPECT_FALSE(doc[3].Has("kind"));
    EXPECT_NE(r.err.find("qel info: " + File("notes") + ": not a file of a kind qel knows"), std::string::npos);
}

TEST_F(QelInfo, BadFilesNameTheFileAndTheReason)
{
    std::string empty = File("empty");
    std::ofstream(empty).close();
    // A pick file whose third record's tag is overwritten.
    std::string damaged = File("picks.damaged");
    fs::copy_file(File("picks"), damaged, fs::copy_options::overwrite_existing);
    {
        // Opening for both reading and writing keeps the existing bytes; out alone would empty the
        // file. The enclosing block closes the stream, so the change is written out before qel
        // reads the file.
        std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
        // 16 + 16 + 576 = 608, the byte named in the expected message. Records are numbered from 0
        // there, with the header first, which makes this one record 2.
        f.seekp(16 + 16 + 576);  // header tag, then the first pick's tag and data
        f.write("zz", 2);
    }
    struct Case {
        std::string file;
        std::string reason;
    } cases[] = {
        {File("nothing-here"), "No such file or directory"},
        {dir_.string(), "not a regular file"},
        {empty, "empty file, of no known kind"},
        {File("notes"), "not a file of a kind qel knows"},
        {Cut("ring43", 1500), "ring-buffer file: truncated: 1500 of the 3148 bytes its header announces"},
        {Cut("xring", 100000), "X-block ring buffer: truncated: 100000 of the 267280 bytes"},
        {Cut("logbuf", 2000), "log buffer: truncated: 2000 of the 4186 bytes"},
        {Cut("yint", 600), "Y-file: truncated: 600 of the"},
        {Cut("picks", 5000), "pick file: truncated: 5000 of the"},
        {damaged, "pick file: record 2 at byte 608: its tag is damaged"},
        {Cut("mapbin", 200), "compiled map file: cannot be read (101): Read failed on file: " + File("mapbin.cut")},
    };
    for (const Case& c : cases) {
        QelResult r = RunQel({"info", c.file});
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_EQ(r.out, "") << c.file;
        // rfind with position 0 can match only at the very start, so comparing with 0 tests for a
        // prefix.
        EXPECT_EQ(r.err.rfind("qel info: " + c.file + ": " + c.reason, 0), 0u) << r.err;
    }
    // Good and bad files in one call: every good one is summarised, the status says one failed.
    QelResult r = RunQel({"info", File("nothing-here"), File("logbuf")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("kind:       log buffer\n"), std::string::npos) << r.out;
}

TEST_F(QelInfo, OutputFormatFromTheSettingsAndUsage)
{
    std::string cfg = File("json.ini");
    std::ofstream(cfg) << "[ qel ]\n[ Qel ]\n  Format = \"json\"\n";
    QelResult r = RunQel({"--config", cfg, "info", File("logbuf")});
    ASSERT_EQ(r.status, 0) << r.err;
    Json doc;
    ASSERT_TRUE(JsonParser::Parse(r.out, &doc)) << r.out;
    EXPECT_EQ(doc[0]["entries"].kind, Json::kNull);
    EXPECT_EQ(doc[0]["ring"]["entries"].number, 256);
    // An explicit --text wins over the json format set in the file, and --config is accepted after
    // the action and its file as well as before them.
    r = RunQel({"info", "--text", File("logbuf"), "--config", cfg});
    EXPECT_EQ(r.out.rfind("file:", 0), 0u) << r.out;

    // Status 2 marks a wrong command line, as opposed to 1 for files that could not be summarised.
    EXPECT_EQ(RunQel({"info"}).status, 2);
    r = RunQel({"info", "--yaml", File("logbuf")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("unknown option '--yaml'"), std::string::npos);
    // "--" ends the options: a file may be named like one.
    std::string dashed = File("--json");
    fs::copy_file(File("logbuf"), dashed);
    r = RunQel({"info", "--", dashed});
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
