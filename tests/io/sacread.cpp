// SAC binary in: files of the writer read back in both byte orders, and damaged files refused
// with their reason.
#include <gtest/gtest.h>

#include "base/common.h"
#include "include/qelio.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr double kT0 = 1700000000.250123;  // 2023-11-14 22:13:20.250123

// Builds the file in memory with the real writer. The samples are copied because the segment needs
// a pointer to changeable data. szLocation stays empty, which the writer stores as SAC's undefined
// value; the reading test expects it back as an empty code.
std::vector<UCHAR> Written(const std::vector<LONG>& samples, double rate)
{
    std::vector<LONG> s = samples;
    IOSEGMENT seg{kT0, rate, ULONG(s.size()), s.data()};
    IOWAVE w{};
    qel::CopyBounded(w.szNetwork, 9, "QL");
    qel::CopyBounded(w.szStation, 9, "TEST");
    qel::CopyBounded(w.szChannel, 9, "HHZ");
    w.cSegments = 1;
    w.aseg = &seg;
    char* buf = nullptr;
    size_t cb = 0;
    FILE* f = open_memstream(&buf, &cb);
    EXPECT_EQ(IoWriteSac(&w, 0, f), 0u) << IoGetErrorText();
    std::fclose(f);
    std::vector<UCHAR> v(buf, buf + cb);
    std::free(buf);
    return v;
}

// The file as a big-endian machine writes it: every numeric word swapped, strings kept.
std::vector<UCHAR> BigEndian(std::vector<UCHAR> v)
{
    // Bytes 440 to 631 hold the strings. Everything else, header numbers and samples alike, is
    // made of 4-byte words, so loading each as little-endian and storing it as big-endian reverses
    // the file's byte order.
    for (size_t off = 0; off + 4 <= v.size(); off += 4)
        if (off < 440 || off >= 632) qel::StoreBE32(&v[off], qel::LoadLE32(&v[off]));
    return v;
}

// 8388607 and -8388608 are the limits of a 24-bit signed integer. SAC keeps samples as 4-byte
// floats, which are exact for whole numbers up to 2^24, so the samples can be compared without a
// tolerance.
const std::vector<LONG> kSamples{0, 1, -1, 8388607, -8388608, 12345, -7, 42};

TEST(SacRead, WriterFilesReadBackInEitherByteOrder)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        std::vector<UCHAR> file = Written(kSamples, 100.0);
        if (big) file = BigEndian(file);
        IOWAVE* pw = nullptr;
        ASSERT_EQ(IoReadSac(file.data(), ULONG(file.size()), "t.sac", &pw), 0u) << IoGetErrorText();
        EXPECT_STREQ(pw->szNetwork, "QL");
        EXPECT_STREQ(pw->szStation, "TEST");
        EXPECT_STREQ(pw->szLocation, "") << "the undefined value is an empty code";
        EXPECT_STREQ(pw->szChannel, "HHZ");
        ASSERT_EQ(pw->cSegments, 1u);
        // The start is put together again from a reference time in milliseconds and a float
        // offset, so it is compared to within two microseconds.
        EXPECT_NEAR(double(pw->aseg[0].rtStart), kT0, 2e-6);
        // The file holds the interval as a float, and 0.01 is not exact there: its inverse is
        // about 100.000002.
        EXPECT_NEAR(pw->aseg[0].dRate, 100.0, 1e-4);
        EXPECT_EQ(std::vector<LONG>(pw->aseg[0].alSamples, pw->aseg[0].alSamples + pw->aseg[0].cSamples), kSamples);
        IoFreeWave(pw);
    }
}

TEST(SacRead, FileOnDiskAndMissingFile)
{
    std::vector<UCHAR> file = BigEndian(Written(kSamples, 20.0));
    // mkstemp writes the chosen name over the X's, so this has to be a changeable array and not a
    // pointer to a literal. It also creates the file. fdopen takes over the descriptor, and fclose
    // then closes both.
    char path[] = "/tmp/qelsac-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "wb");
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
    IOWAVE* pw = nullptr;
    EXPECT_EQ(IoReadSacFile(path, &pw), 0u) << IoGetErrorText();
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(pw->aseg[0].cSamples, kSamples.size());
    IoFreeWave(pw);
    std::remove(path);
    // The file is gone by now. pw still holds the address freed above, so the null check below
    // shows that a failed read clears the caller's pointer even when the file could not be opened.
    EXPECT_EQ(IoReadSacFile(path, &pw), ULONG(IO_ERR_OPEN));
    EXPECT_NE(std::string(IoGetErrorText()).find(path), std::string::npos);
    EXPECT_EQ(pw, nullptr);
}

