// Anchor block, message queue and windows of the emulation layer.
#include "emu/emu.h"

#include <Xm/DrawingA.h>
#include <Xm/Protocols.h>
#include <X11/IntrinsicP.h>
#include <X11/Shell.h>
#include <X11/StringDefs.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace qel::emu {

namespace {
// Guards the message queue, which other threads fill through WinPostMsg. It is not recursive, so
// no window procedure may run while it is held: a procedure that posts a message would deadlock.
std::mutex mtxQueue;
// Xt uses these when it finds no application defaults file. The list must end with the null
// pointer.
const char* const apszFallback[] = {
    "*fontList: -adobe-helvetica-medium-r-normal--12-*-*-*-*-*-iso8859-1",
    "*XmTextField.fontList: -adobe-helvetica-medium-r-normal--12-*-*-*-*-*-iso8859-1",
    "*XmList.fontList: -adobe-helvetica-medium-r-normal--12-*-*-*-*-*-iso8859-1",
    nullptr};

// Empties the wake-up pipe. The bytes carry no data, they only end a blocking wait. The read end
// is non-blocking, so the loop stops once the pipe is empty: 130 waiting bytes take reads of 64,
// 64 and 2, and the next one fails.
void WakeCB(XtPointer, int* fd, XtInputId*)
{
    char buf[64];
    while (read(*fd, buf, sizeof buf) > 0) {
    }
}

// Replaces Xlib's default handler, which prints the error and exits the process. With this one a
// failed request is dropped and the program goes on.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }
}  // namespace

State& Layer()
{
    static State* s = new State;  // lives to the end of the process
    return *s;
}

// Only the latest error is kept, until WinGetLastError reads and clears it.
void SetError(ERRORID e) { Layer().lastError = e; }

