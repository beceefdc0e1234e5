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
QEL_API extern PSZ pszTaskName;
QEL_API extern ULONG mtxsemMemory;

QEL_API void BaseInit(void);
QEL_API void BaseSetVerbosity(ULONG flNewVerbosity);

/* Semaphores: real process-local recursive mutexes, events and counters. The handle word names
 * the object; 0 is no object. Every call returns 0 on success. */
#define SEM_INDEFINITE_WAIT ((ULONG)-1)
QEL_API ULONG SemCreateMutex(ULONG* phmtx, ULONG ul1, ULONG ul2, ULONG ul3);
QEL_API ULONG SemOpenMutex(ULONG* phmtx, ULONG ul1);
QEL_API ULONG SemRequestMutex(ULONG* phmtx, ULONG ulTimeout);
QEL_API ULONG SemReleaseMutex(ULONG* phmtx);
QEL_API ULONG SemQueryMutex(ULONG* phmtx, ULONG ul1, ULONG ul2, ULONG ul3);
QEL_API ULONG SemCloseMutex(ULONG* phmtx);
QEL_API ULONG SemCreateEvent(ULONG* phev, ULONG ul1, ULONG ul2, ULONG ul3);
QEL_API ULONG SemOpenEvent(ULONG* phev, ULONG ul1);
QEL_API ULONG SemResetEvent(ULONG* phev, ULONG ul1);
QEL_API ULONG SemWaitEvent(ULONG* phev, ULONG ulTimeout);
QEL_API ULONG SemQueryEvent(ULONG* phev, ULONG ul1);
QEL_API ULONG SemPostEvent(ULONG* phev);
QEL_API ULONG SemCloseEvent(ULONG* phev);
QEL_API ULONG SemCreateCount(ULONG* phcnt, ULONG ul1, ULONG ul2, ULONG ul3);
QEL_API ULONG SemOpenCount(ULONG* phcnt, ULONG ul1);
QEL_API ULONG SemChangeCount(ULONG* phcnt, ULONG ul1);
QEL_API ULONG SemQueryCount(ULONG* phcnt, ULONG ul1);
QEL_API ULONG SemWaitCount(ULONG* phcnt, ULONG ul1, ULONG ul2);
QEL_API ULONG SemCloseCount(ULONG* phcnt);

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

/* Callbacks chosen with ErrInitialize. */
typedef ULONG (*PFNDDASEND)(ULONG ul0, ULONG ulLogClass, ULONG ulLogCat, ULONG ulLogType,
                            void* pRecord, ULONG cbRecord);
typedef ULONG (*PFNERRPOPUP)(PCSZ pszText);
typedef void (*PFNERRREPORT)(ULONG ulSeverity, PCSZ pszText);

QEL_API BOOL ErrInitialize(ULONG ulErrType, PCSZ pszDefaultTask, ...);
QEL_API void ErrPutError(PCSZ pszTask, REALTIME rtTime, ULONG ulSeverity, ULONG ulError,
                         PCSZ pszFile, ULONG ulLine, ULONG* pulLink, PCSZ pszFormat, ...)
    __attribute__((format(printf, 8, 9)));
QEL_API PCSZ ErrGetMessage(ULONG ulError);
QEL_API ULONG ErrDosError(PCSZ pszFile, ULONG ulLine, ULONG ulCode);
QEL_API void* ErrNullError(PCSZ pszFile, ULONG ulLine, const void* p);
QEL_API void ErrAssertError(PCSZ pszFile, ULONG ulLine, PCSZ pszText);
QEL_API ULONG ErrRcError(PCSZ pszFile, ULONG ulLine, ULONG ulCode);
QEL_API BOOL ErrBoolError(PCSZ pszFile, ULONG ulLine, BOOL f);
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

/* A 4-byte pointer field of a record: holds the target's offset in the allocator's region. */
template <class T>
class Ptr32 {
public:
    Ptr32() = default;
    Ptr32(std::nullptr_t) : ul(0) {}
    Ptr32(T* p, const std::source_location& loc = std::source_location::current())
        : ul(qel_detail::RefFromPtr(p, loc)) {}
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
static_assert(std::is_standard_layout_v<Ptr32<int>> && std::is_trivially_copyable_v<Ptr32<int>>);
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

QEL_API CMDRESULT* CmdParseCmdLine(int argc, char** argv, CMDOPTION* pcmdopt, ULONG cOptions);
QEL_API void CmdDisplaySyntax(FILE* pf, const CMDOPTION* pcmdopt, ULONG cOptions, PCSZ pszProgram);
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

/* Splitting, in place, and their (output, input) twins, which always return TRUE. */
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

QEL_API BOOL FilMakeAbsDir(PSZ pszDir, PCSZ pszCurrentDir);
/* ulAction: 0 check that the directory can be entered, 1 change into it, other: no check.
 * ulPart: 0 drive (""), 1 and 2 directory, 3 file part, 4 and above directory + file. */
QEL_API BOOL FilCheckPathName(PSZ pszPath, ULONG ulAction, ULONG ulPart);
QEL_API PSZ FilGetPath(PSZ pszBuffer); /* null when the directory cannot be read */
QEL_API BOOL FilSetPath(PCSZ pszPath);
QEL_API BOOL FilDirExists(PCSZ pszPath);
QEL_API BOOL FilPathExists(PCSZ pszPath);
QEL_API BOOL FilPathNameExists(PCSZ pszPath);
QEL_API BOOL FilMakeDir(PCSZ pszPath);
QEL_API BOOL FilMakePath(PCSZ pszPath);
QEL_API LONG Fil_mkdir(PCSZ pszPath, ULONG ulMode);
/* Bytes free for unprivileged users; 0xFFFFFFFF when there are more. */
QEL_API ULONG FilGetPathFree(PCSZ pszPath);
/* pszPath is cut at its last '/'. */
QEL_API BOOL FilDirMatch(PSZ pszPath, PCSZ pszOldPrefix, PCSZ pszNewPrefix, PSZ pszOut);
QEL_API BOOL FilFileMatch(PCSZ pszPattern, PCSZ pszName);
QEL_API BOOL Fil_SameChar(CHAR ch1, CHAR ch2);

/* Enumeration: the caller keeps a handle, initially null, and calls FilGetNextPathName or
 * FilGetNextPath until it returns FALSE, which frees everything and sets the handle to null.
 * A caller that stops early frees the handle with FilEndEnumeration. */
typedef struct FILLIST {
    LST* plst; /* allocated path strings, handed out from the front */
} FILLIST;
QEL_API BOOL FilBuildPathNameList(FILLIST* pfl, PCSZ pszDir, PCSZ pszPattern);
QEL_API BOOL FilGetNextPathName(PVOID* phEnum, PCSZ pszPattern, PSZ pszOut);
QEL_API BOOL FilBuildPathList(FILLIST* pfl, PCSZ pszDir);
QEL_API BOOL FilGetNextPath(PVOID* phEnum, PCSZ pszDir, PSZ pszOut);
QEL_API void FilEndEnumeration(PVOID* phEnum);

/* There are no disks: these report none. */
QEL_API ULONG FilSetDefaultDisk(ULONG ulDisk);
QEL_API ULONG FilGetDefaultDisk(void);
QEL_API BOOL FilDiskExists(ULONG ulDisk);
QEL_API ULONG FilGetDiskMap(void);

QEL_EXTERN_C_END
/* end: file */

#endif /* QELBASE_H */
