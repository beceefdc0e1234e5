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
/* 8-byte floating fields keep 8-byte alignment on every host (i386 would give them 4), so a
 * record has the same layout everywhere. Record fields of that kind use REALTIME or DOUBLE. */
typedef double REALTIME __attribute__((aligned(8)));
typedef double DOUBLE __attribute__((aligned(8)));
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
/* Stub: does nothing and returns 0. */
QEL_API ULONG ThdInitialize(ULONG ul);
/* A null function is not called; TRUE all the same. ul1 .. ul3 are ignored. */
QEL_API BOOL ThdStartThreadFull(PFNTHREAD pfnThread, ULONG ulArg, ULONG ul1, ULONG ul2, ULONG ul3);
/* Stubs: do nothing. */
QEL_API void ThdTerminate(void);
QEL_API void ThdSetPmThreadStartup(ULONG ul);

/* Replaces every chOld of the string by chNew, in place. Nothing for a null string or a chOld
 * of '\0' (a chNew of '\0' cuts the string at the first chOld). */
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
 * The default task name is kept as a copy (a null one keeps the previous name, "Unknown" at
 * first); until the first call the sink is ERRTYPE_POPUP without a popup routine. Creates the
 * memory mutex (no effect once it exists) and the module's mutexes. FALSE when a mutex cannot
 * be made, and for an unknown type, after printing "Unrecognized error type": the unknown type
 * is stored all the same, and reports made under it go nowhere. Callable again at any time. */
QEL_API BOOL ErrInitialize(ULONG ulErrType, PCSZ pszDefaultTask, ...);
/* Formats the report (at most 511 characters; a null format gives an empty text) and hands it
 * to the current sink. It does not test flVerbosity: callers do (QEL_REPORT in base/common.h).
 * A null task is the default task, a null file "Unknown" (only the base name of a file is
 * used). *pulLink, when pulLink is not null, names on entry the block this report follows from
 * (0 for none; ignored unless it is a block in use) and on return holds the sink's result:
 *   ERRTYPE_POPUP:  the block number 2..50 now holding the report; 1 when the table is full or
 *                   could not be had within one second; 0 for a critical error (severity
 *                   SEV_ERROR with error 1..99), which is popped up (printed on standard error
 *                   without a popup routine) and stored in no block;
 *   ERRTYPE_DDA:    the send callback's result, 1 without a callback (the report is then
 *                   printed as not sent); rtTime 0 or less is replaced by the current time;
 *   ERRTYPE_PRINT, ERRTYPE_PRINTLOG, ERRTYPE_LOG: 1 (printed and/or appended to the file
 *                   "task.yyyymmdd.log" of the current directory);
 *   ERRTYPE_REPORT: 0, after the report callback (if any) has had severity and text. */
QEL_API void ErrPutError(PCSZ pszTask, REALTIME rtTime, ULONG ulSeverity, ULONG ulError,
                         PCSZ pszFile, ULONG ulLine, ULONG* pulLink, PCSZ pszFormat, ...)
    __attribute__((format(printf, 8, 9)));
/* The message template of ERR_OPEN .. ERR_FORMAT (100..107, a constant string, one "%s" or
 * none); null for any other number. */
QEL_API PCSZ ErrGetMessage(ULONG ulError);
/* The block's fields for an index 2..50 in use, else those of slot 1 ("Out of error space").
 * The pointer is into the table itself, not a copy: a later report may reuse the block once it
 * is cleared. */
QEL_API const ERRINFO* ErrGetError(ULONG ulIndex);
/* The checking wrappers. Each reports, when its check fails, a critical error (severity
 * SEV_ERROR; ERR_DOS, ERR_NULL, ERR_ASSERT, ERR_RC or ERR_BOOL) with the given file and line,
 * whatever flVerbosity says; the table sink pops it up and keeps no block, as for every
 * critical error. Each returns its checked value unchanged. ErrDosError and ErrRcError report a non-zero code,
 * ErrNullError a null pointer, ErrBoolError FALSE; ErrAssertError always reports (a null text
 * as ""). */
QEL_API ULONG ErrDosError(PCSZ pszFile, ULONG ulLine, ULONG ulCode);
QEL_API void* ErrNullError(PCSZ pszFile, ULONG ulLine, const void* p);
QEL_API void ErrAssertError(PCSZ pszFile, ULONG ulLine, PCSZ pszText);
QEL_API ULONG ErrRcError(PCSZ pszFile, ULONG ulLine, ULONG ulCode);
QEL_API BOOL ErrBoolError(PCSZ pszFile, ULONG ulLine, BOOL f);
/* Appends a line to "panic.log" in the current directory. Panic lines of several threads are
 * written one at a time: the panic mutex is requested first (waiting at most one second, and
 * writing anyway when that fails). The line is "yyyymmdd.hhmmss  - file:line - message" (the
 * task field between the time and the first '-' is left empty); null message and file are ""
 * and "Unknown". Under ERRTYPE_PRINT and ERRTYPE_PRINTLOG "Panic: message" is printed first. A
 * file that cannot be opened is skipped silently. */
QEL_API void ErrPanicError(PCSZ pszMessage, PCSZ pszFile, ULONG ulLine);
/* Frees block 2..50; any other index, or a table not had within one second, changes nothing. */
QEL_API void ErrClearError(ULONG ulIndex);
/* Makes block ulSecond follow from ulFirst (its ulLink) when both are blocks 2..50 in use.
 * With ulSecond 1 ("Out of error space") and any other ulFirst, slot 1's link is set. Anything
 * else changes nothing. */
QEL_API void ErrLinkError(ULONG ulFirst, ULONG ulSecond);
/* Sets the severity of block 2..50 in use; anything else changes nothing. */
QEL_API void ErrChangeError(ULONG ulIndex, ULONG ulSeverity);
/* The anchor-block handle given with ERRTYPE_POPUP; 0 under every other sink. */
QEL_API ULONG ErrGetHAB(void);
/* Stub: does nothing. */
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
 * error 9 and changes nothing. Thread-safe: each thread appends to a chain and counters of its
 * own (one chain in a process without threads), a block freed on another thread leaves the chain
 * it was allocated on, and the totals are the sums over the chains. MemCheckMemory and
 * MemDumpMemory walk the chains in turn under mtxsemMemory, numbering blocks on across them;
 * each chain is in allocation order. */
/* A block of cb bytes (cb 0 included), owned by the caller until MemFreeMem_. Null, with error
 * 4 reported, when the region is full or the block's size would pass 32 bits. A limit exceeded
 * without fFatal is reported and the block is handed out all the same; null only when the
 * totals would no longer fit 32 bits. The file's base name (6 characters) and line are kept
 * for reports and dumps. */
QEL_API void* MemAllocMem_(ULONG cb, ULONG ulLine, PCSZ pszFile);
/* Takes back a block of MemAllocMem_ from any thread. Guard faults are reported as error 9 and
 * the block is freed anyway; a block freed twice or an address inside a block is reported and
 * left alone. */
