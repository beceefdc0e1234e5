/*
 * qelacq.h - the qel acquisition formats library.
 *
 * Digitiser data packets, X-block decoding, byte-stream compression, ring-buffer files of
 * packets, X-block ring buffers, log buffers, Y-files, the event and pick model and pick files,
 * station information and responses, and map files.
 */
#ifndef QELACQ_H
#define QELACQ_H

#include "qelbase.h"

/* ---------------------------------------------------------------------------------------------
 * Data packets (pktutil)
 * ------------------------------------------------------------------------------------------- */

/* end: pktutil */

/* ---------------------------------------------------------------------------------------------
 * Byte-stream compression (compress)
 * ------------------------------------------------------------------------------------------- */

/* end: compress */

/* ---------------------------------------------------------------------------------------------
 * X-block decompression (xblock)
 * ------------------------------------------------------------------------------------------- */

/* end: xblock */

/* ---------------------------------------------------------------------------------------------
 * Y-files (yfile)
 * ------------------------------------------------------------------------------------------- */

/* end: yfile */

/* ---------------------------------------------------------------------------------------------
 * Ring-buffer files (rbf)
 * ------------------------------------------------------------------------------------------- */

/* end: rbf */

/* ---------------------------------------------------------------------------------------------
 * X-block ring buffers (ringbuff)
 * ------------------------------------------------------------------------------------------- */

QEL_EXTERN_C_BEGIN

/* An X-block ring buffer: the most recent X-blocks of one channel in a circular array of
 * 4104-byte slots, an index of block start times and the channel's Y-file part. The
 * information record and the index are stored big-endian on every host. */
#define RNG_DEFAULT_SIZE 0x500000u
#define RNG_BLOCK_SIZE 4104u
#define RNG_SAVED_INDEX 100u

#define RNG_ERR_SEEK 25100     /* a seek failed */
#define RNG_ERR_WRITE 25101    /* a write failed */
#define RNG_ERR_OPEN 25102     /* the file cannot be opened or created (or would hold no slot) */
#define RNG_ERR_READ 25103     /* a read failed */
#define RNG_ERR_REMOVE 25104   /* an unusable existing file cannot be removed */
#define RNG_ERR_NOTRING 25105  /* not an X-block ring buffer */
#define RNG_ERR_NOBLOCK 25106  /* no block for the window, or no next block */
#define RNG_ERR_NULL 25107     /* null handle */
#define RNG_ERR_FULL 25108     /* full and not wrapping */

/* The information record, in host order. The ring is empty when oldest = newest = capacity. */
typedef struct RNGINFO {
    ULONG ulInfoPos;   /* position of this record */
    ULONG ulIndexPos;  /* position of the index */
    ULONG ulBlockPos;  /* position of the block area */
    ULONG ulCapacity;  /* number of slots */
    ULONG ulOldest;    /* oldest slot */
    ULONG ulNewest;    /* newest slot */
} RNGINFO;
#ifdef __cplusplus
static_assert(sizeof(RNGINFO) == 24);
#endif

typedef struct RNGBUFFER* HRNG;
struct YFILE;

QEL_API ULONG RngCreateRingBuffer(PCSZ pszPath, ULONG ulFileSize, struct YFILE* pyf, HRNG* phrng);
QEL_API ULONG RngOpenRingBuffer(PCSZ pszPath, HRNG* phrng);
QEL_API ULONG RngCloseRingBuffer(HRNG hrng);
QEL_API void RngResetRingBuffer(HRNG hrng);
QEL_API ULONG RngAddXBlock(HRNG hrng, const void* pXBlock, BOOL fWrap);
QEL_API ULONG RngGetRingBufferHeaderInfo(HRNG hrng, RNGINFO* pInfo, struct YFILE** ppyf);
/* Loads the index once per handle. The index handed out holds one start time per slot, in
 * host order. */
QEL_API ULONG RngGetRingBufferIndex(HRNG hrng, REALTIME** pprtIndex);
QEL_API ULONG RngExtractXBlockFirst(HRNG hrng, REALTIME rtStart, REALTIME rtEnd, void* pXBlock);
QEL_API ULONG RngExtractXBlockNext(HRNG hrng, REALTIME rtStart, REALTIME rtEnd, void* pXBlock);
QEL_API ULONG RngGetXBlock(HRNG hrng, ULONG ulSlot, void* pXBlock);
QEL_API ULONG RngGetXBlockHeader(HRNG hrng, ULONG ulSlot, void* pHeader72);

