// Maps: the in-memory map of features drawn by the map display, and its two file forms, an
// ASCII form people write and edit and a compiled binary form.
#include "qelacq.h"

#include "acq/fail.h"
#include "base/common.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kAsciiPiece = 128;  // ASCII lines are read in pieces of at most 127 characters
constexpr size_t kRecord = 44;       // a feature record of the compiled form
constexpr size_t kHeader = 24;       // the extent record of the compiled form
constexpr ULONG kScreenPoint = 8;    // a screen point of the display: x and y, 32 bits each

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The first character at or after p that is not white space (or the terminating NUL).
const char* SkipWhiteSpace(const char* p)
{
    while (*p && IsWhite(*p)) ++p;
    return p;
}

// The first character at or after p that is white space (or the terminating NUL).
const char* SkipNonWhiteSpace(const char* p)
{
    while (*p && !IsWhite(*p)) ++p;
    return p;
}

void FreeFeature(MAPFEATURE* pmf)
{
    if (!pmf) return;
    if (pmf->pszName) MemFreeMem_(pmf->pszName);
    if (pmf->pmpPoints) MemFreeMem_(pmf->pmpPoints);
    if (pmf->pulRuns) MemFreeMem_(pmf->pulRuns);
    if (pmf->pptlScreen) MemFreeMem_(pmf->pptlScreen);
    MemFreeMem_(pmf);
}

// Owns a feature until it is linked into a map.
struct FeatureHolder {
    MAPFEATURE* pmf = nullptr;
    ~FeatureHolder() { FreeFeature(pmf); }
    MAPFEATURE* release() { return std::exchange(pmf, nullptr); }
};

// Bytes of the point array and of the two display scratch arrays of n points. The display may
// store up to 2 x (n - 1) screen points and a run length per stored point plus the closing 0,
// so both scratch arrays get 2 x n entries. Callers keep n small enough for 32-bit sizes.
constexpr ULONG PointBytes(ULONG n) { return n * sizeof(MAPPOINT); }
constexpr ULONG ScreenBytes(ULONG n) { return 2 * n * kScreenPoint; }
constexpr ULONG RunBytes(ULONG n) { return 2 * n * sizeof(ULONG); }
constexpr uint64_t kMaxArrayPoints = 0xFFFFFFFFull / (2 * kScreenPoint);

// Allocates the point array and the scratch arrays; false when any of them fails.
bool AllocArrays(MAPFEATURE* pmf)
{
    pmf->pmpPoints = static_cast<MAPPOINT*>(MemAllocMem(PointBytes(pmf->ulPoints)));
    pmf->pptlScreen = static_cast<POINTL*>(MemAllocMem(ScreenBytes(pmf->ulPoints)));
    pmf->pulRuns = static_cast<ULONG*>(MemAllocMem(RunBytes(pmf->ulPoints)));
    return pmf->pmpPoints && pmf->pptlScreen && pmf->pulRuns;
}

bool FeatureValuesValid(ULONG ulType, ULONG ulLevel, ULONG ulSymbol, ULONG ulColour, ULONG ulPoints)
{
    return ulType < MAP_TYPES && ulLevel <= MAP_MAX_LEVEL && ulSymbol <= MAP_MAX_SYMBOL &&
           ulColour <= MAP_MAX_COLOUR && ulPoints != 0;
}

MAPFEATURE* LastFeature(MAP* pmap)
{
    MAPFEATURE* pmf = pmap->pmfFirst;
    if (!pmf) return nullptr;
    while (pmf->pmfNext) pmf = pmf->pmfNext;
    return pmf;
}

void LinkFeature(MAP* pmap, MAPFEATURE*& pmfTail, MAPFEATURE* pmf)
{
    if (pmfTail)
        pmfTail->pmfNext = pmf;
    else
        pmap->pmfFirst = pmf;
    pmfTail = pmf;
}

