// qel xblock dump: times, counts, the check, all samples, failures.
#include "support/run_qel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Builds X-blocks byte by byte, writes them to a temporary file and checks what qel xblock dump
// prints and returns. Block fills a block through Put32 and PutTime, which store the most
// significant byte first whatever the host's order; its argument alone decides whether the block
// passes the check. The fixture gives each test a fresh directory, and Write uses one file name
// there, so a second Write in a test replaces the first.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}
// Copies the bits of the double into an integer with memcpy, which the aliasing rules allow, then
// stores the high word first.
void PutTime(std::vector<uint8_t>& b, size_t at, double t)
{
    uint64_t u;
    std::memcpy(&u, &t, 8);
    Put32(b, at, uint32_t(u >> 32));
    Put32(b, at + 4, uint32_t(u));
}

// X0 100; frame 0's first data word (code 1) holds 5, 1, 2, 3: samples 101, 103, 106.
std::vector<uint8_t> Block(int32_t last)
{
    // The zero fill matters: untouched words carry code 0 and add no samples, so the dump counts
    // three.
    std::vector<uint8_t> b(4104, 0);
    PutTime(b, 24, 1000.5);
    PutTime(b, 56, 1000.53);
    // Codes take two bits each from the top: position 0 has bits 31 and 30, position 1 bits 29 and
    // 28.
    Put32(b, 72, 1u << 28);  // code 1 at position 1
    Put32(b, 76, 100);
    Put32(b, 80, uint32_t(last));
    // The 5 is not added to the reference: 100 + 1 = 101, + 2 = 103, + 3 = 106. A block passes
    // when last is 106.
    Put32(b, 84, 0x05010203);
    return b;
}

class QelXBlock : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time apart.
        dir_ = std::filesystem::temp_directory_path() / ("qelxblock." + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Write(const std::vector<uint8_t>& b)
    {
        std::string p = (dir_ / "blocks").string();
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
        return p;
    }
    std::filesystem::path dir_;
};

TEST_F(QelXBlock, DumpsBlocksAndTheirSamples)
{
    // Both blocks decode to 106, but the second claims 107. Each is 4104 bytes long, which puts
    // the second at offset 4104.
    std::vector<uint8_t> b = Block(106), bad = Block(107);
    b.insert(b.end(), bad.begin(), bad.end());
    QelResult r = RunQel({"xblock", "dump", "-a", Write(b)});
    // A failed check sets the status to 1, yet both blocks must still be printed in full.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "block 0 at offset 0\n"
              "  start 1970-01-01_00:16:40.5000 (1000.5000)\n"
              "  end   1970-01-01_00:16:40.5300 (1000.5300)\n"
              "  samples 3, reference 100, last 106: check passed\n"
              "   101 103 106\n"
              "block 1 at offset 4104\n"
              "  start 1970-01-01_00:16:40.5000 (1000.5000)\n"
              "  end   1970-01-01_00:16:40.5300 (1000.5300)\n"
              "  samples 3, reference 100, last 107: check FAILED\n"
              "   101 103 106\n");
    EXPECT_NE(r.err.find("1 of 2 blocks fail their check"), std::string::npos) << r.err;

    r = RunQel({"xblock", "dump", Write(Block(106))});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(QelXBlock, FailuresAndUsageErrors)
{
    std::vector<uint8_t> torn = Block(106);
    // 5000 - 4104 = 896 bytes remain after the one whole block.
    torn.resize(5000);
    std::string tornFile = Write(torn);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    } cases[] = {
        {{"xblock"}, 2, "missing the action"},
        {{"xblock", "dump"}, 2, "missing FILE"},
        {{"xblock", "dump", "a", "b"}, 2, "unexpected argument 'b'"},
        {{"xblock", "dump", (dir_ / "absent").string()}, 1, "absent: No such file or directory"},
        {{"xblock", "dump", tornFile}, 1, "896 bytes after the last whole block"},
    };
    for (const Case& c : cases) {
        QelResult r = RunQel(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

}  // namespace
