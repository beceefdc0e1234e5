// qel rbf: create, info, add, extract (table and wire packets), tail, and its failures.
#include "support/rbf_fixture.h"
#include "support/scratch_dir.h"
#include "support/run_qel.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

using namespace qeltest;

namespace {

// Takes a ring file through qel rbf by creating, filling, listing, extracting and following it,
// and checks output, bytes and exit status. One helper creates the ring with the program itself;
// the other writes packets with consecutive stamps and sequence numbers and returns the same bytes
// for comparison. The ring must exist before packets are added, and creating it again is expected
// to keep what it holds. The last test forks a second writer, so that tail runs while the ring
// grows.
struct QelRbf : ::testing::Test {
    ScratchDir dir;
    std::string ring = dir.File("ring.rbf");
    std::string packets = dir.File("in.pkt");

    // cHeld only states how many packets the program should report and puts none in: 0 for a new
    // ring, 100 when a full one is created again.
    void MakeRing(ULONG cSlots = 100, ULONG cHeld = 0)
    {
        // Each slot takes the 51 packet bytes and 4 more, so 100 slots ask for 2048 + 100 * 55 =
        // 7548 bytes.
        QelResult r = RunQel({"rbf", "create", "--size", std::to_string(2048 + cSlots * 55), "--packet", "51",
                              "--station", "ABC.00.BHZ", "--site", "Test site", "--ident", "0x2a", ring});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, ring + ": " + std::to_string(cSlots) + " slots of 51 bytes, " + std::to_string(cHeld) +
                             " packets held\n");
    }
    // Packets stamped first, first + 1, ... into the packet file.
    std::vector<uint8_t> WritePackets(uint32_t first, uint32_t n)
    {
        std::vector<uint8_t> all;
        for (uint32_t k = 0; k < n; ++k) {
            auto p = MakePacket(first + k, k);
            all.insert(all.end(), p.begin(), p.end());
        }
        EXPECT_TRUE(WriteBytes(packets, all));
        return all;
    }
};

TEST_F(QelRbf, CreateAddInfoExtract)
{
    MakeRing();
    // 150 packets in 100 slots overwrite the first 50. Numbers 100 to 149 land in slots 0 to 49,
    // so the oldest left is 50 in slot 50 and the newest is 149 in slot 49, ending at 1000000149 +
    // 1, or 01:49:10.
    auto all = WritePackets(1000000000, 150);
    QelResult r = RunQel({"rbf", "add", ring, packets});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ring + ": 150 packets added\n");

    r = RunQel({"rbf", "info", ring});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line : {"kind:          ring-buffer file, header 43\n", "ident:         0x0000002a\n",
                             "capacity:      100 slots\n",
                             "packets:       100 (oldest in slot 50, newest in slot 49, wrapped)\n",
                             "last sequence: 149\n", "first time:    2001-09-09_01:47:30.1000\n",
                             "last time:     2001-09-09_01:49:10.0000\n", "station:       ABC.00.BHZ\n",
                             "site:          Test site\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;

    // The packets stamped 1000000119 to 1000000129 cover the window [1000000120, 1000000130].
    std::string out = dir.File("out.pkt");
    r = RunQel({"rbf", "extract", "--out", out, ring, "1000000120", "1000000130"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "11 packets written to " + out + "\n");
    // Packet 119 ends exactly at 1000000120 and is included; packet 130 starts at 1000000130.1 and
    // is not. That leaves 119 to 129, which are 11 packets, and the bytes from 119 * 51 up to but
    // not including 130 * 51.
    EXPECT_EQ(ReadBytes(out), std::vector<uint8_t>(all.begin() + 119 * 51, all.begin() + 130 * 51));

    r = RunQel({"rbf", "extract", ring, "2001-09-09_01:48:40", "2001-09-09_01:48:41"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("first sample"), std::string::npos);
    EXPECT_NE(r.out.find("      19    1        119    42   0    10    10  2001-09-09_01:48:39.1000  "
                         "2001-09-09_01:48:40.0000"),
              std::string::npos)
        << r.out;
    // A heading and two rows: packet 119, in slot 119 - 100 = 19, and packet 120.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;

    // Creating again with the same shape keeps the packets.
    MakeRing(100, 100);
    r = RunQel({"rbf", "info", ring});
    EXPECT_NE(r.out.find("packets:       100 "), std::string::npos) << r.out;
}

TEST_F(QelRbf, FailuresNameTheFileAndTheReason)
{
    MakeRing();
    // 75 = 51 + 24, one whole packet and a remainder.
    ASSERT_TRUE(WriteBytes(packets, std::vector<uint8_t>(75, 1)));
    std::string junk = dir.File("junk");
    ASSERT_TRUE(WriteBytes(junk, std::vector<uint8_t>(5000, 'x')));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"rbf", "add", ring, packets}, 1, packets + ": 75 bytes are not a whole number of 51-byte packets"},
        {{"rbf", "info", junk}, 1, junk + ": not a ring-buffer file"},
        {{"rbf", "info", dir.File("none")}, 1, dir.File("none") + ": No such file or directory"},
        {{"rbf", "extract", ring, "1000", "999"}, 2, "END is before START"},
        {{"rbf", "extract", ring, "soon", "999"}, 2, "START: cannot read 'soon' as a time"},
        {{"rbf", "extract", ring, "1000"}, 2, "missing FILE, START or END"},
        {{"rbf", "create", "--packet", "0", ring}, 2, "--packet '0' is not a packet size of 17 to 65535 bytes"},
        {{"rbf", "create", "--station", "TOOLONG.00.BHZ", ring}, 2, "bad --station"},
        {{"rbf", "frob", ring}, 2, "unknown action 'frob'"},
        {{"rbf"}, 2, "missing action"},
    };
    for (const Case& c : cases) {
        QelResult r = RunQel(c.args);
        EXPECT_EQ(r.status, c.status) << c.err;
        EXPECT_NE(r.err.find("qel rbf: " + c.err), std::string::npos) << r.err;
    }
    QelResult r = RunQel({"rbf", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: qel rbf create", 0), 0u);
}

TEST_F(QelRbf, TailFollowsTheWriter)
{
    MakeRing(50);
    WritePackets(2000, 5);
    ASSERT_EQ(RunQel({"rbf", "add", ring, packets}).status, 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The pause gives tail time to start and print packets already held, so that the next
        // three arrive while it is watching.
        usleep(400000);
        YFILE yf;
        MakeYFile(&yf);
        HRBF h = nullptr;
        if (RbfCreateRingBuffer(ring.c_str(), 0, 0x2a, kPacketSize, &yf, &h, TRUE)) _exit(1);
        for (uint32_t k = 5; k < 8; ++k) RbfAddPacket(h, MakePacket(2000 + k, k).data());
        RbfCloseRingBuffer(h);
        // _exit ends the child at once, without running the fixture's destructors or returning
        // into the test runner, which belong to the parent.
        _exit(0);
    }
    QelResult r = RunQel({"rbf", "tail", "--lines", "2", "--interval", "50", "--duration", "1.2", ring});
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> seqs;
    size_t at = r.out.find('\n') + 1;
    while (at < r.out.size()) {
        size_t nl = r.out.find('\n', at);
        // The sequence number fills ten columns from offset 14, after the slot and the type. The
        // heading was skipped by starting behind the first newline.
        seqs.push_back(r.out.substr(at + 14, 10));
        at = nl + 1;
    }
    EXPECT_EQ(seqs, (std::vector<std::string>{"         3", "         4", "         5", "         6", "         7"}))
        << r.out;
}

}  // namespace