// Completes a successful read: the extent (the union with the features the map held before),
// the last feature and the file name.
void FinishRead(MAP* pmap, const COORDBOX& cobRead, bool fHadFeatures, MAPFEATURE* pmfTail, PCSZ pszFileName)
{
    COORDBOX& cob = pmap->cobExtent;
    if (fHadFeatures) {
        if (cobRead.fMaxLatitude > cob.fMaxLatitude) cob.fMaxLatitude = cobRead.fMaxLatitude;
        if (cobRead.fMinLatitude < cob.fMinLatitude) cob.fMinLatitude = cobRead.fMinLatitude;
        if (cobRead.fMaxLongitude > cob.fMaxLongitude) cob.fMaxLongitude = cobRead.fMaxLongitude;
        if (cobRead.fMinLongitude < cob.fMinLongitude) cob.fMinLongitude = cobRead.fMinLongitude;
    } else {
        cob.fMaxLatitude = cobRead.fMaxLatitude;
        cob.fMinLatitude = cobRead.fMinLatitude;
        cob.fMaxLongitude = cobRead.fMaxLongitude;
        cob.fMinLongitude = cobRead.fMinLongitude;
    }
    cob.pcobNext = nullptr;
    cob.pcobPrev = nullptr;
    pmap->pmfLast = pmfTail;
    PSZ pszOld = pmap->pszFileName;
    pmap->pszFileName = MemAllocString(pszFileName);
    if (pszOld) MemFreeMem_(pszOld);
}

// Bytes between the read position and the end of the file; -1 when it cannot be told.
int64_t Remaining(FILE* pf, int64_t llSize)
{
    off_t pos = ftello(pf);
    return pos < 0 ? -1 : llSize - int64_t(pos);
}

int64_t FileSize(FILE* pf)
{
    if (fseeko(pf, 0, SEEK_END) != 0) return -1;
    off_t size = ftello(pf);
    std::rewind(pf);
    return size;
}

ULONG Word(const BYTE* pb, bool fSwap)
{
    ULONG ul;
    std::memcpy(&ul, pb, 4);
    return fSwap ? qel::Swap32(ul) : ul;
}

float Float(const BYTE* pb, bool fSwap) { return qel::FloatFromBits(Word(pb, fSwap)); }

