// Error reporting and logging.
//
// Every report goes through ErrPutError to the sink chosen with ErrInitialize: the send
// callback, the error-block table (critical errors pop up at once), standard output, the report
// callback or the daily log file.
#include "base/common.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

namespace {

constexpr const char* ConstBaseName(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/') base = p + 1;
    return base;
}
constexpr const char* kThisFile = ConstBaseName(__FILE__);

constexpr size_t kTextSize = 512;      // formatted text
constexpr size_t kTemplateSize = 128;  // text put into a message template
constexpr size_t kLineSize = 512;      // printed and logged line
constexpr size_t kPopupSize = 512;     // popup text
constexpr size_t kTaskSize = QEL_MAXPATH;
constexpr ULONG kTableTimeout = 1000;  // ms
constexpr ULONG kFirstBlock = 2, kLastBlock = ERR_NUMBLOCKS - 1, kFullBlock = 1;

const char* const apszCriticalError[] = {"Win Error",    "Gpi Error",      "Dos Error",
                                         "Null Error",   "Assert Error",   "RC Error",
                                         "Boolean Error", "Critical Error", "Memory Corrupt"};
const char* const apszErrMessage[] = {"Open failed on file: %s",  "Read failed on file: %s",
                                      "Write failed on file: %s", "Malloc failed",
                                      "Thread start failed for thread: %s",
                                      "Font load failed for font: %s", "Internal error",
                                      "Bad format in file: %s"};

// ----- configuration ----------------------------------------------------------------------------

struct Config {
    ULONG ulErrType = ERRTYPE_POPUP;
    char szDefaultTaskName[kTaskSize] = "Unknown";
    ULONG ulLogClass = 0, ulLogCat = 0, ulLogType = 0;
    PFNDDASEND pfnDdaSendResource = nullptr;
    ULONG habError = 0;
    PFNERRPOPUP pfnErrDisplayPopup = nullptr;
    PFNERRREPORT pfnReport = nullptr;
};

std::mutex mtxConfig;  // guards cfg; reports take a copy
Config cfg;

Config Snapshot()
{
    std::lock_guard<std::mutex> lk(mtxConfig);
    return cfg;
}

// ----- the module's mutexes ---------------------------------------------------------------------
// Each is made the first time it is needed (ErrInitialize or the first use), so the table is
// guarded from the start.

struct LazyMutex {
    std::mutex once;
    bool fInit = false;
    ULONG hmtx = 0;

