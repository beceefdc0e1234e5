/*
 * qelio.h - the qel exchange-formats library.
 *
 * The field's standard formats in and out of the stores and analysis files: miniSEED, SAC and
 * ASCII time series for waveforms; QuakeML for events, picks and solutions; FDSN StationXML for
 * stations and responses. Built on libmseed and pugixml; links libqelacq and libqelbase.
 *
 * Every function returns 0 or one of the IO_ERR_* numbers below; records handed out come from
 * the tracked allocator and are freed by the documented call.
 */
#ifndef QELIO_H
#define QELIO_H

#include "qelacq.h"

#include <stdio.h>

QEL_EXTERN_C_BEGIN

/* Library version, "MAJOR.MINOR.PATCH" (static text). */
QEL_API PCSZ IoVersion(void);

QEL_EXTERN_C_END

/* ---------------------------------------------------------------------------------------------
 * Waveforms: miniSEED, SAC, ASCII (iowave)
 * ------------------------------------------------------------------------------------------- */

QEL_EXTERN_C_BEGIN

/* Status numbers of the waveform functions (25300 to 25319). IoGetErrorText gives the text of
 * the last failure of the calling thread: the file, the record and the reason. */
#define IO_ERR_ARGUMENT 25300 /* a null pointer, or an option out of range */
#define IO_ERR_OPEN 25301     /* a file or store cannot be opened or created */
#define IO_ERR_READ 25302     /* a read failed */
#define IO_ERR_WRITE 25303    /* a write failed */
#define IO_ERR_FORMAT 25304   /* a damaged, truncated or unreadable record */
#define IO_ERR_MEMORY 25305   /* out of memory, or a count larger than any input can hold */
#define IO_ERR_STORE 25306    /* the store refused a call (its own number is in the text) */
#define IO_ERR_CHANNEL 25307  /* records of another channel than the store's */
#define IO_ERR_RATE 25308     /* a sample rate the target cannot carry */
#define IO_ERR_NODATA 25309   /* no sample in the window, or no record in the input */
#define IO_ERR_OVERLAP 25310  /* samples at or before the newest sample of the store */
#define IO_ERR_ENCODE 25311   /* libmseed could not pack the samples */

/* A run of samples without gap or time tear: sample i lies at rtStart + i / dRate. */
typedef struct IOSEGMENT {
    REALTIME rtStart;  /* time of the first sample */
    double dRate;      /* samples per second, > 0 */
    ULONG cSamples;
    LONG* alSamples;   /* cSamples values, owned by the IOWAVE */
} IOSEGMENT;

/* The samples of one channel, as segments in time order of their arrival. Codes are FDSN
 * codes without padding ("XX", "DEMO", "00", "HHZ"; an empty location is ""). */
typedef struct IOWAVE {
    struct IOWAVE* pNext;  /* the next channel of a reader that met several, or null */
    char szNetwork[9];
    char szStation[9];
    char szLocation[9];
    char szChannel[9];
    char chQuality;        /* 'D', 'R', 'Q' or 'M' */
    ULONG cSegments;
    IOSEGMENT* aseg;
} IOWAVE;

/* IOWAVEs and their samples come from the tracked allocator, within the limits the application
 * sets (MemSetLimits): a day of a 100 Hz channel takes 35 MB, more than the default 10 MB. */

/* Frees a chain of IOWAVEs with their segments and samples; a null pointer is ignored. */
QEL_API void IoFreeWave(IOWAVE* pwave);

/* The text of the calling thread's last failure ("day.mseed: record 3 at byte 8192: truncated,
 * 1200 of 4096 bytes"); "" when none. Static per thread, valid until its next failing call. */
QEL_API PCSZ IoGetErrorText(void);