ULONG ReadCompiledMapFile(PCSZ pszFileName, MAP* pmap, FILE* pf)
{
    ULONG ulStatus = 0;
    int64_t llSize = FileSize(pf);
    BYTE abMagic[4];
    if (llSize < 0 || std::fread(abMagic, 1, 4, pf) != 4) {
        ACQ_FAIL(ulStatus, SEV_ERROR, ERR_READ, 0, "%s", pszFileName);
        return ulStatus;
    }
    // The writer's own order; a file from a machine of the other order has the magic swapped.
    ULONG ulMagic = Word(abMagic, false);
    bool fSwap = ulMagic != MAP_MAGIC;
    if (fSwap && qel::Swap32(ulMagic) != MAP_MAGIC) {
        ACQ_FAIL(ulStatus, SEV_ERROR, ERR_FORMAT, 0, "%s", pszFileName);
        return ulStatus;
    }
    BYTE abHeader[kHeader];
    if (std::fread(abHeader, 1, kHeader, pf) != kHeader) {
        ACQ_FAIL(ulStatus, SEV_ERROR, ERR_READ, 0, "%s", pszFileName);
        return ulStatus;
    }
    COORDBOX cobRead{};
    cobRead.fMaxLatitude = Float(abHeader, fSwap);
    cobRead.fMinLatitude = Float(abHeader + 4, fSwap);
    cobRead.fMaxLongitude = Float(abHeader + 8, fSwap);
    cobRead.fMinLongitude = Float(abHeader + 12, fSwap);

    bool fHadFeatures = pmap->pmfFirst != nullptr;
    MAPFEATURE* pmfTail = LastFeature(pmap);
    for (;;) {
        BYTE abRecord[kRecord];
        size_t cbRecord = std::fread(abRecord, 1, kRecord, pf);
        if (std::ferror(pf)) {
            ACQ_FAIL(ulStatus, SEV_ERROR, ERR_READ, 0, "%s", pszFileName);
            return ulStatus;
        }
        // Fewer bytes than a record after the last feature (nothing, or stray bytes a copy left
        // behind): the list is complete.
        if (cbRecord != kRecord) break;
        ULONG aul[6];
        for (int i = 0; i < 6; ++i) aul[i] = Word(abRecord + 4 * i, fSwap);
        const ULONG cbName = aul[5];

        // Lengths from the file are checked against what the file still holds before anything
        // is allocated for them.
        if (int64_t(cbName) > Remaining(pf, llSize) || cbName == 0xFFFFFFFFu) {
            ACQ_FAIL(ulStatus, SEV_ERROR, ERR_READ, 0, "%s", pszFileName);
            return ulStatus;
        }
        FeatureHolder feature;
        feature.pmf = static_cast<MAPFEATURE*>(MemAllocMem(sizeof(MAPFEATURE)));
        if (!feature.pmf) {
            ACQ_FAIL(ulStatus, SEV_ERROR, ERR_MALLOC, 0, "%s", "");
            return ulStatus;
        }
        MAPFEATURE* pmf = feature.pmf;
        pmf->ulType = aul[0];
        pmf->ulLevel = aul[1];
        pmf->ulSymbol = aul[2];
        pmf->ulColour = aul[3];
        pmf->ulPoints = aul[4];
        PSZ pszName = static_cast<PSZ>(MemAllocMem(cbName + 1));
        pmf->pszName = pszName;
        if (!pszName) {
            ACQ_FAIL(ulStatus, SEV_ERROR, ERR_MALLOC, 0, "%s", "");
            return ulStatus;
        }
        if (cbName && std::fread(pszName, 1, cbName, pf) != cbName) {
            ACQ_FAIL(ulStatus, SEV_ERROR, ERR_READ, 0, "%s", pszFileName);
            return ulStatus;
        }
        pszName[cbName] = '\0';

        // The display indexes its tables by type and symbol and needs at least one point.
        if (pmf->ulPoints > MAP_MAX_POINTS ||
            !FeatureValuesValid(pmf->ulType, pmf->ulLevel, pmf->ulSymbol, pmf->ulColour, pmf->ulPoints)) {
            ACQ_FAIL(ulStatus, SEV_ERROR, ERR_FORMAT, 0, "%s", pszFileName);
            return ulStatus;
        }
        if (int64_t(PointBytes(pmf->ulPoints)) > Remaining(pf, llSize)) {
            ACQ_FAIL(ulStatus, SEV_ERROR, ERR_READ, 0, "%s", pszFileName);
            return ulStatus;
        }
        if (!AllocArrays(pmf)) {
            ACQ_FAIL(ulStatus, SEV_ERROR, ERR_MALLOC, 0, "%s", "");
            return ulStatus;
        }
        MAPPOINT* pmp = pmf->pmpPoints;
        if (std::fread(pmp, sizeof(MAPPOINT), pmf->ulPoints, pf) != pmf->ulPoints) {
            ACQ_FAIL(ulStatus, SEV_ERROR, ERR_READ, 0, "%s", pszFileName);
            return ulStatus;
        }
        if (fSwap)
            for (ULONG i = 0; i < pmf->ulPoints; ++i) {
                pmp[i].fLongitude = qel::FloatFromBits(qel::Swap32(qel::BitsFromFloat(pmp[i].fLongitude)));
                pmp[i].fLatitude = qel::FloatFromBits(qel::Swap32(qel::BitsFromFloat(pmp[i].fLatitude)));
            }
        LinkFeature(pmap, pmfTail, feature.release());
    }
    FinishRead(pmap, cobRead, fHadFeatures, pmfTail, pszFileName);
    return 0;
}