// Opens the display on first need. Success is remembered by dpy and failure by fNoDisplay, so
// after one failed attempt later calls return false at once without trying again.
bool EnsureDisplay()
{
    State& s = Layer();
    if (s.dpy) return true;
    if (s.fNoDisplay) return false;
    XtToolkitInitialize();
    s.app = XtCreateApplicationContext();
    XtAppSetFallbackResources(s.app, const_cast<String*>(apszFallback));
    int argc = 0;
    s.dpy = XtOpenDisplay(s.app, nullptr, "qel", "Qel", nullptr, 0, &argc, nullptr);
    if (!s.dpy) {
        XtDestroyApplicationContext(s.app);
        s.app = nullptr;
        s.fNoDisplay = true;
        SetError(PMERR_NO_DISPLAY);
        return false;
    }
    XSetErrorHandler(IgnoreXError);
    // The thread that opens the display becomes the one whose posts are checked against the window
    // table in WinPostMsg.
    s.idThread = std::this_thread::get_id();
    Screen* scr = DefaultScreenOfDisplay(s.dpy);
    // The desktop is a member of State and not allocated by NewWnd, so it must never reach the
    // delete in WinDestroyWindow. Its entry in the table lets FindWnd and the parent walks treat
    // it like other windows.
    s.desktop.rec.hwnd = HWND_DESKTOP;
    s.desktop.rec.ulKind = EMU_KIND_DESKTOP;
    s.desktop.rec.cx = WidthOfScreen(scr);
    s.desktop.rec.cy = HeightOfScreen(scr);
    s.desktop.rec.pvEmu = &s.desktop;
    s.desktop.fVisible = true;
    s.windows[HWND_DESKTOP] = &s.desktop;
    if (pipe(s.pipeFd) == 0) {
        // WakeCB relies on the read end not blocking. The write end must not block either, or a
        // thread posting many messages would hang on a full pipe.
        fcntl(s.pipeFd[0], F_SETFL, O_NONBLOCK);
        fcntl(s.pipeFd[1], F_SETFL, O_NONBLOCK);
        // Makes a byte in the pipe end a blocking XtAppProcessEvent, which would otherwise wait
        // for X events and timers only.
        XtAppAddInput(s.app, s.pipeFd[0], (XtPointer)XtInputReadMask, WakeCB, nullptr);
    }
    s.dlgFont = XLoadQueryFont(s.dpy, "-adobe-helvetica-medium-r-normal--12-*-*-*-*-*-iso8859-1");
    if (!s.dlgFont) s.dlgFont = XLoadQueryFont(s.dpy, "fixed");
    if (s.dlgFont) {
        static const char sample[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
        int w = XTextWidth(s.dlgFont, sample, (int)strlen(sample));
        // Average letter width, rounded to nearest by adding half of the 52 letters: a sample 340
        // pixels wide gives (340 + 26) / 52 = 7. The lower bound of 1 keeps later scaling from
        // collapsing to zero.
        s.cxDlgChar = std::max(1, (w + 26) / 52);
        s.cyDlgChar = std::max(1, s.dlgFont->ascent + s.dlgFont->descent);
    }
    return true;
}

// Turns a handle into its record. A window being destroyed counts as gone although it is still in
// the table, so calls made during the teardown fail with PMERR_INVALID_HWND instead of reaching a
// half-removed window.
Wnd* FindWnd(HWND hwnd)
{
    State& s = Layer();
    auto it = s.windows.find(hwnd);
    if (it == s.windows.end() || it->second->fDestroying) {
        // The desktop handle is valid before anything else has opened the display, so asking for
        // it opens the display.
        if (hwnd == HWND_DESKTOP && EnsureDisplay()) return &s.desktop;
        SetError(PMERR_INVALID_HWND);
        return nullptr;
    }
    return it->second;
}

// Frames and dialogs have an X shell of their own: they are placed in screen coordinates and keep
// their children in a separate drawing area.
bool IsShell(const Wnd* w)
{
    return w->rec.ulKind == EMU_KIND_FRAME || w->rec.ulKind == EMU_KIND_DIALOG;
}

Widget WidgetOf(Wnd* w) { return w ? (Widget)w->rec.widget : nullptr; }

// Gives the widget in which children are created: the drawing area inside a shell, or the window's
// own widget if it has no separate one.
Widget ChildParentWidget(Wnd* w)
{
    if (!w) return nullptr;
    return (Widget)(w->rec.widgetChildren ? w->rec.widgetChildren : w->rec.widget);
}

LONG HeightOf(Wnd* w) { return w ? w->rec.cy : 0; }

// Gives the top left corner in X screen coordinates, where y grows downwards, while the records
// measure y upwards from the parent's bottom edge.
void ScreenOrigin(Wnd* w, int* px, int* py)
{
    *px = *py = 0;
    if (!w || w->rec.ulKind == EMU_KIND_DESKTOP) return;
    Widget widget = WidgetOf(w);
    // Once realized, Xt is asked, because the window manager may have put the shell elsewhere and
    // the event handler copies only sizes into the record.
    if (widget && XtIsRealized(widget)) {
        Position rx = 0, ry = 0;
        XtTranslateCoords(widget, 0, 0, &rx, &ry);
        *px = rx;
        *py = ry;
        return;
    }
    // not on the screen yet: from the recorded positions
    Wnd* parent = WndOf(w->rec.pwndParent);
    int x0 = 0, y0 = 0;
    // Works up through the parents. On a desktop 1024 high, a window with y 100 and height 300
    // gets 1024 - 100 - 300 = 624 as its top edge.
    ScreenOrigin(parent, &x0, &y0);
    *px = x0 + w->rec.x;
    *py = y0 + (int)(HeightOf(parent) - w->rec.y - w->rec.cy);
}

// Creates the record and enters it in the table, which holds it until WinDestroyWindow deletes it.
// The new handle goes to the end of the parent's children, the place that QW_TOP reports.
Wnd* NewWnd(Wnd* parent, ULONG kind)
{
    State& s = Layer();
    Wnd* w = new Wnd;
    w->rec.hwnd = s.nextHwnd++;
    w->rec.ulKind = kind;
    w->rec.pwndParent = parent ? &parent->rec : nullptr;
    w->rec.pvEmu = w;
    s.windows[w->rec.hwnd] = w;
    if (parent) parent->children.push_back(w->rec.hwnd);
    return w;
}

// Places the widget of a window at its PM position in its parent.
void Place(Wnd* w)
{
    Widget widget = WidgetOf(w);
    if (!widget) return;
    Wnd* parent = WndOf(w->rec.pwndParent);
    // X does not allow windows of size zero, so the widget gets at least one pixel each way while
    // the record keeps the real 0.
    Dimension cx = (Dimension)std::max<LONG>(1, w->rec.cx);
    Dimension cy = (Dimension)std::max<LONG>(1, w->rec.cy);
    if (IsShell(w)) {
        int x0 = 0, y0 = 0;
        ScreenOrigin(parent, &x0, &y0);
        Position x = (Position)(x0 + w->rec.x);
        Position y = (Position)(y0 + HeightOf(parent) - w->rec.y - w->rec.cy);
        XtVaSetValues(widget, XtNx, x, XtNy, y, XtNwidth, cx, XtNheight, cy, nullptr);
        // Before realization there is no X window yet, and setting the resources is enough.
        if (XtIsRealized(widget)) XMoveResizeWindow(XtDisplay(widget), XtWindow(widget), x, y, cx, cy);
        return;
    }
    // The y axis is turned over here: in a parent 200 high, a child with y 10 and height 20 lies
    // 200 - 10 - 20 = 170 below the top.
    LONG x = w->rec.x, y = EmuToXY(&parent->rec, w->rec.y, w->rec.cy);
    LONG grow = 0;
    // With ES_MARGIN the widget extends 3 pixels beyond the recorded rectangle on every side: a
    // 100 by 20 field at 50,170 becomes 106 by 26 at 47,167. The record keeps the size without the
    // margin.
    if (w->ulPredefined == WCV_ENTRYFIELD && (w->rec.flStyle & ES_MARGIN)) grow = 3;
    if (w->ulPredefined == WCV_ENTRYFIELD) CenterEntryText(w, (Dimension)(cy + 2 * grow));
    XtConfigureWidget(widget, (Position)(x - grow), (Position)(y - grow), (Dimension)(cx + 2 * grow),
                      (Dimension)(cy + 2 * grow), 0);
}

// Needed after a height change even though no child record changed, since children hang from the
// bottom edge. If the parent grows from 200 to 250, a child with y 10 and height 20 moves from 170
// to 220 below the top. Shells are skipped because they are not placed inside the parent's widget.
void RelayoutChildren(Wnd* w)
{
    for (HWND h : w->children) {
        Wnd* c = FindWnd(h);
        if (c && !IsShell(c)) Place(c);
    }
}

// Expects the new size in the record already and the old one as arguments. The widgets are
// arranged before WM_SIZE goes out, so the procedure finds its children in place.
void SizeChanged(Wnd* w, LONG cxOld, LONG cyOld)
{
    if (cxOld == w->rec.cx && cyOld == w->rec.cy) return;
    RelayoutChildren(w);
    // The client always fills its frame. Its old size is saved before the overwrite so that the
    // recursive call sees a change and sends the client its own WM_SIZE.
    if (w->rec.ulKind == EMU_KIND_FRAME && w->hwndClient) {
        Wnd* c = FindWnd(w->hwndClient);
        if (c) {
            LONG cx0 = c->rec.cx, cy0 = c->rec.cy;
            c->rec.x = 0;
            c->rec.y = 0;
            c->rec.cx = w->rec.cx;
            c->rec.cy = w->rec.cy;
            Place(c);
            SizeChanged(c, cx0, cy0);
        }
    }
    if (w->ulClassStyle & CS_SIZEREDRAW) Invalidate(w, nullptr);
    if (w->rec.pfnwp)
        CallProc(w, WM_SIZE, MPFROM2SHORT(cxOld, cyOld), MPFROM2SHORT(w->rec.cx, w->rec.cy));
}

// Only records what needs painting; WinGetMsg, PaintOne or WinUpdateWindow delivers the WM_PAINT
// later. A null rectangle means the whole window, and a part outside the window is cut off. If
// nothing remains, the window stays as it was.
void Invalidate(Wnd* w, const RECTL* prcl)
{
    if (!w || w->rec.ulKind != EMU_KIND_CLIENT) return;  // Motif draws its own widgets
    RECTL r = prcl ? *prcl : RECTL{0, 0, w->rec.cx, w->rec.cy};
    r.xLeft = std::max<LONG>(r.xLeft, 0);
    r.yBottom = std::max<LONG>(r.yBottom, 0);
    r.xRight = std::min<LONG>(r.xRight, w->rec.cx);
    r.yTop = std::min<LONG>(r.yTop, w->rec.cy);
    if (r.xLeft >= r.xRight || r.yBottom >= r.yTop) return;
    if (!w->fDirty) {
        w->rclUpdate = r;
        w->fDirty = true;
    } else {
        // One bounding rectangle is kept, not a list: 0,0,10,10 joined with 50,50,60,60 becomes
        // 0,0,60,60, including the untouched area between them.
        w->rclUpdate.xLeft = std::min(w->rclUpdate.xLeft, r.xLeft);
        w->rclUpdate.yBottom = std::min(w->rclUpdate.yBottom, r.yBottom);
        w->rclUpdate.xRight = std::max(w->rclUpdate.xRight, r.xRight);
        w->rclUpdate.yTop = std::max(w->rclUpdate.yTop, r.yTop);
    }
}

namespace {

// Turns X events of shells and drawing windows into invalid areas, size changes and posted
// messages. The client data is the handle and not a pointer, so an event that arrives after the
// window is gone ends at FindWnd.
void DrawingEventHandler(Widget, XtPointer client, XEvent* ev, Boolean*)
{
    HWND hwnd = (HWND)(uintptr_t)client;
    Wnd* w = FindWnd(hwnd);
    if (!w) return;
    State& s = Layer();
    switch (ev->type) {
    case Expose: {
        RECTL r;
        r.xLeft = ev->xexpose.x;
        r.xRight = ev->xexpose.x + ev->xexpose.width;
        // The rectangle is turned over by its edges: in a window 200 high, an exposed strip at y
        // 20 with height 30 gives yTop 180 and yBottom 150.
        r.yTop = w->rec.cy - ev->xexpose.y;
        r.yBottom = r.yTop - ev->xexpose.height;
        Invalidate(w, &r);
        break;
    }
    case ConfigureNotify: {
        LONG cx0 = w->rec.cx, cy0 = w->rec.cy;
        // An equal size is a mere move, or the echo of a change that WinSetWindowPos has already
        // recorded and reported. Dropping it keeps WM_SIZE from being sent twice.
        if (ev->xconfigure.width == cx0 && ev->xconfigure.height == cy0) break;
        if (IsShell(w)) {
            w->rec.cx = ev->xconfigure.width;
            w->rec.cy = ev->xconfigure.height;
            SizeChanged(w, cx0, cy0);
        }
        break;
    }
    case KeyPress:
    case KeyRelease: {
        // Keys of a drawing window: the keysym, and whether it went up, Shift or Control held.
        KeySym ks = XLookupKeysym(&ev->xkey, (ev->xkey.state & ShiftMask) ? 1 : 0);
        // Keys without a separate shifted symbol fall back to the plain one; the Shift flag still
        // tells the receiver that it was held.
        if (ks == NoSymbol) ks = XLookupKeysym(&ev->xkey, 0);
        USHORT fl = (ev->type == KeyRelease ? EMU_KEYF_UP : 0) | ((ev->xkey.state & ShiftMask) ? EMU_KEYF_SHIFT : 0) |
                    ((ev->xkey.state & ControlMask) ? EMU_KEYF_CTRL : 0);
        if (ks != NoSymbol) WinPostMsg(hwnd, WM_EMU_KEY, MPFROMLONG((ULONG)ks), MPFROM2SHORT(fl, 0));
        break;
    }
    case MotionNotify:
    case ButtonPress:
    case ButtonRelease: {
        int x = ev->type == MotionNotify ? ev->xmotion.x : ev->xbutton.x;
        int y = ev->type == MotionNotify ? ev->xmotion.y : ev->xbutton.y;
        // Points name pixels and not edges, hence the extra 1: in a window 200 high, the top row 0
        // becomes 199 and the bottom row 199 becomes 0.
        LONG px = x, py = w->rec.cy - 1 - y;
        s.hwndPointerWindow = hwnd;
        ULONG msg = 0;
        if (ev->type == MotionNotify) {
            msg = WM_MOUSEMOVE;
        } else {
            unsigned b = ev->xbutton.button;
            // X reports wheel steps as presses of buttons 4 and 5. Each press posts one step, 1 or
            // -1 carried in an unsigned short. The matching release falls through to the button
            // check below and is dropped.
            if ((b == 4 || b == 5) && ev->type == ButtonPress) {
                WinPostMsg(hwnd, WM_EMU_WHEEL, MPFROM2SHORT((SHORT)px, (SHORT)py), MPFROM2SHORT(b == 4 ? 1 : (USHORT)-1, 0));
                break;
            }
            if (b != 1 && b != 3) break;
            // The arithmetic needs the message numbers to be consecutive for each button: down,
            // then up at base + 1, then double click at base + 2. X button 3 serves as button 2
            // here.
            ULONG base = b == 1 ? WM_BUTTON1DOWN : WM_BUTTON2DOWN;
            if (ev->type == ButtonRelease) {
                msg = base + 1;
            } else {
                Time t = ev->xbutton.time;
                // A double click needs both presses within Xt's multi-click time and at most 4
                // pixels apart on each axis.
                bool dbl = t - w->tLastPress <= (Time)XtGetMultiClickTime(s.dpy) &&
                           std::abs(x - w->xLastPress) <= 4 && std::abs(y - w->yLastPress) <= 4;
                msg = dbl ? base + 2 : base;
                // Clearing the time after a double click makes a third quick press single again.
                // With a limit of 200 ms, presses at 1000, 1150 and 1300 give single, double,
                // single.
                w->tLastPress = dbl ? 0 : t;
                w->xLastPress = x;
                w->yLastPress = y;
            }
        }
        WinPostMsg(hwnd, msg, MPFROM2SHORT((SHORT)px, (SHORT)py), MPFROM2SHORT(0, 0));
        break;
    }
    default:
        break;
    }
}

// Runs when the window manager asks to close the shell. It only posts WM_CLOSE, to the client if
// there is one and otherwise to the shell's own window, so the program decides whether anything
// closes.
void CloseCB(Widget, XtPointer client, XtPointer)
{
    Wnd* w = FindWnd((HWND)(uintptr_t)client);
    if (!w) return;
    HWND target = w->hwndClient ? w->hwndClient : w->rec.hwnd;
    WinPostMsg(target, WM_CLOSE, MPVOID, MPVOID);
}

// Hands WM_CLOSE on to the client. A frame without a client gets the default handling, which posts
// WM_QUIT.
MRESULT FrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    Wnd* w = FindWnd(hwnd);
    if (w && msg == WM_CLOSE && w->hwndClient) {
        WinPostMsg(w->hwndClient, WM_CLOSE, MPVOID, MPVOID);
        return MRFROMLONG(0);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// A top-level shell holding a drawing area for the window's children.
void MakeShell(Wnd* w, const char* pszTitle)
{
    State& s = Layer();
    // Seven of the eight places are used; enlarge the array before adding more than one argument.
    Arg args[8];
    int n = 0;
    // Realizing the shell below must not show it yet; WinShowWindow maps it explicitly.
    XtSetArg(args[n], XtNmappedWhenManaged, False), n++;
    // Motif would otherwise destroy the shell itself on a close request, leaving the record with a
    // dead widget. CloseCB takes over the decision.
    XtSetArg(args[n], XmNdeleteResponse, XmDO_NOTHING), n++;
    // Xt refuses to realize a shell of zero width or height.
    XtSetArg(args[n], XtNwidth, (Dimension)std::max<LONG>(1, w->rec.cx)), n++;
    XtSetArg(args[n], XtNheight, (Dimension)std::max<LONG>(1, w->rec.cy)), n++;
    XtSetArg(args[n], XtNtitle, (pszTitle && *pszTitle) ? pszTitle : " "), n++;
    XtSetArg(args[n], XtNallowShellResize, False), n++;
    XtSetArg(args[n], XtNinput, True), n++;
    Widget shell = XtAppCreateShell(nullptr, "Qel", topLevelShellWidgetClass, s.dpy, args, n);
    Widget area = XtVaCreateManagedWidget(
        "area", xmDrawingAreaWidgetClass, shell, XmNresizePolicy, XmRESIZE_NONE, XmNmarginWidth, 0,
        XmNmarginHeight, 0, XtNwidth, (Dimension)std::max<LONG>(1, w->rec.cx), XtNheight,
        (Dimension)std::max<LONG>(1, w->rec.cy), nullptr);
    // Both widgets must be in the record before Place runs, since Place finds the shell through
    // it.
    w->rec.widget = shell;
    w->rec.widgetChildren = area;
    Atom del = XInternAtom(s.dpy, "WM_DELETE_WINDOW", False);
    XmAddWMProtocolCallback(shell, del, CloseCB, (XtPointer)(uintptr_t)w->rec.hwnd);
    XtAddEventHandler(shell, StructureNotifyMask, False, DrawingEventHandler,
                      (XtPointer)(uintptr_t)w->rec.hwnd);
    Place(w);
    XtRealizeWidget(shell);
}

}  // namespace

// Structure events are left out on purpose: only shells report a new size through ConfigureNotify,
// while the size of a child is set by the program.
void AttachDrawingEvents(Wnd* w, Widget widget)
{
    XtAddEventHandler(widget,
                      ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                          KeyReleaseMask,
                      False, DrawingEventHandler, (XtPointer)(uintptr_t)w->rec.hwnd);
}

// Creates the shell of a dialog (used by the dialog code).
void MakeDialogShell(Wnd* w, const char* pszTitle) { MakeShell(w, pszTitle); }

// The common way into a window for sent, dispatched and internal messages. Predefined controls go
// to ControlProc even if a procedure is recorded; then comes the window's own procedure, and the
// default one if there is none.
MRESULT CallProc(Wnd* w, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (!w) return MRFROMLONG(0);
    if (w->ulPredefined) return ControlProc(w, msg, mp1, mp2);
    if (w->rec.pfnwp) return w->rec.pfnwp(w->rec.hwnd, msg, mp1, mp2);
    return WinDefWindowProc(w->rec.hwnd, msg, mp1, mp2);
}

// The caller owns the result and must release it with XmStringFree. Line feeds in the text become
// Motif line separators, and null gives an empty string.
XmString MakeXmString(const char* psz) { return XmStringCreateLtoR((char*)(psz ? psz : ""), (char*)XmFONTLIST_DEFAULT_TAG); }

// Copies the text and frees Motif's buffer; the XmString itself still belongs to the caller.
std::string FromXmString(XmString xs)
{
    std::string out;
    if (!xs) return out;
    char* p = (char*)XmStringUnparse(xs, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL);
    if (p) {
        out = p;
        XtFree(p);
    }
    return out;
}

// Paints at most one window and reports whether it did. The loop cannot go on after a paint,
// because the procedure may create or destroy windows and so change the table being walked.
bool PaintOne()
{
    State& s = Layer();
    for (auto& [h, w] : s.windows) {
        if (!w->fDirty || w->fDestroying || !w->fUpdateEnabled) continue;
        Widget widget = WidgetOf(w);
        if (!widget || !XtIsRealized(widget)) continue;
        CallProc(w, WM_PAINT, MPVOID, MPVOID);
        Wnd* again = FindWnd(h);
        // If the flag stayed set, each call would find the same window again and EmuProcessEvents
        // would never run out of work.
        if (again && again->fDirty) again->fDirty = false;  // the procedure did not validate
        return true;
    }
    return false;
}

// Does one piece of work per call, in fixed order: a posted message, then an X event, then a
// paint. Painting comes last so that several changes to a window end in a single WM_PAINT. Only
// with fBlock does it wait when nothing is left.
bool DispatchPending(bool fBlock)
{
    State& s = Layer();
    {
        std::unique_lock lk(mtxQueue);
        if (!s.queue.empty()) {
            QMSG q = s.queue.front();
            s.queue.pop_front();
            // The message is copied and the lock released first, since the procedure may post
            // messages itself.
            lk.unlock();
            WinDispatchMsg(s.hab, &q);
            return true;
        }
    }
    if (!s.app) return false;
    if (XtAppPending(s.app)) {
        XtAppProcessEvent(s.app, XtIMAll);
        return true;
    }
    if (PaintOne()) return true;
    if (fBlock) {
        XtAppProcessEvent(s.app, XtIMAll);
        return true;
    }
    return false;
}

}  // namespace qel::emu

using namespace qel::emu;

// ---------------------------------------------------------------------------------------------
// Anchor block and queue
// ---------------------------------------------------------------------------------------------

extern "C" QEL_API HAB WinInitialize(ULONG)
{
    // There is a single anchor block with the fixed handle 1; 0 tells the caller that no display
    // could be opened.
    if (!EnsureDisplay()) return 0;
    Layer().hab = 1;
    return 1;
}

// Nothing is torn down: the display and the layer's state remain until the process ends.
extern "C" QEL_API BOOL WinTerminate(HAB) { return TRUE; }

// The process has one queue that exists from the start, so this only checks the anchor block. The
// requested length is ignored because the queue grows as needed.
extern "C" QEL_API HMQ WinCreateMsgQueue(HAB hab, LONG) { return hab ? 1 : 0; }

extern "C" QEL_API BOOL WinDestroyMsgQueue(HMQ) { return TRUE; }

extern "C" QEL_API ERRORID WinGetLastError(HAB)
{
    ERRORID e = Layer().lastError;
    Layer().lastError = 0;
    return e;
}

// Returns the next message, with FALSE for WM_QUIT. The window and message filters are ignored. X
// events are handled inside the loop, where their handlers post messages that the next round picks
// up.
extern "C" QEL_API BOOL WinGetMsg(HAB, QMSG* pqmsg, HWND, ULONG, ULONG)
{
    State& s = Layer();
    // Without a display FALSE is returned as for WM_QUIT, so the caller's message loop ends
    // instead of spinning.
    if (!pqmsg || !s.dpy) return FALSE;
    for (;;) {
        {
            std::lock_guard lk(mtxQueue);
            if (!s.queue.empty()) {
                *pqmsg = s.queue.front();
                s.queue.pop_front();
                return pqmsg->msg != WM_QUIT;
            }
        }
        if (XtAppPending(s.app)) {
            XtAppProcessEvent(s.app, XtIMAll);
            continue;
        }
        // invalid windows get WM_PAINT when nothing else is waiting
        bool found = false;
        // WM_PAINT is made up here and never queued. The window stays marked invalid until
        // WinDispatchMsg or the procedure clears it, so a caller that does not dispatch the
        // message gets it again.
        for (auto& [h, w] : s.windows) {
            if (!w->fDirty || w->fDestroying || !w->fUpdateEnabled) continue;
            Widget widget = WidgetOf(w);
            if (!widget || !XtIsRealized(widget)) continue;
            *pqmsg = QMSG{h, WM_PAINT, MPVOID, MPVOID, 0, {0, 0}, 0};
            found = true;
            break;
        }
        if (found) return TRUE;
        // Waits for an X event, a timer or the byte that WinPostMsg writes to the pipe.
        XtAppProcessEvent(s.app, XtIMAll);
    }
}

// Handles all waiting X events first, so their messages are visible to the peek. It looks at the
// queue only and does not report WM_PAINT. Without PM_REMOVE the same message is returned next
// time.
extern "C" QEL_API BOOL WinPeekMsg(HAB, QMSG* pqmsg, HWND, ULONG, ULONG, ULONG fl)
{
    State& s = Layer();
    if (!pqmsg) return FALSE;
    while (s.app && XtAppPending(s.app)) XtAppProcessEvent(s.app, XtIMAll);
    // Taken only after the X events are done, because their handlers lock the mutex when they
    // post.
    std::lock_guard lk(mtxQueue);
    if (s.queue.empty()) return FALSE;
    *pqmsg = s.queue.front();
    if (fl & PM_REMOVE) s.queue.pop_front();
    return TRUE;
}

extern "C" QEL_API MRESULT WinDispatchMsg(HAB, const QMSG* pqmsg)
{
    if (!pqmsg) return MRFROMLONG(0);
    Wnd* w = FindWnd(pqmsg->hwnd);
    if (!w) return MRFROMLONG(0);
    MRESULT r = CallProc(w, pqmsg->msg, pqmsg->mp1, pqmsg->mp2);
    if (pqmsg->msg == WM_PAINT) {
        // The window is looked up again because its procedure may have destroyed it while
        // painting.
        Wnd* again = FindWnd(pqmsg->hwnd);
        if (again) again->fDirty = false;
    }
    return r;
}

// The one call here meant for other threads as well: it appends to the queue under the lock and
// then wakes the display thread. Handle 0 is accepted, but WinDispatchMsg finds no window for it
// and drops the message.
extern "C" QEL_API BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    State& s = Layer();
    {
        std::lock_guard lk(mtxQueue);
        // other threads cannot look at the window table; their messages to windows that are
        // gone are dropped when they are dispatched
        if (hwnd && std::this_thread::get_id() == s.idThread && s.windows.find(hwnd) == s.windows.end()) {
            s.lastError = PMERR_INVALID_HWND;
            return FALSE;
        }
        s.queue.push_back(QMSG{hwnd, msg, mp1, mp2, 0, {0, 0}, 0});
    }
    if (s.pipeFd[1] >= 0) {
        char c = 0;
        // The result can be ignored: if the pipe is full, the bytes already in it will wake the
        // reader.
        ssize_t r = write(s.pipeFd[1], &c, 1);
        (void)r;
    }
    return TRUE;
}

