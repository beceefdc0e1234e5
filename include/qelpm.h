/*
 * qelpm.h - the qel GUI toolkit, on the PM emulation layer (qelemu.h).
 *
 * Start-up and built-in resources, the bridge from failed window and graphics calls and
 * critical errors to the error reporting of libqelbase, fonts for presentation spaces, scroll
 * bars, image button rows and text boxes, file and directory dialogs, map display, printing
 * and the table editor.
 *
 * Every exported function has C linkage. All GUI calls belong to the thread that runs the
 * message loop.
 */
#ifndef QELPM_H
#define QELPM_H

#include "qelbase.h"
#include "qelemu.h"

/* ---------------------------------------------------------------------------------------------
 * Start-up, resources and error popups (init, pmerror, qelpm)
 * ------------------------------------------------------------------------------------------- */
QEL_EXTERN_C_BEGIN

/* The module of the library's own resources: 1 once the library is loaded. */
QEL_API extern HMODULE hmodPmDLL;

/* Resource ids of module 1. */
#define IDD_OPENFILE 402
#define IDD_SAVEFILE 403
#define IDD_OPENDIR 407
#define IDD_MAPGRID 259
#define IDD_MAPLIMITS 265
#define IDD_MAPDETAIL 268
#define IDI_TEDICON 10     /* the table editor's frame icon */
#define IDP_TEDCOLSIZE 11  /* the table editor's column-size pointer */

/* Items of the file dialogs */
#define DID_FILE_DIRTEXT 400
#define DID_FILE_NAME 401
#define DID_FILE_DIRLIST 404
#define DID_FILE_FILELIST 405
#define DID_FILE_EXTRA 406
#define DID_HELP 8
/* Items of the map dialogs */
#define DID_GRID_LABEL 256
#define DID_GRID_SIZE 257
#define DID_GRID_ON 258
#define DID_LIMIT_MAXLAT 261
#define DID_LIMIT_MINLAT 262
#define DID_LIMIT_MINLON 263
#define DID_LIMIT_MAXLON 264
#define DID_DETAIL_POINTS 310
#define DID_DETAIL_COAST 270
#define DID_DETAIL_BORDERS 280
#define DID_DETAIL_LAKES 290
#define DID_DETAIL_OTHER 300

/* Registers the resources and sets hmodPmDLL; run once by the library's load-time initialiser. */
QEL_API void InitPM(void);
/* Collects the built-in dialog templates, icon and pointer and registers them as module 1. */
QEL_API void EmuLoadResources_1(void);
/* Sets the process-wide verbosity mask (flVerbosity of libqelbase). */
QEL_API void PmSetVerbosity(ULONG flMask);
QEL_API ULONG PmThreadStartup(ULONG ul1, ULONG ul2);
/* Return the result unchanged; a zero result (a failed call) is reported as error 1 (window)
 * or 2 (graphics) with the caller's file and line. */
QEL_API ULONG ErrWinError(PCSZ pszFile, ULONG ulLine, ULONG ulResult);
QEL_API ULONG ErrGpiError(PCSZ pszFile, ULONG ulLine, ULONG ulResult);
/* The critical-error popup: OK returns (0), Cancel ends the process with exit status 1. */
QEL_API ULONG ErrDisplayPopup(PCSZ pszText);

QEL_EXTERN_C_END
/* end: init */

/* ---------------------------------------------------------------------------------------------
 * Fonts (font)
 * ------------------------------------------------------------------------------------------- */
QEL_EXTERN_C_BEGIN

#define FNT_SIZES 6
/* The six pixel sizes every face is loaded in. */
QEL_API extern const ULONG aulFontSize[FNT_SIZES];

/* One loaded face: its X fonts (XFontStruct*, 0 where the server has no such size), index as
 * aulFontSize, and the face name. */
typedef struct XFONTFAMILY {
    void* apxfs[FNT_SIZES];
    CHAR szFaceName[52];
} XFONTFAMILY;
/* A font id of a presentation space bound to a face. */
typedef struct FONTBINDING {
    XFONTFAMILY* pxf;
    ULONG ulId;
} FONTBINDING;