// The five unsigned numbers of a header line; false when fewer than five are there.
bool ParseHeaderNumbers(const char*& p, ULONG aul[5])
{
    for (int i = 0; i < 5; ++i) {
        p = SkipWhiteSpace(p);
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        char* pEnd = nullptr;
        unsigned long long ull = std::strtoull(p, &pEnd, 10);
        aul[i] = ull > 0xFFFFFFFFull ? 0xFFFFFFFFu : ULONG(ull);
        p = pEnd;
    }
    return true;
}

ULONG ReadAsciiMapFile(PCSZ pszFileName, MAP* pmap, FILE* pf)
{
    ULONG ulStatus = 0;
    ULONG ulLine = 0;
#define MAP_BAD_LINE(err)                                                                              \
    do {                                                                                               \
        ACQ_FAIL(ulStatus, SEV_ERROR, err, 0, "%s Line: %lu", pszFileName, (unsigned long)ulLine);     \
        return ulStatus;                                                                               \
    } while (0)

    int64_t llSize = FileSize(pf);
    if (llSize < 0) {
        ACQ_FAIL(ulStatus, SEV_ERROR, ERR_READ, 0, "%s", pszFileName);
        return ulStatus;
    }
    COORDBOX cobRead{};
    cobRead.fMaxLatitude = -999.0f;
    cobRead.fMinLatitude = 999.0f;
    cobRead.fMaxLongitude = -999.0f;
    cobRead.fMinLongitude = 999.0f;
    bool fHadFeatures = pmap->pmfFirst != nullptr;
    MAPFEATURE* pmfTail = LastFeature(pmap);

    char szLine[kAsciiPiece];
    while (std::fgets(szLine, sizeof szLine, pf)) {
        ++ulLine;
        const char* p = SkipWhiteSpace(szLine);
        if (!*p) continue;
        if (*p != 'M' && *p != 'm') MAP_BAD_LINE(ERR_FORMAT);
        ++p;
        ULONG aul[5];
        if (!ParseHeaderNumbers(p, aul)) MAP_BAD_LINE(ERR_FORMAT);
        if (!FeatureValuesValid(aul[0], aul[1], aul[2], aul[3], aul[4])) MAP_BAD_LINE(ERR_FORMAT);
        const char* pOpen = std::strchr(p, '"');
        if (!pOpen) MAP_BAD_LINE(ERR_FORMAT);
        const char* pClose = std::strchr(pOpen + 1, '"');
        if (!pClose) MAP_BAD_LINE(ERR_FORMAT);
        p = SkipWhiteSpace(pClose + 1);

        // Every point takes at least two characters of the file: a count it cannot hold is
        // refused before anything is allocated for it.
        const ULONG ulPoints = aul[4];
        int64_t llLeft = Remaining(pf, llSize);
        if (llLeft < 0 || uint64_t(ulPoints) > (uint64_t(llLeft) + std::strlen(p) + 1) / 2 ||
            ulPoints > kMaxArrayPoints)
            MAP_BAD_LINE(ERR_FORMAT);

        FeatureHolder feature;
        feature.pmf = static_cast<MAPFEATURE*>(MemAllocMem(sizeof(MAPFEATURE)));
        if (!feature.pmf) MAP_BAD_LINE(ERR_MALLOC);
        MAPFEATURE* pmf = feature.pmf;
        pmf->ulType = aul[0];
        pmf->ulLevel = aul[1];
        pmf->ulSymbol = aul[2];
        pmf->ulColour = aul[3];
        pmf->ulPoints = ulPoints;
        pmf->fScreenValid = FALSE;
        size_t cchName = size_t(pClose - pOpen - 1);
        PSZ pszName = static_cast<PSZ>(MemAllocMem(ULONG(cchName ? cchName + 1 : 5)));
        pmf->pszName = pszName;
        if (!pszName) MAP_BAD_LINE(ERR_MALLOC);
        if (cchName)
            std::memcpy(pszName, pOpen + 1, cchName);
        else
            std::memcpy(pszName, "None", 5);
        if (!AllocArrays(pmf)) {
            ACQ_FAIL(ulStatus, SEV_ERROR, ERR_MALLOC, 0, "%s", "");
            return ulStatus;
        }

        MAPPOINT* pmp = pmf->pmpPoints;
        for (ULONG i = 0; i < ulPoints; ++i) {
            if (!*p) {
                if (!std::fgets(szLine, sizeof szLine, pf)) MAP_BAD_LINE(ERR_FORMAT);
                ++ulLine;
                p = SkipWhiteSpace(szLine);
                if (!*p) MAP_BAD_LINE(ERR_FORMAT);
            }
            float fLat, fLon;
            if (std::sscanf(p, "%f %f", &fLat, &fLon) != 2) MAP_BAD_LINE(ERR_FORMAT);
            pmp[i].fLatitude = fLat;
            pmp[i].fLongitude = fLon;
            if (fLat > cobRead.fMaxLatitude) cobRead.fMaxLatitude = fLat;
            if (fLat < cobRead.fMinLatitude) cobRead.fMinLatitude = fLat;
            if (fLon > cobRead.fMaxLongitude) cobRead.fMaxLongitude = fLon;
            if (fLon < cobRead.fMinLongitude) cobRead.fMinLongitude = fLon;
            p = SkipWhiteSpace(SkipNonWhiteSpace(p));
            p = SkipWhiteSpace(SkipNonWhiteSpace(p));
        }
        LinkFeature(pmap, pmfTail, feature.release());
    }
#undef MAP_BAD_LINE
    if (std::ferror(pf)) {
        ACQ_FAIL(ulStatus, SEV_ERROR, ERR_READ, 0, "%s", pszFileName);
        return ulStatus;
    }
    FinishRead(pmap, cobRead, fHadFeatures, pmfTail, pszFileName);
    return 0;
}