TEST(SacRead, DamagedFilesAreRefused)
{
    // Both helpers store little-endian words because Written produces a little-endian file. i is
    // the word index within the integers, which start at byte 280, or within the floats at byte 0.
    auto setI = [](std::vector<UCHAR>& v, size_t i, int32_t x) { qel::StoreLE32(&v[280 + 4 * i], uint32_t(x)); };
    auto setF = [](std::vector<UCHAR>& v, size_t i, float x) { qel::StoreLE32(&v[4 * i], qel::BitsFromFloat(x)); };
    struct Case {
        const char* what;
        std::function<void(std::vector<UCHAR>&)> damage;
        ULONG rc;
        const char* text;
    };
    // The huge count tests the size arithmetic: 632 + 4 * 0x7FFFFFFF wraps to 628 in 32 bits, less
    // than the 664 bytes of the file, so a check done in 32 bits would let it pass. The garbage
    // word 0xA5A5A5A5 reads the same in both byte orders, so neither gives a valid version. 1e10
    // does not fit a 32-bit integer.
    const Case cases[] = {
        {"short header", [](std::vector<UCHAR>& v) { v.resize(600); }, IO_ERR_FORMAT, "truncated header"},
        {"samples cut", [](std::vector<UCHAR>& v) { v.resize(v.size() - 5); }, IO_ERR_FORMAT, "truncated"},
        {"version 7", [&](std::vector<UCHAR>& v) { setI(v, 6, 7); }, IO_ERR_FORMAT, "version"},
        {"garbage", [](std::vector<UCHAR>& v) { std::fill(v.begin(), v.end(), 0xA5); }, IO_ERR_FORMAT, "version"},
        {"frequency domain", [&](std::vector<UCHAR>& v) { setI(v, 15, 2); }, IO_ERR_FORMAT, "evenly"},
        {"uneven", [&](std::vector<UCHAR>& v) { setI(v, 35, 0); }, IO_ERR_FORMAT, "evenly"},
        {"zero delta", [&](std::vector<UCHAR>& v) { setF(v, 0, 0.0f); }, IO_ERR_FORMAT, "interval"},
        {"NaN delta", [&](std::vector<UCHAR>& v) { setF(v, 0, std::nanf("")); }, IO_ERR_FORMAT, "interval"},
        {"negative count", [&](std::vector<UCHAR>& v) { setI(v, 9, -3); }, IO_ERR_FORMAT, "count"},
        {"huge count", [&](std::vector<UCHAR>& v) { setI(v, 9, 0x7FFFFFFF); }, IO_ERR_FORMAT, "truncated"},
        {"no samples", [&](std::vector<UCHAR>& v) { setI(v, 9, 0); }, IO_ERR_NODATA, "no samples"},
        {"no reference", [&](std::vector<UCHAR>& v) { setI(v, 0, -12345); }, IO_ERR_FORMAT, "reference time"},
        {"bad hour", [&](std::vector<UCHAR>& v) { setI(v, 2, 24); }, IO_ERR_FORMAT, "reference time"},
        {"NaN sample", [](std::vector<UCHAR>& v) { qel::StoreLE32(&v[632 + 8], 0x7FC00000u); }, IO_ERR_FORMAT, "sample 2"},
        {"sample too big", [](std::vector<UCHAR>& v) { qel::StoreLE32(&v[632], qel::BitsFromFloat(1e10f)); },
         IO_ERR_FORMAT, "sample 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, since the damage is done in place and would otherwise add up.
        std::vector<UCHAR> file = Written(kSamples, 100.0);
        c.damage(file);
        IOWAVE* pw = reinterpret_cast<IOWAVE*>(&file);  // must be cleared
        EXPECT_EQ(IoReadSac(file.data(), ULONG(file.size()), "bad.sac", &pw), c.rc);
        EXPECT_EQ(pw, nullptr);
        const std::string text = IoGetErrorText();
        // The message has to name the file as well as the reason. The name is the one passed in
        // the call; no such file exists on disk.
        EXPECT_NE(text.find("bad.sac"), std::string::npos) << text;
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
    EXPECT_EQ(IoReadSac(nullptr, 0, "x", nullptr), ULONG(IO_ERR_ARGUMENT));
}

}  // namespace