/* Every face loaded so far (items are XFONTFAMILY*); never unloaded. */
QEL_API extern LST* plstXFonts;

QEL_API BOOL FntLoadFont(HPS hps, PCSZ pszFaceName, ULONG ulId);
QEL_API BOOL FntLoadDefaultFonts(HPS hps);
QEL_API BOOL FntUnloadFont(HPS hps, ULONG ulId);
QEL_API BOOL FntSetFont(HPS hps, ULONG ulId);
QEL_API BOOL FntSetPointSize(HPS hps, ULONG ulTenths);
QEL_API BOOL FntScaleFontToBox(HPS hps, PCSZ pszText, LONG lWidth, LONG lHeight);
QEL_API BOOL FntGetTextExtents(HPS hps, PCSZ pszText, LONG* plWidth, LONG* plHeight, LONG* plDescent);
QEL_API BOOL FntGetFontExtents(HPS hps, LONG* plWidth, LONG* plHeight, LONG* plDescent);
/* The pixel size of the X font the presentation space draws with, 0 when none is selected. */
QEL_API ULONG FntQueryPixelSize(HPS hps);

QEL_EXTERN_C_END
/* end: font */

/* ---------------------------------------------------------------------------------------------
 * Controls and scroll bars (controls, scroll)
 * ------------------------------------------------------------------------------------------- */
QEL_EXTERN_C_BEGIN

/* The private data of a scroll bar. */
typedef struct SCROLLDATA {
    LONG lMinimum;
    LONG lMaximum;
    LONG lValue;
    LONG lProportion;  /* the visible amount: the thumb's length */
    LONG lGranularity; /* the line step */
} SCROLLDATA;

#define SBR_HORIZONTAL 1
/* Scroll-bar notifications, sent to the owner's window procedure: first parameter id | 1 << 16,
 * second parameter new value | scroll code << 16. */
#define WM_SBR_VSCROLL 0x0fff
#define WM_SBR_HSCROLL 0x0ffe
#define SB_LINEUP 1
#define SB_LINEDOWN 2
#define SB_PAGEUP 3
#define SB_PAGEDOWN 4
#define SB_SLIDERPOSITION 6

#define BUTTONSET_MAX 4
typedef struct BUTTONSET {
    ULONG cButtons;                   /* at most BUTTONSET_MAX */
    HWND hwndCommand;                 /* receives WM_COMMAND */
    ULONG aulCommand[BUTTONSET_MAX];  /* command id of each button */
    ULONG aulBitmap[BUTTONSET_MAX];   /* bitmap id of each button */
    LONG lButtonWidth;
    LONG lButtonHeight;
} BUTTONSET;

QEL_API BOOL SbrInitScrollBar(HAB hab);
QEL_API BOOL SbrDestroyScrollBar(HWND hwnd);
QEL_API HWND SbrCreateScrollBar(HWND hwndParent, HWND hwndOwner, LONG x, LONG y, LONG cx, LONG cy,
                                ULONG ulId, ULONG ulOrientation);
QEL_API BOOL SbrSetScrollBar(HWND hwnd, LONG lValue, LONG lMinimum, LONG lMaximum);
QEL_API BOOL SbrSetThumb(HWND hwnd, LONG lProportion, LONG lGranularity);
QEL_API BOOL SbrSetPosition(HWND hwnd, LONG lValue);
QEL_API BOOL SbrClickScrollBar(HWND hwnd, ULONG ulCode);
QEL_API HWND CtrlCreateButton(HAB hab, HWND hwndParent, HMODULE hmod, BUTTONSET* pbs, LONG x, LONG y);
QEL_API HWND CtrlCreateTextBox(HAB hab, HWND hwndParent, LONG x, LONG y, LONG cx, LONG cy);

QEL_EXTERN_C_END
/* end: controls */

/* ---------------------------------------------------------------------------------------------
 * File and directory dialogs (dialog)
 * ------------------------------------------------------------------------------------------- */
QEL_EXTERN_C_BEGIN

