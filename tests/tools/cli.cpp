// The qel tool's common interface: help for every command, usage errors, one reader for times,
// long options in both spellings, the --config settings and progress lines on a terminal.
#include "support/rbf_fixture.h"
#include "support/run_qel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Runs qel with standard error on a new pseudo-terminal (standard output to /dev/null) and
// returns what the terminal received.
std::string RunOnTerminal(const std::vector<std::string>& args)
{
    // The terminal has to be granted and unlocked before its slave side can be opened, hence the
    // order of the three calls. O_NOCTTY keeps the new terminal from becoming the controlling
    // terminal of the test program.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        // Callers also compare the result with an empty string, so a missing terminal is recorded
        // as a failure here and cannot pass for a quiet run.
        ADD_FAILURE() << "no pseudo-terminal";
        return "";
    }
    // ptsname returns a pointer to storage that a later call may overwrite, so the name is copied
    // before the fork.
    std::string slaveName = ptsname(master);
    pid_t pid = fork();
    if (pid == 0) {
        // The slave side is opened in the child and not in the parent. If the parent held it open
        // too, the read loop below would wait forever instead of getting EIO when the child ends.
        int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
        int null = open("/dev/null", O_WRONLY);
        // _exit, unlike exit, skips the exit handlers and the stdio buffers copied from the test
        // program, which would otherwise run or be written twice.
        if (slave < 0 || null < 0) _exit(127);
        dup2(slave, 2);
        dup2(null, 1);
        close(master);
        // execv wants an array of writable pointers ended by a null pointer. The pointers refer to
        // exe and to the strings in args, which both live until the call.
        std::vector<char*> argv;
        std::string exe = QEL_BINARY_DIR "/tools/qel";
        argv.push_back(exe.data());
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        // Reached when execv fails; the parent then sees status 127 and its check for status 0
        // reports it.
        _exit(127);
    }
    std::string got;
    char buf[4096];
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // EIO once the child has closed the terminal
    }
    int status = 0;
    // The child is waited for after its output is drained. In the opposite order a child with more
    // to say than the terminal buffers would block in its write, and both processes would hang.
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << got;
    return got;
}