QEL_API void MemFreeMem_(void* p);
/* A copy of the string in a new block, owned by the caller; null for a null string (nothing
 * reported) and as MemAllocMem_ fails. */
QEL_API PSZ MemAllocString_(PCSZ psz, ULONG ulLine, PCSZ pszFile);
/* MemFreeMem_ without the warning: nothing for null. */
QEL_API void MemFreeString_(PSZ psz);
/* Frees the string *ppsz holds (unless it is psz itself) and stores psz there: the holder owns
 * psz from now on. Returns psz. A null ppsz frees nothing and returns psz. */
QEL_API PSZ MemFreeStringSet(PSZ* ppsz, PSZ psz);
/* Stores a copy of psz in *ppsz, freeing the string held before; the copy is made first, so
 * psz may point into the old string. Returns the copy: null for a null psz, and then *ppsz
 * becomes null too. A null ppsz: the copy is returned to the caller, who owns it. */
QEL_API PSZ MemFreeStringAlloc_(PSZ* ppsz, PCSZ psz, ULONG ulLine, PCSZ pszFile);
/* The totals over every live block (sizes with their 25 bytes of overhead) through the
 * pointers that are not null. Returns 0. */
QEL_API ULONG MemQueryStatus(ULONG* pulBytes, ULONG* pulBlocks);
/* Checked from the next allocation on. Returns 0. */
QEL_API ULONG MemSetLimits(ULONG ulMaxBytes, ULONG ulMaxBlocks, BOOL fFatal);
/* The bytes of every live block, overhead included. */
QEL_API ULONG MemQueryMemoryAllocated(void);
/* The block's size as recorded: cb + 25. 0 for null; 0, reported as error 9, for an address
 * that is no live block. Guard faults are reported; the recorded size is returned all the same. */
QEL_API ULONG MemQueryBlockSize(const void* p);
/* Checks every live block's guards and size, reporting each fault as error 9. Always TRUE. */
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
/* 0 gives null; any other value is taken as it is (no check that a block lies there). */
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

/* Lists of items, each holding one pointer to the caller's data. Headers and items come from
 * the tracked allocator; the data stay the caller's: only LstDeleteAllBoth frees them. No call
 * locks by itself: callers that share a list bracket their use with LstLock and LstUnlock. An
 * item belongs to at most one list; position items must be members of the list named. In a
 * numbered list (LST_NUMBERED) ulNumber is each item's position from 0, kept up to date by
 * every call that changes the order. */

/* A new empty list with its own mutex (LST_NUMBERED: numbered); null when no memory. */
QEL_API LST* LstNewList(ULONG flOptions);
/* Frees the list, its items and its mutex (released first if the caller holds it), but none of
 * the items' data. TRUE, also for null. */
QEL_API BOOL LstFreeList_(LST* plst);
/* A free item holding pData, owned by the caller until it is inserted; null when no memory. */
QEL_API LSTITEM* LstNew(void* pData);
/* Frees the item (removing it from its list first); not its data. TRUE, also for null. */
QEL_API BOOL LstFree(LSTITEM* pli);
/* A new item for pData at the front, or at the end with LST_AT_END; the list owns it. Null for
 * a null list or when no memory. */
QEL_API LSTITEM* LstInsert(LST* plst, void* pData, ULONG flOptions);
/* Inserts a free item at the front, or at the end with LST_AT_END. FALSE for a null list or
 * item, or an item already in a list. */
QEL_API BOOL LstInsertItem(LST* plst, LSTITEM* pli, ULONG flOptions);
/* Inserts a free item after pliAfter (null: at the front) / before pliBefore (null: at the end).
 * FALSE for a null list or item, an item already in a list, or a position item that is not a
 * member of this list. */
QEL_API BOOL LstInsertAfter(LST* plst, LSTITEM* pli, LSTITEM* pliAfter);
QEL_API BOOL LstInsertBefore(LST* plst, LSTITEM* pli, LSTITEM* pliBefore);
/* A new item for pData before the first item whose data it may stand before (so before equal
 * data already there), else at the end. Null for a null list or function, or when no memory. */
QEL_API LSTITEM* LstInsertSorted(LST* plst, void* pData, PFNLSTCOMPARE pfnCompare);
/* Takes the item out of its list; it is free again and the caller's. TRUE for null; FALSE for
 * an item in no list. */
QEL_API BOOL LstRemoveItem(LSTITEM* pli);
/* Removes the item and frees it, not its data. TRUE for null; FALSE (nothing freed) for an item
 * in no list. */
QEL_API BOOL LstDelete(LSTITEM* pli);
/* The first item holding exactly this data pointer; null when none, or for a null list. */
QEL_API LSTITEM* LstGetItem(LST* plst, const void* pData);
/* Reorders the items so that each may stand before the next (a comb sort: items of equal data
 * may change places). FALSE for a null list or function. */
QEL_API BOOL LstSort(LST* plst, PFNLSTCOMPARE pfnCompare);
/* Frees every item, leaving the list empty; LstDeleteAllBoth also frees each item's non-null
 * data with MemFreeMem_ (so the data must be blocks of the tracked allocator). TRUE, also for
 * null. */
QEL_API BOOL LstDeleteAll(LST* plst);
QEL_API BOOL LstDeleteAllBoth(LST* plst);
/* Requests (waiting as long as it takes) and releases the list's recursive mutex. TRUE when the
 * mutex call succeeded, FALSE for a null list. */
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

QEL_EXTERN_C_BEGIN

/* Type codes of a field descriptor (FDSC ulTypeCode). */
#define FT_BOOL16 0
#define FT_BOOL32 1
#define FT_BYTE 2
#define FT_SHORT 3
#define FT_USHORT 4
#define FT_LONG 5
#define FT_ULONG 6
#define FT_FLOAT 7
#define FT_DOUBLE 8
#define FT_STRING 9
#define FT_PSZ 10
#define FT_ENUM16 11
#define FT_ENUM32 12
#define FT_REALTIME 13
#define FT_CHARS 14
#define FT_DOTTED 15
#define FT_VERBOSITY 16
#define FT_INTERVAL 17
#define FT_RESERVED18 18
#define FT_RESERVED19 19
#define FT_RESERVED20 20
#define FT_RESERVED21 21
#define FT_RESERVED22 22
#define FT_RESERVED23 23
#define FT_RESERVED24 24
#define FT_STRUCT 25
#define FT_STRUCTLIST 26
#define FT_VALUELIST 27
#define FT_PSTRUCT 28
#define FT_COUNT 29 /* number of type codes: entries of atydTypeDefaults */

/* Flag bits of a field descriptor (FDSC flFlags). */
#define FF_READONLY 0x01u
#define FF_INLINE 0x02u
#define FF_NOINI 0x04u
#define FF_UPDATEFLAGS 0x08u
#define FF_HIDDEN 0x10u
#define FF_LOCKED 0x20u
#define FF_GROWABLE 0x40u

#define SDSC_MAXFIELDS 60
#define EDSC_MAXNAMES 16

/* Sizes of the descriptor records in their packed 32-bit form (IniSizeofFdsc, IniPackFdsc). */
#define CB_PACKED_FDSC 28
#define CB_PACKED_SDSC 1696
#define CB_PACKED_EDSC 132

