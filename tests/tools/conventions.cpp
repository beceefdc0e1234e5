// What every qel command does the same way: options, help, quiet runs, JSON listings, times in
// ISO 8601, the errors' words, the end by Ctrl-C, and one answer to one question about a file.
#include "base/common.h"
#include "support/json_check.h"
#include "support/run_qel.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using qeltest::Json;
using qeltest::JsonParser;
using qeltest::ScratchDir;
namespace fs = std::filesystem;

namespace {

Json ParseJson(const std::string& s)
{
    Json doc;
    EXPECT_TRUE(JsonParser::Parse(s, &doc)) << s;
    return doc;
}

struct QelConventions : ::testing::Test {
    ScratchDir dir;
    std::string demo = dir.File("demo");

    void SetUp() override { ASSERT_EQ(RunQel({"demo", demo}).status, 0); }
    std::string F(const std::string& name) const { return demo + "/" + name; }
    // The value of "label: value" in a listing.
    static std::string Field(const std::string& out, const std::string& label)
    {
        size_t at = out.find(label + ":");
        if (at == std::string::npos) return "";
        at = out.find_first_not_of(' ', at + label.size() + 1);
        return out.substr(at, out.find('\n', at) - at);
    }
};

TEST_F(QelConventions, OptionsAreReadTheSameWayByEveryCommand)
{
    // An unknown option is a usage error naming it, for every command and action.
    const std::vector<std::vector<std::string>> commands = {
        {"info"},           {"rbf", "info"},     {"rbf", "extract"}, {"rbf", "create"},  {"rbf", "add"},
        {"rbf", "tail"},    {"xring", "info"},   {"xring", "extract"}, {"log", "info"},  {"log", "dump"},
        {"pick", "info"},   {"pick", "dump"},    {"map", "info"},    {"map", "convert"}, {"ini"},
        {"packet", "dump"}, {"xblock", "dump"},  {"station", "lookup"}, {"station", "info"}, {"time"},
        {"config", "show"},
        {"demo"},
    };
    for (auto args : commands) {
        args.push_back("--frob");
        args.push_back(F("DEMO.HHZ.rbf"));
        QelResult r = RunQel(args);
        EXPECT_EQ(r.status, 2) << args[0] << " " << args[1];
        EXPECT_EQ(r.err.rfind("qel " + args[0] + ": unknown option '--frob'\nTry 'qel help " + args[0] + "'.\n", 0), 0u)
            << r.err;
        EXPECT_EQ(r.out, "");
        // -h and --help answer on every command, before anything else is looked at.
        for (const char* help : {"-h", "--help"}) {
            QelResult h = RunQel({args[0], help});
            EXPECT_EQ(h.status, 0) << args[0];
            EXPECT_EQ(h.out.rfind("usage: qel ", 0), 0u) << args[0] << h.out;
        }
    }
    EXPECT_FALSE(fs::exists(fs::path(demo) / "--frob"));

    // "--" ends the options: a file named like an option can be given.
    fs::copy_file(F("qel.ini"), F("-odd.ini"));
    QelResult r = RunQel({"ini", "--count", "--", F("-odd.ini")});
    EXPECT_EQ(r.status, 0) << r.err;
    r = RunQel({"ini", "--count", "-odd.ini"}, demo);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("qel ini: unknown option '-odd.ini'", 0), 0u) << r.err;

    // help about help, and a mistyped command's nearest name.
    r = RunQel({"help", "help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: qel ", 0), 0u);
    struct Typo {
        std::vector<std::string> args;
        std::string err;
    } typos[] = {
        {{"rbff", "info"}, "qel: unknown command 'rbff'; did you mean 'rbf'?\nTry 'qel help'.\n"},
        {{"pik"}, "qel: unknown command 'pik'; did you mean 'pick'?\nTry 'qel help'.\n"},
        {{"help", "xrign"}, "qel help: unknown command 'xrign'; did you mean 'xring'?\nTry 'qel help help'.\n"},
        {{"zzzzzzzz"}, "qel: unknown command 'zzzzzzzz'\nTry 'qel help'.\n"},
    };
    for (const Typo& t : typos) {
        r = RunQel(t.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, t.err);
    }

