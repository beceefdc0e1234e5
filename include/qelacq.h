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

QEL_EXTERN_C_BEGIN

/* A Y-file part: the station's identity, location, parameters and response file, the database
 * keys of station and series, the series' time span and, in a Y-file proper, its samples.
 * Every record is stored in the file exactly as laid out here, in the writer's byte order. */

/* Station code: station, location and channel, blank padded; its text form is "STA.LO.CHN". */
typedef struct STNID {
    CHAR Station[5];
    CHAR Location[2];
    CHAR Channel[3];
} STNID;

/* Tag type 1. The field "Stn.Loc.Chn" is StnLocChn. */
typedef struct STNINFO {
    CHAR UpdateFlags[8];
    STNID StnLocChn;
    CHAR NetworkId[51];
    CHAR SiteName[61];
    CHAR Comment[31];
    CHAR SensorType[51];
    CHAR DataFormat[7];
} STNINFO;

/* Tag type 2. */
typedef struct STNLOCATION {
    CHAR UpdateFlags[8];
    float Latitude;
    float Longitude;
    float Elevation;
    float Depth;
    float Azimuth;
    float Dip;
} STNLOCATION;

/* Tag type 3. */
typedef struct STNPARAMETERS {
    CHAR UpdateFlags[16];
    REALTIME InfoStartTime;
    REALTIME InfoEndTime;
    float Sensitivity;
    float SensFreq;
    float SampleRate;
    float MaxClkDrift;
    CHAR SensUnits[24];
    CHAR CalibUnits[24];
    CHAR ChanFlags[27];
    CHAR UpdateFlag[1];
    CHAR Filler[4];
} STNPARAMETERS;

/* Database key: tag type 4 for the station, 6 for the series. */
typedef struct DATABASE {
    CHAR Update[8];
    REALTIME Date;
    CHAR Key[16];
} DATABASE;

/* Tag type 5. */
typedef struct SERIESINFO {
    CHAR Update[16];
    REALTIME StartTime;
    REALTIME EndTime;
    ULONG NumberSamples;
    LONG DCOffset;
    LONG MaxAmplitude;
    LONG MinAmplitude;
    CHAR Format[8];
    CHAR Reserved[8]; /* not described by any field */
} SERIESINFO;

/* Tag type 26: the name of the station's response file. Aligned to 4 when nested. */
typedef struct __attribute__((aligned(4))) STNRESPONSE {
    CHAR Update[8];
    CHAR PathName[260];
} STNRESPONSE;

/* Filled by the reader, never written: where the part came from and the byte order of its
 * Steim records ('M' or 'I'). */
typedef struct SERIESEXTRA {
    CHAR Update[8];
    ULONG FileLocation;    /* position of the part in its file */
    ULONG FileSubLocation; /* 0 */
    CHAR ByteOrder;
    CHAR PathName[260];
    CHAR Filler[3];
    CHAR Reserved[4];
} SERIESEXTRA;

/* The part in memory. Each reference is null when its record is absent; all of them name blocks
 * of the tracked allocator and are released by YflFree. Data holds NumberSamples signed 32-bit
 * samples (host order) or whole 4096-byte Steim records (as stored). */
typedef struct YFILE {
    CHAR Update[16];
    QEL_PTR32(STNINFO) StnInfo;
    QEL_PTR32(STNLOCATION) StnLocation;
    QEL_PTR32(STNPARAMETERS) StnParameters;
    QEL_PTR32(STNRESPONSE) StnResponse;
    QEL_PTR32(DATABASE) DatabaseSeries;
    QEL_PTR32(DATABASE) DatabaseStation;
    QEL_PTR32(SERIESINFO) SeriesInfo;
    QEL_PTR32(SERIESEXTRA) SeriesExtra;
    QEL_PTR32(void) Data;
} YFILE;

#ifdef __cplusplus
static_assert(sizeof(STNID) == 10 && alignof(STNID) == 1);
static_assert(offsetof(STNID, Location) == 5 && offsetof(STNID, Channel) == 7);
static_assert(sizeof(STNINFO) == 219 && alignof(STNINFO) == 1);
static_assert(offsetof(STNINFO, StnLocChn) == 8 && offsetof(STNINFO, NetworkId) == 18 &&
              offsetof(STNINFO, SiteName) == 69 && offsetof(STNINFO, Comment) == 130 &&
              offsetof(STNINFO, SensorType) == 161 && offsetof(STNINFO, DataFormat) == 212);
static_assert(sizeof(STNLOCATION) == 32 && alignof(STNLOCATION) == 4);
static_assert(offsetof(STNLOCATION, Latitude) == 8 && offsetof(STNLOCATION, Longitude) == 12 &&
              offsetof(STNLOCATION, Elevation) == 16 && offsetof(STNLOCATION, Depth) == 20 &&
              offsetof(STNLOCATION, Azimuth) == 24 && offsetof(STNLOCATION, Dip) == 28);
static_assert(sizeof(STNPARAMETERS) == 128 && alignof(STNPARAMETERS) == 8);
static_assert(offsetof(STNPARAMETERS, InfoStartTime) == 16 &&
              offsetof(STNPARAMETERS, InfoEndTime) == 24 &&
              offsetof(STNPARAMETERS, Sensitivity) == 32 && offsetof(STNPARAMETERS, SensFreq) == 36 &&
              offsetof(STNPARAMETERS, SampleRate) == 40 &&
              offsetof(STNPARAMETERS, MaxClkDrift) == 44 &&
              offsetof(STNPARAMETERS, SensUnits) == 48 && offsetof(STNPARAMETERS, CalibUnits) == 72 &&
              offsetof(STNPARAMETERS, ChanFlags) == 96 && offsetof(STNPARAMETERS, UpdateFlag) == 123 &&
              offsetof(STNPARAMETERS, Filler) == 124);
static_assert(sizeof(DATABASE) == 32 && alignof(DATABASE) == 8);
static_assert(offsetof(DATABASE, Date) == 8 && offsetof(DATABASE, Key) == 16);
static_assert(sizeof(SERIESINFO) == 64 && alignof(SERIESINFO) == 8);
static_assert(offsetof(SERIESINFO, StartTime) == 16 && offsetof(SERIESINFO, EndTime) == 24 &&
              offsetof(SERIESINFO, NumberSamples) == 32 && offsetof(SERIESINFO, DCOffset) == 36 &&
              offsetof(SERIESINFO, MaxAmplitude) == 40 &&
              offsetof(SERIESINFO, MinAmplitude) == 44 && offsetof(SERIESINFO, Format) == 48 &&
              offsetof(SERIESINFO, Reserved) == 56);
static_assert(sizeof(STNRESPONSE) == 268 && alignof(STNRESPONSE) == 4 && offsetof(STNRESPONSE, PathName) == 8);
static_assert(sizeof(SERIESEXTRA) == 284 && alignof(SERIESEXTRA) == 4);
static_assert(offsetof(SERIESEXTRA, FileLocation) == 8 &&
              offsetof(SERIESEXTRA, FileSubLocation) == 12 && offsetof(SERIESEXTRA, ByteOrder) == 16 &&
              offsetof(SERIESEXTRA, PathName) == 17 && offsetof(SERIESEXTRA, Filler) == 277 &&
              offsetof(SERIESEXTRA, Reserved) == 280);
static_assert(sizeof(YFILE) == 52 && offsetof(YFILE, StnInfo) == 16 &&
              offsetof(YFILE, StnResponse) == 28 && offsetof(YFILE, SeriesInfo) == 40 &&
              offsetof(YFILE, Data) == 48);
#endif

/* Tag types of a Y-file part. */
#define YFL_TAG_HEADER_INT 0
#define YFL_TAG_STNINFO 1
#define YFL_TAG_STNLOCATION 2
#define YFL_TAG_STNPARAMETERS 3
#define YFL_TAG_DBSTATION 4
#define YFL_TAG_SERIESINFO 5
#define YFL_TAG_DBSERIES 6
#define YFL_TAG_INT32 7
#define YFL_TAG_HEADER_STEIM 22
#define YFL_TAG_STEIM 23
#define YFL_TAG_STNRESPONSE 26
#define YFL_TAG_HEADER_HEADERLESS 30

/* Part flags of the write and read functions. */
#define YFL_INT 1        /* integer kind: header type 0; read: load station and series */
#define YFL_INTDATA 2    /* samples as signed 32-bit integers (type 7) */
#define YFL_STEIM 4      /* Steim kind: header type 22; read: load station and series */
#define YFL_STEIMDATA 8  /* samples as 4096-byte Steim records (type 23) */
#define YFL_HEADERLESS 16 /* no header tag (the part inside a ring-buffer file) */

#define YFL_STEIM_RECORD 4096

#define YFL_ERR_READ 25150     /* a record or the samples could not be read in full */
#define YFL_ERR_WRITE 25151    /* samples could not be written */
#define YFL_ERR_MEMORY 25152   /* out of memory */
#define YFL_ERR_SEEK 25153     /* a seek failed */
#define YFL_ERR_HEADER 25154   /* the part header has the wrong type for the flags */
#define YFL_ERR_OPEN 25155     /* the file could not be opened or created */

