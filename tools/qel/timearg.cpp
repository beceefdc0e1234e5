// The one reader of command-line times for every qel subcommand.
#include "timearg.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace qeltool {

const char kTimeForms[] = QEL_TIME_FORMS;

namespace {

constexpr double kEndOfTime = 4294967296.0;  // 2106-02-07_06:28:16

size_t DigitRun(const char* p)
{
    size_t n = 0;
    while (std::isdigit(static_cast<unsigned char>(p[n]))) ++n;
    return n;
}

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
    return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

// The digit runs of a text whose fields are separated by single non-digits; false when two
// separators meet or the text ends in one.
bool Fields(const char* p, std::vector<long>* pv)
{
    while (*p) {
        size_t n = DigitRun(p);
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
    }
    return "";
}

std::string TimeText(REALTIME rt)
{
    char sz[TME_STRING_SIZE];
    TmeRealTimeToString(rt, sz);
    return sz;
}

bool ParseTimeArg(const std::string& text, REALTIME* prt, std::string* pwhy, TimeForm* pform)
{
    std::string why;
    auto fail = [&](const std::string& reason) {
        if (pwhy) *pwhy = reason;
        return false;
    };
    const char* p = text.c_str();
    TimeForm form;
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
        return fail("cannot read " + Quote(text) + " as a time");
    if (pform) *pform = form;
    const std::string named = Quote(text) + " (" + TimeFormName(form) + ")";

    REALTIME rt = 0.0;
    long year = 1970;
    switch (form) {
    case TimeForm::Now: rt = TmeGetRealTime(); break;
    case TimeForm::Seconds: {
        errno = 0;
        rt = std::strtod(p, nullptr);
        if (errno != 0 || !(rt >= 0.0) || rt >= kEndOfTime)
            return fail(Quote(text) + ": seconds out of range (0 to 4294967295)");
        break;
    }
    case TimeForm::Main: {
        std::vector<long> v;
        if (!Fields(p, &v) || v.size() > 7)
            return fail("cannot read " + Quote(text) + " as a time: fields are digits separated by single characters");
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
        if (!ParseTimeArg(main, &rt, &inner)) return fail(named + ": " + inner);
        *prt = rt;
        return true;
    }
    case TimeForm::CTime: {
        // The reader takes an unknown month for January: insist on a real one.
        char wday[4] = "", mon[4] = "";
        if (std::sscanf(p, "%3s%3s", wday, mon) != 2 || !IsMonthName(mon))
            return fail("cannot read " + Quote(text) + " as a time: no month name");
        size_t sp = text.find_last_of(' ');
        year = sp == std::string::npos ? 0 : std::strtol(p + sp + 1, nullptr, 10);
        rt = TmeMSTimeStringToRealTime(p);
        break;
    }
    }
    if (form != TimeForm::Seconds && form != TimeForm::Now) {
        if (year < 1970 || (rt == 0.0 && year != 1970)) return fail(named + " is before 1970-01-01 00:00:00");
        if (year > 2106 || rt >= kEndOfTime || rt < 0.0)
            return fail(named + " is after the last time a REALTIME holds (2106-02-07_06:28:15)");
    }
    *prt = rt;
    return true;
}

}  // namespace qeltool
