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

QEL_EXTERN_C_BEGIN

/* A packet as it arrives from a digitiser (the wire form) is a packed little-endian byte
 * string: a 17-byte time stamp followed by whole 17-byte bundles.
 *   0  type byte: bits 0-4 packet type, bit 5 retransmission flag
 *   1  long time, 4 bytes: whole seconds of REALTIME
 *   5  time fraction, 2 bytes, 1/10000 s
 *   7  instrument id, 2 bytes
 *   9  sequence number, 4 bytes
 *  13  rate-and-channel byte: bits 3-7 sample-rate code, bits 0-2 channel number
 *  14  first sample, signed 24-bit
 *  17  bundles: a descriptor byte (four 2-bit codes, one per data word: 0 no sample, 1 four
 *      1-byte values, 2 two 2-byte values, 3 one 4-byte value), then four 4-byte data words
 * Packet type 1 is a data packet. Rate codes 0 to 16 stand for 1, 1, 2, 5, 10, 20, 40, 50, 80,
 * 100, 125, 200, 250, 500, 1000, 25 and 120 samples per second, codes 17 to 31 for 1.
 * A bundle whose descriptor byte is 9 ends the packet's samples.
 *
 * The unpacked form holds the same fields in host order and natural alignment. */
#define PKT_TIMESTAMP_BYTES 17
#define PKT_BUNDLE_BYTES 17
#define PKT_TYPE_DATA 1
#define PKT_DESCRIPTOR_END 9

typedef struct PKTTIMESTAMP {
    UCHAR ucType;         /* type byte, unchanged */
    ULONG ulLongTime;     /* whole seconds */
    USHORT usTimeFrac;    /* 1/10000 s */
    USHORT usInstrumentId;
    ULONG ulSequence;
    UCHAR ucRateChannel;  /* rate-and-channel byte, unchanged */
    UCHAR abFirstSample[3]; /* wire order; read with PktDataSample */
} PKTTIMESTAMP;

typedef struct PKTBUNDLE {
    UCHAR ucDescriptor;
    ULONG aulData[4]; /* the wire bytes of each data word, not converted */
} PKTBUNDLE;

/* A time stamp followed by as many bundles as the caller made room for: allocate
 * PKT_DATAPACKET_SIZE(PktNumBundles(cb)) bytes for a wire packet of cb bytes. */
typedef struct DATAPACKET {
    PKTTIMESTAMP ts;
    PKTBUNDLE abndl[];
} DATAPACKET;
#define PKT_DATAPACKET_SIZE(cBundles) (offsetof(DATAPACKET, abndl) + (size_t)(cBundles) * sizeof(PKTBUNDLE))

#ifdef __cplusplus
static_assert(offsetof(PKTTIMESTAMP, ucType) == 0 && offsetof(PKTTIMESTAMP, ulLongTime) == 4 &&
              offsetof(PKTTIMESTAMP, usTimeFrac) == 8 && offsetof(PKTTIMESTAMP, usInstrumentId) == 10 &&
              offsetof(PKTTIMESTAMP, ulSequence) == 12 && offsetof(PKTTIMESTAMP, ucRateChannel) == 16 &&
              offsetof(PKTTIMESTAMP, abFirstSample) == 17 && sizeof(PKTTIMESTAMP) == 20);
static_assert(offsetof(PKTBUNDLE, ucDescriptor) == 0 && offsetof(PKTBUNDLE, aulData) == 4 &&
              sizeof(PKTBUNDLE) == 20);
static_assert(offsetof(DATAPACKET, ts) == 0 && offsetof(DATAPACKET, abndl) == 20 &&
              sizeof(DATAPACKET) == 20);
#endif

/* Field accessors of the unpacked form; no checks for a null pointer. PktType and PktIsReTx
 * also work on the wire form, whose first byte is the type byte. */
QEL_API UCHAR PktType(const DATAPACKET* p);         /* type byte AND 0x1F */
QEL_API UCHAR PktIsReTx(const DATAPACKET* p);       /* type byte AND 0x20: 0 or 32 */
QEL_API ULONG PktLongTime(const DATAPACKET* p);
QEL_API USHORT PktTimeFrac(const DATAPACKET* p);
QEL_API USHORT PktInstrumentId(const DATAPACKET* p);
QEL_API ULONG PktSequence(const DATAPACKET* p);
QEL_API USHORT PktChannelNumber(const DATAPACKET* p); /* 0 to 7 */
QEL_API USHORT PktSampleRate(const DATAPACKET* p);    /* samples per second, never 0 */
QEL_API LONG PktDataSample(const DATAPACKET* p);      /* the first sample, sign-extended */

/* Bundles in a wire packet of cb bytes: (cb - 17) / 17, 0 below 17 bytes. */
QEL_API USHORT PktNumBundles(USHORT cb);
/* Samples in the first cBundles bundles, stopping at a descriptor of 9; 0 for a null pointer. */
QEL_API USHORT PktNumSamples(const DATAPACKET* p, USHORT cBundles);

/* Times. Sample k lies at long time + fraction / 10000 + k / rate; sample 0 is the packet time.
 * A packet whose long time is 0 has sample times of 0.0. */
QEL_API REALTIME PktPacketTime(const DATAPACKET* p);
QEL_API REALTIME PktSampleTime(const DATAPACKET* p, USHORT usSample);
QEL_API REALTIME PktStartTime(const DATAPACKET* p);                 /* sample 1 */
QEL_API REALTIME PktEndTime(const DATAPACKET* p, USHORT cBundles);  /* last sample */
/* The same from a wire packet. A data packet (type 1) spans sample 1 to its last sample; any
 * other type spans its packet time to one second after it. */
