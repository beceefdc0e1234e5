/*
 * qelemu.h - the Presentation Manager emulation layer on X11 and Motif.
 *
 * A small window and graphics API in the shape of the OS/2 Presentation Manager calls that
 * libqelpm is written against: windows with window procedures and a message queue, dialogs
 * built from compiled templates, presentation spaces for drawing, message boxes, pointers and
 * rectangle tracking. Windows of registered classes are Motif drawing areas; the predefined
 * classes are Motif push buttons, toggle buttons, labels, text fields and lists.
 *
 * Coordinates follow PM: the origin is the bottom left corner of a window, y grows upwards,
 * and a rectangle (xLeft, yBottom, xRight, yTop) excludes its right and top edges.
 *
 * The Emu* functions expose the layer's records to the code that builds widgets of its own
 * (scroll bars, image buttons, fonts) and offer what tests and demos need: saving what a
 * window shows as a PNG file and driving the pointer and keyboard through the XTEST extension.
 *
 * Everything runs on one thread, the one that called WinInitialize; WinPostMsg may also be
 * called from other threads and wakes the event loop.
 */
#ifndef QELEMU_H
#define QELEMU_H

#include "qelbase.h"

/* ---------------------------------------------------------------------------------------------
 * Types and parameter packing
 * ------------------------------------------------------------------------------------------- */
QEL_EXTERN_C_BEGIN

