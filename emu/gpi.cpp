// Presentation spaces and drawing: colours of the default palette, lines and their types,
// mixes, boxes, markers, text and clipping, on an X graphics context.
#include "emu/emu.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace qel::emu {

namespace {

// rec is the part that EmuGetPPS hands out, and the fields after it stay private to this code.
// Value initialisation makes line type, mix and marker start at 0, which the range checks of their
// setters accept.
struct PS {
    EMUPS rec{};
    bool fCache = false;   // from WinGetPS or WinBeginPaint without a PS: freed on release
    bool fPaint = false;   // between WinBeginPaint and WinEndPaint
    // PM coordinates with exclusive right and top edges. ApplyClip reads it only while fPaint is
    // set, so an old value does no harm after WinEndPaint.
    RECTL rclPaint{};
};

// Owns the presentation spaces. The map is allocated once and not deleted, so it outlives the
// destructors of static objects at exit. Holding unique_ptr keeps the address of a PS fixed, which
// rec.pvEmu and the pointers from EmuGetPPS rely on.
std::map<HPS, std::unique_ptr<PS>>& Table()
{
    static auto* t = new std::map<HPS, std::unique_ptr<PS>>;
    return *t;
}
// Counts up from a nonzero value, since 0 is the failure result. Handles of freed spaces are not
// handed out again until the counter wraps.
HPS nextHps = 0x100;

// Looks up the handle and sets the error itself when it is unknown, so callers need only return
// their own failure value.
PS* P(HPS hps)
{
    auto it = Table().find(hps);
    if (it == Table().end()) {
        SetError(PMERR_INVALID_HPS);
        return nullptr;
    }
    return it->second.get();
}

// RGB of the default palette, indexes -2 (white) .. 15.
const ULONG aulPalette[18] = {
    0xFFFFFF, 0x000000,                                                  // -2 white, -1 black
    0xFFFFFF, 0x0000FF, 0xFF0000, 0xFF00FF, 0x00FF00, 0x00FFFF, 0xFFFF00, // 0 .. 6
    0x000000, 0x808080, 0x000080, 0x800000, 0x800080, 0x008000, 0x008080, // 7 .. 13
    0x808000, 0xCCCCCC};                                                 // 14, 15

Display* D() { return Layer().dpy; }
GC G(PS* p) { return (GC)p->rec.gc; }

Wnd* WindowOf(PS* p) { return FindWnd(p->rec.hwnd); }

// Returns 0 while the window has no realized widget. The drawing functions take that as "nothing
// to draw" and still report success.
Drawable DrawableOf(PS* p)
{
    Wnd* w = WindowOf(p);
    Widget widget = WidgetOf(w);
    if (!widget || !XtIsRealized(widget)) return 0;
    return XtWindow(widget);
}

// Reads the height on each call, so the flip from PM's upward y to X's downward y follows a window
// that has been resized.
LONG Cy(PS* p)
{
    Wnd* w = WindowOf(p);
    return w ? w->rec.cy : 0;
}

// Applies the paint clip, narrowed by an extra rectangle when one is given (PM coordinates).
void ApplyClip(PS* p, const RECTL* prclExtra)
{
    // With neither a paint in progress nor an extra rectangle the clip is removed altogether,
    // which is how callers undo a temporary clip outside painting.
    if (!p->fPaint && !prclExtra) {
        XSetClipMask(D(), G(p), None);
        return;
    }
    // Outside painting the start is the widest 16-bit range, so that the intersection below yields
    // just the extra rectangle.
    RECTL r = p->fPaint ? p->rclPaint : RECTL{-32768, -32768, 32767, 32767};
    if (prclExtra) {
        r.xLeft = std::max(r.xLeft, prclExtra->xLeft);
        r.yBottom = std::max(r.yBottom, prclExtra->yBottom);
        r.xRight = std::min(r.xRight, prclExtra->xRight);
        r.yTop = std::min(r.yTop, prclExtra->yTop);
    }
    // An empty intersection leaves this rectangle at zero size, which clips away all output.
    // Setting no clip instead would let everything through.
    XRectangle xr{0, 0, 0, 0};
    if (r.xRight > r.xLeft && r.yTop > r.yBottom) {
        LONG cy = Cy(p);
        xr.x = (short)std::clamp<LONG>(r.xLeft, -32768, 32767);
        // The top edge is exclusive, so no 1 is subtracted here: with cy 100, yBottom 10 and yTop
        // 30 the clip starts at X row 70 and is 20 rows high.
        xr.y = (short)std::clamp<LONG>(cy - r.yTop, -32768, 32767);
        xr.width = (unsigned short)std::min<LONG>(r.xRight - r.xLeft, 65535);
        xr.height = (unsigned short)std::min<LONG>(r.yTop - r.yBottom, 65535);
    }
    XSetClipRectangles(D(), G(p), 0, 0, &xr, 1, Unsorted);
}

// Sets the line attributes of the graphics context without touching rec, so GpiMarker can use it
// to restore the stored type.
void ApplyLineType(PS* p, LONG lt)
{
    // Lengths in pixels, alternately drawn and skipped: dashdot draws 6, skips 3, draws 1, skips
    // 3, and repeats after 13.
    static const char dot[] = {1, 2}, shortdash[] = {4, 4}, dashdot[] = {6, 3, 1, 3},
                      doubledot[] = {1, 2, 1, 5}, longdash[] = {9, 4},
                      dashdoubledot[] = {6, 2, 1, 2, 1, 2}, alternate[] = {1, 1};
    const char* pat = nullptr;
    int n = 0;
    switch (lt) {
    case LINETYPE_DOT: pat = dot, n = 2; break;
    case LINETYPE_SHORTDASH: pat = shortdash, n = 2; break;
    case LINETYPE_DASHDOT: pat = dashdot, n = 4; break;
    case LINETYPE_DOUBLEDOT: pat = doubledot, n = 4; break;
    case LINETYPE_LONGDASH: pat = longdash, n = 2; break;
    case LINETYPE_DASHDOUBLEDOT: pat = dashdoubledot, n = 6; break;
    case LINETYPE_ALTERNATE: pat = alternate, n = 2; break;
    // The remaining types become solid lines. LINETYPE_INVISIBLE lands here too, and it is
    // GpiPolyLine and GpiBox that leave its lines out.
    default: break;
    }
    if (pat) {
        XSetDashes(D(), G(p), 0, pat, n);
        // LineOnOffDash paints just the drawn parts, so the gaps keep what was there before.
        XSetLineAttributes(D(), G(p), 0, LineOnOffDash, CapButt, JoinMiter);
    } else {
        XSetLineAttributes(D(), G(p), 0, LineSolid, CapButt, JoinMiter);
    }
}

// Derives the X function from rec.lMix, so rec must be updated first. WinFillRect also calls it to
// put the mix back after a plain copy.
void ApplyMix(PS* p)
{
    int fn = GXcopy;
    switch (p->rec.lMix) {
    case FM_OR: fn = GXor; break;
    case FM_XOR: fn = GXxor; break;
    case FM_LEAVEALONE: fn = GXnoop; break;
    case FM_AND: fn = GXand; break;
    case FM_INVERT: fn = GXinvert; break;
    // Mixes not listed above draw as a plain copy.
    default: break;
    }
    XSetFunction(D(), G(p), fn);
    // Inverting and XOR drawing goes across child windows as well, while the other mixes leave the
    // children's areas alone.
    XSetSubwindowMode(D(), G(p), (fn == GXinvert || fn == GXxor) ? IncludeInferiors : ClipByChildren);
}

// Needs a valid window and, for the graphics context, an open display. The context is created on
// the root window, so it does not depend on the widget being realized yet.
HPS NewPS(Wnd* w, bool fCache)
{
    auto p = std::make_unique<PS>();
    p->fCache = fCache;
    p->rec.hps = nextHps++;
    p->rec.pDisplay = D();
    p->rec.hwnd = w->rec.hwnd;
    p->rec.lColor = CLR_NEUTRAL;
    // Points back to the enclosing PS. Moving the unique_ptr into the table below does not move
    // the object, so this stays valid until FreePS.
    p->rec.pvEmu = p.get();
    GC gc = XCreateGC(D(), RootWindow(D(), DefaultScreen(D())), 0, nullptr);
    p->rec.gc = gc;
    if (Layer().dlgFont) XSetFont(D(), gc, Layer().dlgFont->fid);
    XSetForeground(D(), gc, PixelOf(CLR_NEUTRAL));
    XSetBackground(D(), gc, PixelOf(CLR_BACKGROUND));
    // Read before the move, which leaves p empty.
    HPS h = p->rec.hps;
    Table()[h] = std::move(p);
    return h;
}

// Frees the X context before the record that holds it. Unknown handles are ignored without setting
// an error, and PS pointers to this space dangle afterwards.
void FreePS(HPS hps)
{
    auto it = Table().find(hps);
    if (it == Table().end()) return;
    XFreeGC(D(), (GC)it->second->rec.gc);
    Table().erase(it);
}

// X drawing requests carry signed 16-bit coordinates. Without the clamp 40000 would wrap to -25536
// and appear on the opposite side.
inline int XX(LONG x) { return (int)std::clamp<LONG>(x, -32768, 32767); }
// Flips y with the current window height first and clamps afterwards, because the flipped value is
// the one sent to X.
inline int XY(PS* p, LONG y) { return (int)std::clamp<LONG>(XOfY(Cy(p), y), -32768, 32767); }

}  // namespace

