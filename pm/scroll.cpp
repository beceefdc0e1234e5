// Scroll bars that report to their owner as PM scroll bars do, on Motif scroll-bar widgets.
#include "qelpm.h"

#include <Xm/ScrollBar.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <cstdio>

namespace {

// Creates scroll bar windows on Motif widgets and turns the widget callbacks into PM scroll
// messages for the owner window. The range, value, thumb size and step live in a SCROLLDATA hung
// on the window, and Data fetches it, giving null for a handle that is unknown or of another kind.
// The exported setters change that state, clamp it and pass it to the widget. ScrollbarCB goes the
// other way: it compares the widget's value with the stored one to find out what kind of move took
// place, so the stored value must stay in step with the widget.
SCROLLDATA* Data(HWND hwnd, EMUWND** ppwnd = nullptr)
{
    EMUWND* pwnd = EmuGetPWND(hwnd);
    if (!pwnd || pwnd->ulKind != EMU_KIND_SCROLLBAR) return nullptr;
    if (ppwnd) *ppwnd = pwnd;
    return static_cast<SCROLLDATA*>(pwnd->pvPrivate);
}

// The last value the thumb can take: the thumb then covers the end of the range.
LONG LastValue(const SCROLLDATA* psd) { return psd->lMaximum - psd->lProportion + 1; }

// Keeps the value where the widget accepts it: from the minimum to the last value.
void ClampValue(SCROLLDATA* psd)
{
    // With a range of 1 to 100 and a thumb of 10 the last value is 91, so 95 becomes 91. The
    // minimum is applied last and wins if the thumb is larger than the range.
    psd->lValue = std::max(psd->lMinimum, std::min(psd->lValue, LastValue(psd)));
}

// Hands the whole state to the widget; Motif wants the maximum one beyond the last position.
void Update(EMUWND* pwnd, const SCROLLDATA* psd)
{
    Widget w = (Widget)pwnd->widget;
    if (!w) return;
    // Motif needs a slider size of at least 1 and no more than maximum minus minimum. For 1 to 100
    // and a thumb of 10 the widget gets maximum 101 and slider 10, which again makes 91 the last
    // value.
    int prop = std::max<LONG>(1, std::min(psd->lProportion, psd->lMaximum - psd->lMinimum + 1));
    XtVaSetValues(w, XmNminimum, (int)psd->lMinimum, XmNmaximum, (int)(psd->lMaximum + 1), XmNsliderSize, prop,
                  XmNvalue, (int)psd->lValue, XmNincrement, (int)std::max<LONG>(1, psd->lGranularity),
                  XmNpageIncrement, prop, nullptr);
}

void ScrollbarCB(Widget, XtPointer client, XtPointer call)
{
    EMUWND* pwnd = nullptr;
    // The client data is the window handle and not a pointer, so it is looked up anew on each
    // callback.
    SCROLLDATA* psd = Data((HWND)(uintptr_t)client, &pwnd);
    const XmScrollBarCallbackStruct* pcb = static_cast<XmScrollBarCallbackStruct*>(call);
    if (!psd || !pcb) return;
    const LONG lNew = pcb->value, lDelta = lNew - psd->lValue;
    if (lDelta == 0) return;  // the end of a drag repeats its last position
    USHORT usCode;
    // The kind of move is worked out from the distance. With value 10, step 1 and thumb 5, a new
    // value of 11 is a line down, 15 a page down and 13 a slider move. Either end of the range is
    // reported as a slider position however it was reached. The line tests come first, so a thumb
    // as small as the step gives line codes.
    if (lNew == psd->lMinimum || lNew == LastValue(psd)) usCode = SB_SLIDERPOSITION;
    else if (lDelta == psd->lGranularity) usCode = SB_LINEDOWN;
    else if (lDelta == -psd->lGranularity) usCode = SB_LINEUP;
    else if (lDelta == -psd->lProportion) usCode = SB_PAGEUP;
    else if (lDelta == psd->lProportion) usCode = SB_PAGEDOWN;
    else usCode = SB_SLIDERPOSITION;
    // Stored before the owner is called, so that an owner which sets the position in its handler
    // starts from the new value.
    psd->lValue = lNew;
    EMUWND* powner = pwnd->pwndOwner;
    if (!powner || !powner->pfnwp) return;
    ULONG msg = pwnd->flStyle == SBR_HORIZONTAL ? WM_SBR_HSCROLL : WM_SBR_VSCROLL;
    // A direct call, not a posted message: the owner has handled the move when this returns. The
    // position travels in 16 bits, in the low half of the second parameter, with the code in the
    // high half.
    powner->pfnwp(powner->hwnd, msg, MPFROM2SHORT(pwnd->ulId, 1), MPFROM2SHORT(lNew, usCode));
}

}  // namespace

extern "C" QEL_API BOOL SbrInitScrollBar(HAB) { return TRUE; }

extern "C" QEL_API BOOL SbrDestroyScrollBar(HWND) { return TRUE; }