typedef ULONG HWND;
typedef ULONG HAB;
typedef ULONG HMQ;
typedef ULONG HPS;
typedef ULONG HDC;
typedef ULONG HMODULE;
typedef ULONG HPOINTER;
typedef ULONG HBITMAP;
typedef ULONG HRGN;
typedef ULONG ERRORID;
typedef void* MPARAM;
typedef void* MRESULT;
typedef MRESULT (*PFNWP)(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

#define MPVOID ((MPARAM)0)
#define MPFROMP(p) ((MPARAM)(p))
#define MPFROMLONG(l) ((MPARAM)(uintptr_t)(ULONG)(l))
#define MPFROMSHORT(s) ((MPARAM)(uintptr_t)(USHORT)(s))
#define MPFROM2SHORT(s1, s2) ((MPARAM)(uintptr_t)(((ULONG)(USHORT)(s1)) | ((ULONG)(USHORT)(s2) << 16)))
#define PVOIDFROMMP(mp) ((void*)(mp))
#define LONGFROMMP(mp) ((ULONG)(uintptr_t)(mp))
#define SHORT1FROMMP(mp) ((USHORT)(uintptr_t)(mp))
#define SHORT2FROMMP(mp) ((USHORT)((ULONG)(uintptr_t)(mp) >> 16))
#define MRFROMLONG(l) ((MRESULT)(uintptr_t)(ULONG)(l))
#define MRFROMSHORT(s) ((MRESULT)(uintptr_t)(USHORT)(s))
#define MRFROMP(p) ((MRESULT)(p))
#define LONGFROMMR(mr) ((ULONG)(uintptr_t)(mr))
#define SHORT1FROMMR(mr) ((USHORT)(uintptr_t)(mr))

typedef struct POINTL {
    LONG x;
    LONG y;
} POINTL;
typedef struct RECTL {
    LONG xLeft;
    LONG yBottom;
    LONG xRight;
    LONG yTop;
} RECTL;
typedef struct SIZEL {
    LONG cx;
    LONG cy;
} SIZEL;
typedef struct SWP {
    ULONG fl;
    LONG cy;
    LONG cx;
    LONG y;
    LONG x;
    HWND hwndInsertBehind;
    HWND hwnd;
    ULONG ulReserved1;
    ULONG ulReserved2;
} SWP;
typedef struct QMSG {
    HWND hwnd;
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
    ULONG time;
    POINTL ptl;
    ULONG reserved;
} QMSG;
typedef struct TRACKINFO {
    LONG cxBorder;
    LONG cyBorder;
    LONG cxGrid;
    LONG cyGrid;
    LONG cxKeyboard;
    LONG cyKeyboard;
    RECTL rclTrack;    /* in: the starting rectangle; out: the tracked rectangle */
    RECTL rclBoundary; /* window coordinates */
    POINTL ptlMinTrackSize;
    POINTL ptlMaxTrackSize;
    ULONG fs;
    ULONG cxLeft, cyBottom, cxRight, cyTop; /* unused */
} TRACKINFO;

/* ---------------------------------------------------------------------------------------------
 * Values
 * ------------------------------------------------------------------------------------------- */
#define HWND_DESKTOP ((HWND)1)
#define HWND_TOP ((HWND)3)
#define HWND_BOTTOM ((HWND)4)

/* predefined window classes (WinCreateWindow takes them in place of a class name) */
#define WC_BUTTON ((PCSZ)(uintptr_t)0xffff0003u)
#define WC_STATIC ((PCSZ)(uintptr_t)0xffff0005u)
#define WC_ENTRYFIELD ((PCSZ)(uintptr_t)0xffff0006u)
#define WC_LISTBOX ((PCSZ)(uintptr_t)0xffff0007u)
#define WCV_BUTTON 0xffff0003u
#define WCV_STATIC 0xffff0005u
#define WCV_ENTRYFIELD 0xffff0006u
#define WCV_LISTBOX 0xffff0007u

/* messages */
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_ENABLE 0x0004
#define WM_SHOW 0x0005
#define WM_MOVE 0x0006
#define WM_SIZE 0x0007
#define WM_ACTIVATE 0x000d
#define WM_SETFOCUS 0x000f
#define WM_COMMAND 0x0020
#define WM_HELP 0x0022
#define WM_PAINT 0x0023
#define WM_CLOSE 0x0029
#define WM_QUIT 0x002a
#define WM_CONTROL 0x0030
#define WM_INITDLG 0x003b
#define WM_MOUSEMOVE 0x0070
#define WM_BUTTON1DOWN 0x0071
#define WM_BUTTON1UP 0x0072
#define WM_BUTTON1DBLCLK 0x0073
#define WM_BUTTON2DOWN 0x0074
#define WM_BUTTON2UP 0x0075
#define WM_BUTTON2DBLCLK 0x0076
#define WM_CHAR 0x007a
#define WM_USER 0x1000
/* The layer's own input messages to drawing windows (classes of WinRegisterClass). WM_EMU_KEY:
 * first parameter the X keysym, second EMU_KEYF_* flags in its low word; a key sends one when
 * pressed and one with EMU_KEYF_UP when released. WM_EMU_WHEEL: first parameter the pointer
 * position as the button messages give it, second 1 (away from the user) or -1 (towards). */
#define WM_EMU_KEY 0x0e01
#define WM_EMU_WHEEL 0x0e02
#define EMU_KEYF_UP 0x0001
#define EMU_KEYF_SHIFT 0x0002
#define EMU_KEYF_CTRL 0x0004

/* entry fields */
#define EM_QUERYCHANGED 0x0140
#define EM_QUERYSEL 0x0141
#define EM_SETSEL 0x0142
#define EM_SETTEXTLIMIT 0x0143
#define EM_SETREADONLY 0x014c
#define EN_SETFOCUS 0x0001
#define EN_KILLFOCUS 0x0002
#define EN_CHANGE 0x0004
/* buttons */
#define BM_CLICK 0x0120
#define BM_QUERYCHECKINDEX 0x0121
#define BM_QUERYCHECK 0x0124
#define BM_SETCHECK 0x0125
#define BM_SETDEFAULT 0x0126
#define BN_CLICKED 1
/* list boxes */
#define LM_QUERYITEMCOUNT 0x0160
#define LM_INSERTITEM 0x0161
#define LM_DELETEITEM 0x0163
#define LM_SELECTITEM 0x0164
#define LM_QUERYSELECTION 0x0165
#define LM_QUERYITEMTEXTLENGTH 0x0167
#define LM_QUERYITEMTEXT 0x0168
#define LM_DELETEALL 0x016e
#define LIT_NONE (-1)
#define LIT_FIRST (-1)
#define LIT_END (-1)
#define LIT_SORTASCENDING (-2)
#define LN_SELECT 1
#define LN_ENTER 5

/* command sources (low word of the second WM_COMMAND parameter) */
#define CMDSRC_PUSHBUTTON 1
#define CMDSRC_OTHER 0

/* dialog results */
#define DID_OK 1
#define DID_CANCEL 2
#define DID_ERROR 0xffff

/* window styles */
#define WS_VISIBLE 0x80000000u
#define WS_DISABLED 0x40000000u
#define WS_CLIPCHILDREN 0x20000000u
#define WS_CLIPSIBLINGS 0x10000000u
#define WS_TABSTOP 0x00020000u
#define WS_GROUP 0x00010000u
#define CS_SIZEREDRAW 0x00000004u
#define CS_CLIPCHILDREN 0x20000000u
#define CS_CLIPSIBLINGS 0x10000000u
#define FS_DLGBORDER 0x00000004u
#define BS_PUSHBUTTON 0u
#define BS_CHECKBOX 1u
#define BS_AUTOCHECKBOX 2u
#define BS_RADIOBUTTON 3u
#define BS_AUTORADIOBUTTON 4u
#define BS_PRIMARYSTYLES 0x000fu
#define BS_HELP 0x0100u
#define BS_DEFAULT 0x0400u
#define BS_NOPOINTERFOCUS 0x0800u
#define SS_TEXT 0x0001u
#define SS_GROUPBOX 0x0005u
#define DT_LEFT 0x0000u
#define DT_CENTER 0x0100u
#define DT_RIGHT 0x0200u
#define DT_VCENTER 0x0400u
#define DT_WORDBREAK 0x4000u
#define ES_LEFT 0x0000u
#define ES_AUTOSCROLL 0x0004u
#define ES_MARGIN 0x0008u
#define ES_READONLY 0x0040u
#define LS_HORZSCROLL 0x0004u

/* frame creation flags */
#define FCF_TITLEBAR 0x0001u
#define FCF_SYSMENU 0x0002u
#define FCF_MENU 0x0004u
#define FCF_SIZEBORDER 0x0008u
#define FCF_MINBUTTON 0x0010u
#define FCF_MAXBUTTON 0x0020u
#define FCF_MINMAX 0x0030u
#define FCF_DLGBORDER 0x0200u
#define FCF_SHELLPOSITION 0x0400u
#define FCF_ICON 0x4000u

/* WinSetWindowPos flags */
#define SWP_SIZE 0x0001u
#define SWP_MOVE 0x0002u
#define SWP_ZORDER 0x0004u
#define SWP_SHOW 0x0008u
#define SWP_HIDE 0x0010u
#define SWP_ACTIVATE 0x0080u

/* WinQueryWindow */
#define QW_NEXT 0
#define QW_PREV 1
#define QW_TOP 2
#define QW_BOTTOM 3
#define QW_OWNER 4
#define QW_PARENT 5
#define QWL_USER 0

/* presentation spaces */
#define PU_PELS 0x0008u
#define GPIF_DEFAULT 0u
#define GPIT_MICRO 0x1000u
#define GPIA_ASSOC 0x4000u
#define GPI_ERROR 0L
#define GPI_OK 1L

/* colours: the default palette */
#define CLR_WHITE (-2L)
#define CLR_BLACK (-1L)
#define CLR_BACKGROUND 0L
#define CLR_BLUE 1L
#define CLR_RED 2L
#define CLR_PINK 3L
#define CLR_GREEN 4L
#define CLR_CYAN 5L
#define CLR_YELLOW 6L
#define CLR_NEUTRAL 7L
#define CLR_DARKGRAY 8L
#define CLR_DARKBLUE 9L
#define CLR_DARKRED 10L
#define CLR_DARKPINK 11L
#define CLR_DARKGREEN 12L
#define CLR_DARKCYAN 13L
#define CLR_BROWN 14L
#define CLR_PALEGRAY 15L
#define CLR_DEFAULT (-3L)

/* line types */
#define LINETYPE_DEFAULT 0L
#define LINETYPE_DOT 1L
#define LINETYPE_SHORTDASH 2L
#define LINETYPE_DASHDOT 3L
#define LINETYPE_DOUBLEDOT 4L
#define LINETYPE_LONGDASH 5L
#define LINETYPE_DASHDOUBLEDOT 6L
#define LINETYPE_SOLID 7L
#define LINETYPE_INVISIBLE 8L
#define LINETYPE_ALTERNATE 9L

/* foreground mixes */
#define FM_DEFAULT 0L
#define FM_OR 1L
#define FM_OVERPAINT 2L
#define FM_XOR 4L
#define FM_LEAVEALONE 5L
#define FM_AND 6L
#define FM_INVERT 12L

/* markers */
#define MARKSYM_DEFAULT 0L
#define MARKSYM_CROSS 1L
#define MARKSYM_PLUS 2L
#define MARKSYM_DIAMOND 3L
#define MARKSYM_SQUARE 4L
#define MARKSYM_SIXPOINTSTAR 5L
#define MARKSYM_EIGHTPOINTSTAR 6L
#define MARKSYM_SOLIDDIAMOND 7L
#define MARKSYM_SOLIDSQUARE 8L
#define MARKSYM_DOT 9L
#define MARKSYM_SMALLCIRCLE 10L
#define MARKSYM_BLANK 64L

/* GpiBox */
#define DRO_FILL 1L
#define DRO_OUTLINE 2L
#define DRO_OUTLINEFILL 3L
/* GpiCharStringPosAt */
#define CHS_OPAQUE 0x0001u
#define CHS_VECTOR 0x0002u
#define CHS_CLIP 0x0010u

/* message boxes */
#define MB_OK 0x0000u
#define MB_OKCANCEL 0x0001u
#define MB_YESNO 0x0004u
#define MB_ICONQUESTION 0x0010u
#define MB_QUERY 0x0010u
#define MB_WARNING 0x0020u
#define MB_ICONEXCLAMATION 0x0020u
#define MB_ERROR 0x0040u
#define MB_ICONHAND 0x0040u
#define MB_INFORMATION 0x0030u
#define MB_MOVEABLE 0x4000u
#define MB_APPLMODAL 0x0000u
#define MB_SYSTEMMODAL 0x1000u
#define MBID_OK 1
#define MBID_CANCEL 2
#define MBID_YES 6
#define MBID_NO 7
#define MBID_ERROR 0xffff

/* alarms */
#define WA_WARNING 0
#define WA_NOTE 1
#define WA_ERROR 2

/* system values */
#define SV_CXSCREEN 20
#define SV_CYSCREEN 21
#define SV_CXVSCROLL 22
#define SV_CYHSCROLL 23
#define SV_CXPOINTER 40
#define SV_CYPOINTER 41
#define SV_CYTITLEBAR 30

/* system pointers */
#define SPTR_ARROW 1
#define SPTR_TEXT 2
#define SPTR_WAIT 3
#define SPTR_SIZE 4
#define SPTR_MOVE 5
#define SPTR_SIZEWE 7
#define SPTR_SIZENS 8

/* WinTrackRect */
#define TF_LEFT 0x0001u
#define TF_TOP 0x0002u
#define TF_RIGHT 0x0004u
#define TF_BOTTOM 0x0008u
#define TF_MOVE 0x000fu
#define TF_SETPOINTERPOS 0x0010u
#define TF_GRID 0x0020u
#define TF_STANDARD 0x0040u
#define TF_ALLINBOUNDARY 0x0080u

/* WinPeekMsg */
#define PM_REMOVE 0x0001u
#define PM_NOREMOVE 0x0000u

/* last-error codes (WinGetLastError) */
#define PMERR_INVALID_HWND 0x1001u
#define PMERR_INVALID_HPS 0x207fu
#define PMERR_INVALID_PARAMETER 0x1208u
#define PMERR_RESOURCE_NOT_FOUND 0x100au
#define PMERR_NO_DISPLAY 0x1f00u

/* kinds of window records */
#define EMU_KIND_DESKTOP 0
#define EMU_KIND_FRAME 1
#define EMU_KIND_CONTROL 2 /* a widget attached by the caller of EmuCreateWindow */
#define EMU_KIND_CLIENT 3  /* a window of a registered class */
#define EMU_KIND_DIALOG 4
#define EMU_KIND_BUTTON 5
#define EMU_KIND_STATIC 6
#define EMU_KIND_ENTRYFIELD 7
#define EMU_KIND_LISTBOX 8
#define EMU_KIND_SCROLLBAR 11

/* ---------------------------------------------------------------------------------------------
 * Records exposed to the code built on the layer
 * ------------------------------------------------------------------------------------------- */

/* A window. x and y are its position in its parent (PM coordinates), cx and cy its size. */
typedef struct EMUWND EMUWND;
struct EMUWND {
    HWND hwnd;
    ULONG ulKind;          /* EMU_KIND_* */
    ULONG ulId;
    LONG x;
    LONG y;
    LONG cx;
    LONG cy;               /* the window's height */
    PFNWP pfnwp;           /* window procedure, 0 for none */
    void* widget;          /* the X widget (Widget) that shows the window */
    void* widgetChildren;  /* the widget that child windows are created on */
    ULONG flStyle;
    EMUWND* pwndOwner;
    EMUWND* pwndParent;
    void* pvPrivate;       /* private data of whoever built the window */
    void* pvEmu;           /* the layer's own state; not to be touched */
};

/* A presentation space: the X display and graphics context it draws with, and three words
 * that the font code keeps per presentation space. */
typedef struct EMUPS EMUPS;
struct EMUPS {
    HPS hps;
    void* pDisplay;        /* Display* */
    void* gc;              /* GC */
    HWND hwnd;             /* the window drawn into */
    LONG lColor;
    LONG lLineType;
    LONG lMix;
    LONG lMarker;
    POINTL ptlCurrent;
    ULONG ulFontSizeIndex; /* owned by the font code */
    void* pvFontCurrent;   /* owned by the font code */
    void* pvFontList;      /* owned by the font code */
    void* pvEmu;           /* the layer's own state */
};

/* Compiled resources. A dialog template's position and sizes are dialog units: a quarter of the
 * dialog font's average character width across, an eighth of its height up. */
typedef struct EMUDLGITEM {
    ULONG ulClass;   /* WCV_BUTTON, WCV_STATIC, WCV_ENTRYFIELD, WCV_LISTBOX */
    ULONG flStyle;
    LONG x, y, cx, cy;
    ULONG id;
    PCSZ pszText;
} EMUDLGITEM;
typedef struct EMUDLGTEMPLATE {
    ULONG id;
    PCSZ pszTitle;
    ULONG flStyle;   /* WS_VISIBLE: shown on creation */
    ULONG flFrame;   /* FCF_* */
    LONG x, y, cx, cy;
    ULONG cItems;
    const EMUDLGITEM* paItems;
} EMUDLGTEMPLATE;
/* A picture (icon, pointer, bitmap): cx x cy pixels, one bit per pixel, rows from the top, each
 * row (cx + 7) / 8 bytes, most significant bit first; 1 = foreground (black). The mask, when
 * given, has the same layout; 1 = the pixel is part of the picture. */
typedef struct EMUPICTURE {
    ULONG id;
    ULONG cx, cy;
    const BYTE* pbBits;
    const BYTE* pbMask;
    LONG xHotspot, yHotspot; /* pointers: the hot spot, from the top left */
} EMUPICTURE;
typedef struct EMUSTRING {
    ULONG id;
    PCSZ pszText;
} EMUSTRING;
typedef struct EMUMENUITEM {
    ULONG id;
    PCSZ pszText;
} EMUMENUITEM;
typedef struct EMUMENU {
    ULONG id;
    ULONG cItems;
    const EMUMENUITEM* paItems;
} EMUMENU;
typedef struct EMUMODULE {
    HMODULE hmod;
    ULONG cDialogs;
    const EMUDLGTEMPLATE* paDialogs;
    ULONG cMenus;
    const EMUMENU* paMenus;
    ULONG cStrings;
    const EMUSTRING* paStrings;
    ULONG cIcons;
    const EMUPICTURE* paIcons;
    ULONG cBitmaps;
    const EMUPICTURE* paBitmaps;
    ULONG cPointers;
    const EMUPICTURE* paPointers;
} EMUMODULE;

QEL_EXTERN_C_END
/* end: types */

/* ---------------------------------------------------------------------------------------------
 * Anchor block, message queue, windows (window)
 * ------------------------------------------------------------------------------------------- */
QEL_EXTERN_C_BEGIN

/* One anchor block, one message queue and one event loop for the process, on the thread that
 * opened the display. A handle the layer does not know, or one whose window is being destroyed,
 * makes a call fail (FALSE, 0 or null as its type has it) and sets the last error to
 * PMERR_INVALID_HWND. HWND_DESKTOP is known once the display is open. The HAB and HMQ arguments
 * are not looked at. */

/* Opens the X display (once; a failed attempt is not repeated) and returns 1; 0 when there is
 * none. flOptions is ignored. */
QEL_API HAB WinInitialize(ULONG flOptions); /* opens the X display; 0 when there is none */
/* Stubs: do nothing; TRUE. The display stays open until the process ends. */
QEL_API BOOL WinTerminate(HAB hab);
/* Stub: 1 for a non-zero anchor block, else 0; the queue always exists. */
QEL_API HMQ WinCreateMsgQueue(HAB hab, LONG cmsg);
/* Stub: does nothing; TRUE. */
QEL_API BOOL WinDestroyMsgQueue(HMQ hmq);
/* Waits for the next message: posted ones first, then X events are processed, then WM_PAINT for
 * an invalid window that is realized and has updates enabled. The filter window and message
 * range are ignored. FALSE for WM_QUIT (stored all the same), for a null QMSG and without a
 * display. */
QEL_API BOOL WinGetMsg(HAB hab, QMSG* pqmsg, HWND hwndFilter, ULONG msgFirst, ULONG msgLast);
/* Processes pending X events, then copies the first posted message (removing it with
 * PM_REMOVE). FALSE when none is queued (WM_PAINT is never peeked) or for a null QMSG. The
 * filter window and message range are ignored. */
QEL_API BOOL WinPeekMsg(HAB hab, QMSG* pqmsg, HWND hwndFilter, ULONG msgFirst, ULONG msgLast,
                        ULONG fl);
/* Calls the window procedure of the message's window; 0 for a null QMSG or a window that is
 * gone (messages to destroyed windows are dropped this way). A WM_PAINT marks the window valid. */
QEL_API MRESULT WinDispatchMsg(HAB hab, const QMSG* pqmsg);
/* Queues the message; any thread may post. A null window is allowed (a message for the loop).
 * From the loop's thread an unknown window is refused (FALSE); from another thread it is
 * queued and dropped when dispatched. */
QEL_API BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
/* Calls the window's procedure at once; 0 for an unknown window. WinSendDlgItemMsg does so for
 * the child of that id (0 when there is none). */
QEL_API MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
QEL_API MRESULT WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2);
/* WM_PAINT: begins and ends a paint (validating the window); WM_CLOSE: posts WM_QUIT;
 * WM_MOUSEMOVE: sets the arrow pointer and answers 1; everything else (and an unknown window)
 * answers 0. */