// Calls the procedure directly, ahead of all posted messages, and returns its answer. It therefore
// runs on the calling thread. An unknown window answers 0.
extern "C" QEL_API MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    Wnd* w = FindWnd(hwnd);
    if (!w) return MRFROMLONG(0);
    return CallProc(w, msg, mp1, mp2);
}

extern "C" QEL_API MRESULT WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1,
                                             MPARAM mp2)
{
    HWND h = WinWindowFromID(hwndDlg, idItem);
    return h ? WinSendMsg(h, msg, mp1, mp2) : MRFROMLONG(0);
}

extern "C" QEL_API MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM, MPARAM)
{
    Wnd* w = FindWnd(hwnd);
    if (!w) return MRFROMLONG(0);
    switch (msg) {
    case WM_PAINT: {
        RECTL r;
        // The begin and end pair runs without drawing anything. Clearing the flag afterwards stops
        // the window from asking for paint again.
        HPS hps = WinBeginPaint(hwnd, 0, &r);
        if (hps) WinEndPaint(hps);
        w->fDirty = false;
        return MRFROMLONG(0);
    }
    case WM_CLOSE:
        // Makes WinGetMsg return FALSE, so an unhandled close ends the program's message loop.
        WinPostMsg(hwnd, WM_QUIT, MPVOID, MPVOID);
        return MRFROMLONG(0);
    case WM_MOUSEMOVE:
        WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE));
        return MRFROMLONG(1);
    default:
        return MRFROMLONG(0);
    }
}

