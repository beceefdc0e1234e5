/*
 * qelbase.h - the qel base run-time library.
 *
 * Error reporting and logging, tracked memory in one 32-bit-addressable region, linked lists,
 * start-up state, synchronisation and threads, data descriptors, value conversion, INI files,
 * packed descriptors, byte-order swapping, tagged record files, time conversion, the text
 * parser, the command-line parser and path utilities.
 *
 * Every exported function has C linkage. Records are byte-for-byte the layouts of the files
 * they are stored in; their sizes and offsets are checked at compile time. Pointer, list and
 * identity fields of records are 4-byte Ptr32<T> references into the tracked allocator's
 * region (see "32-bit references" below).
 */
#ifndef QELBASE_H
#define QELBASE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
#include <cstddef>
#include <source_location>
#include <type_traits>
#endif

#if defined(QEL_BUILDING_LIBRARY)
#define QEL_API __attribute__((visibility("default")))
#else
#define QEL_API
#endif

#ifdef __cplusplus
#define QEL_EXTERN_C_BEGIN extern "C" {
#define QEL_EXTERN_C_END }
#else
#define QEL_EXTERN_C_BEGIN
#define QEL_EXTERN_C_END
#endif

/* ---------------------------------------------------------------------------------------------
 * Fixed-width types
 * ------------------------------------------------------------------------------------------- */
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint16_t USHORT;
typedef int16_t SHORT;
typedef uint8_t UCHAR;
typedef char CHAR;
typedef uint8_t BYTE;
typedef uint32_t BOOL;
typedef char* PSZ;
typedef const char* PCSZ;
typedef void* PVOID;
typedef double REALTIME;
typedef ULONG* PULONG;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* Severity and verbosity bits: one set of values for report severities and the verbosity mask. */
#define SEV_ERROR 0x8000u
#define SEV_WARNING 0x4000u
#define SEV_INFO 0x2000u
#define SEV_DEBUG 0x1000u
#define SEV_AREA(n) (1u << ((n) - 1)) /* Area1 .. Area12: 0x0001 .. 0x0800 */

#define QEL_MAXPATH 260

/* ---------------------------------------------------------------------------------------------
 * Start-up, verbosity, synchronisation, threads (init, semc, thread, misc)
 * ------------------------------------------------------------------------------------------- */
QEL_EXTERN_C_BEGIN

/* The process-wide verbosity mask. A report of severity s is made only when
 * (flVerbosity & s) == s. Before BaseInit it is 0xFFFF (everything reported);
 * BaseInit sets 0xE000 (Error, Warning, Info). */
QEL_API extern ULONG flVerbosity;
QEL_API extern PSZ pszTaskName;  /* "QELBASE" */
/* The memory manager's mutex. It names a live mutex from the start, so the allocator is
 * guarded even before BaseInit; BaseInit and ErrInitialize create it again (no effect), and
 * SemCloseMutex leaves it open. */
QEL_API extern ULONG mtxsemMemory;

/* Sets flVerbosity to 0xE000, pszTaskName to "QELBASE" and creates the memory mutex. */
QEL_API void BaseInit(void);
/* Stores the mask in flVerbosity unchanged. */
QEL_API void BaseSetVerbosity(ULONG flNewVerbosity);

/* Semaphores: process-local recursive mutexes, events and counting semaphores.
 *
 * The caller owns the 32-bit handle word; every call takes its address. A handle names one
 * object of the process; 0 names none, and every call on a null address or on a handle word of
 * 0 succeeds without effect. Results: 0 on success, else one of the SEMERR_ codes below.
 *
 * Mutexes are recursive: the owning thread may request again and must release as often.
 * Creating into a handle word that already names a live object of the same kind keeps that
 * object and succeeds, so start-up code may run more than once. A release by a thread that does
 * not own the mutex does nothing and returns 0. Closing a mutex that another thread owns returns
 * SEMERR_BUSY; threads waiting on an object that is closed return SEMERR_INVALID_HANDLE.
 *
 * Time-outs are in milliseconds: SEM_IMMEDIATE_RETURN polls, SEM_INDEFINITE_WAIT waits for
 * ever, any other value waits at most that long and then returns SEMERR_TIMEOUT.
 *
 * Events: SemPostEvent sets the event and wakes every waiter; SemResetEvent clears it;
 * SemWaitEvent waits until the event is set. The post count (posts since the last reset) is
 * returned through the pointer of SemResetEvent and SemQueryEvent when it is not null.
 *
 * Counting semaphores: SemCreateCount(address, initial count, 0, 0); SemChangeCount adds the
 * signed value of its word to the count; SemWaitCount(address, n, time-out) waits until the
 * count is at least n (0 counts as 1) and takes n from it; SemQueryCount returns the count.
 *
 * SemOpen* check that the handle names a live object of their kind. SemQueryMutex returns, when
 * the pointers are not null, 1 if the mutex is owned (else 0), the owner's thread number (0 when
 * free) and the owner's request count. */