// The tests share one scratch directory, holding a demo data set and a small packet ring, that is
// made once for the whole suite. Tests read those two and write their own files under other names,
// so they do not depend on the order they run in.
class QelCli : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp replaces the six X's in place, so it needs a writable string, and dir_ is set
        // from that string after the call.
        std::string tmpl = (fs::temp_directory_path() / "qelcli.XXXXXX").string();
        ASSERT_TRUE(mkdtemp(tmpl.data()));
        dir_ = tmpl;
        QelResult r = RunQel({"demo", (dir_ / "demo").string()});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // A ring of 100 slots with packets stamped 1000000100 .. 1000000149.
        YFILE yf;
        qeltest::MakeYFile(&yf);
        HRBF h = nullptr;
        // The size is 2048 bytes plus 100 slots of one packet and 4 bytes each.
        ASSERT_EQ(RbfCreateRingBuffer(File("ring").c_str(), 2048 + 100 * (qeltest::kPacketSize + 4), 0,
                                      qeltest::kPacketSize, &yf, &h, TRUE),
                  0u);
        YflFree(&yf);
        // Fifty packets one second apart fill half of the 100 slots, so none is overwritten and
        // the whole span can be asked for.
        for (uint32_t k = 0; k < 50; ++k)
            ASSERT_EQ(RbfAddPacket(h, qeltest::MakePacket(1000000100 + k, k).data()), 0u);
        // The ring is closed before a test runs qel on its file.
        RbfCloseRingBuffer(h);
    }
    static void TearDownTestSuite()
    {
        // With an error_code, remove_all reports a failure through ec instead of throwing out of
        // the teardown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    static std::string File(const char* name) { return (dir_ / name).string(); }
    static std::string Xring() { return (dir_ / "demo" / "HHZ.xrb").string(); }
    // Writes body as the settings of the [ Qel ] section and returns the file's path. The
    // temporary stream is destroyed at the end of its statement, so the text is on file before qel
    // is started.
    static std::string Config(const std::string& name, const std::string& body)
    {
        std::string path = File(name.c_str());
        std::ofstream(path) << "[ qel ]\n[ Qel ]\n" << body;
        return path;
    }
    // Takes the names from qel's own help, so that a new command is covered by the tests without a
    // change here. The list runs from the line after "Commands:" to the next empty line.
    static std::vector<std::string> CommandNames()
    {
        QelResult r = RunQel({"help"});
        std::istringstream in(r.out);
        std::string line;
        std::vector<std::string> names;
        bool fList = false;
        while (std::getline(in, line)) {
            if (line == "Commands:") fList = true;
            else if (fList && line.empty()) break;
            else if (fList) names.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
        return names;
    }
    static inline fs::path dir_;
};

TEST_F(QelCli, EveryCommandHasHelpBothWays)
{
    std::vector<std::string> names = CommandNames();
    // These names must be found, because an empty list from CommandNames would let the loop below
    // pass without checking anything.
    for (const char* must : {"config", "demo", "info", "ini", "log", "map", "packet", "pick", "rbf", "station",
                             "time", "xblock", "xring"})
        EXPECT_NE(std::find(names.begin(), names.end(), must), names.end()) << must;
    for (const std::string& name : names) {
        QelResult help = RunQel({"help", name});
        ASSERT_EQ(help.status, 0) << name;
        // rfind with position 0 can match only at the start, so a result of 0 means that the text
        // begins with the phrase.
        EXPECT_EQ(help.out.rfind("usage: qel ", 0), 0u) << help.out;
        // The spaces around the name keep a short one such as "ini" from being found inside a
        // longer word.
        EXPECT_NE(help.out.find(" " + name + " "), std::string::npos) << help.out;
        QelResult dash = RunQel({name, "--help"});
        EXPECT_EQ(dash.status, 0) << name;
        EXPECT_EQ(dash.out, help.out) << name;
        EXPECT_EQ(RunQel({name, "-h"}).out, help.out) << name;
    }
    QelResult r = RunQel({"help", "nosuch"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("unknown command 'nosuch'"), std::string::npos);
    EXPECT_EQ(RunQel({"nosuch"}).status, 2);
    EXPECT_EQ(RunQel({}).status, 2);
    r = RunQel({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--config FILE"), std::string::npos);
}

TEST_F(QelCli, UsageErrorsExitTwoAndPointToHelp)
{
    for (const std::string& name : CommandNames()) {
        if (name == "demo") continue;  // runs in ./qel-demo without arguments
        QelResult r = RunQel({name});
        EXPECT_EQ(r.status, 2) << name << ": " << r.err;
        EXPECT_EQ(r.err.rfind("qel " + name + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("Try 'qel help " + name + "'."), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << name;
    }
    // Each message starts with the command and leaves out the action: "xring extract" reports as
    // "qel xring". Options that need a value are put last, so nothing follows that could be taken
    // for it.
    struct Case {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"info", "--frob", "x"}, "qel info: unknown option '--frob'"},
        {{"xring", "extract", "--frob", "x"}, "qel xring: unknown option '--frob'"},
        {{"rbf", "extract", "--start"}, "qel rbf: option '--start' needs a value"},
        {{"packet", "dump", "--size"}, "qel packet: option '--size' needs a value"},
        {{"station", "lookup", "--responses"}, "qel station: option '--responses' needs a value"},
        {{"config", "write"}, "qel config: write needs OUT"},
    };
    for (const Case& c : cases) {
        QelResult r = RunQel(c.args);
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    }
}

TEST_F(QelCli, EveryTimeFormNamesTheSameWindow)
{
    // 2023-11-14 is day 318 of its year.
    const std::vector<std::pair<std::string, std::string>> windows = {
        {"2023-11-14_23:01:00", "2023-11-14_23:01:30"},
        {"2023.318_23:01:00", "2023.318.23:01:30.0"},
        {"1700002860", "1700002890.0"},
        {"20231114.230100", "20231114.230130"},
        {"2023-11-14 23:01:00", "2023-11-14T23:01:30"},
    };
    // The first pair gives the reference output. The check for three lines below makes sure that
    // the later comparisons are not between empty texts.
    QelResult first = RunQel({"xring", "extract", "--blocks", "--start", windows[0].first, "--end", windows[0].second, Xring()});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(std::count(first.out.begin(), first.out.end(), '\n'), 3) << first.out;
    for (const auto& w : windows) {
        QelResult r = RunQel({"xring", "extract", "--blocks", "--start", w.first, "--end", w.second, Xring()});
        EXPECT_EQ(r.status, 0) << w.first << r.err;
        EXPECT_EQ(r.out, first.out) << w.first;
        r = RunQel({"xring", "extract", "--blocks", "--start=" + w.first, "--end=" + w.second, Xring()});
        EXPECT_EQ(r.out, first.out) << w.first;
        r = RunQel({"time", w.first});
        EXPECT_NE(r.out.find("seconds:      1700002860.0000\n"), std::string::npos) << w.first << r.out << r.err;
    }
    // The packet ring: positional START END and the options read the same forms.
    QelResult ring = RunQel({"rbf", "extract", File("ring"), "2001-09-09_01:48:30", "2001-09-09_01:48:32"});
    ASSERT_EQ(ring.status, 0) << ring.err;
    // 2001-09-09 01:46:40 is 1000000000, so the window runs from 1000000110 to 1000000112. Both
    // ends count, which gives the packets stamped 110, 111 and 112 past 1000000000.
    EXPECT_EQ(std::count(ring.out.begin(), ring.out.end(), '\n'), 4) << ring.out;  // heading and 3 packets
    // The same window as positional arguments, as options with separate values before the file,
    // and as options joined by "=", with the time forms mixed within a window.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"rbf", "extract", File("ring"), "1000000110", "2001.252.01:48:32"},
             {"rbf", "extract", "--start", "2001.252_01:48:30", "--end", "1000000112", File("ring")},
             {"rbf", "extract", "--start=20010909.014830", "--end=2001-09-09_01:48:32", File("ring")}}) {
        QelResult r = RunQel(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, ring.out) << args[3];
    }
}

TEST_F(QelCli, BadTimeTextsAreRefusedWithTheReason)
{
    // A bad time given to an extract command is a usage error with status 2, while for "qel time",
    // where the text is the subject itself, the status is 1. rbf calls the value START or END even
    // when it came from an option; xring names the option.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"xring", "extract", "--start", "2023-13-01", Xring()}, 2,
         "qel xring: --start: '2023-13-01' (main form): month out of range"},
        {{"xring", "extract", "--end", "yesterday", Xring()}, 2,
         "qel xring: --end: cannot read 'yesterday' as a time: no month name"},
        {{"rbf", "extract", File("ring"), "2023-02-29", "2023-03-01"}, 2,
         "qel rbf: START: '2023-02-29' (main form): day out of range"},
        {{"rbf", "extract", "--end", "2001.366", File("ring")}, 2,
         "qel rbf: END: '2001.366' (year.day of year): day of year out of range"},
        {{"time", "2001-09-09_24:00:00"}, 1, "qel time: '2001-09-09_24:00:00' (main form): hour out of range"},
        {{"time", "2001--09"}, 1, "qel time: cannot read '2001--09' as a time: fields are digits separated"},
        {{"time", "2200-01-01"}, 1, "qel time: '2200-01-01' (main form) is after the last time"},
        {{"time", "1969.365"}, 1, "qel time: '1969.365' (year.day of year) is before 1970-01-01 00:00:00"},
    };
    for (const Case& c : cases) {
        QelResult r = RunQel(c.args);
        EXPECT_EQ(r.status, c.status) << c.err;
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Leap days are days.
    EXPECT_EQ(RunQel({"time", "2024-02-29"}).status, 0);
    // Day 366 exists in 2024, a leap year; the same day of 2001 is refused above.
    EXPECT_EQ(RunQel({"time", "2024.366"}).status, 0);
}

TEST_F(QelCli, SettingsComeFromTheConfigFile)
{
    std::string window = Config("window.ini", "  Start = \"2023-11-14_23:01:00\"\n  End = \"1700002890\"\n");
    QelResult all = RunQel({"xring", "extract", "--blocks", Xring()});
    QelResult r = RunQel({"--config", window, "xring", "extract", "--blocks", Xring()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
    // Without the settings there are more than three lines, which shows that the window in the
    // file did narrow the run above.
    EXPECT_GT(std::count(all.out.begin(), all.out.end(), '\n'), 3);
    // The command line wins over the file; --config may come after the command too.
    r = RunQel({"xring", "extract", "--blocks", "--end", "2023-11-14_23:02:00", Xring(), "--config", window});
    // The end moves from the file's 23:01:30 to 23:02:00 while the start still comes from the
    // file, so one more line appears than before.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;

    // Written by the tool, read back by the tool.
    std::string written = File("written.ini");
    r = RunQel({"--config", window, "config", "write", written});
    ASSERT_EQ(r.status, 0) << r.err;
    r = RunQel({"--config", written, "config", "show"});
    EXPECT_NE(r.out.find("  Start = \"2023-11-14_23:01:00\"\n"), std::string::npos) << r.out;
    // window.ini does not set TailLines, so this line shows that the written file also holds
    // settings left at their defaults.
    EXPECT_NE(r.out.find("  TailLines = 10\n"), std::string::npos) << r.out;

    // The bad settings are expected to fail even "time now", which has no use for a window or a
    // count of tail lines. A file that cannot be used gives status 1; a --config without its value
    // is a usage error with status 2.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"--config", File("none.ini"), "time", "now"}, 1, "qel config: " + File("none.ini") + ": No such file or directory"},
        {{"--config", Config("fmt.ini", "  Format = \"xml\"\n"), "time", "now"}, 1, "Format 'xml' is neither text nor json"},
        {{"--config", Config("start.ini", "  Start = \"soon\"\n"), "time", "now"}, 1, "Start: cannot read 'soon' as a time"},
        {{"--config", Config("lines.ini", "  TailLines = 0\n"), "time", "now"}, 1, "TailLines must be 1 or more"},
        {{"--config", Xring(), "time", "now"}, 1, "cannot be read as an INI file"},
        {{"time", "now", "--config"}, 2, "qel config: --config needs a FILE"},
    };
    for (const Case& c : cases) {
        QelResult r2 = RunQel(c.args);
        EXPECT_EQ(r2.status, c.status) << c.err;
        EXPECT_NE(r2.err.find(c.err), std::string::npos) << r2.err;
    }
    // Written by hand because Config() puts in the [ Qel ] section that must be absent here. The
    // Format value is a valid one, but it stands in another section.
    std::string nosection = File("nosection.ini");
    std::ofstream(nosection) << "[ qel ]\n[ Other ]\n  Format = \"json\"\n";
    r = RunQel({"--config", nosection, "time", "now"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no [ Qel ] section"), std::string::npos) << r.err;
}

TEST_F(QelCli, ProgressOnlyOnATerminal)
{
    // 20000 packets to add: long enough to be worth a progress line.
    std::string packets = File("packets");
    {
        // The stream lives in its own block, so it is flushed and closed before qel reads the
        // packets.
        std::ofstream f(packets, std::ios::binary);
        for (uint32_t k = 0; k < 20000; ++k) {
            auto p = qeltest::MakePacket(1100000000 + k, k);
            f.write(reinterpret_cast<const char*>(p.data()), std::streamsize(p.size()));
        }
    }
    std::string big = File("big.rbf");
    QelResult r = RunQel({"rbf", "create", "--size", "2000000", "--packet", "51", big});
    ASSERT_EQ(r.status, 0) << r.err;
    r = RunQel({"rbf", "add", big, packets});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // not a terminal: quiet
    // The same packets are added again, this time with standard error on a terminal. RunOnTerminal
    // also expects status 0, so the second adding has to succeed as well.
    std::string seen = RunOnTerminal({"rbf", "add", big, packets});
    EXPECT_NE(seen.find("adding to " + big + ": "), std::string::npos) << seen;
    EXPECT_NE(seen.find(" of 20000 ("), std::string::npos) << seen;
    // The carriage return goes back to the first column and ESC [ K clears from there to the end
    // of the line.
    EXPECT_NE(seen.find("\r\033[K"), std::string::npos) << seen;  // erased at the end
    std::string quiet = Config("quiet.ini", "  Progress = FALSE\n");
    // The comparison is with the whole of what the terminal received, so with Progress off not
    // even the erasing sequence may be sent.
    EXPECT_EQ(RunOnTerminal({"--config", quiet, "rbf", "add", big, packets}), "");
}

}  // namespace
