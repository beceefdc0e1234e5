// Time conversion: calendar algorithms against an independent model, the text forms and readers.
#include "qelbase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Checks the conversions between REALTIME, a count of seconds from 1970 with a fraction, the TMS
// calendar fields and several text forms. Small helpers turn the formatters that fill a buffer
// into functions returning std::string, so a formatted time can go straight into a comparison or a
// reader. A long sweep takes each instant through fields and text and back, with the C library as
// reference, and a separate integer formula checks Julian day numbers. The other tests use fixed
// values for rounding, range limits, short years and malformed text.
std::string Main(REALTIME t)
{
    char b[TME_STRING_SIZE];
    // The text is copied into the returned string before b goes out of scope.
    return TmeRealTimeToString(t, b);
}
std::string Alt(REALTIME t)
{
    char b[TME_ALTSTRING_SIZE];
    return TmeRealTimeToAltString(t, b);
}
std::string CTime(REALTIME t)
{
    char b[TME_CTIME_SIZE];
    return Tme_ctime(&t, b);
}

// The Julian day number by the classical integer formulas (astronomical years, floor division
// by keeping the operands positive): Julian calendar before 1582-10-15, Gregorian from then on.
long ClassicalJulianDay(long year, long month, long day)
{
    // Historical years have no 0, so -1 becomes astronomical year 0 and -4713 becomes -4712.
    long Y = year < 0 ? year + 1 : year;
    // January and February count as months 10 and 11 of the year before, which puts the leap day
    // at the end of the year. Adding 4800 keeps y positive, as the integer divisions need.
    long a = (14 - month) / 12, y = Y + 4800 - a, m = month + 12 * a - 3;
    bool gregorian = Y > 1582 || (Y == 1582 && (month > 10 || (month == 10 && day >= 15)));
    // (153 * m + 2) / 5 is the number of days before month m, counted from March: 31 for April, 61
    // for May. For January 1 of -4713, y is 87 and m is 10, so 1 + 306 + 31755 + 21 = 32083, and
    // the Julian branch returns 0.
    long jd = day + (153 * m + 2) / 5 + 365 * y + y / 4;
    return gregorian ? jd - y / 100 + y / 400 - 32045 : jd - 32083;
}

}  // namespace

TEST(Calendar, AgreesWithGmtimeAndTimegmAcrossTheRange)
{
    // About 100000 seconds spread over 1970 .. 2106, plus the ends of the range.
    const uint64_t step = 42950ull + 17;
    for (uint64_t v = 0;; v += step) {
        // Clamping makes the last pass test 0xFFFFFFFF itself, after which the break at the bottom
        // ends the loop. v has 64 bits and so does not wrap at that point.
        const uint64_t u = v < 0xFFFFFFFFull ? v : 0xFFFFFFFFull;
        time_t tt = time_t(u);
        struct tm ref;
        ASSERT_NE(gmtime_r(&tt, &ref), nullptr);
        TMS tms;
        TmeRealTimeToStruct(REALTIME(u), &tms);
        ASSERT_EQ(tms.year, ref.tm_year + 1900) << u;
        ASSERT_EQ(tms.month, ref.tm_mon + 1) << u;
        ASSERT_EQ(tms.day, ref.tm_mday) << u;
        ASSERT_EQ(tms.hour, ULONG(ref.tm_hour)) << u;
        ASSERT_EQ(tms.minute, ULONG(ref.tm_min)) << u;
        ASSERT_EQ(tms.second, ULONG(ref.tm_sec)) << u;
        // tm_yday counts from 0 and dayofyear from 1, while both weekday fields count from 0 for
        // Sunday.
        ASSERT_EQ(tms.dayofyear, ULONG(ref.tm_yday + 1)) << u;
        ASSERT_EQ(tms.dayofweek, ULONG(ref.tm_wday)) << u;
        ASSERT_EQ(tms.fraction, 0u);
        ASSERT_EQ(TmeStructToRealTime(&tms), REALTIME(u)) << u;
        // This checks the reference against itself, so a failure here points to the C library and
        // not to the conversions under test.
        ASSERT_EQ(REALTIME(timegm(&ref)), REALTIME(u));

        char want[64];
        std::snprintf(want, sizeof want, "%04d-%02d-%02d_%02d:%02d:%02d.0000", ref.tm_year + 1900, ref.tm_mon + 1,
                      ref.tm_mday, ref.tm_hour, ref.tm_min, ref.tm_sec);
        std::string text = Main(REALTIME(u));
        ASSERT_EQ(text, want);
        ASSERT_EQ(TmeStringToRealTime(text.c_str()), REALTIME(u)) << text;
        // The last second is left out because a fraction there is subject to the limit at the end
        // of the range, which EdgeCases covers.
        if (u % 7 == 0 && u < 0xFFFFFFFFull) {
            // A fraction survives the text form to the ten-thousandth.
            ULONG frac = ULONG(u % 10000);
            REALTIME t = REALTIME(u) + frac * 0.0001;
            std::string ft = Main(t);
            char tail[8];
            std::snprintf(tail, sizeof tail, ".%04u", frac);
            // The date, the underscore and the time take 19 characters, so the rest is the point
            // and four digits.
            ASSERT_EQ(ft.substr(19), tail) << ft;
            // Near 4e9 neighbouring doubles lie about 4.8e-7 apart, so the sum cannot be expected
            // to come back exactly.
            ASSERT_NEAR(TmeStringToRealTime(ft.c_str()), t, 1e-6) << ft;
        }
        if (u == 0xFFFFFFFFull) break;
    }
}