QEL_API MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
/* The last error set by a failing call, which is cleared by asking; 0 when none. */
QEL_API ERRORID WinGetLastError(HAB hab);

/* Registers (or replaces) the class. cbWindowData is recorded but does not bound the window
 * words: any index from 0 up may be set. FALSE, with PMERR_INVALID_PARAMETER, for a null or
 * empty name. */
QEL_API BOOL WinRegisterClass(HAB hab, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle,
                              ULONG cbWindowData);
/* A frame (a top-level shell) with, when a client class is named, its client (id FID_CLIENT,
 * 0x8008) filling it; *phwndClient receives the client, 0 on failure. Only FCF_ICON of the
 * creation flags is looked at. 0 without a display, for an unknown parent, or when the client
 * cannot be made (its WM_CREATE answered non-zero, or an unknown class). */
QEL_API HWND WinCreateStdWindow(HWND hwndParent, ULONG flStyle, ULONG* pflCreateFlags,
                                PCSZ pszClientClass, PCSZ pszTitle, ULONG flClientStyle,
                                HMODULE hmod, ULONG idResources, HWND* phwndClient);
/* A child of a registered class or of WC_BUTTON, WC_STATIC, WC_ENTRYFIELD, WC_LISTBOX; under
 * HWND_DESKTOP a frame without decorations around a client, and the client is returned.
 * hwndInsertBehind and pPresParams are ignored. 0 (PMERR_INVALID_PARAMETER) for another class,
 * and when WM_CREATE answers non-zero (the window is destroyed again). */