QEL_API REALTIME PktStartTimeFromBytes(const void* pWire);
QEL_API REALTIME PktEndTimeFromBytes(const void* pWire, USHORT cBundles);

/* Unpacks a wire packet of cb bytes: its time stamp and its PktNumBundles(cb) bundles, which
 * pdp must have room for. Returns the number of bundles unpacked (0 for a null pointer). */
QEL_API USHORT PktUnpackDataPacket(DATAPACKET* pdp, const void* pWire, USHORT cb);

QEL_EXTERN_C_END
/* end: pktutil */

/* ---------------------------------------------------------------------------------------------
 * Byte-stream compression (compress)
 * ------------------------------------------------------------------------------------------- */

QEL_EXTERN_C_BEGIN

/* A lossless byte-buffer compressor: run-length items and LZ77 back-references (offsets 3 to
 * 4098) found through a caller-owned hash table, in the coded format of Ross Data Compression.
 * The stream is a sequence of groups: a 16-bit control word, then up to 16 items, bit 15
 * describing the first (0 a literal byte, 1 a coded item). The control word is stored in the
 * host's byte order at whatever position it falls, so a stream is read back on a host of the
 * writer's byte order. The stream does not record the uncompressed length. */
#define CMP_OK 0
#define CMP_STORED_SHORT 1    /* input of 18 bytes or less: copied unchanged */
#define CMP_STORED 2          /* input does not compress: copied unchanged */
#define CMP_ERR_CORRUPT 3     /* the stream ends inside an item or refers back before the output */
#define CMP_ERR_OUTPUT_FULL 4 /* the output capacity is exhausted */
#define CMP_ERR_ARGUMENT 5    /* a null pointer, or no hash entries */
#define CMP_HASH_ENTRIES 4096 /* the hash has 12 bits: more entries are never used */

/* Compresses cbIn bytes into pOut, which must hold cbIn bytes (the result never exceeds the
 * input). apbHash holds cHashEntries positions (a power of two, normally CMP_HASH_ENTRIES);
 * clear it to null before every call. Returns CMP_OK with the compressed size in *pcbOut,
 * CMP_STORED_SHORT or CMP_STORED with a verbatim copy and *pcbOut = cbIn (the caller keeps the
 * copy and does not decompress it), or CMP_ERR_ARGUMENT. */
QEL_API LONG CmpCompressBuffer(const void* pIn, ULONG cbIn, const BYTE** apbHash, ULONG cHashEntries,
                               void* pOut, ULONG* pcbOut);
/* Decompresses cbIn bytes of a stream into pOut and stores the number of bytes produced in
 * *pcbOut. pOut must be large enough for the uncompressed data: this call cannot check it, so
 * use CmpDecompressBufferBounded for data that may not be what its caller expects. Never reads
 * beyond the input. Returns CMP_OK, CMP_ERR_CORRUPT (with the bytes produced before the fault)
 * or CMP_ERR_ARGUMENT. */
QEL_API LONG CmpDecompressBuffer(const void* pIn, ULONG cbIn, void* pOut, ULONG* pcbOut);
/* The same, writing at most cbOutMax bytes: CMP_ERR_OUTPUT_FULL when the stream holds more, with
 * *pcbOut the bytes produced up to then. */
QEL_API LONG CmpDecompressBufferBounded(const void* pIn, ULONG cbIn, void* pOut, ULONG cbOutMax,
                                        ULONG* pcbOut);

QEL_EXTERN_C_END
/* end: compress */

/* ---------------------------------------------------------------------------------------------
 * X-block decompression (xblock)
 * ------------------------------------------------------------------------------------------- */

QEL_EXTERN_C_BEGIN

/* An X-block is 4104 big-endian bytes: a 72-byte header (start time at offset 24 and end time
 * at offset 56, both REALTIME) and 63 frames of sixteen 32-bit words carrying first
 * differences. Word 0 of a frame holds sixteen 2-bit codes, position 0 in the two highest
 * bits; the data word i of a frame (words 1 to 15, and words 3 to 15 in frame 0, whose words 1
 * and 2 are the reference value X0 and the last sample Xn) takes its code from position i + 1.
 * Codes: 0 nothing, 1 four signed 8-bit differences, 2 two signed 16-bit differences, 3 one
 * signed 32-bit difference. The block's first difference is never applied and X0 is not
 * produced: the samples are X0 + d2, X0 + d2 + d3, ..., the last of which must equal Xn. */
#define XBL_BLOCK_BYTES 4104
#define XBL_HEADER_BYTES 72
#define XBL_FRAMES 63
#define XBL_MAX_SAMPLES 3771 /* 943 data words of four differences, less the first */
#define XBL_ERR_CHECK 25200  /* the last sample differs from Xn */

/* Decodes the block's frames into alSamples (null: count only) and adds one to *pulCount per
 * sample; the counter is not reset first. Returns 0, or XBL_ERR_CHECK when the last value
 * differs from Xn (also for a null block). alSamples needs room for XBL_MAX_SAMPLES. */
QEL_API ULONG XblDecompressXBlock(const void* pXBlock, ULONG* pulCount, LONG* alSamples);
/* Decodes one data word: pWord addresses its 4 bytes as stored in the block (big-endian);
 * ulCode is its 2-bit code (other values decode nothing). Each difference is added to
 * *plValue, the value is stored at *pplOut (when pplOut and *pplOut are not null, advancing
 * *pplOut) and *pulCount (when not null) is incremented. While fFirstPassed is FALSE the
 * word's first difference is skipped (a code-3 word entirely). Returns 0. */
QEL_API ULONG XblDecompressSubFrame(ULONG ulCode, const void* pWord, LONG* plValue, ULONG* pulCount,
                                    LONG** pplOut, BOOL fFirstPassed);

QEL_EXTERN_C_END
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