// Allocates a colour at its first use and caches the pixel. An index outside -2 to 15 is drawn as
// CLR_NEUTRAL rather than refused.
unsigned long PixelOf(LONG lColor)
{
    static unsigned long aPixel[18];
    static bool aDone[18];
    if (lColor < -2 || lColor > 15) lColor = CLR_NEUTRAL;
    int i = (int)lColor + 2;
    // Without a display the entry stays unmarked and 0 is returned, so a later call can still
    // allocate the colour.
    if (!aDone[i] && Layer().dpy) {
        XColor c{};
        ULONG rgb = aulPalette[i];
        // Multiplying by 257 spreads 8 bits over X's 16-bit range: 0x80 becomes 0x8080 and 0xFF
        // becomes 0xFFFF.
        c.red = (unsigned short)(((rgb >> 16) & 0xFF) * 257);
        c.green = (unsigned short)(((rgb >> 8) & 0xFF) * 257);
        c.blue = (unsigned short)((rgb & 0xFF) * 257);
        c.flags = DoRed | DoGreen | DoBlue;
        Display* d = Layer().dpy;
        // When the colormap has no room, white stays white and every other colour falls back to
        // black. This result is cached too.
        if (XAllocColor(d, DefaultColormap(d, DefaultScreen(d)), &c)) aPixel[i] = c.pixel;
        else aPixel[i] = rgb == 0xFFFFFF ? WhitePixel(d, DefaultScreen(d)) : BlackPixel(d, DefaultScreen(d));
        aDone[i] = true;
    }
    return aPixel[i];
}