/* Reads the samples of [rtStart, rtEnd] from a store: a packet ring-buffer file (either header
 * kind), an X-block ring buffer or a Y-file with integer or Steim samples; the kind is
 * recognised from the file. The codes come from the station description, the network from it
 * where it holds one, else pszNetwork (null: "XX"). A gap or a time tear of more than half a
 * sample period starts a new segment; nothing is interpolated. On success *ppwave is a new
 * IOWAVE that the caller frees with IoFreeWave; on failure it is null. Returns 0,
 * IO_ERR_ARGUMENT (null pointer, rtEnd < rtStart), IO_ERR_OPEN (no store of a known kind),
 * IO_ERR_STORE, IO_ERR_FORMAT (a block or record that does not decode), IO_ERR_NODATA or
 * IO_ERR_MEMORY. */
QEL_API ULONG IoReadStore(PCSZ pszPath, REALTIME rtStart, REALTIME rtEnd, PCSZ pszNetwork, IOWAVE** ppwave);

/* miniSEED 2.4 encodings (the SEED codes). */
#define IO_ENC_INT32 3
#define IO_ENC_STEIM1 10
#define IO_ENC_STEIM2 11
#define IO_RECORD_DEFAULT 4096

/* Writes every segment of pwave (one channel) to pf as miniSEED 2.4 records: big-endian,
 * quality 'D' unless the IOWAVE says otherwise, blockettes 1000 and 1001 (times to the
 * microsecond), cbRecord bytes each (a power of two from 256 to 8192; 0 means 4096). Each
 * segment starts a new record. *pcRecords (may be null) receives the number of records
 * written. Returns 0, IO_ERR_ARGUMENT (null pointer, unknown encoding, bad record length, codes
 * longer than miniSEED 2 holds), IO_ERR_ENCODE or IO_ERR_WRITE. */
QEL_API ULONG IoWriteMiniSeed(const IOWAVE* pwave, ULONG ulEncoding, ULONG cbRecord, FILE* pf, ULONG* pcRecords);

/* Writes every segment of pwave as FDSN miniSEED 3 records: the FDSN source identifier
 * "FDSN:NET_STA_LOC_B_S_SS", nanosecond times (microseconds used), the publication version from
 * the quality (R 1, D 2, Q 3, M 4), a CRC-32C over each record, no extra headers; Steim frames
 * big-endian, INT32 little-endian. Records are at most cbRecord bytes (a power of two from 256
 * to 65536; 0 means 4096). Returns as IoWriteMiniSeed. */
QEL_API ULONG IoWriteMiniSeed3(const IOWAVE* pwave, ULONG ulEncoding, ULONG cbRecord, FILE* pf, ULONG* pcRecords);

/* Reads the miniSEED records of a buffer of cb bytes (pszName names it in error texts): any
 * record length and any encoding libmseed decodes to integers, and miniSEED 3 records (INT16,
 * INT32, Steim-1, Steim-2; CRC-32C checked), records of several channels and versions in any
 * mix. Contiguous records of a channel join; a gap or a tear of more than half a sample
 * starts a new segment. On success *ppwave is a chain of IOWAVEs, one per channel in order of
 * first appearance, freed with IoFreeWave. Returns 0, IO_ERR_ARGUMENT, IO_ERR_NODATA (no
 * record), IO_ERR_FORMAT (a truncated or damaged record, or one with float samples: the text
 * names the record and its byte offset) or IO_ERR_MEMORY. */
QEL_API ULONG IoReadMiniSeed(const void* pb, ULONG cb, PCSZ pszName, IOWAVE** ppwave);
/* The same for a file ("-" reads standard input). IO_ERR_OPEN or IO_ERR_READ for the file. */
QEL_API ULONG IoReadMiniSeedFile(PCSZ pszPath, IOWAVE** ppwave);

/* Writes segment iSegment of pwave to pf as a binary SAC file (little-endian, version 6, 632-
 * byte header, float samples): delta, b = 0, e, npts, the reference time (nzyear .. nzmsec) at
 * the first sample, kstnm, knetwk, khole, kcmpnm, iftype ITIME, leven TRUE, depmin, depmax,
 * depmen. Integer samples beyond 2^24 in magnitude lose precision in the floats. Returns 0,
 * IO_ERR_ARGUMENT (null pointer, no such segment) or IO_ERR_WRITE. */