// ---------------------------------------------------------------------------------------------
// Classes and windows
// ---------------------------------------------------------------------------------------------

extern "C" QEL_API BOOL WinRegisterClass(HAB, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle,
                                         ULONG cbWindowData)
{
    if (!pszClassName || !*pszClassName) {
        SetError(PMERR_INVALID_PARAMETER);
        return FALSE;
    }
    // Registering a name again replaces the class. Windows that already exist keep the procedure
    // and style they copied when they were created.
    Layer().classes[pszClassName] = ClassInfo{pszClassName, pfnWndProc, flStyle, cbWindowData};
    return TRUE;
}

// Recognizes a predefined class: a number passed in place of a name pointer, with all bits above
// the low 16 equal to 0xffff0000. So 0xffff0003 matches, while null and ordinary addresses do not.
// It must be tested before the pointer is read as a string.
static bool IsPredefined(PCSZ psz, ULONG* pul)
{
    uintptr_t v = (uintptr_t)psz;
    if ((v & ~(uintptr_t)0xffffu) != (uintptr_t)0xffff0000u) return false;
    *pul = (ULONG)v;
    return true;
}

// The one constructor of child windows behind WinCreateWindow and the dialog code.
static HWND CreateChild(Wnd* parent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y,
                        LONG cx, LONG cy, HWND hwndOwner, ULONG id, PVOID pCtlData)
{
    ULONG ulPredef = 0;
    const ClassInfo* ci = nullptr;
    // The class is settled before NewWnd is called, so a wrong name leaves nothing to undo.
    if (!IsPredefined(pszClass, &ulPredef)) {
        auto it = pszClass ? Layer().classes.find(pszClass) : Layer().classes.end();
        if (it == Layer().classes.end()) {
            SetError(PMERR_INVALID_PARAMETER);
            return 0;
        }
        ci = &it->second;
    } else if (ulPredef != WCV_BUTTON && ulPredef != WCV_STATIC && ulPredef != WCV_ENTRYFIELD &&
               ulPredef != WCV_LISTBOX) {
        SetError(PMERR_INVALID_PARAMETER);
        return 0;
    }
    Wnd* w = NewWnd(parent, ci ? EMU_KIND_CLIENT : EMU_KIND_CONTROL);
    w->rec.ulId = id;
    w->rec.x = x;
    w->rec.y = y;
    w->rec.cx = std::max<LONG>(0, cx);
    w->rec.cy = std::max<LONG>(0, cy);
    w->rec.flStyle = flStyle;
    w->rec.pwndOwner = hwndOwner ? EmuGetPWND(hwndOwner) : nullptr;
    w->text = pszName ? pszName : "";
    w->fVisible = (flStyle & WS_VISIBLE) != 0;
    w->fEnabled = (flStyle & WS_DISABLED) == 0;
    Widget pw = ChildParentWidget(parent);
    // The half-built window has no procedure yet, so it goes without a WM_DESTROY. The error is
    // set after the call so that it is the one left for the caller.
    if (!pw) {
        WinDestroyWindow(w->rec.hwnd);
        SetError(PMERR_INVALID_HWND);
        return 0;
    }
    Widget widget;
    if (ci) {
        w->rec.pfnwp = ci->pfn;
        w->ulClassStyle = ci->flStyle;
        widget = XtVaCreateWidget("window", xmDrawingAreaWidgetClass, pw, XmNresizePolicy,
                                  XmRESIZE_NONE, XmNmarginWidth, 0, XmNmarginHeight, 0,
                                  XmNbackground, PixelOf(CLR_WHITE), XtNwidth,
                                  (Dimension)std::max<LONG>(1, w->rec.cx), XtNheight,
                                  (Dimension)std::max<LONG>(1, w->rec.cy), nullptr);
        w->rec.widget = widget;
        AttachDrawingEvents(w, widget);
    } else {
        w->ulPredefined = ulPredef;
        w->rec.ulKind = ulPredef == WCV_BUTTON       ? EMU_KIND_BUTTON
                        : ulPredef == WCV_STATIC     ? EMU_KIND_STATIC
                        : ulPredef == WCV_ENTRYFIELD ? EMU_KIND_ENTRYFIELD
                                                     : EMU_KIND_LISTBOX;
        widget = CreateControl(w, parent, ulPredef, pszName);
    }
    Widget outer = WidgetOf(w);
    Place(w);
    // Set before the widget is managed, so a window created hidden does not appear for a moment.
    XtSetMappedWhenManaged(outer, w->fVisible ? True : False);
    XtManageChild(outer);
    if (!w->fEnabled) XtSetSensitive(outer, False);
    if (ci) {
        // WM_CREATE comes once the widget exists and is managed, so the procedure can create
        // children in it. A nonzero answer refuses the creation, and the window is destroyed
        // again, which also sends it WM_DESTROY.
        if (w->rec.pfnwp && LONGFROMMR(w->rec.pfnwp(w->rec.hwnd, WM_CREATE, MPFROMP(pCtlData), MPVOID))) {
            WinDestroyWindow(w->rec.hwnd);
            return 0;
        }
        // The first WM_SIZE gives 0,0 as the old size. A window created without any extent gets
        // none until it is resized.
        if (w->rec.cx > 0 || w->rec.cy > 0)
            CallProc(w, WM_SIZE, MPFROM2SHORT(0, 0), MPFROM2SHORT(w->rec.cx, w->rec.cy));
        Invalidate(w, nullptr);
    }
    (void)widget;
    return w->rec.hwnd;
}