// Whether the reader of the form takes a feature back as it is written: the values both readers
// accept, at least one point, no more points than a compiled file holds; in the ASCII form a
// name that fits the header line without a quote or line break of its own, and points whose
// "%8.3f" texts keep their columns (a latitude set off from the longitude before it by a blank,
// and no number wider than its eight columns, so four points stay well inside a line piece).
bool FeatureWritable(const MAPFEATURE* pmf, bool fAscii)
{
    if (!FeatureValuesValid(pmf->ulType, pmf->ulLevel, pmf->ulSymbol, pmf->ulColour, pmf->ulPoints)) return false;
    if (!fAscii) return pmf->ulPoints <= MAP_MAX_POINTS;
    const char* pszName = pmf->pszName ? pmf->pszName.get() : "";
    if (std::strpbrk(pszName, "\"\n\r")) return false;
    const int cchStart = std::snprintf(nullptr, 0, "M %lu %lu %lu %lu %lu \"", (unsigned long)pmf->ulType,
                                       (unsigned long)pmf->ulLevel, (unsigned long)pmf->ulSymbol,
                                       (unsigned long)pmf->ulColour, (unsigned long)pmf->ulPoints);
    // The header up to its closing quote and the newline after it come in one piece.
    if (cchStart < 0 || size_t(cchStart) + std::strlen(pszName) + 2 > kAsciiPiece - 1) return false;
    char sz[64];
    for (ULONG i = 0; i < pmf->ulPoints; ++i) {
        if (std::snprintf(sz, sizeof sz, "%.3f", double(pmf->pmpPoints[i].fLatitude)) > 7) return false;
        if (std::snprintf(sz, sizeof sz, "%.3f", double(pmf->pmpPoints[i].fLongitude)) > 8) return false;
    }
    return true;
}

