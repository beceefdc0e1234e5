// System values, pointers, rectangle tracking, pictures, window images and test input.
#include "emu/emu.h"

#include <X11/Shell.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XTest.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace qel::emu {

namespace {

// fSystem marks the shared shapes from WinQuerySysPointer, which WinDestroyPointer refuses to
// free.
struct PointerInfo {
    Cursor cursor = 0;
    bool fSystem = false;
};
std::map<HPOINTER, PointerInfo>& Pointers()
{
    static auto* m = new std::map<HPOINTER, PointerInfo>;
    return *m;
}
// Loaded pointers number from 0x1000, apart from the system ones, whose handles are 0x100 plus
// their small id.
HPOINTER nextPointer = 0x1000;
HPOINTER hptrCurrent = 0;

// Picture rows are most significant bit first; X bitmaps want the least significant bit first.
std::vector<char> XbmBits(const BYTE* pb, ULONG cx, ULONG cy)
{
    // Rows are padded to whole bytes, so a width of 9 takes 2 bytes. The source must hold row * cy
    // bytes.
    size_t row = (cx + 7) / 8;
    std::vector<char> out(row * cy);
    for (size_t i = 0; i < out.size(); ++i) {
        // Mirrors the bits of one byte: 0xC1, binary 11000001, becomes 0x83, binary 10000011.
        BYTE b = pb[i], r = 0;
        for (int k = 0; k < 8; ++k)
            if (b & (0x80 >> k)) r |= (BYTE)(1 << k);
        out[i] = (char)r;
    }
    return out;
}

// Makes a bitmap of depth 1 on the server. The caller owns the result and frees it when nothing
// refers to it any more.
Pixmap PictureBitmap(const BYTE* pb, ULONG cx, ULONG cy)
{
    Display* d = Layer().dpy;
    std::vector<char> bits = XbmBits(pb, cx, cy);
    return XCreateBitmapFromData(d, RootWindow(d, DefaultScreen(d)), bits.data(), cx, cy);
}

// Gives 0 until the widget is realized, so callers must test the result before passing it to X.
Window XWindowOf(Wnd* w)
{
    Widget widget = WidgetOf(w);
    return widget && XtIsRealized(widget) ? XtWindow(widget) : 0;
}

}  // namespace

Cursor CursorOf(HPOINTER hptr)
{
    auto it = Pointers().find(hptr);
    return it == Pointers().end() ? 0 : it->second.cursor;
}

// Does nothing when the picture or the shell widget is missing. The pixmaps are not freed here,
// because the shell's icon resources go on referring to them.
void SetShellIcon(Wnd* w, HMODULE hmod, ULONG id)
{
    const EMUPICTURE* pic = EmuQueryPicture(hmod, EMU_PICTURE_ICON, id);
    if (!pic || !pic->pbBits || !w->rec.widget) return;
    Pixmap pm = PictureBitmap(pic->pbBits, pic->cx, pic->cy);
    XtVaSetValues((Widget)w->rec.widget, XtNiconPixmap, pm, nullptr);
    if (pic->pbMask) XtVaSetValues((Widget)w->rec.widget, XtNiconMask, PictureBitmap(pic->pbMask, pic->cx, pic->cy), nullptr);
}

}  // namespace qel::emu

using namespace qel::emu;

extern "C" QEL_API LONG WinQuerySysValue(HWND, LONG iSysValue)
{
    // The screen size comes from the desktop record, so the display has to be opened first. The
    // other values are fixed, and unknown ones give 0.
    if (!EnsureDisplay()) return 0;
    switch (iSysValue) {
    case SV_CXSCREEN: return Layer().desktop.rec.cx;
    case SV_CYSCREEN: return Layer().desktop.rec.cy;
    case SV_CXVSCROLL: return 15;
    case SV_CYHSCROLL: return 15;
    case SV_CXPOINTER: return 32;
    case SV_CYPOINTER: return 32;
    case SV_CYTITLEBAR: return 20;
    default: return 0;
    }
}