#define SEM_INDEFINITE_WAIT ((ULONG)-1)
#define SEM_IMMEDIATE_RETURN 0u
#define SEMERR_INVALID_HANDLE 6u
#define SEMERR_TOO_MANY 100u
#define SEMERR_BUSY 301u
#define SEMERR_TIMEOUT 640u
QEL_API ULONG SemCreateMutex(ULONG* phmtx, ULONG ul1, ULONG ul2, ULONG ul3);
QEL_API ULONG SemOpenMutex(ULONG* phmtx, ULONG ul1);
QEL_API ULONG SemRequestMutex(ULONG* phmtx, ULONG ulTimeout);
QEL_API ULONG SemReleaseMutex(ULONG* phmtx);
QEL_API ULONG SemQueryMutex(ULONG* phmtx, ULONG* pfOwned, ULONG* pulOwner, ULONG* pulCount);
QEL_API ULONG SemCloseMutex(ULONG* phmtx);
QEL_API ULONG SemCreateEvent(ULONG* phev, ULONG ul1, ULONG ul2, ULONG ul3);
QEL_API ULONG SemOpenEvent(ULONG* phev, ULONG ul1);
QEL_API ULONG SemResetEvent(ULONG* phev, ULONG* pulPostCount);
QEL_API ULONG SemWaitEvent(ULONG* phev, ULONG ulTimeout);
QEL_API ULONG SemQueryEvent(ULONG* phev, ULONG* pulPostCount);
QEL_API ULONG SemPostEvent(ULONG* phev);
QEL_API ULONG SemCloseEvent(ULONG* phev);
QEL_API ULONG SemCreateCount(ULONG* phcnt, ULONG ulInitial, ULONG ul2, ULONG ul3);
QEL_API ULONG SemOpenCount(ULONG* phcnt, ULONG ul1);
QEL_API ULONG SemChangeCount(ULONG* phcnt, ULONG ulDelta);
QEL_API ULONG SemQueryCount(ULONG* phcnt, ULONG* pulCount);
QEL_API ULONG SemWaitCount(ULONG* phcnt, ULONG ulCount, ULONG ulTimeout);
QEL_API ULONG SemCloseCount(ULONG* phcnt);

/* Threads: ThdStartThreadFull calls the function with its argument in the calling thread,
 * returns when it has returned, ignores its result and returns TRUE. */
typedef ULONG (*PFNTHREAD)(ULONG ulArg);
QEL_API ULONG ThdInitialize(ULONG ul);
QEL_API BOOL ThdStartThreadFull(PFNTHREAD pfnThread, ULONG ulArg, ULONG ul1, ULONG ul2, ULONG ul3);
QEL_API void ThdTerminate(void);
QEL_API void ThdSetPmThreadStartup(ULONG ul);

QEL_API void MscReplaceChar(PSZ psz, CHAR chOld, CHAR chNew);

QEL_EXTERN_C_END
/* end: start-up */

/* ---------------------------------------------------------------------------------------------
 * Error reporting and logging (error)
 * ------------------------------------------------------------------------------------------- */
QEL_EXTERN_C_BEGIN

#define ERRTYPE_DDA 1
#define ERRTYPE_POPUP 2
#define ERRTYPE_PRINT 3
#define ERRTYPE_REPORT 4
#define ERRTYPE_PRINTLOG 5
#define ERRTYPE_LOG 6