void DestroyPSOfWindow(HWND hwnd)
{
    // Handles are collected first because FreePS erases from the table, which would invalidate the
    // iterator of a loop still running over it.
    std::vector<HPS> v;
    for (auto& [h, p] : Table())
        if (p->rec.hwnd == hwnd) v.push_back(h);
    for (HPS h : v) FreePS(h);
}

}  // namespace qel::emu

using namespace qel::emu;

// Returns 0xRRGGBB straight from the table, so it needs no display. Unlike PixelOf it answers -1
// for an index out of range.
extern "C" QEL_API LONG EmuQueryRGBColor(LONG lColor)
{
    if (lColor < -2 || lColor > 15) return -1;
    return (LONG)aulPalette[lColor + 2];
}

// The pointer leads into the table's own record and ends with the PS. Writing a field through it
// does not change the graphics context; the setters do both.
extern "C" QEL_API EMUPS* EmuGetPPS(HPS hps)
{
    PS* p = P(hps);
    return p ? &p->rec : nullptr;
}

extern "C" QEL_API HPS WinGetPS(HWND hwnd)
{
    Wnd* w = FindWnd(hwnd);
    if (!w || !EnsureDisplay()) return 0;
    return NewPS(w, true);
}

// Frees a cached space. One made by GpiCreatePS survives and the call still succeeds, so it has to
// be ended with GpiDestroyPS.
extern "C" QEL_API BOOL WinReleasePS(HPS hps)
{
    PS* p = P(hps);
    if (!p) return FALSE;
    if (p->fCache) FreePS(hps);
    return TRUE;
}

// The device context is the window handle itself, which GpiCreatePS casts back, so nothing is
// allocated here.
extern "C" QEL_API HDC WinOpenWindowDC(HWND hwnd)
{
    return FindWnd(hwnd) ? (HDC)hwnd : 0;
}

