// Fonts of presentation spaces: three faces, each loaded once per process as X core fonts in six
// pixel sizes, bound to font ids per presentation space.
#include "qelpm.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>

// Font ids lead through a presentation space's own list of bindings to face families in a shared
// list, so a face that is already there is bound again without asking the X server. Selecting an
// id stores the family in the presentation space, while the size is kept apart from it as an index
// into this table. Family and index are resolved to an X font when one is needed, for drawing and
// measuring alike. An id has to be bound before it can be selected.
extern "C" QEL_API const ULONG aulFontSize[FNT_SIZES] = {8, 10, 12, 14, 18, 24};
extern "C" {
QEL_API LST* plstXFonts = nullptr;
}

namespace {

struct FACE {
    const char* pszFace;
    const char* pszPattern;
};
const FACE aFaces[] = {
    {"Helvetica", "-adobe-helvetica-medium-r-normal--"},
    {"Times New Roman", "-adobe-times-medium-r-normal--"},
    {"Courier", "-adobe-courier-medium-r-normal--"},
};

XFONTFAMILY* FindFamily(PCSZ pszFace)
{
    for (LSTITEM* pli = plstXFonts ? plstXFonts->pliFirst : nullptr; pli; pli = pli->pliNext) {
        XFONTFAMILY* pxf = static_cast<XFONTFAMILY*>(pli->pData);
        if (strcmp(pxf->szFaceName, pszFace) == 0) return pxf;
    }
    return nullptr;
}

// The first match wins. As new bindings are appended, an id bound twice keeps resolving to the
// older binding until that one is unloaded.
LSTITEM* FindBinding(EMUPS* pps, ULONG ulId)
{
    LST* plst = static_cast<LST*>(pps->pvFontList);
    for (LSTITEM* pli = plst ? plst->pliFirst : nullptr; pli; pli = pli->pliNext)
        if (static_cast<FONTBINDING*>(pli->pData)->ulId == ulId) return pli;
    return nullptr;
}

// The font of the family at a size index, or, where the server lacks that size, at the nearest
// size it has (the smaller one first).
XFontStruct* FontAt(const XFONTFAMILY* pxf, ULONG ulIndex)
{
    if (!pxf || ulIndex >= FNT_SIZES) return nullptr;
    // At d = 0 both tests look at the same slot. From index 3 the search goes 3, 2, 4, 1, 5, 0,
    // and FNT_SIZES steps are enough to cross the table from either end.
    for (int d = 0; d < FNT_SIZES; ++d) {
        int lo = (int)ulIndex - d, hi = (int)ulIndex + d;
        if (lo >= 0 && pxf->apxfs[lo]) return static_cast<XFontStruct*>(pxf->apxfs[lo]);
        if (hi < FNT_SIZES && pxf->apxfs[hi]) return static_cast<XFontStruct*>(pxf->apxfs[hi]);
    }
    return nullptr;
}

// The font the presentation space measures and draws with.
XFontStruct* CurrentFont(EMUPS* pps)
{
    return FontAt(static_cast<XFONTFAMILY*>(pps->pvFontCurrent), pps->ulFontSizeIndex);
}

// Has to follow a change of family or size index, or the graphics context would go on drawing in
// the old font while measuring already uses the new one. When no font is found the context is left
// as it is.
void Apply(EMUPS* pps)
{
    XFontStruct* pfs = CurrentFont(pps);
    if (pfs && pps->pDisplay && pps->gc) XSetFont((Display*)pps->pDisplay, (GC)pps->gc, pfs->fid);
}

// Measures a text with the font, or with the font of the graphics context when none is chosen.
void Extents(EMUPS* pps, XFontStruct* pfs, PCSZ psz, XCharStruct* pcs)
{
    // Cleared first, so that the early returns below leave extents of 0 instead of unset values.
    memset(pcs, 0, sizeof *pcs);
    int dir, asc, desc;
    int n = psz ? (int)strlen(psz) : 0;
    if (pfs) {
        XTextExtents(pfs, psz ? psz : "", n, &dir, &asc, &desc, pcs);
        return;
    }
    XGCValues v;
    Display* d = (Display*)pps->pDisplay;
    if (!d || !XGetGCValues(d, (GC)pps->gc, GCFont, &v)) return;
    XFontStruct* q = XQueryFont(d, v.font);
    if (!q) return;
    XTextExtents(q, psz ? psz : "", n, &dir, &asc, &desc, pcs);
    XFreeFontInfo(nullptr, q, 0);
}

}  // namespace

