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

/* end: ringbuff */

/* ---------------------------------------------------------------------------------------------
 * Log buffers (logbuff)
 * ------------------------------------------------------------------------------------------- */

/* end: logbuff */

/* ---------------------------------------------------------------------------------------------
 * Pick and event model, pick files (pickqel)
 * ------------------------------------------------------------------------------------------- */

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
 * warnings). */
QEL_API ULONG StnGetStationFileInfo(STNFILEINFO* pstnfi);
/* The gain of a channel at fFrequency: its response table interpolated linearly, times its
 * response factor. dUnused has no effect. The response file read last is kept; the call is not
 * safe from several threads at once. */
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

/* One screen point of the display scratch (the layout of the PM POINTL). */
typedef struct MAPPTL {
    LONG x;
    LONG y;
} MAPPTL;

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
    QEL_PTR32(MAPPTL) pptlScreen; /* display scratch: screen points */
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
 * map given is released whole: its zoom boxes, features, names, arrays and the record. */
QEL_API MAP* MapNewMap(MAP* pmapOld);
/* Reads a compiled or an ASCII map file (told apart by the first four bytes). Features already
 * in the map are kept and the new ones appended; the extent becomes the union of both. */
QEL_API ULONG MapReadFile(MAP* pmap, PCSZ pszFileName);
/* Writes the map in ASCII form when fAscii is not 0, else in compiled form. */
QEL_API ULONG MapWriteFile(MAP* pmap, PCSZ pszFileName, BOOL fAscii);

QEL_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(COORDBOX) == 24 && offsetof(COORDBOX, pcobNext) == 16 && offsetof(COORDBOX, pcobPrev) == 20);
static_assert(sizeof(MAPPOINT) == 8 && offsetof(MAPPOINT, fLatitude) == 4);
static_assert(sizeof(MAPPTL) == 8);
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
