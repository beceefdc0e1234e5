// Compiled resources, dialogs built from templates, message boxes and alarms.
#include "emu/emu.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace qel::emu {
// Keeps the resource tables that modules register, builds dialogs and message boxes and runs them
// modally. WinDlgBox loads a dialog from its template, hands it to WinProcessDlg and destroys it.
// WinProcessDlg dispatches messages until WinDismissDlg has set fDismissed, then returns the
// ulResult stored with it. WinMessageBox lays out its own dialog but goes through the same loop.
// Both create their controls with CreateDialogItem, so that DialogKeyHandler sees the keys first,
// and both leave the first focus in Layer().hwndFocus, which WinProcessDlg applies once the dialog
// is shown.
void MakeDialogShell(Wnd* w, const char* pszTitle);
HWND CreateChildWindow(Wnd* parent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y,
                       LONG cx, LONG cy, HWND hwndOwner, ULONG id);

// The map is made on first use and never deleted, so modules can register from static initialisers
// and look-ups still work while the program exits.
std::map<HMODULE, EMUMODULE>& Modules()
{
    static auto* m = new std::map<HMODULE, EMUMODULE>;
    return *m;
}

namespace {

// Besides answering the box's messages, its address is how DialogKeyHandler tells a message box
// from other dialogs.
MRESULT MsgBoxProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_COMMAND:
        // Escape asks for Cancel, which a box of one button answers with that button
        if (!WinWindowFromID(hwnd, SHORT1FROMMP(mp1))) return MsgBoxProc(hwnd, WM_CLOSE, MPVOID, MPVOID);
        WinDismissDlg(hwnd, SHORT1FROMMP(mp1));
        return MRFROMLONG(0);
    case WM_CLOSE:
        WinDismissDlg(hwnd, WinWindowFromID(hwnd, MBID_CANCEL) ? MBID_CANCEL : MBID_OK);
        return MRFROMLONG(0);
    default:
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
}

// The keys every dialog answers, whichever of its controls has the focus: Escape cancels it;
// in a message box Return presses the push button with the focus, else the default one.
// Runs before the control's own key handling.
void DialogKeyHandler(Widget, XtPointer client, XEvent* ev, Boolean* pfContinue)
{
    if (ev->type != KeyPress) return;
    HWND hwndDlg = (HWND)(uintptr_t)client;
    Wnd* d = FindWnd(hwndDlg);
    // A dismissed dialog can still receive keys before it is destroyed; they must not post a
    // second command.
    if (!d || d->fDismissed) return;
    // Index 0 asks for the key without modifiers, so Escape and Return work with Shift held too.
    KeySym ks = XLookupKeysym(&ev->xkey, 0);
    if (ks == XK_Escape) {
        WinPostMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
        *pfContinue = False;
        return;
    }
    // In other dialogs Return is left to the control with the focus; an entry field, for instance,
    // presses the default button through TextActivateCB.
    if ((ks != XK_Return && ks != XK_KP_Enter) || d->rec.pfnwp != MsgBoxProc) return;
    auto isButton = [&](Wnd* c) { return c && c->ulPredefined == WCV_BUTTON && c->rec.pwndParent == &d->rec; };
    // hwndFocus is shared by the whole layer and may name a window of another dialog, hence the
    // test that the button is a direct child of this one.
    Wnd* press = isButton(FindWnd(Layer().hwndFocus)) ? FindWnd(Layer().hwndFocus) : nullptr;
    for (HWND h : d->children) {
        if (press) break;
        Wnd* c = FindWnd(h);
        if (isButton(c) && (c->rec.flStyle & BS_DEFAULT)) press = c;
    }
    if (!press) return;
    WinPostMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(press->rec.ulId), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    *pfContinue = False;
}

// Creates a control of a dialog and lets the dialog see its keys first.
HWND CreateDialogItem(Wnd* d, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y, LONG cx, LONG cy, ULONG id)
{
    // The dialog is both parent and owner, so the control's WM_CONTROL and WM_COMMAND messages
    // arrive at the dialog's procedure.
    HWND h = CreateChildWindow(d, pszClass, pszName, flStyle, x, y, cx, cy, d->rec.hwnd, id);
    Wnd* c = FindWnd(h);
    if (!c) return h;
    // A list box or group box has two widgets, and either may be the one that gets the key, so
    // both get the handler. XtListHead puts it before the handlers already there.
    for (void* pw : {c->rec.widget, c->rec.widgetChildren})
        if (pw)
            XtInsertEventHandler((Widget)pw, KeyPressMask, False, DialogKeyHandler, (XtPointer)(uintptr_t)d->rec.hwnd,
                                 XtListHead);
    return h;
}

}  // namespace
}  // namespace qel::emu

using namespace qel::emu;