/* Record check function of a structure descriptor: mode and record address, TRUE when valid. */
typedef BOOL (*PFNSDSCCHECK)(ULONG ulMode, void* pvRecord);

/* Descriptors are native structs with native pointers: static tables of the libraries and of
 * applications refer to each other directly. Where a record is shared with other processes or
 * files, the packed form (inipack) has 32-bit words throughout. */
typedef struct FDSC {
    ULONG ulId;         /* 1, 2, 3 ... for data fields; 0 for update flags, fillers, pointers */
    PCSZ pszFieldName;  /* INI key, section name of a compound field, column title */
    ULONG flFlags;      /* FF_* */
    ULONG ulTypeCode;   /* FT_* */
    ULONG cCount;       /* elements; width in bytes for FT_STRING/FT_CHARS/FT_DOTTED */
    PCSZ pszFormat;     /* printf/scanf format replacing the type's default, or null */
    const void* pvSub;  /* SDSC (FT_DOTTED, FT_STRUCT, FT_STRUCTLIST, FT_PSTRUCT), EDSC (FT_ENUM16,
                           FT_ENUM32) or FDSC (FT_VALUELIST) */
} FDSC;

typedef struct SDSC {
    ULONG cFields;      /* fields in use: the first cFields slots, in record order */
    ULONG cbAlign;      /* alignment when nested in another structure: 1, 4 or 8 */
    ULONG cbStruct;     /* size of the structure; may exceed the described fields */
    PFNSDSCCHECK pfnCheck; /* table editor record check, or null */
    FDSC afdsc[SDSC_MAXFIELDS];
} SDSC;

typedef struct EDSC {
    ULONG cNames;                      /* at most 16 */
    PCSZ apszEnumName[EDSC_MAXNAMES];  /* name i belongs to value i */
    ULONG aulEnumValue[EDSC_MAXNAMES];
} EDSC;

typedef struct TYD {
    PCSZ pszDefFormat; /* default printf/scanf format of the type */
    ULONG cbElement;   /* size of one element in bytes */
} TYD;

/* The type-defaults table, indexed by type code (FT_COUNT entries). */
QEL_API extern const TYD atydTypeDefaults[FT_COUNT];
QEL_API const TYD* IniGetTypeDefaults(void);

/* Upper bound of the packed size of a descriptor tree: 28 per FDSC, 1696 per SDSC (FT_DOTTED,
 * FT_STRUCT), 132 per EDSC (FT_ENUM16, FT_ENUM32), plus every name and format with its NUL, plus
 * the 0 to 3 bytes that align the top field's sub-descriptor. Sub-descriptors of the list and
 * pointer codes are not counted. Returns 0; INIPACK_MALFORMED (107) with the size 0 for a tree
 * whose structures nest more than 32 deep (one that contains itself) or whose packed form would
 * not fit a 32-bit size. Every descriptor walk (packing, packed data, INI files, swapping, the
 * table editor) refuses such a tree the same way. */
QEL_API ULONG IniSizeofFdsc(const FDSC* pfdsc, ULONG* pcbSize);

/* Value conversion of one field's first element (the data pointer addresses it; it is not
 * moved). TRUE for type codes 0 to 17, FALSE for the others. A descriptor's format is used
 * when it has exactly one conversion of the field's kind (no %n, '*' or positions), else the
 * type's default; its length modifier names the value's width (h 16 bits, none and l 32).
 * The output buffer receives at most CB_CONVERT_TEXT bytes with the terminator, or the
 * field's width + 1 for FT_STRING and FT_CHARS (2 x width + 1 for FT_DOTTED) when that is
 * more, or CB_CONVERT_BUFFER for FT_PSZ, FT_FLOAT and FT_DOUBLE ("%lf" of a large double has
 * over 300 digits); a buffer of CB_CONVERT_BUFFER always suffices. A floating format without
 * a precision gets the further digits its value needs to read back exactly. */
#define CB_CONVERT_TEXT 100
#define CB_CONVERT_BUFFER 2048
QEL_API BOOL IniConvertToString(void** ppvData, PSZ pszBuffer, const FDSC* pfdsc);
/* Stores the text's value; *pulChanged becomes non-zero when the stored value differs. An
 * FT_PSZ field gets a new MemAllocString_ copy; the previous string stays allocated. */
QEL_API BOOL IniConvertFromString(void** ppvData, PCSZ pszText, const FDSC* pfdsc, ULONG* pulChanged);
QEL_API void VerbosityToString(ULONG flMask, PSZ pszBuffer);
QEL_API ULONG ParseVerbosity(PCSZ pszText);
QEL_API void IntervalToString(ULONG ulSeconds, PSZ pszBuffer);
QEL_API ULONG ParseTimeInterval(PCSZ pszText);

/* qel-internal: the libraries' constant descriptor tables announce themselves (through
 * QEL_DEFINE_SDSC below) so that the byte swapper may keep a precompiled plan of each. A table
 * that is not announced is walked field by field, with the same result. */
QEL_API void QelRegisterSdsc(const SDSC* psdsc);
QEL_API void QelUnregisterSdsc(const SDSC* psdsc);

QEL_EXTERN_C_END

#ifdef __cplusplus
/* Declaring descriptor tables in C++. Each field is declared from its record's member, which
 * gives the element count; the table is checked at compile time against the layout rule:
 *
 *   QEL_DEFINE_SDSC(sdscSTNID, STNID, 1,
 *       QEL_FIELD(STNID, achStation, 1, "Station", 0, FT_CHARS),
 *       QEL_FIELD(STNID, achLocation, 2, "Location", 0, FT_CHARS),
 *       QEL_FIELD(STNID, achChannel, 3, "Channel", 0, FT_CHARS));
 *   constinit const FDSC fdscSTNID = QEL_FDSC(0, "StnId", 0, FT_STRUCT, 1, nullptr, &sdscSTNID);
 *   constinit const EDSC edscEMERGENCE = QEL_EDSC({"None", 0}, {"Slow", 1}, {"Sharp", 2});
 *
 * QEL_DEFINE_SDSC(name, record, cbAlign, fields...) defines the constant table `name` (with the
 * linkage of an earlier declaration, e.g. the header's extern "C" one) and announces it to the
 * swapper; QEL_SDSC(record, cbAlign, fields...) is the bare initializer.
 *
 * QEL_FIELD(record, member, ulId, name, flFlags, ulTypeCode [, pszFormat [, pvSub]]): cCount is
 * the member's size over the element size (over the sub-structure's size for FT_STRUCT, the
 * member's width for the text codes). The member may be a nested designator (stn.achChannel).
 * QEL_FIELD_N(...) is the same with an explicit cCount after the type. */
