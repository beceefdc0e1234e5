// qel time: converts between REALTIME seconds and the time text forms.
#include "qel.h"
#include "qelbase.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

const char kUsage[] =
    "usage: qel time TEXT|SECONDS\n"
    "\n"
    "Converts a time both ways between REALTIME seconds (since 1970-01-01 00:00:00 UTC) and the\n"
    "text forms, and prints the broken-down record with its day of year and weekday.\n"
    "Several arguments are joined with blanks. The input is read as:\n"
    "  seconds           a number: 858429045 or 858429045.5\n"
    "  main form         1997-03-15_12:30:45.5000 (any single non-digit separates fields;\n"
    "                    missing trailing fields default: 1997-03-15, 97-03-15, 1997)\n"
    "  year.day of year  1997.074 or 1997.074.12:30:45.5 (four digits, a dot, three digits)\n"
    "  alternate form    19970315.123045 (eight digits, a dot, six digits)\n"
    "  ctime form        Sat Mar 15 12:30:45 1997\n"
    "Times before 1970 and from 2106-02-07_06:28:16 on are out of range.\n"
    "Exit status: 0 converted, 1 not a time or out of range, 2 usage error.\n";

const char* const kWeekday[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

bool IsMonthName(const char* psz)
{
    static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    for (const char* m : months)
        if (strcasecmp(psz, m) == 0) return true;
    return false;
}

bool AllDigits(const char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(p[i]))) return false;
    return true;
}

// The number of leading digits.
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
    size_t m = DigitRun(s.c_str() + n + 1);
    return n + 1 + m == s.size();
}

enum class Form { Seconds, Main, Julian, Alternate, CTime };

const char* FormName(Form f)
{
    switch (f) {
    case Form::Seconds: return "seconds";
    case Form::Main: return "main form";
    case Form::Julian: return "year.day of year";
    case Form::Alternate: return "alternate form";
    case Form::CTime: return "ctime form";
    }
    return "";
}

bool Classify(const std::string& s, Form* pf)
{
    const char* p = s.c_str();
    if (s.size() >= 8 && DigitRun(p) == 4 && p[4] == '.' && DigitRun(p + 5) == 3 &&
        !std::isdigit(static_cast<unsigned char>(p[8]))) {
        *pf = Form::Julian;
        return true;
    }
    if (s.size() == 15 && AllDigits(p, 8) && p[8] == '.' && AllDigits(p + 9, 6)) {
        *pf = Form::Alternate;
        return true;
    }
    if (IsNumber(s)) {
        *pf = Form::Seconds;
        return true;
    }
    if (std::isalpha(static_cast<unsigned char>(p[0]))) {
        *pf = Form::CTime;
        return true;
    }
    if (std::isdigit(static_cast<unsigned char>(p[0]))) {
        *pf = Form::Main;
        return true;
    }
    return false;
}

// The year a text form names (first digit run; below 100 means 19xx), for telling a date before
// 1970 from 1970-01-01 00:00:00 itself.
long YearOf(const std::string& s, Form f)
{
    if (f == Form::CTime) {
        size_t sp = s.find_last_of(' ');
        return sp == std::string::npos ? 0 : std::strtol(s.c_str() + sp + 1, nullptr, 10);
    }
    long y = f == Form::Alternate ? std::strtol(s.substr(0, 4).c_str(), nullptr, 10)
                                  : std::strtol(s.c_str(), nullptr, 10);
    return y < 100 ? y + 1900 : y;
}

int Run(int argc, char** argv)
{
    if (argc < 2) return qeltool::Usage("time", "missing TEXT or SECONDS");
    std::string text = argv[1];
    for (int i = 2; i < argc; ++i) text += std::string(" ") + argv[i];
    Form form;
    if (!Classify(text, &form)) return qeltool::Fail("time", "cannot read '%s' as a time", text.c_str());

    REALTIME rt = 0.0;
    switch (form) {
    case Form::Seconds: {
        errno = 0;
        rt = std::strtod(text.c_str(), nullptr);
        if (errno != 0 || !(rt >= 0.0) || rt >= 4294967296.0)
            return qeltool::Fail("time", "'%s': seconds out of range (0 to 4294967295)", text.c_str());
        break;
    }
    case Form::Main: rt = TmeStringToRealTime(text.c_str()); break;
    case Form::Julian: rt = TmeJulianStringToRealTime(text.c_str()); break;
    case Form::Alternate: {
        // yyyymmdd.hhmmss: the same fields as the main form without separators.
        std::string main = text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2) + "_" +
                           text.substr(9, 2) + ":" + text.substr(11, 2) + ":" + text.substr(13, 2);
        rt = TmeStringToRealTime(main.c_str());
        break;
    }
    case Form::CTime: {
        rt = TmeMSTimeStringToRealTime(text.c_str());
        // The reader takes an unknown month for January: insist on a real one.
        char wday[4] = "", mon[4] = "";
        if (std::sscanf(text.c_str(), "%3s%3s", wday, mon) != 2 || !IsMonthName(mon))
            return qeltool::Fail("time", "cannot read '%s' as a time: no month name", text.c_str());
        break;
    }
    }
    if (rt == 0.0 && form != Form::Seconds && YearOf(text, form) != 1970)
        return qeltool::Fail("time", "'%s' (%s) is before 1970-01-01 00:00:00", text.c_str(), FormName(form));

    char szMain[TME_STRING_SIZE], szAlt[TME_ALTSTRING_SIZE], szCTime[TME_CTIME_SIZE];
    TMS tms;
    TmeRealTimeToStruct(rt, &tms);
    TmeRealTimeToString(rt, szMain);
    TmeRealTimeToAltString(rt, szAlt);
    Tme_ctime(&rt, szCTime);
    std::printf("input:        %s (%s)\n", text.c_str(), FormName(form));
    std::printf("seconds:      %.4f\n", rt);
    std::printf("main form:    %s\n", szMain);
    std::printf("alternate:    %s\n", szAlt);
    std::printf("day of year:  %04ld.%03lu %s\n", (long)tms.year, (unsigned long)tms.dayofyear, szMain + 11);
    std::printf("ctime form:   %s\n", szCTime);
    std::printf("record:       year %ld, month %ld, day %ld, hour %lu, minute %lu, second %lu, fraction %lu,\n"
                "              float seconds %.4f, day of year %lu, day of week %lu (%s)\n",
                (long)tms.year, (long)tms.month, (long)tms.day, (unsigned long)tms.hour, (unsigned long)tms.minute,
                (unsigned long)tms.second, (unsigned long)tms.fraction, double(tms.floatseconds),
                (unsigned long)tms.dayofyear, (unsigned long)tms.dayofweek, kWeekday[tms.dayofweek % 7]);
    return qeltool::kOk;
}

}  // namespace

QEL_COMMAND("time", "convert between REALTIME seconds and time texts", kUsage, Run);