/* Writes the part at the current position: header tag (unless YFL_HEADERLESS), the records 1, 2,
 * 3, 4, 6, 5 (all six must be present), 26 when a response is present, then the samples when
 * asked. The header's second word becomes the bytes after it once samples are written.
 * TAG_ERR_NULLDATA for a null file or part (nothing written) and for a missing record (what
 * came before it is written). */
QEL_API ULONG YflWriteFilePart(FILE* pf, const YFILE* pyf, ULONG flFlags);
/* Creates (truncates) the file, writes the part, closes it. 25155 if it cannot be created (also
 * for a null path); a failed close is YFL_ERR_WRITE. */
QEL_API ULONG YflOpenWriteFilePart(PCSZ pszPath, const YFILE* pyf, ULONG flFlags);
/* Reads a part from the current position into *pyf (whose references are first set to null);
 * skip and count select samples (type 7) or Steim records (type 23), count 0 for all after the
 * skip. pszPath is recorded in SeriesExtra. On error every block read is released. The blocks
 * the references name come from MemAllocMem_ and are the caller's (YflFree releases them). A
 * null part is YFL_ERR_READ; a null file is YFL_ERR_READ with the references set to null. */
QEL_API ULONG YflReadFilePart(FILE* pf, PCSZ pszPath, YFILE* pyf, ULONG flFlags, ULONG ulSkip,
                              ULONG ulCount);
/* Opens the file for reading, reads the part, closes it. 25155 if it cannot be opened. */
QEL_API ULONG YflOpenReadFilePart(PCSZ pszPath, YFILE* pyf, ULONG flFlags, ULONG ulSkip,
                                  ULONG ulCount);
/* Releases every block the part names and sets each reference to null; *pyf stays. */
QEL_API void YflFree(YFILE* pyf);

/* Descriptors of the records. The YFILE's own descriptor lists its nine references (Data as
 * FT_PSZ, hidden: it holds binary samples); fdscYFILE is the root "Y File", one FT_STRUCT. */
QEL_API extern const SDSC sdscSTNID;
QEL_API extern const SDSC sdscSTNINFO;
QEL_API extern const SDSC sdscSTNLOCATION;
QEL_API extern const SDSC sdscSTNPARAMETERS;
QEL_API extern const SDSC sdscDATABASE;
QEL_API extern const SDSC sdscSERIESINFO;
QEL_API extern const SDSC sdscSTNRESPONSE;
QEL_API extern const SDSC sdscSERIESEXTRA;
QEL_API extern const SDSC sdscYFILE;
QEL_API extern const FDSC fdscYFILE;
/* Stores &sdscYFILE (when ppsdsc is not null) and returns &fdscYFILE. */
QEL_API const FDSC* YflGetDescriptor(const SDSC** ppsdsc);

QEL_EXTERN_C_END
/* end: yfile */

/* ---------------------------------------------------------------------------------------------
 * Ring-buffer files (rbf)
 * ------------------------------------------------------------------------------------------- */

QEL_EXTERN_C_BEGIN

/* The information record of a ring-buffer file: twelve 32-bit words, stored little-endian in the
 * file and held in host order in memory. */
typedef struct RBFINFO {
    ULONG ulIdent;        /* the creator's identification word, stored only */
    ULONG ulInfoPos;      /* position of this record in the file */
    ULONG ulCalibPos;     /* position of the calibration table's data */
    ULONG ulLabelPos;     /* position of the label table's data */
    ULONG ulSohSlots;     /* slots in each state-of-health table: 12 */
    ULONG ulIndexPos;     /* position of the index of slot times */
    ULONG ulPacketPos;    /* position of the packet area */
    ULONG ulPacketSize;   /* bytes per packet (low 16 bits) */
    ULONG ulCapacity;     /* packet slots */
    ULONG ulOldest;       /* slot of the oldest packet; the capacity when empty */
    ULONG ulNewest;       /* slot of the newest packet; the capacity when empty */
    ULONG ulLastSequence; /* sequence number of the last packet added */
} RBFINFO;
#ifdef __cplusplus
static_assert(sizeof(RBFINFO) == 48 && offsetof(RBFINFO, ulPacketSize) == 28 &&
              offsetof(RBFINFO, ulLastSequence) == 44);
#endif

/* The control block of an open ring-buffer file. Owned by the library: callers may read it
 * (the information record comes first), never change it. */
typedef struct RBF {
    RBFINFO rbfinfo;
    PSZ pszPath;
    FILE* pf;
    YFILE* pyf; /* cached Y-file part, null until RbfGetRingBufferHeader loads it */
    ULONG ulWrapType;
    /* append buffer */
    ULONG cAppendRoom, cAppendHeld;
    BYTE* pbAppendPackets;
    ULONG cAppendIndexRoom, cAppendIndexHeld;
    BYTE* pbAppendIndex; /* little-endian index times */
    /* insert buffer */
    ULONG cInsertRoom, ulInsertFirst, cInsertHeld;
    BYTE* pbInsertPackets;
    BYTE* pbInsertIndex;
    /* read buffer */
    ULONG cReadRoom, ulReadFirst, cReadHeld, ulReadCurrent;
    BYTE* pbReadPackets;
    /* index cache (host order) */
    ULONG cIndexRoom, ulIndexFirst, cIndexHeld;
    ULONG* pulIndex;
    /* statistics: index entries handed to the search (cache hits included) */
    ULONG cIndexLookups;
    /* the writer's handle: the information record as the file holds it, which is what readers
     * are told (it lags behind rbfinfo while the append buffer holds index times) */
    RBFINFO rbfinfoFile;
    ULONG fWriter; /* nonzero for the handle of RbfCreateRingBuffer */
    /* a reader's re-check: index times read before and after a run of packets (2 x cReadRoom),
     * the oldest slot of the record read after the last run (the capacity: none of the
     * reader's slots is left) */
    ULONG* pulReadCheck;
    ULONG ulFreshOldest;
    /* statistics: packets read but not handed out because the writer had taken their slots back
     * or their bytes changed while they were read */
    ULONG cRechecksFailed;
    /* a reader's index through a read-only shared mapping of the file (null: read with pread):
     * pbIndexMap points at slot 0's time in the mapping of cbMap bytes at pvMap, which ends at
     * file position ulMapEnd; fMapChecked is set once the call in progress has found the file
     * still that long */
    const BYTE* pbIndexMap;
    void* pvMap;
    size_t cbMap;
    ULONG ulMapEnd;
    ULONG fMapChecked;
    /* the writer's append buffer: bytes of its first packet already in the file (a flush ends
     * its write at a page boundary of the file, the rest of the page stays held), and the
     * sequence number of the last packet that is wholly in the file */
    ULONG cbAppendWritten;
    ULONG ulAppendSeqWritten;
} RBF;
typedef RBF* HRBF;

#define RBF_TAG_HEADER_43 43 /* ring-buffer header kind chosen by a nonzero flag */
#define RBF_TAG_HEADER_44 44 /* ring-buffer header kind chosen by a zero flag */
#define RBF_TAG_INFO 31
#define RBF_TAG_INDEX 32
#define RBF_TAG_PACKETS 33
#define RBF_TAG_LABELS 39
#define RBF_TAG_CALIB 40
#define RBF_TAG_FILLER 42

#define RBF_DEFAULT_FILESIZE 0x500000u
#define RBF_SOH_SLOTS 12
#define RBF_SOH_BYTES 17

#define RBF_ERR_SEEK 25100
#define RBF_ERR_WRITE 25101
#define RBF_ERR_OPEN 25102
#define RBF_ERR_READ 25103
#define RBF_ERR_REMOVE 25104
#define RBF_ERR_NOTRBF 25105  /* not a ring-buffer file of the requested kind */
#define RBF_ERR_NOPACKET 25106 /* no such packet or slot; window exhausted */
#define RBF_ERR_NULL 25107     /* null handle */
#define RBF_ERR_FULL 25108     /* full and the wrap type forbids overwriting */
#define RBF_ERR_SOHSLOT 25109  /* state-of-health slot out of range */
#define RBF_ERR_NULLYFILE 25111

/* Lifecycle. fKind43 selects the header tag type: nonzero 43, zero 44. */
QEL_API ULONG RbfCreateRingBuffer(PCSZ pszPath, ULONG ulFileSize, ULONG ulIdent, USHORT usPacketSize,
                                  const YFILE* pyf, HRBF* phrbf, BOOL fKind43);
QEL_API ULONG RbfOpenRingBuffer(PCSZ pszPath, HRBF* phrbf, BOOL fKind43);
QEL_API ULONG RbfCloseRingBuffer(HRBF hrbf);
QEL_API ULONG RbfResetRingBuffer(HRBF hrbf);
QEL_API ULONG RbfReadInfo(HRBF hrbf);
QEL_API ULONG RbfSetWrapType(HRBF hrbf, ULONG ulWrapType);
QEL_API ULONG RbfGetRingBufferHeader(HRBF hrbf, RBFINFO* prbfinfo, YFILE** ppyf);
QEL_API ULONG RbfGetYFileHeader(HRBF hrbf, YFILE* pyf);
QEL_API ULONG RbfGetPacketSize(HRBF hrbf);
QEL_API ULONG RbfPacketCount(HRBF hrbf);