namespace qel::desc {

struct FieldDecl {
    FDSC fdsc;
    size_t ulOffset; /* offsetof the member; checked against the layout rule */
    size_t cbMember; /* sizeof the member */
};

/* Element sizes of the type codes, as the layout rule uses them (0 where not laid out). */
constexpr ULONG kElementSize[FT_COUNT] = {2, 4, 1, 2, 2, 4, 4, 4, 8, 1, 4, 2, 4, 8, 1, 1, 4, 4,
                                          0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 4};

void DescriptorTableError(const char* pszWhy); /* never defined: reached only in a bad table */

constexpr FieldDecl FieldOf(size_t ulOffset, size_t cbMember, size_t cbUnit, ULONG ulId, PCSZ pszName,
                            ULONG flFlags, ULONG ulType, PCSZ pszFormat = nullptr,
                            const void* pvSub = nullptr)
{
    if (ulType >= FT_COUNT || (ulType >= FT_RESERVED18 && ulType <= FT_RESERVED24))
        DescriptorTableError("type code that cannot be laid out");
    ULONG cbElem = ulType == FT_STRUCT ? (ULONG)cbUnit : kElementSize[ulType];
    if (cbElem == 0 || cbMember % cbElem != 0) DescriptorTableError("member size is not a whole number of elements");
    return FieldDecl{FDSC{ulId, pszName, flFlags, ulType, (ULONG)(cbMember / cbElem), pszFormat, pvSub},
                     ulOffset, cbMember};
}

constexpr FieldDecl FieldOfN(size_t ulOffset, size_t cbMember, ULONG ulId, PCSZ pszName, ULONG flFlags,
                             ULONG ulType, ULONG cCount, PCSZ pszFormat = nullptr, const void* pvSub = nullptr)
{
    if (ulType >= FT_COUNT || (ulType >= FT_RESERVED18 && ulType <= FT_RESERVED24))
        DescriptorTableError("type code that cannot be laid out");
    return FieldDecl{FDSC{ulId, pszName, flFlags, ulType, cCount, pszFormat, pvSub}, ulOffset, cbMember};
}

/* Builds a structure descriptor. Each field must start where the previous one ended (gaps are
 * described by filler fields) and on a multiple of its element size, so the layout rule and the
 * byte swapper's dense walk both find it at its member. FT_STRUCT fields are verified against
 * their sub-descriptor's alignment by the tests' layout check. */
template <size_t N>
constexpr SDSC MakeSdsc(size_t cbStruct, ULONG cbAlign, const FieldDecl (&afd)[N])
{
    static_assert(N <= SDSC_MAXFIELDS, "a structure descriptor has at most 60 fields");
    SDSC s{};
    s.cFields = (ULONG)N;
    s.cbAlign = cbAlign;
    s.cbStruct = (ULONG)cbStruct;
    s.pfnCheck = nullptr;
    size_t off = 0;
    for (size_t i = 0; i < N; ++i) {
        const FieldDecl& d = afd[i];
        s.afdsc[i] = d.fdsc;
        ULONG t = d.fdsc.ulTypeCode;
        bool fText = t == FT_STRING || t == FT_CHARS || t == FT_DOTTED;
        if (d.ulOffset != off) DescriptorTableError("undescribed gap or overlap before a field");
        if (t == FT_STRUCT) {
            off += d.cbMember;
        } else {
            if (!fText && off % kElementSize[t] != 0) DescriptorTableError("field is not aligned to its element size");
            off += fText ? d.fdsc.cCount : size_t(kElementSize[t]) * d.fdsc.cCount;
        }
    }
    if (off > cbStruct) DescriptorTableError("fields run past the end of the structure");
    return s;
}

struct EnumName {
    PCSZ pszName;
    ULONG ulValue;
};

template <size_t N>
constexpr EDSC MakeEdsc(const EnumName (&an)[N])
{
    static_assert(N <= EDSC_MAXNAMES, "an enum descriptor has at most 16 names");
    EDSC e{};
    e.cNames = (ULONG)N;
    for (size_t i = 0; i < N; ++i) {
        e.apszEnumName[i] = an[i].pszName;
        e.aulEnumValue[i] = an[i].ulValue;
    }
    return e;
}

}  // namespace qel::desc

#define QEL_FIELD(S, m, id, name, fl, type, ...)                                                   \
    ::qel::desc::FieldOf(offsetof(S, m), sizeof(S::m), sizeof(std::remove_all_extents_t<decltype(S::m)>), \
                         (id), (name), (fl), (type) __VA_OPT__(, ) __VA_ARGS__)
#define QEL_FIELD_N(S, m, id, name, fl, type, count, ...)                                          \
    ::qel::desc::FieldOfN(offsetof(S, m), sizeof(S::m), (id), (name), (fl), (type),              \
                          (count)__VA_OPT__(, ) __VA_ARGS__)
#define QEL_SDSC(S, align, ...) ::qel::desc::MakeSdsc(sizeof(S), (align), {__VA_ARGS__})
namespace qel::desc {
struct SdscRegistration {
    const SDSC* psdsc;
    explicit SdscRegistration(const SDSC* p) : psdsc(p) { QelRegisterSdsc(p); }
    ~SdscRegistration() { QelUnregisterSdsc(psdsc); }
    SdscRegistration(const SdscRegistration&) = delete;
    SdscRegistration& operator=(const SdscRegistration&) = delete;
};
}  // namespace qel::desc
#define QEL_DEFINE_SDSC(name, S, align, ...)                                \
    constinit const SDSC name = QEL_SDSC(S, align, __VA_ARGS__);            \
    static const ::qel::desc::SdscRegistration qelSdscRegistration_##name{&name}
#define QEL_FDSC(id, name, fl, type, count, fmt, sub) FDSC{(id), (name), (fl), (type), (count), (fmt), (sub)}
#define QEL_EDSC(...) ::qel::desc::MakeEdsc({__VA_ARGS__})
#endif

/* end: descriptors */

/* ---------------------------------------------------------------------------------------------
 * Byte-order swapping (swap)
 * ------------------------------------------------------------------------------------------- */

QEL_EXTERN_C_BEGIN

/* Each reverses the bytes of one value in place. */
QEL_API void SwpSwapShort(SHORT* ps);
QEL_API void SwpSwapUShort(USHORT* pus);
QEL_API void SwpSwapLong(LONG* pl);
QEL_API void SwpSwapULong(ULONG* pul);
QEL_API void SwpSwapFloat(float* pf);
QEL_API void SwpSwapDouble(double* pd);
/* Reverses cLongs consecutive 32-bit values. */
QEL_API void SwpSwapLongArray(void* pv, ULONG cLongs);
/* Reverses every number of the structure at *ppvData as its descriptor says and advances
 * *ppvData past it. With fFollow, FT_PSTRUCT fields' targets are swapped too (the 4-byte
 * reference itself is left as it is), each record that references lead to exactly once, however
 * the records refer to each other. Fields are taken in order without alignment: every gap of a
 * described record is a described filler. Structures nested more than 32 deep in place are not
 * swapped at all (the pointer stays) and the refusal is reported. */
QEL_API void SwpSwapStructure(void** ppvData, const SDSC* psdsc, BOOL fFollow);
/* Reverses the field's elements at *ppvData and advances *ppvData by the field's size. */
QEL_API void SwpSwapField(void** ppvData, const FDSC* pfdsc, BOOL fFollow);