    // 0 when the mutex exists, else the creation's result.
    ULONG Ensure()
    {
        std::lock_guard<std::mutex> lk(once);
        if (fInit) return 0;
        ULONG rc = SemCreateMutex(&hmtx, 0, 0, 0);
        if (rc == 0) fInit = true;
        return rc;
    }
    ULONG Request(ULONG ulTimeout)
    {
        if (ULONG rc = Ensure(); rc != 0) return rc;
        return SemRequestMutex(&hmtx, ulTimeout);
    }
    void Release() { SemReleaseMutex(&hmtx); }
};

LazyMutex mtxsemErrBusy;
LazyMutex mtxsemPanic;

// ----- the error-block table --------------------------------------------------------------------

ERRBLOCK aerbBlock[ERR_NUMBLOCKS] = {
    {1, {0, 0, "", 0, nullptr, 0}},
    {1, {SEV_ERROR, ERR_OUTOFSPACE, "Out of error space", 0, kThisFile, 0}},
};
ULONG ulIndex = kFirstBlock;  // the slot of the next report; kFullBlock when none is free

bool IsReportBlock(ULONG i) { return i >= kFirstBlock && i <= kLastBlock; }

// Blocks keep a pointer to the file name; names are kept here so that the pointer stays valid
// whatever the caller passed.
const char* InternFileName(const char* pszFile)
{
    static std::mutex m;
    static auto* names = new std::unordered_set<std::string>;
    constexpr size_t kMaxNames = 4096;
    std::lock_guard<std::mutex> lk(m);
    auto it = names->find(pszFile);
    if (it != names->end()) return it->c_str();
    if (names->size() >= kMaxNames) return pszFile;
    return names->insert(pszFile).first->c_str();
}

// ----- sinks ------------------------------------------------------------------------------------

char SeverityLetter(ULONG ulSeverity)
{
    switch (ulSeverity) {
    case SEV_ERROR: return 'E';
    case SEV_WARNING: return 'W';
    case SEV_INFO: return 'I';
    case SEV_DEBUG: return 'D';
    case 0: return ' ';
    default: return char('a' + __builtin_ctz(ulSeverity));
    }
}

// The template of the error number with the text in place of its "%s".
const char* ApplyTemplate(ULONG ulError, const char* pszText, char* pszBuffer)
{
    PCSZ pszTemplate = ErrGetMessage(ulError);
    if (!pszTemplate) return pszText;
    const char* pHole = std::strstr(pszTemplate, "%s");
    if (!pHole) return pszTemplate;
    qel::FormatBounded(pszBuffer, kTemplateSize, "%.*s%s%s", int(pHole - pszTemplate), pszTemplate, pszText,
                       pHole + 2);
    return pszBuffer;
}

ULONG DdaSink(const Config& c, PCSZ pszTask, REALTIME rtTime, ULONG ulSeverity, ULONG ulError, PCSZ pszFile,
              ULONG ulLine, PCSZ pszText)
{
    ERRLOGRECORD rec;
    std::memset(&rec, 0, sizeof rec);
    rec.dTime = rtTime > 0.0 ? rtTime : TmeGetRealTime();
    rec.ulSeverity = ulSeverity;
    rec.ulError = ulError;
    rec.ulLine = ulLine;
    qel::CopyField(rec.szFile, sizeof rec.szFile, pszFile);
    qel::CopyField(rec.szMessage, sizeof rec.szMessage, pszText);
    qel::CopyField(rec.szTask, sizeof rec.szTask, pszTask);
    // Without a send callback nothing can be sent: the report is printed as a failed send.
    ULONG ulStatus = c.pfnDdaSendResource
                         ? c.pfnDdaSendResource(0, c.ulLogClass, c.ulLogCat, c.ulLogType, &rec, sizeof rec)
                         : 1;
    if (ulStatus != 0) {
        std::printf("DdaSendResource failed with error %u\n", ulStatus);
        std::printf("The following error was not sent:\n");
        std::printf("  Task: %s\n", pszTask);
        std::printf("  File: %s\n", pszFile);
        std::printf("  Line: %u\n", ulLine);
        std::printf("  Time: %lf\n", rtTime);
        std::printf("  Sev : %u\n", ulSeverity);
        std::printf("  Err : %u\n", ulError);
        std::printf("  Msg : %s\n\n", pszText);
        std::fflush(stdout);
    }
    return ulStatus;
}

// Moves the cursor from the slot just filled to the next free one, wrapping from the last to
// the first report slot; kFullBlock when there is none.
void AdvanceCursor(ULONG ulFilled)
{
    ULONG i = ulFilled;
    do {
        i = i == kLastBlock ? kFirstBlock : i + 1;
        if (!aerbBlock[i].fUsed) {
            ulIndex = i;
            return;
        }
    } while (i != ulFilled);
    ulIndex = kFullBlock;
}

ULONG PopupSink(const Config& c, ULONG ulSeverity, ULONG ulError, PCSZ pszFile, ULONG ulLine, PCSZ pszText,
                ULONG ulLink)
{
    if (mtxsemErrBusy.Request(kTableTimeout) != 0) return 1;
    if (ulSeverity == SEV_ERROR && ulError >= 1 && ulError <= 99) {
        // A critical error touches no block. The popup stays open until the user answers, so it
        // is shown after the table is released: other threads go on storing their reports, and
        // a popup routine that reports itself does not wait for the table.
        mtxsemErrBusy.Release();
        PCSZ pszTitle = ulError <= 9 ? apszCriticalError[ulError - 1] : "Critical Error";
        char szPopup[kPopupSize];
        qel::FormatBounded(szPopup, sizeof szPopup, "%s:%u %s\n%s\nPress OK to continue or CANCEL to abort", pszFile,
                           ulLine, pszTitle, pszText);
        if (c.pfnErrDisplayPopup) {
            (void)c.pfnErrDisplayPopup(szPopup);
        } else {
            // No popup routine yet: the critical error is not lost silently.
            std::fprintf(stderr, "%s\n", szPopup);
        }
        return 0;
    }
    ULONG ulResult;
    if (!IsReportBlock(ulLink) || !aerbBlock[ulLink].fUsed) ulLink = 0;
    if (ulIndex == kFullBlock) {
        ulResult = 1;
    } else {
        ERRBLOCK& b = aerbBlock[ulIndex];
        b.fUsed = 1;
        b.info.ulSeverity = ulSeverity;
        b.info.ulError = ulError;
        qel::CopyBounded(b.info.szMessage, sizeof b.info.szMessage, pszText);
        b.info.ulLine = ulLine;
        b.info.pszFile = InternFileName(pszFile);
        b.info.ulLink = ulLink;
        ulResult = ulIndex;
        AdvanceCursor(ulIndex);
    }
    mtxsemErrBusy.Release();
    return ulResult;
}

ULONG PrintLogSink(ULONG ulType, PCSZ pszTask, ULONG ulSeverity, ULONG ulError, PCSZ pszFile, ULONG ulLine,
                   PCSZ pszText)
{
    char szTime[TME_ALTSTRING_SIZE];
    TmeRealTimeToAltString(TmeGetRealTime(), szTime);
    char szTemplated[kTemplateSize];
    const char* pszMessage = ApplyTemplate(ulError, pszText, szTemplated);
    char szLine[kLineSize];
    qel::FormatBounded(szLine, sizeof szLine, "%s(%8.8s:%04u)%c%04u %s", szTime + 9, pszFile, ulLine,
                       SeverityLetter(ulSeverity), ulError, pszMessage);
    if (ulType == ERRTYPE_PRINT || ulType == ERRTYPE_PRINTLOG) {
        std::printf("%s\n", szLine);
        std::fflush(stdout);
    }
    if (ulType == ERRTYPE_PRINTLOG || ulType == ERRTYPE_LOG) {
        // "task.yyyymmdd.log": a long task name is cut so the date and suffix always fit.
        char szName[QEL_MAXPATH];
        constexpr int kTaskRoom = int(sizeof szName) - 1 - int(sizeof ".12345678.log" - 1);
        qel::FormatBounded(szName, sizeof szName, "%.*s.%8.8s.log", kTaskRoom, pszTask, szTime);
        qel::File f(szName, "a");
        if (f) std::fprintf(f.get(), "%s\n", szLine);
    }
    return 1;
}

void ReportSink(const Config& c, ULONG ulSeverity, PCSZ pszText)
{
    if (c.pfnReport) c.pfnReport(ulSeverity, pszText);
}

// Creates the memory mutex as start-up does.
void CreateMemoryMutex()
{
    ULONG rc = SemCreateMutex(&mtxsemMemory, 0, 0, 0);
    if (rc != 0) std::printf("Error creating Memory mutex sem %ld\n", (long)(LONG)rc);
}

// Hands a formatted report to the sink of the configuration c; the sink's result.
ULONG Dispatch(const Config& c, PCSZ pszTask, REALTIME rtTime, ULONG ulSeverity, ULONG ulError, PCSZ pszFile,
               ULONG ulLine, ULONG ulLink, PCSZ pszText)
{
    PCSZ pszTaskName = pszTask ? pszTask : c.szDefaultTaskName;
    PCSZ pszBase = pszFile ? qel::BaseName(pszFile) : "Unknown";
    switch (c.ulErrType) {
    case ERRTYPE_DDA: return DdaSink(c, pszTaskName, rtTime, ulSeverity, ulError, pszBase, ulLine, pszText);
    case ERRTYPE_POPUP: return PopupSink(c, ulSeverity, ulError, pszBase, ulLine, pszText, ulLink);
    case ERRTYPE_PRINT:
    case ERRTYPE_PRINTLOG:
    case ERRTYPE_LOG: return PrintLogSink(c.ulErrType, pszTaskName, ulSeverity, ulError, pszBase, ulLine, pszText);
    case ERRTYPE_REPORT: ReportSink(c, ulSeverity, pszText); return 0;
    default: return 0;
    }
}

// The checking wrappers' report: a block it made is freed again at once.
void CheckReport(PCSZ pszFile, ULONG ulLine, ULONG ulError, const char* pszFormat, ...)
    __attribute__((format(printf, 4, 5)));
void CheckReport(PCSZ pszFile, ULONG ulLine, ULONG ulError, const char* pszFormat, ...)
{
    char szText[kTextSize];
    va_list ap;
    va_start(ap, pszFormat);
    std::vsnprintf(szText, sizeof szText, pszFormat, ap);
    va_end(ap);
    // Only the table's sink yields a block number; other sinks' results are no block of ours.
    // The sink that took the report decides, even if another has been chosen since.
    const Config c = Snapshot();
    ULONG ulLink = Dispatch(c, nullptr, 0.0, SEV_ERROR, ulError, pszFile, ulLine, 0, szText);
    if (c.ulErrType == ERRTYPE_POPUP) ErrClearError(ulLink);
}

}  // namespace

