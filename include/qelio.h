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

QEL_EXTERN_C_BEGIN

/* Status numbers of the QuakeML and StationXML functions. Each failure is also reported with
 * ErrPutError (severity Error, while that bit of flVerbosity is set); the report's text names the
 * file and the reason ("cat.xml: line 12: pick 'smi:qel/...': time '2026-13-40' is not a time").
 * A failing call returns the error sink's answer, or the number below when the sink answers 0 or
 * the report is suppressed: a failure never returns 0. */
#define IO_ERR_XML_ARGUMENT 25400 /* a null or empty argument where one is needed */
#define IO_ERR_XML_OPEN 25401     /* an input cannot be opened, or an output created */
#define IO_ERR_XML_READ 25402     /* an input cannot be read, or is larger than IO_XML_MAX_BYTES */
#define IO_ERR_XML_WRITE 25403    /* an output cannot be written completely */
#define IO_ERR_XML_MEMORY 25404   /* memory for the document or a record cannot be had */
#define IO_ERR_XML_SYNTAX 25405   /* the input is not well-formed XML (truncated, broken markup) */
#define IO_ERR_XML_FORMAT 25406   /* well-formed, but not QuakeML 1.2 / StationXML, or a required part is missing */
#define IO_ERR_XML_VALUE 25407    /* a value does not fit: not a number or time, out of range, too long a code */
#define IO_ERR_XML_SOURCE 25408   /* the pick file or station file cannot be read (the library's own report precedes) */

/* The largest XML document the readers take, in bytes. */
#define IO_XML_MAX_BYTES (512u << 20)

/* Options of the exports; a zero-filled record (or a null pointer) means every default. */
typedef struct IOXMLOPTIONS {
    CHAR szNetwork[9];               /* FDSN network code for channels whose description holds none ("" = "XX") */
    CHAR szAuthority[33];            /* authority of the public ids: "smi:AUTHORITY/..." ("" = "qel") */
    CHAR szResponseDir[QEL_MAXPATH]; /* directory of the response files ("" = the current directory) */
    CHAR szInputUnits[17];           /* StationXML: the response's input units ("" = "M/S") */
    CHAR szOutputUnits[17];          /* StationXML: the response's output units ("" = "COUNTS") */
    float fSensitivityFrequency;     /* StationXML: frequency of the stated sensitivity (0 = 1.0 Hz) */
    ULONG flFlags;                   /* IO_XML_* below */
} IOXMLOPTIONS;

/* StationXML: responses as the instrument sensitivity alone, without the response-list stage
 * (for readers that take no response lists). */
#define IO_XML_SENSITIVITY_ONLY 0x0001u

/* ----- QuakeML 1.2 (basic event description) -----
 *
 * The event graph as QuakeML: each EVENT is an <event>, each SOLUTION an <origin> (time,
 * latitude, longitude, depth in metres, quality, uncertainty ellipse, the crustal model as
 * earthModelID, the program as methodID), each MAGNITUDE a <magnitude> of its origin, each PICK
 * a <pick> (waveform id NET.STA.LOC.CHA, time, phase hint, onset, polarity, slowness, back
 * azimuth), each ASSOCIATION an <arrival> of its origin (pick, phase, residual, distance,
 * azimuth, weight, take-off angle), each COMMENTS a <comment>; the preferred solution and its
 * magnitude are the event's preferred origin and magnitude. Unassociated picks go into one event
 * of type "not existing". Public ids are "smi:AUTHORITY/event/NAME/..." and follow from the
 * file's content and order alone, so the same graph always gives the same document. Times are
 * UTC, written with as many digits as it takes to read back the same REALTIME. Depths, errors,
 * ellipse axes and distances of the records are taken as kilometres, angles as degrees.
 *
 * IoWriteQuakeML reads the pick file (PikReadPickFile) and writes its events and unassociated
 * picks to pszOut ("-" for standard output). IoWriteQuakeMLLists writes the given lists (either
 * may be null) and changes nothing in them. popt may be null. The output is written to
 * "<pszOut>.tmp" and renamed over pszOut only when complete, so a failure leaves an older file
 * of that name as it was. Results: 0, IO_ERR_XML_ARGUMENT (null or empty names), _SOURCE (the
 * pick file does not read), _VALUE (a time outside 1970 to 2106, a non-finite time),
 * _OPEN, _WRITE, _MEMORY. */
QEL_API ULONG IoWriteQuakeML(PCSZ pszPickFile, PCSZ pszOut, const IOXMLOPTIONS* popt);
QEL_API ULONG IoWriteQuakeMLLists(LST* plstUnassociated, LST* plstEvents, PCSZ pszOut, const IOXMLOPTIONS* popt);