/* Writing. */
QEL_API ULONG RbfSetAppendBuffer(HRBF hrbf, ULONG cbSize, ULONG ulIndexFactor);
QEL_API ULONG RbfSetInsertBuffer(HRBF hrbf, ULONG cbSize);
QEL_API ULONG RbfAddPacket(HRBF hrbf, const void* pPacket);
QEL_API ULONG RbfInsertPacket(HRBF hrbf, const void* pPacket, ULONG ulSlot);
QEL_API ULONG RbfFlushAppendBuffer(HRBF hrbf);
QEL_API ULONG RbfFlushInsertBuffer(HRBF hrbf);

/* Reading. Times are whole seconds of REALTIME. */
QEL_API ULONG RbfSetReadBuffer(HRBF hrbf, ULONG cbSize);
QEL_API ULONG RbfSetIndexBuffer(HRBF hrbf, ULONG cbSize);
QEL_API ULONG RbfGetPacket(HRBF hrbf, void* pPacket, ULONG ulSlot);
QEL_API ULONG RbfGetNextPacket(HRBF hrbf, void* pPacket);
QEL_API ULONG RbfGetIndexTime(HRBF hrbf, ULONG ulSlot, ULONG* pulTime);
QEL_API ULONG RbfGetStartTime(HRBF hrbf);
QEL_API ULONG RbfExtractFirstPacket(HRBF hrbf, void* pPacket, ULONG ulStart, ULONG ulEnd);
QEL_API ULONG RbfExtractNextPacket(HRBF hrbf, void* pPacket, ULONG ulStart, ULONG ulEnd);

/* State-of-health tables: 12 slots of 17 bytes each. */
QEL_API ULONG RbfAddSohLabel(HRBF hrbf, USHORT usSlot, PCSZ pszLabel);
QEL_API ULONG RbfGetSohLabel(HRBF hrbf, USHORT usSlot, void* pLabel);
QEL_API ULONG RbfAddSohCal(HRBF hrbf, const void* pCal);
QEL_API ULONG RbfGetSohCal(HRBF hrbf, USHORT usSlot, void* pCal);

QEL_EXTERN_C_END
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

/* Every call on a null handle returns RNG_ERR_NULL (RngResetRingBuffer does nothing). A handle
 * owns its open file and everything it hands out (the Y-file part, the index); all of it is
 * released by RngCloseRingBuffer. Blocks are RNG_BLOCK_SIZE bytes, start and end times are
 * read big-endian from their offsets 24 and 56 in the block's header. */

/* Opens the ring file for writing, creating it when needed: an existing ring of the same
 * capacity (any capacity for a size of 0) is kept with its blocks and its own Y-file part (pyf
 * is then not written); any other file is removed and a new ring of ulFileSize bytes (rounded
 * down to even; 0: RNG_DEFAULT_SIZE) is made with the part pyf. *phrng is the writer's handle,
 * null on failure. RNG_ERR_NULL for a null phrng; RNG_ERR_OPEN for a null path or part or a
 * size too small for one slot; RNG_ERR_REMOVE when the unusable file cannot be removed. */
QEL_API ULONG RngCreateRingBuffer(PCSZ pszPath, ULONG ulFileSize, struct YFILE* pyf, HRNG* phrng);
/* Opens a ring for reading: the handle keeps the ring state of this moment. RNG_ERR_OPEN when
 * the file cannot be opened (also a null path), RNG_ERR_NOTRING when its tags or its record do
 * not describe a ring inside the file. */
QEL_API ULONG RngOpenRingBuffer(PCSZ pszPath, HRNG* phrng);
/* A writer's handle first writes its waiting index entries and the record (errors ignored).
 * Frees the handle and everything it handed out. Always 0. */
QEL_API ULONG RngCloseRingBuffer(HRNG hrng);
/* Empties the ring and writes the empty record; waiting index entries are dropped. On a
 * reader's handle only the handle's own state is emptied (its file is read-only). */
QEL_API void RngResetRingBuffer(HRNG hrng);
/* Appends a block in the next slot. Once the newest slot is the last one, fWrap FALSE refuses
 * with RNG_ERR_FULL and TRUE starts again at slot 0, dropping the oldest block. A null block or
 * a reader's handle is RNG_ERR_WRITE; when the block cannot be written the ring state is
 * unchanged. */
QEL_API ULONG RngAddXBlock(HRNG hrng, const void* pXBlock, BOOL fWrap);
/* The handle's ring state (kept since the open, as the handle has changed it; not read again)
 * and the ring's Y-file part, read on the first call and cached in the handle: the caller must
 * neither change nor free it, and it lives until the close. *ppyf is null on failure. */
QEL_API ULONG RngGetRingBufferHeaderInfo(HRNG hrng, RNGINFO* pInfo, struct YFILE** ppyf);
/* Loads the index once per handle. The index handed out holds one start time per slot, in
 * host order. In a reader's handle the load also drops from the ring state the oldest blocks
 * that the writer has overwritten since the open, so that state and index name the same blocks;
 * the extractions hand out only blocks that were whole when read and are the ones the index
 * names, and pass over those the writer took back meanwhile. The index belongs to the handle
 * (not to be freed) and is not read again: later blocks of the writer are not in it.
 * RNG_ERR_NOTRING when the index tag does not lie where the record says. */
QEL_API ULONG RngGetRingBufferIndex(HRNG hrng, REALTIME** pprtIndex);
/* Copies into pXBlock the first block, oldest first, that overlaps [rtStart, rtEnd] and makes
 * it the current one; RNG_ERR_NOBLOCK when there is none or the ring is empty. Loads the index
 * first if needed. */
QEL_API ULONG RngExtractXBlockFirst(HRNG hrng, REALTIME rtStart, REALTIME rtEnd, void* pXBlock);
/* The block after the current one (see above); RNG_ERR_NOBLOCK at the newest block and before
 * any RngExtractXBlockFirst succeeded. */
QEL_API ULONG RngExtractXBlockNext(HRNG hrng, REALTIME rtStart, REALTIME rtEnd, void* pXBlock);
/* Reads the slot's whole block, or its 72-byte header, as the file holds it now. Neither checks
 * that the slot is below the capacity or announced, nor (in a reader's handle) that the writer
 * was not rewriting it meanwhile: a slot at or past the capacity is read wherever the file still
 * has bytes there, and fails with RNG_ERR_READ only where it ends. A null buffer: RNG_ERR_READ. */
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

/* Every call on a null handle returns LOG_ERR_NULL. A handle owns its open file, its entry
 * cache and its header copy; LogCloseLogBuffer releases them. A handle's header is the one read
 * when it was opened, changed only by its own LogAddEntry: a reader never sees entries added
 * after its open. */

/* Opens the log buffer for writing, creating it when needed. An existing log buffer is kept
 * with its entries when it has this entry size and, where given, this capacity (ulFileSize not
 * 0), identification (not 0) and name (not empty); any other file is removed and a new one of
 * ulFileSize bytes (0: LOG_DEFAULT_SIZE) made. Names are cut to 11 characters. LOG_ERR_OPEN for
 * a null path or phlog (not LOG_ERR_NULL), an entry size of 0 or a file too small for one
 * entry; LOG_ERR_REMOVE when the unusable file cannot be removed. *phlog null on failure. */
QEL_API ULONG LogCreateLogBuffer(PCSZ pszPath, ULONG ulFileSize, ULONG ulIdent, PCSZ pszName,
                                 USHORT usEntrySize, HLOG* phlog);
/* Opens a log buffer for reading (with the entry cache of the walk). LOG_ERR_OPEN when the
 * file cannot be opened (also for a null path), LOG_ERR_NOTLOG when its tags or header do not
 * describe a log buffer inside the file. */
QEL_API ULONG LogOpenLogBuffer(PCSZ pszPath, HLOG* phlog);
/* Frees the handle and closes its file. Always 0. */
QEL_API ULONG LogCloseLogBuffer(HLOG hlog);
/* Writes usEntrySize bytes from pEntry in the slot after the newest (dropping the oldest when
 * full), then the header. LOG_ERR_WRITE for a null entry and on a reader's handle; after a
 * failed write the handle's header is unchanged. */
QEL_API ULONG LogAddEntry(HLOG hlog, const void* pEntry);
/* Reads the header of the file as it is now. LOG_ERR_READ for a null pHeader, LOG_ERR_OPEN for a
 * file that cannot be opened, LOG_ERR_NOTLOG as LogOpenLogBuffer. */
QEL_API ULONG LogGetLogBufferHeaderInfo(PCSZ pszPath, LOGHEADER* pHeader);
/* The walk hands out 16-byte entries, oldest first. The walk and LogGetEntry read slot i at
 * 16 x i bytes into the entry area whatever the buffer's entry size: they fit buffers of
 * 16-byte entries only. LOG_ERR_NOENTRY after the newest entry and for an empty buffer;
 * LOG_ERR_READ for a null buffer. LogGetEntry: any slot below the capacity, announced or not. */
