// Our SeedLink client against our server over raw TCP: `qel seedlink` feeds rings from a
// server whose rings grow while it runs, is killed without warning and started again, and the
// rings it made hold exactly what the server's hold: nothing lost, nothing twice.
#include "net_fixture.h"

#include "support/run_qel.h"

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>

using namespace qeltest;

namespace {

#ifdef QEL_CROSS_BUILD
// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test's body,
// ahead of anything that would need cleaning up.
#define REQUIRE_HOST_TOOL() GTEST_SKIP() << "the qel program runs on the build host only; the server's tests run here"
#else
#define REQUIRE_HOST_TOOL() (void)0
#endif

// Starts the program and returns at once; the caller must pass the pid to Wait. If exec fails, the
// child leaves by _exit with 127, so it does not carry on with the tests as a second copy.
pid_t StartQel(const std::vector<std::string>& args, const std::string& log)
{
    pid_t pid = fork();
    if (pid == 0) {
        // Append mode keeps the first run's output when the client is started again with the same
        // log.
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        std::vector<char*> av;
        std::string exe = QEL_BINARY_DIR "/tools/qel";
        av.push_back(exe.data());
        for (auto& a : args) av.push_back(const_cast<char*>(a.c_str()));
        av.push_back(nullptr);
        ::execv(exe.c_str(), av.data());
        ::_exit(127);
    }
    return pid;
}

// An exit code comes back as it is, a death by signal n as 128 + n, so SIGKILL (9) gives 137.
int Wait(pid_t pid)
{
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

TEST(RoundTrip, AKilledAndRestartedClientLosesNothingAndStoresNothingTwice)
{
    REQUIRE_HOST_TOOL();
    BigMemory();
    ErrInitialize(ERRTYPE_REPORT, "test", [](ULONG, PCSZ) {});
    ScratchDir src, dst;
    const std::string z = src / "XX.STA1..HHZ.xrg", n = src / "XX.STA1..HHN.rbf";
    ASSERT_EQ(0u, Append(z, IO_STORE_XRING, "XX", "STA1", "", "HHZ", kT0, Walk(6000, 1)));
    ASSERT_EQ(0u, Append(n, IO_STORE_PACKETS, "XX", "STA1", "", "HHN", kT0, Walk(6000, 2)));
    TestServer s({src.path().string()});
    ASSERT_EQ(0u, s.rc);
    const std::string server = "127.0.0.1:" + std::to_string(s.sl), log = dst / "client.log";
    // 1700000050 is kT0 + 50, ten seconds before the end of what the rings hold at first, so the
    // client gets both stored and live data.
    const std::vector<std::string> args = {"seedlink", server, "--select", "XX.STA1..HH?", "--start", "1700000050",
                                           "--into", dst.path().string()};
    std::thread writer([&] {
        for (int k = 0; k < 25; ++k) {
            // Each piece is 20 samples, 0.2 s, and starts where the last one ended; 25 of them
            // carry the rings from kT0 + 60 to kT0 + 65.
            Append(z, IO_STORE_XRING, "XX", "STA1", "", "HHZ", kT0 + 60.0 + 0.2 * k, Walk(20, 100 + k));
            Append(n, IO_STORE_PACKETS, "XX", "STA1", "", "HHN", kT0 + 60.0 + 0.2 * k, Walk(20, 200 + k));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    pid_t pid = StartQel(args, log);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::kill(pid, SIGKILL);
    // EXPECT and not ASSERT: an early return here would destroy the writer thread while it is
    // still joinable, which ends the whole process. The status also shows that the client was
    // still running when it was killed.
    EXPECT_EQ(128 + SIGKILL, Wait(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // The arguments are the same as before, --start included, so the client has to find by itself
    // where to go on.
    pid = StartQel(args, log);
    writer.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::kill(pid, SIGTERM);
    EXPECT_EQ(0, Wait(pid)) << ScratchDir::Read(log);
    for (const auto& [mine, theirs] : {std::pair{dst / "XX.STA1..HHZ.xrg", z}, std::pair{dst / "XX.STA1..HHN.xrg", n}}) {
        IOWAVE* pw = nullptr;
        ASSERT_EQ(0u, IoReadStore(mine.c_str(), 0, 4294967295.0, nullptr, &pw)) << mine << "\n" << ScratchDir::Read(log);
        EXPECT_EQ(1u, pw->cSegments) << "a gap or a repeat in " << mine;
        EXPECT_DOUBLE_EQ(kT0 + 50.0, double(pw->aseg[0].rtStart));
        const double tEnd = kT0 + 65.0 - 0.001;  // the last sample written
        EXPECT_EQ(StoreSamples(theirs, kT0 + 50.0, tEnd), StoreSamples(mine, kT0 + 50.0, tEnd)) << mine;
        // The length of the client's whole segment is held against the window: 15 s give 1500
        // samples, and one more or less fails.
        EXPECT_EQ(StoreSamples(theirs, kT0 + 50.0, tEnd).size(), pw->aseg[0].cSamples);
        IoFreeWave(pw);
    }
    // What the server offers, through the client's INFO.
    QelResult r = RunQel({"seedlink", server, "--info", "streams"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("seedname=\"HHZ\"")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("seedname=\"HHN\"")) << r.out;
}

}  // namespace

namespace {

TEST(Serve, ServesUntilSigtermAndRefusesBadUsage)
{
    REQUIRE_HOST_TOOL();
    ScratchDir dir;
    ASSERT_EQ(0u, Append(dir / "XX.STA1..HHZ.xrg", IO_STORE_XRING, "XX", "STA1", "", "HHZ", kT0, Walk(1000, 1)));
    const std::string out = dir / "serve.out";
    // Port 0 lets the system pick free ports, so the real number has to be read from the output.
    pid_t pid = StartQel({"serve", "--seedlink", "0", "--http", "0", dir.path().string()}, out);
    USHORT sl = 0;
    for (int i = 0; i < 50 && !sl; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string text = ScratchDir::Read(out);
        const size_t p = text.find("seedlink 127.0.0.1:");
        // The line end must be there too, or a port caught half written could be taken for a
        // shorter number. 19 is the length of the text searched for.
        if (p != std::string::npos && text.find('\n', p) != std::string::npos) sl = USHORT(std::atoi(text.c_str() + p + 19));
    }
    ASSERT_NE(0, sl) << ScratchDir::Read(out);
    {
        Conn c(sl);
        std::string l1, l2;
        ASSERT_TRUE(c.Send("HELLO\r\n") && c.Line(&l1) && c.Line(&l2));
        EXPECT_NE(std::string::npos, l1.find("SeedLink v3.1"));
    }
    ::kill(pid, SIGTERM);
    EXPECT_EQ(0, Wait(pid));
    const std::string log = ScratchDir::Read(out);
    EXPECT_NE(std::string::npos, log.find("SeedLink connection from 127.0.0.1")) << log;
    // Wrong usage ends with 2: no directory, a port above 65535, an unknown option. A correct
    // command line whose directory is missing ends with 1.
    for (const auto& args : std::vector<std::vector<std::string>>{{"serve"}, {"serve", "--http", "99999", "."}, {"serve", "--bogus", "."}}) {
        QelResult r = RunQel(args);
        EXPECT_EQ(2, r.status) << args.back() << r.err;
    }
    QelResult r = RunQel({"serve", "--seedlink", "0", "--http", "0", "/nonexistent/dir"});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("/nonexistent/dir")) << r.err;
}

}  // namespace