QEL_EXTERN_C_END
/* end: swap */

/* ---------------------------------------------------------------------------------------------
 * Text parser (parse)
 * ------------------------------------------------------------------------------------------- */

QEL_EXTERN_C_BEGIN

#define PRS_COMMENT_C 1u    /* // to the end of the line, and block comments across lines */
#define PRS_COMMENT_HASH 2u /* a line whose first non-blank character is '#' */
#define PRS_MARKERS 4u      /* position markers: # number "name" at the start of a line */
#define PRS_COMMENT_REM 8u  /* a line whose first non-blank characters are R, E, M (any case) */
#define PRS_CASE 16u        /* case-sensitive comparisons */

#define PRS_CB_LINE 2048    /* line buffer; callers' word, sentence and line buffers are as big */
#define PRS_CB_FILENAME 128
#define PRS_CB_DELIMITERS 32
#define PRS_DEFAULT_DELIMITERS "()-!@#$%&*<>_|/\\:"

/* Parser context, from PrsStartParse to PrsEndParse_. */
typedef struct PRS {
    FILE* fpInput;      /* the input; standard input when no file was named */
    char* pchPos;       /* current position in szLine */
    ULONG fInComment;   /* inside a block comment that continues on the next line */
    ULONG fEndOfFile;   /* no further line: every reading call fails */
    ULONG ulLineNumber; /* number of the current line, 1 for the first */
    ULONG flPrsOptions; /* PRS_* */
    char szFileName[PRS_CB_FILENAME];    /* the input's name ("stdin"), or the last marker's */
    char szLine[PRS_CB_LINE];            /* the current line after comment removal */
    char szDelimiters[PRS_CB_DELIMITERS]; /* characters that end a word, besides blanks */
} PRS;

/* Opens the file (null: standard input) and reads its first line; null when the file cannot be
 * opened or holds no line. pszDelimiters null: PRS_DEFAULT_DELIMITERS. The context comes from
 * MemAllocMem_ and is the caller's until PrsEndParse_. */
QEL_API PRS* PrsStartParse(PCSZ pszFileName, ULONG flOptions, PCSZ pszDelimiters);
/* Closes a named input and frees the context; standard input stays open. Nothing for null. */
QEL_API void PrsEndParse_(PRS* pprs);

/* The reading calls. Each is FALSE (or -1, 0, null as given) for a null context and at the end
 * of the input, and moves over blanks and empty lines to the next item first unless said
 * otherwise; a call that fails consumes nothing except those blanks and lines. A word is a run
 * of letters, digits and any character that is neither blank nor a delimiter; at a delimiter
 * the word is empty. Comparisons ignore the case of letters unless PRS_CASE. */

/* Drops the rest of the current line and reads the next accepted line. */
QEL_API BOOL PrsNextLine(PRS* pprs);
/* TRUE for a null context and once no further line can be read. */
QEL_API BOOL PrsIsEndOfFile(PRS* pprs);
/* TRUE when only blanks remain on the current line (also for null and at the end). */
QEL_API BOOL PrsIsEndOfLine(PRS* pprs);
/* Whether the next item starts with ch (PrsQueryChar); PrsNextChar also consumes it. */
QEL_API BOOL PrsQueryChar(PRS* pprs, CHAR ch);
QEL_API BOOL PrsNextChar(PRS* pprs, CHAR ch);
/* Word, sentence and line buffers hold PRS_CB_LINE bytes; longer items are cut. */
/* Copies the next word (a null buffer discards it) and consumes it. TRUE at a delimiter too,
 * with an empty word and nothing consumed. */
QEL_API BOOL PrsGetWord(PRS* pprs, PSZ pszWord);
/* Consumes the next word when it is the keyword or a beginning of it (at least one character).
 * A null keyword consumes the next item up to a blank, whatever it is. */
QEL_API BOOL PrsNextWord(PRS* pprs, PCSZ pszKeyword);
/* As PrsNextWord without consuming; FALSE for a null keyword. */
QEL_API BOOL PrsQueryWord(PRS* pprs, PCSZ pszKeyword);
/* Index of the keyword equal to the next word, or -1 (nothing consumed). Whole words only; the
 * first 127 characters are compared. */
QEL_API LONG PrsGetKeyword(PRS* pprs, const PCSZ* apszKeywords, ULONG cKeywords);
/* A decimal number with an optional sign, clamped to 32 bits; the pointer may be null. */
QEL_API BOOL PrsGetNumber(PRS* pprs, LONG* pl);
/* A hexadecimal number with an optional 0x, clamped to 32 bits; the pointer may be null. */
QEL_API BOOL PrsGetHexNumber(PRS* pprs, ULONG* pul);
/* A floating number (the run of digits, '.', 'e', 'E', '+', '-' as strtod reads it). */
QEL_API BOOL PrsGetReal(PRS* pprs, double* pd);
/* The time text at the position (TmeStringToRealTime) up to the next blank, on this line only:
 * TRUE whatever the text holds (an unreadable one gives its partial value). */
QEL_API BOOL PrsGetRealTime(PRS* pprs, REALTIME* prt);
/* An unquoted sentence: the rest of the line, after which the next line is read. A quoted
 * one: the text between the quotes, across lines, joined with any further quoted strings that
 * follow; FALSE when the input ends inside a quote (what was read is stored). */
QEL_API BOOL PrsGetSentence(PRS* pprs, PSZ pszSentence);
/* The whole current line (with its leading blanks, without comments), then the next line is
 * read. FALSE only for null and at the end. */
QEL_API BOOL PrsGetLine(PRS* pprs, PSZ pszLine);
/* Elements: %w (PSZ), %n (LONG*), %x (ULONG*), %-w %-n %-x (discarded), %*c (skip through the
 * character c), %? (skip one character), any other character (PrsNextChar). Blanks ignored.
 * FALSE at the first element that fails; the elements before it stay consumed. */
QEL_API BOOL PrsGetPattern(PRS* pprs, PCSZ pszPattern, ...);
/* Whether the pattern (elements as above, %-x forms not allowed) matches the rest of the
 * current line; consumes nothing and never reads another line. */
QEL_API BOOL PrsQueryPattern(PRS* pprs, PCSZ pszPattern);
/* Reads the input again from its start up to the lLine-th accepted line (line numbers restart,
 * markers apply again). FALSE for null, an input that cannot seek (standard input from a pipe
 * or terminal), or one with fewer lines. */
QEL_API BOOL PrsResetToLine(PRS* pprs, LONG lLine);
/* The current line's number (0 for null); markers may set it. */
QEL_API ULONG PrsQueryLineNumber(PRS* pprs);
/* The context's file name field (null for null): owned by the context. */
QEL_API PSZ PrsQueryFileName(PRS* pprs);

QEL_EXTERN_C_END
/* end: parse */

/* ---------------------------------------------------------------------------------------------
 * INI configuration files (ini)
 * ------------------------------------------------------------------------------------------- */

QEL_EXTERN_C_BEGIN