/* Critical errors 1..99 (1..9 have titles) and message templates 100..107. */
#define ERR_WIN 1
#define ERR_GPI 2
#define ERR_DOS 3
#define ERR_NULL 4
#define ERR_ASSERT 5
#define ERR_RC 6
#define ERR_BOOL 7
#define ERR_OUTOFSPACE 8
#define ERR_MEMORY 9
#define ERR_OPEN 100
#define ERR_READ 101
#define ERR_WRITE 102
#define ERR_MALLOC 103
#define ERR_THREAD 104
#define ERR_FONT 105
#define ERR_INTERNAL 106
#define ERR_FORMAT 107

/* Callbacks chosen with ErrInitialize.
 * Send callback (type 1): gets 0, log class, log category, log type, the ERRLOGRECORD and its
 * length (304); returns 0 when the record was sent.
 * Popup callback (type 2): gets the popup text of a critical error; its result is ignored.
 * Report callback (type 4): gets severity and formatted text. */
typedef ULONG (*PFNDDASEND)(ULONG ul0, ULONG ulLogClass, ULONG ulLogCat, ULONG ulLogType,
                            void* pRecord, ULONG cbRecord);
typedef ULONG (*PFNERRPOPUP)(PCSZ pszText);
typedef void (*PFNERRREPORT)(ULONG ulSeverity, PCSZ pszText);

#define ERR_NUMBLOCKS 51 /* error-block table: 0 reserved, 1 "Out of error space", 2..50 reports */
#define ERR_MESSAGE_SIZE 256

/* The fields of one error block from the severity on, as ErrGetError hands them out. */
typedef struct ERRINFO {
    ULONG ulSeverity;
    ULONG ulError;
    CHAR szMessage[ERR_MESSAGE_SIZE]; /* at most 255 characters, terminated */
    ULONG ulLine;
    PCSZ pszFile;                     /* the reporting file's base name (a stable copy) */
    ULONG ulLink;                     /* earlier block this one follows from, 0 for none */
} ERRINFO;

/* One slot of the error-block table. */
typedef struct ERRBLOCK {
    ULONG fUsed;
    ERRINFO info;
} ERRBLOCK;

/* The record handed to the send callback: 304 bytes, numbers in host order. The text fields
 * are NUL-padded and have no terminator when the text fills them. */
typedef struct ERRLOGRECORD {
    REALTIME dTime;
    ULONG ulSeverity;
    ULONG ulError;
    ULONG ulLine;
    CHAR szFile[13];
    CHAR szMessage[256];
    CHAR szTask[9];
    BYTE padding[6];
} ERRLOGRECORD;
#ifdef __cplusplus
static_assert(sizeof(ERRLOGRECORD) == 304);
static_assert(offsetof(ERRLOGRECORD, dTime) == 0);
static_assert(offsetof(ERRLOGRECORD, ulSeverity) == 8);
static_assert(offsetof(ERRLOGRECORD, ulError) == 12);
static_assert(offsetof(ERRLOGRECORD, ulLine) == 16);
static_assert(offsetof(ERRLOGRECORD, szFile) == 20);
static_assert(offsetof(ERRLOGRECORD, szMessage) == 33);
static_assert(offsetof(ERRLOGRECORD, szTask) == 289);
static_assert(offsetof(ERRLOGRECORD, padding) == 298);
static_assert(std::is_standard_layout_v<ERRLOGRECORD>);
#endif

/* ErrInitialize(type, default task or null, ...): the further arguments by type are
 *   ERRTYPE_DDA:    ULONG log class, ULONG log category, ULONG log type, PFNDDASEND;
 *   ERRTYPE_POPUP:  ULONG anchor-block handle, PFNERRPOPUP;
 *   ERRTYPE_REPORT: PFNERRREPORT;
 *   others:         nothing.
 * The default task name is kept as a copy. */
QEL_API BOOL ErrInitialize(ULONG ulErrType, PCSZ pszDefaultTask, ...);
QEL_API void ErrPutError(PCSZ pszTask, REALTIME rtTime, ULONG ulSeverity, ULONG ulError,
                         PCSZ pszFile, ULONG ulLine, ULONG* pulLink, PCSZ pszFormat, ...)
    __attribute__((format(printf, 8, 9)));