QEL_API ULONG LogExtractFirstEntry(HLOG hlog, void* pEntry16);
QEL_API ULONG LogExtractNextEntry(HLOG hlog, void* pEntry16);
QEL_API ULONG LogGetEntry(HLOG hlog, ULONG ulSlot, void* pEntry16);
/* Reads the entries of slots ulFirst..ulLast (wrapping at the end of the area when ulFirst >
 * ulLast) into pBuffer, which holds that many entries of the buffer's entry size. The First call
 * opens the file and hands out a reading handle (none on failure); Next reads further runs with
 * it and closes its file on a failed read, after which every run fails with LOG_ERR_READ and the
 * handle must still be closed. A slot at or above the capacity or a null buffer is LOG_ERR_READ. */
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

QEL_EXTERN_C_BEGIN

/* The event graph of an analysis and the records of pick files. Every record below is stored in
 * a pick file exactly as laid out here, in the writer's byte order, after a 16-byte tag. The
 * fields lie in descriptor order without implicit gaps; list, pointer and identity fields are
 * 4-byte words: lists and pointers are Ptr32 references to blocks of the tracked allocator,
 * identity words (SelfPtr, PreferredSolution, ASSOCIATION.PickPtr) are the raw references of
 * the records they name (Ptr32<T>::FromRef turns one back into a pointer).
 *
 * Member names are the field names without their non-alphanumeric characters ("Log(A/T)" is
 * LogAT, "Stn.Loc.Chn" is StnLocChn). A name that occurs twice in one record keeps it for the
 * first field and gets the suffix 2 for the second: SOLUTION.Magnitude (the value) and
 * SOLUTION.Magnitude2 (the list of MAGNITUDE records); STNLOC.Unused and STNLOC.Unused2.
 * FT_BOOL16 fields are USHORT (0 FALSE, 1 TRUE); one-character FT_CHARS fields are CHAR.
 *
 * The graph: an event list is an LST of EVENT records. An EVENT owns its Pick list (PICK),
 * its Solution list (SOLUTION) and its Comment list (COMMENTS). A SOLUTION owns Association
 * (ASSOCIATION), Magnitude2 (MAGNITUDE) and Comment (COMMENTS) lists and optionally one
 * HYPOPARAMETERS and one LOCPARAMETERS record; EventPtr points back to its event and
 * CrustalModelPtr to the CRUSTALMODEL named by CrustalModel. An ASSOCIATION joins one pick of
 * the event (PickPtr) to its solution (SolutionPtr); the pick's AssociationPtr points back.
 * Unassociated picks are a list of PICK records of their own, station parameters a list of
 * STNLOC (each owning its HYPOSTNLOC and LOCSTNLOC), crustal models a list of CRUSTALMODEL
 * (each owning its Layer list of CRUSTALLAYER). Every list is created with LstNewList(0) and
 * grows with LstInsert(LST_AT_END); every record comes from MemAllocMem_ (zero-filled).
 *
 * The first word of EVENT (Present) and of PICK (Reserved) tells which parts a reader filled:
 * 1 the A part, 2 the B part. Two picks are the same pick when their StnLocChn are equal byte
 * for byte, their ArrivalTime values differ by less than 0.00001 s and their Phase strings are
 * equal. EMERGENCE: "None" 0, "Slow" 1, "Sharp" 2. LANGUAGE: "English" 0, "French" 1,
 * "Spanish" 2, "Internal" 3. */

typedef struct EVENT EVENT;
typedef struct PICK PICK;
typedef struct SOLUTION SOLUTION;
typedef struct ASSOCIATION ASSOCIATION;
typedef struct STNLOC STNLOC;
typedef struct HYPOSTNLOC HYPOSTNLOC;
typedef struct LOCSTNLOC LOCSTNLOC;
typedef struct HYPOPARAMETERS HYPOPARAMETERS;
typedef struct LOCPARAMETERS LOCPARAMETERS;
typedef struct CRUSTALMODEL CRUSTALMODEL;

/* ----- location parameters ----- */

typedef struct __attribute__((aligned(8))) HYPOCARDHDR {
    CHAR Update[8];
    CHAR Title[46];
    CHAR Filler[2];
} HYPOCARDHDR;

typedef struct __attribute__((aligned(8))) HYPOCARDRST {
    CHAR Update[8];
    float Test[13];
    CHAR Filler[4];
} HYPOCARDRST;

typedef struct __attribute__((aligned(8))) HYPOCARDCTL {
    CHAR Update[32];
    float TrialFocalDepth;
    float DistanceWeightOne;
    float DistanceWeightZero;
    float RatioOfPToS;
    float LatitudeMinutes;
    float LongitudeMinutes;
    USHORT PreferredModel;
    USHORT EarthQuakeQuality;
    USHORT CheckMissingData;
    USHORT MinimumFMReadings;
    USHORT PunchOutput;
    USHORT EarthquakeMagType;
    USHORT NumberOfSystemResponses;
    USHORT PrintOutput;
    USHORT RMSCalculation;
    USHORT AzimuthalWeighting;
    USHORT StationSorting;
    USHORT NewPage;
    USHORT UseTrialCoordinates;
    USHORT LatitudeDegrees;
    USHORT LongitudeDegrees;
    CHAR Selection;
    CHAR PathName[260];
    CHAR Filler[5];
} HYPOCARDCTL;

typedef struct __attribute__((aligned(8))) HYPOCARDINS {
    CHAR Update[8];
    float TrialFocalDepth;
    USHORT UseSData;
    USHORT FixDepth;
    CHAR InstructionCards[5];
    CHAR Filler[3];
} HYPOCARDINS;

typedef struct __attribute__((aligned(8))) HYPOCARDADI {
    CHAR Update[16];
    float TrialFocalDepth;
    float TrialLatitudeMinutes;
    float TrialLongitudeMinutes;
    USHORT UseSData;
    USHORT FixDepth;
    USHORT TrialLatitudeDegrees;
    USHORT TrialLongitudeDegrees;
    CHAR InstructionCards[5];
    CHAR Filler[7];
} HYPOCARDADI;

typedef struct HYPOCARDFIX {
    CHAR Update[8];
    REALTIME FixOriginTime;
    float FixLatitude;
    float FixLongitude;
    float FixDepth;
    CHAR Filler[4];
} HYPOCARDFIX;

/* Tag type 16: the parameter cards of the first location program ("Hypo71"). */
struct HYPOPARAMETERS {
    CHAR Update[16];
    HYPOCARDHDR HeaderCard;
    HYPOCARDRST ResetCard;
    HYPOCARDCTL ControlCard;
    HYPOCARDINS InsCard;
    HYPOCARDADI AddCard;
    HYPOCARDFIX FixCard;
    CHAR Station[10];
    CHAR PathName[260];
    CHAR Filler[2];
};

/* Tag type 21: the parameters of the second location program ("LOC"). */
struct LOCPARAMETERS {
    CHAR Update[32];
    REALTIME FixOriginTime;
    float MnIntercept;
    float MnDistanceFactor;
    float MnPeriodFactor;
    float MnMinDistance;
    float IterationStopValue;
    float MaxNumIterations;
    float MaxPnDistance;
    float MaxMlDistance;
    float MaxMnDistance;
    float MinMnPeriod;
    float MaxMnPeriod;
    float MaxAzimuthGap;
    float Weights[4];
    float StartingFocalDepth;
    float FixLatitude;
    float FixLongitude;
    float FixDepth;
    USHORT PrimeMagnitude;
    USHORT UseStartPoint;
    USHORT EqualWeights;
    USHORT MagnitudeCode;
    USHORT HypoSimulation;
    USHORT AddTimeCorrections;
    USHORT Fix;
    CHAR PathName[260];
    CHAR Filler[6];
};

/* ----- crustal models and station parameters (4-byte aligned records) ----- */

#pragma pack(push, 4)
/* Tag type 10; its layers follow as type-11 records. Name is the key (at most 20 characters). */
struct CRUSTALMODEL {
    CHAR Update[8];
    DATABASE Database;
    QEL_PTR32(LST) Layer;
    CHAR Name[21];
    CHAR Filler[15];
};

/* Tag type 18, followed by its type-19 and type-20 records. StnLocChn is the key. The Unused
 * words are neither set nor followed. */
struct STNLOC {
    CHAR Update[16];
    DATABASE Database;
    float Latitude;
    float Longitude;
    float Elevation;
    float ResponseFactor;
    QEL_PTR32(HYPOSTNLOC) Hypo71;
    QEL_PTR32(LOCSTNLOC) LOC;
    QEL_PTR32(void) Unused;
    QEL_PTR32(void) Unused2;
    CHAR ResponseFileName[9];
    STNID StnLocChn;
    CHAR Filler[5];
};
#pragma pack(pop)

/* Tag type 11. */
typedef struct CRUSTALLAYER {
    CHAR Update[8];
    float Depth;
    float PVelocity;
    float SVelocity;
    CHAR Filler[4];
} CRUSTALLAYER;

/* Tag type 19. */
struct HYPOSTNLOC {
    CHAR Update[16];
    float FMagCorrection;
    float XMagCorrection;
    float Delay1;
    float Delay2A;
    float Delay2B;
    ULONG Unused;
    ULONG Spare1;
    ULONG Spare2;
    CHAR Filler[8];
};