/* IoReadQuakeML reads a QuakeML 1.2 document (pszIn, "-" for standard input) into the pick
 * model: every <event> becomes an EVENT with its picks, solutions, associations, magnitudes and
 * comments, linked as PikReadPickFile links them (the preferred origin's solution is
 * PreferredSolution; SelfPtr stays 0 until a pick file is written); the picks of an event of
 * type "not existing" that has no origin are appended to the unassociated list. The records come
 * from MemAllocMem_ and belong to the caller, who frees them with PikFreeLists. A null list
 * pointer gets a new list; records are appended after what the lists hold. Either address may be
 * null: that kind is then not kept. Nothing is appended unless the whole document reads.
 * IoReadQuakeMLBuffer does the same with a document in memory (pszName names it in reports).
 * Free texts longer than their field are cut; codes (station over 5, location over 2, channel
 * over 3, phase over 8, crustal model over 20 characters) are refused. An arrival whose pick is
 * not in its event is left out with a warning. Results: 0, IO_ERR_XML_ARGUMENT, _OPEN, _READ,
 * _SYNTAX, _FORMAT (root is not <quakeml>, no <eventParameters>, a pick or origin without its
 * required parts), _VALUE, _MEMORY. */
QEL_API ULONG IoReadQuakeML(PCSZ pszIn, LST** pplstUnassociated, LST** pplstEvents);
QEL_API ULONG IoReadQuakeMLBuffer(const void* pvData, ULONG cbData, PCSZ pszName, LST** pplstUnassociated,
                                  LST** pplstEvents);

/* ----- FDSN StationXML 1.1 -----
 *
 * IoWriteStationXML writes the channels of a station file (every line of 127 characters or
 * more, decoded by StnGetStationFileInfo) as a <Network> (szNetwork) of <Station>s (by station
 * code, in the order of their first line) with their <Channel>s: position, elevation in metres,
 * depth 0 (station files hold none); every epoch starts 1970-01-01 (station files hold none
 * either). The channel's response file gives a response-list stage of the gains at the 40 table
 * frequencies (StnGetStationResponse, response factor applied, phase 0; left out with
 * IO_XML_SENSITIVITY_ONLY) and an instrument sensitivity at fSensitivityFrequency. A channel whose response file does
 * not read is written without a response, with a warning. Created is the station file's
 * modification time, so the document follows from the files alone. Output as for
 * IoWriteQuakeML. Results: 0, IO_ERR_XML_ARGUMENT, _SOURCE (the station file cannot be read or
 * holds no channel), _OPEN, _WRITE, _MEMORY. */
QEL_API ULONG IoWriteStationXML(PCSZ pszStationFile, PCSZ pszOut, const IOXMLOPTIONS* popt);
/* The same for several station files (cFiles names in apszFiles) in one document; a station
 * that occurs in more than one file keeps the channels of all. The station descriptions
 * (cDescriptions Y-files or ring-buffer files, either kind; apszDescriptions may be null when
 * there are none) add what station files do not hold to the channel of the same code: the
 * network (NetworkId, when it is an FDSN code), the site name, depth in metres, azimuth and dip,
 * the sample rate and the sensor type. A description that is neither file is refused with
 * IO_ERR_XML_SOURCE. */
QEL_API ULONG IoWriteStationXMLFiles(const PCSZ* apszFiles, ULONG cFiles, const PCSZ* apszDescriptions,
                                     ULONG cDescriptions, PCSZ pszOut, const IOXMLOPTIONS* popt);

/* A channel of a StationXML document, as far as the station records hold it: the station
 * file's fields (achStation blank-padded, position, elevation in metres, response factor 1.0,
 * szResponse the station and channel codes run together, at most 8 characters, when it has a
 * response), the network, site name, depth and sample rate, and the gains at the 40 table
 * frequencies (IoResponseFrequency): a response-list point at a table frequency is taken as it
 * is, others are interpolated linearly in frequency (the end points held beyond the list); with
 * no response-list stage the sensitivity alone stands at every frequency. */
#define IO_RESPONSE_POINTS 40
typedef struct IOCHANNEL {
    STNFILEINFO stnfi;               /* szFileName: the document's name */
    CHAR szNetwork[9];
    CHAR szSite[61];                 /* the station's site name */
    CHAR achFiller[2];
    float fDepth;                    /* metres */
    float fSampleRate;               /* samples per second, 0 when not given */
    ULONG fResponse;                 /* TRUE when afGain holds a response */
    float afGain[IO_RESPONSE_POINTS];
} IOCHANNEL;

/* The frequency of response point i (0 .. 39), the table of the station library; 0 outside. */
QEL_API float IoResponseFrequency(ULONG i);

/* IoReadStationXML reads a StationXML 1.x document (pszIn, "-" for standard input) and appends
 * one IOCHANNEL (MemAllocMem_, the caller frees each with MemFreeMem_ and the list with
 * LstFreeList_, or both with LstDeleteAllBoth and LstFreeList_) per <Channel> to *pplstChannels
 * (a null list pointer gets a new list). Nothing is appended unless the whole document reads.
 * IoReadStationXMLBuffer reads a document in memory. Results: 0, IO_ERR_XML_ARGUMENT, _OPEN,
 * _READ, _SYNTAX, _FORMAT (root is not <FDSNStationXML>, a channel without code or position),
 * _VALUE (codes too long, positions out of range, non-finite numbers), _MEMORY. */
QEL_API ULONG IoReadStationXML(PCSZ pszIn, LST** pplstChannels);
QEL_API ULONG IoReadStationXMLBuffer(const void* pvData, ULONG cbData, PCSZ pszName, LST** pplstChannels);

QEL_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(IOCHANNEL) == 336 + 9 + 61 + 2 + 4 + 4 + 4 + 160);
#endif

#endif /* QELIO_H */