extern "C" QEL_API HWND WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle,
                                        LONG x, LONG y, LONG cx, LONG cy, HWND hwndOwner, HWND,
                                        ULONG id, PVOID pCtlData, PVOID)
{
    if (!EnsureDisplay()) return 0;
    Wnd* parent = FindWnd(hwndParent);
    if (!parent) return 0;
    if (parent->rec.ulKind == EMU_KIND_DESKTOP) {
        // a top-level window of a class: a frame without decorations around it
        ULONG fl = 0;
        HWND hwndClient = 0;
        // The caller gets the client's handle and not the frame's, but the position and size are
        // applied to the frame; the client follows through SizeChanged.
        HWND f = WinCreateStdWindow(HWND_DESKTOP, flStyle, &fl, pszClass, pszName, 0, 0, id, &hwndClient);
        if (f) WinSetWindowPos(f, HWND_TOP, x, y, cx, cy, SWP_MOVE | SWP_SIZE);
        return hwndClient;
    }
    return CreateChild(parent, pszClass, pszName, flStyle, x, y, cx, cy, hwndOwner, id, pCtlData);
}

namespace qel::emu {
HWND CreateChildWindow(Wnd* parent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y,
                       LONG cx, LONG cy, HWND hwndOwner, ULONG id)
{
    return CreateChild(parent, pszClass, pszName, flStyle, x, y, cx, cy, hwndOwner, id, nullptr);
}
void SetShellIcon(Wnd* w, HMODULE hmod, ULONG id);
}  // namespace qel::emu