/* Tag type 20. */
struct LOCSTNLOC {
    CHAR Update[16];
    float TransmissionDelay;
    float ClockDriftDelay;
    float SiteDelay;
    ULONG Spare1;
    ULONG Spare2;
    ULONG Spare3;
    ULONG Spare4;
    USHORT MagnitudeCode;
    USHORT Type;
    CHAR Filler[8];
};

/* ----- events, picks, solutions ----- */

/* Tag type 12. Name (at most 50 characters) is the event's key. PreferredSolution is the
 * identity of the preferred solution; after reading, the reference of that SOLUTION. */
typedef struct EVENTA {
    CHAR Update[32];
    REALTIME Time;
    DATABASE Database;
    float Latitude;
    float Longitude;
    float Depth;
    float Magnitude;
    QEL_PTR32(LST) Pick;
    ULONG PreferredSolution;
    QEL_PTR32(SOLUTION) ActiveSolution;
    QEL_PTR32(LST) Solution;
    QEL_PTR32(void) Collection;
    QEL_PTR32(LST) Comment;
    USHORT NumberofAssocEvents;
    USHORT Region;
    USHORT LocalRegion;
    USHORT Final;
    USHORT Felt;
    USHORT FocMecEntry;
    USHORT IntensityStudy;
    USHORT MomentEntry;
    USHORT ExplosionEntry;
    USHORT ReferenceEntry;
    CHAR Name[51];
    CHAR EarthquakeType;
    CHAR Nation[11];
    CHAR PathName[260];
    CHAR Filler[9];
} EVENTA;

/* Tag type 28. */
typedef struct EVENTB {
    CHAR Update[8];
    REALTIME EndTime;
    ULONG MaxTriggers;
    ULONG Reserved[5];
} EVENTB;

struct EVENT {
    ULONG Present[2];
    EVENTA EventAStruct;
    EVENTB EventBStruct;
};

/* Tag type 14 (a pick of an event) or 9 (an unassociated pick). SelfPtr is the pick's identity:
 * the writer stores the reference of the PICK there just before writing it. */
typedef struct PICKA {
    CHAR Update[48];
    REALTIME ArrivalTime;
    REALTIME PeriodStart;
    REALTIME CodaStart;
    DATABASE Database;
    DATABASE DatabaseGroup;
    float PeriodLength;
    float CodaLength;
    float TimeCorrection;
    float TransmissionDelay;
    float SiteDelay;
    float PhaseAmplitude;
    float AmplitudeFactor;
    float Azimuth;
    float Slowness;
    float LogAT;
    float SignalToNoise;
    float EmergentAngle;
    float CodaCutoffAmplitude;
    LONG MinAmplitude;
    LONG MaxAmplitude;
    QEL_PTR32(void) TracePtr;
    QEL_PTR32(ASSOCIATION) AssociationPtr;
    QEL_PTR32(STNLOC) StationParameters;
    ULONG SelfPtr;
    USHORT MagnitudeCode;
    USHORT TraceFiltered;
    USHORT Emergence;
    CHAR Phase[9];
    CHAR Quality;
    CHAR FirstMotion[5];
    CHAR PhaseType;
    CHAR Unused;
    CHAR DetectionQuality[4];
    CHAR LocationCode[3];
    CHAR Agency[11];
    CHAR Author[11];
    CHAR Source[11];
    CHAR Comment[21];
    CHAR TracePathName[260];
    CHAR DataFormat[6];
    STNID StnLocChn;
    CHAR Filler[4];
} PICKA;

/* Tag type 27 (a pick of an event) or 29 (an unassociated pick). */
typedef struct PICKB {
    CHAR Update[8];
    LONG TrigOnLTA;
    LONG PeakSTA;
    ULONG Unused[4];
} PICKB;

struct PICK {
    ULONG Reserved[2];
    PICKA PickAStruct;
    PICKB PickBStruct;
};

/* Tag type 15. SelfPtr is the solution's identity (set by the writer). */
struct SOLUTION {
    CHAR Update[56];
    REALTIME OriginTime;
    DATABASE Database;
    float Latitude;
    float Longitude;
    float Depth;
    float Magnitude;
    float RMSResidual;
    float EllipseMajor;
    float EllipseMinor;
    float EllipseVertical;
    float EllipseAzimuth;
    float ErrorTime;
    float ErrorLatitude;
    float ErrorLongitude;
    float ErrorDepth;
    float ErrorMagnitude;
    float ClosestStationDistance;
    QEL_PTR32(HYPOPARAMETERS) HypoParameters;
    QEL_PTR32(LOCPARAMETERS) LocParameters;
    QEL_PTR32(CRUSTALMODEL) CrustalModelPtr;
    QEL_PTR32(EVENT) EventPtr;
    ULONG SelfPtr;
    QEL_PTR32(LST) Association;
    QEL_PTR32(LST) Magnitude2; /* the field "Magnitude": the list of MAGNITUDE records */
    QEL_PTR32(LST) Comment;
    QEL_PTR32(void) ActiveMagnitude;
    QEL_PTR32(void) ActiveComment;
    USHORT NumberofStations;
    USHORT NumberofPhases;
    USHORT NumberofDepths;
    USHORT MaximumIntensity;
    USHORT MaxStationGap;
    USHORT NumberOfAmplitudes;
    USHORT Final;
    USHORT EqualWeighting;
    USHORT SolutionConverged;
    USHORT HypoSolution;
    USHORT EqualWeight;
    CHAR Name[51];
    CHAR DepthType;
    CHAR Quality[3];
    CHAR MagnitudeType[5];
    CHAR Author[11];
    CHAR Agency[11];
    CHAR Source[11];
    CHAR Program[11];
    CHAR IntensityScale;
    STNID ClosestStation;
    CHAR CrustalModel[21];
    CHAR Filler[2];
    ULONG AutoStatus;
};

/* Tag type 17. PickPtr is the identity of the pick in a file, its reference after reading. */
struct ASSOCIATION {
    CHAR Update[24];
    REALTIME CalculatedArrivalTime;
    DATABASE Database;
    float CalcWeight;
    float Weight;
    float TimeResidual;
    float EpicentreDistance;
    float EpicentreDelta;
    float EmergentAngle;
    float Azimuth;
    float Magnitude;
    float CodaMagnitude;
    float MagnitudeResidual;
    float CodaMagnitudeResidual;
    QEL_PTR32(SOLUTION) SolutionPtr;
    ULONG PickPtr;
    USHORT IgnoreAmplitude;
    USHORT IgnoreCoda;
    CHAR WeightFlag;
    CHAR CalculatedPhase[9];
    CHAR Octant[3];
    CHAR MagnitudeType[5];
    CHAR CodaMagnitudeType[5];
    CHAR Filler[9];
};

/* Tag type 13. Number is neither set nor read by this library. */
typedef struct MAGNITUDE {
    CHAR Update[16];
    DATABASE Database;
    float Magnitude;
    float ErrorMagnitude;
    USHORT NumberOfAmplitudes;
    USHORT Number;
    USHORT Primary;
    CHAR MagnitudeType[5];
    CHAR Quality;
    CHAR Agency[11];
    CHAR Filler[9];
} MAGNITUDE;

/* Tag type 24 (an event's comment) or 25 (a solution's). Number is neither set nor read. */
typedef struct COMMENTS {
    CHAR Update[8];
    DATABASE Database;
    USHORT Language;
    USHORT Number;
    CHAR Text[128];
    CHAR Filler[4];
} COMMENTS;

/* One entry of an event index (PikScanPickFile): the event's name and the file offset of its
 * type-12 tag. For PikReadPickFile, a name starting with '*' matches any event and offset 0
 * reads from the start of the file. */
typedef struct EVENTINDEX {
    CHAR szName[52];
    ULONG ulOffset;
} EVENTINDEX;

#ifdef __cplusplus
static_assert(sizeof(HYPOCARDHDR) == 56 && alignof(HYPOCARDHDR) == 8 && offsetof(HYPOCARDHDR, Title) == 8 &&
              offsetof(HYPOCARDHDR, Filler) == 54);
static_assert(sizeof(HYPOCARDRST) == 64 && alignof(HYPOCARDRST) == 8 && offsetof(HYPOCARDRST, Test) == 8 &&
              offsetof(HYPOCARDRST, Filler) == 60);
static_assert(sizeof(HYPOCARDCTL) == 352 && alignof(HYPOCARDCTL) == 8 &&
              offsetof(HYPOCARDCTL, TrialFocalDepth) == 32 && offsetof(HYPOCARDCTL, PreferredModel) == 56 &&
              offsetof(HYPOCARDCTL, LongitudeDegrees) == 84 && offsetof(HYPOCARDCTL, Selection) == 86 &&
              offsetof(HYPOCARDCTL, PathName) == 87 && offsetof(HYPOCARDCTL, Filler) == 347);
static_assert(sizeof(HYPOCARDINS) == 24 && alignof(HYPOCARDINS) == 8 && offsetof(HYPOCARDINS, UseSData) == 12 &&
              offsetof(HYPOCARDINS, InstructionCards) == 16 && offsetof(HYPOCARDINS, Filler) == 21);
static_assert(sizeof(HYPOCARDADI) == 48 && alignof(HYPOCARDADI) == 8 &&
              offsetof(HYPOCARDADI, TrialFocalDepth) == 16 && offsetof(HYPOCARDADI, UseSData) == 28 &&
              offsetof(HYPOCARDADI, InstructionCards) == 36 && offsetof(HYPOCARDADI, Filler) == 41);
