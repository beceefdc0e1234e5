// Keys for navigating between the cells of a table: selected keys of an entry field are taken
// from the field's own handling and reported to a window as WM_CHAR.
#include "emu/emu.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstring>
#include <map>

namespace qel::emu {
namespace {

// One entry per watched field: hwnd travels in mp2 of each WM_CHAR, so a single hwndNotify can
// serve many fields and still tell them apart.
struct KeyWatch {
    HWND hwnd;
    HWND hwndNotify;
};
std::map<Widget, KeyWatch>& Watches()
{
    static auto* m = new std::map<Widget, KeyWatch>;
    return *m;
}

// Drops the entry along with the widget; otherwise a later widget at the same address would
// inherit its targets.
void ForgetCB(Widget widget, XtPointer, XtPointer) { Watches().erase(widget); }

struct KeyName {
    const char* name;
    ULONG key;
    const char* fallback;  // the field's own action when the window does not take the key
};
// Only left and right have a fallback; any other key the window declines ends here without effect.
const KeyName aKeys[] = {{"tab", EMU_KEY_TAB, nullptr},          {"backtab", EMU_KEY_BACKTAB, nullptr},
                         {"up", EMU_KEY_UP, nullptr},            {"down", EMU_KEY_DOWN, nullptr},
                         {"left", EMU_KEY_LEFT, "backward-character"},
                         {"right", EMU_KEY_RIGHT, "forward-character"},
                         {"enter", EMU_KEY_ENTER, nullptr}};

void KeyAction(Widget widget, XEvent* ev, String* params, Cardinal* nparams)
{
    auto it = Watches().find(widget);
    if (it == Watches().end() || !nparams || *nparams < 1) return;
    for (const KeyName& k : aKeys) {
        if (strcmp(params[0], k.name) != 0) continue;
        KeyWatch kw = it->second;
        MRESULT mr = WinSendMsg(kw.hwndNotify, WM_CHAR, MPFROMLONG(k.key), MPFROMLONG(kw.hwnd));
        // A nonzero answer means the window took the key. The map is asked again because the
        // handler may have ended the watch meanwhile.
        if (!LONGFROMMR(mr) && k.fallback && Watches().count(widget)) XtCallActionProc(widget, k.fallback, ev, nullptr, 0);
        return;
    }
}

}  // namespace
}  // namespace qel::emu

using namespace qel::emu;

extern "C" QEL_API BOOL EmuWatchKeys(HWND hwnd, HWND hwndNotify)
{
    Wnd* w = FindWnd(hwnd);
    if (!w || !w->rec.widget || !EnsureDisplay()) return FALSE;
    // The action is registered once, before any table naming qelKey is installed.
    static bool fActions = false;
    if (!fActions) {
        static XtActionsRec actions[] = {{(String) "qelKey", KeyAction}};
        XtAppAddActions(Layer().app, actions, 1);
        fActions = true;
    }
    Widget widget = (Widget)w->rec.widget;
    // A repeated call for the same field only replaces the targets; a second destroy callback is
    // not added.
    if (!Watches().count(widget)) XtAddCallback(widget, XmNdestroyCallback, ForgetCB, nullptr);
    Watches()[widget] = KeyWatch{hwnd, hwndNotify};
    // Parsed once and shared by all fields. The arrows appear both as Motif's osf keysyms and as
    // plain ones, and Shift+Tab also as ISO_Left_Tab, since the keymap decides which one arrives.
    static XtTranslations tr = XtParseTranslationTable(
        "~Shift<Key>Tab: qelKey(tab)\n"
        "Shift<Key>Tab: qelKey(backtab)\n"
        "Shift<Key>ISO_Left_Tab: qelKey(backtab)\n"
        "<Key>osfUp: qelKey(up)\n"
        "<Key>osfDown: qelKey(down)\n"
        "<Key>osfLeft: qelKey(left)\n"
        "<Key>osfRight: qelKey(right)\n"
        "<Key>Up: qelKey(up)\n"
        "<Key>Down: qelKey(down)\n"
        "<Key>Left: qelKey(left)\n"
        "<Key>Right: qelKey(right)\n"
        "<Key>KP_Enter: qelKey(enter)\n"
        "<Key>Return: qelKey(enter)\n");
    // Overriding replaces just the listed keys; the field's other translations stay.
    XtOverrideTranslations(widget, tr);
    return TRUE;
}

// Injects the key through the X server, so it goes to whichever window has the input focus. Shift
// encloses the key press and release. XSync waits for the server, not for the program to handle
// the events.
extern "C" QEL_API BOOL EmuFakeKey(ULONG ulKeySym, BOOL fShift)
{
    if (!EnsureDisplay()) return FALSE;
    Display* d = Layer().dpy;
    KeyCode kc = XKeysymToKeycode(d, (KeySym)ulKeySym);
    KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    if (!kc || (fShift && !shift)) return FALSE;
    if (fShift) XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, kc, True, CurrentTime);
    XTestFakeKeyEvent(d, kc, False, CurrentTime);
    if (fShift) XTestFakeKeyEvent(d, shift, False, CurrentTime);
    XSync(d, False);
    return TRUE;
}