/* What the entry functions hand to the dialog procedures. */
typedef struct FILEDLGPARAM {
    PCSZ pszTitle;     /* title bar text */
    PCSZ pszOKText;    /* text of the OK button, 0 = keep */
    PCSZ pszExtraText; /* text of the "Extra" button, 0 = no such button */
    PSZ pszFile;       /* caller's buffer of QEL_MAXPATH bytes: on entry the name or mask, on OK
                        * the chosen path or directory */
} FILEDLGPARAM;

/* The dialogs browse by changing the current directory; each entry function restores the
 * directory that was current when it was called. */
QEL_API BOOL DlgOpenFile(HWND hwndOwner, PCSZ pszTitle, PCSZ pszStartDir, PSZ pszFile);
/* 0 cancelled, DID_OK or DID_FILE_EXTRA. */
QEL_API ULONG DlgOpenFileExtra(HWND hwndOwner, PCSZ pszTitle, PCSZ pszOKText, PCSZ pszExtraText,
                               PCSZ pszStartDir, PSZ pszFile);
/* pszPath: directory and proposed name on entry; on OK the current directory and the name. */
QEL_API BOOL DlgSaveFile(HWND hwndOwner, PCSZ pszTitle, PSZ pszPath);
/* pszDir: the start directory on entry, the chosen directory (ending with '/') on OK. */
QEL_API BOOL DlgOpenDir(HWND hwndOwner, PCSZ pszTitle, PSZ pszDir);
QEL_API ULONG DlgOpenDirExtra(HWND hwndOwner, PCSZ pszTitle, PCSZ pszOKText, PCSZ pszExtraText,
                              PSZ pszDir);
/* Centres a dialog in its parent when it is smaller than the parent both ways. */
QEL_API void DlgCentreDialogBox(HWND hwndDlg);
/* Shows the current directory (also read into pszPath, QEL_MAXPATH bytes) in item 400 and its
 * subdirectories, ".." included and "." left out, in list 404. */
QEL_API void DlgFillDirListBox(HWND hwndDlg, PSZ pszPath);
/* Lists the regular files of the current directory that match the mask in list 405. */
QEL_API void DlgFillFileListBox(HWND hwndDlg, PCSZ pszMask);
/* Keeps the first character and then only letters, in place: "%-7.3f" becomes "%f". */
QEL_API PSZ DlgFormatReduce(PSZ psz);

QEL_EXTERN_C_END

/* end: dialog */

/* ---------------------------------------------------------------------------------------------
 * Map display and map dialogs (mapdrw)
 * ------------------------------------------------------------------------------------------- */
QEL_EXTERN_C_BEGIN

struct MAP; /* the map model of libqelacq (qelacq.h) */

/* Where a map is drawn: the presentation space and the drawing area in it. */
typedef struct MAPTARGET {
    HPS hps;
    LONG lX;           /* origin of the area */
    LONG lY;
    LONG lWidth;       /* size of the area */
    LONG lHeight;
    BOOL fMonochrome;  /* not 0: every feature in the current colour */
} MAPTARGET;

#define MAP_MARKERS 11
/* PM marker of each feature symbol 0 .. 9; entry 10 is the blank marker. */
QEL_API extern const LONG alMarkerSymbol[MAP_MARKERS];
/* First radio button id of each feature type's group in the detail dialog. */
QEL_API extern const ULONG aulTypeIDR[5];

/* Scale and offsets for the current view; FALSE for a map without features or a view without
 * extent. Call whenever the window size or the view changed. */
QEL_API BOOL MapCalculateScale(MAPTARGET* pmt, struct MAP* pmap);
/* Draws the features; screen points are cached in the features and rebuilt only when the size
 * or the view changed. FALSE for a null map. */
QEL_API BOOL MapDrawMap(MAPTARGET* pmt, struct MAP* pmap);
/* The frame of the map area and, when the map's grid is on, the grid with labels. */
QEL_API BOOL MapDrawGrid(MAPTARGET* pmt, struct MAP* pmap);
/* Zooms in to the rectangle between two screen points (a new view box is pushed). FALSE when
 * the rectangle is below 0.01 degree either way. */
QEL_API BOOL MapCalculateLimits(MAPTARGET* pmt, struct MAP* pmap, POINTL ptl1, POINTL ptl2);
/* Back to the previous view; FALSE at the bottom view. */
QEL_API BOOL MapZoomOut(struct MAP* pmap);

