// Time arguments of the qel subcommands: one reader for every command-line time, so that each
// subcommand takes the same forms and says the same thing about a text it cannot read.
#pragma once
#include "qelbase.h"

#include <string>

// The forms, for usage texts: a few lines, each indented by two blanks.
#define QEL_TIME_FORMS \
    "  ISO 8601          2023-11-14T22:16:40Z, 2023-11-14 22:16:40.5+01:00, 2023-318T22:16:40\n" \
    "                    (without an offset UTC), and 2023,318,22:16:40.5 (day of year)\n" \
    "  seconds           858429045 or 858429045.5 (since 1970-01-01 00:00:00 UTC)\n" \
    "  main form         1997-03-15_12:30:45.5000 (any single non-digit separates fields;\n" \
    "                    trailing fields may be left out: 1997-03-15, 97-03-15, 1997)\n" \
    "  year.day of year  1997.074 or 1997.074_12:30:45.5\n" \
    "  alternate form    19970315.123045\n" \
    "  ctime form        Sat Mar 15 12:30:45 1997\n" \
    "  now               the current time\n"

namespace qeltool {

enum class TimeForm { Seconds, Main, Julian, Alternate, CTime, Now, Iso, IsoDayOfYear, SeedDayOfYear };

extern const char kTimeForms[];

const char* TimeFormName(TimeForm form);

// Reads text as a time: seconds since 1970 (858429045 or 858429045.5), the main form
// (1997-03-15_12:30:45.5000, trailing fields may be left out), year.day of year (1997.074 or
// 1997.074_12:30:45.5), the alternate form (19970315.123045), the ctime form
// (Sat Mar 15 12:30:45 1997) or "now". On failure returns false with a reason that quotes the
// text ("cannot read 'soon' as a time: no month name"); pform receives the form recognised.
bool ParseTimeArg(const std::string& text, REALTIME* prt, std::string* pwhy = nullptr, TimeForm* pform = nullptr);

// Every printed time is rounded to the nearest 0.1 ms (text and seconds alike) or, as ISO 8601,
// to the nearest microsecond. A value that is no time (negative, past 2106, not finite: a
// damaged record) is printed as "(not a time: 1e+45)".

// The main text form of a time ("1997-03-15_12:30:45.5000"), or its ISO 8601 form when the
// global option --iso was given.
std::string TimeText(REALTIME rt);
// The seconds of a time as text, rounded as TimeText rounds ("1700000094.0900").
std::string SecondsText(REALTIME rt);
// "2023-11-14_22:14:54.0900 (1700000094.0900)", as a dump shows a time.
std::string TimeWithSeconds(REALTIME rt);
// ISO 8601 UTC with microseconds: "2023-11-14T22:14:54.090000Z".
std::string IsoText(REALTIME rt);
// True when rt can be printed as a time.
bool IsPrintableTime(REALTIME rt);
// Set by main() from the global option --iso.
bool& IsoTimes();

}  // namespace qeltool