extern "C" QEL_API HPS GpiCreatePS(HAB, HDC hdc, const SIZEL*, ULONG)
{
    Wnd* w = FindWnd((HWND)hdc);
    if (!w || !EnsureDisplay()) return 0;
    HPS h = NewPS(w, false);
    // A second space for the same window takes over the association, while the earlier one stays
    // in the table until it is destroyed.
    w->hpsAssoc = h;
    return h;
}

extern "C" QEL_API BOOL GpiDestroyPS(HPS hps)
{
    PS* p = P(hps);
    if (!p) return FALSE;
    // Clears the association only if it still names this space, and does so before FreePS, since p
    // is gone after that.
    if (Wnd* w = FindWnd(p->rec.hwnd); w && w->hpsAssoc == hps) w->hpsAssoc = 0;
    FreePS(hps);
    return TRUE;
}

// Uses the caller's space, or makes a cached one when hps is 0 that WinEndPaint will free.
extern "C" QEL_API HPS WinBeginPaint(HWND hwnd, HPS hps, RECTL* prclPaint)
{
    Wnd* w = FindWnd(hwnd);
    if (!w) return 0;
    PS* p = nullptr;
    if (hps) {
        p = P(hps);
        if (!p) return 0;
    } else {
        hps = NewPS(w, true);
        p = P(hps);
    }
    p->fPaint = true;
    // A window that is not marked dirty is painted whole: at 200 by 100 the rectangle is 0, 0,
    // 200, 100. The update rectangle has to be taken before the flag is cleared.
    p->rclPaint = w->fDirty ? w->rclUpdate : RECTL{0, 0, w->rec.cx, w->rec.cy};
    w->fDirty = false;
    if (prclPaint) *prclPaint = p->rclPaint;
    // Must follow the setting of fPaint and rclPaint, from which the clip is built.
    ApplyClip(p, nullptr);
    return hps;
}

extern "C" QEL_API BOOL WinEndPaint(HPS hps)
{
    PS* p = P(hps);
    if (!p) return FALSE;
    // Cleared before ApplyClip, which then removes the paint clip from a space that lives on.
    p->fPaint = false;
    if (p->fCache) {
        FreePS(hps);
    } else {
        ApplyClip(p, nullptr);
    }
    // Sends the buffered drawing requests to the server without waiting for the next event call.
    XFlush(Layer().dpy);
    return TRUE;
}

extern "C" QEL_API BOOL GpiErase(HPS hps)
{
    PS* p = P(hps);
    if (!p) return FALSE;
    Wnd* w = WindowOf(p);
    if (!w) return FALSE;
    RECTL r{0, 0, w->rec.cx, w->rec.cy};
    // Going through WinFillRect keeps the paint clip in force and ignores the current colour and
    // mix.
    return WinFillRect(hps, &r, CLR_BACKGROUND);
}

extern "C" QEL_API BOOL GpiSetColor(HPS hps, LONG lColor)
{
    PS* p = P(hps);
    if (!p) return FALSE;
    // Mapped before the range check, so the stored colour is a real palette index that PixelOf and
    // GpiQueryColor can use.
    if (lColor == CLR_DEFAULT) lColor = CLR_NEUTRAL;
    if (lColor < -2 || lColor > 15) {
        SetError(PMERR_INVALID_PARAMETER);
        return FALSE;
    }
    p->rec.lColor = lColor;
    XSetForeground(D(), G(p), PixelOf(lColor));
    return TRUE;
}

// The -1 for an unknown handle is also the index of black, so the error code has to tell the two
// apart.
extern "C" QEL_API LONG GpiQueryColor(HPS hps)
{
    PS* p = P(hps);
    return p ? p->rec.lColor : -1;
}

extern "C" QEL_API BOOL GpiMove(HPS hps, const POINTL* pptl)
{
    PS* p = P(hps);
    if (!p || !pptl) return FALSE;
    p->rec.ptlCurrent = *pptl;
    return TRUE;
}

extern "C" QEL_API BOOL GpiQueryCurrentPosition(HPS hps, POINTL* pptl)
{
    PS* p = P(hps);
    if (!p || !pptl) return FALSE;
    *pptl = p->rec.ptlCurrent;
    return TRUE;
}