QEL_API PCSZ ErrGetMessage(ULONG ulError);
/* The block's fields for an index 2..50 in use, else those of slot 1 ("Out of error space"). */
QEL_API const ERRINFO* ErrGetError(ULONG ulIndex);
QEL_API ULONG ErrDosError(PCSZ pszFile, ULONG ulLine, ULONG ulCode);
QEL_API void* ErrNullError(PCSZ pszFile, ULONG ulLine, const void* p);
QEL_API void ErrAssertError(PCSZ pszFile, ULONG ulLine, PCSZ pszText);
QEL_API ULONG ErrRcError(PCSZ pszFile, ULONG ulLine, ULONG ulCode);
QEL_API BOOL ErrBoolError(PCSZ pszFile, ULONG ulLine, BOOL f);
/* Appends a line to "panic.log" in the current directory. Panic lines of several threads are
 * written one at a time: the panic mutex is requested first (waiting at most one second, and
 * writing anyway when that fails). */
QEL_API void ErrPanicError(PCSZ pszMessage, PCSZ pszFile, ULONG ulLine);
QEL_API void ErrClearError(ULONG ulIndex);
QEL_API void ErrLinkError(ULONG ulFirst, ULONG ulSecond);
QEL_API void ErrChangeError(ULONG ulIndex, ULONG ulSeverity);
QEL_API ULONG ErrGetHAB(void);
QEL_API void ErrInitExceptions(ULONG ul);

QEL_EXTERN_C_END
/* end: error */

/* ---------------------------------------------------------------------------------------------
 * Tracked memory (memory) and 32-bit references
 * ------------------------------------------------------------------------------------------- */
QEL_EXTERN_C_BEGIN

/* Every block carries a 24-byte header (size, chain links, allocating file and line, top guard)
 * and one bottom guard byte; its size is cb + 25. Blocks are zero-filled, 16-aligned and chained
 * in allocation order. Limits (default 10,000,000 bytes, 10000 blocks, fatal) are checked at each
 * allocation: exceeding one is reported as error 9 and, when fatal, ends the process with status
 * 1. A failed allocation (system, region, or a size past 32 bits) reports error 4 and returns
 * null. Freeing checks the guards (reports only), zeroes the block and reuses it; freeing null
 * prints a warning on standard error; freeing an address that is no live block is reported as
 * error 9 and changes nothing. Thread-safe: the chain and counters are kept under mtxsemMemory. */
QEL_API void* MemAllocMem_(ULONG cb, ULONG ulLine, PCSZ pszFile);
QEL_API void MemFreeMem_(void* p);
QEL_API PSZ MemAllocString_(PCSZ psz, ULONG ulLine, PCSZ pszFile);
QEL_API void MemFreeString_(PSZ psz);
QEL_API PSZ MemFreeStringSet(PSZ* ppsz, PSZ psz);
QEL_API PSZ MemFreeStringAlloc_(PSZ* ppsz, PCSZ psz, ULONG ulLine, PCSZ pszFile);
QEL_API ULONG MemQueryStatus(ULONG* pulBytes, ULONG* pulBlocks);
QEL_API ULONG MemSetLimits(ULONG ulMaxBytes, ULONG ulMaxBlocks, BOOL fFatal);
QEL_API ULONG MemQueryMemoryAllocated(void);
QEL_API ULONG MemQueryBlockSize(const void* p);
QEL_API BOOL MemCheckMemory(void);
/* One line per live block: "%5lu. %p %6.6s - %hu: %lu" (number from 1, header address, file
 * characters, line, size). FALSE for a null file. */
QEL_API BOOL MemDumpMemory(FILE* pf);

#define MemAllocMem(cb) MemAllocMem_((cb), __LINE__, __FILE__)
#define MemAllocString(psz) MemAllocString_((psz), __LINE__, __FILE__)
#define MemFreeStringAlloc(ppsz, psz) MemFreeStringAlloc_((ppsz), (psz), __LINE__, __FILE__)

/* 32-bit references. Every block of the tracked allocator lives in one region of at most 4 GiB;
 * a reference is a block address's offset from the region's base, 0 for null. On hosts with
 * 32-bit addresses the region's base is 0 and a reference is the address itself. */
