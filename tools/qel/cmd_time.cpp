// qel time: converts between REALTIME seconds and the time text forms.
#include "options.h"
#include "qel.h"
#include "qelbase.h"
#include "base/common.h"
#include "timearg.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// Joins its operands into one text, has qeltool::ParseTimeArg turn that into a single REALTIME,
// and prints the value in each form the tool knows. Everything after the parse is derived from
// that one number, not from the typed text, so the output shows how the input was understood. The
// input itself is only echoed, with the name of the form it was read as. A text that does not
// parse ends the command with the parser's reason before anything is printed.
const char kUsage[] =
    "usage: qel time TEXT|SECONDS\n"
    "\n"
    "Converts a time both ways between REALTIME seconds (since 1970-01-01 00:00:00 UTC) and the\n"
    "text forms, and prints the broken-down record with its day of year and weekday.\n"
    "Several arguments are joined with blanks. The input is read as:\n"
    QEL_TIME_FORMS
    "Times before 1970 and from 2106-02-07_06:28:16 on are out of range.\n"
    "Exit status: 0 converted, 1 not a time or out of range, 2 usage error.\n";

// Indexed by tms.dayofweek, so the order matters: 0 must stay Sunday and 6 Saturday.
const char* const kWeekday[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

int Run(int argc, char** argv)
{
    std::string text;
    qeltool::Options o("time", argc, argv, 1);
    while (o.Next()) {
        if (!o.IsOperand()) return o.Unknown();
        // A blank goes in only between pieces, so the two arguments 2023-11-14 and 22:13:20 reach
        // the parser as "2023-11-14 22:13:20".
        text += (text.empty() ? "" : " ") + std::string(o.Arg());
    }
    if (o.Failed()) return o.Status();
    if (text.empty()) return qeltool::Usage("time", "missing TEXT or SECONDS");
    REALTIME rt = 0.0;
    qeltool::TimeForm form = qeltool::TimeForm::Seconds;
    std::string why;
    if (!qeltool::ParseTimeArg(text, &rt, &why, &form)) return qeltool::Fail("time", "%s", why.c_str());
    const char* formName = qeltool::TimeFormName(form);

    char szMain[TME_STRING_SIZE], szAlt[TME_ALTSTRING_SIZE], szCTime[TME_CTIME_SIZE];
    TMS tms;
    TmeRealTimeToStruct(rt, &tms);
    qel::CopyBounded(szMain, sizeof szMain, qeltool::IsPrintableTime(rt) ? qeltool::TimeText(rt).c_str() : "");
    // With ISO output switched on, this replaces what the line above copied, so "main form" does
    // not just repeat the ISO 8601 line below.
    if (qeltool::IsoTimes()) TmeRealTimeToString(rt, szMain);
    TmeRealTimeToAltString(rt, szAlt);
    Tme_ctime(&rt, szCTime);
    std::printf("input:        %s (%s)\n", text.c_str(), formName);
    std::printf("seconds:      %s\n", qeltool::SecondsText(rt).c_str());
    std::printf("main form:    %s\n", szMain);
    std::printf("ISO 8601:     %s\n", qeltool::IsoText(rt).c_str());
    std::printf("alternate:    %s\n", szAlt);
    // The offset 11 skips a ten-character date and its separator: of 2023-11-14_22:13:20 it leaves
    // 22:13:20 to follow the year and day of year.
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
