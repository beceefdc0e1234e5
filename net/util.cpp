// The failure text, reports, times and wildcards of libqelnet.
#include "net/internal.h"

#include "base/common.h"

#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace qelnet {

namespace {
// Each thread has its own text, so a failure on a worker thread cannot be read from another one.
thread_local char szFailure[512];

// Reads exactly n digits at pos. Text that ends early, a sign or a blank gives false, and *pv then
// keeps its old value.
bool Digits(std::string_view s, size_t pos, size_t n, int* pv)
{
    if (pos + n > s.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    *pv = v;
    return true;
}

// Days since 1970-01-01. The year is counted from March, so the leap day falls at its end. For
// 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468
// is 0.
int64_t DaysFromCivil(int y, int m, int d)
{
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Gives the days from 1 March: for 1 April the month term is (153 * 1 + 2) / 5 = 31.
    const unsigned doy = unsigned((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1);
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return int64_t(era) * 146097 + int64_t(doe) - 719468;
}

bool Civil(int y, int mo, int d, int h, int mi, int s, int64_t frac, int64_t* pus)
{
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Second 60 is let through for leap seconds; the sum below carries it, so 23:59:60 equals
    // 00:00:00 of the next day.
    if (y < 1900 || y > 2200 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || h > 23 || mi > 59 || s > 60)
        return false;
    // The table allows 29 days in February; this refuses them outside leap years, so 2000-02-29
    // passes and 1900-02-29 does not.
    if (mo == 2 && d == 29 && !((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return false;
    *pus = ((DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s) * 1000000) + frac;
    return true;
}

// A fraction ".123456" (up to 9 digits, microseconds kept) at pos; advances pos.
bool Fraction(std::string_view s, size_t* ppos, int64_t* pus)
{
    *pus = 0;
    size_t p = *ppos;
    // No fraction is a success with 0 microseconds and an unmoved position, so callers must check
    // what follows themselves.
    if (p >= s.size() || s[p] != '.') return true;
    ++p;
    int64_t scale = 100000;
    size_t n = 0;
    for (; p < s.size() && s[p] >= '0' && s[p] <= '9'; ++p, ++n) {
        if (n >= 9) return false;
        // scale reaches 0 after six digits; later ones are checked but dropped, so ".1234567"
        // gives 123456.
        if (scale) {
            *pus += (s[p] - '0') * scale;
            scale /= 10;
        }
    }
    // A point without digits is an error.
    if (n == 0) return false;
    *ppos = p;
    return true;
}
}  // namespace

// Hands rc back so that a caller can set the text and return the code in one statement. Longer
// texts are cut to the buffer.
ULONG Failure(ULONG rc, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(szFailure, sizeof szFailure, fmt, ap);
    va_end(ap);
    return rc;
}

void ClearFailure() { szFailure[0] = '\0'; }

void Report(ULONG ulSeverity, const char* fmt, ...)
{
    char sz[400];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(sz, sizeof sz, fmt, ap);
    va_end(ap);
    ULONG ulLink = 0;
    // The finished text goes through "%s", so a percent sign in it is not taken as a format.
    ErrPutError("qelnet", TmeGetRealTime(), ulSeverity, 0, __FILE__, __LINE__, &ulLink, "%s", sz);
}

// Rounds to the nearest microsecond: 1.9999996 gives 2000000, where a plain cast would give
// 1999999.
int64_t MicrosFromTime(double t) { return int64_t(std::llround(t * 1e6)); }

// Takes a date alone (midnight), or a date with hours and minutes, then optional seconds, fraction
// and Z.
bool ParseIsoTime(std::string_view s, int64_t* pus)
{
    int y, mo, d, h = 0, mi = 0, sec = 0;
    if (!Digits(s, 0, 4, &y) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2, &mo) || s[7] != '-' ||
        !Digits(s, 8, 2, &d))
        return false;
    size_t p = 10;
    int64_t frac = 0;
    if (p < s.size()) {
        if (s[p] != 'T' && s[p] != ' ') return false;
        if (!Digits(s, p + 1, 2, &h) || p + 3 >= s.size() || s[p + 3] != ':' || !Digits(s, p + 4, 2, &mi)) return false;
        p += 6;
        if (p < s.size() && s[p] == ':') {
            if (!Digits(s, p + 1, 2, &sec)) return false;
            p += 3;
            if (!Fraction(s, &p, &frac)) return false;
        }
        if (p < s.size() && s[p] == 'Z') ++p;
        // Anything left over fails, an offset such as "+01:00" included.
        if (p != s.size()) return false;
    }
    return Civil(y, mo, d, h, mi, sec, frac, pus);
}

std::string FormatIsoTime(int64_t us)
{
    const int64_t secs = FloorDiv(us, 1000000);
    const int64_t frac = us - secs * 1000000;
    time_t tt = time_t(secs);
    struct tm tmv{};
    gmtime_r(&tt, &tmv);
    char sz[48];
    qel::FormatBounded(sz, sizeof sz, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tmv.tm_year + 1900, tmv.tm_mon + 1,
                       tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, (long long)frac);
    return sz;
}

// Takes one to six numbers separated by commas, from year to second. Fields left out at the end
// keep the defaults in f: "2024,5" is 2024-05-01T00:00:00. A trailing comma fails because no digit
// follows it.
bool ParseSeedLinkTime(std::string_view s, int64_t* pus)
{
    int f[6] = {0, 1, 1, 0, 0, 0};
    size_t p = 0;
    int n = 0;
    int64_t frac = 0;
    while (n < 6) {
        size_t q = p;
        int v = 0;
        while (q < s.size() && s[q] >= '0' && s[q] <= '9' && q - p < 4) v = v * 10 + (s[q++] - '0');
        if (q == p) return false;
        f[n++] = v;
        p = q;
        if (p == s.size()) break;
        // A fraction may follow the sixth field and no other.
        if (n == 6) {
            if (!Fraction(s, &p, &frac) || p != s.size()) return false;
            break;
        }
        if (s[p] != ',') return false;
        ++p;
    }
    if (n < 6 && p != s.size()) return false;
    return Civil(f[0], f[1], f[2], f[3], f[4], f[5], frac, pus);
}

bool Match(std::string_view pat, std::string_view text)
{
    // Iterative match with one backtrack point for the last '*'.
    size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pat.size() && (pat[p] == '?' || pat[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pat.size() && pat[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last '*' takes one more character and matching resumes behind it.
            // With "A*C" on "ABCC", the star first takes "B", then "BC", and the final C matches.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    // The whole pattern must be used up, so an empty pattern matches just an empty text.
    return p == pat.size();
}

}  // namespace qelnet

// Points into the calling thread's buffer; the next failure on that thread overwrites the text.
extern "C" PCSZ NetGetErrorText(void) { return qelnet::szFailure; }
extern "C" PCSZ NetVersion(void) { return QEL_NET_VERSION; }