extern "C" QEL_API BOOL ErrInitialize(ULONG ulErrType, PCSZ pszDefaultTask, ...)
{
    CreateMemoryMutex();
    va_list ap;
    va_start(ap, pszDefaultTask);
    BOOL fResult = TRUE;
    {
        std::lock_guard<std::mutex> lk(mtxConfig);
        cfg.ulErrType = ulErrType;
        if (pszDefaultTask) qel::CopyBounded(cfg.szDefaultTaskName, sizeof cfg.szDefaultTaskName, pszDefaultTask);
        switch (ulErrType) {
        case ERRTYPE_DDA:
            cfg.ulLogClass = va_arg(ap, ULONG);
            cfg.ulLogCat = va_arg(ap, ULONG);
            cfg.ulLogType = va_arg(ap, ULONG);
            cfg.pfnDdaSendResource = va_arg(ap, PFNDDASEND);
            break;
        case ERRTYPE_POPUP:
            cfg.habError = va_arg(ap, ULONG);
            cfg.pfnErrDisplayPopup = va_arg(ap, PFNERRPOPUP);
            break;
        case ERRTYPE_PRINT:
        case ERRTYPE_PRINTLOG:
        case ERRTYPE_LOG:
            break;
        case ERRTYPE_REPORT:
            cfg.pfnReport = va_arg(ap, PFNERRREPORT);
            break;
        default:
            fResult = FALSE;
            break;
        }
    }
    va_end(ap);
    if (!fResult) {
        std::printf("Unrecognized error type\n");
        std::fflush(stdout);
        return FALSE;
    }
    if (ulErrType == ERRTYPE_POPUP && mtxsemErrBusy.Ensure() != 0) return FALSE;
    if (mtxsemPanic.Ensure() != 0) return FALSE;
    return TRUE;
}