extern "C" QEL_API LONG GpiLine(HPS hps, const POINTL* pptl)
{
    return GpiPolyLine(hps, 1, pptl);
}

extern "C" QEL_API LONG GpiPolyLine(HPS hps, LONG cptl, const POINTL* aptl)
{
    PS* p = P(hps);
    if (!p || !aptl || cptl <= 0) return GPI_ERROR;
    Drawable d = DrawableOf(p);
    if (d && p->rec.lLineType != LINETYPE_INVISIBLE) {
        std::vector<XPoint> pts;
        pts.reserve((size_t)cptl + 1);
        // The path starts at the current position, so 3 points given make 4 X points and 3
        // connected lines.
        pts.push_back(XPoint{(short)XX(p->rec.ptlCurrent.x), (short)XY(p, p->rec.ptlCurrent.y)});
        for (LONG i = 0; i < cptl; ++i) pts.push_back(XPoint{(short)XX(aptl[i].x), (short)XY(p, aptl[i].y)});
        XDrawLines(D(), d, G(p), pts.data(), (int)pts.size(), CoordModeOrigin);
        // Under invert or XOR, drawing the end pixel a second time would undo it, so the extra
        // point is left out for these mixes.
        if (p->rec.lMix != FM_INVERT && p->rec.lMix != FM_XOR)
            XDrawPoint(D(), d, G(p), pts.back().x, pts.back().y);  // PM lines include their end point
    }
    // The position advances even when the line is invisible or the window is not realized, so that
    // later calls continue from the right place.
    p->rec.ptlCurrent = aptl[cptl - 1];
    return GPI_OK;
}

// The box spans the current position and the given corner, in either order, and leaves the current
// position where it was. The last two parameters are ignored.
extern "C" QEL_API LONG GpiBox(HPS hps, LONG lControl, const POINTL* pptlCorner, LONG, LONG)
{
    PS* p = P(hps);
    if (!p || !pptlCorner) return GPI_ERROR;
    Drawable d = DrawableOf(p);
    if (!d) return GPI_OK;
    LONG x0 = std::min(p->rec.ptlCurrent.x, pptlCorner->x), x1 = std::max(p->rec.ptlCurrent.x, pptlCorner->x);
    LONG y0 = std::min(p->rec.ptlCurrent.y, pptlCorner->y), y1 = std::max(p->rec.ptlCurrent.y, pptlCorner->y);
    int xt = XX(x0), yt = XY(p, y1);
    // Differences, not pixel counts: corners 10,10 and 14,12 give 4 and 2, and the fill covers 5
    // by 3 pixels, as XDrawRectangle's outline does. The limit of 65534 leaves room for the added
    // 1 in 16 bits.
    unsigned w = (unsigned)std::min<LONG>(x1 - x0, 65534), h = (unsigned)std::min<LONG>(y1 - y0, 65534);
    if (lControl & DRO_FILL) XFillRectangle(D(), d, G(p), xt, yt, w + 1, h + 1);
    // Under FM_INVERT an outline over a filled box would turn the edge pixels back, so the fill
    // alone is drawn.
    if ((lControl & DRO_OUTLINE) && p->rec.lLineType != LINETYPE_INVISIBLE &&
        !((lControl & DRO_FILL) && p->rec.lMix == FM_INVERT))
        XDrawRectangle(D(), d, G(p), xt, yt, w, h);
    return GPI_OK;
}

extern "C" QEL_API BOOL GpiSetLineType(HPS hps, LONG lLineType)
{
    PS* p = P(hps);
    if (!p) return FALSE;
    if (lLineType < 0 || lLineType > LINETYPE_ALTERNATE) {
        SetError(PMERR_INVALID_PARAMETER);
        return FALSE;
    }
    p->rec.lLineType = lLineType;
    ApplyLineType(p, lLineType);
    return TRUE;
}

extern "C" QEL_API LONG GpiQueryLineType(HPS hps)
{
    PS* p = P(hps);
    return p ? p->rec.lLineType : -1;
}

extern "C" QEL_API BOOL GpiSetMix(HPS hps, LONG lMix)
{
    PS* p = P(hps);
    if (!p) return FALSE;
    if (lMix < 0 || lMix > 17) {
        SetError(PMERR_INVALID_PARAMETER);
        return FALSE;
    }
    // Stored before ApplyMix, which reads it from rec.
    p->rec.lMix = lMix;
    ApplyMix(p);
    return TRUE;
}