static_assert(sizeof(HYPOCARDFIX) == 32 && alignof(HYPOCARDFIX) == 8 &&
              offsetof(HYPOCARDFIX, FixOriginTime) == 8 && offsetof(HYPOCARDFIX, FixDepth) == 24 &&
              offsetof(HYPOCARDFIX, Filler) == 28);
static_assert(sizeof(HYPOPARAMETERS) == 864 && alignof(HYPOPARAMETERS) == 8 &&
              offsetof(HYPOPARAMETERS, HeaderCard) == 16 && offsetof(HYPOPARAMETERS, ResetCard) == 72 &&
              offsetof(HYPOPARAMETERS, ControlCard) == 136 && offsetof(HYPOPARAMETERS, InsCard) == 488 &&
              offsetof(HYPOPARAMETERS, AddCard) == 512 && offsetof(HYPOPARAMETERS, FixCard) == 560 &&
              offsetof(HYPOPARAMETERS, Station) == 592 && offsetof(HYPOPARAMETERS, PathName) == 602 &&
              offsetof(HYPOPARAMETERS, Filler) == 862);
static_assert(sizeof(LOCPARAMETERS) == 400 && alignof(LOCPARAMETERS) == 8 &&
              offsetof(LOCPARAMETERS, FixOriginTime) == 32 && offsetof(LOCPARAMETERS, Weights) == 88 &&
              offsetof(LOCPARAMETERS, StartingFocalDepth) == 104 && offsetof(LOCPARAMETERS, PrimeMagnitude) == 120 &&
              offsetof(LOCPARAMETERS, Fix) == 132 && offsetof(LOCPARAMETERS, PathName) == 134 &&
              offsetof(LOCPARAMETERS, Filler) == 394);
static_assert(sizeof(CRUSTALMODEL) == 80 && alignof(CRUSTALMODEL) == 4 && offsetof(CRUSTALMODEL, Database) == 8 &&
              offsetof(CRUSTALMODEL, Layer) == 40 && offsetof(CRUSTALMODEL, Name) == 44 &&
              offsetof(CRUSTALMODEL, Filler) == 65);
static_assert(sizeof(CRUSTALLAYER) == 24 && alignof(CRUSTALLAYER) == 4 && offsetof(CRUSTALLAYER, Depth) == 8 &&
              offsetof(CRUSTALLAYER, Filler) == 20);
static_assert(sizeof(STNLOC) == 104 && alignof(STNLOC) == 4 && offsetof(STNLOC, Database) == 16 &&
              offsetof(STNLOC, Latitude) == 48 && offsetof(STNLOC, Hypo71) == 64 && offsetof(STNLOC, LOC) == 68 &&
              offsetof(STNLOC, Unused) == 72 && offsetof(STNLOC, Unused2) == 76 &&
              offsetof(STNLOC, ResponseFileName) == 80 && offsetof(STNLOC, StnLocChn) == 89 &&
              offsetof(STNLOC, Filler) == 99);
static_assert(sizeof(HYPOSTNLOC) == 56 && alignof(HYPOSTNLOC) == 4 && offsetof(HYPOSTNLOC, FMagCorrection) == 16 &&
              offsetof(HYPOSTNLOC, Unused) == 36 && offsetof(HYPOSTNLOC, Filler) == 48);
static_assert(sizeof(LOCSTNLOC) == 56 && alignof(LOCSTNLOC) == 4 && offsetof(LOCSTNLOC, SiteDelay) == 24 &&
              offsetof(LOCSTNLOC, MagnitudeCode) == 44 && offsetof(LOCSTNLOC, Type) == 46 &&
              offsetof(LOCSTNLOC, Filler) == 48);
static_assert(sizeof(EVENTA) == 464 && alignof(EVENTA) == 8 && offsetof(EVENTA, Time) == 32 &&
              offsetof(EVENTA, Database) == 40 && offsetof(EVENTA, Latitude) == 72 && offsetof(EVENTA, Pick) == 88 &&
              offsetof(EVENTA, PreferredSolution) == 92 && offsetof(EVENTA, ActiveSolution) == 96 &&
              offsetof(EVENTA, Solution) == 100 && offsetof(EVENTA, Collection) == 104 &&
              offsetof(EVENTA, Comment) == 108 && offsetof(EVENTA, NumberofAssocEvents) == 112 &&
              offsetof(EVENTA, Final) == 118 && offsetof(EVENTA, ReferenceEntry) == 130 &&
              offsetof(EVENTA, Name) == 132 && offsetof(EVENTA, EarthquakeType) == 183 &&
              offsetof(EVENTA, Nation) == 184 && offsetof(EVENTA, PathName) == 195 && offsetof(EVENTA, Filler) == 455);
static_assert(sizeof(EVENTB) == 40 && alignof(EVENTB) == 8 && offsetof(EVENTB, EndTime) == 8 &&
              offsetof(EVENTB, MaxTriggers) == 16 && offsetof(EVENTB, Reserved) == 20);
static_assert(sizeof(EVENT) == 512 && alignof(EVENT) == 8 && offsetof(EVENT, EventAStruct) == 8 &&
              offsetof(EVENT, EventBStruct) == 472 && offsetof(EVENT, EventAStruct.Name) == 140);
static_assert(sizeof(PICKA) == 576 && alignof(PICKA) == 8 && offsetof(PICKA, ArrivalTime) == 48 &&
              offsetof(PICKA, CodaStart) == 64 && offsetof(PICKA, Database) == 72 &&
              offsetof(PICKA, DatabaseGroup) == 104 && offsetof(PICKA, PeriodLength) == 136 &&
              offsetof(PICKA, LogAT) == 172 && offsetof(PICKA, MinAmplitude) == 188 &&
              offsetof(PICKA, TracePtr) == 196 && offsetof(PICKA, AssociationPtr) == 200 &&
              offsetof(PICKA, StationParameters) == 204 && offsetof(PICKA, SelfPtr) == 208 &&
              offsetof(PICKA, MagnitudeCode) == 212 && offsetof(PICKA, Emergence) == 216 &&
              offsetof(PICKA, Phase) == 218 && offsetof(PICKA, Quality) == 227 && offsetof(PICKA, FirstMotion) == 228 &&
              offsetof(PICKA, PhaseType) == 233 && offsetof(PICKA, Unused) == 234 &&
              offsetof(PICKA, DetectionQuality) == 235 && offsetof(PICKA, LocationCode) == 239 &&
              offsetof(PICKA, Agency) == 242 && offsetof(PICKA, Author) == 253 && offsetof(PICKA, Source) == 264 &&
              offsetof(PICKA, Comment) == 275 && offsetof(PICKA, TracePathName) == 296 &&
              offsetof(PICKA, DataFormat) == 556 && offsetof(PICKA, StnLocChn) == 562 && offsetof(PICKA, Filler) == 572);
static_assert(sizeof(PICKB) == 32 && alignof(PICKB) == 4 && offsetof(PICKB, TrigOnLTA) == 8 &&
              offsetof(PICKB, PeakSTA) == 12 && offsetof(PICKB, Unused) == 16);
static_assert(sizeof(PICK) == 616 && alignof(PICK) == 8 && offsetof(PICK, PickAStruct) == 8 &&
              offsetof(PICK, PickBStruct) == 584 && offsetof(PICK, PickAStruct.StnLocChn) == 570 &&
              offsetof(PICK, PickAStruct.Phase) == 226);
static_assert(sizeof(SOLUTION) == 360 && alignof(SOLUTION) == 8 && offsetof(SOLUTION, OriginTime) == 56 &&
              offsetof(SOLUTION, Database) == 64 && offsetof(SOLUTION, Latitude) == 96 &&
              offsetof(SOLUTION, Magnitude) == 108 && offsetof(SOLUTION, ClosestStationDistance) == 152 &&
              offsetof(SOLUTION, HypoParameters) == 156 && offsetof(SOLUTION, LocParameters) == 160 &&
              offsetof(SOLUTION, CrustalModelPtr) == 164 && offsetof(SOLUTION, EventPtr) == 168 &&
              offsetof(SOLUTION, SelfPtr) == 172 && offsetof(SOLUTION, Association) == 176 &&
              offsetof(SOLUTION, Magnitude2) == 180 && offsetof(SOLUTION, Comment) == 184 &&
              offsetof(SOLUTION, ActiveMagnitude) == 188 && offsetof(SOLUTION, ActiveComment) == 192 &&
              offsetof(SOLUTION, NumberofStations) == 196 && offsetof(SOLUTION, Final) == 208 &&
              offsetof(SOLUTION, EqualWeight) == 216 && offsetof(SOLUTION, Name) == 218 &&
              offsetof(SOLUTION, DepthType) == 269 && offsetof(SOLUTION, Quality) == 270 &&
              offsetof(SOLUTION, MagnitudeType) == 273 && offsetof(SOLUTION, Author) == 278 &&
              offsetof(SOLUTION, Program) == 311 && offsetof(SOLUTION, IntensityScale) == 322 &&
              offsetof(SOLUTION, ClosestStation) == 323 && offsetof(SOLUTION, CrustalModel) == 333 &&
              offsetof(SOLUTION, Filler) == 354 && offsetof(SOLUTION, AutoStatus) == 356);