TEST(Calendar, DateToJulianDayMatchesClassicalFormulasAcrossTheReform)
{
    EXPECT_EQ(DateToJulianDay(1970, 1, 1), 2440588);
    EXPECT_EQ(DateToJulianDay(1582, 10, 15), 2299161);
    // October 4 is followed directly by October 15, so the two day numbers differ by 1.
    EXPECT_EQ(DateToJulianDay(1582, 10, 4), 2299160);
    EXPECT_EQ(DateToJulianDay(-4713, 1, 1), 0) << "4713 BC January 1, Julian calendar";
    EXPECT_EQ(DateToJulianDay(2000, 1, 1), 2451545);
    // February has 29 in each year. Days in steps of 9 stop at 28, but 1582 is tried day by day,
    // so there February 29 must count as March 1, and the dropped dates October 5 to 14 must
    // follow the Julian formula.
    static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (long year = -4713; year <= 3000; year += (year > 1500 && year < 1700) ? 1 : 7) {
        if (year == 0) continue;
        for (long month = 1; month <= 12; ++month)
            for (long day = 1; day <= mdays[month - 1]; day += (year == 1582 ? 1 : 9))
                ASSERT_EQ(DateToJulianDay(LONG(year), LONG(month), LONG(day)), ClassicalJulianDay(year, month, day))
                    << year << "-" << month << "-" << day;
    }
}

TEST(Calendar, EdgeCases)
{
    EXPECT_EQ(Main(0.0), "1970-01-01_00:00:00.0000");
    EXPECT_EQ(Alt(0.0), "19700101.000000");
    EXPECT_EQ(Main(858429045.5), "1997-03-15_12:30:45.5000");
    EXPECT_EQ(TmeStringToRealTime("1997-03-15_12:30:45.5000"), 858429045.5);
    EXPECT_EQ(Alt(858429045.9), "19970315.123045") << "seconds truncated";

    TMS tms;
    EXPECT_EQ(TmeRealTimeToStruct(0.0, &tms), &tms);
    EXPECT_EQ(tms.dayofweek, 4u);
    EXPECT_EQ(tms.dayofyear, 1u);
    TmeRealTimeToStruct(TmeStringToRealTime("1996-12-31"), &tms);
    EXPECT_EQ(tms.dayofyear, 366u);

    // Negative time is 1970-01-01.
    EXPECT_EQ(Main(-5.25), "1970-01-01_00:00:00.0000");
    TmeRealTimeToStruct(-5.25, &tms);
    EXPECT_EQ(tms.fraction, 0u);
    EXPECT_EQ(tms.year, 1970);

    // Sub-second rounding, and the carry of a part that rounds up to a whole second.
    TmeRealTimeToStruct(0.00004, &tms);
    EXPECT_EQ(tms.fraction, 0u);
    // 0.00006 is 0.6 of a ten-thousandth and rounds up to 1, while 0.00004 above is 0.4 and rounds
    // to 0.
    TmeRealTimeToStruct(0.00006, &tms);
    EXPECT_EQ(tms.fraction, 1u);
    TmeRealTimeToStruct(12.25, &tms);
    EXPECT_EQ(tms.fraction, 2500u);
    EXPECT_FLOAT_EQ(tms.floatseconds, 12.25f);
    EXPECT_EQ(Main(59.99996), "1970-01-01_00:01:00.0000");
    // 946684799 is the last second of 1999. Its fraction rounds up to a whole second, so the carry
    // must pass through every field up to the year.
    EXPECT_EQ(Main(946684799.99999), "2000-01-01_00:00:00.0000");
    TmeRealTimeToStruct(946684799.99999, &tms);
    EXPECT_EQ(tms.year, 2000);
    EXPECT_EQ(tms.dayofyear, 1u);
    EXPECT_EQ(tms.second, 0u);
    EXPECT_EQ(tms.fraction, 0u);
    EXPECT_FLOAT_EQ(tms.floatseconds, 0.0f);
    // 4294967295 is 0xFFFFFFFF. A carry would need the next second, so the fraction stays at
    // .9999.
    EXPECT_EQ(Main(4294967295.99999), "2106-02-07_06:28:15.9999") << "no carry past the range";
}