extern "C" QEL_API BOOL EmuAddModule(const EMUMODULE* pmod)
{
    if (!pmod) return FALSE;
    // Copies the record but not the tables it points to; these must stay in place as long as the
    // module is used. Registering the same hmod again replaces the entry.
    Modules()[pmod->hmod] = *pmod;
    return TRUE;
}

extern "C" QEL_API const EMUDLGTEMPLATE* EmuQueryDialogTemplate(HMODULE hmod, ULONG idDlg)
{
    auto it = Modules().find(hmod);
    if (it == Modules().end()) return nullptr;
    const EMUMODULE& m = it->second;
    // The result points into the module's own table and is not to be freed. If an id occurs twice,
    // the first one counts.
    for (ULONG i = 0; i < m.cDialogs && m.paDialogs; ++i)
        if (m.paDialogs[i].id == idDlg) return &m.paDialogs[i];
    return nullptr;
}

extern "C" QEL_API const EMUPICTURE* EmuQueryPicture(HMODULE hmod, ULONG ulType, ULONG id)
{
    auto it = Modules().find(hmod);
    if (it == Modules().end()) return nullptr;
    const EMUMODULE& m = it->second;
    ULONG c = 0;
    const EMUPICTURE* pa = nullptr;
    // Ids are separate for each type: an icon and a bitmap may have the same number.
    switch (ulType) {
    case EMU_PICTURE_ICON: c = m.cIcons, pa = m.paIcons; break;
    case EMU_PICTURE_POINTER: c = m.cPointers, pa = m.paPointers; break;
    case EMU_PICTURE_BITMAP: c = m.cBitmaps, pa = m.paBitmaps; break;
    default: return nullptr;
    }
    for (ULONG i = 0; i < c && pa; ++i)
        if (pa[i].id == id) return &pa[i];
    return nullptr;
}

extern "C" QEL_API void EmuDialogUnitsToPixels(LONG* px, LONG* py)
{
    EnsureDisplay();
    const State& s = Layer();
    // Multiplies before dividing to keep the fraction: with characters 6 wide, 3 units give 18 / 4
    // = 4 pixels, while 3 / 4 first would give 0. With a height of 13, 8 units down are 13 pixels.
    if (px) *px = *px * s.cxDlgChar / 4;
    if (py) *py = *py * s.cyDlgChar / 8;
}

extern "C" QEL_API HWND WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod,
                                   ULONG idDlg, PVOID pCreateParams)
{
    if (!EnsureDisplay()) return 0;
    const EMUDLGTEMPLATE* t = EmuQueryDialogTemplate(hmod, idDlg);
    if (!t) {
        SetError(PMERR_RESOURCE_NOT_FOUND);
        return 0;
    }
    Wnd* parent = FindWnd(hwndParent ? hwndParent : HWND_DESKTOP);
    if (!parent) return 0;
    Wnd* d = NewWnd(parent, EMU_KIND_DIALOG);
    d->rec.ulId = idDlg;
    d->rec.pfnwp = pfnDlgProc ? pfnDlgProc : WinDefDlgProc;
    d->rec.flStyle = t->flStyle;
    d->rec.pwndOwner = hwndOwner ? EmuGetPWND(hwndOwner) : nullptr;
    d->text = t->pszTitle ? t->pszTitle : "";
    LONG x = t->x, y = t->y, cx = t->cx, cy = t->cy;
    EmuDialogUnitsToPixels(&x, &y);
    EmuDialogUnitsToPixels(&cx, &cy);
    d->rec.x = x;
    d->rec.y = y;
    d->rec.cx = cx;
    d->rec.cy = cy;
    // Comes before the items, which are created on the dialog's widgets, and after the size and
    // position are set.
    MakeDialogShell(d, t->pszTitle);
    HWND hwndFirst = 0;
    for (ULONG i = 0; i < t->cItems && t->paItems; ++i) {
        const EMUDLGITEM& it = t->paItems[i];
        LONG ix = it.x, iy = it.y, icx = it.cx, icy = it.cy;
        EmuDialogUnitsToPixels(&ix, &iy);
        EmuDialogUnitsToPixels(&icx, &icy);
        // Templates name the class by its WCV_ number, passed in place of the name pointer.
        HWND h = CreateDialogItem(d, (PCSZ)(uintptr_t)it.ulClass, it.pszText, it.flStyle, ix, iy, icx, icy, it.id);
        if (!hwndFirst && h && (it.flStyle & WS_TABSTOP)) hwndFirst = h;
    }
    HWND hwnd = d->rec.hwnd;
    // Sent when all controls exist, so the procedure can fill them in. It gets the first tab stop
    // in mp1 and the caller's pointer in mp2.
    MRESULT r = d->rec.pfnwp(hwnd, WM_INITDLG, MPFROMLONG(hwndFirst), MPFROMP(pCreateParams));
    // The procedure may have destroyed its own dialog, which leaves d dangling; only the handle
    // can be used to find out.
    if (!FindWnd(hwnd)) return 0;
    // A result of TRUE means the procedure has chosen the focus itself, and its choice is kept.
    if (!LONGFROMMR(r) && hwndFirst) Layer().hwndFocus = hwndFirst;
    if (t->flStyle & WS_VISIBLE) WinShowWindow(hwnd, TRUE);
    return hwnd;
}