static_assert(sizeof(ASSOCIATION) == 152 && alignof(ASSOCIATION) == 8 &&
              offsetof(ASSOCIATION, CalculatedArrivalTime) == 24 && offsetof(ASSOCIATION, Database) == 32 &&
              offsetof(ASSOCIATION, CalcWeight) == 64 && offsetof(ASSOCIATION, CodaMagnitudeResidual) == 104 &&
              offsetof(ASSOCIATION, SolutionPtr) == 108 && offsetof(ASSOCIATION, PickPtr) == 112 &&
              offsetof(ASSOCIATION, IgnoreAmplitude) == 116 && offsetof(ASSOCIATION, WeightFlag) == 120 &&
              offsetof(ASSOCIATION, CalculatedPhase) == 121 && offsetof(ASSOCIATION, Octant) == 130 &&
              offsetof(ASSOCIATION, MagnitudeType) == 133 && offsetof(ASSOCIATION, CodaMagnitudeType) == 138 &&
              offsetof(ASSOCIATION, Filler) == 143);
static_assert(sizeof(MAGNITUDE) == 88 && alignof(MAGNITUDE) == 8 && offsetof(MAGNITUDE, Magnitude) == 48 &&
              offsetof(MAGNITUDE, NumberOfAmplitudes) == 56 && offsetof(MAGNITUDE, Primary) == 60 &&
              offsetof(MAGNITUDE, MagnitudeType) == 62 && offsetof(MAGNITUDE, Quality) == 67 &&
              offsetof(MAGNITUDE, Agency) == 68 && offsetof(MAGNITUDE, Filler) == 79);
static_assert(sizeof(COMMENTS) == 176 && alignof(COMMENTS) == 8 && offsetof(COMMENTS, Database) == 8 &&
              offsetof(COMMENTS, Language) == 40 && offsetof(COMMENTS, Number) == 42 &&
              offsetof(COMMENTS, Text) == 44 && offsetof(COMMENTS, Filler) == 172);
static_assert(sizeof(EVENTINDEX) == 56 && offsetof(EVENTINDEX, ulOffset) == 52);
#endif

/* Tag types of pick files. */
#define PIK_TAG_HEADER 8
#define PIK_TAG_UNASSOC_PICKA 9
#define PIK_TAG_CRUSTALMODEL 10
#define PIK_TAG_CRUSTALLAYER 11
#define PIK_TAG_EVENTA 12
#define PIK_TAG_MAGNITUDE 13
#define PIK_TAG_PICKA 14
#define PIK_TAG_SOLUTION 15
#define PIK_TAG_HYPOPARAMETERS 16
#define PIK_TAG_ASSOCIATION 17
#define PIK_TAG_STNLOC 18
#define PIK_TAG_HYPOSTNLOC 19
#define PIK_TAG_LOCSTNLOC 20
#define PIK_TAG_LOCPARAMETERS 21
#define PIK_TAG_EVENT_COMMENT 24
#define PIK_TAG_SOLUTION_COMMENT 25
#define PIK_TAG_PICKB 27
#define PIK_TAG_EVENTB 28
#define PIK_TAG_UNASSOC_PICKB 29

/* Pick files. Each tag carries the data length (word 1), the block size (word 2: the record's
 * data and every tagged record nested under it) and 0 (word 3). The header tag (type 8) has no
 * data; its block size is the file's length minus 16. Then come the unassociated picks (9, 29),
 * the station parameters (18, 19, 20), the crustal models (10, 11) and the events (12, 28, then
 * the event's picks 14, 27, its comments 24, and per solution 15, 16, 21, magnitudes 13,
 * associations 17, solution comments 25). Results: 0 on success. A failure is reported with
 * ErrPutError (severity Error, while that bit of flVerbosity is set) and returns the error sink's
 * answer, or, when the sink answers 0 or the report is suppressed, the error number (100 to 107)
 * or the status of the failing tag call: a failure never returns 0.
 *
 * PikWritePickFile writes the four lists (each may be null) into a new file, replacing any old
 * one, and sets SelfPtr of every pick and solution to its own reference as it writes it.
 *
 * PikReadPickFile appends the records of the file to the lists whose addresses are given (a
 * null address skips that kind; a null list pointer gets a new list when the first record
 * arrives) and links the graph: picks to their stations, solutions to their event and crustal
 * model, PreferredSolution to the solution, associations and picks to each other. Records of
 * either byte order are converted to the host's. With an index entry, reading starts at its
 * offset and takes the one event whose name matches (or the first, for "*"), and stops at the
 * next event. A call that fails keeps everything appended so far in the lists.
 *
 * PikAppendPickFile merges into an existing file: in each section the new records come first,
 * then the old ones whose key no new record has (picks: same pick as above; stations:
 * StnLocChn; models and events: Name). PikAddNewUnassociatedPicks puts new unassociated picks in
 * front of the whole old content. Both keep the old content as "<file>.old". The new content
 * is written as "<file>.new" and takes the file's name only when complete, so a call that fails
 * (or a process killed during one) leaves the file and an earlier backup as they were. Old
 * records written in the other byte order are converted to the host's as they are copied.
 *
 * PikScanPickFile appends one EVENTINDEX (from MemAllocMem_) per event of the file to the list,
 * creating the list when the pointer is null.
 *
 * PikFreeLists frees graphs that the reader or an application built: every record of the lists
 * whose addresses are given, everything they own (sub-records, lists, items) and the lists
 * themselves, and sets each list pointer to null. Any address, and any list pointer, may be
 * null. Back pointers, identity words and application pointers (TracePtr, Collection, the
 * Active* pointers, STNLOC Unused words) are not followed. An index list of PikScanPickFile is
 * freed with LstDeleteAllBoth and LstFreeList_. */
QEL_API ULONG PikWritePickFile(PCSZ pszFile, LST* plstUnassociated, LST* plstStations, LST* plstModels,
                               LST* plstEvents);
QEL_API ULONG PikReadPickFile(PCSZ pszFile, LST** pplstUnassociated, LST** pplstStations, LST** pplstModels,
                              LST** pplstEvents, EVENTINDEX* pIndex);
QEL_API ULONG PikAppendPickFile(PCSZ pszFile, LST* plstUnassociated, LST* plstStations, LST* plstModels,
                                LST* plstEvents);
QEL_API ULONG PikAddNewUnassociatedPicks(PCSZ pszFile, LST* plstUnassociated);
QEL_API ULONG PikScanPickFile(PCSZ pszFile, LST** pplstIndex);
QEL_API void PikFreeLists(LST** pplstUnassociated, LST** pplstStations, LST** pplstModels, LST** pplstEvents);

/* Descriptors of the records. The four association views describe the bytes of ASSOCIATION
 * and PICK so that an association and its pick show as one table row. */
QEL_API extern const EDSC edscEMERGENCE;
QEL_API extern const EDSC edscLANGUAGE;
QEL_API extern const SDSC sdscEVENT;
QEL_API extern const SDSC sdscEVENTA;
QEL_API extern const SDSC sdscEVENTB;
QEL_API extern const SDSC sdscPICK;
QEL_API extern const SDSC sdscPICKA;
QEL_API extern const SDSC sdscPICKB;
QEL_API extern const SDSC sdscSOLUTION;
QEL_API extern const SDSC sdscASSOCIATION;
QEL_API extern const SDSC sdscMAGNITUDE;
QEL_API extern const SDSC sdscCOMMENTS;
QEL_API extern const SDSC sdscASSOCIATION_PICK;
QEL_API extern const SDSC sdscPICK_ASSOCIATION;
QEL_API extern const SDSC sdscPICKA_ASSOCIATION;
QEL_API extern const SDSC sdscPICKB_ASSOCIATION;
QEL_API extern const SDSC sdscHYPOPARAMETERS;
QEL_API extern const SDSC sdscHYPOCARDHDR;
QEL_API extern const SDSC sdscHYPOCARDRST;
QEL_API extern const SDSC sdscHYPOCARDCTL;
QEL_API extern const SDSC sdscHYPOCARDINS;
QEL_API extern const SDSC sdscHYPOCARDADI;
QEL_API extern const SDSC sdscHYPOCARDFIX;
QEL_API extern const SDSC sdscLOCPARAMETERS;
QEL_API extern const SDSC sdscSTNLOC;
QEL_API extern const SDSC sdscHYPOSTNLOC;
QEL_API extern const SDSC sdscLOCSTNLOC;
QEL_API extern const SDSC sdscCRUSTALMODEL;
QEL_API extern const SDSC sdscCRUSTALLAYER;
QEL_API extern const FDSC fdscEVENT;
QEL_API extern const FDSC fdscEVENTA;
QEL_API extern const FDSC fdscEVENTB;
QEL_API extern const FDSC fdscPICK;
QEL_API extern const FDSC fdscPICKA;
QEL_API extern const FDSC fdscPICKB;
QEL_API extern const FDSC fdscSOLUTION;
QEL_API extern const FDSC fdscASSOCIATION;
QEL_API extern const FDSC fdscASSOCIATION_PICK;
QEL_API extern const FDSC fdscMAGNITUDE;
QEL_API extern const FDSC fdscCOMMENTS;
QEL_API extern const FDSC fdscHYPOPARAMETERS;
QEL_API extern const FDSC fdscLOCPARAMETERS;
QEL_API extern const FDSC fdscSTNLOC;
QEL_API extern const FDSC fdscCRUSTALMODEL;