QEL_EXTERN_C_END
/* end: ringbuff */

/* ---------------------------------------------------------------------------------------------
 * Log buffers (logbuff)
 * ------------------------------------------------------------------------------------------- */

QEL_EXTERN_C_BEGIN

/* A log buffer: a fixed-size file that keeps the most recent fixed-size entries of a process in
 * a circular array. One process adds entries; others read them. The header is stored as 38
 * little-endian bytes on every host. */
#define LOG_DEFAULT_SIZE 0x100000u
#define LOG_CACHE_ENTRIES 1024u
#define LOG_NAME_SIZE 12 /* 11 characters and the terminator */

#define LOG_ERR_SEEK 25250     /* a seek failed */
#define LOG_ERR_WRITE 25251    /* a write failed */
#define LOG_ERR_OPEN 25252     /* the file could not be opened or created */
#define LOG_ERR_READ 25253     /* the header or entries could not be read */
#define LOG_ERR_REMOVE 25254   /* an existing file that cannot be reused could not be removed */
#define LOG_ERR_NOTLOG 25255   /* not a log buffer */
#define LOG_ERR_NOENTRY 25256  /* no further entry */
#define LOG_ERR_NULL 25257     /* null handle */

/* The header in host order. The buffer is empty when newest and oldest both equal capacity. */
typedef struct LOGHEADER {
    ULONG ulIdent;               /* identification word given by the creator */
    CHAR szName[LOG_NAME_SIZE];  /* up to 11 characters */
    ULONG ulHeaderPos;           /* position of the header record (32) */
    ULONG ulEntryPos;            /* position of the entry area (header position + 56) */
    USHORT usEntrySize;          /* entry size in bytes */
    ULONG ulCapacity;            /* number of entry slots */
    ULONG ulNewest;              /* slot of the newest entry */
    ULONG ulOldest;              /* slot of the oldest entry */
} LOGHEADER;

typedef struct LOGBUFFER* HLOG;

QEL_API ULONG LogCreateLogBuffer(PCSZ pszPath, ULONG ulFileSize, ULONG ulIdent, PCSZ pszName,
                                 USHORT usEntrySize, HLOG* phlog);
QEL_API ULONG LogOpenLogBuffer(PCSZ pszPath, HLOG* phlog);
QEL_API ULONG LogCloseLogBuffer(HLOG hlog);
QEL_API ULONG LogAddEntry(HLOG hlog, const void* pEntry);
QEL_API ULONG LogGetLogBufferHeaderInfo(PCSZ pszPath, LOGHEADER* pHeader);
/* The walk hands out 16-byte entries, oldest first. */
QEL_API ULONG LogExtractFirstEntry(HLOG hlog, void* pEntry16);
QEL_API ULONG LogExtractNextEntry(HLOG hlog, void* pEntry16);
QEL_API ULONG LogGetEntry(HLOG hlog, ULONG ulSlot, void* pEntry16);
/* Reads the entries of slots ulFirst..ulLast (wrapping at the end of the area when ulFirst >
 * ulLast) into pBuffer, which holds that many entries of the buffer's entry size. The First call
 * opens the file and hands out a reading handle; Next reads further runs with it and closes its
 * file on a failed read. */
QEL_API ULONG LogExtractLogEntriesFirst(PCSZ pszPath, ULONG ulFirst, ULONG ulLast, void* pBuffer,
                                        HLOG* phlog);
QEL_API ULONG LogExtractLogEntriesNext(HLOG hlog, ULONG ulFirst, ULONG ulLast, void* pBuffer);
/* The header a handle holds (host order), or null for a null handle. */
QEL_API const LOGHEADER* LogQueryHeader(HLOG hlog);

QEL_EXTERN_C_END
/* end: logbuff */

/* ---------------------------------------------------------------------------------------------
 * Pick and event model, pick files (pickqel)
 * ------------------------------------------------------------------------------------------- */

/* end: pickqel */

/* ---------------------------------------------------------------------------------------------
 * Station information and responses (station)
 * ------------------------------------------------------------------------------------------- */

/* end: station */

/* ---------------------------------------------------------------------------------------------
 * Map files and the map model (map)
 * ------------------------------------------------------------------------------------------- */

/* end: map */

#endif /* QELACQ_H */
