// The one reader of command-line times for every qel subcommand.
#include "timearg.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <regex>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace qeltool {

const char kTimeForms[] = QEL_TIME_FORMS;

namespace {

// 2^32 seconds, used as an exclusive bound: a time must be below it, so 4294967295.5 still passes.
constexpr double kEndOfTime = 4294967296.0;  // 2106-02-07_06:28:16

// Counts the digits from p on and stops at the terminating zero at the latest. The cast matters
// because isdigit() is undefined for negative char values.
size_t DigitRun(const char* p)
{
    size_t n = 0;
    while (std::isdigit(static_cast<unsigned char>(p[n]))) ++n;
    return n;
}

// Takes digits with an optional dot and further digits: "1700000200", "1700000200.5" and "5."
// pass. ".5", signs, exponents and blanks do not, although strtod() would read them.
bool IsNumber(const std::string& s)
{
    size_t n = DigitRun(s.c_str());
    if (n == 0) return false;
    if (n == s.size()) return true;
    if (s[n] != '.') return false;
    return n + 1 + DigitRun(s.c_str() + n + 1) == s.size();
}

bool IsMonthName(const char* psz)
{
    static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    for (const char* m : months)
        if (strcasecmp(psz, m) == 0) return true;
    return false;
}

bool IsLeap(long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

long DaysIn(long year, long month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month indexes the table, so callers must have checked that it is 1 to 12.
    return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

// The digit runs of a text whose fields are separated by single non-digits; false when two
// separators meet or the text ends in one.
bool Fields(const char* p, std::vector<long>* pv)
{
    while (*p) {
        size_t n = DigitRun(p);
        // No digits here means two separators in a row or a leading one. The limit of nine digits
        // keeps the value within a long even where that has 32 bits.
        if (n == 0 || n > 9) return false;
        pv->push_back(std::strtol(std::string(p, n).c_str(), nullptr, 10));
        p += n;
        if (*p == '\0') break;
        ++p;
        if (*p == '\0') return false;
    }
    return !pv->empty();
}

// Checks hour, minute and second fields; returns the field at fault or null.
const char* BadClock(const std::vector<long>& v, size_t first)
{
    static const char* const names[] = {"hour", "minute", "second"};
    static const long limits[] = {23, 59, 59};
    // Only the fields present are checked: with first 3 and five fields, hour and minute are
    // tested. A field after the seconds is not looked at, and a second of 60 is refused.
    for (size_t i = 0; i < 3 && first + i < v.size(); ++i)
        if (v[first + i] > limits[i]) return names[i];
    return nullptr;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace

const char* TimeFormName(TimeForm f)
{
    switch (f) {
    case TimeForm::Seconds: return "seconds";
    case TimeForm::Main: return "main form";
    case TimeForm::Julian: return "year.day of year";
    case TimeForm::Alternate: return "alternate form";
    case TimeForm::CTime: return "ctime form";
    case TimeForm::Now: return "now";
    case TimeForm::Iso: return "ISO 8601";
    case TimeForm::IsoDayOfYear: return "ISO 8601 day of year";
    case TimeForm::SeedDayOfYear: return "year,day of year";
    }
    return "";
}

bool& IsoTimes()
{
    static bool f = false;
    return f;
}

// Refuses NaN and the infinities too. The text functions test this before they call Split(),
// because llround() has no defined result for a value that does not fit.
bool IsPrintableTime(REALTIME rt) { return std::isfinite(rt) && rt >= 0.0 && rt < kEndOfTime; }

namespace {

std::string NotATime(REALTIME rt)
{
    char sz[48];
    std::snprintf(sz, sizeof sz, "(not a time: %.6g)", rt);
    return sz;
}

// A time split into whole seconds and ticks of 1/scale second, rounded to the nearest tick.
void Split(REALTIME rt, long long scale, long long* psec, long long* pticks)
{
    // Rounding the whole count of ticks, not just the fraction, lets a carry reach the seconds:
    // 1.99996 at scale 10000 gives 20000 ticks, so 2 seconds and 0 ticks, never 1 second and 10000
    // ticks. A negative rt would give negative ticks.
    const long long all = std::llround(rt * double(scale));
    *psec = all / scale;
    *pticks = all % scale;
}

// digits must fit the scale given to Split(): 4 for 10000, 6 for 1000000. The zero padding keeps
// the value right, as 5 ticks with 4 digits print as ".0005". The date is in UTC.
std::string Format(long long sec, const char* layout, int digits, long long ticks)
{
    const time_t t = time_t(sec);
    struct tm tm;
    gmtime_r(&t, &tm);
    char date[64], out[96];
    std::strftime(date, sizeof date, layout, &tm);
    std::snprintf(out, sizeof out, "%s.%0*lld", date, digits, ticks);
    return out;
}

}  // namespace

std::string TimeText(REALTIME rt)
{
    // The ISO switch is tested here, so TimeWithSeconds() follows it as well; SecondsText() does
    // not.
    if (IsoTimes()) return IsoText(rt);
    if (!IsPrintableTime(rt)) return NotATime(rt);
    long long sec, ticks;
    Split(rt, 10000, &sec, &ticks);
    return Format(sec, "%Y-%m-%d_%H:%M:%S", 4, ticks);
}

std::string SecondsText(REALTIME rt)
{
    if (!IsPrintableTime(rt)) return NotATime(rt);
    long long sec, ticks;
    Split(rt, 10000, &sec, &ticks);
    char sz[48];
    std::snprintf(sz, sizeof sz, "%lld.%04lld", sec, ticks);
    return sz;
}

std::string TimeWithSeconds(REALTIME rt)
{
    if (!IsPrintableTime(rt)) return NotATime(rt);
    return TimeText(rt) + " (" + SecondsText(rt) + ")";
}

std::string IsoText(REALTIME rt)
{
    if (!IsPrintableTime(rt)) return NotATime(rt);
    long long sec, ticks;
    Split(rt, 1000000, &sec, &ticks);
    return Format(sec, "%Y-%m-%dT%H:%M:%S", 6, ticks) + "Z";
}

namespace {

// Days from 1970-01-01 in the Gregorian calendar, counted in eras of 400 years (146097 days). For
// 2023-11-14, era is 5, yoe 23, doy 258 and doe 8658, so the result is 730485 + 8658 - 719468 =
// 19675.
long long DaysFromCivil(long y, long m, long d)
{
    // January and February count as the end of the year before, which puts the leap day last,
    // where it does not shift the other months.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return (long long)era * 146097 + doe - 719468;
}

// ISO 8601 as people write it, and the day-of-year form of the field's tools:
//   2023-11-14T22:16:40Z  2023-11-14 22:16:40.5  2023-11-14T23:16:40+01:00  2023-318T22:16:40
//   2023,318,22:16:40.5
// 1 read, 0 not of these forms, -1 of these forms but wrong (the reason in *pwhy).
int ParseIso(const std::string& text, REALTIME* prt, std::string* pwhy, TimeForm* pform)
{
    // Static, so each pattern is compiled once, on first use. The groups nest: minutes must follow
    // an hour, seconds are optional, and a fraction needs seconds.
    static const std::regex calendar(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?)?(Z|[+-]\d{2}(?::?\d{2})?)?$)");
    static const std::regex ordinal(
        R"(^(\d{4})-(\d{3})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?)?(Z|[+-]\d{2}(?::?\d{2})?)?$)");
    static const std::regex seed(R"(^(\d{4}),(\d{3})(?:,(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?)?$)");
    std::smatch m;
    TimeForm form;
    long year, month = 1, day = 1, doy = 0;
    // The patterns have different numbers of date groups, so the rest is found relative to this
    // index: clock + 1 is the minute, + 2 the second, + 3 the fraction and + 4 the offset, which
    // the seed pattern lacks.
    size_t clock;  // index of the hour group
    if (std::regex_match(text, m, calendar)) {
        // The plain date and the main form's own spellings stay with the main form.
        if (!m[4].matched && !m[8].matched) return 0;
        form = TimeForm::Iso;
        year = std::stol(m[1]);
        month = std::stol(m[2]);
        day = std::stol(m[3]);
        clock = 4;
    } else if (std::regex_match(text, m, ordinal)) {
        form = TimeForm::IsoDayOfYear;
        year = std::stol(m[1]);
        doy = std::stol(m[2]);
        clock = 3;
    } else if (std::regex_match(text, m, seed)) {
        form = TimeForm::SeedDayOfYear;
        year = std::stol(m[1]);
        doy = std::stol(m[2]);
        clock = 3;
    } else {
        return 0;
    }
    // Set before the range checks, so the caller learns the form even when the result is -1.
    if (pform) *pform = form;
    const std::string named = "'" + text + "' (" + TimeFormName(form) + ")";
    auto fail = [&](const std::string& why) {
        if (pwhy) *pwhy = named + ": " + why;
        return -1;
    };
    if (year < 1970) return fail("before 1970-01-01 00:00:00");
    if (year > 2106) return fail("after the last time a REALTIME holds (2106-02-07_06:28:15)");
    if (doy == 0) {
        if (month < 1 || month > 12) return fail("month out of range");
        if (day < 1 || day > DaysIn(year, month)) return fail("day out of range");
    } else if (doy > (IsLeap(year) ? 366 : 365)) {
        return fail("day of year out of range");
    }
    auto num = [&](size_t i) { return m[i].matched ? std::stol(m[i]) : 0L; };
    const long hour = num(clock), minute = num(clock + 1), second = num(clock + 2);
    if (hour > 23) return fail("hour out of range");
    if (minute > 59) return fail("minute out of range");
    if (second > 59) return fail("second out of range");
    // The group holds only the digits, so "40,5" and "40.5" both give 0.5.
    const double fraction = m[clock + 3].matched ? std::strtod(("0." + m[clock + 3].str()).c_str(), nullptr) : 0.0;
    long offset = 0;  // seconds east of UTC
    if (form != TimeForm::SeedDayOfYear && m[clock + 4].matched && m[clock + 4].str() != "Z") {
        const std::string z = m[clock + 4].str();
        const long oh = std::stol(z.substr(1, 2));
        // The offset may be +01, +0100 or +01:00; when it is longer than three characters, the
        // last two are the minutes.
        const long om = z.size() > 3 ? std::stol(z.substr(z.size() - 2)) : 0;
        if (oh > 23 || om > 59) return fail("offset out of range");
        offset = (z[0] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    }
    // Day 318 of 2023 gives 19358 + 318 - 1 = 19675, the same as 2023-11-14.
    const long long days = doy ? DaysFromCivil(year, 1, 1) + doy - 1 : DaysFromCivil(year, month, day);
    // The offset is subtracted to reach UTC: 23:16:40+01:00 is 83800 - 3600 = 80200 seconds into
    // the day, which is 22:16:40Z.
    const double rt = double(days * 86400 + hour * 3600 + minute * 60 + second - offset) + fraction;
    // The year check alone is not enough: 1970-01-01T00:00+01:00 comes to -3600, and most of 2106
    // lies beyond the bound.
    if (rt < 0.0) return fail("before 1970-01-01 00:00:00");
    if (rt >= kEndOfTime) return fail("after the last time a REALTIME holds (2106-02-07_06:28:15)");
    *prt = rt;
    return 1;
}

}  // namespace

// Tries ParseIso() first, then picks a form from the shape of the text, checks its fields and
// leaves the conversion to the library's readers. *prt is written only on success; pwhy and pform
// may be null.
bool ParseTimeArg(const std::string& text, REALTIME* prt, std::string* pwhy, TimeForm* pform)
{
    std::string why;
    auto fail = [&](const std::string& reason) {
        if (pwhy) *pwhy = reason;
        return false;
    };
    const char* p = text.c_str();
    // On -1 the reason is already in *pwhy, and trying the other forms would replace it with a
    // less exact one.
    switch (ParseIso(text, prt, pwhy, pform)) {
    case 1: return true;
    case -1: return false;
    default: break;
    }
    TimeForm form;
    // The order of these tests matters. "2023.318" and "20231114.221640" are also plain numbers,
    // so both shapes must be tried before IsNumber(), and "now" before the test for a leading
    // letter.
    if (text.size() >= 8 && DigitRun(p) == 4 && p[4] == '.' && DigitRun(p + 5) == 3 &&
        !std::isdigit(static_cast<unsigned char>(p[8])))
        form = TimeForm::Julian;
    else if (text.size() == 15 && DigitRun(p) == 8 && p[8] == '.' && DigitRun(p + 9) == 6)
        form = TimeForm::Alternate;
    else if (IsNumber(text))
        form = TimeForm::Seconds;
    else if (strcasecmp(p, "now") == 0)
        form = TimeForm::Now;
    else if (std::isalpha(static_cast<unsigned char>(p[0])))
        form = TimeForm::CTime;
    else if (std::isdigit(static_cast<unsigned char>(p[0])))
        form = TimeForm::Main;
    else
        return fail("cannot read " + Quote(text) + " as a time: expected one of the forms of 'qel help time', "
                    "e.g. 2023-11-14T22:16:40Z or 1700000200");
    if (pform) *pform = form;
    const std::string named = Quote(text) + " (" + TimeFormName(form) + ")";

    REALTIME rt = 0.0;
    long year = 1970;
    switch (form) {
    case TimeForm::Iso:
    case TimeForm::IsoDayOfYear:
    case TimeForm::SeedDayOfYear: break;  // read above
    case TimeForm::Now: rt = TmeGetRealTime(); break;
    case TimeForm::Seconds: {
        // strtod() sets errno on overflow but does not clear it, so an old value would look like a
        // range error.
        errno = 0;
        rt = std::strtod(p, nullptr);
        if (errno != 0 || !(rt >= 0.0) || rt >= kEndOfTime)
            return fail(Quote(text) + ": seconds out of range (0 to 4294967295)");
        break;
    }
    case TimeForm::Main: {
        std::vector<long> v;
        // Seven fields at most: three for the date, three for the clock and one for the fraction.
        if (!Fields(p, &v) || v.size() > 7)
            return fail("cannot read " + Quote(text) +
                        " as a time: fields are digits separated by single characters (2023-11-14_22:16:40)");
        // A year below 100 is taken as 19xx: 97 is checked as 1997, while 69 becomes 1969 and is
        // refused at the end.
        year = v[0] < 100 ? v[0] + 1900 : v[0];
        if (v.size() > 1 && (v[1] < 1 || v[1] > 12)) return fail(named + ": month out of range");
        if (v.size() > 2 && (v[2] < 1 || (v[1] >= 1 && v[1] <= 12 && v[2] > DaysIn(year, v[1]))))
            return fail(named + ": day out of range");
        if (const char* bad = BadClock(v, 3)) return fail(named + ": " + bad + " out of range");
        rt = TmeStringToRealTime(p);
        break;
    }
    case TimeForm::Julian: {
        year = std::strtol(text.substr(0, 4).c_str(), nullptr, 10);
        long doy = std::strtol(text.substr(5, 3).c_str(), nullptr, 10);
        if (doy < 1 || doy > (IsLeap(year) ? 366 : 365)) return fail(named + ": day of year out of range");
        // Empty when the text is just the eight characters of year and day; the clock is then left
        // out.
        std::string rest = text.substr(8);
        std::vector<long> v;
        if (!rest.empty()) {
            // Any single character may separate the clock from the day; the reader wants a dot.
            if (rest.size() < 2 || !Fields(rest.c_str() + 1, &v) || v.size() > 4)
                return fail("cannot read " + Quote(text) + " as a time: the clock after the day is hh:mm:ss.ffff");
            if (const char* bad = BadClock(v, 0)) return fail(named + ": " + bad + " out of range");
            rest[0] = '.';
        }
        rt = TmeJulianStringToRealTime((text.substr(0, 8) + rest).c_str());
        break;
    }
    case TimeForm::Alternate: {
        // yyyymmdd.hhmmss: the fields of the main form without separators.
        std::string main = text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2) + "_" +
                           text.substr(9, 2) + ":" + text.substr(11, 2) + ":" + text.substr(13, 2);
        std::string inner;
        // 20231114.221640 goes through the main form as 2023-11-14_22:16:40, with all of its
        // checks. pform is not passed on, so the caller still sees the alternate form.
        if (!ParseTimeArg(main, &rt, &inner)) return fail(named + ": " + inner);
        *prt = rt;
        return true;
    }
    case TimeForm::CTime: {
        // The reader takes an unknown month for January: insist on a real one.
        char wday[4] = "", mon[4] = "";
        // Reads the first three characters and the next three after any blanks, so the weekday
        // must be abbreviated: "Saturday Mar" gives "urd" as the month and is refused. The weekday
        // itself is not checked.
        if (std::sscanf(p, "%3s%3s", wday, mon) != 2 || !IsMonthName(mon))
            return fail("cannot read " + Quote(text) + " as a time: no month name (ctime form: Sat Mar 15 12:30:45 1997)");
        // The last word is read as the year for the range test below. A text without a space gets
        // 0, which that test refuses.
        size_t sp = text.find_last_of(' ');
        year = sp == std::string::npos ? 0 : std::strtol(p + sp + 1, nullptr, 10);
        rt = TmeMSTimeStringToRealTime(p);
        break;
    }
    }
    if (form != TimeForm::Seconds && form != TimeForm::Now) {
        // A result of 0.0 is accepted only with the year 1970; with any other year it is refused
        // here.
        if (year < 1970 || (rt == 0.0 && year != 1970)) return fail(named + " is before 1970-01-01 00:00:00");
        if (year > 2106 || rt >= kEndOfTime || rt < 0.0)
            return fail(named + " is after the last time a REALTIME holds (2106-02-07_06:28:15)");
    }
    *prt = rt;
    return true;
}

}  // namespace qeltool
