// The predefined window classes: push buttons, check boxes and radio buttons, static texts and
// group boxes, entry fields and list boxes, on the Motif widgets of the same purpose.
#include "emu/emu.h"

#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/PushB.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <algorithm>
#include <cstring>

namespace qel::emu {

namespace {

// Creates the Motif widgets behind the predefined controls, turns their callbacks into PM messages
// and answers the control messages. CreateControl registers the callbacks with the window handle,
// not the Wnd pointer, as client data; they look the window up by it, so a callback for a window
// that is gone does nothing. News goes out as WM_CONTROL through Notify or as a posted command.
// ControlProc works the other way, from message to widget, and hands what it does not answer to
// WinDefWindowProc. Check states and list items are held both in the Wnd and in the widget, so the
// two must change together.
XtPointer H(Wnd* w) { return (XtPointer)(uintptr_t)w->rec.hwnd; }

// Sends rather than posts, so the owner's procedure runs before this returns. Callers therefore
// store the new state first and do not touch w afterwards, as the owner may query the control or
// destroy it meanwhile. The control's id is in the low half of mp1 and the code in the high half.
void Notify(Wnd* w, USHORT code)
{
    if (!w->rec.pwndOwner) return;
    WinSendMsg(w->rec.pwndOwner->hwnd, WM_CONTROL, MPFROM2SHORT(w->rec.ulId, code),
               MPFROMLONG(w->rec.hwnd));
}

ULONG ButtonKind(const Wnd* w) { return w->rec.flStyle & BS_PRIMARYSTYLES; }

// The radio buttons of w's group: from the nearest WS_GROUP item at or before w to the next.
std::vector<Wnd*> RadioGroup(Wnd* w)
{
    // Example: siblings A (radio, WS_GROUP), B and C (radio), D (push button, WS_GROUP). For C the
    // walk back stops at A and the walk forward stops at D, giving A, B, C. With no WS_GROUP
    // before w the group starts at the first sibling. Other controls inside the range are passed
    // over without ending it.
    std::vector<Wnd*> out;
    Wnd* parent = WndOf(w->rec.pwndParent);
    if (!parent) return out;
    std::vector<Wnd*> sib;
    for (HWND h : parent->children)
        if (Wnd* c = FindWnd(h)) sib.push_back(c);
    auto it = std::find(sib.begin(), sib.end(), w);
    if (it == sib.end()) return out;
    size_t i = (size_t)(it - sib.begin()), first = i;
    while (first > 0 && !(sib[first]->rec.flStyle & WS_GROUP)) --first;
    for (size_t k = first; k < sib.size(); ++k) {
        if (k > first && (sib[k]->rec.flStyle & WS_GROUP)) break;
        Wnd* c = sib[k];
        if (c->ulPredefined == WCV_BUTTON &&
            (ButtonKind(c) == BS_RADIOBUTTON || ButtonKind(c) == BS_AUTORADIOBUTTON))
            out.push_back(c);
    }
    return out;
}

void SetCheck(Wnd* w, bool f)
{
    w->fChecked = f;
    // The last argument keeps Motif from running the value changed callback, so a state set from
    // here does not come back through ToggleCB and notifies nobody.
    if (w->rec.widget) XmToggleButtonSetState((Widget)w->rec.widget, f ? True : False, False);
}

// Posts the command, so the owner handles it from the message queue after the Motif callback has
// returned. An owner that destroys the dialog in answer does not pull the button away under its
// own callback.
void ActivateCB(Widget, XtPointer client, XtPointer)
{
    Wnd* w = FindWnd((HWND)(uintptr_t)client);
    if (!w || !w->rec.pwndOwner) return;
    // help buttons ask for help instead of giving a command
    WinPostMsg(w->rec.pwndOwner->hwnd, (w->rec.flStyle & BS_HELP) ? WM_HELP : WM_COMMAND,
               MPFROMSHORT(w->rec.ulId), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
}

// Motif has already flipped the toggle when this runs, so each kind either accepts the new state
// or puts the right one back. BM_CLICK calls it too, after flipping the toggle itself.
void ToggleCB(Widget widget, XtPointer client, XtPointer)
{
    Wnd* w = FindWnd((HWND)(uintptr_t)client);
    if (!w) return;
    bool state = XmToggleButtonGetState(widget);
    switch (ButtonKind(w)) {
    case BS_AUTOCHECKBOX:
        w->fChecked = state;
        break;
    case BS_AUTORADIOBUTTON:
        for (Wnd* c : RadioGroup(w))
            if (c != w) SetCheck(c, false);
        // Set even if the button was on before: a click on a checked radio button has just turned
        // it off in Motif, and an automatic group must not lose its choice that way.
        SetCheck(w, true);
        break;
    default:  // plain check boxes and radio buttons change only when the program says so
        // fChecked still holds the state from before the click, so this undoes Motif's flip. The
        // owner hears BN_CLICKED and may answer with BM_SETCHECK.
        SetCheck(w, w->fChecked);
        break;
    }
    Notify(w, BN_CLICKED);
}

void TextChangedCB(Widget, XtPointer client, XtPointer)
{
    Wnd* w = FindWnd((HWND)(uintptr_t)client);
    if (!w) return;
    w->fChanged = true;
    Notify(w, EN_CHANGE);
}

void FocusCB(Widget, XtPointer client, XtPointer)
{
    Wnd* w = FindWnd((HWND)(uintptr_t)client);
    if (!w) return;
    Layer().hwndFocus = w->rec.hwnd;
    Notify(w, EN_SETFOCUS);
}

void LosingFocusCB(Widget, XtPointer client, XtPointer)
{
    Wnd* w = FindWnd((HWND)(uintptr_t)client);
    if (!w) return;
    // Clears the focus only if it is still this window's: another control may already have
    // recorded itself, and its entry must stay.
    if (Layer().hwndFocus == w->rec.hwnd) Layer().hwndFocus = 0;
    Notify(w, EN_KILLFOCUS);
}

// Return in an entry field presses the dialog's default push button.
void TextActivateCB(Widget, XtPointer client, XtPointer)
{
    Wnd* w = FindWnd((HWND)(uintptr_t)client);
    if (!w) return;
    // Climbs to the nearest dialog and stops there, even if that one has no default button. The
    // command carries the default button's id but goes straight to the dialog, with FALSE because
    // the pointer was not used.
    for (Wnd* p = WndOf(w->rec.pwndParent); p; p = WndOf(p->rec.pwndParent)) {
        if (p->rec.ulKind != EMU_KIND_DIALOG) continue;
        if (Wnd* d = FindWnd(p->hwndDefault))
            WinPostMsg(p->rec.hwnd, WM_COMMAND, MPFROMSHORT(d->rec.ulId), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
        break;
    }
}

// A scrolled list whose scroll bar comes or goes asks its parent for a new width and gets it:
// it would then reach over its neighbours. Put it back at its own place and size, so that the
// scroll bar takes room inside the list.
void KeepListGeometry(Wnd* w)
{
    Widget sw = (Widget)w->rec.widget;
    if (!sw) return;
    Dimension cx = 0, cy = 0;
    XtVaGetValues(sw, XtNwidth, &cx, XtNheight, &cy, nullptr);
    // The sizes are compared with the same minimum of 1 that CreateControl uses. Without it a list
    // of width 0 would look misplaced after every change and be placed again for nothing.
    if ((LONG)cx != std::max<LONG>(1, w->rec.cx) || (LONG)cy != std::max<LONG>(1, w->rec.cy)) Place(w);
}

void ListSelectCB(Widget, XtPointer client, XtPointer)
{
    Wnd* w = FindWnd((HWND)(uintptr_t)client);
    if (w) Notify(w, LN_SELECT);
}

void ListEnterCB(Widget, XtPointer client, XtPointer)
{
    Wnd* w = FindWnd((HWND)(uintptr_t)client);
    if (w) Notify(w, LN_ENTER);
}

unsigned char Alignment(ULONG fl)
{
    // DT_RIGHT is tested first and wins if both bits are set; with neither the text starts at the
    // left.
    if (fl & DT_RIGHT) return XmALIGNMENT_END;
    if (fl & DT_CENTER) return XmALIGNMENT_CENTER;
    return XmALIGNMENT_BEGINNING;
}

}  // namespace

// Fills in w->rec.widget, the outer widget, and for group boxes and lists also widgetChildren, the
// inner one. The outer widget is left unmanaged. The return value is the outer widget too, except
// for a list box, where it is the list inside the scrolled window. An unknown class gives nullptr
// and leaves w->rec as it was.
Widget CreateControl(Wnd* w, Wnd* parent, ULONG ulClass, const char* pszText)
{
    Widget pw = ChildParentWidget(parent);
    const ULONG fl = w->rec.flStyle;
    XmString xs = MakeXmString(pszText);
    // X does not allow windows of width or height 0, so each size is at least 1.
    Dimension cx = (Dimension)std::max<LONG>(1, w->rec.cx), cy = (Dimension)std::max<LONG>(1, w->rec.cy);
    Widget widget = nullptr;
    switch (ulClass) {
    case WCV_BUTTON: {
        ULONG kind = fl & BS_PRIMARYSTYLES;
        if (kind == BS_PUSHBUTTON) {
            // Without XmNrecomputeSize off, Motif would resize the button to fit each new label
            // and give up the size the program asked for.
            widget = XtVaCreateWidget("button", xmPushButtonWidgetClass, pw, XmNlabelString, xs,
                                      XmNrecomputeSize, False, XtNwidth, cx, XtNheight, cy,
                                      XmNhighlightThickness, 1,
                                      XmNshadowThickness, (Dimension)((fl & BS_DEFAULT) ? 3 : 2),
                                      XmNmarginHeight, 0, XmNmarginWidth, 0,
                                      XmNtraversalOn, (fl & BS_NOPOINTERFOCUS) ? False : True, nullptr);
            XtAddCallback(widget, XmNactivateCallback, ActivateCB, H(w));
            if (fl & BS_DEFAULT)
                for (Wnd* p = parent; p; p = WndOf(p->rec.pwndParent))
                    if (p->rec.ulKind == EMU_KIND_DIALOG) {
                        // The nearest dialog at or above the parent remembers the button for
                        // TextActivateCB. If several buttons have BS_DEFAULT, the one created last
                        // is kept.
                        p->hwndDefault = w->rec.hwnd;
                        break;
                    }
        } else {
            bool radio = kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON;
            widget = XtVaCreateWidget("toggle", xmToggleButtonWidgetClass, pw, XmNlabelString, xs,
                                      XmNrecomputeSize, False, XtNwidth, cx, XtNheight, cy,
                                      XmNhighlightThickness, 0, XmNmarginHeight, 0,
                                      XmNindicatorType, radio ? XmONE_OF_MANY : XmN_OF_MANY,
                                      XmNalignment, XmALIGNMENT_BEGINNING, nullptr);
            XtAddCallback(widget, XmNvalueChangedCallback, ToggleCB, H(w));
        }
        w->rec.widget = widget;
        break;
    }
    case WCV_STATIC:
        if ((fl & 0x1f) == SS_GROUPBOX) {
            widget = XtVaCreateWidget("group", xmFrameWidgetClass, pw, XmNshadowType, XmSHADOW_ETCHED_IN,
                                      XtNwidth, cx, XtNheight, cy, nullptr);
            Widget title = XtVaCreateManagedWidget("title", xmLabelWidgetClass, widget, XmNlabelString, xs,
                                                   XmNchildType, XmFRAME_TITLE_CHILD, nullptr);
            // The frame has no text of its own; ControlSetText finds the title label here and
            // changes that instead of the frame.
            w->rec.widgetChildren = title;
        } else {
            widget = XtVaCreateWidget("static", xmLabelWidgetClass, pw, XmNlabelString, xs,
                                      XmNrecomputeSize, False, XtNwidth, cx, XtNheight, cy,
                                      XmNmarginHeight, 0, XmNmarginWidth, 0,
                                      XmNalignment, Alignment(fl), nullptr);
        }
        w->rec.widget = widget;
        break;
    case WCV_ENTRYFIELD:
        widget = XtVaCreateWidget("entry", xmTextFieldWidgetClass, pw, XmNvalue, pszText ? pszText : "",
                                  XmNmaxLength, (int)w->ulTextLimit, XmNmarginHeight, 0,
                                  XmNmarginWidth, 2, XmNhighlightThickness, 0,
                                  XmNshadowThickness, (Dimension)((fl & ES_MARGIN) ? 2 : 1),
                                  XmNeditable, (fl & ES_READONLY) ? False : True,
                                  XmNcursorPositionVisible, (fl & ES_READONLY) ? False : True,
                                  XmNbackground, PixelOf(CLR_WHITE),
                                  XtNwidth, cx, XtNheight, cy, nullptr);
        // The callbacks are added after the widget has its first text, so that text neither sets
        // fChanged nor sends EN_CHANGE.
        XtAddCallback(widget, XmNvalueChangedCallback, TextChangedCB, H(w));
        XtAddCallback(widget, XmNfocusCallback, FocusCB, H(w));
        XtAddCallback(widget, XmNlosingFocusCallback, LosingFocusCB, H(w));
        XtAddCallback(widget, XmNactivateCallback, TextActivateCB, H(w));
        w->rec.widget = widget;
        break;
    case WCV_LISTBOX: {
        Arg args[6];
        int n = 0;
        // n is raised in a separate step because XtSetArg is a macro that uses its first argument
        // more than once; n++ inside it would skip entries.
        XtSetArg(args[n], XmNselectionPolicy, XmBROWSE_SELECT), n++;
        XtSetArg(args[n], XmNscrollBarDisplayPolicy, XmAS_NEEDED), n++;
        XtSetArg(args[n], XmNbackground, PixelOf(CLR_WHITE)), n++;
        // A constant size policy keeps a long item from widening the list; together with the
        // scroll bar shown only as needed, KeepListGeometry relies on the size being the program's
        // own.
        XtSetArg(args[n], XmNlistSizePolicy, XmCONSTANT), n++;
        Widget list = XmCreateScrolledList(pw, (char*)"list", args, n);
        XtManageChild(list);
        XtAddCallback(list, XmNbrowseSelectionCallback, ListSelectCB, H(w));
        XtAddCallback(list, XmNdefaultActionCallback, ListEnterCB, H(w));
        w->rec.widget = XtParent(list);  // the scrolled window is what is placed
        w->rec.widgetChildren = list;
        widget = list;
        break;
    }
    }
    // The widgets keep their own copy of a label, so the string made here is freed once for every
    // class, also for those that did not use it.
    XmStringFree(xs);
    return widget;
}

// Works out the bare text height from what the widget asks for, so calling it again with the same
// cy changes nothing. Example: preferred height 21, shadow 2, margin 0 give a text of 17; with cy
// 30 the margin becomes (30 - 4 - 17) / 2 = 4. Next time the preferred height is 29 and the margin
// 4, which again gives 17. The highlight thickness can be left out because CreateControl sets it
// to 0.
void CenterEntryText(Wnd* w, Dimension cy)
{
    Widget widget = (Widget)w->rec.widget;
    if (!widget || w->ulPredefined != WCV_ENTRYFIELD) return;
    // Motif puts the text under the top margin: share the height the text does not need
    // between the top and bottom margins, as a static text is centred
    Dimension shadow = 0, margin = 0;
    XtVaGetValues(widget, XmNshadowThickness, &shadow, XmNmarginHeight, &margin, nullptr);
    XtWidgetGeometry pref{};
    XtQueryGeometry(widget, nullptr, &pref);
    int text = (int)pref.height - 2 * (int)margin - 2 * (int)shadow;
    int fit = ((int)cy - 2 * (int)shadow - text) / 2;
    // A field lower than its text gives a negative share, for instance (15 - 4 - 17) / 2 = -3. It
    // must become 0 before the cast, since Dimension is unsigned and would turn it into a huge
    // margin.
    Dimension want = (Dimension)std::max(0, fit);
    if (want != margin) XtVaSetValues(widget, XmNmarginHeight, want, nullptr);
}

// Changes only the widget. For buttons and static texts ControlText answers from w->text, which
// the caller has to keep in step; list boxes have no text to show and are left alone.
void ControlSetText(Wnd* w, const char* psz)
{
    Widget widget = (Widget)w->rec.widget;
    if (!widget) return;
    switch (w->ulPredefined) {
    case WCV_ENTRYFIELD: {
        std::string t = psz ? psz : "";
        // Motif applies XmNmaxLength to typed text but not to text set by a call, so the limit is
        // enforced here: with a limit of 32, a text of 40 bytes keeps its first 32.
        if (t.size() > w->ulTextLimit) t.resize(w->ulTextLimit);
        XmTextFieldSetString(widget, (char*)t.c_str());
        w->fChanged = true;
        break;
    }
    case WCV_BUTTON:
    case WCV_STATIC: {
        XmString xs = MakeXmString(psz);
        Widget target = (w->ulPredefined == WCV_STATIC && w->rec.widgetChildren) ? (Widget)w->rec.widgetChildren : widget;
        XtVaSetValues(target, XmNlabelString, xs, nullptr);
        XmStringFree(xs);
        break;
    }
    default:
        break;
    }
}

std::string ControlText(Wnd* w)
{
    if (w->ulPredefined == WCV_ENTRYFIELD && w->rec.widget) {
        // The user may have typed since the last call, so an entry field is read from its widget.
        // Motif returns an allocated copy, which has to be freed.
        char* p = XmTextFieldGetString((Widget)w->rec.widget);
        std::string t = p ? p : "";
        XtFree(p);
        return t;
    }
    return w->text;
}

MRESULT ControlProc(Wnd* w, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    Widget widget = (Widget)w->rec.widget;
    switch (w->ulPredefined) {
    case WCV_ENTRYFIELD:
        switch (msg) {
        case EM_SETTEXTLIMIT:
            w->ulTextLimit = SHORT1FROMMP(mp1);
            XtVaSetValues(widget, XmNmaxLength, (int)w->ulTextLimit, nullptr);
            return MRFROMLONG(TRUE);
        // Both ends are cut to the text length and then put in order, as Motif wants the left end
        // first. In a text of 5 characters, (0, 65535) selects everything and (8, 2) selects 2 to
        // 5.
        case EM_SETSEL: {
            XmTextPosition last = XmTextFieldGetLastPosition(widget);
            XmTextPosition a = std::min<XmTextPosition>(SHORT1FROMMP(mp1), last);
            XmTextPosition b = std::min<XmTextPosition>(SHORT2FROMMP(mp1), last);
            XmTextFieldSetSelection(widget, std::min(a, b), std::max(a, b), CurrentTime);
            return MRFROMLONG(TRUE);
        }
        case EM_QUERYSEL: {
            XmTextPosition a = 0, b = 0;
            // With no selection both ends are the cursor position, so equal halves mean an empty
            // selection. A selection from 3 to 7 is returned as 0x00070003.
            if (!XmTextFieldGetSelectionPosition(widget, &a, &b)) a = b = XmTextFieldGetInsertionPosition(widget);
            return MRFROMLONG(((ULONG)(USHORT)a) | ((ULONG)(USHORT)b << 16));
        }
        case EM_QUERYCHANGED: {
            bool f = w->fChanged;
            // Asking resets the flag: a second query gives FALSE until the text changes again.
            w->fChanged = false;
            return MRFROMLONG(f);
        }
        case EM_SETREADONLY:
            XtVaSetValues(widget, XmNeditable, SHORT1FROMMP(mp1) ? False : True, nullptr);
            if (SHORT1FROMMP(mp1)) w->rec.flStyle |= ES_READONLY;
            else w->rec.flStyle &= ~ES_READONLY;
            return MRFROMLONG(TRUE);
        }
        break;
    case WCV_BUTTON:
        switch (msg) {
        case BM_QUERYCHECK:
            return MRFROMLONG(w->fChecked ? 1 : 0);
        case BM_SETCHECK: {
            bool f = SHORT1FROMMP(mp1) != 0;
            // Only automatic radio buttons clear the rest of their group; for plain ones the
            // program must uncheck the others itself.
            if (f && ButtonKind(w) == BS_AUTORADIOBUTTON)
                for (Wnd* c : RadioGroup(w))
                    if (c != w) SetCheck(c, false);
            bool old = w->fChecked;
            SetCheck(w, f);
            return MRFROMLONG(old);
        }
        // The index counts the radio buttons of the group only, from 0: if the second of three is
        // checked the answer is 1, and with none checked it is -1.
        case BM_QUERYCHECKINDEX: {
            LONG i = 0;
            for (Wnd* c : RadioGroup(w)) {
                if (c->fChecked) return MRFROMLONG(i);
                ++i;
            }
            return MRFROMLONG((ULONG)-1);
        }
        case BM_CLICK:
            if (ButtonKind(w) == BS_PUSHBUTTON) ActivateCB(widget, H(w), nullptr);
            else {
                // Motif flips a toggle only for real input, so the click is imitated: flip without
                // callbacks, then run ToggleCB once by hand, which settles the state and notifies
                // the owner.
                XmToggleButtonSetState(widget, XmToggleButtonGetState(widget) ? False : True, False);
                ToggleCB(widget, H(w), nullptr);
            }
            return MRFROMLONG(TRUE);
        }
        break;
    // w->items and the Motif list hold the same entries in the same order. Indexes here start at 0
    // and Motif positions at 1, where position 0 stands for the end of the list; hence the + 1 in
    // the calls.
    case WCV_LISTBOX: {
        Widget list = (Widget)w->rec.widgetChildren;
        switch (msg) {
        case LM_QUERYITEMCOUNT:
            return MRFROMLONG(w->items.size());
        case LM_INSERTITEM: {
            SHORT where = (SHORT)SHORT1FROMMP(mp1);
            const char* psz = (const char*)mp2;
            std::string t = psz ? psz : "";
            size_t pos;
            // The sorted case needs items that are already in ascending byte order. "bee" put into
            // "ant", "cat" gets index 1, Motif position 2; an equal text goes after those already
            // there. Any other negative index, or one past the count, appends.
            if (where == LIT_SORTASCENDING)
                pos = (size_t)(std::upper_bound(w->items.begin(), w->items.end(), t) - w->items.begin());
            else if (where < 0 || (size_t)where > w->items.size())
                pos = w->items.size();
            else
                pos = (size_t)where;
            w->items.insert(w->items.begin() + (long)pos, t);
            XmString xs = XmStringCreateLocalized((char*)t.c_str());
            XmListAddItemUnselected(list, xs, (int)pos + 1);
            XmStringFree(xs);
            KeepListGeometry(w);
            return MRFROMLONG(pos);
        }
        case LM_DELETEITEM: {
            USHORT i = SHORT1FROMMP(mp1);
            // A bad index deletes nothing and returns the count as it is. A -1 arrives here as
            // 65535 and so fails the same test.
            if (i >= w->items.size()) return MRFROMLONG(w->items.size());
            w->items.erase(w->items.begin() + i);
            XmListDeletePos(list, i + 1);
            KeepListGeometry(w);
            return MRFROMLONG(w->items.size());
        }
        case LM_DELETEALL:
            w->items.clear();
            XmListDeleteAllItems(list);
            KeepListGeometry(w);
            return MRFROMLONG(TRUE);
        case LM_SELECTITEM: {
            SHORT i = (SHORT)SHORT1FROMMP(mp1);
            if (i == LIT_NONE) {
                XmListDeselectAllItems(list);
                return MRFROMLONG(TRUE);
            }
            if (i < 0 || (size_t)i >= w->items.size()) return MRFROMLONG(FALSE);
            // True makes Motif run the selection callback, so the owner gets LN_SELECT for a
            // selection made by the program as well. Deselecting sends nothing.
            if (SHORT1FROMMP(mp2)) XmListSelectPos(list, i + 1, True);
            else XmListDeselectPos(list, i + 1);
            return MRFROMLONG(TRUE);
        }
        case LM_QUERYSELECTION: {
            int* pos = nullptr;
            int count = 0;
            LONG sel = LIT_NONE;
            // Finds the first selected item after the index in mp1. With position 3 selected, a
            // start of -1 gives index 2, and a start of 2 gives LIT_NONE. Motif allocates the
            // position array, so it is freed here.
            if (XmListGetSelectedPos(list, &pos, &count) && count > 0) {
                SHORT after = (SHORT)SHORT1FROMMP(mp1);
                for (int k = 0; k < count; ++k)
                    if (pos[k] - 1 > after) {
                        sel = pos[k] - 1;
                        break;
                    }
                XtFree((char*)pos);
            }
            return MRFROMLONG((ULONG)(SHORT)sel);
        }
        case LM_QUERYITEMTEXTLENGTH: {
            USHORT i = SHORT1FROMMP(mp1);
            return MRFROMLONG(i < w->items.size() ? w->items[i].size() : (ULONG)-1);
        }
        case LM_QUERYITEMTEXT: {
            USHORT i = SHORT1FROMMP(mp1), cch = SHORT2FROMMP(mp1);
            char* out = (char*)mp2;
            if (!out || cch == 0) return MRFROMLONG(0);
            if (i >= w->items.size()) {
                *out = '\0';
                return MRFROMLONG(0);
            }
            // cch counts the closing zero: "cherry" with room for 4 gives "che" and returns 3. The
            // check for cch 0 above keeps cch - 1 from wrapping round.
            size_t n = std::min<size_t>(w->items[i].size(), (size_t)cch - 1);
            memcpy(out, w->items[i].data(), n);
            out[n] = '\0';
            return MRFROMLONG(n);
        }
        }
        break;
    }
    default:
        break;
    }
    return WinDefWindowProc(w->rec.hwnd, msg, mp1, mp2);
}

}  // namespace qel::emu