/* An open INI file. Write mode: pfOutput is the file being written. Read mode: the whole file
 * is parsed at IniOpen into aentry, in file order (section titles with their words joined, keys
 * with their two words joined); lookups ignore case. A value ends at the end of its line (an
 * empty value is empty; blanks after a bare value are dropped); text values are quoted, with
 * each quote inside them doubled. */
#define INI_MAXENTRIES 5100
#define INI_READ 1  /* IniOpen mode; any other mode creates the file for writing */
typedef struct INIENTRY {
    ULONG fSection; /* 1 section title, 0 key */
    PSZ pszName;    /* title or key, from MemAllocMem_ */
    PSZ pszValue;   /* the key's value, in the block of pszName; null for sections */
} INIENTRY;
typedef struct INIFILE {
    FILE* pfOutput;
    ULONG cEntries;
    INIENTRY aentry[INI_MAXENTRIES];
} INIFILE;

QEL_API INIFILE* IniOpen(PCSZ pszFile, ULONG ulMode);
QEL_API ULONG IniClose(INIFILE* pini);
/* The data address is the address of the top-level field described by pfdsc. Returns 0;
 * INIPACK_MALFORMED (107) for a tree whose structures nest more than 32 deep in place (nothing
 * is written), or whose references lead deeper (the sections up to that depth are written). */
QEL_API ULONG IniWrite(INIFILE* pini, const void* pvData, const FDSC* pfdsc);
/* 0 when the last looked-for section or key was found, 1 when it was missing; INIPACK_MALFORMED
 * (107) as for IniWrite (in place: the data is not touched). */
QEL_API ULONG IniRead(INIFILE* pini, void* pvData, const FDSC* pfdsc);

QEL_EXTERN_C_END
/* end: ini */

/* ---------------------------------------------------------------------------------------------
 * Packed descriptors and data (inipack)
 * ------------------------------------------------------------------------------------------- */

QEL_EXTERN_C_BEGIN

/* Result codes of packing: INIPACK_BADTYPE a type code that cannot be packed, INIPACK_POINTER
 * a pointer-typed field that is not marked for skipping, INIPACK_MALFORMED a packed
 * descriptor buffer whose offsets, counts or strings do not lie inside it. */
#define INIPACK_BADTYPE 7
#define INIPACK_POINTER 8
#define INIPACK_MALFORMED 107

/* Packed records (CB_PACKED_FDSC, CB_PACKED_SDSC, CB_PACKED_EDSC bytes) hold 32-bit words;
 * every string or descriptor reference is a byte offset from the buffer's start, 0 for none;
 * the words are in the packing host's byte order. */

/* Writes the packed tree of pfdsc; the buffer holds at least IniSizeofFdsc bytes. Returns 0,
 * or 8 when a pointer-typed field lacks FF_NOINI|FF_HIDDEN (its packed slot then carries no
 * string or descriptor reference; the rest of the tree is packed), or 107, with nothing written,
 * for a tree that IniSizeofFdsc refuses. */
QEL_API ULONG IniPackFdsc(const FDSC* pfdsc, void* pvBuffer);
/* Converts a packed buffer in place to host byte order (fSwap: it comes from the other order)
 * and checks the pointer rule of every field: 0 or 8. The buffer's extent is trusted; a buffer
 * from outside the process is checked with IniUnpackFdscLen. */
QEL_API ULONG IniUnpackFdsc(void* pvBuffer, BOOL fSwap);
/* As IniUnpackFdsc, refusing (107) any record, offset, count or string outside cbBuffer, and
 * structures nested more than 32 deep. */
QEL_API ULONG IniUnpackFdscLen(void* pvBuffer, ULONG cbBuffer, BOOL fSwap);
/* Builds a native descriptor tree from a host-order packed buffer: the descriptors come from
 * MemAllocMem_, their strings point into the buffer, which must outlive the tree. Returns 0;
 * 8 with the tree built (refused fields carry no strings or sub-descriptor); 107 for a malformed
 * buffer, with *ppfdsc null. A tree is malformed, too, when the fields of any of its structures,
 * at any level and wherever the data walks place its elements, would end beyond its cbStruct:
 * the packed data of an accepted tree never touches bytes outside the record its root declares
 * (cbStruct x cCount for an FT_STRUCT root). */
QEL_API ULONG IniFdscFromPacked(const void* pvBuffer, ULONG cbBuffer, FDSC** ppfdsc);
/* Frees a tree built by IniFdscFromPacked. Returns 0. */
QEL_API ULONG IniFreeFdscTree(FDSC* pfdsc);

/* Packed data: the values of the described fields without alignment gaps. 0, 7 or 8, or 107
 * for structures nested more than 32 deep; on 7, 8 or 107 nothing is written. */
QEL_API ULONG IniSizeofData(const FDSC* pfdsc, const void* pvData, ULONG* pcbData);
QEL_API ULONG IniPackData(const FDSC* pfdsc, const void* pvData, void* pvBuffer);
QEL_API ULONG IniUnpackData(const FDSC* pfdsc, void* pvStruct, const void* pvPacked, BOOL fSwap);

QEL_EXTERN_C_END
/* end: packed */

/* ---------------------------------------------------------------------------------------------
 * Tagged record files (tag)
 * ------------------------------------------------------------------------------------------- */

QEL_EXTERN_C_BEGIN

/* The 16-byte tag in front of every record of the acquisition files. chOrder names the byte
 * order of the tag's numbers and of the record that follows: 'M' most significant byte first,
 * 'I' least significant byte first. Writers store their host's order and mark; readers accept
 * both and hand the tag back in host order with the file's mark kept in chOrder. */
#define TAG_ORDER_MOTOROLA 'M'
#define TAG_ORDER_INTEL 'I'
#define TAG_MARK 31
#define TAG_MAX_TYPE 44 /* record types run from 0 to 44 */

typedef struct TAG {
    CHAR chOrder;   /* 'M' or 'I' */
    CHAR chMark;    /* always 31 */
    USHORT usType;  /* record type */
    ULONG ulLength; /* data bytes that follow the tag */
    ULONG ulWord2;  /* defined by each file format */
    ULONG ulWord3;  /* defined by each file format, 0 where unused */
} TAG;
#ifdef __cplusplus
static_assert(sizeof(TAG) == 16 && offsetof(TAG, chOrder) == 0 && offsetof(TAG, chMark) == 1 &&
              offsetof(TAG, usType) == 2 && offsetof(TAG, ulLength) == 4 &&
              offsetof(TAG, ulWord2) == 8 && offsetof(TAG, ulWord3) == 12);
#endif

#define TAG_ERR_READ 25050        /* fewer than 16 bytes could be read */
#define TAG_ERR_WRITE 25051       /* the 16 bytes of a tag could not be written */
#define TAG_ERR_BADMARK 25052     /* byte 0 is neither 'I' nor 'M', or byte 1 is not 31 */
#define TAG_ERR_WRITEDATA 25053   /* the record's data could not be written (also length 0) */
#define TAG_ERR_NOTFOUND 25054    /* no tag of the wanted type, or a type of 45 or more met */
#define TAG_ERR_NULLDATA 25055    /* the record's data pointer is null */
#define TAG_ERR_SEEK 25056        /* skipping a record's data failed */