QEL_API HWND WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x,
                             LONG y, LONG cx, LONG cy, HWND hwndOwner, HWND hwndInsertBehind,
                             ULONG id, PVOID pCtlData, PVOID pPresParams);
/* Sends WM_DESTROY (not to predefined controls), destroys the children, drops the window's
 * presentation space, and turns its queued messages into WM_NULL. Windows it owns are not destroyed: their owner
 * becomes null. FALSE for HWND_DESKTOP and unknown windows. */
QEL_API BOOL WinDestroyWindow(HWND hwnd);
/* Whether the handle names a live window; FALSE for HWND_DESKTOP, which is no window of the
 * layer's table. Sets no error. */
QEL_API BOOL WinIsWindow(HAB hab, HWND hwnd);
/* SWP_MOVE, SWP_SIZE (sizes below 0 become 0; WM_SIZE is sent when the size changes), SWP_HIDE, SWP_SHOW, SWP_ZORDER
 * (raises the window; hwndInsertBehind is ignored) and SWP_ACTIVATE; other flags are ignored.
 * FALSE for HWND_DESKTOP. */
QEL_API BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy,
                             ULONG fl);
/* Position and size in the parent, the handle and SWP_SHOW or SWP_HIDE in fl; FALSE for a null
 * record. */
QEL_API BOOL WinQueryWindowPos(HWND hwnd, SWP* pswp);
/* 0, 0, cx, cy; FALSE for a null rectangle. */
QEL_API BOOL WinQueryWindowRect(HWND hwnd, RECTL* prcl);
/* QW_PARENT, QW_OWNER, QW_TOP (the child created last), QW_BOTTOM (the first); 0 for any other
 * code (QW_NEXT, QW_PREV) and when there is none. */