TEST(Calendar, StructToRealTime)
{
    TMS tms{};
    tms.year = 2000;
    tms.month = 2;
    tms.day = 29;
    tms.hour = 23;
    tms.minute = 59;
    tms.second = 58;
    tms.fraction = 1234;
    REALTIME t = TmeStructToRealTime(&tms);
    EXPECT_DOUBLE_EQ(t, 951868798.1234);
    TMS back;
    TmeRealTimeToStruct(t, &back);
    EXPECT_EQ(back.year, 2000);
    EXPECT_EQ(back.month, 2);
    EXPECT_EQ(back.day, 29);
    EXPECT_EQ(back.fraction, 1234u);

    tms = TMS{};
    tms.year = 1997;
    tms.month = 3;
    tms.day = 15;
    // This value in second tells the conversion to take the seconds from floatseconds.
    tms.second = TMS_FLOATSECONDS;
    tms.floatseconds = 12.25f;
    EXPECT_EQ(TmeStructToRealTime(&tms), 858384000.0 + 12.25);

    tms = TMS{};
    tms.year = 97;
    tms.month = 3;
    tms.day = 15;
    EXPECT_EQ(TmeStructToRealTime(&tms), 858384000.0);
    EXPECT_EQ(tms.year, 1997) << "the caller's year is rewritten";
    // March 0 is February 28, which is 15 days before March 15.
    tms.day = 0;  // shifts to the last of February
    EXPECT_EQ(TmeStructToRealTime(&tms), 858384000.0 - 15 * 86400.0);
    tms = TMS{};
    tms.year = 1969;
    tms.month = 12;
    tms.day = 31;
    // A date before 1970 gives 0 and not a negative time.
    EXPECT_EQ(TmeStructToRealTime(&tms), 0.0);
    tms.year = -5;
    EXPECT_EQ(TmeStructToRealTime(&tms), 0.0);
    EXPECT_EQ(TmeStructToRealTime(nullptr), 0.0);
}

TEST(TimeText, StringToRealTimeReadsAnythingShapedLikeTheMainForm)
{
    struct Case {
        const char* text;
        REALTIME want;
    } cases[] = {
        {"1997-03-15_12:30:45.5", 858429045.5},
        {"1997/03/15 12.30.45", 858429045.0},
        {"1997 3 15", 858384000.0},
        {"97-03-15", 858384000.0},
        {"1997-03-15", 858384000.0},
        {"1997", 852076800.0},
        {"", 0.0},
        {"00-01-01", 0.0},
        {"1997-03-15_12:30:45.25", 858429045.25},
        {"1997-03-15_12:30:45.125", 858429045.125},
        {"1997-03-15_12:30:45.1234", 858429045.1234},
        {"1997-03-15_12:30:45.123456", 858429045.1234},  // digits past the fourth are dropped
        {"1997-03-15__30", 858384000.0 + 30 * 60},       // an empty field reads 0
        {"garbage", 0.0},
        {"67505-01-01", 0.0},  // 67505 & 0xFFFF = 1969
    };
    // Separators may vary and a missing month or day counts as 1, so "1997" alone gives January 1,
    // 852076800.
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(TmeStringToRealTime(c.text), c.want) << c.text;
    EXPECT_EQ(TmeStringToRealTime(nullptr), 0.0);
    // The seconds field has 42 digits but still means 45, so a reader that cut fields to a fixed
    // width would fail here.
    std::string longDigits = "1997-03-15_12:30:" + std::string(40, '0') + "45";
    EXPECT_EQ(TmeStringToRealTime(longDigits.c_str()), 858429045.0);
}