/* Sets ptag's marks to the host's ('I' on little-endian hosts) and writes its 16 bytes at the
 * current position; type and words are taken in host order. 0 or TAG_ERR_WRITE. */
QEL_API ULONG TagWriteTag(FILE* pf, TAG* ptag);
/* Reads 16 bytes at the current position, checks the marks and returns the numbers in host
 * order; chOrder keeps the file's mark. 0, TAG_ERR_READ or TAG_ERR_BADMARK; the buffer is
 * unchanged on failure. */
QEL_API ULONG TagReadTag(FILE* pf, TAG* ptag);
/* Writes a tag (type taken as 16 bits) and ulLength data bytes. TAG_ERR_NULLDATA before
 * anything is written for a null pData; a tag write error unchanged; TAG_ERR_WRITEDATA for a
 * short data write and for a length of 0 (after the tag is written). */
QEL_API ULONG TagWriteRecord(FILE* pf, ULONG ulType, ULONG ulLength, ULONG ulWord2, ULONG ulWord3,
                             const void* pData);
/* Reverses the bytes of usType and of the three words in place; returns 0. */
QEL_API ULONG TagSwapTag(TAG* ptag);
/* From the current position, finds the next tag of type ulType, stepping over other records by
 * their lengths, and leaves the file at its data. 0, TAG_ERR_NOTFOUND (end of file, a read
 * failure or bad mark, or a type above 44) or TAG_ERR_SEEK. */
QEL_API ULONG TagGetTag(FILE* pf, ULONG ulType, TAG* ptag);

QEL_EXTERN_C_END
/* end: tag */

/* ---------------------------------------------------------------------------------------------
 * Command-line parser (cmdline)
 * ------------------------------------------------------------------------------------------- */

QEL_EXTERN_C_BEGIN

/* Value types of a command-line option (ulCmdType). */
#define CMD_SHORT 0
#define CMD_USHORT 1
#define CMD_BOOLEAN 2
#define CMD_LONG 3
#define CMD_ULONG 4
#define CMD_DOUBLE 5
#define CMD_STRING 6
#define CMD_CHARACTER 7
#define CMD_STRINGARRAY 8
#define CMD_FLOAT 9

/* Results of CmdParseCmdLine (ulStatus); any other value is a record's help key. */
#define CMD_PARSED 0
#define CMD_SYNTAX 100
#define CMD_FULLHELP 101
#define CMD_NOARGS 102
#define CMD_BADDEFAULT 110

/* The value of an option, by type: sValue (CMD_SHORT), usValue (CMD_USHORT), fValue
 * (CMD_BOOLEAN), lValue (CMD_LONG), ulValue (CMD_ULONG), dValue (CMD_DOUBLE), pszValue
 * (CMD_STRING: the command-line word itself or the record's default text), chValue
 * (CMD_CHARACTER), apszValue (CMD_STRINGARRAY: an array from MemAllocMem_ ending with a null
 * pointer, owned by the caller; its count is stored in fFlag), fltValue (CMD_FLOAT). */
typedef union CMDVALUE {
    SHORT sValue;
    USHORT usValue;
    BOOL fValue;
    LONG lValue;
    ULONG ulValue;
    double dValue;
    PSZ pszValue;
    CHAR chValue;
    PSZ* apszValue;
    float fltValue;
} CMDVALUE;

/* One option record. A positional argument has fFlag 0 and chSwitch 0; a switch has fFlag
 * non-zero and its letter; a switch argument has fFlag 0 and a letter and belongs to the switch
 * it follows. Positional records come first, then each switch followed by its arguments. */
typedef struct CMDOPTION {
    ULONG fMandatory;    /* non-zero: must be given */
    ULONG fFlag;         /* switch record; string-array values: the number of strings */
    CHAR chSwitch;       /* switch letter, 0 for a positional argument */
    ULONG fCase;         /* shown as CASE / NOCASE; letters always compare exactly */
    ULONG ulGroup;       /* exclusive group, 0 for none */
    ULONG ulHelpKey;     /* status for topical help and for errors of this record */
    ULONG ulCmdType;     /* CMD_SHORT .. CMD_FLOAT */
    CHAR szConversion[5]; /* scanf conversion of the value and the default */
    CHAR szArgName[30];  /* name shown in help */
    CHAR szDefault[41];  /* default text, empty for none */
    CMDVALUE uValue;
} CMDOPTION;

/* The answer of CmdParseCmdLine, from MemAllocMem_ and owned by the caller. */
typedef struct CMDRESULT {
    ULONG ulStatus;
    CHAR szCmdMessage[80];
} CMDRESULT;

/* One entry of a full-help table; the table ends with an entry whose key is 0. */
typedef struct CMDHELP {
    ULONG ulKey;
    PCSZ pszText;
} CMDHELP;

/* Fills the records' values from argv[1 ..] (defaults first) and returns the answer, from
 * MemAllocMem_, which the caller frees; null only when no memory. "-h" gives CMD_SYNTAX, "-h
 * full" CMD_FULLHELP and "-h name" the help key of the record of that help name (arg<n>,
 * -<letter>, <letter><n>). A null argv counts as no words, a null table as no records. On an
 * error the status is CMD_SYNTAX or the offending record's help key, with the message (at most
 * 79 characters) in szCmdMessage; the values converted before it stay set. No words at all give
 * CMD_NOARGS unless a record is mandatory. */
QEL_API CMDRESULT* CmdParseCmdLine(int argc, char** argv, CMDOPTION* pcmdopt, ULONG cOptions);
/* Prints the usage line and the records' descriptions; nothing for a null file. */
QEL_API void CmdDisplaySyntax(FILE* pf, const CMDOPTION* pcmdopt, ULONG cOptions, PCSZ pszProgram);
/* Prints the table's texts in order; with cLinesPerPage not 0, waits for a key on standard
 * input before each text that would overflow the page. Nothing for a null file or table. */
QEL_API void CmdDisplayFullHelp(FILE* pf, const CMDHELP* pcmdhelp, ULONG cLinesPerPage);
/* Prints every record, waiting for a key after each, then ends the process with status 0. */
QEL_API void CmdDisplayOptionStruct(FILE* pf, const CMDOPTION* pcmdopt, ULONG cOptions)
    __attribute__((noreturn));

QEL_EXTERN_C_END
/* end: cmdline */

/* ---------------------------------------------------------------------------------------------
 * Paths and file names (file)
 * ------------------------------------------------------------------------------------------- */

QEL_EXTERN_C_BEGIN

/* Paths use '/'; directories produced here end with '/'. Output buffers hold QEL_MAXPATH
 * (260) bytes; results that would not fit make the call fail instead of being cut. */

/* Splitting, in place, and their (output, input) twins, which always return TRUE. The in-place
 * forms are FALSE for null; FilDiskOf and FilFileNameOf are FALSE when the part is empty (there
 * is never a drive letter here but for a "x:" prefix). A twin takes a null input as "", does
 * nothing for a null output, and leaves an empty output when the result would not fit. */