extern "C" QEL_API LONG GpiQueryMix(HPS hps)
{
    PS* p = P(hps);
    return p ? p->rec.lMix : -1;
}

extern "C" QEL_API BOOL GpiSetMarker(HPS hps, LONG lSymbol)
{
    PS* p = P(hps);
    if (!p) return FALSE;
    // MARKSYM_BLANK is tested apart from the numeric range of the visible symbols. GpiMarker draws
    // nothing for it.
    if ((lSymbol < 0 || lSymbol > MARKSYM_SMALLCIRCLE) && lSymbol != MARKSYM_BLANK) {
        SetError(PMERR_INVALID_PARAMETER);
        return FALSE;
    }
    p->rec.lMarker = lSymbol;
    return TRUE;
}

extern "C" QEL_API LONG GpiQueryMarker(HPS hps)
{
    PS* p = P(hps);
    return p ? p->rec.lMarker : -1;
}

extern "C" QEL_API LONG GpiMarker(HPS hps, const POINTL* pptl)
{
    PS* p = P(hps);
    if (!p || !pptl) return GPI_ERROR;
    // The position moves to the marker even if the window cannot be drawn on yet.
    p->rec.ptlCurrent = *pptl;
    Drawable d = DrawableOf(p);
    if (!d) return GPI_OK;
    Display* dp = D();
    GC gc = G(p);
    // Markers use solid strokes whatever the line type is; the ApplyLineType call at the end
    // brings the stored type back.
    XSetLineAttributes(dp, gc, 0, LineSolid, CapButt, JoinMiter);
    // A reach of 4 pixels on either side of the centre makes the larger markers 9 pixels wide.
    const int x = XX(pptl->x), y = XY(p, pptl->y), r = 4;
    auto line = [&](int x0, int y0, int x1, int y1) { XDrawLine(dp, d, gc, x + x0, y + y0, x + x1, y + y1); };
    switch (p->rec.lMarker) {
    case MARKSYM_DEFAULT:
    case MARKSYM_CROSS:
        line(-r, -r, r, r);
        line(-r, r, r, -r);
        break;
    case MARKSYM_PLUS:
        line(-r, 0, r, 0);
        line(0, -r, 0, r);
        break;
    case MARKSYM_DIAMOND: {
        XPoint pt[5] = {{(short)x, (short)(y - r)}, {(short)(x + r), (short)y}, {(short)x, (short)(y + r)},
                        {(short)(x - r), (short)y}, {(short)x, (short)(y - r)}};
        XDrawLines(dp, d, gc, pt, 5, CoordModeOrigin);
        break;
    }
    case MARKSYM_SQUARE:
        XDrawRectangle(dp, d, gc, x - r, y - r, 2 * r, 2 * r);
        break;
    case MARKSYM_SIXPOINTSTAR:
        line(0, -r, 0, r);
        // With r at 4 the slanted strokes run from -4,-3 to 4,3 and mirrored, crossing the
        // vertical one in the centre.
        line(-r, -r / 2 - 1, r, r / 2 + 1);
        line(-r, r / 2 + 1, r, -r / 2 - 1);
        break;
    case MARKSYM_EIGHTPOINTSTAR:
        line(-r, 0, r, 0);
        line(0, -r, 0, r);
        // The diagonals stop at 3 instead of 4, because a diagonal step is longer than a straight
        // one.
        line(-r + 1, -r + 1, r - 1, r - 1);
        line(-r + 1, r - 1, r - 1, -r + 1);
        break;
    case MARKSYM_SOLIDDIAMOND: {
        XPoint pt[4] = {{(short)x, (short)(y - r)}, {(short)(x + r), (short)y}, {(short)x, (short)(y + r)},
                        {(short)(x - r), (short)y}};
        // X leaves part of a polygon's boundary pixels out of the fill, so the lines drawn next
        // complete the edge.
        XFillPolygon(dp, d, gc, pt, 4, Convex, CoordModeOrigin);
        XDrawLines(dp, d, gc, pt, 4, CoordModeOrigin);
        break;
    }
    case MARKSYM_SOLIDSQUARE:
        // 2 * r + 1 gives 9 pixels, the same extent as the hollow square, whose outline adds a
        // pixel to its width of 8.
        XFillRectangle(dp, d, gc, x - r, y - r, 2 * r + 1, 2 * r + 1);
        break;
    case MARKSYM_DOT:
        XFillRectangle(dp, d, gc, x - 1, y - 1, 3, 3);
        break;
    case MARKSYM_SMALLCIRCLE:
        // X measures angles in 64ths of a degree, so 360 * 64 is the full circle.
        XDrawArc(dp, d, gc, x - 3, y - 3, 6, 6, 0, 360 * 64);
        break;
    default:  // blank
        break;
    }
    ApplyLineType(p, p->rec.lLineType);
    return GPI_OK;
}