extern "C" QEL_API HPOINTER WinQuerySysPointer(HWND, LONG lId, BOOL)
{
    if (!EnsureDisplay()) return 0;
    // The handle is computed from the id, so repeated queries give the same handle and its cursor
    // is created once.
    HPOINTER h = 0x100 + (HPOINTER)lId;
    auto& m = Pointers();
    if (m.count(h)) return h;
    unsigned shape;
    switch (lId) {
    case SPTR_ARROW: shape = XC_left_ptr; break;
    case SPTR_TEXT: shape = XC_xterm; break;
    case SPTR_WAIT: shape = XC_watch; break;
    case SPTR_SIZE: shape = XC_sizing; break;
    case SPTR_MOVE: shape = XC_fleur; break;
    case SPTR_SIZEWE: shape = XC_sb_h_double_arrow; break;
    case SPTR_SIZENS: shape = XC_sb_v_double_arrow; break;
    default: SetError(PMERR_INVALID_PARAMETER); return 0;
    }
    m[h] = PointerInfo{XCreateFontCursor(Layer().dpy, shape), true};
    return h;
}

extern "C" QEL_API HPOINTER WinLoadPointer(HWND, HMODULE hmod, ULONG idPointer)
{
    if (!EnsureDisplay()) return 0;
    const EMUPICTURE* pic = EmuQueryPicture(hmod, EMU_PICTURE_POINTER, idPointer);
    // Zero sizes are refused here because the hotspot limits below would otherwise have an upper
    // bound of -1 under a lower bound of 0.
    if (!pic || !pic->pbBits || pic->cx == 0 || pic->cy == 0) {
        SetError(PMERR_RESOURCE_NOT_FOUND);
        return 0;
    }
    Display* d = Layer().dpy;
    Pixmap src = PictureBitmap(pic->pbBits, pic->cx, pic->cy);
    Pixmap mask = pic->pbMask ? PictureBitmap(pic->pbMask, pic->cx, pic->cy) : None;
    // The zeroed foreground makes set bits black, and the background set below makes clear bits
    // white.
    XColor fg{}, bg{};
    fg.flags = bg.flags = DoRed | DoGreen | DoBlue;
    bg.red = bg.green = bg.blue = 0xFFFF;
    // X requires the hotspot to lie inside the picture: with a width of 32, a hotspot of 40
    // becomes 31.
    unsigned hx = (unsigned)std::clamp<LONG>(pic->xHotspot, 0, (LONG)pic->cx - 1);
    unsigned hy = (unsigned)std::clamp<LONG>(pic->yHotspot, 0, (LONG)pic->cy - 1);
    Cursor c = XCreatePixmapCursor(d, src, mask, &fg, &bg, hx, hy);
    // The pixmaps can go at once, since the cursor does not need them after its creation.
    XFreePixmap(d, src);
    if (mask) XFreePixmap(d, mask);
    HPOINTER h = nextPointer++;
    Pointers()[h] = PointerInfo{c, false};
    return h;
}

extern "C" QEL_API BOOL WinDestroyPointer(HPOINTER hptr)
{
    auto it = Pointers().find(hptr);
    if (it == Pointers().end() || it->second.fSystem) return FALSE;
    // The server keeps the cursor itself for as long as a window still uses it; this gives up the
    // id.
    XFreeCursor(Layer().dpy, it->second.cursor);
    Pointers().erase(it);
    // Keeps WinQueryPointer from returning a handle that has left the table.
    if (hptrCurrent == hptr) hptrCurrent = 0;
    return TRUE;
}

extern "C" QEL_API BOOL WinSetPointer(HWND, HPOINTER hptr)
{
    Cursor c = CursorOf(hptr);
    if (!c) return FALSE;
    hptrCurrent = hptr;
    // The shape is put on the window currently recorded as holding the pointer, if it is realized.
    // The choice is remembered in hptrCurrent either way.
    if (Wnd* w = FindWnd(Layer().hwndPointerWindow)) {
        if (Window win = XWindowOf(w)) XDefineCursor(Layer().dpy, win, c);
    }
    return TRUE;
}