QEL_API HWND WinQueryWindow(HWND hwnd, LONG lCode);
/* Window words: any index from 0 up holds one pointer-sized word; a word never set reads as 0.
 * FALSE for a negative index. The ULONG forms share the words with the pointer forms. */
QEL_API BOOL WinSetWindowPtr(HWND hwnd, LONG lIndex, PVOID p);
QEL_API PVOID WinQueryWindowPtr(HWND hwnd, LONG lIndex);
QEL_API BOOL WinSetWindowULong(HWND hwnd, LONG lIndex, ULONG ul);
QEL_API ULONG WinQueryWindowULong(HWND hwnd, LONG lIndex);
/* Maps or unmaps the window and sets WS_VISIBLE; showing invalidates it. FALSE for
 * HWND_DESKTOP. */
QEL_API BOOL WinShowWindow(HWND hwnd, BOOL fShow);
/* TRUE when the window and all its ancestors are shown. An unknown handle also gives TRUE
 * (there is no window to be hidden), with the last error set. */
QEL_API BOOL WinIsWindowVisible(HWND hwnd);
/* Enables or disables input to the window (WS_DISABLED); WinIsWindowEnabled is FALSE for an
 * unknown window. */
QEL_API BOOL WinEnableWindow(HWND hwnd, BOOL fEnable);
QEL_API BOOL WinIsWindowEnabled(HWND hwnd);
/* With updates off the window gets no WM_PAINT; turning them on again invalidates it. */
QEL_API BOOL WinEnableWindowUpdate(HWND hwnd, BOOL fEnable);
/* Gives the window the keyboard focus; 0 or HWND_DESKTOP takes it away (TRUE). The desktop
 * arguments of the focus and active-window calls are ignored; the queries answer 0 for none. */
QEL_API BOOL WinSetFocus(HWND hwndDesktop, HWND hwnd);
QEL_API HWND WinQueryFocus(HWND hwndDesktop);
/* Makes the window's top-level window the active one and raises it; FALSE when it has none. */
QEL_API BOOL WinSetActiveWindow(HWND hwndDesktop, HWND hwnd);
QEL_API HWND WinQueryActiveWindow(HWND hwndDesktop);
/* The first child with the id (FID_CLIENT also finds a frame's client); 0 when none. */
QEL_API HWND WinWindowFromID(HWND hwndParent, ULONG id);
/* The region is ignored: the whole window is invalidated. */
QEL_API BOOL WinInvalidateRegion(HWND hwnd, HRGN hrgn, BOOL fIncludeChildren);
/* Adds the rectangle (null: the whole window) to the update area; children are invalidated
 * whole with fIncludeChildren, a frame's client always. Only windows of registered classes have
 * an update area: for controls, frames and dialogs it changes nothing (TRUE all the same). */