extern "C" QEL_API LONG GpiCharStringAt(HPS hps, const POINTL* pptl, LONG cch, PCSZ pch)
{
    return GpiCharStringPosAt(hps, pptl, nullptr, 0, cch, pch, nullptr);
}

extern "C" QEL_API LONG GpiCharStringPosAt(HPS hps, const POINTL* pptlStart, const RECTL* prcl,
                                           ULONG flOptions, LONG cch, PCSZ pch, const LONG*)
{
    PS* p = P(hps);
    // A null string is accepted only together with a length of 0.
    if (!p || !pptlStart || cch < 0 || (cch > 0 && !pch)) return GPI_ERROR;
    Drawable d = DrawableOf(p);
    p->rec.ptlCurrent = *pptlStart;
    if (!d || cch == 0) return GPI_OK;
    // Text ends at a zero byte or at cch, whichever comes first: "abc" with cch 10 draws 3
    // characters.
    LONG n = (LONG)strnlen(pch, (size_t)cch);
    bool clip = prcl && (flOptions & CHS_CLIP);
    // Narrows the paint clip for this string only; the matching call after the drawing restores
    // it.
    if (clip) ApplyClip(p, prcl);
    if (prcl && (flOptions & CHS_OPAQUE)) {
        XSetForeground(D(), G(p), PixelOf(CLR_BACKGROUND));
        // yTop is exclusive, so the topmost row filled is yTop - 1. The fill must precede the
        // text, or it would cover it.
        XFillRectangle(D(), d, G(p), XX(prcl->xLeft), XY(p, prcl->yTop - 1),
                       (unsigned)std::max<LONG>(0, prcl->xRight - prcl->xLeft),
                       (unsigned)std::max<LONG>(0, prcl->yTop - prcl->yBottom));
        XSetForeground(D(), G(p), PixelOf(p->rec.lColor));
    }
    XDrawString(D(), d, G(p), XX(pptlStart->x), XY(p, pptlStart->y), pch, (int)n);
    if (clip) ApplyClip(p, nullptr);
    return GPI_OK;
}

// Fills with a given colour regardless of the current colour and mix, then restores both from rec.
// An empty rectangle or an unrealized window counts as success.
extern "C" QEL_API BOOL WinFillRect(HPS hps, const RECTL* prcl, LONG lColor)
{
    PS* p = P(hps);
    if (!p || !prcl) return FALSE;
    Drawable d = DrawableOf(p);
    if (!d) return TRUE;
    if (prcl->xRight <= prcl->xLeft || prcl->yTop <= prcl->yBottom) return TRUE;
    XSetForeground(D(), G(p), PixelOf(lColor));
    XSetFunction(D(), G(p), GXcopy);
    XFillRectangle(D(), d, G(p), XX(prcl->xLeft), XY(p, prcl->yTop - 1),
                   (unsigned)std::min<LONG>(prcl->xRight - prcl->xLeft, 65535),
                   (unsigned)std::min<LONG>(prcl->yTop - prcl->yBottom, 65535));
    XSetForeground(D(), G(p), PixelOf(p->rec.lColor));
    ApplyMix(p);
    return TRUE;
}

extern "C" QEL_API BOOL WinSetRectEmpty(HAB, RECTL* prcl)
{
    if (!prcl) return FALSE;
    *prcl = RECTL{0, 0, 0, 0};
    return TRUE;
}

// A null pointer counts as empty, and so does a rectangle whose opposite edges coincide, since
// right and top are exclusive.
extern "C" QEL_API BOOL WinIsRectEmpty(HAB, const RECTL* prcl)
{
    return !prcl || prcl->xRight <= prcl->xLeft || prcl->yTop <= prcl->yBottom;
}
