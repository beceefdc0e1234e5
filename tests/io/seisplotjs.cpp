// seisplotjs, a reader no one here wrote, reads the miniSEED 2 and 3 that the stores export:
// every record's codes, time to the microsecond, rate and samples agree with what the store
// holds, and each miniSEED 3 record's CRC with the one seisplotjs computes.
// The checks run tests/js/mseed_check.mjs under Node.js on files this test makes.
#include <gtest/gtest.h>

#include "include/qelio.h"
#include "support/scratch_dir.h"
#include "support/wave_stores.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>

using qeltest::ScratchDir;
using qeltest::Span;

namespace {

constexpr double kT0 = 1700000000.123456;

// Node.js and the pinned packages (npm ci --prefix tests/js); without them the test fails in
// CI and is skipped elsewhere.
bool NodeReady(std::string* pwhy)
{
    // system passes on the shell's status, which is also nonzero when the shell finds no node
    // command. The output is thrown away because only the status matters.
    if (std::system("node --version >/dev/null 2>&1") != 0) {
        *pwhy = "Node.js is not installed";
        return false;
    }
    if (!std::filesystem::exists(QEL_SOURCE_DIR "/tests/js/node_modules/seisplotjs/package.json")) {
        *pwhy = "seisplotjs is not installed: run npm ci --prefix tests/js";
        return false;
    }
    return true;
}

#ifdef QEL_NODE_CHECKS
// A constant rather than #ifdef around the tests, so the test code is compiled in every build and
// only its execution depends on the setting.
constexpr bool kNodeBuild = true;
#else
constexpr bool kNodeBuild = false;
#endif

// This is a macro because GTEST_SKIP and FAIL return from the function they stand in; inside a
// helper they would leave only the helper, and the test would run on. The do/while makes it a
// single statement. The build is looked at first, so a build without these checks skips even in
// CI.
#define REQUIRE_NODE()                                                                         \
    do {                                                                                       \
        if (!kNodeBuild) GTEST_SKIP() << "the Node.js checks run in the default build";        \
        std::string why_;                                                                      \
        if (!NodeReady(&why_)) {                                                               \
            if (std::getenv("CI")) FAIL() << why_;                                             \
            GTEST_SKIP() << why_;                                                              \
        }                                                                                      \
    } while (0)

// Writes the JSON that the checker compares with: one segment per span, with all of its samples.
// The code is inserted without escaping, so it must not contain quotes or backslashes.
std::string Expectation(int version, ULONG encoding, ULONG reclen, const std::string& code, const std::vector<Span>& spans)
{
    std::string j = "{\"version\":" + std::to_string(version) + ",\"encoding\":" + std::to_string(encoding) +
                    ",\"reclen\":" + std::to_string(reclen) + ",\"segments\":[";
    for (size_t i = 0; i < spans.size(); ++i) {
        char sz[64];
        // The start goes out as whole microseconds, so no decimal fraction has to be parsed.
        // 1700000000.123456 becomes 1700000000123456, which is below 2^53 and therefore exact as a
        // JavaScript number.
        std::snprintf(sz, sizeof sz, "%lld", (long long)std::llround(spans[i].t0 * 1e6));
        j += std::string(i ? "," : "") + "{\"code\":\"" + code + "\",\"start_us\":" + sz +
             ",\"rate\":" + std::to_string(spans[i].rate) + ",\"samples\":[";
        for (size_t k = 0; k < spans[i].s.size(); ++k) j += (k ? "," : "") + std::to_string(spans[i].s[k]);
        j += "]}";
    }
    return j + "]}";
}

// expect is the path of the JSON file, not its text. Both paths are put in single quotes for the
// shell, so they must not contain one themselves. The output of the checker is collected in a log
// beside the file and handed back for the failure message.
int RunCheck(const std::string& file, const std::string& expect, std::string* pout)
{
    std::string log = file + ".log";
    std::string cmd = "node " QEL_SOURCE_DIR "/tests/js/mseed_check.mjs '" + file + "' '" + expect + "' >'" + log + "' 2>&1";
    int rc = std::system(cmd.c_str());
    *pout = ScratchDir::Read(log);
    // system returns a wait status, not the exit code, so it has to be unpacked. -1 stands for a
    // command that did not exit normally and cannot be mistaken for a result of the checker.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// name becomes part of the test's name, where GoogleTest allows only letters, digits and
// underscores. fXRing selects the kind of store and, with it, the start time used.
struct Case {
    const char* name;
    int version;
    bool fXRing;
    ULONG encoding;
    ULONG reclen;
};

class Seisplotjs : public ::testing::TestWithParam<Case> {};

TEST_P(Seisplotjs, ReadsTheExportedRecordsAsStored)
{
    REQUIRE_NODE();
    const Case& c = GetParam();
    ScratchDir dir;
    // Two spans with a gap; times off the 1/10000 s grid where the X-blocks carry them.
    std::vector<LONG> a = qeltest::Walk(5000, 31), b = qeltest::Walk(1200, 32, a.back());
    // kT0 has 56 microseconds beyond .1234 s, which a field in steps of 1/10000 s cannot hold. The
    // packet ring cases start at .25, which lies on that grid.
    const double t0 = c.fXRing ? kT0 : 1700000000.25;
    // 5000 samples at 100 per second last 50 s and the second span starts at 80 s, so 30 s are
    // missing between them. The exporter must not join the spans.
    std::vector<Span> spans = {Span{t0, 100.0, a}, Span{t0 + 80.0, 100.0, b}};
    std::string store = dir.File("store");
    ASSERT_TRUE(c.fXRing ? qeltest::MakeXRing(store, spans) : qeltest::MakePacketRing(store, spans, TRUE, 9, "QL"));
    IOWAVE* pw = nullptr;
    // The window from 0 to 4e9 seconds takes in both spans, so everything in the store is
    // exported.
    ASSERT_EQ(IoReadStore(store.c_str(), 0.0, 4e9, nullptr, &pw), 0u) << IoGetErrorText();
    std::string file = dir.File("out.mseed");
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_EQ((c.version == 3 ? IoWriteMiniSeed3 : IoWriteMiniSeed)(pw, c.encoding, c.reclen, f, nullptr), 0u) << IoGetErrorText();
    // Closed before the checker runs, since what is still in the stream's buffer would be missing
    // from the file that Node.js opens.
    std::fclose(f);
    IoFreeWave(pw);
    // The expectation comes from the spans put into the store, not from pw, so a mistake in
    // reading the store is noticed as well as one in writing the records.
    std::string expect = dir.Write("expect.json", Expectation(c.version, c.encoding, c.reclen, "QL.TEST.00.HHZ", spans));
    std::string out;
    EXPECT_EQ(RunCheck(file, expect, &out), 0) << out;
}

// The cases mix both versions, both kinds of store, three encodings and record lengths from 256 to
// 8192 without running every combination. The lambda at the end names each test after its case
// instead of its index.
INSTANTIATE_TEST_SUITE_P(Records, Seisplotjs,
                         ::testing::Values(Case{"XRingSteim2_4096", 2, true, IO_ENC_STEIM2, 4096},
                                           Case{"XRingSteim1_512", 2, true, IO_ENC_STEIM1, 512},
                                           Case{"PacketsInt32_256", 2, false, IO_ENC_INT32, 256},
                                           Case{"PacketsSteim2_8192", 2, false, IO_ENC_STEIM2, 8192},
                                           Case{"Version3XRingSteim2_4096", 3, true, IO_ENC_STEIM2, 4096},
                                           Case{"Version3PacketsSteim1_512", 3, false, IO_ENC_STEIM1, 512},
                                           Case{"Version3XRingInt32_1024", 3, true, IO_ENC_INT32, 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

// The checker itself notices a sample that differs.
TEST(SeisplotjsCheck, NoticesADifferentSample)
{
    REQUIRE_NODE();
    ScratchDir dir;
    std::vector<Span> spans = {Span{1700000000.0, 100.0, qeltest::Walk(900, 3)}};
    ASSERT_TRUE(qeltest::MakeXRing(dir.File("x"), spans));
    IOWAVE* pw = nullptr;
    ASSERT_EQ(IoReadStore(dir.File("x").c_str(), 0.0, 4e9, nullptr, &pw), 0u);
    FILE* f = std::fopen(dir.File("out.mseed").c_str(), "wb");
    ASSERT_EQ(IoWriteMiniSeed(pw, IO_ENC_STEIM2, 512, f, nullptr), 0u);
    std::fclose(f);
    IoFreeWave(pw);
    // Changed after the export, so the file is right and the expectation is wrong by one in a
    // single sample.
    spans[0].s[700] += 1;
    std::string out;
    // Exit status 1 by itself is not proof, since Node.js also ends with 1 on an uncaught error.
    // The search for "sample 700" shows that the checker found the very sample that was changed.
    EXPECT_EQ(RunCheck(dir.File("out.mseed"), dir.Write("e.json", Expectation(2, IO_ENC_STEIM2, 512, "QL.TEST.00.HHZ", spans)), &out), 1);
    EXPECT_NE(out.find("sample 700"), std::string::npos) << out;
}

}  // namespace