// The name is compared exactly, case included, first with the loaded families and then with
// aFaces; other faces are refused. The display is needed only for a family that is not loaded yet.
extern "C" QEL_API BOOL FntLoadFont(HPS hps, PCSZ pszFaceName, ULONG ulId)
{
    EMUPS* pps = EmuGetPPS(hps);
    if (!pps || !pszFaceName) return FALSE;
    XFONTFAMILY* pxf = FindFamily(pszFaceName);
    if (!pxf) {
        const FACE* pf = nullptr;
        for (const FACE& f : aFaces)
            if (strcmp(f.pszFace, pszFaceName) == 0) pf = &f;
        if (!pf) return FALSE;
        Display* d = (Display*)pps->pDisplay;
        if (!d) return FALSE;
        pxf = static_cast<XFONTFAMILY*>(MemAllocMem(sizeof(XFONTFAMILY)));
        if (!pxf) return FALSE;
        for (int i = 0; i < FNT_SIZES; ++i) {
            char szName[128];
            snprintf(szName, sizeof szName, "%s%lu*", pf->pszPattern, (unsigned long)aulFontSize[i]);
            // Null where the server has no match. Loading still goes on, and FontAt steps over the
            // empty slots.
            pxf->apxfs[i] = XLoadQueryFont(d, szName);
        }
        strncpy(pxf->szFaceName, pszFaceName, sizeof pxf->szFaceName - 1);
        if (!plstXFonts) plstXFonts = LstNewList(0);
        if (!plstXFonts || !LstInsert(plstXFonts, pxf, LST_AT_END)) return FALSE;
    }
    if (!pps->pvFontList) pps->pvFontList = LstNewList(0);
    LST* plst = static_cast<LST*>(pps->pvFontList);
    if (!plst) return FALSE;
    FONTBINDING* pfb = static_cast<FONTBINDING*>(MemAllocMem(sizeof(FONTBINDING)));
    if (!pfb) return FALSE;
    pfb->pxf = pxf;
    pfb->ulId = ulId;
    if (!LstInsert(plst, pfb, LST_AT_END)) {
        MemFreeMem_(pfb);
        return FALSE;
    }
    return TRUE;
}

// Stops at the first face that fails; bindings made before it stay in place.
extern "C" QEL_API BOOL FntLoadDefaultFonts(HPS hps)
{
    return FntLoadFont(hps, "Times New Roman", 1) && FntLoadFont(hps, "Helvetica", 2) &&
           FntLoadFont(hps, "Courier", 3);
}

extern "C" QEL_API BOOL FntUnloadFont(HPS hps, ULONG ulId)
{
    EMUPS* pps = EmuGetPPS(hps);
    if (!pps) return FALSE;
    LSTITEM* pli = FindBinding(pps, ulId);
    if (!pli) return FALSE;
    FONTBINDING* pfb = static_cast<FONTBINDING*>(pli->pData);
    // Only the binding goes. The family stays in plstXFonts, so a pvFontCurrent that points to it
    // can still be used after its id is gone.
    LstDelete(pli);
    MemFreeMem_(pfb);
    return TRUE;
}

// The size index is left alone, so the new face comes up in the size chosen before.
extern "C" QEL_API BOOL FntSetFont(HPS hps, ULONG ulId)
{
    EMUPS* pps = EmuGetPPS(hps);
    if (!pps) return FALSE;
    LSTITEM* pli = FindBinding(pps, ulId);
    if (!pli) return FALSE;
    pps->pvFontCurrent = static_cast<FONTBINDING*>(pli->pData)->pxf;
    Apply(pps);
    return TRUE;
}

