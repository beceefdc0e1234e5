// qel packet dump: fields of wire packets, several packets per file, failures.
#include "support/run_qel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Builds wire packets byte by byte, writes them to files and compares what qel packet dump says
// about them. A packet is a 17-byte header followed by one 17-byte bundle per descriptor, so four
// descriptors make 17 + 4 * 17 = 85 bytes. The fixture keeps its files in a directory named after
// the process, set up before each test and removed after it.
std::vector<uint8_t> Packet(uint8_t type, uint32_t sec, uint16_t frac, uint32_t seq, std::vector<uint8_t> descs)
{
    // Numbers go low byte first. Only the low 16 bits of seq are stored, so it must stay below
    // 65536. 9 << 3 | 2 puts the rate code above the three channel bits, and the three 0xFF bytes
    // are the first sample, -1.
    std::vector<uint8_t> b = {type, uint8_t(sec), uint8_t(sec >> 8), uint8_t(sec >> 16), uint8_t(sec >> 24),
                              uint8_t(frac), uint8_t(frac >> 8), 7, 0, uint8_t(seq), uint8_t(seq >> 8), 0, 0,
                              uint8_t(9 << 3 | 2), 0xFF, 0xFF, 0xFF};
    for (uint8_t d : descs) {
        b.push_back(d);
        b.insert(b.end(), 16, 0);
    }
    return b;
}

class QelPacket : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() / ("qelpacket." + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Write(const std::string& name, const std::vector<uint8_t>& b)
    {
        std::string p = (dir_ / name).string();
        FILE* f = std::fopen(p.c_str(), "wb");
        // data() of an empty vector may be null, so the write is skipped and an empty file
        // results.
        if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
        return p;
    }
    std::filesystem::path dir_;
};

TEST_F(QelPacket, DumpsOnePacket)
{
    std::string p = Write("one.pkt", Packet(0x21, 1000, 5000, 12, {85, 170, 9, 85}));
    QelResult r = RunQel({"packet", "dump", p});
    ASSERT_EQ(r.status, 0) << r.err;
    // 0x21 is type 1 with the 0x20 bit for a retransmission. At 100 samples/s the first sample
    // lies 0.01 s after the stamp 1000.5 and the 24th 0.24 s after it, at 1000.74.
    EXPECT_EQ(r.out,
              "packet 0 at offset 0: 85 bytes, 4 bundles\n"
              "  type 1 (data), retransmitted\n"
              "  time 1970-01-01_00:16:40.5000 (1000.5000)\n"
              "  instrument 7, sequence 12, channel 2, rate code 9 (100 samples/s)\n"
              "  first sample -1\n"
              "  samples 24, covering 1970-01-01_00:16:40.5100 (1000.5100) to 1970-01-01_00:16:40.7400 (1000.7400)\n"
              "  descriptors 85 170 9 85\n");
}

TEST_F(QelPacket, DumpsEveryPacketOfAFile)
{
    std::vector<uint8_t> b = Packet(1, 2000, 0, 1, {85}), c = Packet(2, 2001, 0, 2, {0});
    b.insert(b.end(), c.begin(), c.end());
    std::string p = Write("two.pkt", b);
    // Each packet has one bundle, 17 + 17 = 34 bytes, so -s 34 splits the 68-byte file into two.
    QelResult r = RunQel({"packet", "dump", "-s", "34", p});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("packet 1 at offset 34: 34 bytes, 1 bundles\n  type 2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("covering 1970-01-01_00:33:21.0000 (2001.0000) to 1970-01-01_00:33:22.0000 (2002.0000)"),
              std::string::npos)
        << r.out;

    // A torn last packet is reported after the whole ones are printed.
    b.resize(b.size() - 5);
    p = Write("torn.pkt", b);
    // 63 bytes remain: one whole packet of 34 and 29 left over.
    r = RunQel({"packet", "dump", "-s", "34", p});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("packet 0 at offset 0"), std::string::npos);
    EXPECT_NE(r.err.find("29 bytes after the last whole packet"), std::string::npos) << r.err;
}

TEST_F(QelPacket, FailuresAndUsageErrors)
{
    std::string shortFile = Write("short.pkt", std::vector<uint8_t>(10, 0));
    // 17 is the smallest packet size taken, a header without bundles, so 16 lies just below the
    // limit.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    } cases[] = {
        {{"packet"}, 2, "missing the action"},
        {{"packet", "list", "x"}, 2, "unknown action 'list'"},
        {{"packet", "dump"}, 2, "missing FILE"},
        {{"packet", "dump", "-s", "16", "x"}, 2, "not 17 to 65535"},
        {{"packet", "dump", "-s"}, 2, "option '-s' needs a value"},
        {{"packet", "dump", (dir_ / "absent").string()}, 1, "absent: No such file or directory"},
        {{"packet", "dump", shortFile}, 1, "shorter than a time stamp"},
    };
    for (const Case& c : cases) {
        QelResult r = RunQel(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

}  // namespace