QEL_API BOOL WinInvalidateRect(HWND hwnd, const RECTL* prcl, BOOL fIncludeChildren);
/* Validates the window when the rectangle is null or covers the whole update area; a rectangle
 * that covers part of it changes nothing. fIncludeChildren is ignored. */
QEL_API BOOL WinValidateRect(HWND hwnd, const RECTL* prcl, BOOL fIncludeChildren);
/* The update area (all zero when valid; prcl may be null); TRUE when the window is invalid. */
QEL_API BOOL WinQueryUpdateRect(HWND hwnd, RECTL* prcl);
/* Sends WM_PAINT at once when the window is invalid. */
QEL_API BOOL WinUpdateWindow(HWND hwnd);
/* The window's text (null is ""): a control's contents, a frame's or dialog's title. */
QEL_API BOOL WinSetWindowText(HWND hwnd, PCSZ pszText);
/* Copies at most cchBuffer - 1 characters and terminates; the number copied. 0 for an unknown
 * window, a null buffer or a size of 0 or less. WinSetDlgItemText is FALSE and
 * WinQueryDlgItemText empties the buffer when there is no such item. */
QEL_API LONG WinQueryWindowText(HWND hwnd, LONG cchBuffer, PSZ pszBuffer);
QEL_API BOOL WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ pszText);
QEL_API ULONG WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG cchBuffer, PSZ pszBuffer);
/* Converts points between the two windows' coordinates (0 names the desktop) in place. FALSE
 * for an unknown window or null points. */
QEL_API BOOL WinMapWindowPoints(HWND hwndFrom, HWND hwndTo, POINTL* pptl, LONG cptl);

QEL_EXTERN_C_END
/* end: window */

/* ---------------------------------------------------------------------------------------------
 * Resources, dialogs, message boxes (dialog)
 * ------------------------------------------------------------------------------------------- */
QEL_EXTERN_C_BEGIN

/* Builds the dialog of the module's template (sizes in dialog units), sends WM_INITDLG (first
 * parameter: the first item with WS_TABSTOP) and shows it when the template says WS_VISIBLE.
 * A null procedure is WinDefDlgProc; a null parent the desktop. The focus goes to the first
 * tab-stop item unless WM_INITDLG answers TRUE. 0 without a display, for an unknown template
 * (PMERR_RESOURCE_NOT_FOUND) or parent, or when the procedure destroyed the dialog. */
QEL_API HWND WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod,
                        ULONG idDlg, PVOID pCreateParams);
/* Shows the dialog and runs the message loop, with input to every other window held back,
 * until it is dismissed; the dismissal's result. The dialog is not destroyed. DID_ERROR for a
 * window that is no dialog and when the dialog is destroyed meanwhile; a WM_QUIT ends the loop
 * (and is posted again for the loop outside). */
QEL_API ULONG WinProcessDlg(HWND hwndDlg);
/* WinLoadDlg, WinProcessDlg, WinDestroyWindow; DID_ERROR when the dialog cannot be loaded. */
QEL_API ULONG WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod,
                        ULONG idDlg, PVOID pCreateParams);
/* Hides the dialog and records the result that ends its WinProcessDlg. FALSE for an unknown
 * window (any window is accepted, dialog or not). */
QEL_API BOOL WinDismissDlg(HWND hwndDlg, ULONG ulResult);
/* WM_INITDLG: FALSE; WM_COMMAND: dismisses with the command's id; WM_CLOSE: posts WM_COMMAND
 * DID_CANCEL; everything else as WinDefWindowProc. */
QEL_API MRESULT WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2);
/* A modal box centred on the screen: MB_OKCANCEL and MB_YESNO give their two buttons, every
 * other button style one OK; MB_ERROR, MB_WARNING, MB_QUERY and MB_INFORMATION add a mark. The
 * pressed button's MBID_; MBID_ERROR without a display. The parent and idWindow are ignored;
 * the window active before is active again afterwards. */
QEL_API ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszTitle,
                            ULONG idWindow, ULONG flStyle);
/* Rings the display's bell (any type) and counts the call, also without a display; TRUE. */
QEL_API BOOL WinAlarm(HWND hwndDesktop, ULONG rgfType);

/* Registers a module's resources under its module id (a later module of the same id replaces
 * it). The tables are kept by reference and must stay valid. */
QEL_API BOOL EmuAddModule(const EMUMODULE* pmod); /* FALSE for null */
/* The registered module's template or picture of that id (pointers into the module's own
 * tables); null for an unknown module, id or picture type. */
QEL_API const EMUDLGTEMPLATE* EmuQueryDialogTemplate(HMODULE hmod, ULONG idDlg);
QEL_API const EMUPICTURE* EmuQueryPicture(HMODULE hmod, ULONG ulType, ULONG id); /* below */
#define EMU_PICTURE_ICON 1
#define EMU_PICTURE_POINTER 2
#define EMU_PICTURE_BITMAP 3
/* Converts dialog units to pixels of the dialog font, in place: x times the character width
 * over 4, y times the character height over 8. Either pointer may be null. */
QEL_API void EmuDialogUnitsToPixels(LONG* px, LONG* py);

QEL_EXTERN_C_END
/* end: dialog */

/* ---------------------------------------------------------------------------------------------
 * Presentation spaces and drawing (gpi)
 * ------------------------------------------------------------------------------------------- */
QEL_EXTERN_C_BEGIN

/* A presentation space draws straight into its window's X window; while the window is not
 * realized (never shown) drawing does nothing and succeeds. A handle the layer does not know
 * makes a call fail (FALSE, GPI_ERROR, 0, or -1 for the queries; note that -1 is also
 * CLR_BLACK) and sets PMERR_INVALID_HPS. Values out of range set PMERR_INVALID_PARAMETER. */