extern "C" QEL_API BOOL FntSetPointSize(HPS hps, ULONG ulTenths)
{
    EMUPS* pps = EmuGetPPS(hps);
    if (!pps) return FALSE;
    ULONG ulPoints = ulTenths / 10, ulIndex = 0;
    if (ulPoints <= aulFontSize[0]) {
        ulIndex = 0;
    } else if (ulPoints >= aulFontSize[FNT_SIZES - 1]) {
        ulIndex = FNT_SIZES - 1;
    } else {
        // Rounds down to a table size, which relies on the table ascending: 170 tenths give 17,
        // the first larger entry is 18 at i = 4, so index 3 (14) is taken.
        for (ULONG i = 1; i < FNT_SIZES; ++i)
            if (ulPoints < aulFontSize[i]) {
                ulIndex = i - 1;
                break;
            }
    }
    pps->ulFontSizeIndex = ulIndex;
    Apply(pps);
    return TRUE;
}

extern "C" QEL_API BOOL FntScaleFontToBox(HPS hps, PCSZ pszText, LONG lWidth, LONG lHeight)
{
    EMUPS* pps = EmuGetPPS(hps);
    if (!pps) return FALSE;
    const XFONTFAMILY* pxf = static_cast<XFONTFAMILY*>(pps->pvFontCurrent);
    // Stays at the smallest size when nothing fits or no family is selected.
    ULONG ulChosen = 0;
    for (int i = FNT_SIZES - 1; i >= 0; --i) {
        XFontStruct* pfs = pxf ? static_cast<XFontStruct*>(pxf->apxfs[i]) : nullptr;
        if (!pfs) continue;  // a size the server lacks is never chosen
        XCharStruct cs;
        Extents(pps, pfs, pszText, &cs);
        // Both limits are strict: a text 100 wide is refused for a box 100 wide. As the loop runs
        // from the largest size down, the first fit is the biggest.
        if (cs.width < lWidth && cs.ascent + cs.descent < lHeight) {
            ulChosen = (ULONG)i;
            break;
        }
    }
    pps->ulFontSizeIndex = ulChosen;
    Apply(pps);
    return TRUE;
}

extern "C" QEL_API BOOL FntGetTextExtents(HPS hps, PCSZ pszText, LONG* plWidth, LONG* plHeight, LONG* plDescent)
{
    EMUPS* pps = EmuGetPPS(hps);
    if (!pps) return FALSE;
    XCharStruct cs;
    Extents(pps, CurrentFont(pps), pszText, &cs);
    if (plWidth) *plWidth = cs.width;
    if (plHeight) *plHeight = cs.ascent + cs.descent;
    if (plDescent) *plDescent = cs.descent;
    return TRUE;
}

extern "C" QEL_API BOOL FntGetFontExtents(HPS hps, LONG* plWidth, LONG* plHeight, LONG* plDescent)
{
    EMUPS* pps = EmuGetPPS(hps);
    if (!pps) return FALSE;
    XFontStruct* pfs = CurrentFont(pps);
    XCharStruct cs;
    Extents(pps, pfs, "M", &cs);
    if (plWidth) *plWidth = cs.width;
    // The height covers the whole font, while width and descent are those of the letter M. Without
    // a selected font the height comes from the M too.
    if (plHeight) *plHeight = pfs ? pfs->ascent + pfs->descent : cs.ascent + cs.descent;
    if (plDescent) *plDescent = cs.descent;
    return TRUE;
}

extern "C" QEL_API ULONG FntQueryPixelSize(HPS hps)
{
    EMUPS* pps = EmuGetPPS(hps);
    if (!pps) return 0;
    const XFONTFAMILY* pxf = static_cast<XFONTFAMILY*>(pps->pvFontCurrent);
    XFontStruct* pfs = CurrentFont(pps);
    // Matching the pointer gives the size really in use, which differs from the one at
    // ulFontSizeIndex when FontAt had to fall back. A non-null pfs implies a non-null pxf.
    for (int i = 0; pfs && i < FNT_SIZES; ++i)
        if (pxf->apxfs[i] == pfs) return aulFontSize[i];
    return 0;
}