    // -q leaves only what was asked for: no confirmations.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-q", "rbf", "extract", "--out", F("p.pkt"), F("DEMO.HHZ.rbf")},
             {"rbf", "create", "--quiet", "--kind", "44", "--packet", "221", "--size", "50528", F("DEMO.HHZ.rbf")},
             {"-q", "config", "write", F("c.ini")},
             {"-q", "map", "convert", F("island.map"), F("i.txt")},
         }) {
        r = RunQel(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "") << args[1];
    }
}

TEST_F(QelConventions, ListingsTakeJson)
{
    struct Case {
        std::vector<std::string> args;
        std::string kind;
    } cases[] = {
        {{"rbf", "info", "--json", F("DEMO.HHZ.rbf"), F("DEMO.HHN.rbf")}, "ring-buffer file"},
        {{"xring", "info", "--json", F("HHZ.xrb")}, "X-block ring buffer"},
        {{"log", "info", "--json", F("acquisition.log")}, "log buffer"},
        {{"pick", "info", "--json", F("analysis.pik")}, "pick file"},
        {{"map", "info", "--json", F("island.map")}, "compiled map file"},
        {{"station", "info", "--json", F("stations.txt")}, "station file"},
    };
    for (const Case& c : cases) {
        QelResult r = RunQel(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        Json doc = ParseJson(r.out);
        ASSERT_EQ(doc.kind, Json::kArray) << r.out;
        EXPECT_EQ(doc[0]["kind"].text, c.kind);
        // The same summary as qel info's.
        QelResult info = RunQel({"info", "--json", c.args[3]});
        EXPECT_EQ(r.out.substr(0, info.out.size() - 3), info.out.substr(0, info.out.size() - 3)) << c.kind;
    }
    QelResult r = RunQel({"rbf", "info", "--json", F("HHZ.xrb")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qel rbf: " + F("HHZ.xrb") + ": not a ring-buffer file\n");
    EXPECT_EQ(ParseJson(r.out)[0]["error"].text, "not a ring-buffer file");
}

TEST_F(QelConventions, TimesAsPeopleWriteThem)
{
    // Every form names the same instant, 2023-11-14 22:16:40.5 UTC.
    for (const char* text : {"2023-11-14T22:16:40.5Z", "2023-11-14 22:16:40.5", "2023-11-14T23:16:40.5+01:00",
                             "2023-11-14T17:16:40,5-0500", "2023-318T22:16:40.5", "2023-318 22:16:40.5Z",
                             "2023,318,22:16:40.5", "2023-11-14_22:16:40.5", "1700000200.5"}) {
        QelResult r = RunQel({"time", text});
        ASSERT_EQ(r.status, 0) << text << r.err;
        EXPECT_EQ(Field(r.out, "seconds"), "1700000200.5000") << text;
        EXPECT_EQ(Field(r.out, "ISO 8601"), "2023-11-14T22:16:40.500000Z") << text;
    }
    // One rounding rule: to the nearest 0.1 ms as text and as seconds, to the microsecond in ISO.
    QelResult r = RunQel({"time", "1700000200.123456"});
    EXPECT_EQ(Field(r.out, "seconds"), "1700000200.1235");
    EXPECT_EQ(Field(r.out, "main form"), "2023-11-14_22:16:40.1235");
    EXPECT_EQ(Field(r.out, "ISO 8601"), "2023-11-14T22:16:40.123456Z");

    struct Bad {
        std::string text, err;
    } bad[] = {
        {"2023-11-14T24:00:00Z", "qel time: '2023-11-14T24:00:00Z' (ISO 8601): hour out of range\n"},
        {"2023-02-29T00:00:00Z", "qel time: '2023-02-29T00:00:00Z' (ISO 8601): day out of range\n"},
        {"2023-366T00:00:00", "qel time: '2023-366T00:00:00' (ISO 8601 day of year): day of year out of range\n"},
        {"2023,318,22:61:00", "qel time: '2023,318,22:61:00' (year,day of year): minute out of range\n"},
        {"2023-11-14T22:16:40+25:00", "qel time: '2023-11-14T22:16:40+25:00' (ISO 8601): offset out of range\n"},
        {"@1", "qel time: cannot read '@1' as a time: expected one of the forms of 'qel help time', "
               "e.g. 2023-11-14T22:16:40Z or 1700000200\n"},
    };
    for (const Bad& b : bad) {
        r = RunQel({"time", b.text});
        EXPECT_EQ(r.status, 1) << b.text;
        EXPECT_EQ(r.err, b.err);
    }
    // A window in ISO 8601 is the window in the main form.
    EXPECT_EQ(RunQel({"xring", "extract", "--blocks", "--start", "2023-11-14T23:00:00Z", "--end",
                      "2023-11-15T00:10:00+01:00", F("HHZ.xrb")})
                  .out,
              RunQel({"xring", "extract", "--blocks", "--start", "2023-11-14_23:00:00", "--end", "2023-11-14_23:10:00",
                      F("HHZ.xrb")})
                  .out);
    // --iso prints every time in ISO 8601.
    r = RunQel({"--iso", "rbf", "info", F("DEMO.HHZ.rbf")});
    EXPECT_EQ(Field(r.out, "first time"), "2023-11-14T22:14:54.090000Z") << r.out;
}

TEST_F(QelConventions, CommandsAgreeAboutTheSameFile)
{
    // The ring's first time: the first sample of its oldest packet, in every command.
    QelResult info = RunQel({"info", F("DEMO.HHZ.rbf")});
    QelResult rbf = RunQel({"rbf", "info", F("DEMO.HHZ.rbf")});
    QelResult table = RunQel({"rbf", "extract", F("DEMO.HHZ.rbf")});
    const std::string first = "2023-11-14_22:14:54.0900";
    EXPECT_EQ(Field(info.out, "  oldest"), first + " (1700000094.0900)");
    EXPECT_EQ(Field(rbf.out, "first time"), first);
    EXPECT_NE(table.out.find("  " + first + "  "), std::string::npos) << table.out.substr(0, 300);
    // Samples per packet: the demo's account and the packet table.
    QelResult demo = RunQel({"demo", dir.File("again")});
    EXPECT_NE(demo.out.find(": 96 samples each at 100 Hz"), std::string::npos);
    EXPECT_NE(table.out.find("   100    96  "), std::string::npos);
    // The station code, trimmed everywhere.
    EXPECT_EQ(Field(RunQel({"xring", "info", F("HHZ.xrb")}).out, "channel"), "DEMO.00.HHZ");
    EXPECT_EQ(Field(rbf.out, "station"), "DEMO.00.HHZ");
    // The pick counts: qel info and qel pick info read the file through the same reader.
    const std::string picks = Field(RunQel({"pick", "info", F("analysis.pik")}).out, "unassociated picks");
    EXPECT_EQ(Field(RunQel({"info", F("analysis.pik")}).out, "unassociated picks"), picks);
    EXPECT_FALSE(picks.empty());

    // One verdict on a damaged file: what qel info says, every command says.
    struct Cut {
        std::string file;
        uintmax_t size;
        std::vector<std::string> command;
    } cuts[] = {
        {"DEMO.HHZ.rbf", 40000, {"rbf", "info"}},  {"DEMO.HHN.rbf", 40000, {"rbf", "extract"}},
        {"HHZ.xrb", 100000, {"xring", "info"}},    {"acquisition.log", 1000, {"log", "info"}},
        {"analysis.pik", 5000, {"pick", "info"}},
    };
    for (const Cut& c : cuts) {
        fs::resize_file(F(c.file), c.size);
        QelResult i = RunQel({"info", F(c.file)});
        ASSERT_EQ(i.status, 1) << c.file;
        const std::string why = i.err.substr(i.err.find(": ", i.err.find(F(c.file))) + 2);
        std::vector<std::string> args = c.command;
        args.push_back(F(c.file));
        QelResult r = RunQel(args);
        EXPECT_EQ(r.status, 1) << c.file;
        // "qel info: FILE: KIND: reason" and "qel CMD: FILE: reason"
        EXPECT_EQ(r.err, "qel " + c.command[0] + ": " + F(c.file) + ": " + why.substr(why.find(": ") + 2)) << i.err;
    }
}

TEST_F(QelConventions, ErrorsSayWhatHappenedOnce)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        // A read-only command on a missing file says it is missing, and names it once.
        {{"rbf", "info", F("none.rbf")}, "qel rbf: " + F("none.rbf") + ": No such file or directory\n"},
        {{"xring", "extract", F("none.xrb")}, "qel xring: " + F("none.xrb") + ": No such file or directory\n"},
        {{"rbf", "info", F("HHZ.xrb")}, "qel rbf: " + F("HHZ.xrb") + ": not a ring-buffer file\n"},
        {{"xring", "info", F("DEMO.HHZ.rbf")}, "qel xring: " + F("DEMO.HHZ.rbf") + ": not an X-block ring buffer\n"},
        {{"pick", "info", F("qel.ini")}, "qel pick: " + F("qel.ini") + ": not a pick file\n"},
        // A channel that is not in the station file is not a read failure.
        {{"station", "lookup", F("stations.txt"), "NONE.00.BHZ"},
         "qel station: " + F("stations.txt") + ": no channel NONE.00.BHZ in the file\n"},
    };
    for (const Case& c : cases) {
        QelResult r = RunQel(c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
    }
    // A ring whose station description has a damaged record tag: the words, and with
    // --verbose the library's number too.
    {
        std::fstream f(F("DEMO.HHZ.rbf"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(500);
        f.write("\xff\xff\xff\xff\xff\xff\xff\xff", 8);
    }
    const std::string damaged = "qel rbf: " + F("DEMO.HHZ.rbf") + ": the station description: a record tag is damaged";
    QelResult r = RunQel({"rbf", "info", F("DEMO.HHZ.rbf")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, damaged + "\n");
    r = RunQel({"--verbose", "rbf", "info", F("DEMO.HHZ.rbf")});
    EXPECT_EQ(r.err, damaged + " [status 25052]\n");

    // A damaged X-block's times are said to be none, not printed as 45-digit numbers.
    std::string blocks(4104, '\0');
    qel::StoreBE64(&blocks[24], qel::BitsFromDouble(1.5e45));
    qel::StoreBE64(&blocks[56], qel::BitsFromDouble(-2.0));
    const std::string bad = dir.Write("bad.xbl", blocks);
    r = RunQel({"xblock", "dump", bad});
    EXPECT_NE(r.out.find("  start (not a time: 1.5e+45)\n  end   (not a time: -2)\n"), std::string::npos) << r.out;
}

TEST_F(QelConventions, InfoKnowsEveryKindOfFileTheSystemMakes)
{
    ASSERT_EQ(RunQel({"rbf", "extract", "--out", F("packets.bin"), F("DEMO.HHZ.rbf")}).status, 0);
    ASSERT_EQ(RunQel({"xring", "extract", "--out", F("blocks.bin"), F("HHZ.xrb")}).status, 0);
    std::string daily;
    for (const auto& e : fs::directory_iterator(demo))
        if (e.path().filename().string().rfind("QELDEMO.", 0) == 0) daily = e.path().string();
    struct Case {
        std::string file, kind, line;
    } cases[] = {
        {F("stations.txt"), "station file", "  code:      MIRA.00.EHZ\n"},
        {F("sts2.rsp"), "response file", "gains:        40\n"},
        {daily, "daily log file", "entries: 1\n"},
        {F("packets.bin"), "file of wire packets", "packets:        215\n"},
        {F("blocks.bin"), "file of X-blocks", "blocks:        64\n"},
    };
    for (const Case& c : cases) {
        QelResult r = RunQel({"info", c.file});
        EXPECT_EQ(r.status, 0) << c.file << r.err;
        EXPECT_EQ(Field(r.out, "kind"), c.kind) << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    }
    // A packet file cut inside a packet is no longer one.
    fs::resize_file(F("packets.bin"), 221 * 10 + 5);
    EXPECT_EQ(RunQel({"info", F("packets.bin")}).err, "qel info: " + F("packets.bin") + ": not a file of a kind qel knows\n");
}

TEST_F(QelConventions, SamplesOfPacketRings)
{
    // Every packet's time stamp holds the sample before its own: the sample the packet before
    // ended on, which the decoded differences must reach.
    ASSERT_EQ(RunQel({"rbf", "extract", "--out", F("packets.bin"), F("DEMO.HHZ.rbf")}).status, 0);
    QelResult dump = RunQel({"packet", "dump", "--size", "221", F("packets.bin")});
    QelResult r = RunQel({"rbf", "extract", "--samples", F("DEMO.HHZ.rbf")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("channel DEMO.00.HHZ\n", 0), 0u);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + 215 * 96);
    size_t checked = 0;
    for (size_t at = dump.out.find("  time "); at != std::string::npos; at = dump.out.find("  time ", at + 1)) {
        const std::string time = dump.out.substr(at + 7, 24);
        const size_t fs = dump.out.find("  first sample ", at) + 15;
        const std::string first = dump.out.substr(fs, dump.out.find('\n', fs) - fs);
        const size_t line = r.out.find("\n" + time + " ");
        if (line == std::string::npos) continue;  // the oldest packet's sample 0 is not in the ring
        EXPECT_EQ(r.out.substr(line + 26, r.out.find('\n', line + 1) - line - 26), first) << time;
        ++checked;
    }
    EXPECT_EQ(checked, 214u);

    // Several rings: each after its channel line; the window holds the samples inside it.
    r = RunQel({"rbf", "extract", "--samples", "--start", "2023-11-14T22:15:00Z", "--end", "2023-11-14T22:15:01Z",
                F("DEMO.HHZ.rbf"), F("DEMO.HHN.rbf")});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t second = r.out.find("channel DEMO.00.HHN\n");
    ASSERT_NE(second, std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.begin() + long(second), '\n'), 1 + 101);
    EXPECT_NE(r.out.find("\n2023-11-14_22:15:01.0000 "), std::string::npos);
    EXPECT_EQ(RunQel({"rbf", "extract", "--samples", "--out", F("x"), F("DEMO.HHZ.rbf")}).status, 2);

    // The packet table of several rings names each line's channel; info takes several rings.
    r = RunQel({"rbf", "extract", "--start", "2023-11-14T22:15:00Z", "--end", "2023-11-14T22:15:00Z",
                F("DEMO.HHZ.rbf"), F("DEMO.HHN.rbf"), F("DEMO.HHE.rbf")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("channel          slot", 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + 3) << r.out;
    for (const char* c : {"\nDEMO.00.HHZ ", "\nDEMO.00.HHN ", "\nDEMO.00.HHE "})
        EXPECT_NE(r.out.find(c), std::string::npos) << c << r.out;
    r = RunQel({"rbf", "info", F("DEMO.HHZ.rbf"), F("DEMO.HHE.rbf")});
    EXPECT_EQ(Field(r.out.substr(r.out.find("\n\n")), "station"), "DEMO.00.HHE");
}

TEST_F(QelConventions, SettingsShownAreSettingsRead)
{
    // What config show prints, --config reads: the same settings come out again.
    const std::string window = dir.Write("w.ini", "[ qel ]\n[ Qel ]\n  Start = \"2023-11-14T23:00:00Z\"\n  TailLines = 3\n");
    QelResult shown = RunQel({"--config", window, "config", "show"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const std::string file = dir.Write("shown.ini", shown.out);
    EXPECT_EQ(RunQel({"--config", file, "config", "show"}).out, shown.out);
    // Without --config the default file is read when there is one.
    fs::create_directories(dir.File("xdg/qel"));
    fs::copy_file(file, dir.File("xdg/qel/qel.ini"));
    QelResult r = RunQel({"config", "show"}, "", {"", "", "XDG_CONFIG_HOME=" + (dir.File("xdg")) + " "});
    EXPECT_EQ(r.out, shown.out);
    fs::create_directories(dir.File("home/.config/qel"));
    fs::copy_file(file, dir.File("home/.config/qel/qel.ini"));
    r = RunQel({"config", "show"}, "", {"", "", "env -u XDG_CONFIG_HOME HOME=" + (dir.File("home")) + " "});
    EXPECT_EQ(r.out, shown.out);
    r = RunQel({"config", "show"}, "", {"", "", "env -u XDG_CONFIG_HOME HOME=" + (dir.File("nohome")) + " "});
    EXPECT_NE(r.out, shown.out);
    EXPECT_NE(r.out.find("TailLines = 10"), std::string::npos) << r.out;
}

TEST_F(QelConventions, CtrlCEndsAFollowingCommandWith130)
{
    QelResult r = RunQel({"rbf", "tail", "--interval", "20", F("DEMO.HHZ.rbf")}, "",
                         {"", "", "timeout --preserve-status -s INT 0.5 "});
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.out.find("last sample"), std::string::npos);
}

}  // namespace
