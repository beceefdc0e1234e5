// The qel tool and the files it is given: it never destroys one (an output that is an input, an
// existing file that is not the ring to reuse, a write that fails half way), never waits on a
// file that is not a regular one, and takes "-" for the standard streams everywhere.
#include "support/run_qel.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

using qeltest::ScratchDir;
namespace fs = std::filesystem;

namespace {

// The demo's files (made by the libraries) in a scratch directory.
struct QelFiles : ::testing::Test {
    ScratchDir dir;
    std::string demo = dir.File("demo");

    void SetUp() override { ASSERT_EQ(RunQel({"demo", demo}).status, 0); }
    std::string F(const std::string& name) const { return demo + "/" + name; }
    static std::string Read(const std::string& f) { return ScratchDir::Read(f); }
    // The names in the demo directory: a failed command leaves no temporary file behind.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(demo)) v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }
};

TEST_F(QelFiles, AnOutputThatIsAnInputIsRefused)
{
    ASSERT_EQ(link(F("analysis.pik").c_str(), F("same.pik").c_str()), 0);
    ASSERT_EQ(symlink("DEMO.HHZ.rbf", F("ring-link").c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        std::string file, err;
    } cases[] = {
        {{"pick", "dump", F("analysis.pik"), F("analysis.pik")}, "analysis.pik",
         "qel pick: " + F("analysis.pik") + ": the output is the pick file itself\n"},
        // Another name of the same file: a hard link.
        {{"pick", "dump", F("analysis.pik"), F("same.pik")}, "analysis.pik",
         "qel pick: " + F("same.pik") + ": the output is the pick file itself\n"},
        {{"pick", "merge", F("analysis.pik"), F("same.pik")}, "analysis.pik",
         "qel pick: " + F("same.pik") + ": OTHER is FILE itself\n"},
        {{"rbf", "extract", "--out", F("ring-link"), F("DEMO.HHZ.rbf")}, "DEMO.HHZ.rbf",
         "qel rbf: " + F("ring-link") + ": the output is the ring itself\n"},
        {{"rbf", "add", F("DEMO.HHZ.rbf"), F("ring-link")}, "DEMO.HHZ.rbf",
         "qel rbf: " + F("ring-link") + ": PACKETS is the ring itself\n"},
        {{"map", "convert", F("island.map"), F("island.map")}, "island.map",
         "qel map: " + F("island.map") + ": the output is the input itself\n"},
    };
    for (const Case& c : cases) {
        const std::string before = Read(F(c.file));
        QelResult r = RunQel(c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(Read(F(c.file)), before) << c.err;
    }
}

TEST_F(QelFiles, CreateReplacesOnlyARingOfItsShapeOrWithForce)
{
    // The demo's rings: header 44, 221-byte packets, 50528 bytes (215 slots).
    auto create = [&](const std::string& file, std::vector<std::string> more) {
        std::vector<std::string> args = {"rbf", "create", "--kind", "44", "--packet", "221", "--size", "50528"};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(file);
        return RunQel(args);
    };
    const std::string shape = "exists and is not a ring of header kind 44, 221-byte packets and 215 slots; "
                              "not replaced (--force replaces it)\n";
    RunQel({"rbf", "extract", "--out", F("packets.pkt"), F("DEMO.HHZ.rbf")});
    struct Case {
        std::string file;
        std::vector<std::string> options;
    } cases[] = {
        {"analysis.pik", {}},
        {"packets.pkt", {}},
        {"HHZ.xrb", {}},
        {"DEMO.HHN.rbf", {"--kind", "43"}},         // another header kind
        {"DEMO.HHN.rbf", {"--packet", "512"}},      // another packet size
        {"DEMO.HHN.rbf", {"--size", "60000"}},      // another capacity
    };
    for (const Case& c : cases) {
        const std::string before = Read(F(c.file));
        QelResult r = create(F(c.file), c.options);
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_NE(r.err.find("qel rbf: " + F(c.file) + ": exists and is not a ring of header kind "), std::string::npos)
            << r.err;
        EXPECT_EQ(Read(F(c.file)), before) << c.file;
    }
    EXPECT_EQ(create(F("analysis.pik"), {}).err, "qel rbf: " + F("analysis.pik") + ": " + shape);

    // A ring of the shape is reused: its packets and its whole description stay, only what is
    // given changes.
    QelResult r = create(F("DEMO.HHZ.rbf"), {});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, F("DEMO.HHZ.rbf") + ": 215 slots of 221 bytes, 215 packets held\n");
    r = RunQel({"rbf", "info", F("DEMO.HHZ.rbf")});
    for (const char* line : {"station:       DEMO.00.HHZ\n", "site:          Demo vault\n", "network:       QL\n",
                             "sample rate:   100 per second\n", "ident:         0x51454c00\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    ASSERT_EQ(create(F("DEMO.HHZ.rbf"), {"--site", "New vault"}).status, 0);
    r = RunQel({"rbf", "info", F("DEMO.HHZ.rbf")});
    EXPECT_NE(r.out.find("site:          New vault\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("station:       DEMO.00.HHZ\n"), std::string::npos) << r.out;

    // --force replaces what is not such a ring.
    r = create(F("analysis.pik"), {"--force", "--station", "NEW.00.HHZ"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, F("analysis.pik") + ": 215 slots of 221 bytes, 0 packets held\n");
    EXPECT_NE(RunQel({"rbf", "info", F("analysis.pik")}).out.find("station:       NEW.00.HHZ\n"), std::string::npos);
}

TEST_F(QelFiles, WriteErrorsFailAndLeaveNoCutFile)
{
    // A full output device: every command that writes says so and fails.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } full[] = {
        {{"xring", "extract", F("HHZ.xrb")}, "qel: standard output: No space left on device\n"},
        {{"rbf", "extract", "--out", "-", F("DEMO.HHZ.rbf")}, "qel rbf: standard output: No space left on device\n"},
        {{"rbf", "extract", F("DEMO.HHZ.rbf")}, "qel: standard output: No space left on device\n"},
        {{"pick", "dump", F("analysis.pik")}, "qel pick: standard output: No space left on device\n"},
        {{"pick", "info", F("analysis.pik")}, "qel: standard output: No space left on device\n"},
        {{"config", "show"}, "qel config: standard output: No space left on device\n"},
        {{"config", "write", "/dev/full"}, "qel config: /dev/full: No space left on device\n"},
        {{"rbf", "extract", "--out", "/dev/full", F("DEMO.HHZ.rbf")}, "qel rbf: /dev/full: No space left on device\n"},
    };
    for (const Case& c : full) {
        QelResult r = RunQel(c.args, "", {"", "/dev/full", ""});
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
    }

    // A file size limit cuts every output of more than 512 bytes: the old content stays and no
    // temporary file is left.
    const std::string limit = "trap '' XFSZ; ulimit -f 1; ";
    const std::string old = "[ old ]\n";
    std::ofstream(F("out.ini")) << old;
    const auto names = Names();
    struct Cut {
        std::vector<std::string> args;
        std::string out, err;
    } cut[] = {
        {{"pick", "dump", F("analysis.pik"), F("out.ini")}, "out.ini", "qel pick: " + F("out.ini") + ": File too large\n"},
        {{"rbf", "extract", "--out", F("out.ini"), F("DEMO.HHZ.rbf")}, "out.ini",
         "qel rbf: " + F("out.ini") + ": File too large\n"},
        {{"map", "convert", F("island.map"), F("out.ini")}, "out.ini", ""},
        {{"pick", "dump", F("analysis.pik"), F("new.ini")}, "new.ini", "qel pick: " + F("new.ini") + ": File too large\n"},
    };
    for (const Cut& c : cut) {
        QelResult r = RunQel(c.args, "", {"", "", limit});
        EXPECT_EQ(r.status, 1) << r.err;
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_EQ(Read(F(c.out)), c.out == "out.ini" ? old : "") << c.out;
        EXPECT_EQ(Names(), names);
    }
}

TEST_F(QelFiles, FilesThatAreNotRegularAreRefusedAtOnce)
{
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Nothing ever writes the FIFO: a command that opened it would wait for ever, and the
    // timeout would end it with status 124.
    const std::vector<std::vector<std::string>> commands = {
        {"info", "@"},           {"rbf", "info", "@"},      {"rbf", "extract", "@"},
        {"rbf", "add", F("DEMO.HHZ.rbf"), "@"}, {"rbf", "tail", "@"}, {"xring", "info", "@"},
        {"log", "info", "@"},    {"pick", "info", "@"},     {"pick", "dump", "@"},
        {"map", "info", "@"},    {"ini", "--count", "@"},   {"packet", "dump", "@"},
        {"xblock", "dump", "@"}, {"station", "lookup", "@", "PORT.00.BHZ"}, {"--config", "@", "time", "now"},
    };
    for (const std::string& file : {fifo, std::string("/dev/zero")}) {
        const std::string why = file == fifo ? "not a regular file (a FIFO)" : "not a regular file (a character device)";
        for (auto args : commands) {
            for (auto& a : args)
                if (a == "@") a = file;
            QelResult r = RunQel(args, "", {"", "", "timeout 10 "});
            EXPECT_EQ(r.status, 1) << args[0] << " " << args[1];
            EXPECT_NE(r.err.find(": " + file + ": " + why + "\n"), std::string::npos) << r.err;
        }
    }
}

TEST_F(QelFiles, DashIsTheStandardStream)
{
    // Wire packets to standard output are the bytes written to a file.
    ASSERT_EQ(RunQel({"rbf", "extract", "--out", F("packets.pkt"), F("DEMO.HHZ.rbf")}).status, 0);
    QelResult r = RunQel({"rbf", "extract", "--out", "-", F("DEMO.HHZ.rbf")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Read(F("packets.pkt")));
    EXPECT_FALSE(fs::exists(dir.File("-")));

    // ... and packets from standard input are added like those of a file.
    ASSERT_EQ(RunQel({"rbf", "create", "--kind", "44", "--packet", "221", "--size", "60000", F("copy.rbf")}).status, 0);
    r = RunQel({"rbf", "add", F("copy.rbf"), "-"}, "", {F("packets.pkt"), "", ""});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, F("copy.rbf") + ": 215 packets added\n");

    // The INI text of a pick file, to standard output or a file, is the same (its header line
    // names the file without its last extension).
    ASSERT_EQ(RunQel({"pick", "dump", F("analysis.pik"), F("analysis.pik.ini")}).status, 0);
    r = RunQel({"pick", "dump", F("analysis.pik"), "-"});
    EXPECT_EQ(r.out, Read(F("analysis.pik.ini")));
    EXPECT_EQ(RunQel({"pick", "dump", F("analysis.pik")}).out, Read(F("analysis.pik.ini")));

    // Files read from standard input.
    struct Case {
        std::vector<std::string> args;
        std::string in, line;
    } cases[] = {
        {{"pick", "info", "-"}, "analysis.pik", "events:             "},
        {{"map", "info", "-"}, "island.map", "form:     compiled\n"},
        {{"ini", "--count", "-"}, "qel.ini", " sections, "},
        {{"info", "-"}, "DEMO.HHZ.rbf", " ring-buffer file\n"},
        {{"map", "convert", "--ascii", "-", "-"}, "island.map", "\n"},
    };
    for (const Case& c : cases) {
        r = RunQel(c.args, "", {F(c.in), "", ""});
        EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    }
    EXPECT_FALSE(fs::exists(dir.File("-")));
    EXPECT_FALSE(fs::exists(fs::current_path() / "-"));
}

TEST_F(QelFiles, ValuesThatCannotBeHonouredAreRefused)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"rbf", "create", "--size", "3000", F("r.rbf")}, 2,
         "qel rbf: --size 3000 holds no packet of 1024 bytes (at least 3076 bytes are needed)\n"},
        {{"rbf", "create", "--packet", "10", F("r.rbf")}, 2,
         "qel rbf: --packet '10' is not a packet size of 17 to 65535 bytes\n"},
        {{"rbf", "create", "--packet", "65536", F("r.rbf")}, 2,
         "qel rbf: --packet '65536' is not a packet size of 17 to 65535 bytes\n"},
        {{"rbf", "create", "--rate", "nan", F("r.rbf")}, 2, "qel rbf: --rate 'nan' is not a sample rate in Hz\n"},
        {{"rbf", "create", "--size", "-5", F("r.rbf")}, 2, "qel rbf: --size '-5' is not a size in bytes\n"},
        {{"rbf", "tail", "--lines", "x", F("DEMO.HHZ.rbf")}, 2, "qel rbf: --lines 'x' is not a number\n"},
    };
    for (const Case& c : cases) {
        QelResult r = RunQel(c.args);
        EXPECT_EQ(r.status, c.status) << c.err;
        EXPECT_EQ(r.err.substr(0, r.err.find("Try '")), c.err);
    }
    EXPECT_FALSE(fs::exists(F("r.rbf")));

    // A misspelt settings key is named, with the keys there are.
    const std::string ini = dir.Write("typo.ini", "[ qel ]\n[ Qel ]\n  TailLine = 5\n");
    QelResult r = RunQel({"--config", ini, "time", "now"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qel config: " + ini +
                         ": unknown key 'TailLine' in [ Qel ] (the keys are Format, Start, End, TailLines, Progress)\n");
}

}  // namespace