extern "C" QEL_API HWND WinCreateStdWindow(HWND hwndParent, ULONG flStyle, ULONG* pflCreateFlags,
                                           PCSZ pszClientClass, PCSZ pszTitle, ULONG flClientStyle,
                                           HMODULE hmod, ULONG idResources, HWND* phwndClient)
{
    // Cleared first, so every failure below leaves 0 in the caller's variable.
    if (phwndClient) *phwndClient = 0;
    if (!EnsureDisplay()) return 0;
    Wnd* parent = FindWnd(hwndParent);
    if (!parent) return 0;
    const ULONG fl = pflCreateFlags ? *pflCreateFlags : 0;
    Wnd* f = NewWnd(parent, EMU_KIND_FRAME);
    f->rec.pfnwp = FrameProc;
    f->rec.flStyle = flStyle;
    f->text = pszTitle ? pszTitle : "";
    // a first place and size; FCF_SHELLPOSITION or not, callers usually set their own
    f->rec.cx = std::max<LONG>(64, parent->rec.cx / 2);
    // On a 1280 by 1024 desktop this gives 640 by 512 at x 64 and y 1024 - 512 - 64 = 448, which
    // puts the top edge 64 pixels below the top of the screen.
    f->rec.cy = std::max<LONG>(48, parent->rec.cy / 2);
    f->rec.x = std::min<LONG>(64, parent->rec.cx / 8);
    f->rec.y = std::max<LONG>(0, parent->rec.cy - f->rec.cy - 64);
    MakeShell(f, pszTitle);
    if (fl & FCF_ICON) SetShellIcon(f, hmod, idResources);
    if (pszClientClass && *pszClientClass) {
        // The client is always made visible, so it appears together with its frame. It gets the id
        // 0x8008, by which WinWindowFromID finds it.
        HWND c = CreateChild(f, pszClientClass, "", flClientStyle | WS_VISIBLE, 0, 0, f->rec.cx,
                             f->rec.cy, f->rec.hwnd, 0x8008, nullptr);
        if (!c) {
            // A frame whose client could not be created is of no use, so both go and the caller
            // gets 0.
            WinDestroyWindow(f->rec.hwnd);
            return 0;
        }
        f->hwndClient = c;
        if (phwndClient) *phwndClient = c;
    }
    if (flStyle & WS_VISIBLE) WinShowWindow(f->rec.hwnd, TRUE);
    return f->rec.hwnd;
}

// Takes a window down with its children. The order matters: WM_DESTROY, then the children, then
// the links and the widget, and last the table entry and the record.
extern "C" QEL_API BOOL WinDestroyWindow(HWND hwnd)
{
    if (hwnd == HWND_DESKTOP) return FALSE;
    Wnd* w = FindWnd(hwnd);
    if (!w) return FALSE;
    State& s = Layer();
    // Sent while the handle still works, so the procedure can reach its window and children for a
    // last time.
    if (w->rec.pfnwp && !w->ulPredefined) w->rec.pfnwp(hwnd, WM_DESTROY, MPVOID, MPVOID);
    // From here FindWnd refuses the handle, so a nested call for the same window returns FALSE
    // instead of starting over.
    w->fDestroying = true;
    // A copy, because each child removes itself from the parent's list while it is destroyed.
    std::vector<HWND> kids = w->children;
    for (HWND k : kids) WinDestroyWindow(k);
    // windows owned by this one go with it as well
    std::vector<HWND> owned;
    for (auto& [h, o] : s.windows)
        if (o->rec.pwndOwner == &w->rec && !o->fDestroying) owned.push_back(h);
    // Clears the owner links, so that no record keeps pointing to the one deleted below.
    for (HWND o : owned) {
        Wnd* ow = FindWnd(o);
        if (ow) ow->rec.pwndOwner = nullptr;
    }
    DestroyPSOfWindow(hwnd);
    Wnd* parent = WndOf(w->rec.pwndParent);
    if (parent) {
        auto& c = parent->children;
        c.erase(std::remove(c.begin(), c.end(), hwnd), c.end());
    }
    Widget widget = WidgetOf(w);
    // When the parent is going too, its own XtDestroyWidget takes the widgets inside it along.
    bool parentGoing = parent && parent->fDestroying;
    if (widget && !parentGoing) XtDestroyWidget(widget);
    if (s.hwndFocus == hwnd) s.hwndFocus = 0;
    if (s.hwndActive == hwnd) s.hwndActive = 0;
    if (s.hwndPointerWindow == hwnd) s.hwndPointerWindow = 0;
    s.windows.erase(hwnd);
    {
        std::lock_guard lk(mtxQueue);
        // Waiting messages are turned into WM_NULL and not removed, so the order of the others
        // stays untouched.
        for (auto& q : s.queue)
            if (q.hwnd == hwnd) q.msg = WM_NULL;
    }
    delete w;
    return TRUE;
}

// Unlike FindWnd, this neither sets the last error nor opens the display, so it suits a mere
// question.
extern "C" QEL_API BOOL WinIsWindow(HAB, HWND hwnd)
{
    auto& m = Layer().windows;
    auto it = m.find(hwnd);
    return it != m.end() && !it->second->fDestroying;
}

extern "C" QEL_API BOOL WinSetWindowPos(HWND hwnd, HWND, LONG x, LONG y, LONG cx, LONG cy, ULONG fl)
{
    Wnd* w = FindWnd(hwnd);
    if (!w || w->rec.ulKind == EMU_KIND_DESKTOP) return FALSE;
    // The old size is needed by SizeChanged, which compares it with the record updated below.
    LONG cx0 = w->rec.cx, cy0 = w->rec.cy;
    if (fl & SWP_MOVE) {
        w->rec.x = x;
        w->rec.y = y;
    }
    if (fl & SWP_SIZE) {
        w->rec.cx = std::max<LONG>(0, cx);
        w->rec.cy = std::max<LONG>(0, cy);
    }
    if (fl & (SWP_MOVE | SWP_SIZE)) {
        Place(w);
        if (IsShell(w)) {
            Widget area = (Widget)w->rec.widgetChildren;
            if (area) XtVaSetValues(area, XtNwidth, (Dimension)std::max<LONG>(1, w->rec.cx), XtNheight,
                                    (Dimension)std::max<LONG>(1, w->rec.cy), nullptr);
        }
        if (fl & SWP_SIZE) SizeChanged(w, cx0, cy0);
    }
    // Hiding comes before showing, so a call with both flags leaves the window visible.
    if (fl & SWP_HIDE) WinShowWindow(hwnd, FALSE);
    if (fl & SWP_SHOW) WinShowWindow(hwnd, TRUE);
    // The window to insert behind is ignored; any change of order raises the window to the top.
    if (fl & SWP_ZORDER) {
        Widget widget = WidgetOf(w);
        if (widget && XtIsRealized(widget)) XRaiseWindow(XtDisplay(widget), XtWindow(widget));
    }
    if (fl & SWP_ACTIVATE) WinSetActiveWindow(HWND_DESKTOP, hwnd);
    return TRUE;
}

extern "C" QEL_API BOOL WinQueryWindowPos(HWND hwnd, SWP* pswp)
{
    Wnd* w = FindWnd(hwnd);
    if (!w || !pswp) return FALSE;
    *pswp = SWP{};
    // Position and size come from the record, with y measured from the parent's bottom edge; X is
    // not asked.
    pswp->x = w->rec.x;
    pswp->y = w->rec.y;
    pswp->cx = w->rec.cx;
    pswp->cy = w->rec.cy;
    pswp->hwnd = hwnd;
    pswp->fl = w->fVisible ? SWP_SHOW : SWP_HIDE;
    return TRUE;
}

extern "C" QEL_API BOOL WinQueryWindowRect(HWND hwnd, RECTL* prcl)
{
    Wnd* w = FindWnd(hwnd);
    if (!w || !prcl) return FALSE;
    *prcl = RECTL{0, 0, w->rec.cx, w->rec.cy};
    return TRUE;
}

extern "C" QEL_API HWND WinQueryWindow(HWND hwnd, LONG lCode)
{
    Wnd* w = FindWnd(hwnd);
    if (!w) return 0;
    switch (lCode) {
    case QW_PARENT:
        return w->rec.pwndParent ? w->rec.pwndParent->hwnd : 0;
    case QW_OWNER:
        return w->rec.pwndOwner ? w->rec.pwndOwner->hwnd : 0;
    // The children are kept in order of creation, so top means the last one created. Raising a
    // window does not change this list.
    case QW_TOP:
        return w->children.empty() ? 0 : w->children.back();
    case QW_BOTTOM:
        return w->children.empty() ? 0 : w->children.front();
    default:
        return 0;
    }
}