// Checks every feature before the file is opened, so that a map the reader would refuse never
// replaces a file. ERR_NULL for a feature without its points (not reported), ERR_FORMAT reported
// for one the reader would refuse.
ULONG CheckWritable(MAP* pmap, PCSZ pszFileName, bool fAscii)
{
    ULONG ulStatus = 0;
    for (const MAPFEATURE* pmf = pmap->pmfFirst; pmf; pmf = pmf->pmfNext) {
        if (pmf->ulPoints && !pmf->pmpPoints) return ERR_NULL;
        if (!FeatureWritable(pmf, fAscii)) {
            ACQ_FAIL(ulStatus, SEV_ERROR, ERR_FORMAT, 0, "%s", pszFileName);
            return ulStatus;
        }
    }
    return 0;
}

ULONG WriteCompiledMapFile(MAP* pmap, PCSZ pszFileName)
{
    ULONG ulStatus = CheckWritable(pmap, pszFileName, false);
    if (ulStatus) return ulStatus;
    qel::File file(pszFileName, "wb");
    if (!file) {
        ACQ_FAIL(ulStatus, SEV_ERROR, ERR_OPEN, 0, "%s", pszFileName);
        return ulStatus;
    }
    FILE* pf = file.get();
    auto put = [pf](const void* pv, size_t cb) { return cb == 0 || std::fwrite(pv, 1, cb, pf) == cb; };
    auto putWord = [&put](ULONG ul) { return put(&ul, 4); };

    // Pointer words and display scratch are written as 0: the same map gives the same file.
    const COORDBOX& cob = pmap->cobExtent;
    bool fOk = putWord(MAP_MAGIC) && putWord(qel::BitsFromFloat(cob.fMaxLatitude)) &&
               putWord(qel::BitsFromFloat(cob.fMinLatitude)) && putWord(qel::BitsFromFloat(cob.fMaxLongitude)) &&
               putWord(qel::BitsFromFloat(cob.fMinLongitude)) && putWord(0) && putWord(0);
    for (MAPFEATURE* pmf = pmap->pmfFirst; fOk && pmf; pmf = pmf->pmfNext) {
        const char* pszName = pmf->pszName;
        ULONG cbName = pszName ? ULONG(std::strlen(pszName)) : 0;
        fOk = putWord(pmf->ulType) && putWord(pmf->ulLevel) && putWord(pmf->ulSymbol) && putWord(pmf->ulColour) &&
              putWord(pmf->ulPoints) && putWord(cbName);
        for (int i = 0; fOk && i < 5; ++i) fOk = putWord(0);
        fOk = fOk && put(pszName, cbName) && put(pmf->pmpPoints.get(), size_t(pmf->ulPoints) * sizeof(MAPPOINT));
    }
    if (file.Close() != 0) fOk = false;
    if (!fOk) {
        ACQ_FAIL(ulStatus, SEV_ERROR, ERR_WRITE, 0, "%s", pszFileName);
        return ulStatus;
    }
    return 0;
}

ULONG WriteAsciiMapFile(MAP* pmap, PCSZ pszFileName)
{
    ULONG ulStatus = CheckWritable(pmap, pszFileName, true);
    if (ulStatus) return ulStatus;
    qel::File file(pszFileName, "w");
    if (!file) {
        ACQ_FAIL(ulStatus, SEV_ERROR, ERR_OPEN, 0, "%s", pszFileName);
        return ulStatus;
    }
    FILE* pf = file.get();
    for (MAPFEATURE* pmf = pmap->pmfFirst; pmf; pmf = pmf->pmfNext) {
        const char* pszName = pmf->pszName;
        std::fprintf(pf, "M %lu %lu %lu %lu %lu \"%s\"\n  ", (unsigned long)pmf->ulType, (unsigned long)pmf->ulLevel,
                     (unsigned long)pmf->ulSymbol, (unsigned long)pmf->ulColour, (unsigned long)pmf->ulPoints,
                     pszName ? pszName : "");
        const MAPPOINT* pmp = pmf->pmpPoints;
        for (ULONG i = 0; i < pmf->ulPoints; ++i) {
            std::fprintf(pf, "%8.3f %8.3f", double(pmp[i].fLatitude), double(pmp[i].fLongitude));
            if ((i + 1) % 4 == 0) std::fputs("\n  ", pf);
        }
        std::fputc('\n', pf);
    }
    // A full disk shows at the latest when the buffer is flushed: report it rather than leave
    // a cut map behind as a success.
    bool fOk = !std::ferror(pf);
    if (file.Close() != 0) fOk = false;
    if (!fOk) {
        ACQ_FAIL(ulStatus, SEV_ERROR, ERR_WRITE, 0, "%s", pszFileName);
        return ulStatus;
    }
    return 0;
}