extern "C" QEL_API void ErrPutError(PCSZ pszTask, REALTIME rtTime, ULONG ulSeverity, ULONG ulError, PCSZ pszFile,
                                    ULONG ulLine, ULONG* pulLink, PCSZ pszFormat, ...)
{
    char szText[kTextSize] = "";
    if (pszFormat) {
        va_list ap;
        va_start(ap, pszFormat);
        std::vsnprintf(szText, sizeof szText, pszFormat, ap);
        va_end(ap);
    }
    ULONG ulResult = Dispatch(Snapshot(), pszTask, rtTime, ulSeverity, ulError, pszFile, ulLine,
                              pulLink ? *pulLink : 0, szText);
    if (pulLink) *pulLink = ulResult;
}

extern "C" QEL_API PCSZ ErrGetMessage(ULONG ulError)
{
    if (ulError >= ERR_OPEN && ulError <= ERR_FORMAT) return apszErrMessage[ulError - ERR_OPEN];
    return nullptr;
}

extern "C" QEL_API const ERRINFO* ErrGetError(ULONG ulIndex)
{
    if (IsReportBlock(ulIndex) && aerbBlock[ulIndex].fUsed) return &aerbBlock[ulIndex].info;
    return &aerbBlock[kFullBlock].info;
}

extern "C" QEL_API void ErrClearError(ULONG ulIndex)
{
    if (mtxsemErrBusy.Request(kTableTimeout) != 0) return;
    if (IsReportBlock(ulIndex)) aerbBlock[ulIndex].fUsed = 0;
    mtxsemErrBusy.Release();
}

