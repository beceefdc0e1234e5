// Type defaults and the conversion of single values between text and binary.
#include "base/common.h"
#include "base/descwalk.h"

// ----- type defaults -----------------------------------------------------------------------------

extern "C" QEL_API const TYD atydTypeDefaults[FT_COUNT] = {
    {"%s", 2},  {"%s", 4},  {"%hd", 1}, {"%hd", 2}, {"%hu", 2}, {"%ld", 4}, {"%lu", 4}, {"%f", 4},
    {"%lf", 8}, {"%s", 1},  {"%s", 4},  {"%s", 2},  {"%s", 4},  {"%s", 8},  {"%s", 1},  {"%s", 1},
    {"%lu", 4}, {"%lu", 4}, {"", 0},    {"", 0},    {"", 0},    {"", 0},    {"", 0},    {"", 0},
    {"", 0},    {"", 0},    {"", 4},    {"", 4},    {"", 4},
};

extern "C" QEL_API const TYD* IniGetTypeDefaults(void) { return atydTypeDefaults; }