extern "C" QEL_API BOOL WinSetWindowPtr(HWND hwnd, LONG lIndex, PVOID p)
{
    Wnd* w = FindWnd(hwnd);
    if (!w || lIndex < 0) return FALSE;
    // Window words are separate entries keyed by index and not bytes in a block, so a pointer
    // stored at 0 does not overlap a value at 4, and the size given with the class sets no limit.
    w->words[lIndex] = (uintptr_t)p;
    return TRUE;
}

extern "C" QEL_API PVOID WinQueryWindowPtr(HWND hwnd, LONG lIndex)
{
    Wnd* w = FindWnd(hwnd);
    if (!w) return nullptr;
    auto it = w->words.find(lIndex);
    // An index that was never set reads as null, or as 0 through WinQueryWindowULong, which shares
    // these entries.
    return it == w->words.end() ? nullptr : (PVOID)it->second;
}

extern "C" QEL_API BOOL WinSetWindowULong(HWND hwnd, LONG lIndex, ULONG ul)
{
    return WinSetWindowPtr(hwnd, lIndex, (PVOID)(uintptr_t)ul);
}

extern "C" QEL_API ULONG WinQueryWindowULong(HWND hwnd, LONG lIndex)
{
    return (ULONG)(uintptr_t)WinQueryWindowPtr(hwnd, lIndex);
}

extern "C" QEL_API BOOL WinShowWindow(HWND hwnd, BOOL fShow)
{
    Wnd* w = FindWnd(hwnd);
    if (!w || w->rec.ulKind == EMU_KIND_DESKTOP) return FALSE;
    w->fVisible = fShow != 0;
    // The style bit is kept in step with fVisible, since callers can read the style from the
    // record.
    w->rec.flStyle = fShow ? (w->rec.flStyle | WS_VISIBLE) : (w->rec.flStyle & ~WS_VISIBLE);
    Widget widget = WidgetOf(w);
    if (!widget) return TRUE;
    if (IsShell(w)) {
        if (fShow) {
            XtMapWidget(widget);
            Invalidate(w, nullptr);
        } else {
            XtUnmapWidget(widget);
        }
    } else {
        // For a child, Xt maps or unmaps the managed widget when this changes. Shells were made
        // with this turned off and are mapped directly.
        XtSetMappedWhenManaged(widget, fShow ? True : False);
        if (fShow) Invalidate(w, nullptr);
    }
    return TRUE;
}

extern "C" QEL_API BOOL WinIsWindowVisible(HWND hwnd)
{
    Wnd* w = FindWnd(hwnd);
    for (; w; w = WndOf(w->rec.pwndParent))
        if (!w->fVisible) return FALSE;
    return TRUE;
}

extern "C" QEL_API BOOL WinEnableWindow(HWND hwnd, BOOL fEnable)
{
    Wnd* w = FindWnd(hwnd);
    if (!w) return FALSE;
    w->fEnabled = fEnable != 0;
    w->rec.flStyle = fEnable ? (w->rec.flStyle & ~WS_DISABLED) : (w->rec.flStyle | WS_DISABLED);
    if (Widget widget = WidgetOf(w)) XtSetSensitive(widget, fEnable ? True : False);
    return TRUE;
}

extern "C" QEL_API BOOL WinIsWindowEnabled(HWND hwnd)
{
    Wnd* w = FindWnd(hwnd);
    return w && w->fEnabled;
}

extern "C" QEL_API BOOL WinEnableWindowUpdate(HWND hwnd, BOOL fEnable)
{
    Wnd* w = FindWnd(hwnd);
    if (!w) return FALSE;
    bool was = w->fUpdateEnabled;
    w->fUpdateEnabled = fEnable != 0;
    // While updates are off, the message loops skip the window although areas are still collected.
    // Turning them on again invalidates everything, but only on a real change from off to on.
    if (fEnable && !was) Invalidate(w, nullptr);
    return TRUE;
}

static Widget ShellOf(Widget w)
{
    while (w && !XtIsShell(w)) w = XtParent(w);
    return w;
}

extern "C" QEL_API BOOL WinSetFocus(HWND, HWND hwnd)
{
    State& s = Layer();
    // Only the layer's note is cleared; the X input focus stays where it is.
    if (hwnd == 0 || hwnd == HWND_DESKTOP) {
        s.hwndFocus = 0;
        return TRUE;
    }
    Wnd* w = FindWnd(hwnd);
    if (!w) return FALSE;
    s.hwndFocus = hwnd;
    // A list box takes the keyboard in its inner widget, not in the outer one that is placed and
    // sized.
    Widget widget = (Widget)(w->ulPredefined == WCV_LISTBOX ? w->rec.widgetChildren : w->rec.widget);
    if (!widget) return TRUE;
    Widget shell = ShellOf(widget);
    if (shell && XtIsRealized(shell)) {
        XWindowAttributes a;
        // X answers a focus request for a window that is not viewable with an error, so the map
        // state is checked first. The handle is remembered either way.
        if (XGetWindowAttributes(s.dpy, XtWindow(shell), &a) && a.map_state == IsViewable)
            XSetInputFocus(s.dpy, XtWindow(shell), RevertToPointerRoot, CurrentTime);
    }
    // The X focus goes to the shell; this moves Motif's own focus to the widget inside it.
    if (!IsShell(w)) XmProcessTraversal(widget, XmTRAVERSE_CURRENT);
    return TRUE;
}

extern "C" QEL_API HWND WinQueryFocus(HWND) { return Layer().hwndFocus; }

extern "C" QEL_API BOOL WinSetActiveWindow(HWND, HWND hwnd)
{
    Wnd* w = FindWnd(hwnd);
    if (!w) return FALSE;
    // the top-level window of the given one
    Wnd* top = w;
    while (top && !IsShell(top)) top = WndOf(top->rec.pwndParent);
    if (!top) return FALSE;
    // Stores the enclosing frame or dialog, so WinQueryActiveWindow may return another handle than
    // the one passed in.
    Layer().hwndActive = top->rec.hwnd;
    Widget shell = WidgetOf(top);
    if (shell && XtIsRealized(shell)) XRaiseWindow(Layer().dpy, XtWindow(shell));
    return TRUE;
}

extern "C" QEL_API HWND WinQueryActiveWindow(HWND) { return Layer().hwndActive; }

extern "C" QEL_API HWND WinWindowFromID(HWND hwndParent, ULONG id)
{
    Wnd* w = FindWnd(hwndParent);
    if (!w) return 0;
    // Looks at direct children only; if an id occurs twice, the child created first is found.
    for (HWND h : w->children) {
        Wnd* c = FindWnd(h);
        if (c && c->rec.ulId == id) return h;
    }
    if (w->hwndClient && id == 0x8008) return w->hwndClient;
    return 0;
}

extern "C" QEL_API BOOL WinInvalidateRegion(HWND hwnd, HRGN, BOOL fIncludeChildren)
{
    // The region is not evaluated; the whole window becomes invalid.
    return WinInvalidateRect(hwnd, nullptr, fIncludeChildren);
}

extern "C" QEL_API BOOL WinInvalidateRect(HWND hwnd, const RECTL* prcl, BOOL fIncludeChildren)
{
    Wnd* w = FindWnd(hwnd);
    if (!w) return FALSE;
    Invalidate(w, prcl);
    // The rectangle is in this window's coordinates and is not converted, so children are
    // invalidated as a whole.
    if (fIncludeChildren)
        for (HWND h : w->children) WinInvalidateRect(h, nullptr, TRUE);
    if (w->hwndClient) WinInvalidateRect(w->hwndClient, nullptr, fIncludeChildren);
    return TRUE;
}

extern "C" QEL_API BOOL WinValidateRect(HWND hwnd, const RECTL* prcl, BOOL)
{
    Wnd* w = FindWnd(hwnd);
    if (!w) return FALSE;
    if (!w->fDirty) return TRUE;
    const RECTL& u = w->rclUpdate;
    // A part cannot be cut out of a single rectangle. With 0,0,50,50 invalid, validating 0,0,50,25
    // changes nothing, while 0,0,60,60 clears it.
    if (!prcl || (prcl->xLeft <= u.xLeft && prcl->yBottom <= u.yBottom && prcl->xRight >= u.xRight &&
                  prcl->yTop >= u.yTop))
        w->fDirty = false;
    return TRUE;
}