/* Starts painting: with hps 0 a new cached space that WinEndPaint frees, else the given one.
 * The paint area is the update area (the whole window when valid) and the window becomes valid;
 * drawing is clipped to it until WinEndPaint. 0 for an unknown window or space. */
QEL_API HPS WinBeginPaint(HWND hwnd, HPS hps, RECTL* prclPaint);
QEL_API BOOL WinEndPaint(HPS hps);
/* A cached space for the window, freed by WinReleasePS; 0 for an unknown window or without a
 * display. WinReleasePS of a space from GpiCreatePS does nothing (TRUE). */
QEL_API HPS WinGetPS(HWND hwnd);
QEL_API BOOL WinReleasePS(HPS hps);
/* The window's handle as its device context (0 for an unknown window). */
QEL_API HDC WinOpenWindowDC(HWND hwnd);
/* A lasting space for the window behind the device context, kept until GpiDestroyPS or the
 * window's destruction; size and options are ignored. */
QEL_API HPS GpiCreatePS(HAB hab, HDC hdc, const SIZEL* psizl, ULONG flOptions);
QEL_API BOOL GpiDestroyPS(HPS hps);
/* Fills the whole window with CLR_BACKGROUND. */
QEL_API BOOL GpiErase(HPS hps);
/* Colour indexes -2 .. 15; CLR_DEFAULT is CLR_NEUTRAL. */
QEL_API BOOL GpiSetColor(HPS hps, LONG lColor);
QEL_API LONG GpiQueryColor(HPS hps);
/* The current position, which lines start from and every drawing call moves; FALSE for null. */
QEL_API BOOL GpiMove(HPS hps, const POINTL* pptl);
QEL_API BOOL GpiQueryCurrentPosition(HPS hps, POINTL* pptl);
/* Lines from the current position through the points, end points included; GPI_OK, GPI_ERROR
 * for null points or a count below 1. LINETYPE_INVISIBLE draws nothing but moves. */
QEL_API LONG GpiLine(HPS hps, const POINTL* pptl);
QEL_API LONG GpiPolyLine(HPS hps, LONG cptl, const POINTL* aptl);
/* The box between the current position and the corner, filled (DRO_FILL) and/or outlined
 * (DRO_OUTLINE); the roundings are ignored and the current position is not moved. */
QEL_API LONG GpiBox(HPS hps, LONG lControl, const POINTL* pptlCorner, LONG lHRound, LONG lVRound);
/* Line types 0 .. LINETYPE_ALTERNATE. */
QEL_API BOOL GpiSetLineType(HPS hps, LONG lLineType);
QEL_API LONG GpiQueryLineType(HPS hps);
/* Mix modes 0 .. 17. */
QEL_API BOOL GpiSetMix(HPS hps, LONG lMix);
QEL_API LONG GpiQueryMix(HPS hps);
/* Marker symbols 0 .. MARKSYM_SMALLCIRCLE and MARKSYM_BLANK. */
QEL_API BOOL GpiSetMarker(HPS hps, LONG lSymbol);
QEL_API LONG GpiQueryMarker(HPS hps);
/* Draws the current marker at the point, which becomes the current position. */
QEL_API LONG GpiMarker(HPS hps, const POINTL* pptl);
/* Draws at most cch characters (up to a NUL) with the baseline at the point, which becomes the
 * current position. Of the options only CHS_CLIP (to prcl) and CHS_OPAQUE (prcl filled with
 * CLR_BACKGROUND first) are honoured; alAdx is ignored. GPI_ERROR for a null point, a negative
 * count, or a null text with a count. */
QEL_API LONG GpiCharStringAt(HPS hps, const POINTL* pptl, LONG cch, PCSZ pch);
QEL_API LONG GpiCharStringPosAt(HPS hps, const POINTL* pptlStart, const RECTL* prcl,
                                ULONG flOptions, LONG cch, PCSZ pch, const LONG* alAdx);
/* Fills the rectangle (right and top edges excluded) with the colour, whatever the mix; an
 * empty rectangle is TRUE and draws nothing. FALSE for a null rectangle. */
QEL_API BOOL WinFillRect(HPS hps, const RECTL* prcl, LONG lColor);
/* Sets all four edges to 0 (FALSE for null). A null or inverted rectangle is empty. */
QEL_API BOOL WinSetRectEmpty(HAB hab, RECTL* prcl);
QEL_API BOOL WinIsRectEmpty(HAB hab, const RECTL* prcl);

/* The RGB value (0xRRGGBB) behind a colour index, -1 for an index outside the palette. */
QEL_API LONG EmuQueryRGBColor(LONG lColor);

QEL_EXTERN_C_END
/* end: gpi */

/* ---------------------------------------------------------------------------------------------
 * System values, pointers, tracking, the layer's records, images and test input (misc)
 * ------------------------------------------------------------------------------------------- */
QEL_EXTERN_C_BEGIN

/* The screen size, and fixed values for SV_CXVSCROLL, SV_CYHSCROLL (15), SV_CXPOINTER,
 * SV_CYPOINTER (32), SV_CYTITLEBAR (20); 0 for any other value and without a display. */
QEL_API LONG WinQuerySysValue(HWND hwndDesktop, LONG iSysValue);
/* The system pointers SPTR_ARROW, TEXT, WAIT, SIZE, MOVE, SIZEWE, SIZENS, made once and kept
 * (fCopy is ignored; they cannot be destroyed). 0 (PMERR_INVALID_PARAMETER) for another id. */
QEL_API HPOINTER WinQuerySysPointer(HWND hwndDesktop, LONG lId, BOOL fCopy);
/* A pointer from the module's pointer picture, the caller's until WinDestroyPointer; 0
 * (PMERR_RESOURCE_NOT_FOUND) when there is none. */