extern "C" QEL_API HPOINTER WinQueryPointer(HWND) { return hptrCurrent; }

extern "C" QEL_API BOOL WinQueryPointerPos(HWND, POINTL* pptl)
{
    if (!pptl || !EnsureDisplay()) return FALSE;
    Display* d = Layer().dpy;
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask;
    XQueryPointer(d, RootWindow(d, DefaultScreen(d)), &root, &child, &rx, &ry, &wx, &wy, &mask);
    pptl->x = rx;
    // Root rows count down from 0, PM rows up from 0: on a screen 768 high, row 0 becomes 767.
    pptl->y = Layer().desktop.rec.cy - 1 - ry;
    return TRUE;
}

// Rubber-band tracking: follows the pointer until button 1 is released (or Escape cancels).
extern "C" QEL_API BOOL WinTrackRect(HWND hwnd, HPS, TRACKINFO* pti)
{
    // Runs its own event loop under a pointer and keyboard grab, and writes rclTrack back only
    // when tracking was not cancelled.
    Wnd* w = FindWnd(hwnd);
    if (!w || !pti) return FALSE;
    Window win = XWindowOf(w);
    if (!win) return FALSE;
    State& s = Layer();
    Display* d = s.dpy;
    const LONG cy = w->rec.cy;
    GC gc = XCreateGC(d, win, 0, nullptr);
    // Inverting makes the frame its own eraser, because drawing the same rectangle twice restores
    // the pixels. The loop therefore has to keep cur equal to what is on the screen.
    XSetFunction(d, gc, GXinvert);
    XSetSubwindowMode(d, gc, IncludeInferiors);
    XSetLineAttributes(d, gc, 1, LineSolid, CapButt, JoinMiter);
    // Draws the frame as four bars. The side bars leave out the rows of the top and bottom bars,
    // since a corner painted twice would be inverted back.
    auto draw = [&](const RECTL& r) {
        int bx = (int)std::max<LONG>(1, pti->cxBorder), by = (int)std::max<LONG>(1, pti->cyBorder);
        int x = (int)r.xLeft, y = (int)(cy - r.yTop), cw = (int)(r.xRight - r.xLeft), ch = (int)(r.yTop - r.yBottom);
        // A rectangle too small to have an inside is filled as one block, at least 1 pixel each
        // way.
        if (cw <= 2 * bx || ch <= 2 * by) {
            XFillRectangle(d, win, gc, x, y, (unsigned)std::max(cw, 1), (unsigned)std::max(ch, 1));
            return;
        }
        XFillRectangle(d, win, gc, x, y, (unsigned)cw, (unsigned)by);
        XFillRectangle(d, win, gc, x, y + ch - by, (unsigned)cw, (unsigned)by);
        XFillRectangle(d, win, gc, x, y + by, (unsigned)bx, (unsigned)(ch - 2 * by));
        XFillRectangle(d, win, gc, x + cw - bx, y + by, (unsigned)bx, (unsigned)(ch - 2 * by));
    };
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    // The position here is the origin for all later movement, and mask tells whether button 1 is
    // still down.
    XQueryPointer(d, win, &root, &child, &rx, &ry, &wx, &wy, &mask);
    const RECTL start = pti->rclTrack;
    RECTL cur = start;
    const int x0 = wx, y0 = wy;
    XGrabPointer(d, win, False, PointerMotionMask | ButtonReleaseMask | ButtonPressMask, GrabModeAsync,
                 GrabModeAsync, None, None, CurrentTime);
    XGrabKeyboard(d, win, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    draw(cur);
    // If the button was already released, the loop is skipped and the rectangle comes back
    // unchanged with success.
    bool ok = true, done = !(mask & Button1Mask);
    while (!done) {
        XEvent ev;
        XtAppNextEvent(s.app, &ev);
        if (ev.type == MotionNotify || ev.type == ButtonRelease) {
            int px = ev.type == MotionNotify ? ev.xmotion.x_root : ev.xbutton.x_root;
            int py = ev.type == MotionNotify ? ev.xmotion.y_root : ev.xbutton.y_root;
            // x0 and y0 equal wx and wy, so the added terms are 0 and the root distance counts. dy
            // is negated for PM's upward y: from root row 300 to 290 gives +10.
            LONG dx = (px - rx) + (x0 - wx), dy = -((py - ry) + (y0 - wy));
            // Starts from the original rectangle each time, so limits applied on one event do not
            // build up in the next.
            RECTL r = start;
            if (pti->fs & TF_LEFT) r.xLeft += dx;
            if (pti->fs & TF_RIGHT) r.xRight += dx;
            if (pti->fs & TF_TOP) r.yTop += dy;
            if (pti->fs & TF_BOTTOM) r.yBottom += dy;
            if ((pti->fs & TF_MOVE) != TF_MOVE) {  // sizing: keep within the track sizes
                // A minimum below 1 counts as 1, and a maximum of 0 or less means a limit of 1 <<
                // 20.
                LONG minx = std::max<LONG>(1, pti->ptlMinTrackSize.x), miny = std::max<LONG>(1, pti->ptlMinTrackSize.y);
                LONG maxx = pti->ptlMaxTrackSize.x > 0 ? pti->ptlMaxTrackSize.x : 1 << 20;
                LONG maxy = pti->ptlMaxTrackSize.y > 0 ? pti->ptlMaxTrackSize.y : 1 << 20;
                // The edge opposite the dragged one stays put: with xLeft 10 and a minimum of 20,
                // dragging xRight to 15 yields 30.
                if (pti->fs & TF_RIGHT) r.xRight = r.xLeft + std::clamp(r.xRight - r.xLeft, minx, maxx);
                else if (pti->fs & TF_LEFT) r.xLeft = r.xRight - std::clamp(r.xRight - r.xLeft, minx, maxx);
                if (pti->fs & TF_TOP) r.yTop = r.yBottom + std::clamp(r.yTop - r.yBottom, miny, maxy);
                else if (pti->fs & TF_BOTTOM) r.yBottom = r.yTop - std::clamp(r.yTop - r.yBottom, miny, maxy);
            }
            if (pti->fs & TF_ALLINBOUNDARY) {
                const RECTL& b = pti->rclBoundary;
                if ((pti->fs & TF_MOVE) == TF_MOVE) {
                    // A move shifts both edges to keep the size: -5 to 45 against a left boundary
                    // of 0 becomes 0 to 50.
                    LONG sx = 0, sy = 0;
                    if (r.xLeft < b.xLeft) sx = b.xLeft - r.xLeft;
                    else if (r.xRight > b.xRight) sx = b.xRight - r.xRight;
                    if (r.yBottom < b.yBottom) sy = b.yBottom - r.yBottom;
                    else if (r.yTop > b.yTop) sy = b.yTop - r.yTop;
                    r.xLeft += sx, r.xRight += sx, r.yBottom += sy, r.yTop += sy;
                } else {
                    // Sizing cuts the edges at the boundary. This comes after the size limits, so
                    // the boundary wins where the two conflict.
                    r.xLeft = std::max(r.xLeft, b.xLeft);
                    r.xRight = std::min(r.xRight, b.xRight);
                    r.yBottom = std::max(r.yBottom, b.yBottom);
                    r.yTop = std::min(r.yTop, b.yTop);
                }
            }
            if (memcmp(&r, &cur, sizeof r) != 0) {
                // Erases the old frame before cur changes. Skipping unchanged rectangles avoids
                // needless flicker.
                draw(cur);
                cur = r;
                draw(cur);
            }
            // Tested after the rectangle is updated, so the position of the release itself counts.
            // Releasing another button does not end tracking.
            if (ev.type == ButtonRelease && ev.xbutton.button == 1) done = true;
        } else if (ev.type == KeyPress && XLookupKeysym(&ev.xkey, 0) == XK_Escape) {
            ok = false;
            done = true;
        } else if (ev.type == KeyPress && XLookupKeysym(&ev.xkey, 0) == XK_Return) {
            done = true;
        } else if (ev.type != ButtonPress && ev.type != KeyPress && ev.type != KeyRelease) {
            // Other events still reach their widgets, so windows can repaint during tracking,
            // while remaining button and key events are swallowed.
            XtDispatchEvent(&ev);
        }
    }
    // Takes the last frame off the screen; this is needed after a cancel as well.
    draw(cur);
    XUngrabKeyboard(d, CurrentTime);
    XUngrabPointer(d, CurrentTime);
    XFreeGC(d, gc);
    XFlush(d);
    if (ok) pti->rclTrack = cur;
    return ok ? TRUE : FALSE;
}

extern "C" QEL_API BOOL EmuGetImage(void* widget, HMODULE hmod, ULONG idBitmap, ULONG* pulImage)
{
    // Cleared before the other checks, so a failed call leaves 0 rather than an old image.
    if (pulImage) *pulImage = 0;
    if (!pulImage || !EnsureDisplay()) return FALSE;
    const EMUPICTURE* pic = EmuQueryPicture(hmod, EMU_PICTURE_BITMAP, idBitmap);
    if (!pic || !pic->pbBits || pic->cx == 0 || pic->cy == 0) return FALSE;
    Display* d = Layer().dpy;
    Pixel bg = WhitePixel(d, DefaultScreen(d));
    // Clear bits take the widget's own background so that the image blends in; without a widget
    // they are white.
    if (widget) XtVaGetValues((Widget)widget, XmNbackground, &bg, nullptr);
    std::vector<char> bits = XbmBits(pic->pbBits, pic->cx, pic->cy);
    // The pixmap has the screen's depth with set bits in black. It belongs to the caller.
    Pixmap pm = XCreatePixmapFromBitmapData(d, RootWindow(d, DefaultScreen(d)), bits.data(), pic->cx, pic->cy,
                                            BlackPixel(d, DefaultScreen(d)), bg,
                                            (unsigned)DefaultDepth(d, DefaultScreen(d)));
    *pulImage = (ULONG)pm;
    return pm ? TRUE : FALSE;
}

extern "C" QEL_API ULONG EmuQueryXWindow(HWND hwnd)
{
    Wnd* w = FindWnd(hwnd);
    return w ? (ULONG)XWindowOf(w) : 0;
}

extern "C" QEL_API BOOL EmuSaveWindowImage(HWND hwnd, PCSZ pszPngFile)
{
    Wnd* w = FindWnd(hwnd);
    if (!w || !pszPngFile) return FALSE;
    // Handles pending events before the window is looked up and read, so that outstanding painting
    // can show in the image.
    EmuProcessEvents(0);
    Window win = XWindowOf(w);
    if (!win) return FALSE;
    Display* d = Layer().dpy;
    XWindowAttributes a;
    // XGetImage raises an X error for a window that is not viewable, so this is checked
    // beforehand.
    if (!XGetWindowAttributes(d, win, &a) || a.map_state != IsViewable) return FALSE;
    XImage* img = XGetImage(d, win, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
    if (!img) return FALSE;
    // Counts the zero bits below a colour mask: 0xFF0000 gives 16. An empty mask gives 0.
    auto shiftOf = [](unsigned long m) {
        int s = 0;
        while (m && !(m & 1)) m >>= 1, ++s;
        return s;
    };
    const unsigned long rm = a.visual->red_mask, gm = a.visual->green_mask, bm = a.visual->blue_mask;
    const int rs = shiftOf(rm), gs = shiftOf(gm), bs = shiftOf(bm);
    const unsigned long rmax = rm >> rs, gmax = gm >> gs, bmax = bm >> bs;
    std::vector<png_byte> rows((size_t)a.width * a.height * 3);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            unsigned long px = XGetPixel(img, x, y);
            png_byte* o = &rows[((size_t)y * a.width + x) * 3];
            // Scales a channel of whatever width to 0..255: in a 5-bit channel with maximum 31, 16
            // becomes 131. The test for 0 prevents a division by zero.
            o[0] = (png_byte)(rmax ? ((px & rm) >> rs) * 255 / rmax : 0);
            o[1] = (png_byte)(gmax ? ((px & gm) >> gs) * 255 / gmax : 0);
            o[2] = (png_byte)(bmax ? ((px & bm) >> bs) * 255 / bmax : 0);
        }
    XDestroyImage(img);
    FILE* f = fopen(pszPngFile, "wb");
    if (!f) return FALSE;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // An error in the libpng calls below jumps back to this setjmp, which then cleans up and
    // removes the partial file. The null tests come first because png_jmpbuf needs a valid
    // structure.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        remove(pszPngFile);
        return FALSE;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, (png_uint_32)a.width, (png_uint_32)a.height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < a.height; ++y) png_write_row(png, &rows[(size_t)y * a.width * 3]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Buffered data may be written only now, so a failing fclose means the picture was not stored
    // completely.
    return fclose(f) == 0 ? TRUE : FALSE;
}

extern "C" QEL_API BOOL EmuFakeMotion(HWND hwnd, LONG x, LONG y)
{
    Wnd* w = FindWnd(hwnd);
    if (!w) return FALSE;
    Display* d = Layer().dpy;
    int ox, oy;
    ScreenOrigin(w, &ox, &oy);
    // x and y are PM coordinates within the window. For the desktop the height comes from the
    // layer's own desktop record.
    LONG cy = w->rec.ulKind == EMU_KIND_DESKTOP ? Layer().desktop.rec.cy : w->rec.cy;
    if (!XTestFakeMotionEvent(d, DefaultScreen(d), ox + (int)x, oy + XOfY(cy, y), CurrentTime)) return FALSE;
    // Waits until the server has processed the request. The application still has to fetch the
    // resulting events.
    XSync(d, False);
    return TRUE;
}

extern "C" QEL_API BOOL EmuFakeButton(ULONG ulButton, BOOL fPress)
{
    if (!EnsureDisplay() || ulButton < 1 || ulButton > 3) return FALSE;
    Display* d = Layer().dpy;
    if (!XTestFakeButtonEvent(d, ulButton, fPress ? True : False, CurrentTime)) return FALSE;
    XSync(d, False);
    return TRUE;
}

extern "C" QEL_API BOOL EmuFakeClick(HWND hwnd, LONG x, LONG y)
{
    // Stops at the first failure, so no button is pressed when the pointer could not be moved.
    return EmuFakeMotion(hwnd, x, y) && EmuFakeButton(1, TRUE) && EmuFakeButton(1, FALSE);
}

extern "C" QEL_API BOOL EmuFakeText(PCSZ pszText)
{
    if (!pszText || !EnsureDisplay()) return FALSE;
    Display* d = Layer().dpy;
    KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    for (const char* p = pszText; *p; ++p) {
        // Control characters map to their keys; other bytes are used as keysyms directly, which
        // fits Latin-1, where the codes are equal.
        KeySym ks = *p == '\n'   ? XK_Return
                    : *p == '\t' ? XK_Tab
                    : *p == '\b' ? XK_BackSpace
                    : *p == 27    ? XK_Escape
                                  : (KeySym)(unsigned char)*p;
        KeyCode kc = XKeysymToKeycode(d, ks);
        // A character without a key ends the call with failure, but the keys before it have
        // already been sent.
        if (!kc) return FALSE;
        // Shift is needed when the key's plain level differs and its shifted level matches: 'A'
        // needs it on a key giving 'a' and 'A', 'a' does not.
        bool needShift = XkbKeycodeToKeysym(d, kc, 0, 0) != ks && XkbKeycodeToKeysym(d, kc, 0, 1) == ks;
        if (needShift) XTestFakeKeyEvent(d, shift, True, CurrentTime);
        XTestFakeKeyEvent(d, kc, True, CurrentTime);
        XTestFakeKeyEvent(d, kc, False, CurrentTime);
        // Released after each character, so the next one starts without Shift.
        if (needShift) XTestFakeKeyEvent(d, shift, False, CurrentTime);
    }
    XSync(d, False);
    return TRUE;
}