/* The map dialogs; TRUE when the user confirmed with OK. */
QEL_API BOOL DlgSetMapLimits(HWND hwndOwner, struct MAP* pmap);
QEL_API BOOL DlgSetMapGrid(HWND hwndOwner, struct MAP* pmap);
QEL_API BOOL DlgSetMapDetail(HWND hwndOwner, struct MAP* pmap);

QEL_EXTERN_C_END

/* end: mapdrw */

/* ---------------------------------------------------------------------------------------------
 * Printing (print): no printer is available; every call does nothing.
 * ------------------------------------------------------------------------------------------- */
QEL_EXTERN_C_BEGIN

QEL_API void PrtOpenPrinter(ULONG ul1, ULONG ul2);
QEL_API void PrtNewPage(ULONG ul1);
QEL_API void PrtClosePrinter(ULONG ul1);
QEL_API void PrtPrintWindow(ULONG ul1, ULONG ul2, ULONG ul3, ULONG ul4, ULONG ul5);

QEL_EXTERN_C_END
/* end: print */

/* ---------------------------------------------------------------------------------------------
 * Table editor (ted)
 * ------------------------------------------------------------------------------------------- */
QEL_EXTERN_C_BEGIN

/* The table editor shows and edits described data: one record, an array of records, a list of
 * records (FT_STRUCTLIST: the data pointer is the LST itself) or an array of single values.
 * The grid is records by fields: cell index = record slot x ulFields + field slot; slot 0 of
 * either is a header. On screen a record is a column and a field a row.
 *
 * Where a structure's visible field ids have gaps (the association views), the table gets as
 * many field slots as the largest id; the empty slots show nothing. An FT_VALUELIST field opens
 * a table of its values; an FT_PSTRUCT field whose pointer is 0 opens nothing and shows an
 * empty text. Options given at creation (inherited by nested tables): */
#define TED_READONLY 0x01u    /* every entry field is read-only */
#define TED_FIXEDLISTS 0x02u  /* records may be added or deleted only in FF_GROWABLE lists */
#define TED_UPDATE 0x04u      /* the Update button is enabled */

#define TED_NOCELL 0xFFFFFFFFu /* ulActiveCell: no active cell */
#define TED_SPARE_RECORDS 5    /* record slots every table has beyond its records */

/* Notification messages the editor posts to the application: window 0 = none. */
typedef struct TEDNOTIFY {
    HWND hwnd;
    ULONG msg;
    ULONG mp1;
    ULONG mp2;
} TEDNOTIFY;

typedef struct TEDPANE {
    HWND hwnd;
    HPS hps;
    LONG x;
    LONG y;
    LONG cx;
    LONG cy;
} TEDPANE;

typedef struct TEDFONT {
    LONG lCharHeight;
    LONG lCharWidth;
    LONG lDescender;
    CHAR szFaceName[52];
    ULONG ulPointSize; /* tenths of a point */
} TEDFONT;

typedef struct TEDTABLE TEDTABLE;

typedef struct TEDCELL {
    PSZ pszText;          /* owned; 0 while unset */
    BOOL fArrayElement;   /* one element of a value array shown in a table of its own */
    char* pchUpdate;      /* the field's update-flag character (header cells: the record's
                             update-flag array); 0 = none */
    void* pvData;         /* the field's value in the record */
    const FDSC* pfdsc;
    TEDTABLE* ptedSub;    /* table opened from this cell, else 0 */
} TEDCELL;