QEL_API HPOINTER WinLoadPointer(HWND hwndDesktop, HMODULE hmod, ULONG idPointer);
/* FALSE for a system pointer and an unknown handle. */
QEL_API BOOL WinDestroyPointer(HPOINTER hptr);
/* Shows the pointer over the window the pointer was last over; FALSE for an unknown pointer.
 * WinQueryPointer returns the last one set (0 before any). */
QEL_API BOOL WinSetPointer(HWND hwndDesktop, HPOINTER hptr);
QEL_API HPOINTER WinQueryPointer(HWND hwndDesktop);
/* The pointer's position in desktop coordinates; FALSE for null or without a display. */
QEL_API BOOL WinQueryPointerPos(HWND hwndDesktop, POINTL* pptl);
/* Rubber-band tracking: follows the pointer until button 1 is released (or Escape cancels).
 * Return also ends it. When button 1 is not down at the call, it returns TRUE at once with
 * rclTrack unchanged. TRUE with the final rectangle in rclTrack; FALSE when cancelled (rclTrack
 * unchanged), for an unknown or unrealized window or a null record. The space is ignored. */
QEL_API BOOL WinTrackRect(HWND hwnd, HPS hps, TRACKINFO* pti);

/* The layer's record of the window (owned by the layer, valid until the window is destroyed);
 * null for an unknown window. */
QEL_API EMUWND* EmuGetPWND(HWND hwnd);
/* A new child window record of the parent, registered with the layer; the caller fills in
 * kind, id, position, size and widget, then calls EmuPlaceWindow. Null for a null or unknown
 * parent, or without a display. */
QEL_API EMUWND* EmuCreateWindow(EMUWND* pwndParent);
/* Moves and sizes the record's widget to its x, y, cx, cy (PM coordinates in the parent).
 * Nothing for null. */
QEL_API void EmuPlaceWindow(EMUWND* pwnd);
/* X y of the top edge of a child of the given height whose bottom edge is at PM y (a null
 * parent counts as 0 high). */
QEL_API LONG EmuToXY(const EMUWND* pwndParent, LONG y, LONG cy);
QEL_API EMUPS* EmuGetPPS(HPS hps); /* the layer's record of the space; null when unknown */
QEL_API void* EmuGetDisplay(void); /* Display*, opened on first use; 0 when there is none */
/* A bitmap resource as an X pixmap of the widget's screen (Pixmap in *pulImage), drawn on the
 * widget's background (white for a null widget). The pixmap is the caller's to free. FALSE,
 * with *pulImage 0, for a null result pointer, no display or no such bitmap. */
QEL_API BOOL EmuGetImage(void* widget, HMODULE hmod, ULONG idBitmap, ULONG* pulImage);

/* Dispatches every pending event and message, then keeps doing so for the given time.
 * Nothing without a display. */
QEL_API void EmuProcessEvents(ULONG ulMilliseconds);
typedef void (*PFNEMUTIMER)(void* pvArg);
/* Calls the function once from the event loop after the given time. FALSE for a null function
 * or without a display. */
QEL_API BOOL EmuAddTimer(ULONG ulMilliseconds, PFNEMUTIMER pfn, void* pvArg);
/* The X window (Window) that shows the window, 0 while there is none. */
QEL_API ULONG EmuQueryXWindow(HWND hwnd);
/* Writes what the window shows on the screen as a PNG file, after processing pending events.
 * FALSE for an unknown window, a null name, a window not viewable, or a file that cannot be
 * written (a partly written file is removed). */
QEL_API BOOL EmuSaveWindowImage(HWND hwnd, PCSZ pszPngFile);
/* The number of WinAlarm calls so far. */
QEL_API ULONG EmuQueryAlarmCount(void);

/* Input as a user gives it, through the XTEST extension. Positions are PM coordinates of the
 * window. Buttons 1 to 3. Text is typed key by key; '\n' is the Return key, '\t' Tab, '\033' Escape,
 * '\b' BackSpace. Each is FALSE for an unknown window, a button out of range, a null text or no
 * display; EmuFakeText stops with FALSE at a character no key gives (the text before it is
 * typed). */
QEL_API BOOL EmuFakeMotion(HWND hwnd, LONG x, LONG y);
QEL_API BOOL EmuFakeButton(ULONG ulButton, BOOL fPress);
QEL_API BOOL EmuFakeClick(HWND hwnd, LONG x, LONG y);
QEL_API BOOL EmuFakeText(PCSZ pszText);

QEL_EXTERN_C_END
/* end: misc */

/* ---------------------------------------------------------------------------------------------
 * Cell navigation keys (ted_support)
 * ------------------------------------------------------------------------------------------- */
QEL_EXTERN_C_BEGIN

/* Keys reported by EmuWatchKeys: WM_CHAR, first parameter the key, second the watched window. */
#define EMU_KEY_TAB 1
#define EMU_KEY_BACKTAB 2
#define EMU_KEY_UP 3
#define EMU_KEY_DOWN 4
#define EMU_KEY_LEFT 5
#define EMU_KEY_RIGHT 6
#define EMU_KEY_ENTER 7

/* Takes Tab, Shift+Tab, the arrow keys and Return from the window's (an entry field's) own
 * handling and sends each as WM_CHAR to hwndNotify. When the answer to Left or Right is FALSE
 * the field moves its cursor as usual. Watching again replaces the window to notify; the watch
 * ends with the widget. FALSE for an unknown window, one without a widget, or no display. */
QEL_API BOOL EmuWatchKeys(HWND hwnd, HWND hwndNotify);
/* Presses and releases one key (an X keysym), with Shift held when asked, through XTEST.
 * FALSE without a display or when no key gives the keysym. */
QEL_API BOOL EmuFakeKey(ULONG ulKeySym, BOOL fShift);

QEL_EXTERN_C_END
/* end: ted_support */

#endif /* QELEMU_H */