extern "C" QEL_API HWND SbrCreateScrollBar(HWND hwndParent, HWND hwndOwner, LONG x, LONG y, LONG cx, LONG cy,
                                           ULONG ulId, ULONG ulOrientation)
{
    EMUWND* pparent = EmuGetPWND(hwndParent);
    if (!pparent) return 0;
    EMUWND* pwnd = EmuCreateWindow(pparent);
    if (!pwnd) return 0;
    pwnd->pwndOwner = EmuGetPWND(hwndOwner);
    pwnd->ulKind = EMU_KIND_SCROLLBAR;
    pwnd->ulId = ulId;
    pwnd->flStyle = ulOrientation;
    pwnd->pfnwp = nullptr;
    SCROLLDATA* psd = static_cast<SCROLLDATA*>(MemAllocMem(sizeof(SCROLLDATA)));
    if (!psd) {
        // Removes the window made above, which would otherwise remain without data.
        WinDestroyWindow(pwnd->hwnd);
        return 0;
    }
    *psd = SCROLLDATA{1, 100, 1, 1, 1};
    pwnd->pvPrivate = psd;
    pwnd->x = x;
    pwnd->y = y;
    pwnd->cx = cx;
    pwnd->cy = cy;
    char szName[32];
    snprintf(szName, sizeof szName, "Scrollbar%lu", (unsigned long)ulId);
    Widget parent = (Widget)(pparent->widgetChildren ? pparent->widgetChildren : pparent->widget);
    Widget w = XtVaCreateWidget(szName, xmScrollBarWidgetClass, parent, XmNorientation,
                                ulOrientation == SBR_HORIZONTAL ? XmHORIZONTAL : XmVERTICAL,
                                XmNhighlightThickness, 0, XmNshadowThickness, 1, XtNwidth,
                                (Dimension)std::max<LONG>(1, cx), XtNheight, (Dimension)std::max<LONG>(1, cy),
                                nullptr);
    pwnd->widget = w;
    Update(pwnd, psd);
    // Clicks and the end of a drag arrive through the first callback, movement during a drag
    // through the second. Both are added after Update, when the widget and the stored state agree.
    XtAddCallback(w, XmNvalueChangedCallback, ScrollbarCB, (XtPointer)(uintptr_t)pwnd->hwnd);
    XtAddCallback(w, XmNdragCallback, ScrollbarCB, (XtPointer)(uintptr_t)pwnd->hwnd);
    EmuPlaceWindow(pwnd);
    XtManageChild(w);
    return pwnd->hwnd;
}

// The order matters: the maximum is raised to the minimum if need be, then the thumb is cut to the
// range, then the value is clamped with both. A thumb of 10 on a new range of 1 to 5 becomes 5 and
// leaves 1 as the only value.
extern "C" QEL_API BOOL SbrSetScrollBar(HWND hwnd, LONG lValue, LONG lMinimum, LONG lMaximum)
{
    EMUWND* pwnd = nullptr;
    SCROLLDATA* psd = Data(hwnd, &pwnd);
    if (!psd) return FALSE;
    psd->lValue = lValue;
    psd->lMinimum = lMinimum;
    psd->lMaximum = std::max(lMaximum, lMinimum);
    psd->lProportion = std::min(psd->lProportion, psd->lMaximum - psd->lMinimum + 1);
    ClampValue(psd);
    Update(pwnd, psd);
    return TRUE;
}

extern "C" QEL_API BOOL SbrSetThumb(HWND hwnd, LONG lProportion, LONG lGranularity)
{
    EMUWND* pwnd = nullptr;
    SCROLLDATA* psd = Data(hwnd, &pwnd);
    if (!psd) return FALSE;
    psd->lProportion = std::max<LONG>(1, lProportion);
    psd->lGranularity = lGranularity;
    // Here the range gives way to the thumb: a range of 1 to 3 with a thumb of 5 grows to 1 to 5.
    if (psd->lMaximum < psd->lMinimum + psd->lProportion - 1) psd->lMaximum = psd->lMinimum + psd->lProportion - 1;
    ClampValue(psd);
    Update(pwnd, psd);
    return TRUE;
}

extern "C" QEL_API BOOL SbrSetPosition(HWND hwnd, LONG lValue)
{
    EMUWND* pwnd = nullptr;
    SCROLLDATA* psd = Data(hwnd, &pwnd);
    if (!psd) return FALSE;
    psd->lValue = lValue;
    ClampValue(psd);
    // Setting the resource does not run the widget's callbacks, so the owner gets no message about
    // a position set by the program.
    if (pwnd->widget) XtVaSetValues((Widget)pwnd->widget, XmNvalue, (int)psd->lValue, nullptr);
    return TRUE;
}

// Moves the bar as a click would but sends the owner no message. Codes other than the four steps
// are accepted and change nothing.
extern "C" QEL_API BOOL SbrClickScrollBar(HWND hwnd, ULONG ulCode)
{
    EMUWND* pwnd = nullptr;
    SCROLLDATA* psd = Data(hwnd, &pwnd);
    if (!psd) return FALSE;
    switch (ulCode) {
    case SB_LINEUP: psd->lValue -= psd->lGranularity; break;
    case SB_LINEDOWN: psd->lValue += psd->lGranularity; break;
    case SB_PAGEUP: psd->lValue -= psd->lProportion; break;
    case SB_PAGEDOWN: psd->lValue += psd->lProportion; break;
    default: return TRUE;
    }
    ClampValue(psd);
    if (pwnd->widget) XtVaSetValues((Widget)pwnd->widget, XmNvalue, (int)psd->lValue, nullptr);
    return TRUE;
}
