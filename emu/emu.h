// Private state of the emulation layer, shared by its source files.
#pragma once

#include "qelemu.h"

#include <X11/Intrinsic.h>
#include <X11/Xlib.h>
#include <Xm/Xm.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace qel::emu {

struct ClassInfo {
    std::string name;
    PFNWP pfn = nullptr;
    ULONG flStyle = 0;
    ULONG cbData = 0;
};

// The layer's state of a window; its public record is the first member.
struct Wnd {
    EMUWND rec{};
    std::vector<HWND> children;  // in creation order
    std::string text;
    std::map<LONG, uintptr_t> words;
    ULONG ulClassStyle = 0;
    ULONG ulPredefined = 0;      // WCV_* for predefined classes, 0 otherwise
    HWND hwndClient = 0;         // frames: the client window
    bool fVisible = false;
    bool fEnabled = true;
    bool fUpdateEnabled = true;
    bool fDirty = false;         // has an update region
    bool fDestroying = false;
    RECTL rclUpdate{};           // union of the invalid areas, PM coordinates
    // dialogs
    bool fDismissed = false;
    ULONG ulResult = 0;
    HWND hwndDefault = 0;
    // entry fields
    ULONG ulTextLimit = 32;
    bool fChanged = false;
    bool fInternalSet = false;   // text set by the program, not typed
    // buttons
    bool fChecked = false;
    // list boxes
    std::vector<std::string> items;
    // mouse
    Time tLastPress = 0;
    int xLastPress = -100, yLastPress = -100;
    // the presentation space from WinOpenWindowDC/GpiCreatePS, if any
    HPS hpsAssoc = 0;
};

struct State {
    Display* dpy = nullptr;
    XtAppContext app = nullptr;
    bool fInit = false;
    bool fNoDisplay = false;
    HAB hab = 0;
    ULONG nextHwnd = 0x10000;
    std::map<HWND, Wnd*> windows;
    Wnd desktop;
    std::map<std::string, ClassInfo> classes;
    std::deque<QMSG> queue;
    ERRORID lastError = 0;
    HWND hwndFocus = 0;
    HWND hwndActive = 0;
    HWND hwndPointerWindow = 0;  // the window the pointer was last over
    int pipeFd[2] = {-1, -1};
    std::thread::id idThread;    // the thread of the event loop
    ULONG alarms = 0;
    XFontStruct* dlgFont = nullptr;
    LONG cxDlgChar = 6, cyDlgChar = 13;
};

State& Layer();                   // the layer's one state: display, windows, queue
bool EnsureDisplay();
Wnd* FindWnd(HWND hwnd);           // 0 (and last error set) for an unknown handle
inline Wnd* WndOf(EMUWND* p) { return p ? static_cast<Wnd*>(p->pvEmu) : nullptr; }
Widget WidgetOf(Wnd* w);
Widget ChildParentWidget(Wnd* w);  // the widget children of w are created on
LONG HeightOf(Wnd* w);
void SetError(ERRORID e);
bool IsShell(const Wnd* w);

// Coordinates: the one place where PM positions become X positions.
inline int XOfY(LONG cyWindow, LONG y) { return (int)(cyWindow - 1 - y); }
void ScreenOrigin(Wnd* w, int* px, int* py);  // root X coordinates of the window's top left

Wnd* NewWnd(Wnd* parent, ULONG kind);
void Place(Wnd* w);
void RelayoutChildren(Wnd* w);
void SizeChanged(Wnd* w, LONG cxOld, LONG cyOld);
void Invalidate(Wnd* w, const RECTL* prcl);
void AttachDrawingEvents(Wnd* w, Widget widget);
MRESULT CallProc(Wnd* w, ULONG msg, MPARAM mp1, MPARAM mp2);
bool DispatchPending(bool fBlock);   // one step of the event loop; false when nothing was done
bool PaintOne();                     // sends WM_PAINT to one invalid window
XmString MakeXmString(const char* psz);
std::string FromXmString(XmString xs);

// predefined controls
Widget CreateControl(Wnd* w, Wnd* parent, ULONG ulClass, const char* pszText);
MRESULT ControlProc(Wnd* w, ULONG msg, MPARAM mp1, MPARAM mp2);
void ControlSetText(Wnd* w, const char* psz);
// Vertically centres an entry field's text in a field of the given height.
void CenterEntryText(Wnd* w, Dimension cy);
std::string ControlText(Wnd* w);

// drawing
unsigned long PixelOf(LONG lColor);
void DestroyPSOfWindow(HWND hwnd);

// pointers
Cursor CursorOf(HPOINTER hptr);

}  // namespace qel::emu
