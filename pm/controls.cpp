// Rows of image push buttons that post commands, and static text boxes.
#include "qelpm.h"

#include <Xm/DrawingA.h>
#include <Xm/Label.h>
#include <Xm/PushB.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <cstdio>

namespace {

// Turns a press into the command of that button. The table comes from the widget's user data and
// the index from the client data. The table is read at press time, so the BUTTONSET must outlive
// the buttons, and a changed command takes effect at the next press.
void CustomButtonCB(Widget w, XtPointer client, XtPointer)
{
    XtPointer pv = nullptr;
    XtVaGetValues(w, XmNuserData, &pv, nullptr);
    const BUTTONSET* pbs = static_cast<const BUTTONSET*>(pv);
    ULONG i = (ULONG)(uintptr_t)client;
    if (!pbs || i >= BUTTONSET_MAX) return;
    // Posted, not sent: the callback returns to Motif before the command is handled.
    WinPostMsg(pbs->hwndCommand, WM_COMMAND, MPFROMLONG(pbs->aulCommand[i]), MPFROMLONG(0x10000));
}

// Children go into the inner container where the parent has one, otherwise straight into its
// widget.
Widget ParentWidget(EMUWND* p) { return (Widget)(p->widgetChildren ? p->widgetChildren : p->widget); }

}  // namespace

// Returns the window of the whole row, or 0 on a bad parent, table or button count. The buttons
// are bare widgets inside the row and have no window handle of their own.
extern "C" QEL_API HWND CtrlCreateButton(HAB, HWND hwndParent, HMODULE hmod, BUTTONSET* pbs, LONG x, LONG y)
{
    EMUWND* pparent = EmuGetPWND(hwndParent);
    if (!pparent || !pbs || pbs->cButtons == 0 || pbs->cButtons > BUTTONSET_MAX) return 0;
    EMUWND* pwnd = EmuCreateWindow(pparent);
    if (!pwnd) return 0;
    pwnd->pwndOwner = pparent;
    pwnd->ulKind = EMU_KIND_CONTROL;
    pwnd->ulId = 0;
    pwnd->pfnwp = nullptr;
    pwnd->x = x;
    pwnd->y = y;
    // Buttons share one width and touch: three of 40 make a row of 120.
    pwnd->cx = pbs->lButtonWidth * (LONG)pbs->cButtons;
    pwnd->cy = pbs->lButtonHeight;
    // the row is one window: a container the buttons sit in side by side
    Widget row = XtVaCreateManagedWidget("ButtonRow", xmDrawingAreaWidgetClass, ParentWidget(pparent),
                                         XmNresizePolicy, XmRESIZE_NONE, XmNmarginWidth, 0, XmNmarginHeight, 0,
                                         XtNwidth, (Dimension)std::max<LONG>(1, pwnd->cx), XtNheight,
                                         (Dimension)std::max<LONG>(1, pwnd->cy), nullptr);
    pwnd->widget = row;
    // The row is its own container, so a window created below it lands inside it.
    pwnd->widgetChildren = row;
    EmuPlaceWindow(pwnd);
    for (ULONG i = 0; i < pbs->cButtons; ++i) {
        ULONG pixmap = 0;
        // One missing image gives up the whole row; destroying its window keeps a half-built row
        // from staying on the screen.
        if (!EmuGetImage(row, hmod, pbs->aulBitmap[i], &pixmap)) {
            printf("CtrlCreateButton: Didn't find button bitmap!\n");
            fflush(stdout);
            WinDestroyWindow(pwnd->hwnd);
            return 0;
        }
        // The index gives the position: with a width of 40, button 2 starts at 80.
        // XmNrecomputeSize is off so that the pixmap cannot change the size.
        Widget b = XtVaCreateManagedWidget(
            "ButtonControl", xmPushButtonWidgetClass, row, XmNx, (Position)(pbs->lButtonWidth * (LONG)i), XmNy, 0,
            XmNwidth, (Dimension)std::max<LONG>(1, pbs->lButtonWidth), XmNheight,
            (Dimension)std::max<LONG>(1, pbs->lButtonHeight), XmNrecomputeSize, False, XmNlabelType, XmPIXMAP,
            XmNlabelPixmap, (Pixmap)pixmap, XmNuserData, (XtPointer)pbs, XmNhighlightThickness, 0, nullptr);
        // The index itself travels in the pointer value; there is no memory behind it to free.
        XtAddCallback(b, XmNactivateCallback, CustomButtonCB, (XtPointer)(uintptr_t)i);
    }
    return pwnd->hwnd;
}

// Creates a left-aligned label of fixed size that shows "None" until its text is changed.
extern "C" QEL_API HWND CtrlCreateTextBox(HAB, HWND hwndParent, LONG x, LONG y, LONG cx, LONG cy)
{
    EMUWND* pparent = EmuGetPWND(hwndParent);
    if (!pparent) return 0;
    EMUWND* pwnd = EmuCreateWindow(pparent);
    if (!pwnd) return 0;
    pwnd->ulKind = EMU_KIND_CONTROL;
    pwnd->ulId = 0;
    pwnd->pfnwp = nullptr;
    // x and y are taken as X coordinates (from the parent's top left), as callers give them
    pwnd->x = x;
    pwnd->y = EmuToXY(pparent, y, cy);
    pwnd->cx = cx;
    pwnd->cy = cy;
    Display* d = (Display*)EmuGetDisplay();
    XFontStruct* pfs = d ? XLoadQueryFont(d, "-adobe-helvetica-medium-r-normal--12*") : nullptr;
    XmString xs = XmStringCreateLocalized((char*)"None");
    Arg args[12];
    int n = 0;
    // XtSetArg is a macro that uses its first argument twice, so n is raised separately. At most
    // seven of the twelve places are filled.
    XtSetArg(args[n], XmNuserData, (XtPointer)pwnd), n++;
    XtSetArg(args[n], XmNwidth, (Dimension)std::max<LONG>(1, cx)), n++;
    XtSetArg(args[n], XmNheight, (Dimension)std::max<LONG>(1, cy)), n++;
    XtSetArg(args[n], XmNrecomputeSize, False), n++;
    XtSetArg(args[n], XmNlabelString, xs), n++;
    XtSetArg(args[n], XmNalignment, XmALIGNMENT_BEGINNING), n++;
    XmFontList fl = nullptr;
    // Without the font the resource is left out and Motif picks its default.
    if (pfs) {
        fl = XmFontListCreate(pfs, (char*)XmFONTLIST_DEFAULT_TAG);
        XtSetArg(args[n], XmNfontList, fl), n++;
    }
    Widget w = XtCreateManagedWidget("TextBoxControl", xmLabelWidgetClass, ParentWidget(pparent), args, n);
    // The label widget keeps its own copies of the string and the font list, so both can be freed
    // once it exists.
    XmStringFree(xs);
    if (fl) XmFontListFree(fl);
    pwnd->widget = w;
    EmuPlaceWindow(pwnd);
    return pwnd->hwnd;
}