QEL_EXTERN_C_END
/* end: pickqel */

/* ---------------------------------------------------------------------------------------------
 * Station information and responses (station)
 * ------------------------------------------------------------------------------------------- */

QEL_EXTERN_C_BEGIN

/* One station channel's line of a station file, decoded. szFileName and achStation are the
 * inputs; the other fields are filled by StnGetStationFileInfo. */
typedef struct STNFILEINFO {
    CHAR szFileName[QEL_MAXPATH]; /* station file, NUL-terminated (at most 259 characters) */
    CHAR achStation[12];          /* STNID code in the first 10 characters, blank-padded */
    float fLatitude;              /* columns 11-18 */
    float fLongitude;             /* columns 20-28 */
    float fElevation;             /* columns 30-36, times 1000 */
    CHAR szResponse[12];          /* response file base name, columns 38-45 */
    float fResponseFactor;        /* columns 47-53 */
    float afValue[8];             /* columns 55-62, 64-71, 73-79, 81-87, 89-95, 97-104, 106-113, 115-122 */
    USHORT usValue;               /* the integer from column 124 on */
} STNFILEINFO;

/* Finds the line of achStation in szFileName and decodes it. 0 on success; 100 the file cannot
 * be opened, 101 no line for the code, 107 the response name is empty (all reported as
 * warnings). A failure returns the sink's answer, or the error number when the sink answers 0
 * or the report is suppressed. ERR_NULL (4) for a null record, unreported. */
QEL_API ULONG StnGetStationFileInfo(STNFILEINFO* pstnfi);
/* The gain of a channel at fFrequency: its response table interpolated linearly, times its
 * response factor. dUnused has no effect. The response file read last is kept; the call is not
 * safe from several threads at once. A failure returns non-zero, as above, and stores nothing.
 * ERR_NULL (4) for a null station, file or result pointer, unreported. */
QEL_API ULONG StnGetStationResponse(PCSZ pachStation, float fFrequency, double dUnused,
                                    PCSZ pszStationFile, float* pfResponse);

QEL_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(STNFILEINFO) == 336);
static_assert(offsetof(STNFILEINFO, achStation) == 260 && offsetof(STNFILEINFO, fLatitude) == 272);
static_assert(offsetof(STNFILEINFO, szResponse) == 284 && offsetof(STNFILEINFO, fResponseFactor) == 296);
static_assert(offsetof(STNFILEINFO, afValue) == 300 && offsetof(STNFILEINFO, usValue) == 332);
#endif
/* end: station */

/* ---------------------------------------------------------------------------------------------
 * Map files and the map model (map)
 * ------------------------------------------------------------------------------------------- */

QEL_EXTERN_C_BEGIN

#define MAP_MAGIC 0xABCDEF00u  /* first word of a compiled map file, in the writer's order */
#define MAP_MAX_POINTS 8192u   /* most points of one feature in a compiled file */
#define MAP_TYPES 5            /* feature types 0 points, 1 coastlines, 2 borders, 3 lakes, 4 other */
#define MAP_MAX_LEVEL 4
#define MAP_MAX_SYMBOL 9
#define MAP_MAX_COLOUR 15

/* A latitude/longitude box in degrees: the extent of a map and one entry of its zoom stack. */
typedef struct COORDBOX {
    float fMaxLatitude;  /* north edge */
    float fMinLatitude;  /* south edge */
    float fMaxLongitude; /* east edge */
    float fMinLongitude; /* west edge */
    QEL_PTR32(struct COORDBOX) pcobNext; /* newer (zoomed-in) box, null at the top */
    QEL_PTR32(struct COORDBOX) pcobPrev; /* older (zoomed-out) box, null at the bottom */
} COORDBOX;

/* One point of a feature. */
typedef struct MAPPOINT {
    float fLongitude;
    float fLatitude;
} MAPPOINT;

/* The display's screen point (two 32-bit integers x, y), defined by the PM emulation layer. */
struct POINTL;

/* One feature: a polyline, or a single point drawn as a symbol with its name as label. The
 * readers give pulRuns and pptlScreen room for 2 x ulPoints entries. */
typedef struct MAPFEATURE {
    ULONG ulType;   /* 0 .. 4, index into aulDetail */
    ULONG ulLevel;  /* 0 .. 4; 0 never drawn */
    ULONG ulSymbol; /* marker 0 .. 9 of a one-point feature */
    ULONG ulColour; /* colour index 0 .. 15 */
    ULONG ulPoints; /* at least 1 */
    QEL_PTR32(CHAR) pszName;
    QEL_PTR32(MAPPOINT) pmpPoints;
    BOOL fScreenValid;           /* display scratch */
    QEL_PTR32(ULONG) pulRuns;    /* display scratch: run lengths */
    QEL_PTR32(struct POINTL) pptlScreen; /* display scratch: screen points */
    QEL_PTR32(struct MAPFEATURE) pmfNext;
} MAPFEATURE;

/* One map. ulReserved and aulReserved are not used. */
typedef struct MAP {
    QEL_PTR32(MAPFEATURE) pmfFirst;
    QEL_PTR32(MAPFEATURE) pmfLast;
    COORDBOX cobExtent;           /* extent of the points; its link words are not used */
    QEL_PTR32(COORDBOX) pcobView; /* top of the zoom stack */
    LONG lLastWidth;              /* -1 forces a new screen layout */
    LONG lLastHeight;
    ULONG ulReserved;
    LONG lXOffset;
    LONG lYOffset;
    float fScale;                 /* pixels per degree */
    BOOL fGrid;
    float fGridSpacing;           /* degrees */
    ULONG aulDetail[MAP_TYPES];   /* highest level drawn, per feature type */
    ULONG aulReserved[2];
    QEL_PTR32(CHAR) pszFileName;  /* the file the map was read from */
} MAP;

/* A new map: grid on at 10 degrees, every detail 4, one zeroed view box, no features. An old
 * map given is released whole: its zoom boxes, features, names, arrays and the record. The map
 * and everything it names come from MemAllocMem_ and are the caller's; release them by passing
 * the map to MapNewMap again. Null when no memory (the old map is released all the same). */
QEL_API MAP* MapNewMap(MAP* pmapOld);
/* Reads a compiled or an ASCII map file (told apart by the first four bytes). Features already
 * in the map are kept and the new ones appended; the extent becomes the union of both. A
 * failure returns the sink's answer, or the error number when the sink answers 0 or the report
 * is suppressed; ERR_NULL (4) for a null map or name, unreported. On success the map records a
 * copy of the name. A file that fails part way leaves the features read before the failure
 * linked into the map, while pmfLast, the extent and the recorded name stay as they were. */
QEL_API ULONG MapReadFile(MAP* pmap, PCSZ pszFileName);
/* Writes the map in ASCII form when fAscii is not 0, else in compiled form. A map holding a
 * feature that MapReadFile would refuse in that form (values out of range, no points, more than
 * MAP_MAX_POINTS points compiled; in ASCII also a name with a quote or line break or too long
 * for the header line, and points too wide for their columns) is refused with 107 before the
 * file is opened. ERR_NULL (4) for a null map or name, unreported. */
QEL_API ULONG MapWriteFile(MAP* pmap, PCSZ pszFileName, BOOL fAscii);

QEL_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(COORDBOX) == 24 && offsetof(COORDBOX, pcobNext) == 16 && offsetof(COORDBOX, pcobPrev) == 20);
static_assert(sizeof(MAPPOINT) == 8 && offsetof(MAPPOINT, fLatitude) == 4);
static_assert(sizeof(MAPFEATURE) == 44);
static_assert(offsetof(MAPFEATURE, ulPoints) == 16 && offsetof(MAPFEATURE, pszName) == 20);
static_assert(offsetof(MAPFEATURE, pmpPoints) == 24 && offsetof(MAPFEATURE, fScreenValid) == 28);
static_assert(offsetof(MAPFEATURE, pulRuns) == 32 && offsetof(MAPFEATURE, pptlScreen) == 36);
static_assert(offsetof(MAPFEATURE, pmfNext) == 40);
static_assert(sizeof(MAP) == 100);
static_assert(offsetof(MAP, cobExtent) == 8 && offsetof(MAP, pcobView) == 32);
static_assert(offsetof(MAP, lLastWidth) == 36 && offsetof(MAP, lXOffset) == 48);
static_assert(offsetof(MAP, fScale) == 56 && offsetof(MAP, fGrid) == 60 && offsetof(MAP, fGridSpacing) == 64);
static_assert(offsetof(MAP, aulDetail) == 68 && offsetof(MAP, aulReserved) == 88);
static_assert(offsetof(MAP, pszFileName) == 96);
static_assert(std::is_standard_layout_v<MAP> && std::is_trivially_copyable_v<MAPFEATURE>);
#endif
/* end: map */

#endif /* QELACQ_H */