extern "C" QEL_API BOOL WinQueryUpdateRect(HWND hwnd, RECTL* prcl)
{
    Wnd* w = FindWnd(hwnd);
    if (!w) return FALSE;
    if (prcl) *prcl = w->fDirty ? w->rclUpdate : RECTL{0, 0, 0, 0};
    return w->fDirty ? TRUE : FALSE;
}

extern "C" QEL_API BOOL WinUpdateWindow(HWND hwnd)
{
    Wnd* w = FindWnd(hwnd);
    if (!w) return FALSE;
    if (w->fDirty) {
        // Paints at once, without waiting for the queue to run empty. The window is looked up
        // again afterwards, as the procedure may have destroyed it.
        CallProc(w, WM_PAINT, MPVOID, MPVOID);
        if ((w = FindWnd(hwnd))) w->fDirty = false;
    }
    return TRUE;
}

extern "C" QEL_API BOOL WinSetWindowText(HWND hwnd, PCSZ pszText)
{
    Wnd* w = FindWnd(hwnd);
    if (!w) return FALSE;
    w->text = pszText ? pszText : "";
    if (w->ulPredefined) {
        ControlSetText(w, w->text.c_str());
    } else if (IsShell(w) && w->rec.widget) {
        XtVaSetValues((Widget)w->rec.widget, XtNtitle, w->text.empty() ? " " : w->text.c_str(), nullptr);
    }
    return TRUE;
}

extern "C" QEL_API LONG WinQueryWindowText(HWND hwnd, LONG cchBuffer, PSZ pszBuffer)
{
    Wnd* w = FindWnd(hwnd);
    if (!w || !pszBuffer || cchBuffer <= 0) return 0;
    std::string t = w->ulPredefined ? ControlText(w) : w->text;
    // One byte is kept for the terminating zero: "Table" read into a buffer of 4 gives "Tab" and
    // returns 3.
    size_t n = std::min<size_t>(t.size(), (size_t)cchBuffer - 1);
    memcpy(pszBuffer, t.data(), n);
    pszBuffer[n] = '\0';
    return (LONG)n;
}

extern "C" QEL_API BOOL WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ pszText)
{
    HWND h = WinWindowFromID(hwndDlg, idItem);
    return h ? WinSetWindowText(h, pszText) : FALSE;
}

extern "C" QEL_API ULONG WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG cchBuffer, PSZ pszBuffer)
{
    HWND h = WinWindowFromID(hwndDlg, idItem);
    if (!h) {
        // A missing item leaves an empty string, so the caller does not go on with old buffer
        // contents.
        if (pszBuffer && cchBuffer > 0) *pszBuffer = '\0';
        return 0;
    }
    return (ULONG)WinQueryWindowText(h, cchBuffer, pszBuffer);
}

// Converts points in place by way of X screen coordinates; handle 0 stands for the desktop.
extern "C" QEL_API BOOL WinMapWindowPoints(HWND hwndFrom, HWND hwndTo, POINTL* pptl, LONG cptl)
{
    Wnd* a = FindWnd(hwndFrom ? hwndFrom : HWND_DESKTOP);
    Wnd* b = FindWnd(hwndTo ? hwndTo : HWND_DESKTOP);
    if (!a || !b || !pptl) return FALSE;
    int ax, ay, bx, by;
    ScreenOrigin(a, &ax, &ay);
    ScreenOrigin(b, &bx, &by);
    LONG ha = a->rec.ulKind == EMU_KIND_DESKTOP ? Layer().desktop.rec.cy : a->rec.cy;
    LONG hb = b->rec.ulKind == EMU_KIND_DESKTOP ? Layer().desktop.rec.cy : b->rec.cy;
    for (LONG i = 0; i < cptl; ++i) {
        // Say the source is 200 high with its top at 100, and the target 100 high with its top at
        // 250. Then y 10 lies at 100 + 189 = 289 on the screen and becomes 99 - 39 = 60.
        LONG rx = ax + pptl[i].x, ry = ay + (ha - 1 - pptl[i].y);
        pptl[i].x = rx - bx;
        pptl[i].y = hb - 1 - (ry - by);
    }
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------

extern "C" QEL_API EMUWND* EmuGetPWND(HWND hwnd)
{
    Wnd* w = FindWnd(hwnd);
    return w ? &w->rec : nullptr;
}

// Makes a record without a widget, marked visible. The caller fills in widget, position and size
// and then calls EmuPlaceWindow, which does nothing as long as there is no widget.
extern "C" QEL_API EMUWND* EmuCreateWindow(EMUWND* pwndParent)
{
    if (!pwndParent || !EnsureDisplay()) return nullptr;
    Wnd* parent = WndOf(pwndParent);
    if (!parent || Layer().windows.find(parent->rec.hwnd) == Layer().windows.end()) return nullptr;
    Wnd* w = NewWnd(parent, EMU_KIND_CONTROL);
    w->fVisible = true;
    return &w->rec;
}

extern "C" QEL_API void EmuPlaceWindow(EMUWND* pwnd)
{
    if (Wnd* w = WndOf(pwnd)) Place(w);
}

extern "C" QEL_API LONG EmuToXY(const EMUWND* pwndParent, LONG y, LONG cy)
{
    LONG h = pwndParent ? pwndParent->cy : 0;
    // The conversion is its own inverse: applied to its result with the same height, it gives y
    // back. Without a parent the height counts as 0.
    return h - y - cy;
}

extern "C" QEL_API void* EmuGetDisplay(void) { return EnsureDisplay() ? Layer().dpy : nullptr; }

// Works off everything that is waiting and keeps doing so until the time is up. With 0 it returns
// as soon as nothing is left to do.
extern "C" QEL_API void EmuProcessEvents(ULONG ulMilliseconds)
{
    State& s = Layer();
    if (!s.dpy) return;
    auto now = [] {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
    };
    int64_t end = now() + ulMilliseconds;
    for (;;) {
        // Sends the buffered requests and waits for the server, so that the events they cause are
        // already here when the queue is examined.
        XSync(s.dpy, False);
        while (DispatchPending(false)) {
        }
        XSync(s.dpy, False);
        // The time limit is checked only when nothing is waiting, so a long series of events can
        // extend the call beyond it.
        if (XtAppPending(s.app) || !s.queue.empty()) continue;
        int64_t left = end - now();
        if (left <= 0) break;
        pollfd p{ConnectionNumber(s.dpy), POLLIN, 0};
        // This waits on the X connection alone, so timers and messages from other threads are
        // noticed only between waits. Hence slices of at most 10 ms: a remaining 37 ms is waited
        // as about 10, 10, 10 and 7.
        poll(&p, 1, (int)std::min<int64_t>(left, 10));
    }
}

namespace {
struct TimerArg {
    PFNEMUTIMER pfn;
    void* pv;
};
void TimerCB(XtPointer p, XtIntervalId*)
{
    TimerArg* t = static_cast<TimerArg*>(p);
    PFNEMUTIMER pfn = t->pfn;
    void* pv = t->pv;
    // The argument is copied out and freed before the call, so nothing is left to clean up
    // whatever the function does.
    delete t;
    pfn(pv);
}
}  // namespace

// The timer fires once; to repeat, the function must add it again. It is called from Xt's event
// processing, so it runs only while the program handles messages.
extern "C" QEL_API BOOL EmuAddTimer(ULONG ulMilliseconds, PFNEMUTIMER pfn, void* pvArg)
{
    if (!pfn || !EnsureDisplay()) return FALSE;
    XtAppAddTimeOut(Layer().app, ulMilliseconds, TimerCB, new TimerArg{pfn, pvArg});
    return TRUE;
}