QEL_API ULONG IoWriteSac(const IOWAVE* pwave, ULONG iSegment, FILE* pf);

/* ASCII time series. TSPAIR and SLIST: per segment the header line
 * "TIMESERIES NET_STA_LOC_CHA_Q, N samples, R sps, 2024-01-01T00:00:00.000000, TSPAIR, INTEGER,
 * Counts", then "time value" lines (TSPAIR) or six values to a line (SLIST). CSV: the line
 * "time,NET.STA.LOC.CHA", then "ISO 8601 time,value" lines for all segments. */
#define IO_ASCII_TSPAIR 1
#define IO_ASCII_SLIST 2
#define IO_ASCII_CSV 3
/* Returns 0, IO_ERR_ARGUMENT (null pointer, unknown form) or IO_ERR_WRITE. */
QEL_API ULONG IoWriteAscii(const IOWAVE* pwave, ULONG ulForm, FILE* pf);

/* Store kinds that IoWriteStore creates. */
#define IO_STORE_XRING 1   /* X-block ring buffer */
#define IO_STORE_PACKETS 2 /* packet ring-buffer file (header kind 43, 221-byte packets) */

/* Appends the samples of pwave (its first channel only) to a store. An existing store is
 * recognised from the file whatever ulKind says and must hold the same station, location and
 * channel (else IO_ERR_CHANNEL, nothing written) and end before the first new sample (else
 * IO_ERR_OVERLAP); a missing one is created with cbFile bytes (0: large enough for all the
 * samples, at least the store's default size) and a station and series description built from
 * the codes and the rate. An existing ring that fills wraps as its writer does: the oldest
 * blocks or packets give way. Packets carry times to
 * 1/10000 s and the rates of the digitiser table (else IO_ERR_RATE); X-blocks take any rate.
 * *pcSamples (may be null) receives the samples written. Returns 0, IO_ERR_ARGUMENT,
 * IO_ERR_CHANNEL, IO_ERR_OVERLAP, IO_ERR_RATE, IO_ERR_OPEN, IO_ERR_STORE or IO_ERR_MEMORY. */
QEL_API ULONG IoWriteStore(const IOWAVE* pwave, PCSZ pszPath, ULONG ulKind, ULONG cbFile, ULONG* pcSamples);

QEL_EXTERN_C_END

/* ---------------------------------------------------------------------------------------------
 * Events and stations: QuakeML, StationXML (ioxml)
 * ------------------------------------------------------------------------------------------- */

/* ---------------------------------------------------------------------------------------------
 * Waveform views: SAC in
 * ------------------------------------------------------------------------------------------- */

QEL_EXTERN_C_BEGIN

/* Reads a binary SAC file of cb bytes (pszName names it in error texts): header version 6 in
 * either byte order (the order whose version word reads 6), an evenly sampled time series
 * (iftype ITIME, leven TRUE) whose float samples are integer counts. The first sample lies at
 * the reference time (nzyear .. nzmsec) plus b; codes come from knetwk, kstnm, khole and
 * kcmpnm, SAC's undefined "-12345" giving "". On success *ppwave is one IOWAVE of one segment,
 * freed with IoFreeWave. Returns 0, IO_ERR_ARGUMENT, IO_ERR_FORMAT (a short header, another
 * version, an uneven or frequency-domain file, a bad interval or count, fewer sample bytes than npts
 * asks for, no valid reference time, a sample that is no finite 32-bit count), IO_ERR_NODATA
 * (npts 0) or IO_ERR_MEMORY. */
QEL_API ULONG IoReadSac(const void* pb, ULONG cb, PCSZ pszName, IOWAVE** ppwave);
/* The same for a file. IO_ERR_OPEN or IO_ERR_READ for the file. */
QEL_API ULONG IoReadSacFile(PCSZ pszPath, IOWAVE** ppwave);

QEL_EXTERN_C_END

#endif /* QELIO_H */