extern "C" QEL_API ULONG WinProcessDlg(HWND hwndDlg)
{
    Wnd* d = FindWnd(hwndDlg);
    if (!d || d->rec.ulKind != EMU_KIND_DIALOG) return DID_ERROR;
    // while the dialog runs, pointer and keyboard input to every other window is held back
    Widget shell = (Widget)d->rec.widget;
    bool grabbed = false;
    // A dialog dismissed already in WM_INITDLG is neither shown nor grabbed for; the loop below
    // ends at once and its result is returned.
    if (!d->fDismissed && shell) {
        XtAddGrab(shell, True, False);
        grabbed = true;
    }
    if (!d->fDismissed) {
        WinShowWindow(hwndDlg, TRUE);
        WinSetActiveWindow(HWND_DESKTOP, hwndDlg);
        EmuProcessEvents(0);
        if (HWND f = Layer().hwndFocus) WinSetFocus(HWND_DESKTOP, f);
    }
    QMSG q;
    for (;;) {
        // Looked up again on each turn, since the message just dispatched may have destroyed the
        // dialog.
        d = FindWnd(hwndDlg);
        if (!d) return DID_ERROR;  // destroyed by its procedure; Xt dropped its grab with it
        if (d->fDismissed) break;
        if (!WinGetMsg(Layer().hab, &q, 0, 0, 0)) {
            // WinGetMsg has taken WM_QUIT off the queue. Without putting it back only this dialog
            // would end and the program's main loop would go on waiting.
            WinPostMsg(0, WM_QUIT, MPVOID, MPVOID);  // for the loop outside
            break;
        }
        WinDispatchMsg(Layer().hab, &q);
    }
    d = FindWnd(hwndDlg);
    if (d && grabbed) XtRemoveGrab(shell);
    return d ? d->ulResult : DID_ERROR;
}

extern "C" QEL_API ULONG WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod,
                                   ULONG idDlg, PVOID pCreateParams)
{
    HWND h = WinLoadDlg(hwndParent, hwndOwner, pfnDlgProc, hmod, idDlg, pCreateParams);
    if (!h) return DID_ERROR;
    ULONG r = WinProcessDlg(h);
    WinDestroyWindow(h);
    return r;
}

// Hides the dialog but does not destroy it, so its controls can still be read until
// WinDestroyWindow. The flag and result are set before the WM_NULL is posted, so the loop it wakes
// finds them.
extern "C" QEL_API BOOL WinDismissDlg(HWND hwndDlg, ULONG ulResult)
{
    Wnd* d = FindWnd(hwndDlg);
    if (!d) return FALSE;
    d->fDismissed = true;
    d->ulResult = ulResult;
    WinShowWindow(hwndDlg, FALSE);
    // A dismissal from inside a toolkit callback (a double click in a list, a key) queues no
    // message of its own: wake the modal loop, which would otherwise wait for the next event.
    WinPostMsg(hwndDlg, WM_NULL, MPVOID, MPVOID);
    return TRUE;
}

extern "C" QEL_API MRESULT WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_INITDLG:
        return MRFROMLONG(FALSE);
    case WM_COMMAND:
        WinDismissDlg(hwndDlg, SHORT1FROMMP(mp1));
        return MRFROMLONG(0);
    case WM_CLOSE:
        // Goes through WM_COMMAND instead of dismissing directly, so the dialog's own procedure
        // sees the cancel and can refuse it.
        WinPostMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
        return MRFROMLONG(0);
    default:
        return WinDefWindowProc(hwndDlg, msg, mp1, mp2);
    }
}