QEL_API extern unsigned char* pbMemRegionBase; /* null until the region is reserved */
QEL_API ULONG MemRefFromPtr(const void* p);    /* stops the process for an address outside */
QEL_API void* MemPtrFromRef(ULONG ulRef);
/* Reports an address outside the region as a memory error and ends the process. */
QEL_API void MemRefOutOfRegion_(const void* p, ULONG ulLine, PCSZ pszFile) __attribute__((noreturn));

QEL_EXTERN_C_END

#ifdef __cplusplus
namespace qel_detail {
inline ULONG RefFromPtr(const void* p, const std::source_location& loc)
{
    if (!p) return 0;
#if UINTPTR_MAX > 0xFFFFFFFFu
    uintptr_t d = (uintptr_t)p - (uintptr_t)pbMemRegionBase;
    if (pbMemRegionBase && d <= 0xFFFFFFFFu) return (ULONG)d;
    MemRefOutOfRegion_(p, (ULONG)loc.line(), loc.file_name());
#else
    (void)loc;
    return (ULONG)(uintptr_t)p;
#endif
}
inline void* PtrFromRef(ULONG ul)
{
    if (!ul) return nullptr;
#if UINTPTR_MAX > 0xFFFFFFFFu
    return pbMemRegionBase + ul;
#else
    return (void*)(uintptr_t)ul;
#endif
}
}  // namespace qel_detail

/* A 4-byte pointer field of a record: holds the target's offset in the allocator's region.
 * Converts implicitly from T* (null gives 0; an address outside the region ends the process with
 * a report naming the assigning source line) and to T*; comparisons go through the T* form.
 * Ptr32<const T> and Ptr32<void> take a Ptr32<T> as they would take a T*. Never pass one to "%p"
 * without converting it (.get()). */
template <class T>
class Ptr32 {
public:
    Ptr32() = default;
    Ptr32(T* p, const std::source_location& loc = std::source_location::current())
        : ul(qel_detail::RefFromPtr(p, loc)) {}
    template <class U, class = std::enable_if_t<!std::is_same_v<U, T> && std::is_convertible_v<U*, T*> &&
                                                (std::is_same_v<std::remove_cv_t<U>, std::remove_cv_t<T>> ||
                                                 std::is_void_v<T>)>>
    Ptr32(Ptr32<U> o) : ul(o.Ref()) {}
    static Ptr32 FromRef(ULONG ulRef) { Ptr32 r; r.ul = ulRef; return r; }

    T* get() const { return static_cast<T*>(qel_detail::PtrFromRef(ul)); }
    operator T*() const { return get(); }
    T* operator->() const { return get(); }
    template <class U = T, class = std::enable_if_t<!std::is_void_v<U>>>
    U& operator*() const { return *get(); }
    ULONG Ref() const { return ul; } /* the raw 32-bit value, as stored in identity words */

private:
    ULONG ul = 0;
};
static_assert(sizeof(Ptr32<int>) == 4 && alignof(Ptr32<int>) == 4);
static_assert(sizeof(Ptr32<void>) == 4 && sizeof(Ptr32<const char>) == 4);
static_assert(std::is_standard_layout_v<Ptr32<int>> && std::is_trivially_copyable_v<Ptr32<int>>);
static_assert(std::is_standard_layout_v<Ptr32<void>> && std::is_trivially_copyable_v<Ptr32<void>>);

/* The string functions on Ptr32<char> fields. */
inline PSZ MemFreeStringSet(Ptr32<char>* ppsz, PSZ psz,
                            const std::source_location& loc = std::source_location::current())
{
    if (!ppsz) return MemFreeStringSet(static_cast<PSZ*>(nullptr), psz);
    PSZ p = *ppsz;
    PSZ r = MemFreeStringSet(&p, psz);
    *ppsz = Ptr32<char>(p, loc);
    return r;
}
inline PSZ MemFreeStringAlloc_(Ptr32<char>* ppsz, PCSZ psz, ULONG ulLine, PCSZ pszFile)
{
    if (!ppsz) return MemFreeStringAlloc_(static_cast<PSZ*>(nullptr), psz, ulLine, pszFile);
    PSZ p = *ppsz;
    PSZ r = MemFreeStringAlloc_(&p, psz, ulLine, pszFile);
    *ppsz = p;
    return r;
}
#define QEL_PTR32(T) Ptr32<T>
#else
#define QEL_PTR32(T) ULONG
#endif
/* end: memory */