// Releases everything a map owns and the map record itself.
void ReleaseMap(MAP* pmap)
{
    COORDBOX* pcob = pmap->pcobView;
    while (pcob) {
        COORDBOX* pcobPrev = pcob->pcobPrev;
        MemFreeMem_(pcob);
        pcob = pcobPrev;
    }
    MAPFEATURE* pmf = pmap->pmfFirst;
    while (pmf) {
        MAPFEATURE* pmfNext = pmf->pmfNext;
        FreeFeature(pmf);
        pmf = pmfNext;
    }
    if (pmap->pszFileName) MemFreeMem_(pmap->pszFileName);
    MemFreeMem_(pmap);
}

}  // namespace

extern "C" QEL_API MAP* MapNewMap(MAP* pmapOld)
{
    if (pmapOld) ReleaseMap(pmapOld);
    MAP* pmap = static_cast<MAP*>(MemAllocMem(sizeof(MAP)));
    if (!pmap) return nullptr;
    COORDBOX* pcob = static_cast<COORDBOX*>(MemAllocMem(sizeof(COORDBOX)));
    if (!pcob) {
        MemFreeMem_(pmap);
        return nullptr;
    }
    pmap->pcobView = pcob;
    pmap->lLastWidth = -1;
    pmap->lLastHeight = -1;
    pmap->fGrid = TRUE;
    pmap->fGridSpacing = 10.0f;
    for (ULONG& ul : pmap->aulDetail) ul = MAP_MAX_LEVEL;
    return pmap;
}

extern "C" QEL_API ULONG MapReadFile(MAP* pmap, PCSZ pszFileName)
{
    ULONG ulStatus = 0;
    if (!pmap || !pszFileName) return ERR_NULL;
    qel::File file(pszFileName, "rb");
    if (!file) {
        ACQ_FAIL(ulStatus, SEV_ERROR, ERR_OPEN, 0, "%s", pszFileName);
        return ulStatus;
    }
    BYTE abMagic[4];
    if (std::fread(abMagic, 1, 4, file.get()) != 4) {
        ACQ_FAIL(ulStatus, SEV_ERROR, ERR_READ, 0, "%s", pszFileName);
        return ulStatus;
    }
    ULONG ulMagic = Word(abMagic, false);
    if (ulMagic == MAP_MAGIC || qel::Swap32(ulMagic) == MAP_MAGIC) {
        std::rewind(file.get());
        return ReadCompiledMapFile(pszFileName, pmap, file.get());
    }
    file = qel::File(pszFileName, "r");
    if (!file) {
        ACQ_FAIL(ulStatus, SEV_ERROR, ERR_OPEN, 0, "%s", pszFileName);
        return ulStatus;
    }
    return ReadAsciiMapFile(pszFileName, pmap, file.get());
}

extern "C" QEL_API ULONG MapWriteFile(MAP* pmap, PCSZ pszFileName, BOOL fAscii)
{
    if (!pmap || !pszFileName) return ERR_NULL;
    return fAscii ? WriteAsciiMapFile(pmap, pszFileName) : WriteCompiledMapFile(pmap, pszFileName);
}