QEL_API BOOL FilDiskOf(PSZ pszPath);
QEL_API BOOL FilGetDiskOf(PSZ pszOut, PCSZ pszPath);
QEL_API BOOL FilPathOf(PSZ pszPath);
QEL_API BOOL FilGetPathOf(PSZ pszOut, PCSZ pszPath);
QEL_API BOOL FilDirOf(PSZ pszPath);
QEL_API BOOL FilGetDirOf(PSZ pszOut, PCSZ pszPath);
QEL_API BOOL FilFileNameOf(PSZ pszPath);
QEL_API BOOL FilGetFileNameOf(PSZ pszOut, PCSZ pszPath);
QEL_API BOOL FilDirNameOf(PSZ pszPath);
QEL_API BOOL FilGetDirNameOf(PSZ pszOut, PCSZ pszPath);
QEL_API BOOL FilNameOfFileName(PSZ pszPath);
QEL_API BOOL FilGetNameOfFileName(PSZ pszOut, PCSZ pszPath);
QEL_API BOOL FilExtOfFileName(PSZ pszPath);
QEL_API BOOL FilGetExtOfFileName(PSZ pszOut, PCSZ pszPath);
QEL_API BOOL FilParentOf(PSZ pszPath);
QEL_API BOOL FilGetParentOf(PSZ pszOut, PCSZ pszPath);

/* The second-to-last occurrence of ch, or null when there are fewer than two. */
QEL_API PSZ strrchr2(PCSZ psz, CHAR ch);

/* Makes pszDir absolute against pszCurrentDir (null: the current directory), in place, with
 * "." and ".." resolved and a final '/'. FALSE for null, a ".." above the root, or a result
 * that does not fit (the buffer is then emptied). */
QEL_API BOOL FilMakeAbsDir(PSZ pszDir, PCSZ pszCurrentDir);
/* ulAction: 0 check that the directory can be entered, 1 change into it, other: no check.
 * ulPart: 0 drive (""), 1 and 2 directory, 3 file part, 4 and above directory + file.
 * The directory part is made absolute; the chosen part replaces pszPath. FALSE for null, a
 * failed check or change (pszPath unchanged), or a result that does not fit. */
QEL_API BOOL FilCheckPathName(PSZ pszPath, ULONG ulAction, ULONG ulPart);
QEL_API PSZ FilGetPath(PSZ pszBuffer); /* null when the directory cannot be read */
/* Changes the current directory. FALSE for null or a failed change; TRUE for "" (no change). */
QEL_API BOOL FilSetPath(PCSZ pszPath);
/* Whether the directory exists and can be entered ("/" always); FilPathExists is the same
 * call. FALSE for null. */
QEL_API BOOL FilDirExists(PCSZ pszPath);
QEL_API BOOL FilPathExists(PCSZ pszPath);
/* Whether anything exists under the name (stat succeeds). FALSE for null or "". */
QEL_API BOOL FilPathNameExists(PCSZ pszPath);
/* Creates the directory and any missing parents (a final '/' is ignored); FilMakePath is the
 * same call. The directory itself, made at once, gets mode 0777 (less the umask); when parents
 * were missing, they and it get 0700. FALSE for null or "", when it already exists, or when a
 * part cannot be made. */
QEL_API BOOL FilMakeDir(PCSZ pszPath);
QEL_API BOOL FilMakePath(PCSZ pszPath);
/* mkdir(2) itself: 0, or -1 with errno (also -1 for null). */
QEL_API LONG Fil_mkdir(PCSZ pszPath, ULONG ulMode);
/* Bytes free for unprivileged users; 0xFFFFFFFF when there are more. */
QEL_API ULONG FilGetPathFree(PCSZ pszPath);
/* pszPath is cut at its last '/'. When its directory starts with pszOldPrefix (ignoring case,
 * ending at a '/' or at its end), pszOut receives the path with pszNewPrefix in place of the
 * prefix, and the new directory is created when missing. FALSE for a null argument, a path
 * without '/' (left uncut), another prefix, a result that does not fit, or a directory that
 * cannot be made; pszPath stays cut in every case after the cut. */
QEL_API BOOL FilDirMatch(PSZ pszPath, PCSZ pszOldPrefix, PCSZ pszNewPrefix, PSZ pszOut);
/* Whether the name matches the wildcard pattern ('*' any run, '?' any one character, case
 * significant). The character after a '*' is taken literally: "*?" and "**" match only names
 * with a real '?' or '*' there. FALSE for a null argument. */
QEL_API BOOL FilFileMatch(PCSZ pszPattern, PCSZ pszName);
/* Whether the two characters are equal (exactly). */
QEL_API BOOL Fil_SameChar(CHAR ch1, CHAR ch2);

/* Enumeration: the caller keeps a handle, initially null, and calls FilGetNextPathName or
 * FilGetNextPath until it returns FALSE, which frees everything and sets the handle to null.
 * A caller that stops early frees the handle with FilEndEnumeration. */
typedef struct FILLIST {
    LST* plst; /* allocated path strings, handed out from the front */
} FILLIST;
/* Appends to pfl->plst (which the caller made) a MemAllocString_ copy of "dir/name" for every
 * regular file of pszDir ("" is "./") whose name matches the file-name part of pszPattern, and
 * (FilBuildPathList) for every directory entry, "." and ".." included. Entries come in the
 * directory's own order; names too long to hand out are skipped, as are entries that vanish
 * while the directory is read. FALSE for a null argument or list, a directory that cannot be
 * read, any other failed stat, or a failed allocation (what was appended stays). */
QEL_API BOOL FilBuildPathNameList(FILLIST* pfl, PCSZ pszDir, PCSZ pszPattern);
/* The first call (null handle) lists the files matching the pattern, in its directory made
 * absolute; each call copies the next path to pszOut (with a final '/' for FilGetNextPath).
 * FALSE for a null handle address, a null pattern or directory on the first call, or when the
 * directory cannot be listed (the handle stays null). */
QEL_API BOOL FilGetNextPathName(PVOID* phEnum, PCSZ pszPattern, PSZ pszOut);
QEL_API BOOL FilBuildPathList(FILLIST* pfl, PCSZ pszDir);
QEL_API BOOL FilGetNextPath(PVOID* phEnum, PCSZ pszDir, PSZ pszOut);
/* Frees an enumeration that was stopped early; nothing for a null address or handle. */
QEL_API void FilEndEnumeration(PVOID* phEnum);

/* There are no disks: FilSetDefaultDisk, FilGetDefaultDisk and FilGetDiskMap return 0 and
 * change nothing; FilDiskExists is TRUE for every number. */
QEL_API ULONG FilSetDefaultDisk(ULONG ulDisk);
QEL_API ULONG FilGetDefaultDisk(void);
QEL_API BOOL FilDiskExists(ULONG ulDisk);
QEL_API ULONG FilGetDiskMap(void);

QEL_EXTERN_C_END
/* end: file */

#endif /* QELBASE_H */
