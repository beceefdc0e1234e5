// Real time and calendar conversion; the time text forms.
//
// A REALTIME is seconds since 1970-01-01 00:00:00 UTC; whole seconds are unsigned 32-bit.
// Calendar dates go through Julian day numbers: Julian calendar before 1582-10-15, Gregorian
// from then on. No time zones, no leap seconds.
#include "base/common.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

namespace {

constexpr LONG kJulianDay1970 = 2440588;
constexpr LONG kJulianDayReform = 2299161;  // 1582-10-15
constexpr double kTwo32 = 4294967296.0;

const char aszMonth[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char aszWDay[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

void TmsInit(TMS* ptms)
{
    *ptms = TMS{};
    ptms->year = 1970;
    ptms->month = 1;
    ptms->day = 1;
}

// The whole seconds of a REALTIME as an unsigned 32-bit number: negative and NaN give 0, values
// beyond the range wrap.
ULONG WholeSeconds(REALTIME rt)
{
    if (!(rt > 0.0) || !std::isfinite(rt)) return 0;
    if (rt < kTwo32) return ULONG(rt);
    double w = std::fmod(std::floor(rt), kTwo32);
    return ULONG(w);
}

LONG JulianDayOfSeconds(ULONG s) { return LONG(s / 86400u) + kJulianDay1970; }

[[maybe_unused]] LONG RealTimeToJulianDay(REALTIME rt) { return JulianDayOfSeconds(WholeSeconds(rt)); }

// Julian day number to calendar date.
void CalendarDate(LONG jd, LONG* plYear, LONG* plMonth, LONG* plDay)
{
    int64_t ja = jd;
    if (ja >= kJulianDayReform) {
        int64_t alpha = int64_t(((double(ja - 1867216)) - 0.25) / 36524.25);
        ja = ja + 1 + alpha - alpha / 4;
    }
    int64_t jb = ja + 1524;
    int64_t jc = int64_t(6680.0 + (double(ja - 2438346) - 122.1) / 365.25);
    int64_t jdd = 365 * jc + jc / 4;
    int64_t je = int64_t(double(jb - jdd) / 30.6001);
    int64_t day = jb - jdd - int64_t(30.6001 * double(je));
    int64_t month = je - 1;
    if (month > 12) month -= 12;
    int64_t year = jc - 4715;
    if (month > 2) --year;
    if (year <= 0) --year;
    *plYear = LONG(year);
    *plMonth = LONG(month);
    *plDay = LONG(day);
}

[[maybe_unused]] void CalendarDate(REALTIME rt, LONG* plYear, LONG* plMonth, LONG* plDay)
{
    CalendarDate(RealTimeToJulianDay(rt), plYear, plMonth, plDay);
}

// Fills the record from whole seconds and a fraction in ten-thousandths.
void FillStruct(ULONG s, ULONG ulFraction, double dSub, TMS* ptms)
{
    LONG jd = JulianDayOfSeconds(s);
    CalendarDate(jd, &ptms->year, &ptms->month, &ptms->day);
    ptms->hour = (s % 86400u) / 3600u;
    ptms->minute = (s % 3600u) / 60u;
    ptms->second = s % 60u;
    ptms->fraction = ulFraction;
    ptms->floatseconds = float(dSub + double(s % 60u));
    ptms->dayofyear = ULONG(jd - DateToJulianDay(ptms->year, 1, 1) + 1);
    ptms->dayofweek = ULONG((jd + 1) % 7);
}

// Reads a run of decimal digits at *pp into a 64-bit value (saturating) and counts them.
uint64_t ReadDigits(const char*& p, unsigned* pcDigits)
{
    uint64_t v = 0;
    unsigned c = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++c)
        if (v < 100000000000000000ull) v = v * 10 + uint64_t(*p - '0');
    if (pcDigits) *pcDigits = c;
    return v;
}

// A fraction of n digits in ten-thousandths: 1 to 3 digits are scaled up, digits beyond the
// fourth are dropped (the text form has four).
ULONG ScaleFraction(const char* pDigits, unsigned cDigits)
{
    ULONG v = 0;
    unsigned n = cDigits < 4 ? cDigits : 4;
    for (unsigned i = 0; i < n; ++i) v = v * 10 + ULONG(pDigits[i] - '0');
    for (unsigned i = n; i < 4; ++i) v *= 10;
    return v;
}

// Writes v in exactly n decimal digits (with leading zeros); callers pass values that fit.
char* PutDigits(char* p, ULONG v, int n)
{
    for (int i = n - 1; i >= 0; --i) {
        p[i] = char('0' + v % 10);
        v /= 10;
    }
    return p + n;
}

// 1 + the index of the month abbreviation, compared without regard to case; 0 when unknown.
LONG MonthFromName(const char* psz)
{
    for (int i = 0; i < 12; ++i)
        if (strcasecmp(psz, aszMonth[i]) == 0) return i + 1;
    return 0;
}

}  // namespace

extern "C" QEL_API REALTIME TmeGetRealTime(void)
{
    // The clock's whole seconds as an unsigned 32-bit count: good until 2106.
    return REALTIME(ULONG(uint64_t(std::time(nullptr))));
}

extern "C" QEL_API ULONG TmeSetRealTime(REALTIME) { return 0; }

extern "C" QEL_API LONG DateToJulianDay(LONG lYear, LONG lMonth, LONG lDay)
{
    int64_t y = lYear;
    if (y < 0) ++y;  // there is no year 0
    int64_t jy, jm;
    if (lMonth > 2) {
        jy = y;
        jm = int64_t(lMonth) + 1;
    } else {
        jy = y - 1;
        jm = int64_t(lMonth) + 13;
    }
    // jy / 4 rounds down: truncating toward zero would put every date before AD 1 a day off.
    int64_t jyQuarter = jy >= 0 ? jy / 4 : -((-jy + 3) / 4);
    int64_t jd = 365 * jy + jyQuarter + int64_t(double(jm) * 30.6001) + lDay + 1720995;
    if (int64_t(lDay) + 31 * (int64_t(lMonth) + 12 * y) >= 588829) {
        int64_t ja = jy / 100;
        jd = jd + 2 - ja + ja / 4;
    }
    return LONG(jd);
}

extern "C" QEL_API TMS* TmeRealTimeToStruct(REALTIME rt, TMS* ptms)
{
    if (!ptms) return ptms;
    if (!(rt > 0.0) || !std::isfinite(rt)) rt = 0.0;
    ULONG s = WholeSeconds(rt);
    double dSub = rt - std::floor(rt);
    ULONG ulFraction = ULONG(0.5 + dSub * 10000.0);
    if (ulFraction >= 10000) {
        // Rounds up to the next second: carry into the seconds (and on up the calendar), except
        // at the very end of the range, which keeps the last ten-thousandth.
        if (s == 0xFFFFFFFFu) {
            ulFraction = 9999;
        } else {
            ++s;
            ulFraction = 0;
            dSub = 0.0;
        }
    }
    FillStruct(s, ulFraction, dSub, ptms);
    return ptms;
}

extern "C" QEL_API REALTIME TmeStructToRealTime(TMS* ptms)
{
    if (!ptms) return 0.0;
    if (ULONG(ptms->year) < 100) ptms->year += 1900;
    LONG jd = DateToJulianDay(ptms->year, ptms->month, ptms->day);
    if (jd < kJulianDay1970) return 0.0;
    ULONG s = ULONG(jd - kJulianDay1970) * 86400u + ptms->hour * 3600u + ptms->minute * 60u;
    if (ptms->second == TMS_FLOATSECONDS) return REALTIME(s) + REALTIME(ptms->floatseconds);
    return REALTIME(ULONG(s + ptms->second)) + REALTIME(ptms->fraction) * 0.0001;
}

extern "C" QEL_API PSZ TmeRealTimeToString(REALTIME rt, PSZ pszBuffer)
{
    if (!pszBuffer) return pszBuffer;
    TMS tms;
    TmeRealTimeToStruct(rt, &tms);
    // "%4lu-%02lu-%02lu_%02lu:%02lu:%02lu.%04lu": every field of the range has its width.
    char* p = pszBuffer;
    p = PutDigits(p, ULONG(tms.year), 4);
    *p++ = '-';
    p = PutDigits(p, ULONG(tms.month), 2);
    *p++ = '-';
    p = PutDigits(p, ULONG(tms.day), 2);
    *p++ = '_';
    p = PutDigits(p, tms.hour, 2);
    *p++ = ':';
    p = PutDigits(p, tms.minute, 2);
    *p++ = ':';
    p = PutDigits(p, tms.second, 2);
    *p++ = '.';
    p = PutDigits(p, tms.fraction, 4);
    *p = '\0';
    return pszBuffer;
}

extern "C" QEL_API PSZ TmeRealTimeToAltString(REALTIME rt, PSZ pszBuffer)
{
    if (!pszBuffer) return pszBuffer;
    // Seconds are truncated: the record is built from the whole seconds alone.
    TMS tms;
    FillStruct(WholeSeconds(rt), 0, 0.0, &tms);
    // "%4lu%02lu%02lu.%02lu%02lu%02lu"
    char* p = pszBuffer;
    p = PutDigits(p, ULONG(tms.year), 4);
    p = PutDigits(p, ULONG(tms.month), 2);
    p = PutDigits(p, ULONG(tms.day), 2);
    *p++ = '.';
    p = PutDigits(p, tms.hour, 2);
    p = PutDigits(p, tms.minute, 2);
    p = PutDigits(p, tms.second, 2);
    *p = '\0';
    return pszBuffer;
}

extern "C" QEL_API REALTIME TmeStringToRealTime(PCSZ psz)
{
    TMS tms;
    TmsInit(&tms);
    if (!psz) return 0.0;
    const char* p = psz;
    for (int field = 0; field < 7; ++field) {
        const char* pDigits = p;
        unsigned cDigits = 0;
        ULONG v = ULONG(ReadDigits(p, &cDigits) & 0xFFFFu);
        switch (field) {
        case 0: tms.year = LONG(v); break;
        case 1: tms.month = LONG(v); break;
        case 2: tms.day = LONG(v); break;
        case 3: tms.hour = v; break;
        case 4: tms.minute = v; break;
        case 5: tms.second = v; break;
        case 6: tms.fraction = ScaleFraction(pDigits, cDigits); break;
        }
        if (*p++ == '\0') break;
    }
    tms.floatseconds = float(double(tms.second) + double(tms.fraction) * 0.0001);
    return TmeStructToRealTime(&tms);
}

extern "C" QEL_API REALTIME TmeJulianStringToRealTime(PCSZ psz)
{
    TMS tms;
    TmsInit(&tms);
    if (!psz || *psz == '\0' || *psz == '~') return 0.0;
    const char* p = psz;
    for (int field = 0; field < 6; ++field) {
        const char* pDigits = p;
        unsigned cDigits = 0;
        ULONG v = ULONG(ReadDigits(p, &cDigits));  // kept whole, wrapping to 32 bits
        switch (field) {
        case 0: tms.year = LONG(v); break;
        case 1: tms.day = LONG(v); break;  // day of year, counted from January 1
        case 2: tms.hour = v; break;
        case 3: tms.minute = v; break;
        case 4: tms.second = v; break;
        case 5: tms.fraction = ScaleFraction(pDigits, cDigits); break;
        }
        if (*p == '\0' || *p == '~') break;
        ++p;
    }
    tms.floatseconds = float(double(tms.second) + double(tms.fraction) * 0.0001);
    return TmeStructToRealTime(&tms);
}

extern "C" QEL_API REALTIME TmeMSTimeStringToRealTime(PCSZ psz)
{
    TMS tms;
    TmsInit(&tms);
    if (!psz) return 0.0;
    char szWDay[4] = "", szMonth[4] = "";
    long lDay = tms.day, lHour = 0, lMinute = 0, lSecond = 0, lYear = tms.year;
    std::sscanf(psz, "%3s%3s%2ld%2ld:%2ld:%2ld%4ld", szWDay, szMonth, &lDay, &lHour, &lMinute, &lSecond,
                &lYear);
    if (LONG m = MonthFromName(szMonth)) tms.month = m;
    tms.day = LONG(lDay);
    tms.hour = ULONG(lHour);
    tms.minute = ULONG(lMinute);
    tms.second = ULONG(lSecond);
    tms.year = LONG(lYear);
    return TmeStructToRealTime(&tms);
}

extern "C" QEL_API ULONG TmeMSTimeStringToLongSec(PCSZ psz) { return WholeSeconds(TmeMSTimeStringToRealTime(psz)); }

extern "C" QEL_API PSZ Tme_ctime(const REALTIME* prt, PSZ pszBuffer)
{
    if (!pszBuffer) return pszBuffer;
    TMS tms;
    TmeRealTimeToStruct(prt ? *prt : 0.0, &tms);
    char szText[64];
    std::snprintf(szText, sizeof szText, "%3s %3s %.2lu %.2lu:%.2lu:%.2lu %.4lu", aszWDay[tms.dayofweek % 7],
                  aszMonth[(tms.month - 1) % 12], (unsigned long)(ULONG)tms.day, (unsigned long)tms.hour,
                  (unsigned long)tms.minute, (unsigned long)tms.second, (unsigned long)(ULONG)tms.year);
    return qel::CopyBounded(pszBuffer, TME_CTIME_SIZE, szText);
}

extern "C" QEL_API REALTIME Tme_time(REALTIME* prt)
{
    REALTIME rt = TmeGetRealTime();
    if (prt) *prt = rt;
    return rt;
}

extern "C" QEL_API REALTIME TmeSQLDateTimeToRealTime(PCSZ psz)
{
    TMS tms;
    TmsInit(&tms);
    if (!psz) return 0.0;
    char szMonth[4] = "", szMarker[3] = "";
    long lDay = tms.day, lYear = tms.year, lHour = 0, lMinute = 0;
    std::sscanf(psz, "%3s %3ld %4ld %2ld:%2ld%2s", szMonth, &lDay, &lYear, &lHour, &lMinute, szMarker);
    if (LONG m = MonthFromName(szMonth)) tms.month = m;
    if (lHour == 12) lHour = 0;
    if (szMarker[0] == 'P' || szMarker[0] == 'p') lHour += 12;
    tms.day = LONG(lDay);
    tms.year = LONG(lYear);
    tms.hour = ULONG(lHour);
    tms.minute = ULONG(lMinute);
    return TmeStructToRealTime(&tms);
}