extern "C" QEL_API void ErrLinkError(ULONG ulFirst, ULONG ulSecond)
{
    if (mtxsemErrBusy.Request(kTableTimeout) != 0) return;
    if (ulSecond == kFullBlock && ulFirst != kFullBlock)
        aerbBlock[kFullBlock].info.ulLink = ulFirst;
    else if (IsReportBlock(ulFirst) && IsReportBlock(ulSecond) && aerbBlock[ulFirst].fUsed &&
             aerbBlock[ulSecond].fUsed)
        aerbBlock[ulSecond].info.ulLink = ulFirst;
    mtxsemErrBusy.Release();
}

extern "C" QEL_API void ErrChangeError(ULONG ulIndex, ULONG ulSeverity)
{
    if (mtxsemErrBusy.Request(kTableTimeout) != 0) return;
    if (IsReportBlock(ulIndex) && aerbBlock[ulIndex].fUsed) aerbBlock[ulIndex].info.ulSeverity = ulSeverity;
    mtxsemErrBusy.Release();
}

extern "C" QEL_API ULONG ErrDosError(PCSZ pszFile, ULONG ulLine, ULONG ulCode)
{
    if (ulCode != 0) CheckReport(pszFile, ulLine, ERR_DOS, "%lu : %s", (unsigned long)ulCode, "No error text available");
    return ulCode;
}

extern "C" QEL_API void* ErrNullError(PCSZ pszFile, ULONG ulLine, const void* p)
{
    if (!p) CheckReport(pszFile, ulLine, ERR_NULL, "A NULL pointer was detected.");
    return const_cast<void*>(p);
}

extern "C" QEL_API void ErrAssertError(PCSZ pszFile, ULONG ulLine, PCSZ pszText)
{
    CheckReport(pszFile, ulLine, ERR_ASSERT, "Failed: %s", pszText ? pszText : "");
}

extern "C" QEL_API ULONG ErrRcError(PCSZ pszFile, ULONG ulLine, ULONG ulCode)
{
    if (ulCode != 0) CheckReport(pszFile, ulLine, ERR_RC, "%lu : %s", (unsigned long)ulCode, "Non-zero return code.");
    return ulCode;
}

extern "C" QEL_API BOOL ErrBoolError(PCSZ pszFile, ULONG ulLine, BOOL f)
{
    if (f == 0) CheckReport(pszFile, ulLine, ERR_BOOL, "FALSE return code.");
    return f;
}

extern "C" QEL_API void ErrPanicError(PCSZ pszMessage, PCSZ pszFile, ULONG ulLine)
{
    PCSZ pszMsg = pszMessage ? pszMessage : "";
    PCSZ pszWhere = pszFile ? pszFile : "Unknown";
    ULONG ulType = Snapshot().ulErrType;
    if (ulType == ERRTYPE_PRINT || ulType == ERRTYPE_PRINTLOG) {
        std::printf("Panic: %s\n", pszMsg);
        std::fflush(stdout);
    }
    // One panic line at a time; a panic never waits long, and writes without the lock when the
    // lock cannot be had.
    bool fLocked = mtxsemPanic.Request(kTableTimeout) == 0;
    char szTime[TME_ALTSTRING_SIZE];
    TmeRealTimeToAltString(TmeGetRealTime(), szTime);
    {
        qel::File f("panic.log", "a");
        if (f) std::fprintf(f.get(), "%s %s - %s:%u - %s\n", szTime, "", pszWhere, ulLine, pszMsg);
    }
    if (fLocked) mtxsemPanic.Release();
}

// The anchor block belongs to the table sink; once another sink is chosen there is none.
extern "C" QEL_API ULONG ErrGetHAB(void)
{
    const Config c = Snapshot();
    return c.ulErrType == ERRTYPE_POPUP ? c.habError : 0;
}

extern "C" QEL_API void ErrInitExceptions(ULONG) {}
