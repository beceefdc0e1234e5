// The SeedLink server over raw TCP: the handshake, a window by TIME, FETCH, live records with
// a small latency, resuming from a sequence number after a restart of the server, INFO, and
// commands that are bad in every way a client can make them.
#include "net_fixture.h"

#include <thread>

using namespace qeltest;

namespace {

class SeedLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        BigMemory();
        ErrInitialize(ERRTYPE_REPORT, "test", &Quiet);
        z = dir / "XX.STA1..HHZ.xrg";
        n = dir / "XX.STA1..HHN.rbf";
        ASSERT_EQ(0u, Append(z, IO_STORE_XRING, "XX", "STA1", "", "HHZ", kT0, Walk(6000, 1)));
        ASSERT_EQ(0u, Append(n, IO_STORE_PACKETS, "XX", "STA1", "", "HHN", kT0, Walk(6000, 2)));
    }
    static void Quiet(ULONG, PCSZ) {}
    ScratchDir dir;
    std::string z, n;
};

std::vector<SlPacket> Collect(Conn& c, size_t max, int ms = 5000)
{
    std::vector<SlPacket> out;
    SlPacket p;
    while (out.size() < max && ReadPacket(c, &p, ms)) {
        out.push_back(p);
        if (p.end) break;
    }
    return out;
}

TEST_F(SeedLinkTest, HelloAndTimeWindowGiveTheStoresSamples)
{
    TestServer s({dir.path().string()});
    ASSERT_EQ(0u, s.rc) << NetGetErrorText();
    Conn c(s.sl);
    ASSERT_TRUE(c.ok());
    std::string l1, l2;
    ASSERT_TRUE(c.Send("HELLO\r\n"));
    ASSERT_TRUE(c.Line(&l1) && c.Line(&l2));
    EXPECT_NE(std::string::npos, l1.find("SeedLink v3.1"));
    for (const char* cmd : {"STATION STA1 XX\r\n", "SELECT HHZ\r\n", "TIME 2023,11,14,22,13,30 2023,11,14,22,13,40\r\n"}) {
        ASSERT_TRUE(c.Send(cmd));
        ASSERT_TRUE(c.Line(&l1));
        EXPECT_EQ("OK\r\n", l1) << cmd;
    }
    ASSERT_TRUE(c.Send("END\r\n"));
    auto ps = Collect(c, 100);
    ASSERT_FALSE(ps.empty());
    EXPECT_TRUE(ps.back().end) << "a TIME window ends with END";
    double first = 0;
    auto got = Samples(ps, &first);
    EXPECT_DOUBLE_EQ(kT0 + 10.0, first);
    EXPECT_EQ(StoreSamples(z, kT0 + 10.0, kT0 + 19.999), got);
    // A record per quarter second, or two where an X-block ends inside it; numbered in order,
    // each number carrying the channel's place in its station (HHN 0, HHZ 1).
    ASSERT_GE(ps.size(), 41u);
    for (size_t i = 1; i + 1 < ps.size(); ++i) {
        EXPECT_LT(ps[i - 1].seq, ps[i].seq);
        EXPECT_EQ(1u, ps[i].seq % 8);
    }
}

