// Demo steps of the base run-time: start-up, error reports, time conversion.
#include "demo.h"
#include "qelbase.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

namespace {

using qeltool::demo::Context;

// Takes the library from nothing to ready through BaseInit, then checks what that call leaves
// behind in globals.
void StartUp(Context& ctx)
{
    BaseInit();
    ctx.Check(flVerbosity == 0xE000, "BaseInit: verbosity mask 0x%04X (Error, Warning, Info)", flVerbosity);
    ctx.Check(pszTaskName && std::strcmp(pszTaskName, "QELBASE") == 0, "task name %s",
              pszTaskName ? pszTaskName : "(null)");
    // Preset to 1, so the check passes only if the query itself writes 0 here.
    ULONG fOwned = 1;
    ctx.Check(SemQueryMutex(&mtxsemMemory, &fOwned, nullptr, nullptr) == 0 && fOwned == 0,
              "memory mutex 0x%08X exists and is free", mtxsemMemory);
}

void Reports(Context& ctx)
{
    // A nonzero answer counts as success here, unlike the mutex query in StartUp, where 0 does.
    ctx.Check(ErrInitialize(ERRTYPE_PRINTLOG, "QELDEMO") != 0, "ErrInitialize: print and daily log");
    char szNow[TME_ALTSTRING_SIZE];
    TmeRealTimeToAltString(TmeGetRealTime(), szNow);
    // The first 8 characters of the alternate time form are the date: "19970315.123045" would give
    // QELDEMO.19970315.log.
    std::string logName = std::string("QELDEMO.") + std::string(szNow, 8) + ".log";
    ctx.Say("a report on standard output and in %s:", ctx.PathOf(logName).c_str());
    ULONG ulStatus = 0;
    {
        // The log is looked for below under ctx.PathOf, so the report has to be made while the
        // demo directory is the current one.
        qeltool::demo::InDir here(ctx.Dir());
        if (!ctx.Check(here.ok(), "work in the demo directory")) return;
        ErrPutError(nullptr, 0.0, SEV_INFO, ERR_OPEN, __FILE__, __LINE__, &ulStatus, "%s", "station.dat");
    }
    ctx.Check(ulStatus == 1, "the print/log sink answers 1 (got %u)", ulStatus);
    // The log is named by day, so it may already hold reports from an earlier run of the same day.
    // Keeping the last line picks out the one just written.
    std::ifstream f(ctx.PathOf(logName));
    std::string line, last;
    while (std::getline(f, line)) last = line;
    ctx.Check(last.find("I0100 Open failed on file: station.dat") != std::string::npos, "log file holds: %s",
              last.c_str());
    // Later steps report on standard output only.
    ErrInitialize(ERRTYPE_PRINT, nullptr);
}

void Times(Context& ctx)
{
    char szMain[TME_STRING_SIZE], szAlt[TME_ALTSTRING_SIZE], szCTime[TME_CTIME_SIZE];
    // Seconds since 1970 in UTC. The half second is exact in binary, which is why the conversions
    // back can be compared with == and need no tolerance.
    REALTIME rt = 858429045.5;
    TmeRealTimeToString(rt, szMain);
    ctx.Check(std::strcmp(szMain, "1997-03-15_12:30:45.5000") == 0, "%.1f is %s", rt, szMain);
    ctx.Check(TmeStringToRealTime(szMain) == rt, "and back: %s is %.1f", szMain, TmeStringToRealTime(szMain));
    TmeRealTimeToAltString(rt, szAlt);
    ctx.Check(std::strcmp(szAlt, "19970315.123045") == 0, "alternate form %s", szAlt);
    Tme_ctime(&rt, szCTime);
    ctx.Check(std::strcmp(szCTime, "Sat Mar 15 12:30:45 1997") == 0, "ctime form %s", szCTime);
    // Day 74 is 15 March in a year that is not a leap year: 31 + 28 + 15.
    REALTIME rtJ = TmeJulianStringToRealTime("1997.074.12:30:45.5");
    ctx.Check(rtJ == rt, "year.day of year 1997.074.12:30:45.5 is %.1f", rtJ);
    TMS tms;
    // A date without a time of day is accepted too. 1996 is a leap year, so its last day is number
    // 366; weekdays count from Sunday as 0, which makes Tuesday 2.
    TmeRealTimeToStruct(TmeStringToRealTime("1996-12-31"), &tms);
    ctx.Check(tms.dayofyear == 366 && tms.dayofweek == 2, "1996-12-31 is day %u of its year, weekday %u (Tuesday)",
              tms.dayofyear, tms.dayofweek);
    // The dates 5 to 14 October 1582 do not exist in this calendar, so the two day numbers differ
    // by 1 and not by 11.
    ctx.Check(DateToJulianDay(1582, 10, 15) - DateToJulianDay(1582, 10, 4) == 1,
              "calendar reform: 1582-10-04 (Julian) is followed by 1582-10-15 (Gregorian)");
}

}  // namespace

QEL_DEMO_STEP(100, "start-up", "library start-up: verbosity, task name, memory mutex", StartUp);
QEL_DEMO_STEP(110, "reports", "error reports through the print and daily-log sinks", Reports);
QEL_DEMO_STEP(120, "time", "time conversions", Times);
