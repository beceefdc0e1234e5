// Map display: scale and offsets of the view, the features drawn from cached screen runs, the
// frame and grid, and zooming in and out through the view stack.
#include "qelacq.h"
#include "qelpm.h"
#include "pm/mapview.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" {
const LONG alMarkerSymbol[MAP_MARKERS] = {
    MARKSYM_CROSS,          MARKSYM_PLUS,        MARKSYM_DIAMOND,     MARKSYM_SQUARE,
    MARKSYM_SIXPOINTSTAR,   MARKSYM_EIGHTPOINTSTAR, MARKSYM_SOLIDDIAMOND, MARKSYM_SOLIDSQUARE,
    MARKSYM_DOT,            MARKSYM_SMALLCIRCLE, MARKSYM_BLANK};
}

namespace {

// A jump of more than this many degrees of longitude between two consecutive points (a line
// crossing the date line) is a break in the polyline, not a line across the map.
constexpr float kJumpDegrees = 100.0f;
// Zoom rectangles smaller than this (degrees) either way are ignored.
constexpr float kMinZoomDegrees = 0.01f;
// At most this many grid lines each way, whatever the spacing.
constexpr int kMaxGridLines = 1000;

// float -> LONG, truncating towards zero; values beyond the range (or NaN) do not wrap.
LONG ToLong(double d)
{
    if (!(d == d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return (LONG)d;
}

LONG AddClamped(LONG a, LONG b)
{
    int64_t v = (int64_t)a + b;
    return (LONG)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
}

struct View {
    float fMaxLat, fMinLat, fMaxLon, fMinLon;
};

View ViewOf(const MAP* pmap)
{
    const COORDBOX* pcob = pmap->pcobView;
    return View{pcob->fMaxLatitude, pcob->fMinLatitude, pcob->fMaxLongitude, pcob->fMinLongitude};
}

POINTL Project(const MAP* pmap, const View& v, float fLon, float fLat)
{
    return POINTL{AddClamped(pmap->lXOffset, ToLong((fLon - v.fMinLon) * pmap->fScale)),
                  AddClamped(pmap->lYOffset, ToLong((fLat - v.fMinLat) * pmap->fScale))};
}

enum : unsigned { kLeft = 1, kRight = 2, kBelow = 4, kAbove = 8 };

unsigned OutCode(const View& v, float x, float y)
{
    unsigned c = 0;
    if (y > v.fMaxLat) c |= kAbove;
    else if (y < v.fMinLat) c |= kBelow;
    if (x > v.fMaxLon) c |= kRight;
    else if (x < v.fMinLon) c |= kLeft;
    return c;
}

// Cohen-Sutherland clipping of the segment (x1, y1) - (x2, y2) (longitude as x, latitude as
// y) against the view; TRUE with the ends moved onto the box where the segment is visible.
bool Clip(const View& v, float& x1, float& y1, float& x2, float& y2)
{
    bool fSwapped = false;
    // Each pass puts one end onto an edge; rounding may set a bit again, so the passes are
    // bounded and a segment that will not settle counts as invisible.
    for (int pass = 0; pass < 8; ++pass) {
        unsigned c1 = OutCode(v, x1, y1), c2 = OutCode(v, x2, y2);
        if (c1 & c2) return false;
        if (c1 == 0 && c2 == 0) {
            if (fSwapped) {
                std::swap(x1, x2);
                std::swap(y1, y2);
            }
            return true;
        }
        if (c1 == 0) {
            std::swap(x1, x2);
            std::swap(y1, y2);
            std::swap(c1, c2);
            fSwapped = !fSwapped;
        }
        float m;
        if (y1 == y2) m = 1e-8f;
        else if (x1 == x2) m = 1e7f;
        else m = (y2 - y1) / (x2 - x1);
        if (c1 & kAbove) {
            x1 += (v.fMaxLat - y1) / m;
            y1 = v.fMaxLat;
        } else if (c1 & kBelow) {
            x1 += (v.fMinLat - y1) / m;
            y1 = v.fMinLat;
        } else if (c1 & kRight) {
            y1 += (v.fMaxLon - x1) * m;
            x1 = v.fMaxLon;
        } else if (c1 & kLeft) {
            y1 += (v.fMinLon - x1) * m;
            x1 = v.fMinLon;
        }
        if (!(x1 == x1) || !(y1 == y1)) return false;
    }
    return false;
}

// The tracked allocator's size of a block counts this much beyond what was asked for.
constexpr ULONG kBlockOverhead = 25;

// Room of a scratch array: the readers give 2 x ulPoints entries; a smaller block (a feature
// built by an application) is respected.
ULONG Room(const void* pv, ULONG cbEntry, ULONG ulPoints)
{
    uint64_t n = 2ull * ulPoints;
    uint64_t cb = MemQueryBlockSize(pv);
    cb = cb > kBlockOverhead ? cb - kBlockOverhead : 0;
    return (ULONG)std::min<uint64_t>(n, cb / cbEntry);
}

// Rebuilds the visible runs of a polyline feature into its scratch arrays.
void BuildRuns(const MAP* pmap, const View& v, MAPFEATURE* pmf)
{
    POINTL* aptl = pmf->pptlScreen;
    ULONG* aulRuns = pmf->pulRuns;
    const MAPPOINT* amp = pmf->pmpPoints;
    const ULONG cPtl = Room(aptl, sizeof(POINTL), pmf->ulPoints);
    const ULONG cRuns = Room(aulRuns, sizeof(ULONG), pmf->ulPoints);
    pmf->fScreenValid = 1;
    if (cRuns == 0) return;
    aulRuns[0] = 0;
    if (cRuns < 2) return;
    ULONG iRun = 0, cStored = 0;
    auto closeRun = [&]() -> bool {
        if (aulRuns[iRun] == 0) return true;
        if (iRun + 2 >= cRuns) return false;  // no room for another run and the end mark
        aulRuns[++iRun] = 0;
        return true;
    };
    auto store = [&](POINTL p) -> bool {
        ULONG len = aulRuns[iRun];
        if (len > 0 && aptl[cStored - 1].x == p.x && aptl[cStored - 1].y == p.y) return true;
        if (cStored >= cPtl) return false;
        aptl[cStored++] = p;
        aulRuns[iRun] = len + 1;
        return true;
    };
    for (ULONG i = 0; i + 1 < pmf->ulPoints; ++i) {
        float x1 = amp[i].fLongitude, y1 = amp[i].fLatitude;
        float x2 = amp[i + 1].fLongitude, y2 = amp[i + 1].fLatitude;
        bool fVisible = std::fabs(x2 - x1) <= kJumpDegrees;
        if (fVisible) {
            unsigned c1 = OutCode(v, x1, y1), c2 = OutCode(v, x2, y2);
            if ((c1 | c2) != 0 && ((c1 & c2) != 0 || !Clip(v, x1, y1, x2, y2))) fVisible = false;
        }
        if (!fVisible) {
            if (!closeRun()) break;
            continue;
        }
        if (!store(Project(pmap, v, x1, y1)) || !store(Project(pmap, v, x2, y2))) break;
    }
    aulRuns[iRun + 1] = 0;
}

// Draws the runs of a polyline: a run of one point draws nothing.
void PlotMapPoints(HPS hps, const MAPFEATURE* pmf)
{
    const POINTL* aptl = pmf->pptlScreen;
    const ULONG* aulRuns = pmf->pulRuns;
    // the runs were built within the arrays' room; 2 x ulPoints bounds a damaged run list
    const ULONG cRuns = 2 * pmf->ulPoints, cPtl = 2 * pmf->ulPoints;
    ULONG iFirst = 0;
    for (ULONG r = 0; r < cRuns && aulRuns[r] != 0; ++r) {
        const ULONG len = aulRuns[r];
        if (len > cPtl - iFirst) break;
        if (len >= 2) {
            GpiMove(hps, &aptl[iFirst]);
            GpiPolyLine(hps, (LONG)(len - 1), &aptl[iFirst + 1]);
        }
        iFirst += len;
    }
}

bool Drawable(const MAP* pmap, const MAPFEATURE* pmf)
{
    return pmf->ulType < MAP_TYPES && pmf->ulLevel != 0 && pmf->ulLevel <= pmap->aulDetail[pmf->ulType] &&
           pmf->ulPoints != 0 && pmf->pmpPoints && pmf->pptlScreen && pmf->pulRuns;
}

}  // namespace

extern "C" QEL_API BOOL MapCalculateScale(MAPTARGET* pmt, MAP* pmap)
{
    if (!pmt || !pmap || !pmap->pmfFirst || !pmap->pcobView) return FALSE;
    const View v = ViewOf(pmap);
    const float fLatRange = v.fMaxLat - v.fMinLat, fLonRange = v.fMaxLon - v.fMinLon;
    // a view without extent has no scale
    if (!(fLatRange > 0.0f) || !(fLonRange > 0.0f) || !std::isfinite(fLatRange) || !std::isfinite(fLonRange))
        return FALSE;
    const float s1 = (float)pmt->lHeight / fLatRange, s2 = (float)pmt->lWidth / fLonRange;
    float fScale;
    if (s1 > s2) {
        fScale = s2;
        pmap->lXOffset = pmt->lX;
        pmap->lYOffset = AddClamped(pmt->lY, (pmt->lHeight - ToLong(fLatRange * fScale)) / 2);
    } else {
        fScale = s1;
        pmap->lXOffset = AddClamped(pmt->lX, (pmt->lWidth - ToLong(fLonRange * fScale)) / 2);
        pmap->lYOffset = pmt->lY;
    }
    pmap->fScale = fScale;
    return TRUE;
}

extern "C" QEL_API BOOL MapDrawMap(MAPTARGET* pmt, MAP* pmap)
{
    if (!pmt || !pmap || !pmap->pcobView) return FALSE;
    const HPS hps = pmt->hps;
    const LONG lColour = GpiQueryColor(hps);
    const bool fSizeChanged = pmt->lWidth != pmap->lLastWidth || pmt->lHeight != pmap->lLastHeight;
    pmap->lLastWidth = pmt->lWidth;
    pmap->lLastHeight = pmt->lHeight;
    const View v = ViewOf(pmap);
    for (MAPFEATURE* pmf = pmap->pmfFirst; pmf; pmf = pmf->pmfNext) {
        if (!Drawable(pmap, pmf)) {
            pmf->fScreenValid = 0;
            continue;
        }
        if (pmf->ulPoints == 1) {
            if (!pmf->fScreenValid || fSizeChanged) {
                pmf->fScreenValid = 1;
                const MAPPOINT& mp = pmf->pmpPoints[0];
                if (OutCode(v, mp.fLongitude, mp.fLatitude) != 0 || !(mp.fLongitude == mp.fLongitude) ||
                    !(mp.fLatitude == mp.fLatitude)) {
                    pmf->pulRuns[0] = 0;
                } else {
                    POINTL p = Project(pmap, v, mp.fLongitude, mp.fLatitude);
                    pmf->pptlScreen[0] = p;
                    pmf->pulRuns[0] = 1;
                }
            }
            if (pmf->pulRuns[0]) {
                if (!pmt->fMonochrome) GpiSetColor(hps, (LONG)pmf->ulColour);
                GpiSetMarker(hps, alMarkerSymbol[std::min<ULONG>(pmf->ulSymbol, MAP_MARKERS - 1)]);
                POINTL p{pmf->pptlScreen[0].x, pmf->pptlScreen[0].y};
                GpiMarker(hps, &p);
                const char* pszName = pmf->pszName;
                if (pszName && *pszName) GpiCharStringAt(hps, &p, (LONG)strlen(pszName), pszName);
            }
            continue;
        }
        if (!pmf->fScreenValid || fSizeChanged) BuildRuns(pmap, v, pmf);
        if (!pmt->fMonochrome) GpiSetColor(hps, (LONG)pmf->ulColour);
        PlotMapPoints(hps, pmf);
    }
    ErrWinError(__FILE__, __LINE__, GpiSetColor(hps, lColour));
    return TRUE;
}

extern "C" QEL_API BOOL MapDrawGrid(MAPTARGET* pmt, MAP* pmap)
{
    if (!pmt || !pmap || !pmap->pcobView) return TRUE;
    const HPS hps = pmt->hps;
    const View v = ViewOf(pmap);
    const float fScale = pmap->fScale;
    const LONG x0 = pmap->lXOffset, y0 = pmap->lYOffset;
    const LONG w = ToLong((v.fMaxLon - v.fMinLon) * fScale), h = ToLong((v.fMaxLat - v.fMinLat) * fScale);
    POINTL ptl{x0, y0};
    GpiMove(hps, &ptl);
    POINTL corner{std::min(AddClamped(x0, w), AddClamped(x0, pmt->lWidth - 1)),
                  std::min(AddClamped(y0, h), AddClamped(y0, pmt->lHeight - 1))};
    GpiBox(hps, DRO_OUTLINE, &corner, 0, 0);
    const float fSpacing = pmap->fGridSpacing;
    if (!pmap->fGrid || !(fSpacing > 0.0f) || !std::isfinite(fSpacing)) return TRUE;
    char sz[32];
    float fLon = std::floor(v.fMinLon / fSpacing) * fSpacing + fSpacing;
    for (int n = 0; fLon <= v.fMaxLon && n < kMaxGridLines; ++n, fLon += fSpacing) {
        const LONG x = AddClamped(x0, ToLong((fLon - v.fMinLon) * fScale));
        snprintf(sz, sizeof sz, "%4.1f", (double)fLon);
        POINTL a{x, y0}, b{x, AddClamped(y0, h)};
        GpiCharStringAt(hps, &a, (LONG)strlen(sz), sz);
        GpiMove(hps, &a);
        GpiLine(hps, &b);
    }
    float fLat = std::floor(v.fMinLat / fSpacing) * fSpacing + fSpacing;
    for (int n = 0; fLat <= v.fMaxLat && n < kMaxGridLines; ++n, fLat += fSpacing) {
        const LONG y = AddClamped(y0, ToLong((fLat - v.fMinLat) * fScale));
        snprintf(sz, sizeof sz, "%3.1f", (double)fLat);
        POINTL a{x0, y}, b{AddClamped(x0, w), y};
        GpiCharStringAt(hps, &a, (LONG)strlen(sz), sz);
        GpiMove(hps, &a);
        GpiLine(hps, &b);
    }
    return TRUE;
}

bool qel::pm::PushView(MAP* pmap, float fMaxLat, float fMinLat, float fMaxLon, float fMinLon)
{
    COORDBOX* pcobOld = pmap->pcobView;
    COORDBOX* pcob = static_cast<COORDBOX*>(MemAllocMem(sizeof(COORDBOX)));
    if (!pcob) return false;
    pcob->fMaxLatitude = fMaxLat;
    pcob->fMinLatitude = fMinLat;
    pcob->fMaxLongitude = fMaxLon;
    pcob->fMinLongitude = fMinLon;
    pcob->pcobPrev = pcobOld;
    if (pcobOld) pcobOld->pcobNext = pcob;
    pmap->pcobView = pcob;
    pmap->lLastWidth = -1;
    return true;
}

extern "C" QEL_API BOOL MapCalculateLimits(MAPTARGET* pmt, MAP* pmap, POINTL ptl1, POINTL ptl2)
{
    if (!pmt || !pmap || !pmap->pcobView) return FALSE;
    const float fMinLat = pmap->pcobView->fMinLatitude, fMinLon = pmap->pcobView->fMinLongitude;
    if (!MapCalculateScale(pmt, pmap) || !(pmap->fScale > 0.0f)) return FALSE;
    const float fScale = pmap->fScale;
    const float fLon1 = (float)(ptl1.x - pmap->lXOffset) / fScale, fLat1 = (float)(ptl1.y - pmap->lYOffset) / fScale;
    const float fLon2 = (float)(ptl2.x - pmap->lXOffset) / fScale, fLat2 = (float)(ptl2.y - pmap->lYOffset) / fScale;
    if (!(std::fabs(fLon1 - fLon2) >= kMinZoomDegrees) || !(std::fabs(fLat1 - fLat2) >= kMinZoomDegrees))
        return FALSE;
    return qel::pm::PushView(pmap, std::max(fLat1, fLat2) + fMinLat, std::min(fLat1, fLat2) + fMinLat,
                       std::max(fLon1, fLon2) + fMinLon, std::min(fLon1, fLon2) + fMinLon);
}

extern "C" QEL_API BOOL MapZoomOut(MAP* pmap)
{
    if (!pmap || !pmap->pcobView || !pmap->pcobView->pcobPrev) return FALSE;
    COORDBOX* pcob = pmap->pcobView;
    COORDBOX* pcobPrev = pcob->pcobPrev;
    MemFreeMem_(pcob);
    pcobPrev->pcobNext = nullptr;
    pmap->pcobView = pcobPrev;
    pmap->lLastWidth = -1;
    return TRUE;
}