/* ---------------------------------------------------------------------------------------------
 * Linked lists (links)
 * ------------------------------------------------------------------------------------------- */
QEL_EXTERN_C_BEGIN

#define LST_NUMBERED 1
#define LST_AT_END 4

typedef struct LSTITEM LSTITEM;
typedef struct LST LST;
struct LST {
    LSTITEM* pliFirst;
    LSTITEM* pliLast;
    ULONG ulCount;
    ULONG fNumbered;
    ULONG hmtx;
};
struct LSTITEM {
    ULONG fInList;
    void* pData;
    LST* plst;
    LSTITEM* pliPrev;
    LSTITEM* pliNext;
    ULONG ulNumber;
};
/* TRUE when the first data may stand before the second (and for equal data). */
typedef BOOL (*PFNLSTCOMPARE)(void* pData1, void* pData2);

QEL_API LST* LstNewList(ULONG flOptions);
QEL_API BOOL LstFreeList_(LST* plst);
QEL_API LSTITEM* LstNew(void* pData);
QEL_API BOOL LstFree(LSTITEM* pli);
QEL_API LSTITEM* LstInsert(LST* plst, void* pData, ULONG flOptions);
QEL_API BOOL LstInsertItem(LST* plst, LSTITEM* pli, ULONG flOptions);
QEL_API BOOL LstInsertAfter(LST* plst, LSTITEM* pli, LSTITEM* pliAfter);
QEL_API BOOL LstInsertBefore(LST* plst, LSTITEM* pli, LSTITEM* pliBefore);
QEL_API LSTITEM* LstInsertSorted(LST* plst, void* pData, PFNLSTCOMPARE pfnCompare);
QEL_API BOOL LstRemoveItem(LSTITEM* pli);
QEL_API BOOL LstDelete(LSTITEM* pli);
QEL_API LSTITEM* LstGetItem(LST* plst, const void* pData);
QEL_API BOOL LstSort(LST* plst, PFNLSTCOMPARE pfnCompare);
QEL_API BOOL LstDeleteAll(LST* plst);
QEL_API BOOL LstDeleteAllBoth(LST* plst);
QEL_API BOOL LstLock(LST* plst);
QEL_API BOOL LstUnlock(LST* plst);

QEL_EXTERN_C_END
/* end: links */

/* ---------------------------------------------------------------------------------------------
 * Real time and calendar conversion, time string formats (time)
 * ------------------------------------------------------------------------------------------- */

QEL_EXTERN_C_BEGIN

/* The broken-down time record. All arithmetic is UTC without leap seconds; a REALTIME covers
 * 0 (1970-01-01 00:00:00) to 2^32 seconds. */
typedef struct TMS {
    LONG year;         /* full year; converted back, a value below 100 means 1900 + value */
    LONG month;        /* 1-12 */
    LONG day;          /* 1-31 */
    ULONG hour;        /* 0-23 */
    ULONG minute;      /* 0-59 */
    ULONG second;      /* 0-59; TMS_FLOATSECONDS: take the seconds from floatseconds */
    ULONG fraction;    /* ten-thousandths of a second, 0-9999 */
    float floatseconds; /* second + fraction as one number */
    ULONG dayofyear;   /* 1-366, filled by TmeRealTimeToStruct only */
    ULONG dayofweek;   /* 0 = Sunday .. 6 = Saturday, filled by TmeRealTimeToStruct only */
} TMS;
#define TMS_FLOATSECONDS 9999u
#ifdef __cplusplus
static_assert(sizeof(TMS) == 40);
static_assert(offsetof(TMS, year) == 0 && offsetof(TMS, month) == 4 && offsetof(TMS, day) == 8);
static_assert(offsetof(TMS, hour) == 12 && offsetof(TMS, minute) == 16 && offsetof(TMS, second) == 20);
static_assert(offsetof(TMS, fraction) == 24 && offsetof(TMS, floatseconds) == 28);
static_assert(offsetof(TMS, dayofyear) == 32 && offsetof(TMS, dayofweek) == 36);
#endif