struct TEDTABLE {
    TEDNOTIFY ntfClose;   /* posted when a top-level table window closes */
    TEDNOTIFY ntfUpdate;  /* posted on the Update command */
    HWND hwndFrame;
    HWND hwndClient;
    HWND hwndTopBar;
    HWND hwndValue;
    BOOL fValueEditable;
    HWND hwndValueLabel;
    TEDPANE paneTable;
    HWND hwndEntryField;
    BOOL fEditing;
    TEDPANE paneRow0;
    BOOL fDragging;
    ULONG ulDragRecord;
    TEDPANE paneCol0;
    HWND hwndHScroll;
    HWND hwndVScroll;
    HWND hwndOK;
    HWND hwndAdd;
    HWND hwndDelete;
    HWND hwndUpdate;
    TEDFONT font;
    TEDTABLE* ptedParent;
    TEDCELL* pcellParent;
    const FDSC* pfdsc;
    void* pvData;
    ULONG flOptions;
    PCSZ pszTitle;
    ULONG ulFields;
    ULONG ulRecords;
    LONG* alFieldHeight;  /* ulFields entries */
    LONG* alRecordWidth;  /* ulRecords + spare entries */
    ULONG ulFirstField;
    ULONG ulFirstRecord;
    ULONG ulActiveCell;
    ULONG ulEntryFieldId;
    ULONG ulSpareRecords;
    void** apvRecord;     /* ulRecords + spare entries */
    TEDCELL acell[];      /* (ulRecords + spare) x ulFields */
};

#ifdef __cplusplus
static_assert(sizeof(TEDFONT) == 68 && offsetof(TEDFONT, szFaceName) == 12 && offsetof(TEDFONT, ulPointSize) == 64);
static_assert(sizeof(TEDNOTIFY) == 16 && sizeof(TEDPANE) == 24);
static_assert(std::is_standard_layout_v<TEDTABLE> && std::is_standard_layout_v<TEDCELL>);
#endif

/* Window ids of a table window's children. */
#define TED_ID_OK 1
#define TED_ID_CELLENTRY 2
#define TED_ID_VSCROLL 3
#define TED_ID_HSCROLL 4
#define TED_ID_GRID 5
#define TED_ID_ROW0 6
#define TED_ID_COL0 7
#define TED_ID_TOPBAR 8
#define TED_ID_VALUELABEL 9
#define TED_ID_VALUE 10
#define TED_ID_DELETE 97
#define TED_ID_ADD 98
#define TED_ID_UPDATE 99

/* The model. Results are 0 or an error number (107 for a field that cannot be shown, reported
 * while the Error bit of flVerbosity is set). A half-built table is left in *ppted. */
QEL_API ULONG TedCreateTable(TEDTABLE** ppted, void* pvData, const FDSC* pfdsc, ULONG ulCount, ULONG flOptions);
QEL_API ULONG TedDestroyTable(TEDTABLE* pted);
QEL_API ULONG TedClearUpdateFlags(TEDTABLE* pted);
QEL_API ULONG CountFields(const SDSC* psdsc);
QEL_API const FDSC* SearchStruct(const SDSC* psdsc, ULONG ulId);
QEL_API ULONG SizeofEntryField(const FDSC* pfdsc);
QEL_API ULONG AddField(TEDTABLE* pted, ULONG ulRecord, ULONG ulPosition, void** ppvData, const FDSC* pfdsc,
                       BOOL fArrayElement);
QEL_API ULONG RemoveField(TEDTABLE* pted, ULONG ulRecord, void** ppvData, const FDSC* pfdsc);
QEL_API ULONG AddColumn(TEDTABLE* pted);
QEL_API ULONG DelColumn(TEDTABLE* pted);
QEL_API ULONG TryToAddColumn(TEDTABLE* pted, BOOL fAsk);
QEL_API ULONG TryToDelColumn(TEDTABLE* pted);
QEL_API BOOL ConvertHitCellToData(TEDTABLE* pted);
QEL_API void SetUpdateFlag(TEDTABLE* pted, TEDCELL* pcell);
QEL_API BOOL CheckField(TEDTABLE* pted, ULONG ulRecord);
QEL_API BOOL CheckTable(TEDTABLE* pted);

/* The windows. TedInit once before the first table; TedDisplayTable shows a table (again). */
QEL_API ULONG TedInit(HAB hab);
QEL_API ULONG TedDisplayTable(HWND hwndParent, TEDTABLE* pted, const TEDFONT* pfont, PCSZ pszSuffix,
                              const TEDNOTIFY* pntfClose, const TEDNOTIFY* pntfUpdate);
QEL_API TEDTABLE* QueryTable(HWND hwnd);

QEL_EXTERN_C_END

/* end: ted */

#endif /* QELPM_H */
