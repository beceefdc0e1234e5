// Clients that no one here wrote against the server: seisplotjs (Node.js) fetches a window
// through its dataselect client, channels through its station client, events through its event
// client and records through its SeedLink client over WebSocket, each compared with what the
// stores hold; curl meets the services' errors.
#include "net_fixture.h"

#include "io/xml_support.h"

#include <cmath>
#include <cstdio>
#include <thread>

using namespace qeltest;

namespace {

#ifdef QEL_NODE_CHECKS
// The switch is a constant and not an #ifdef around the tests, so the Node.js tests compile in
// both builds and REQUIRE_NODE skips them at run time.
constexpr bool kNodeBuild = true;
#else
constexpr bool kNodeBuild = false;
#endif

bool HaveCurl() { return std::system("curl --version >/dev/null 2>&1") == 0; }

// Epoch seconds as UTC text to the millisecond, without a zone: callers append the "Z". The
// milliseconds are rounded because a double near 1.7e9 moves in steps of about 2.4e-7 s: a time
// ending in .999 may be held as .9989998, which still prints as .999, while truncation would give
// .998.
std::string Iso(double t)
{
    char sz[64];
    time_t s = time_t(std::floor(t));
    struct tm tmv{};
    gmtime_r(&s, &tmv);
    std::snprintf(sz, sizeof sz, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
                  tmv.tm_hour, tmv.tm_min, tmv.tm_sec, int(std::lround((t - std::floor(t)) * 1000)));
    return sz;
}

// JSON text of the samples: {3, -1} becomes [3,-1] and an empty vector []. The comma goes before
// each element but the first, as JSON allows none at the end.
std::string Array(const std::vector<LONG>& v)
{
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
    return s + "]";
}

// Each test starts its own TestServer after SetUp has filled the directory, so the stores, the
// station list, the response table and the pick file are in place before a server is given the
// path.
class Services : public ::testing::Test {
protected:
    void SetUp() override
    {
        BigMemory();
        z = dir / "XX.STA1..HHZ.xrg";
        // 6000 samples are 60 s at 100 a second. The WebSocket test appends at kT0 + 60, so
        // another length here would leave a gap or an overlap there.
        ASSERT_EQ(0u, Append(z, IO_STORE_XRING, "XX", "STA1", "", "HHZ", kT0, Walk(6000, 1)));
        ASSERT_EQ(0u, Append(dir / "XX.STA2.00.BHZ.rbf", IO_STORE_PACKETS, "XX", "STA2", "00", "BHZ", kT0, Walk(3000, 2)));
        // The code has fixed columns, five for the station, two for the location and three for the
        // channel. STA1 has blanks in the location's two columns; dropping one would shift HHZ.
        dir.Write("stations.txt", StationLine("STA1   HHZ", 46.31, 7.36, 0.042, "sts2", 1.0) +
                                      StationLine("STA2 00BHZ", 46.25, 8.03, 2.005, "sts2", 1.0));
        dir.Write("sts2.rsp", ResponseTable(100.0, 10.0));
        Graph g;
        // The first two events fall in the hour the event test asks for. The third, a day later,
        // must stay out of the answer.
        g.plstEvents = ListOf({MakeQuakeMLEvent(1, "first", kT0 + 10.0), MakeQuakeMLEvent(2, "second", kT0 + 40.0),
                               MakeQuakeMLEvent(3, "later", kT0 + 86400.0)});
        ASSERT_EQ(0u, PikWritePickFile((dir / "analysis.pik").c_str(), nullptr, nullptr, nullptr, g.plstEvents));
    }
    // Hands the script its expectations as a JSON file and returns its exit code, or -1 when the
    // shell did not end normally. Output and errors go to one log, copied to *pout for the failure
    // message. Both files are named after the mode, so the runs of one test keep theirs apart.
    int Node(const char* mode, USHORT port, const std::string& expect, std::string* pout)
    {
        const std::string e = dir / (std::string(mode) + ".json"), log = dir / (std::string(mode) + ".log");
        WriteFile(e, expect);
        std::string cmd = "node " QEL_SOURCE_DIR "/tests/js/net_check.mjs " + std::string(mode) + " " + std::to_string(port) +
                          " '" + e + "' >'" + log + "' 2>&1";
        int rc = std::system(cmd.c_str());
        *pout = ReadFile(log);
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    Reports reports;
    ScratchDir dir;
    std::string z;
};

// A macro because GTEST_SKIP returns from the function it stands in: in a helper it would leave
// only the helper and the test would run on. The build is checked first, so other builds do not
// look for the tool.
#define REQUIRE_NODE()                                                                                       \
    do {                                                                                                     \
        if (!kNodeBuild) GTEST_SKIP() << "the Node.js checks run in the default build";                      \
        QEL_NEED_TOOL(HaveSeisplotjs(), "Node.js with seisplotjs (npm ci --prefix tests/js)");               \
    } while (0)

TEST_F(Services, SeisplotjsReadsAWindowStationsAndEvents)
{
    REQUIRE_NODE();
    TestServer s({dir.path().string()});
    ASSERT_EQ(0u, s.rc) << NetGetErrorText();
    std::string out;
    const double t0 = kT0 + 12.5, t1 = kT0 + 31.0;
    // The expected samples come straight from the store, over the same window the client asks for.
    // The end is 1 ms before 31.0 s, which keeps out the sample at 31.0 s: 18.5 s at 100 a second
    // make 1850 samples.
    auto samples = StoreSamples(z, t0, t1 - 0.001);
    EXPECT_EQ(0, Node("dataselect", s.http,
                      "{\"code\":\"XX.STA1..HHZ\",\"net\":\"XX\",\"sta\":\"STA1\",\"loc\":\"--\",\"cha\":\"HH?\",\"start\":\"" + Iso(t0) + "Z\",\"end\":\"" +
                          Iso(t1 - 0.001) + "Z\",\"start_ms\":" + std::to_string(int64_t(t0 * 1000)) +
                          ",\"samples\":" + Array(samples) + "}",
                      &out))
        << out;
    // The answer must name both channels with the coordinates written to stations.txt.
    EXPECT_EQ(0, Node("station", s.http,
                      "{\"net\":\"XX\",\"channels\":[{\"net\":\"XX\",\"sta\":\"STA1\",\"loc\":\"\",\"cha\":\"HHZ\",\"lat\":46.31,"
                      "\"lon\":7.36},{\"net\":\"XX\",\"sta\":\"STA2\",\"loc\":\"00\",\"cha\":\"BHZ\",\"lat\":46.25,\"lon\":8.03}]}",
                      &out))
        << out;
    // The preferred solution of each fixture event lies a quarter second after its time, at 46.4 N.
    EXPECT_EQ(0, Node("event", s.http,
                      "{\"start\":\"" + Iso(kT0) + "Z\",\"end\":\"" + Iso(kT0 + 3600) + "Z\",\"events\":[{\"ms\":" +
                          std::to_string(int64_t((kT0 + 10.25) * 1000)) + ",\"lat\":46.4},{\"ms\":" +
                          std::to_string(int64_t((kT0 + 40.25) * 1000)) + ",\"lat\":46.4}]}",
                      &out))
        << out;
}

TEST_F(Services, SeisplotjsFollowsTheRingOverWebSocket)
{
    REQUIRE_NODE();
    TestServer s({dir.path().string()});
    ASSERT_EQ(0u, s.rc);
    // From 58 s: two seconds the ring holds, then two the test writes while the client listens.
    std::vector<LONG> live = Walk(200, 7, 1234);
    auto want = StoreSamples(z, kT0 + 58.0, kT0 + 60.0);
    // Of the 200 samples written live only the first 150 are expected: with the 200 from the ring
    // the client has to deliver 350, and the last half second written is not compared.
    want.insert(want.end(), live.begin(), live.begin() + 150);
    // The thread uses live, z and the fixture by reference, so it has to be joined before the test
    // returns.
    std::thread writer([&] {
        // The pause gives Node.js time to start and connect before the ring grows.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        for (int k = 0; k < 10; ++k) {
            std::vector<LONG> part(live.begin() + 20 * k, live.begin() + 20 * (k + 1));
            // Each part of 20 samples lasts 0.2 s and starts where the one before ended: k = 0 at
            // 60.0 s, right after the stored data, k = 9 at 61.8 s. The sleep of 200 ms keeps
            // roughly to the pace of real time.
            Append(z, IO_STORE_XRING, "XX", "STA1", "", "HHZ", kT0 + 60.0 + 0.2 * k, part);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    std::string out;
    int rc = Node("seedlink", s.http,
                  "{\"commands\":[\"STATION STA1 XX\",\"SELECT HHZ\"],\"start\":\"" + Iso(kT0 + 58.0) + "Z\",\"start_ms\":" +
                      std::to_string(int64_t((kT0 + 58.0) * 1000)) + ",\"samples\":" + Array(want) + "}",
                  &out);
    // Joined before the result is checked. An ASSERT between the thread's start and this line
    // could return with the thread still joinable, which ends the whole process.
    writer.join();
    EXPECT_EQ(0, rc) << out;
}

struct HttpCase {
    // Path and query, appended to the host and port inside single quotes, so the shell leaves &
    // and ? alone. A single quote in it would end the quoting.
    const char* path;
    int status;
    const char* inBody;  // text the answer must hold
};

TEST_F(Services, CurlMeetsTheErrorsOfTheServices)
{
    QEL_NEED_TOOL(HaveCurl(), "curl");
    NETSERVEROPTIONS o{};
    // The limit lies between the stores: STA1's 6000 samples exceed it alone, so both requests for
    // its whole minute meet 413, while the windows of one second stay far below.
    o.cMaxSamples = 5000;
    TestServer s({dir.path().string()}, o);
    ASSERT_EQ(0u, s.rc);
    const HttpCase cases[] = {
        {"/fdsnws/dataselect/1/version", 200, "1.1"},
        {"/fdsnws/station/1/application.wadl", 200, "<application"},
        {"/fdsnws/dataselect/1/query?net=XX&sta=STA1&starttime=2023-11-14T22:13:30&endtime=2023-11-14T22:13:31", 200, ""},
        {"/fdsnws/dataselect/1/query?sta=STA1&starttime=2023-11-14T22:13:30", 400, "'endtime' is required"},
        {"/fdsnws/dataselect/1/query?sta=STA1&starttime=yesterday&endtime=2023-11-14T22:13:31", 400, "'starttime'"},
        {"/fdsnws/dataselect/1/query?stx=STA1", 400, "unknown parameter 'stx'"},
        {"/fdsnws/dataselect/1/query?sta=STA1&starttime=2023-11-14T22:14:00&endtime=2023-11-14T22:13:00", 400, "'endtime'"},
        {"/fdsnws/dataselect/1/query?sta=NOPE&starttime=2023-11-14T22:13:30&endtime=2023-11-14T22:13:31", 204, ""},
        {"/fdsnws/dataselect/1/query?sta=NOPE&starttime=2023-11-14T22:13:30&endtime=2023-11-14T22:13:31&nodata=404", 404, "Error 404"},
        {"/fdsnws/dataselect/1/query?starttime=2023-11-14T22:13:20&endtime=2023-11-14T22:14:20", 413, "Error 413"},
        {"/fdsnws/dataselect/1/query?sta=STA1&starttime=1900-01-01&endtime=2199-12-31", 413, "Error 413"},
        {"/fdsnws/dataselect/1/query?sta=%ZZ", 400, "escape"},
        {"/fdsnws/dataselect/1/query?sta=../../etc/passwd&starttime=2023-11-14&endtime=2023-11-15", 400, "'sta'"},
        {"/fdsnws/station/1/query?level=everything", 400, "'level'"},
        {"/fdsnws/station/1/query?net=XX&level=channel&format=text", 200, "XX|STA2|00|BHZ|"},
        {"/fdsnws/station/1/query?sta=STA2&level=station&format=text", 200, "XX|STA2|46.25"},
        {"/fdsnws/station/1/query?minlatitude=91", 400, "'minlatitude'"},
        {"/fdsnws/event/1/query?minmagnitude=many", 400, "'minmagnitude'"},
        {"/fdsnws/event/1/query?starttime=2030-01-01&nodata=404", 404, "Error 404"},
        {"/fdsnws/nothing/1/query", 404, "Error 404"},
        {"/etc/passwd", 404, "Error 404"},
    };
    for (const auto& k : cases) {
        const std::string body = dir / "body", cmd = "curl -s -o '" + body + "' -w '%{http_code}' 'http://127.0.0.1:" +
                                                     std::to_string(s.http) + k.path + "' > '" + (dir / "code") + "'";
        // Without --fail curl exits with 0 for a 4xx answer too, so this catches only a failed
        // transfer. The status is printed by -w into the file "code" and compared next.
        ASSERT_EQ(0, std::system(cmd.c_str())) << k.path;
        EXPECT_EQ(std::to_string(k.status), ReadFile(dir / "code")) << k.path;
        const std::string text = ReadFile(body);
        EXPECT_NE(std::string::npos, text.find(k.inBody)) << k.path << "\n" << text.substr(0, 400) << reports.Text();
    }
    // POST: selection lines, one of them with an empty location.
    dir.Write("post", "nodata=404\nXX STA1 -- HHZ 2023-11-14T22:13:30 2023-11-14T22:13:31\nXX STA2 00 BHZ 2023-11-14T22:13:30 "
                      "2023-11-14T22:13:31\n");
    // The data has to go out with --data-binary: plain --data strips the line breaks when it reads
    // a file, and the selection lines would run together.
    const std::string cmd = "curl -s -o '" + (dir / "ms") + "' -w '%{http_code}' --data-binary @'" + (dir / "post") +
                            "' 'http://127.0.0.1:" + std::to_string(s.http) + "/fdsnws/dataselect/1/query' > '" + (dir / "code") + "'";
    ASSERT_EQ(0, std::system(cmd.c_str()));
    EXPECT_EQ("200", ReadFile(dir / "code"));
    IOWAVE* pw = nullptr;
    const std::string ms = ReadFile(dir / "ms");
    ASSERT_EQ(0u, IoReadMiniSeed(ms.data(), ULONG(ms.size()), "post", &pw));
    int n = 0;
    // The waves come back as a list linked by pNext, and two are expected, one for each selection
    // line. IoFreeWave then takes the head of the list.
    for (IOWAVE* w = pw; w; w = w->pNext) ++n;
    EXPECT_EQ(2, n);
    IoFreeWave(pw);
}

}  // namespace