TEST(TimeText, JulianString)
{
    struct Case {
        const char* text;
        REALTIME want;
    } cases[] = {
        {"1997.074", 858384000.0},
        {"1996.366", 851990400.0},
        {"1997.001.12:30:45.5", 852121845.5},
        {"1997~123", 852076800.0},
        {"1997", 852076800.0},
        {"", 0.0},
        {"~1997.001", 0.0},
        {"97.074", 858384000.0},
        {"1997.074.12:30:45.00015", 858429045.0001},
    };
    // Day 74 of 1997 is 31 + 28 + 15, March 15. A '~' ends the reading, so "1997~123" is January 1
    // and "~1997.001" is 0. In the last case .00015 is cut to .0001, not rounded.
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(TmeJulianStringToRealTime(c.text), c.want) << c.text;
    EXPECT_EQ(TmeJulianStringToRealTime(nullptr), 0.0);
}

TEST(TimeText, CTimeAndSqlForms)
{
    // Unlike the C library's ctime, the day is padded with a zero and no newline follows.
    EXPECT_EQ(CTime(0.0), "Thu Jan 01 00:00:00 1970");
    EXPECT_EQ(CTime(858429045.5), "Sat Mar 15 12:30:45 1997");
    EXPECT_EQ(TmeMSTimeStringToRealTime("Sat Mar 15 12:30:45 1997"), 858429045.0);
    EXPECT_EQ(TmeMSTimeStringToRealTime("sat MAR 15 12:30:45 1997"), 858429045.0);
    // 4000000000 is above 2^31, so a signed 32-bit count of seconds on the way would break this
    // round trip.
    EXPECT_EQ(TmeMSTimeStringToRealTime(CTime(4000000000.0).c_str()), 4000000000.0);
    EXPECT_EQ(TmeMSTimeStringToLongSec("Sat Mar 15 12:30:45 1997"), 858429045u);
    EXPECT_EQ(TmeMSTimeStringToRealTime("Sat Xyz 15 12:30:45 1997"), 853331445.0) << "unknown month: January";
    EXPECT_EQ(TmeMSTimeStringToRealTime(""), 0.0);
    EXPECT_EQ(TmeMSTimeStringToRealTime("Sat"), 0.0);

    EXPECT_EQ(TmeSQLDateTimeToRealTime("Mar 15 1997 12:30PM"), 858429000.0);
    // 12 AM is hour 0 and 12 PM stays 12: 858384000 + 1800 here, against 858384000 + 45000 in the
    // line before.
    EXPECT_EQ(TmeSQLDateTimeToRealTime("Mar 15 1997 12:30AM"), 858385800.0);
    EXPECT_EQ(TmeSQLDateTimeToRealTime("Mar 15 1997  3:45pm"), 858384000.0 + 15 * 3600 + 45 * 60);
    EXPECT_EQ(TmeSQLDateTimeToRealTime("mar 15 1997 9:05AM"), 858384000.0 + 9 * 3600 + 5 * 60);
    EXPECT_EQ(TmeSQLDateTimeToRealTime("Foo 15 1997 9:05AM"), 853286400.0 + 9 * 3600 + 5 * 60);

    // The clock does not return -1, so equality below shows that the value was also stored through
    // the pointer.
    REALTIME stored = -1;
    REALTIME got = Tme_time(&stored);
    EXPECT_EQ(got, stored);
    EXPECT_EQ(got, std::floor(got));
    EXPECT_NEAR(got, double(std::time(nullptr)), 5.0);
    EXPECT_EQ(TmeSetRealTime(0.0), 0u);
}
