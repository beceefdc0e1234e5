// Hostile peers: a thousand idle connections, a client that never reads, requests far over
// every limit and bytes that are no HTTP. Each gets a clear answer or is dropped, and the
// server keeps serving everyone else.
#include "net_fixture.h"

#include <memory>
#include <thread>

using namespace qeltest;

namespace {

// Each test gets its own directory holding a one-minute ring, and starts its own server over it
// because the options differ.
class Hostile : public ::testing::Test {
protected:
    void SetUp() override
    {
        BigMemory();
        ErrInitialize(ERRTYPE_REPORT, "test", [](ULONG, PCSZ) {});
        z = dir / "XX.STA1..HHZ.xrg";
        // 6000 samples at 100 Hz run from 22:13:20 to 22:14:20, so the one-second queries at
        // 22:13:30 fall inside the ring.
        ASSERT_EQ(0u, Append(z, IO_STORE_XRING, "XX", "STA1", "", "HHZ", kT0, Walk(6000, 1)));
    }
    static bool Hello(USHORT port)
    {
        Conn c(port);
        std::string l1, l2;
        return c.ok() && c.Send("HELLO\r\n") && c.Line(&l1) && c.Line(&l2) && l1.find("SeedLink") != std::string::npos;
    }
    // The status of one raw HTTP exchange (0 when nothing came back).
    static int Http(USHORT port, const std::string& request, std::string* pbody = nullptr)
    {
        Conn c(port);
        if (!c.ok() || !c.Send(request)) return 0;
        std::string line;
        // "HTTP/1.1 200" is twelve characters long; a shorter line cannot hold a status at offset
        // 9, where the number is read below.
        if (!c.Line(&line) || line.size() < 12) return 0;
        if (pbody) {
            std::string rest;
            while (c.Line(&rest, 2000)) *pbody += rest;
        }
        return std::atoi(line.c_str() + 9);
    }
    static std::string Get(const std::string& target)
    {
        return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    }
    ScratchDir dir;
    std::string z;
};

TEST_F(Hostile, AThousandIdleConnectionsLeaveRoomForOthersUpToTheLimit)
{
    NETSERVEROPTIONS o{};
    // With 1000 idle connections this leaves ten places. The idle ones are split evenly over the
    // two ports, so the refusals expected below come only if both ports count towards one limit.
    o.cMaxClients = 1010;
    TestServer s({dir.path().string()}, o);
    ASSERT_EQ(0u, s.rc);
    // Held by pointer because Conn closes its socket in its destructor: a vector of plain Conn
    // would copy its elements when it grows and close descriptors still in use.
    std::vector<std::unique_ptr<Conn>> idle;
    for (int i = 0; i < 1000; ++i) {
        idle.push_back(std::make_unique<Conn>(i % 2 ? s.sl : s.http));
        ASSERT_TRUE(idle.back()->ok()) << i;
    }
    // A finished connect only means that the kernel took the connection; the pause gives the
    // server time to accept them all.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(Hello(s.sl));
    EXPECT_EQ(200, Http(s.http, Get("/fdsnws/dataselect/1/version")));
    // Past the limit new connections are closed at once.
    std::vector<std::unique_ptr<Conn>> more;
    for (int i = 0; i < 20; ++i) more.push_back(std::make_unique<Conn>(s.sl));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int refused = 0;
    for (auto& c : more) refused += c->ClosedWithin(50) ? 1 : 0;
    // At least ten, not exactly ten: of twenty attempts at most ten find a place, and fewer do if
    // the server has not yet released the two connections just used.
    EXPECT_GE(refused, 10);
    // Once the idle ones go, there is room again.
    idle.clear();
    more.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(Hello(s.sl));
}

TEST_F(Hostile, AClientThatNeverReadsIsDroppedWithoutSlowingTheOthers)
{
    // An hour of 100 Hz: far more records than the socket buffers hold.
    const std::string big = dir / "XX.BIG..HHZ.xrg";
    ASSERT_EQ(0u, Append(big, IO_STORE_XRING, "XX", "BIG", "", "HHZ", kT0, Walk(360000, 3)));
    NETSERVEROPTIONS o{};
    o.cbClientQueue = 64 * 1024;
    o.ulStallSeconds = 1;
    TestServer s({dir.path().string()}, o);
    ASSERT_EQ(0u, s.rc);
    Conn stuck(s.sl);
    int small = 4096;
    ASSERT_EQ(0, ::setsockopt(stuck.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small));
    ASSERT_TRUE(stuck.Send("STATION BIG XX\r\nTIME 2023,11,14,22,13,20\r\nEND\r\n"));
    // Meanwhile another client reads a window in full, promptly.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto t0 = std::chrono::steady_clock::now();
    Conn good(s.sl);
    std::string l;
    ASSERT_TRUE(good.Send("STATION STA1 XX\r\n") && good.Line(&l) && good.Send("TIME 2023,11,14,22,13,20 2023,11,14,22,14,00\r\n") &&
                good.Line(&l) && good.Send("END\r\n"));
    std::vector<SlPacket> ps;
    SlPacket p;
    while (ReadPacket(good, &p, 3000) && !p.end) ps.push_back(p);
    // A timeout or a malformed packet also ends the loop but leaves end false; only END sets it.
    EXPECT_TRUE(p.end);
    // 39.999 falls between the samples at 39.99 and 40.00, so 4000 samples are expected whether or
    // not the window's end counts as inside.
    EXPECT_EQ(StoreSamples(z, kT0, kT0 + 39.999), Samples(ps));  // forty seconds
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    // The stuck one is closed after its stall; what it gets until then is a fraction.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    size_t got = 0;
    std::string chunk;
    while (stuck.Read(1, &chunk, 3000)) {
        // Read takes one byte out but may have received up to 64 KiB into buf_; the rest is
        // counted here and thrown away.
        got += 1 + stuck.buf_.size();
        stuck.buf_.clear();
    }
    EXPECT_LT(got, size_t(28800) * 520 / 2) << "the stuck client was never dropped";
    EXPECT_TRUE(Hello(s.sl));
}

TEST_F(Hostile, RequestsOverEveryLimitGetClearAnswers)
{
    TestServer s({dir.path().string()});
    ASSERT_EQ(0u, s.rc);
    struct Case {
        std::string request;
        int status;
    };
    const std::string longQuery = "/fdsnws/dataselect/1/query?sta=" + std::string(100000, 'A');
    // Announces three million bytes but sends a hundred, so the 413 has to come from the header
    // alone, without waiting for the body.
    const std::string post = "POST /fdsnws/dataselect/1/query HTTP/1.1\r\nHost: x\r\nContent-Length: 3000000\r\n\r\n" +
                             std::string(100, 'x');
    std::string manyLines = "XX STA1 -- HHZ 2023-11-14T22:13:30 2023-11-14T22:13:31\n";
    std::string body;
    // A line is 55 bytes, so the body is only 55,055 bytes: it is refused for its number of lines
    // with 400, not for its size with 413.
    for (int i = 0; i < 1001; ++i) body += manyLines;
    const Case cases[] = {
        {Get(longQuery), 413},
        {post, 413},
        {"POST /fdsnws/dataselect/1/query HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body,
         400},
        {"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 not http at all\r\n\r\n", 400},
        {Get("/fdsnws/dataselect/1/query?sta=STA1&starttime=2023-11-14T22:13:30&endtime=2023-11-14T22:13:31&sta=" +
             std::string(5000, '*')),
         400},
        {Get("/fdsnws/dataselect/1/query?" + std::string(3000, '&') + "net=XX&starttime=1000-01-01&endtime=2023-01-01"), 400},
    };
    for (const auto& k : cases) EXPECT_EQ(k.status, Http(s.http, k.request)) << k.request.substr(0, 80);
    std::string text;
    EXPECT_EQ(200, Http(s.http, Get("/fdsnws/dataselect/1/query?sta=STA1&starttime=2023-11-14T22:13:30&endtime=2023-11-14T22:13:31"), &text));
    EXPECT_TRUE(Hello(s.sl));
}

}  // namespace
