// qel info: miniSEED files (a data record header at the start) and SAC binary files (header
// version 6 and a length that matches the sample count).
#ifdef QEL_HAVE_IO
#include "info.h"

#include "base/common.h"
#include "qelio.h"

#include <cmath>
#include <cstring>

namespace {

using namespace qeltool::info;

bool MatchMseed(const Input& in)
{
    if (in.head.size() >= 40 && in.head[0] == 'M' && in.head[1] == 'S' && in.head[2] == 3) return true;  // miniSEED 3
    if (in.head.size() < 48) return false;
    // The record's sequence number: six digits, where blanks and zero bytes are accepted too.
    for (int i = 0; i < 6; ++i)
        if (!(std::isdigit(in.head[i]) || in.head[i] == ' ' || in.head[i] == 0)) return false;
    // strchr also finds the terminator of "DRQM", so a zero byte would pass as a quality letter
    // without the second test.
    if (!std::strchr("DRQM", in.head[6]) || !in.head[6] || (in.head[7] != ' ' && in.head[7] != 0)) return false;
    // The start year, in either byte order.
    const unsigned be = qel::LoadBE16(&in.head[20]), le = qel::LoadLE16(&in.head[20]);
    // A year read in the wrong order falls far outside the range: 2024 is 0x07E8, and swapped it
    // reads 0xE807 = 59399.
    return (be >= 1900 && be <= 2100) || (le >= 1900 && le <= 2100);
}

bool DescribeMseed(const Input& in, Summary& out, std::string* pwhy)
{
    IOWAVE* pw = nullptr;
    if (IoReadMiniSeedFile(in.path.c_str(), &pw) != 0) {
        *pwhy = IoGetErrorText();
        return false;
    }
    out.Str("version", in.head[0] == 'M' && in.head[1] == 'S' && in.head[2] == 3 ? "3" : "2.4");
    out.BeginList("channels", "channel");
    for (const IOWAVE* w = pw; w; w = w->pNext) {
        out.BeginItem();
        out.Str("code", std::string(w->szNetwork) + "." + w->szStation + "." + w->szLocation + "." + w->szChannel);
        out.Str("quality", std::string(1, w->chQuality));
        uint64_t n = 0;
        for (ULONG s = 0; s < w->cSegments; ++s) n += w->aseg[s].cSamples;
        out.Int("segments", w->cSegments);
        out.Int("samples", n);
        if (w->cSegments) {
            const IOSEGMENT& a = w->aseg[0];
            const IOSEGMENT& z = w->aseg[w->cSegments - 1];
            out.Real("sample_rate", a.dRate);
            out.Time("start", a.rtStart);
            // The time of the last sample, not the end of its interval: 100 samples at 100 Hz end
            // 0.99 s after the segment's start. A segment without samples ends where it starts.
            out.Time("end", z.rtStart + (z.cSamples ? z.cSamples - 1 : 0) / z.dRate);
        }
        out.End();
    }
    out.End();
    IoFreeWave(pw);
    return true;
}

// SAC: the header version (6) at word 76, in the byte order that also makes the file as long
// as the header and npts floats.
bool SacOrder(const Input& in, bool* pfLittle)
{
    // The whole 632-byte header must be in the head, since the fields are then read without
    // further bounds checks.
    if (in.head.size() < 632) return false;
    for (bool little : {true, false}) {
        auto word = [&](size_t i) { return little ? qel::LoadLE32(&in.head[i]) : qel::LoadBE32(&in.head[i]); };
        // Byte 304 is word 76 and byte 316 is the sample count: 1000 samples need a file of 1000 *
        // 4 + 632 = 4632 bytes. The 64-bit product keeps a huge count from wrapping into a match.
        if (word(304) == 6 && uint64_t(word(316)) * 4 + 632 == in.size) {
            *pfLittle = little;
            return true;
        }
    }
    return false;
}

bool MatchSac(const Input& in)
{
    bool little;
    return SacOrder(in, &little);
}

bool DescribeSac(const Input& in, Summary& out, std::string* pwhy)
{
    bool little = true;
    if (!SacOrder(in, &little)) {
        *pwhy = "not a SAC header";
        return false;
    }
    auto word = [&](size_t i) { return little ? qel::LoadLE32(&in.head[i]) : qel::LoadBE32(&in.head[i]); };
    auto text = [&](size_t off) { return Trimmed(reinterpret_cast<const char*>(&in.head[off]), 8); };
    // k counts the header's integers from byte 280, so i32(6) is the version at byte 304 and
    // i32(9) the sample count at byte 316.
    auto i32 = [&](size_t k) { return int32_t(word(280 + 4 * k)); };
    out.Str("byte_order", little ? "little-endian" : "big-endian");
    // SAC writes "-12345" for an undefined value; in the location field it is shown as empty.
    out.Str("code", text(608) + "." + text(440) + "." + (text(464) == "-12345" ? "" : text(464)) + "." + text(600));
    const float delta = qel::FloatFromBits(word(0)), b = qel::FloatFromBits(word(20));
    // A zero or negative interval gives no rate, which also avoids dividing by zero.
    if (delta > 0) out.Real("sample_rate", 1.0 / delta);
    out.Int("samples", uint32_t(i32(9)));
    TMS t{};
    t.year = i32(0);
    t.month = 1;
    t.day = 1;
    // The header gives the day of the year, so days are added to January 1: day 32 adds 31 days
    // and falls on February 1. i32(5) is in milliseconds.
    REALTIME ref = TmeStructToRealTime(&t) + (i32(1) - 1) * 86400.0 + i32(2) * 3600.0 + i32(3) * 60.0 + i32(4) + i32(5) / 1000.0;
    // b is the offset of the first sample from the reference time in seconds. An undefined year,
    // -12345, fails the test and no start is printed.
    if (i32(0) >= 1970) out.Time("start", ref + b);
    return true;
}

}  // namespace

QEL_INFO_PROBE(80, "miniSEED", MatchMseed, DescribeMseed);
QEL_INFO_PROBE(81, "SAC", MatchSac, DescribeSac);
#endif
