// SAC binary and ASCII time series out: the header fields other tools read, and the text forms
// line by line.
#include <gtest/gtest.h>

#include "base/common.h"
#include "include/qelio.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// 2023-11-14 22:13:20.250123 UTC, day 318 of the year.
constexpr double kT0 = 1700000000.250123;

// The segments point into a and b, so the vectors are declared before segs, and a copied Wave
// would still point into the original. Seven samples at 100 per second cover 0.06 s, while the
// second segment starts 60 s after the first, which makes a gap.
struct Wave {
    std::vector<LONG> a{5, -3, 2000000, 7, 8, 9, 10}, b{1, 2};
    IOSEGMENT segs[2] = {{kT0, 100.0, 7, a.data()}, {kT0 + 60.0, 100.0, 2, b.data()}};
    IOWAVE w{};
    Wave()
    {
        qel::CopyBounded(w.szNetwork, 9, "QL");
        qel::CopyBounded(w.szStation, 9, "TEST");
        qel::CopyBounded(w.szLocation, 9, "00");
        qel::CopyBounded(w.szChannel, 9, "HHZ");
        w.chQuality = 'D';
        w.cSegments = 2;
        w.aseg = segs;
    }
};

template <class F>
std::string Capture(F write)
{
    char* buf = nullptr;
    size_t cb = 0;
    FILE* f = open_memstream(&buf, &cb);
    EXPECT_EQ(write(f), 0u) << IoGetErrorText();
    // buf and cb are settled only once the stream is closed, so the string is made after fclose.
    // The length is passed because SAC output contains zero bytes. The buffer comes from malloc
    // and is the caller's to free.
    std::fclose(f);
    std::string s(buf, cb);
    std::free(buf);
    return s;
}

TEST(Sac, HeaderCarriesTimesCodesAndCounts)
{
    Wave wv;
    std::string s = Capture([&](FILE* f) { return IoWriteSac(&wv.w, 0, f); });
    // A 632-byte header and seven 4-byte samples: only segment 0, the one asked for, is in the
    // file.
    ASSERT_EQ(s.size(), 632u + 7 * 4);
    const UCHAR* h = reinterpret_cast<const UCHAR*>(s.data());
    // The three readers follow the header's layout: floats from byte 0, integers from byte 280 and
    // 8-character strings from byte 440. f and n take a word index, k a byte offset.
    auto f = [&](int i) { return qel::FloatFromBits(qel::LoadLE32(h + 4 * i)); };
    auto n = [&](int i) { return int32_t(qel::LoadLE32(h + 280 + 4 * i)); };
    auto k = [&](int off) { return std::string(s, size_t(off), 8); };
    EXPECT_FLOAT_EQ(f(0), 0.01f);                      // delta
    // The double nearest to kT0 is about 2.4e-8 s too large, which is more than this tolerance.
    // The check passes only if the time is rounded to whole microseconds before it is split.
    EXPECT_NEAR(f(5), 0.000123, 1e-9);                 // b: the microseconds below the reference
    // Seven samples span six intervals, so the end is 0.06 s after b, not 0.07.
    EXPECT_NEAR(f(6), 0.000123 + 0.06, 1e-7);          // e
    EXPECT_FLOAT_EQ(f(1), -3.0f);                      // depmin
    EXPECT_FLOAT_EQ(f(2), 2000000.0f);                 // depmax
    EXPECT_EQ(n(0), 2023);
    EXPECT_EQ(n(1), 318);
    EXPECT_EQ(n(2), 22);
    EXPECT_EQ(n(3), 13);
    EXPECT_EQ(n(4), 20);
    EXPECT_EQ(n(5), 250);
    EXPECT_EQ(n(6), 6);  // nvhdr
    EXPECT_EQ(n(9), 7);  // npts
    EXPECT_EQ(n(15), 1); // iftype ITIME
    EXPECT_EQ(n(35), 1); // leven
    EXPECT_EQ(k(440), "TEST    ");
    EXPECT_EQ(k(464), "00      ");
    EXPECT_EQ(k(600), "HHZ     ");
    EXPECT_EQ(k(608), "QL      ");
    EXPECT_EQ(k(472), "-12345  ") << "unset strings are SAC's undefined value";
    // The third sample lies 8 bytes into the data. 2000000 is below 2^24, so a float holds it
    // exactly.
    EXPECT_FLOAT_EQ(qel::FloatFromBits(qel::LoadLE32(h + 632 + 8)), 2000000.0f);
    FILE* devnull = std::fopen("/dev/null", "wb");
    // Segments count from 0, so with two of them index 2 is the first one past the end.
    EXPECT_EQ(IoWriteSac(&wv.w, 2, devnull), IO_ERR_ARGUMENT);
    std::fclose(devnull);
}

TEST(Ascii, TheThreeFormsLineByLine)
{
    Wave wv;
    std::string ts = Capture([&](FILE* f) { return IoWriteAscii(&wv.w, IO_ASCII_TSPAIR, f); });
    // The inner find gives the first line break and the outer one the second, so the piece
    // compared is the header line and the first sample.
    EXPECT_EQ(ts.substr(0, ts.find('\n', ts.find('\n') + 1) + 1),
              "TIMESERIES QL_TEST_00_HHZ_D, 7 samples, 100 sps, 2023-11-14T22:13:20.250123, TSPAIR, INTEGER, Counts\n"
              "2023-11-14T22:13:20.250123  5\n");
    // The third sample is two intervals of 0.01 s after the start: .250123 + .02 = .270123.
    EXPECT_NE(ts.find("2023-11-14T22:13:20.270123  2000000\n"), std::string::npos);
    EXPECT_NE(ts.find("TIMESERIES QL_TEST_00_HHZ_D, 2 samples, 100 sps, 2023-11-14T22:14:20.250123, TSPAIR"), std::string::npos)
        << "each segment has its header line";

    std::string sl = Capture([&](FILE* f) { return IoWriteAscii(&wv.w, IO_ASCII_SLIST, f); });
    // Six samples go on a line, so the seventh stands alone, and the second segment starts again
    // with its own header.
    EXPECT_EQ(sl,
              "TIMESERIES QL_TEST_00_HHZ_D, 7 samples, 100 sps, 2023-11-14T22:13:20.250123, SLIST, INTEGER, Counts\n"
              "5 -3 2000000 7 8 9\n10\n"
              "TIMESERIES QL_TEST_00_HHZ_D, 2 samples, 100 sps, 2023-11-14T22:14:20.250123, SLIST, INTEGER, Counts\n"
              "1 2\n");

    std::string csv = Capture([&](FILE* f) { return IoWriteAscii(&wv.w, IO_ASCII_CSV, f); });
    EXPECT_EQ(csv.substr(0, csv.find('\n', csv.find('\n') + 1) + 1), "time,QL.TEST.00.HHZ\n2023-11-14T22:13:20.250123Z,5\n");
    // The second sample of the second segment: 60.01 s after kT0. The line break in front shows
    // that it starts a line.
    EXPECT_NE(csv.find("\n2023-11-14T22:14:20.260123Z,2\n"), std::string::npos);
    FILE* devnull = std::fopen("/dev/null", "wb");
    EXPECT_EQ(IoWriteAscii(&wv.w, 9, devnull), IO_ERR_ARGUMENT);
    std::fclose(devnull);
}

}  // namespace