/* Buffer sizes of the text forms, terminator included. */
#define TME_STRING_SIZE 25    /* main form:      1997-03-15_12:30:45.5000 */
#define TME_ALTSTRING_SIZE 16 /* alternate form: 19970315.123045 */
#define TME_CTIME_SIZE 25     /* ctime form:     Sat Mar 15 12:30:45 1997 */

/* The current time in whole seconds. */
QEL_API REALTIME TmeGetRealTime(void);
/* Changes nothing; returns 0. */
QEL_API ULONG TmeSetRealTime(REALTIME rt);
QEL_API TMS* TmeRealTimeToStruct(REALTIME rt, TMS* ptms);
/* May rewrite the record's year (below 100: 1900 is added). Dates before 1970 give 0.0. */
QEL_API REALTIME TmeStructToRealTime(TMS* ptms);
/* Writes the main form into a buffer of TME_STRING_SIZE bytes; returns the buffer. */
QEL_API PSZ TmeRealTimeToString(REALTIME rt, PSZ pszBuffer);
/* Writes the alternate form (seconds truncated) into TME_ALTSTRING_SIZE bytes. */
QEL_API PSZ TmeRealTimeToAltString(REALTIME rt, PSZ pszBuffer);
/* Reads the main form and anything shaped like it: any single non-digit separates fields;
 * missing trailing fields take 1970-01-01 00:00:00; two-digit years mean 19xx. */
QEL_API REALTIME TmeStringToRealTime(PCSZ psz);
/* Julian day number; Julian calendar before 1582-10-15, Gregorian from then on. */
QEL_API LONG DateToJulianDay(LONG lYear, LONG lMonth, LONG lDay);

/* year.dayofyear[.hour:minute:second.fraction]; '~' ends the text. */
QEL_API REALTIME TmeJulianStringToRealTime(PCSZ psz);
/* "Sat Mar 15 12:30:45 1997"; an unknown month name leaves January. */
QEL_API REALTIME TmeMSTimeStringToRealTime(PCSZ psz);
QEL_API ULONG TmeMSTimeStringToLongSec(PCSZ psz);
/* Writes "Sat Mar 15 12:30:45 1997" (no newline) into TME_CTIME_SIZE bytes. */
QEL_API PSZ Tme_ctime(const REALTIME* prt, PSZ pszBuffer);
/* Stores the current time through the pointer and returns it. */
QEL_API REALTIME Tme_time(REALTIME* prt);
/* "Mar 15 1997 12:30PM" (12-hour clock). */
QEL_API REALTIME TmeSQLDateTimeToRealTime(PCSZ psz);

QEL_EXTERN_C_END
/* end: time */

/* ---------------------------------------------------------------------------------------------
 * Data descriptors (inipack), value conversion (ini)
 * ------------------------------------------------------------------------------------------- */

/* end: descriptors */

/* ---------------------------------------------------------------------------------------------
 * Byte-order swapping (swap)
 * ------------------------------------------------------------------------------------------- */

/* end: swap */

/* ---------------------------------------------------------------------------------------------
 * Text parser (parse)
 * ------------------------------------------------------------------------------------------- */

/* end: parse */

/* ---------------------------------------------------------------------------------------------
 * INI configuration files (ini)
 * ------------------------------------------------------------------------------------------- */

/* end: ini */

/* ---------------------------------------------------------------------------------------------
 * Packed descriptors and data (inipack)
 * ------------------------------------------------------------------------------------------- */

/* end: packed */

/* ---------------------------------------------------------------------------------------------
 * Tagged record files (tag)
 * ------------------------------------------------------------------------------------------- */

/* end: tag */

/* ---------------------------------------------------------------------------------------------
 * Command-line parser (cmdline)
 * ------------------------------------------------------------------------------------------- */

/* end: cmdline */

/* ---------------------------------------------------------------------------------------------
 * Paths and file names (file)
 * ------------------------------------------------------------------------------------------- */

/* end: file */

#endif /* QELBASE_H */