extern "C" QEL_API ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszTitle,
                                       ULONG, ULONG flStyle)
{
    if (!EnsureDisplay()) return MBID_ERROR;
    State& s = Layer();
    Wnd* parent = FindWnd(hwndParent ? hwndParent : HWND_DESKTOP);
    if (!parent) parent = &s.desktop;
    // measure the text, line by line
    std::vector<std::string> lines;
    {
        std::istringstream in(pszText ? pszText : "");
        std::string l;
        while (std::getline(in, l)) lines.push_back(l);
        // An empty text still counts as one line, which keeps the text area from having height 0.
        if (lines.empty()) lines.push_back("");
    }
    int wText = 0;
    for (auto& l : lines)
        wText = std::max(wText, s.dlgFont ? XTextWidth(s.dlgFont, l.c_str(), (int)l.size()) : (int)l.size() * 7);
    const LONG lineH = s.cyDlgChar, pad = 12, btnW = 80, btnH = lineH + 10;
    struct B {
        ULONG id;
        const char* text;
    };
    std::vector<B> buttons;
    switch (flStyle & 0x000f) {
    case MB_OKCANCEL: buttons = {{MBID_OK, "OK"}, {MBID_CANCEL, "Cancel"}}; break;
    case MB_YESNO: buttons = {{MBID_YES, "Yes"}, {MBID_NO, "No"}}; break;
    default: buttons = {{MBID_OK, "OK"}}; break;
    }
    const char* mark = (flStyle & 0x00f0) == MB_ERROR     ? "(X)"
                       : (flStyle & 0x00f0) == MB_WARNING ? "(!)"
                       : (flStyle & 0x00f0) == MB_QUERY   ? "(?)"
                       : (flStyle & 0x00f0) == MB_INFORMATION ? "(i)"
                                                              : nullptr;
    const LONG markW = mark ? 32 : 0;
    LONG textH = (LONG)lines.size() * lineH;
    // The wider of text row and button row decides. A marked text 140 wide needs 32 + 140 + 36 =
    // 208, two buttons need 2 * 92 + 12 = 196, so cx is 208. Two lines of 13 give cy = 26 + 23 +
    // 36 = 85.
    LONG cx = std::max<LONG>(markW + wText + 3 * pad, (LONG)buttons.size() * (btnW + pad) + pad);
    LONG cy = textH + btnH + 3 * pad;
    Wnd* d = NewWnd(&s.desktop, EMU_KIND_DIALOG);
    d->rec.pfnwp = MsgBoxProc;
    d->rec.pwndOwner = hwndOwner ? EmuGetPWND(hwndOwner) : nullptr;
    d->text = pszTitle ? pszTitle : "";
    d->rec.cx = cx;
    d->rec.cy = cy;
    d->rec.x = (s.desktop.rec.cx - cx) / 2;
    d->rec.y = (s.desktop.rec.cy - cy) / 2;
    MakeDialogShell(d, pszTitle ? pszTitle : "");
    // PM counts y from the bottom: the mark and text hang from the top edge by subtracting from
    // cy, while the buttons stand at y = pad.
    if (mark)
        CreateDialogItem(d, WC_STATIC, mark, WS_VISIBLE | SS_TEXT | DT_CENTER, pad, cy - pad - lineH, markW, lineH,
                         0xfff0);
    CreateDialogItem(d, WC_STATIC, pszText ? pszText : "", WS_VISIBLE | SS_TEXT | DT_LEFT, pad + markW,
                     cy - pad - textH, cx - 2 * pad - markW, textH, 0xfff1);
    // Centres the row; the + pad takes off the gap counted after the last button. With cx 208 and
    // two buttons, bx is (208 - 184 + 12) / 2 = 18, which leaves 18 on the right as well.
    LONG bx = (cx - (LONG)buttons.size() * (btnW + pad) + pad) / 2;
    bool first = true;
    for (const B& b : buttons) {
        CreateDialogItem(d, WC_BUTTON, b.text, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | (first ? BS_DEFAULT : 0u),
                         bx, pad, btnW, btnH, b.id);
        if (first) s.hwndFocus = WinWindowFromID(d->rec.hwnd, b.id);
        first = false;
        bx += btnW + pad;
    }
    (void)parent;
    HWND h = d->rec.hwnd;
    // Asked before WinProcessDlg, which makes the box itself the active window.
    const HWND hwndWasActive = WinQueryActiveWindow(HWND_DESKTOP);
    ULONG r = WinProcessDlg(h);
    WinDestroyWindow(h);
    // the window that was active before the box (a dialog that asked) is active again
    if (hwndWasActive && FindWnd(hwndWasActive) && WinIsWindowVisible(hwndWasActive))
        WinSetActiveWindow(HWND_DESKTOP, hwndWasActive);
    return r == DID_ERROR ? MBID_ERROR : r;
}

extern "C" QEL_API BOOL WinAlarm(HWND, ULONG)
{
    State& s = Layer();
    // Counted before the display is tried, so EmuQueryAlarmCount also works where no bell can
    // sound.
    ++s.alarms;
    if (EnsureDisplay()) {
        XBell(s.dpy, 0);
        // Xlib only buffers the bell request; without the flush it might sound much later.
        XFlush(s.dpy);
    }
    return TRUE;
}

extern "C" QEL_API ULONG EmuQueryAlarmCount(void) { return Layer().alarms; }