TEST_F(SeedLinkTest, LiveRecordsFollowTheRingsAndResumeAfterARestart)
{
    uint32_t lastSeq = 0;
    size_t cSeen = 0;
    double tNext = kT0 + 60.0;
    {
        TestServer s({dir.path().string()});
        ASSERT_EQ(0u, s.rc);
        Conn c(s.sl);
        std::string l;
        for (const char* cmd : {"STATION STA1 XX\r\n", "SELECT ??HHN\r\n", "DATA\r\n"}) {
            ASSERT_TRUE(c.Send(cmd) && c.Line(&l));
            ASSERT_EQ("OK\r\n", l);
        }
        ASSERT_TRUE(c.Send("END\r\n"));
        // Two seconds written as a writer would, a fifth of a second at a time. Every packet's
        // samples arrive within a second of it, the last one's too (a piece of its quarter).
        std::vector<SlPacket> ps;
        for (int k = 0; k < 10; ++k) {
            ASSERT_EQ(0u, Append(n, IO_STORE_PACKETS, "XX", "STA1", "", "HHN", tNext, Walk(20, 10 + k)));
            tNext += 0.2;
            const auto t0 = std::chrono::steady_clock::now();
            size_t cWant = size_t(20 * (k + 1)), cHave = Samples(ps).size();
            SlPacket p;
            while (cHave < cWant && ReadPacket(c, &p, 1000)) {
                ps.push_back(p);
                cHave = Samples(ps).size();
            }
            EXPECT_EQ(cWant, cHave) << "packet " << k;
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(StoreSamples(n, kT0 + 60.0, kT0 + 61.999), Samples(ps));
        ASSERT_GE(ps.size(), 8u);
        const size_t k = ps.size() / 2;
        lastSeq = ps[k - 1].seq;
        ps.resize(k);
        cSeen = Samples(ps).size();
    }
    // A new server over the same ring: the numbers name the same records, so a client that
    // resumes after one gets exactly what followed it.
    TestServer s({dir.path().string()});
    ASSERT_EQ(0u, s.rc);
    Conn c(s.sl);
    std::string l;
    char data[32];
    std::snprintf(data, sizeof data, "DATA %06X\r\n", lastSeq);
    for (std::string cmd : {std::string("STATION STA1 XX\r\n"), std::string("SELECT HHN\r\n"), std::string(data)}) {
        ASSERT_TRUE(c.Send(cmd) && c.Line(&l));
        ASSERT_EQ("OK\r\n", l);
    }
    ASSERT_TRUE(c.Send("END\r\n"));
    auto ps = Collect(c, 100, 1000);
    ASSERT_FALSE(ps.empty());
    EXPECT_LT(lastSeq, ps[0].seq);
    auto all = StoreSamples(n, kT0 + 60.0, kT0 + 61.999);
    EXPECT_EQ(std::vector<LONG>(all.begin() + long(cSeen), all.end()), Samples(ps));
}

TEST_F(SeedLinkTest, ARingReplacedWhileServedIsReadAnew)
{
    TestServer s({dir.path().string()});
    ASSERT_EQ(0u, s.rc);
    Conn c(s.sl);
    std::string l;
    for (const char* cmd : {"STATION STA1 XX\r\n", "SELECT HHZ\r\n", "DATA\r\n"}) {
        ASSERT_TRUE(c.Send(cmd) && c.Line(&l));
        ASSERT_EQ("OK\r\n", l);
    }
    ASSERT_TRUE(c.Send("END\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A writer starts the ring afresh (a new file renamed over the old one), ten minutes on.
    const std::string fresh = dir / "fresh.tmp";
    const double t = kT0 + 600.0;
    ASSERT_EQ(0u, Append(fresh, IO_STORE_XRING, "XX", "STA1", "", "HHZ", t, Walk(300, 5)));
    ASSERT_EQ(0, std::rename(fresh.c_str(), z.c_str()));
    auto ps = Collect(c, 11, 2000);
    ASSERT_EQ(11u, ps.size());
    double first = 0;
    EXPECT_EQ(StoreSamples(z, t, t + 2.749), Samples(ps, &first));
    EXPECT_DOUBLE_EQ(t, first);
}

TEST_F(SeedLinkTest, FetchEndsAfterWhatTheRingHolds)
{
    TestServer s({dir.path().string()});
    Conn c(s.sl);
    std::string l;
    // Uni-station mode: FETCH from a sequence number starts at once.
    ASSERT_TRUE(c.Send("SELECT HHZ\r\n"));
    char cmd[32];
    // After the second piece of the quarter at 50 s (HHZ is place 1 of its station).
    std::snprintf(cmd, sizeof cmd, "FETCH %06X\r\n", unsigned(((2 * (int64_t(kT0 * 4) + 200) + 1) % (1 << 21)) * 8 + 1));
    ASSERT_TRUE(c.Send(cmd));
    auto ps = Collect(c, 1000);
    ASSERT_FALSE(ps.empty());
    EXPECT_TRUE(ps.back().end);
    EXPECT_EQ(StoreSamples(z, kT0 + 50.25, kT0 + 59.99), Samples(ps));
}

TEST_F(SeedLinkTest, InfoAnswersXmlInAsciiRecords)
{
    TestServer s({dir.path().string()});
    for (const char* level : {"ID", "STATIONS", "STREAMS", "CONNECTIONS"}) {
        Conn c(s.sl);
        ASSERT_TRUE(c.Send(std::string("INFO ") + level + "\r\n"));
        std::string xml, h, rec;
        for (;;) {
            ASSERT_TRUE(c.Read(8, &h) && c.Read(512, &rec)) << level;
            ASSERT_EQ("SLINFO", h.substr(0, 6));
            // The text follows the 64 bytes of header and blockettes.
            xml += rec.substr(64);
            if (h[7] != '*') break;
        }
        xml = xml.substr(0, xml.find('\0'));
        EXPECT_NE(std::string::npos, xml.find("<seedlink")) << level;
        if (std::string(level) == "STREAMS") {
            EXPECT_NE(std::string::npos, xml.find("seedname=\"HHZ\""));
            EXPECT_NE(std::string::npos, xml.find("seedname=\"HHN\""));
        }
    }
}

TEST_F(SeedLinkTest, BadCommandsAreRefusedAndTheServerKeepsServing)
{
    TestServer s({dir.path().string()});
    struct Case {
        std::string line;
        bool closes;
    };
    const Case cases[] = {
        {"NONSENSE\r\n", false},
        {"STATION\r\n", false},
        {"STATION NOPE XX\r\n", false},
        {"SELECT ABCDEFGHIJ\r\n", false},
        {"DATA ZZZZZZ\r\n", false},
        {"TIME 2023,13,40,00,00,00\r\n", false},
        {"TIME 2023,11,14,00,00,00 2023,11,13,00,00,00\r\n", false},
        {"INFO EVERYTHING\r\n", false},
        {std::string("HEL\x01LO\r\n"), false},
        {std::string(100000, 'A'), true},
    };
    for (const auto& k : cases) {
        Conn c(s.sl);
        ASSERT_TRUE(c.Send(k.line));
        std::string l;
        ASSERT_TRUE(c.Line(&l)) << k.line.substr(0, 40);
        EXPECT_EQ("ERROR\r\n", l) << k.line.substr(0, 40);
        if (k.closes) {
            EXPECT_TRUE(c.ClosedWithin(2000));
        }
    }
    // Many bad commands close the connection; a good client is still served.
    {
        Conn c(s.sl);
        std::string burst;
        for (int i = 0; i < 30; ++i) burst += "JUNK\r\n";
        ASSERT_TRUE(c.Send(burst));
        EXPECT_TRUE(c.ClosedWithin(2000));
    }
    Conn c(s.sl);
    std::string l1, l2;
    ASSERT_TRUE(c.Send("HELLO\r\n") && c.Line(&l1) && c.Line(&l2));
    EXPECT_NE(std::string::npos, l1.find("SeedLink"));
}

}  // namespace
