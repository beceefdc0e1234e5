// Time arguments of the qel subcommands: one reader for every command-line time, so that each
// subcommand takes the same forms and says the same thing about a text it cannot read.
#pragma once
#include "qelbase.h"

#include <string>

// The forms, for usage texts: a few lines, each indented by two blanks.
#define QEL_TIME_FORMS \
    "  seconds           858429045 or 858429045.5 (since 1970-01-01 00:00:00 UTC)\n" \
    "  main form         1997-03-15_12:30:45.5000 (any single non-digit separates fields;\n" \
    "                    trailing fields may be left out: 1997-03-15, 97-03-15, 1997)\n" \
    "  year.day of year  1997.074 or 1997.074_12:30:45.5\n" \
    "  alternate form    19970315.123045\n" \
    "  ctime form        Sat Mar 15 12:30:45 1997\n" \
    "  now               the current time\n"

namespace qeltool {

enum class TimeForm { Seconds, Main, Julian, Alternate, CTime, Now };

extern const char kTimeForms[];

const char* TimeFormName(TimeForm form);

// Reads text as a time: seconds since 1970 (858429045 or 858429045.5), the main form
// (1997-03-15_12:30:45.5000, trailing fields may be left out), year.day of year (1997.074 or
// 1997.074_12:30:45.5), the alternate form (19970315.123045), the ctime form
// (Sat Mar 15 12:30:45 1997) or "now". On failure returns false with a reason that quotes the
// text ("cannot read 'soon' as a time: no month name"); pform receives the form recognised.
bool ParseTimeArg(const std::string& text, REALTIME* prt, std::string* pwhy = nullptr, TimeForm* pform = nullptr);

// The main text form of a time ("1997-03-15_12:30:45.5000").
std::string TimeText(REALTIME rt);

}  // namespace qeltool
