// Type defaults and the conversion of single values between text and binary.
#include "base/common.h"
#include "base/descwalk.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

// ----- type defaults -----------------------------------------------------------------------------

extern "C" QEL_API const TYD atydTypeDefaults[FT_COUNT] = {
    {"%s", 2},  {"%s", 4},  {"%hd", 1}, {"%hd", 2}, {"%hu", 2}, {"%ld", 4}, {"%lu", 4}, {"%f", 4},
    {"%lf", 8}, {"%s", 1},  {"%s", 4},  {"%s", 2},  {"%s", 4},  {"%s", 8},  {"%s", 1},  {"%s", 1},
    {"%lu", 4}, {"%lu", 4}, {"", 0},    {"", 0},    {"", 0},    {"", 0},    {"", 0},    {"", 0},
    {"", 0},    {"", 0},    {"", 4},    {"", 4},    {"", 4},
};

extern "C" QEL_API const TYD* IniGetTypeDefaults(void) { return atydTypeDefaults; }

// ----- value conversion --------------------------------------------------------------------------
// Formats of descriptors and of the type table are parsed once per call: exactly one conversion
// of the field's class (integer, floating or string), no %n, no '*' and no positional
// arguments; anything else falls back to the type's default format. The length modifier names
// the width of the value as on the 32-bit hosts the formats were written for (h 16 bits, none
// and l 32 bits, ll 64 bits); the value is narrowed to that width and handed to the C library
// as intmax_t/uintmax_t or double, with the modifier rewritten to match.


namespace {

using namespace qel::desc;

enum class Cls { Int, Float, Str };

struct Format {
    char ach[128];   // the format with the length modifier rewritten
    char chConv;     // conversion character
    int cBits;       // width the original modifier names: 8, 16, 32, 64
    bool fSigned;    // d and i
    bool fPrecision; // the conversion names a precision
    size_t iModifier; // where in ach the conversion's length modifier (or its letter) begins
};

// Parses fmt for the class; fills f with a rewritten format. False when it cannot be used.
bool ParseFormat(const char* fmt, Cls cls, bool fScan, Format& f)
{
    if (!fmt) return false;
    size_t o = 0;
    int cConv = 0;
    for (const char* p = fmt; *p;) {
        if (o + 4 >= sizeof f.ach) return false;
        if (*p != '%') {
            f.ach[o++] = *p++;
            continue;
        }
        if (p[1] == '%') {
            f.ach[o++] = '%';
            f.ach[o++] = '%';
            p += 2;
            continue;
        }
        if (++cConv > 1) return false;
        f.ach[o++] = *p++;
        // flags, width, precision
        f.fPrecision = false;
        while (*p && std::strchr(fScan ? "0123456789" : "-+ #0123456789.", *p)) {
            if (o + 4 >= sizeof f.ach) return false;
            if (*p == '.') f.fPrecision = true;
            f.ach[o++] = *p++;
        }
        f.iModifier = o;
        // Integers: hh 8, h 16, none/l/z/t 32, ll/L/q/j 64 bits. Floating: none is a float,
        // l and L a double.
        int bits = 32;
        bool fMod = true;
        if (p[0] == 'h' && p[1] == 'h') bits = 8, p += 2;
        else if (p[0] == 'h') bits = 16, p += 1;
        else if (p[0] == 'l' && p[1] == 'l') bits = 64, p += 2;
        else if (p[0] == 'l' || p[0] == 'z' || p[0] == 't') bits = 32, p += 1;
        else if (p[0] == 'L' || p[0] == 'q' || p[0] == 'j') bits = 64, p += 1;
        else fMod = false;
        char c = *p;
        if (!c) return false;
        ++p;
        Cls have;
        if (std::strchr("diuoxX", c)) have = Cls::Int;
        else if (std::strchr("feEgGaA", c) || (!fScan && c == 'F')) have = Cls::Float;
        else if (c == 's') have = Cls::Str;
        else return false; // %n, %p, %c, '*', '$', scan sets, unknown conversions
        if (have != cls) return false;
        if (cls == Cls::Float) bits = fMod ? 64 : 32;
        if (cls == Cls::Int) f.ach[o++] = 'j';
        else if (cls == Cls::Float && fScan) f.ach[o++] = 'l';
        f.ach[o++] = c;
        f.chConv = c;
        f.cBits = bits;
        f.fSigned = c == 'd' || c == 'i';
    }
    f.ach[o] = '\0';
    return cConv == 1;
}

// The format of a field: its own when usable, else the type's default.
bool FieldFormat(const FDSC& fd, Cls cls, bool fScan, Format& f)
{
    if (fd.pszFormat && ParseFormat(fd.pszFormat, cls, fScan, f)) return true;
    return ParseFormat(atydTypeDefaults[fd.ulTypeCode].pszDefFormat, cls, fScan, f);
}

int64_t NarrowSigned(int64_t v, int bits)
{
    switch (bits) {
    case 8: return int8_t(v);
    case 16: return int16_t(v);
    case 32: return int32_t(v);
    default: return v;
    }
}
uint64_t NarrowUnsigned(uint64_t v, int bits)
{
    return bits >= 64 ? v : v & ((uint64_t(1) << bits) - 1);
}

void PrintInt(char* out, size_t cb, const Format& f, int64_t v)
{
    if (f.fSigned)
        std::snprintf(out, cb, f.ach, intmax_t(NarrowSigned(v, f.cBits)));
    else
        std::snprintf(out, cb, f.ach, uintmax_t(NarrowUnsigned(uint64_t(v), f.cBits)));
}

// Scans an integer with the format; the result is narrowed to the modifier's width.
bool ScanInt(const char* text, const Format& f, int64_t& v)
{
    if (f.fSigned) {
        intmax_t x = 0;
        if (std::sscanf(text, f.ach, &x) != 1) return false;
        v = NarrowSigned(int64_t(x), f.cBits);
    } else {
        uintmax_t x = 0;
        if (std::sscanf(text, f.ach, &x) != 1) return false;
        v = int64_t(NarrowUnsigned(uint64_t(x), f.cBits));
    }
    return true;
}

bool ScanFloat(const char* text, const Format& f, double& d)
{
    double x = 0;
    if (std::sscanf(text, f.ach, &x) != 1) return false;
    d = f.cBits == 32 ? double(float(x)) : x; // "%f" scans a float, "%lf" a double
    return true;
}

// A floating value with the field's format. Where the format names no precision and its text
// would not read back to the same value, the text gets the fewest further decimals (or
// significant digits) that do, so that a value written and read again is the same value;
// values the format already gives exactly keep their text.
void PrintFloat(char* out, size_t cb, const FDSC& fd, const Format& f, double d)
{
    std::snprintf(out, cb, f.ach, d);
    Format fs;
    if (f.fPrecision || f.chConv == 'a' || f.chConv == 'A' || !std::isfinite(d) ||
        !FieldFormat(fd, Cls::Float, true, fs))
        return;
    const bool fFloat = fd.ulTypeCode == FT_FLOAT;
    auto readsBack = [&](const char* text) {
        double x;
        if (!ScanFloat(text, fs, x)) return false;
        return fFloat ? qel::BitsFromFloat(float(x)) == qel::BitsFromFloat(float(d))
                      : qel::BitsFromDouble(x) == qel::BitsFromDouble(d);
    };
    if (readsBack(out)) return;
    // The format with ".*" in front of the conversion letter.
    char ach[sizeof f.ach + 2];
    std::memcpy(ach, f.ach, f.iModifier);
    ach[f.iModifier] = '.';
    ach[f.iModifier + 1] = '*';
    qel::CopyBounded(ach + f.iModifier + 2, sizeof ach - f.iModifier - 2, f.ach + f.iModifier);
    // 17 significant digits always read back; "%f" counts decimals, so a small value needs
    // as many more as there are zeros after the point.
    int pFirst = 7, pLast = 17;
    if ((f.chConv == 'f' || f.chConv == 'F') && d != 0) {
        int e = int(std::floor(std::log10(std::fabs(d))));
        pLast = e < 0 ? 17 - e : 17 - e > 7 ? 17 - e : 7;
        if (-e > pFirst) pFirst = -e;
    }
    char tmp[CB_CONVERT_BUFFER];
    const size_t cbTmp = std::min(cb, sizeof tmp);
    for (int prec = pFirst; prec <= pLast; ++prec) {
        std::snprintf(tmp, cbTmp, ach, prec, d);
        if (readsBack(tmp)) {
            std::memcpy(out, tmp, std::strlen(tmp) + 1);
            return;
        }
    }
    // No precision reads back (the format scans through a float): the format's own text stays.
}

void PrintText(char* out, size_t cb, const FDSC& fd, const char* text)
{
    Format f;
    if (FieldFormat(fd, Cls::Str, false, f))
        std::snprintf(out, cb, f.ach, text);
    else
        qel::CopyBounded(out, cb, text);
}

template <class T>
T Load(const void* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
bool StoreChanged(void* p, T v)
{
    bool fChanged = std::memcmp(p, &v, sizeof v) != 0;
    std::memcpy(p, &v, sizeof v);
    return fChanged;
}

// Letters fold as in the C locale.
inline int Fold(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u;
}

int CompareNoCase(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        int ca = Fold(a[i]);
        int cb = Fold(b[i]);
        if (ca != cb) return ca - cb;
    }
    return 0;
}

// As CompareNoCase, but the texts end at a NUL as well.
int CompareTextNoCase(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        int ca = Fold(a[i]);
        int cb = Fold(b[i]);
        if (ca != cb) return ca - cb;
        if (!ca) break;
    }
    return 0;
}

bool EqualNoCase(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        if (Fold(*a) != Fold(*b)) return false;
        if (!*a) return true;
    }
}

ULONG EnumCount(const EDSC* pe) { return !pe ? 0 : pe->cNames < EDSC_MAXNAMES ? pe->cNames : EDSC_MAXNAMES; }

// Widths of the pieces of a dotted field, bounded by the field's width.
template <class Fn>
void ForEachPiece(const FDSC& fd, Fn&& fn)
{
    const SDSC* ps = SubSdsc(fd);
    if (!ps) {
        fn(ULONG(0), fd.cCount);
        return;
    }
    ULONG off = 0;
    for (ULONG i = 0, n = FieldCount(*ps); i < n && off < fd.cCount; ++i) {
        ULONG w = ps->afdsc[i].cCount;
        if (w > fd.cCount - off) w = fd.cCount - off;
        fn(off, w);
        off += w;
    }
}

// Bytes the text of a field may take in the caller's buffer.
size_t TextCap(const FDSC& fd)
{
    size_t cb = CB_CONVERT_TEXT;
    switch (fd.ulTypeCode) {
    case FT_STRING:
    case FT_CHARS: cb = std::max<size_t>(cb, size_t(fd.cCount) + 1); break;
    case FT_DOTTED: cb = std::max<size_t>(cb, 2 * size_t(fd.cCount) + 1); break;
    case FT_PSZ:
    case FT_FLOAT:
    case FT_DOUBLE: cb = CB_CONVERT_BUFFER; break; // "%lf" of a large double: over 300 digits
    default: break;
    }
    return std::min<size_t>(cb, CB_CONVERT_BUFFER);
}

void AppendBounded(char* out, size_t cb, size_t& o, const char* s)
{
    while (*s && o + 1 < cb) out[o++] = *s++;
    out[o] = '\0';
}

}  // namespace

extern "C" QEL_API BOOL IniConvertToString(void** ppvData, PSZ pszBuffer, const FDSC* pfdsc)
{
    if (!ppvData || !*ppvData || !pszBuffer || !pfdsc || pfdsc->ulTypeCode > FT_INTERVAL) return FALSE;
    const FDSC& fd = *pfdsc;
    const void* p = *ppvData;
    const size_t cb = TextCap(fd);
    char* out = pszBuffer;
    out[0] = '\0';
    Format f;
    switch (fd.ulTypeCode) {
    case FT_BOOL16: PrintText(out, cb, fd, Load<USHORT>(p) == 1 ? "TRUE" : "FALSE"); break;
    case FT_BOOL32: PrintText(out, cb, fd, Load<ULONG>(p) == 1 ? "TRUE" : "FALSE"); break;
    case FT_BYTE:
    case FT_SHORT:
    case FT_USHORT:
    case FT_LONG:
    case FT_ULONG: {
        int64_t v = 0;
        switch (fd.ulTypeCode) {
        case FT_BYTE: v = Load<BYTE>(p); break;
        case FT_SHORT: v = Load<SHORT>(p); break;
        case FT_USHORT: v = Load<USHORT>(p); break;
        case FT_LONG: v = Load<LONG>(p); break;
        default: v = Load<ULONG>(p); break;
        }
        if (FieldFormat(fd, Cls::Int, false, f)) PrintInt(out, cb, f, v);
        break;
    }
    case FT_FLOAT:
    case FT_DOUBLE: {
        double d = fd.ulTypeCode == FT_FLOAT ? double(Load<float>(p)) : Load<double>(p);
        if (FieldFormat(fd, Cls::Float, false, f)) PrintFloat(out, cb, fd, f, d);
        break;
    }
    case FT_STRING:
    case FT_CHARS: {
        // The field need not be terminated: copy it out first.
        char tmp[CB_CONVERT_BUFFER];
        size_t n = std::min<size_t>(fd.cCount, sizeof tmp - 1);
        std::memcpy(tmp, p, n);
        tmp[n] = '\0';
        if (fd.ulTypeCode == FT_CHARS && !fd.pszFormat) {
            std::snprintf(out, cb, "%*s", int(n), tmp); // "%n.ns": right-aligned in the width
        } else {
            PrintText(out, cb, fd, tmp);
        }
        break;
    }
    case FT_PSZ: {
        Ptr32<const char> psz = Ptr32<const char>::FromRef(Load<ULONG>(p));
        PrintText(out, cb, fd, psz ? psz.get() : "");
        break;
    }
    case FT_ENUM16:
    case FT_ENUM32: {
        ULONG v = fd.ulTypeCode == FT_ENUM16 ? Load<USHORT>(p) : Load<ULONG>(p);
        const EDSC* pe = SubEdsc(fd);
        const char* name = "Unknown";
        for (ULONG i = 0; i < EnumCount(pe); ++i) {
            ULONG e = fd.ulTypeCode == FT_ENUM16 ? (pe->aulEnumValue[i] & 0xFFFFu) : pe->aulEnumValue[i];
            if (e == v && pe->apszEnumName[i]) {
                name = pe->apszEnumName[i];
                break;
            }
        }
        PrintText(out, cb, fd, name);
        break;
    }
    case FT_REALTIME: {
        char tmp[128] = "";
        TmeRealTimeToString(Load<double>(p), tmp);
        tmp[sizeof tmp - 1] = '\0';
        PrintText(out, cb, fd, tmp);
        break;
    }
    case FT_DOTTED: {
        const char* pch = static_cast<const char*>(p);
        size_t o = 0;
        bool fFirst = true;
        ForEachPiece(fd, [&](ULONG off, ULONG w) {
            if (!fFirst) AppendBounded(out, cb, o, ".");
            fFirst = false;
            for (ULONG i = 0; i < w && pch[off + i] != ' ' && pch[off + i] != '\0' && o + 1 < cb; ++i)
                out[o++] = pch[off + i];
            out[o] = '\0';
        });
        break;
    }
    case FT_VERBOSITY: VerbosityToString(Load<ULONG>(p), out); break;
    case FT_INTERVAL: IntervalToString(Load<ULONG>(p), out); break;
    }
    return TRUE;
}

extern "C" QEL_API BOOL IniConvertFromString(void** ppvData, PCSZ pszText, const FDSC* pfdsc, ULONG* pulChanged)
{
    ULONG ulDummy;
    ULONG& changed = pulChanged ? *pulChanged : ulDummy;
    changed = 0;
    if (!ppvData || !*ppvData || !pfdsc || pfdsc->ulTypeCode > FT_INTERVAL) return FALSE;
    const FDSC& fd = *pfdsc;
    void* p = *ppvData;
    const char* text = pszText ? pszText : "";
    Format f;
    bool fChanged = false;
    switch (fd.ulTypeCode) {
    case FT_BOOL16:
    case FT_BOOL32: {
        bool fTrue = CompareNoCase(text, "TRUE", 4) == 0 && std::strlen(text) >= 4;
        fTrue = fTrue || EqualNoCase(text, "YES");
        if (fd.ulTypeCode == FT_BOOL16)
            fChanged = StoreChanged<USHORT>(p, fTrue ? 1 : 0);
        else
            fChanged = StoreChanged<ULONG>(p, fTrue ? 1 : 0);
        break;
    }
    case FT_BYTE:
    case FT_SHORT:
    case FT_USHORT:
    case FT_LONG:
    case FT_ULONG: {
        int64_t v;
        if (!FieldFormat(fd, Cls::Int, true, f) || !ScanInt(text, f, v)) break; // stays as it was
        switch (fd.ulTypeCode) {
        case FT_BYTE: fChanged = StoreChanged<BYTE>(p, BYTE(v)); break;
        case FT_SHORT: fChanged = StoreChanged<SHORT>(p, SHORT(v)); break;
        case FT_USHORT: fChanged = StoreChanged<USHORT>(p, USHORT(v)); break;
        case FT_LONG: fChanged = StoreChanged<LONG>(p, LONG(v)); break;
        default: fChanged = StoreChanged<ULONG>(p, ULONG(v)); break;
        }
        break;
    }
    case FT_FLOAT:
    case FT_DOUBLE: {
        double d;
        if (!FieldFormat(fd, Cls::Float, true, f) || !ScanFloat(text, f, d)) break;
        fChanged = fd.ulTypeCode == FT_FLOAT ? StoreChanged<float>(p, float(d)) : StoreChanged<double>(p, d);
        break;
    }
    case FT_STRING: {
        if (fd.cCount == 0) break;
        char* dst = static_cast<char*>(p);
        size_t n = fd.cCount;
        char old[CB_CONVERT_BUFFER];
        size_t cmp = std::min(n, sizeof old);
        std::memcpy(old, dst, cmp);
        qel::CopyField(dst, n - 1, text);
        dst[n - 1] = '\0';
        fChanged = CompareTextNoCase(old, dst, cmp) != 0;
        break;
    }
    case FT_PSZ: {
        PSZ psz = MemAllocString_(text, __LINE__, __FILE__);
        if (!psz) break; // reported by the allocator; the field keeps its string
        Ptr32<char> ref(psz);
        ULONG ul = ref.Ref();
        std::memcpy(p, &ul, 4);
        fChanged = true;
        break;
    }
    case FT_ENUM16:
    case FT_ENUM32: {
        const EDSC* pe = SubEdsc(fd);
        ULONG v = 0;
        for (ULONG i = 0; i < EnumCount(pe); ++i)
            if (pe->apszEnumName[i] && EqualNoCase(pe->apszEnumName[i], text)) {
                v = pe->aulEnumValue[i];
                break;
            }
        fChanged = fd.ulTypeCode == FT_ENUM16 ? StoreChanged<USHORT>(p, USHORT(v)) : StoreChanged<ULONG>(p, v);
        break;
    }
    case FT_REALTIME: fChanged = StoreChanged<double>(p, TmeStringToRealTime(text)); break;
    case FT_CHARS:
    case FT_DOTTED: {
        char* dst = static_cast<char*>(p);
        const size_t n = fd.cCount;
        char old[CB_CONVERT_BUFFER];
        const size_t cmp = std::min(n, sizeof old);
        std::memcpy(old, dst, cmp);
        if (fd.ulTypeCode == FT_CHARS) {
            size_t i = 0;
            for (; i < n && text[i]; ++i) {
                // Letters, digits, punctuation and the space: the printable characters.
                unsigned char c = static_cast<unsigned char>(text[i]);
                dst[i] = c >= 0x20 && c < 0x7F ? char(c) : ' ';
            }
            for (; i < n; ++i) dst[i] = ' ';
        } else {
            std::memset(dst, ' ', n);
            const char* t = text;
            bool fMore = true;
            ForEachPiece(fd, [&](ULONG off, ULONG w) {
                if (!fMore) return;
                for (ULONG i = 0; *t && *t != '.'; ++t, ++i)
                    if (i < w) dst[off + i] = *t;
                if (*t == '.') ++t;
                else fMore = false;
            });
        }
        fChanged = CompareNoCase(old, dst, cmp) != 0;
        break;
    }
    case FT_VERBOSITY: fChanged = StoreChanged<ULONG>(p, ParseVerbosity(text)); break;
    case FT_INTERVAL: fChanged = StoreChanged<ULONG>(p, ParseTimeInterval(text)); break;
    }
    changed = fChanged ? 1 : 0;
    return TRUE;
}

// ----- verbosity masks and intervals -------------------------------------------------------------

namespace {
constexpr struct {
    const char* pszName;
    ULONG fl;
} kSeverityNames[] = {{"Error", SEV_ERROR}, {"Warning", SEV_WARNING}, {"Info", SEV_INFO}, {"Debug", SEV_DEBUG}};
}  // namespace

extern "C" QEL_API void VerbosityToString(ULONG flMask, PSZ pszBuffer)
{
    if (!pszBuffer) return;
    size_t o = 0;
    const size_t cb = CB_CONVERT_TEXT;
    pszBuffer[0] = '\0';
    for (const auto& s : kSeverityNames)
        if (flMask & s.fl) {
            if (s.fl != SEV_ERROR) AppendBounded(pszBuffer, cb, o, "|");
            AppendBounded(pszBuffer, cb, o, s.pszName);
        }
    for (int n = 1; n <= 12; ++n)
        if (flMask & SEV_AREA(n)) {
            char ach[16];
            std::snprintf(ach, sizeof ach, "|Area%d", n);
            AppendBounded(pszBuffer, cb, o, ach);
        }
    if (pszBuffer[0] == '|') pszBuffer[0] = ' ';
}

extern "C" QEL_API ULONG ParseVerbosity(PCSZ pszText)
{
    const ULONG flAll = SEV_ERROR | SEV_WARNING | SEV_INFO | SEV_DEBUG;
    if (!pszText) return flAll;
    const char* p = pszText;
    ULONG fl = 0;
    do {
        char word[20];
        size_t n = 0;
        for (; std::isalpha(static_cast<unsigned char>(*p)); ++p)
            if (n + 1 < sizeof word) word[n++] = *p;
        word[n] = '\0';
        bool fKnown = false;
        for (const auto& s : kSeverityNames)
            if (EqualNoCase(word, s.pszName)) fl |= s.fl, fKnown = true;
        if (!fKnown && EqualNoCase(word, "Area")) {
            fKnown = true;
            char digits[15];
            size_t d = 0;
            for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
                if (d + 1 < sizeof digits) digits[d++] = *p;
            digits[d] = '\0';
            unsigned long a = d ? std::strtoul(digits, nullptr, 10) : 0;
            if (a >= 1 && a <= 12) fl |= SEV_AREA(a);
        }
        if (!fKnown) return flAll;
        if (*p == ' ' || *p == '\t' || *p == '|')
            while (*p == ' ' || *p == '\t' || *p == '|') ++p;
    } while (*p);
    return fl;
}

extern "C" QEL_API void IntervalToString(ULONG ulSeconds, PSZ pszBuffer)
{
    if (!pszBuffer) return;
    const struct {
        ULONG cs;
        const char* fmt;
    } parts[] = {{86400, "%lud"}, {3600, "%luh"}, {60, "%lum"}, {1, "%lus"}};
    size_t o = 0;
    pszBuffer[0] = '\0';
    for (const auto& pt : parts) {
        ULONG n = ulSeconds / pt.cs;
        ulSeconds %= pt.cs;
        if (n) o += qel::FormatBounded(pszBuffer + o, CB_CONVERT_TEXT - o, pt.fmt, (unsigned long)n);
    }
}

extern "C" QEL_API ULONG ParseTimeInterval(PCSZ pszText)
{
    if (!pszText) return 0;
    const char* p = pszText;
    ULONG ul = 0;
    for (;;) {
        char digits[11];
        size_t d = 0;
        for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
            if (d + 1 < sizeof digits) digits[d++] = *p;
        digits[d] = '\0';
        ULONG n = ULONG(std::strtoul(digits, nullptr, 10));
        if (!*p) return ul + n;
        switch (*p) {
        case 'd': n *= 86400; break;
        case 'h': n *= 3600; break;
        case 'm': n *= 60; break;
        default: break;
        }
        ul += n;
        ++p;
    }
}

// ===== INI files: open, write, read, close ============================================================
// Any described record tree is written as sections and key lines and read back by looking the
// same names up in a table of entries parsed from the whole file. Titles, keys, values and lines
// are built in std::string, so no name path or field width can overrun a fixed buffer.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {
namespace ini {

using Words = std::vector<std::string>;

constexpr const char* kIniDelimiters = "-!@#$%&*<>_|\\:";
constexpr size_t kParseBuffer = 2048;  // what the parser's word and sentence reads may fill

using qel::desc::IsReservedCode;
using qel::desc::IsTextCode;

ULONG ElemSize(ULONG code) { return qel::desc::ElementSize(code); }
bool IsText(ULONG code) { return IsTextCode(code); }
bool IsReserved(ULONG code) { return IsReservedCode(code); }
const SDSC* SubSdsc(const FDSC* fd) { return qel::desc::SubSdsc(*fd); }
size_t FieldAlign(const FDSC* fd) { return qel::desc::FieldAlign(*fd); }
size_t FieldSize(const FDSC* fd) { return qel::desc::IsLaidOut(fd->ulTypeCode) ? qel::desc::FieldSize(*fd) : 0; }
size_t AlignUp(size_t off, size_t a) { return a <= 1 ? off : (off + a - 1) / a * a; }

std::string Name(const FDSC* fd) { return fd->pszFieldName ? fd->pszFieldName : ""; }

ULONG LoadRef(const uint8_t* p)
{
    ULONG ul;
    std::memcpy(&ul, p, 4);
    return ul;
}
void StoreRef(uint8_t* p, ULONG ul) { std::memcpy(p, &ul, 4); }

ULONG CountFields(const SDSC* s) { return s ? qel::desc::FieldCount(*s) : 0; }

std::string Joined(const Words& w)
{
    std::string s;
    for (const auto& x : w) s += x;
    return s;
}

std::string Lower(std::string s)
{
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

class Writer {
public:
    explicit Writer(FILE* f) : f_(f) {}
    // A walk that went deeper than the walks go (references that lead round in a circle).
    bool TooDeep() const { return fTooDeep_; }

    // depth: the level of the structure that holds the field (the top field 0).
    void Field(const FDSC* fd, uint8_t* base, size_t off, const Words& title, int depth = 0)
    {
        const ULONG code = fd->ulTypeCode;
        uint8_t* p = base + off;
        if (code < FT_STRUCT) {
            if (IsReserved(code)) return;
            ULONG c = IsText(code) ? (fd->cCount ? 1 : 0) : fd->cCount;
            size_t elem = ElemSize(code);
            for (ULONG k = 0; k < c; ++k) Key(fd, p + k * elem, Name(fd), c >= 2 ? k + 1 : 0);
            return;
        }
        const SDSC* sub = SubSdsc(fd);
        if (depth >= qel::desc::kMaxDepth && code != FT_VALUELIST) {
            fTooDeep_ = true;
            return;
        }
        switch (code) {
        case FT_STRUCT:
            if (!sub) return;
            for (ULONG k = 0; k < fd->cCount; ++k) {
                Words w = title;
                w.push_back(Name(fd));
                if (fd->cCount > 1) w.push_back(std::to_string(k + 1));
                Section(w);
                Struct(sub, base, off + size_t(k) * sub->cbStruct, w, depth + 1);
            }
            break;
        case FT_STRUCTLIST: {
            LST* plst = static_cast<LST*>(MemPtrFromRef(LoadRef(p)));
            if (!sub || !plst) return;
            ULONG n = 0;
            for (LSTITEM* pli = plst->pliFirst; pli; pli = pli->pliNext) {
                Words w = title;
                w.push_back(Name(fd));
                w.push_back(std::to_string(++n));
                Section(w);
                if (pli->pData) Struct(sub, static_cast<uint8_t*>(pli->pData), 0, w, depth + 1);
            }
            break;
        }
        case FT_VALUELIST: {
            const FDSC* elem = static_cast<const FDSC*>(fd->pvSub);
            LST* plst = static_cast<LST*>(MemPtrFromRef(LoadRef(p)));
            if (!elem || !plst || elem->ulTypeCode >= FT_STRUCT) return;
            ULONG n = 0;
            for (LSTITEM* pli = plst->pliFirst; pli; pli = pli->pliNext) {
                ++n;
                if (elem->ulTypeCode == FT_PSZ) {
                    // The item's data is the string itself, a plain pointer from any allocator.
                    char text[CB_CONVERT_BUFFER];
                    PrintText(text, sizeof text, *elem, pli->pData ? static_cast<const char*>(pli->pData) : "");
                    Line(elem, Name(elem), n, text);
                } else if (pli->pData) {
                    Key(elem, static_cast<uint8_t*>(pli->pData), Name(elem), n);
                }
            }
            break;
        }
        case FT_PSTRUCT: {
            uint8_t* ps = static_cast<uint8_t*>(MemPtrFromRef(LoadRef(p)));
            if (!sub || !ps) return;
            Words w = title;
            w.push_back(Name(fd));
            Section(w);
            Struct(sub, ps, 0, w, depth + 1);
            break;
        }
        default:
            break;
        }
    }

private:
    // First the keys (codes below FT_STRUCT), then the keys of the value lists, then the
    // sections, each pass from the start: a value list's keys belong to this structure's
    // section, and would land in the last sub-section written before them.
    static int Pass(ULONG code) { return code < FT_STRUCT ? 0 : code == FT_VALUELIST ? 1 : 2; }

    void Struct(const SDSC* s, uint8_t* base, size_t off, const Words& title, int depth)
    {
        for (int pass = 0; pass < 3; ++pass) {
            size_t o = off;
            for (ULONG i = 0; i < CountFields(s); ++i) {
                const FDSC* fd = &s->afdsc[i];
                o = AlignUp(o, FieldAlign(fd));
                if (!(fd->flFlags & FF_NOINI) && Pass(fd->ulTypeCode) == pass) Field(fd, base, o, title, depth);
                o += FieldSize(fd);
            }
        }
    }

    void Section(const Words& w)
    {
        std::fputs("\n[", f_);
        for (const auto& x : w) std::fprintf(f_, " %s", x.c_str());
        std::fputs(" ]\n", f_);
    }

    void Key(const FDSC* fd, uint8_t* p, const std::string& name, ULONG ulNumber)
    {
        // The longest text of any field: CB_CONVERT_BUFFER.
        std::vector<char> buf(CB_CONVERT_BUFFER, '\0');
        void* pv = p;
        if (!IniConvertToString(&pv, buf.data(), fd)) return;
        Line(fd, name, ulNumber, buf.data());
    }

    void Line(const FDSC* fd, const std::string& name, ULONG ulNumber, const char* text)
    {
        std::string num = ulNumber ? " " + std::to_string(ulNumber) : std::string();
        ULONG code = fd->ulTypeCode;
        bool fQuoted = code == FT_STRING || code == FT_PSZ || code == FT_CHARS || code == FT_DOTTED;
        if (fQuoted)
            std::fprintf(f_, "  %s%s = \"%s\"\n", name.c_str(), num.c_str(), Quoted(text).c_str());
        else
            std::fprintf(f_, "  %s%s = %s\n", name.c_str(), num.c_str(), text);
    }

    // Quotes inside a quoted value are doubled; a value without quotes is written as it is.
    static std::string Quoted(const char* text)
    {
        std::string s;
        for (const char* p = text; *p; ++p) {
            if (*p == '"') s += '"';
            s += *p;
        }
        return s;
    }

    FILE* f_;
    bool fTooDeep_ = false;
};

class Reader {
public:
    explicit Reader(INIFILE* pini) : ini_(pini)
    {
        // First match of every title, and where the top-level keys end.
        top_ = {0, pini->cEntries};
        for (ULONG i = 0; i < pini->cEntries; ++i) {
            if (!pini->aentry[i].fSection) continue;
            if (top_.end == pini->cEntries) top_.end = i;
            sections_.emplace(Lower(pini->aentry[i].pszName ? pini->aentry[i].pszName : ""), i);
        }
    }

    struct Range {
        ULONG begin, end;
    };
    Range Top() const { return top_; }

    bool TooDeep() const { return fTooDeep_; }

    // depth: the level of the structure that holds the field (the top field 0).
    ULONG Field(const FDSC* fd, uint8_t* base, size_t off, const Words& title, Range keys, int depth = 0)
    {
        const ULONG code = fd->ulTypeCode;
        uint8_t* p = base + off;
        if (code < FT_STRUCT) {
            if (IsReserved(code)) return 0;
            ULONG c = IsText(code) ? (fd->cCount ? 1 : 0) : fd->cCount;
            size_t elem = ElemSize(code);
            for (ULONG k = 0; k < c; ++k) {
                std::string key = Name(fd) + (c >= 2 ? std::to_string(k + 1) : std::string());
                const char* v = FindKey(keys, key);
                if (!v) return 1;  // this and the later elements stay as they were
                Store(fd, p + k * elem, v);
            }
            return 0;
        }
        const SDSC* sub = SubSdsc(fd);
        if (depth >= qel::desc::kMaxDepth && code != FT_VALUELIST) {
            fTooDeep_ = true;
            return 1;
        }
        switch (code) {
        case FT_STRUCT: {
            if (!sub) return 0;
            ULONG r = 0;
            for (ULONG k = 0; k < fd->cCount; ++k) {
                Words w = title;
                w.push_back(Name(fd));
                if (fd->cCount > 1) w.push_back(std::to_string(k + 1));
                bool fFound;
                r = Struct(sub, base, off + size_t(k) * sub->cbStruct, w, &fFound, depth + 1);
            }
            return r;
        }
        case FT_STRUCTLIST: {
            if (!sub) return 0;
            LST* plst = nullptr;
            for (ULONG n = 1;; ++n) {
                Words w = title;
                w.push_back(Name(fd));
                w.push_back(std::to_string(n));
                if (Find(Joined(w)) < 0) break;
                uint8_t* item = static_cast<uint8_t*>(MemAllocMem_(sub->cbStruct, __LINE__, __FILE__));
                if (!item) break;
                bool fFound;
                Struct(sub, item, 0, w, &fFound, depth + 1);
                if (!plst) {
                    plst = LstNewList(0);
                    if (!plst) {
                        MemFreeMem_(item);
                        break;
                    }
                    StoreRef(p, MemRefFromPtr(plst));
                }
                if (!LstInsert(plst, item, LST_AT_END)) {
                    MemFreeMem_(item);
                    break;
                }
            }
            return 1;  // the item after the last was looked for and missing
        }
        case FT_VALUELIST: {
            const FDSC* elem = static_cast<const FDSC*>(fd->pvSub);
            if (!elem || elem->ulTypeCode >= FT_STRUCT || IsReserved(elem->ulTypeCode)) return 0;
            LST* plst = nullptr;
            for (ULONG n = 1;; ++n) {
                const char* v = FindKey(keys, Name(elem) + std::to_string(n));
                if (!v) break;
                void* data;
                ULONG fChanged = 0;
                if (elem->ulTypeCode == FT_PSZ) {
                    uint8_t ref[4] = {0, 0, 0, 0};
                    void* pv = ref;
                    IniConvertFromString(&pv, v, elem, &fChanged);
                    data = MemPtrFromRef(LoadRef(ref));
                } else {
                    size_t cb = std::max<size_t>(FieldSize(elem), 1);
                    data = MemAllocMem_(ULONG(cb), __LINE__, __FILE__);
                    if (!data) break;
                    Store(elem, static_cast<uint8_t*>(data), v);
                }
                if (!plst) {
                    plst = LstNewList(0);
                    if (!plst) {
                        if (data) MemFreeMem_(data);
                        break;
                    }
                    StoreRef(p, MemRefFromPtr(plst));
                }
                if (!LstInsert(plst, data, LST_AT_END)) {
                    if (data) MemFreeMem_(data);
                    break;
                }
            }
            return 1;
        }
        case FT_PSTRUCT: {
            if (!sub) return 0;
            Words w = title;
            w.push_back(Name(fd));
            uint8_t* ps = static_cast<uint8_t*>(MemPtrFromRef(LoadRef(p)));
            if (Find(Joined(w)) < 0) {
                if (ps) MemFreeMem_(ps);
                StoreRef(p, 0);
                return 1;
            }
            if (!ps) {
                ps = static_cast<uint8_t*>(MemAllocMem_(sub->cbStruct, __LINE__, __FILE__));
                if (!ps) return 1;
                StoreRef(p, MemRefFromPtr(ps));
            }
            bool fFound;
            return Struct(sub, ps, 0, w, &fFound, depth + 1);
        }
        default:
            return 0;
        }
    }

private:
    // A key's value into its element. The writer gives a mask of 0 as an empty value, which
    // the mask parser would take for every severity.
    static void Store(const FDSC* fd, uint8_t* p, const char* v)
    {
        ULONG fChanged = 0;
        void* pv = p;
        if (fd->ulTypeCode == FT_VERBOSITY && !*v)
            StoreRef(p, 0);
        else
            IniConvertFromString(&pv, v, fd, &fChanged);
    }

    long Find(const std::string& title) const
    {
        auto it = sections_.find(Lower(title));
        return it == sections_.end() ? -1 : long(it->second);
    }

    const char* FindKey(Range r, const std::string& key) const
    {
        for (ULONG i = r.begin; i < r.end; ++i) {
            const INIENTRY& e = ini_->aentry[i];
            if (e.fSection) break;
            if (e.pszName && ::strcasecmp(e.pszName, key.c_str()) == 0) return e.pszValue ? e.pszValue : "";
        }
        return nullptr;
    }

    ULONG Struct(const SDSC* s, uint8_t* base, size_t off, const Words& title, bool* pfFound, int depth)
    {
        long idx = Find(Joined(title));
        *pfFound = idx >= 0;
        if (idx < 0) return 1;
        Range keys{ULONG(idx) + 1, ini_->cEntries};
        ULONG r = 0;
        for (int pass = 0; pass < 2; ++pass) {
            size_t o = off;
            for (ULONG i = 0; i < CountFields(s); ++i) {
                const FDSC* fd = &s->afdsc[i];
                o = AlignUp(o, FieldAlign(fd));
                bool fSection = fd->ulTypeCode >= FT_STRUCT;
                if (!(fd->flFlags & FF_NOINI) && fSection == (pass == 1)) r = Field(fd, base, o, title, keys, depth);
                o += FieldSize(fd);
            }
        }
        return r;
    }

    INIFILE* ini_;
    bool fTooDeep_ = false;
    Range top_{0, 0};
    std::unordered_map<std::string, ULONG> sections_;
};

void FreeEntries(INIFILE* pini)
{
    for (ULONG i = 0; i < pini->cEntries; ++i) {
        if (pini->aentry[i].pszName) MemFreeMem_(pini->aentry[i].pszName);
        pini->aentry[i] = INIENTRY{};
    }
    pini->cEntries = 0;
}

// The name and the value of an entry share one block, so that a full table of 5100 entries
// stays within the allocator's default block limit.
bool AddEntry(INIFILE* pini, bool fSection, const std::string& name, const char* value)
{
    if (pini->cEntries >= INI_MAXENTRIES) return false;
    size_t cbValue = value ? std::strlen(value) + 1 : 0;
    char* block = static_cast<char*>(MemAllocMem_(ULONG(name.size() + 1 + cbValue), __LINE__, __FILE__));
    if (!block) return false;
    std::memcpy(block, name.c_str(), name.size() + 1);
    if (value) std::memcpy(block + name.size() + 1, value, cbValue);
    INIENTRY& e = pini->aentry[pini->cEntries++];
    e.fSection = fSection ? 1 : 0;
    e.pszName = block;
    e.pszValue = value ? block + name.size() + 1 : nullptr;
    return true;
}

// A word read for a title or key; a ']' glued to the last word of a title ends it.
bool ReadWord(PRS* pprs, std::vector<char>& buf, std::string& w)
{
    buf[0] = '\0';
    if (!PrsGetWord(pprs, buf.data())) return false;
    buf[kParseBuffer - 1] = '\0';
    w = buf.data();
    return !w.empty();
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t CountQuotes(const char* p)
{
    size_t n = 0;
    for (; (p = std::strchr(p, '"')) != nullptr; ++p) ++n;
    return n;
}

// A quoted value, from its opening quote at the parser's place. Inside the quotes a doubled
// quote stands for one (the writer doubles the quotes of a value); a single quote closes.
// Quoted parts after blanks, on the same line or at the start of the next non-empty line, are
// joined, and a line that ends inside the quotes goes on on the next line, as the parser's
// sentences do. A line that the writer of old wrote for a value with quotes inside (more
// quotes than two, not closing cleanly) holds the text between its first and last quote.
bool ReadQuoted(PRS* pprs, std::string& value)
{
    char* p = pprs->pchPos;
    char* const pOpen = p;
    const bool fMany = CountQuotes(p) > 2;
    bool fFirstLine = true;
    auto verbatim = [&] {
        char* last = std::strrchr(pOpen, '"');
        value.assign(pOpen + 1, last);
        pprs->pchPos = last + 1;
        return true;
    };
    auto put = [&](char c) {
        if (value.size() + 1 < kParseBuffer) value += c;
    };
    for (;;) {
        ++p; // over the opening quote
        for (;;) {
            if (*p == '"' && p[1] == '"') {
                put('"');
                p += 2;
            } else if (*p == '"') {
                ++p;
                break;
            } else if (*p) {
                put(*p++);
            } else {
                if (fFirstLine && fMany) return verbatim();
                if (!PrsNextLine(pprs)) return false; // the input ended inside the quotes
                fFirstLine = false;
                p = pprs->pchPos;
            }
        }
        while (IsBlank(*p)) ++p;
        pprs->pchPos = p;
        if (*p == '"') continue;
        if (*p) return fFirstLine && fMany ? verbatim() : true; // else the rest is the next entry
        do {
            if (!PrsNextLine(pprs)) return true;
        } while (PrsIsEndOfLine(pprs));
        fFirstLine = false;
        p = pprs->pchPos;
        if (*p != '"') return true;
    }
}

// The value of a key line, from the place after "=". A value ends at the end of its own line:
// an empty value is empty, and blanks after an unquoted value are not part of it.
bool ReadValue(PRS* pprs, std::string& value)
{
    value.clear();
    if (PrsIsEndOfLine(pprs)) { // only blanks left on this line
        PrsNextLine(pprs);
        return true;
    }
    char* p = pprs->pchPos;
    if (*p == '"') return ReadQuoted(pprs, value);
    size_t n = std::strlen(p);
    while (n && IsBlank(p[n - 1])) --n;
    value.assign(p, n);
    PrsNextLine(pprs);
    return true;
}

bool ParseEntries(PRS* pprs, INIFILE* pini)
{
    std::vector<char> buf(kParseBuffer + 16, '\0');
    // The header: "[", a word, and a "]" later on the line; the rest of the line is ignored.
    std::string w;
    if (!PrsNextChar(pprs, '[') || !ReadWord(pprs, buf, w)) return false;
    if (w.back() != ']' && !PrsQueryPattern(pprs, "%*]")) return false;
    PrsNextLine(pprs);
    for (;;) {
        while (PrsIsEndOfLine(pprs)) {
            if (PrsIsEndOfFile(pprs) || !PrsNextLine(pprs)) return true;
        }
        if (PrsNextChar(pprs, '[')) {
            std::string title;
            int cWords = 0;
            for (;;) {
                if (PrsNextChar(pprs, ']')) break;
                if (!ReadWord(pprs, buf, w)) return false;
                bool fEnd = w.back() == ']';
                if (fEnd) w.pop_back();
                title += w;
                cWords += !w.empty();
                if (fEnd) break;
            }
            if (cWords == 0 || !AddEntry(pini, true, title, nullptr)) return false;
        } else {
            std::string key, w2;
            if (!ReadWord(pprs, buf, key)) return false;
            if (!PrsNextChar(pprs, '=')) {
                if (!ReadWord(pprs, buf, w2) || !PrsNextChar(pprs, '=')) return false;
                key += w2;
            }
            std::string value;
            if (!ReadValue(pprs, value) || !AddEntry(pini, false, key, value.c_str())) return false;
        }
    }
}

}  // namespace ini
}  // namespace

extern "C" {

QEL_API INIFILE* IniOpen(PCSZ pszFile, ULONG ulMode)
{
    if (!pszFile) return nullptr;
    if (ulMode == INI_READ) {
        PRS* pprs = PrsStartParse(pszFile, 0, ini::kIniDelimiters);
        if (!pprs) return nullptr;
        INIFILE* pini = static_cast<INIFILE*>(MemAllocMem_(sizeof(INIFILE), __LINE__, __FILE__));
        if (!pini) {
            PrsEndParse_(pprs);
            return nullptr;
        }
        bool ok = ini::ParseEntries(pprs, pini);
        PrsEndParse_(pprs);
        if (!ok) {
            ini::FreeEntries(pini);
            MemFreeMem_(pini);
            return nullptr;
        }
        return pini;
    }
    qel::File f(pszFile, "w");
    if (!f) return nullptr;
    INIFILE* pini = static_cast<INIFILE*>(MemAllocMem_(sizeof(INIFILE), __LINE__, __FILE__));
    if (!pini) return nullptr;
    char szName[QEL_MAXPATH];
    FilGetFileNameOf(szName, pszFile);
    FilNameOfFileName(szName);
    std::fprintf(f.get(), "[ %s ]\n", szName[0] ? szName : "INI");
    pini->pfOutput = f.release();
    return pini;
}

QEL_API ULONG IniClose(INIFILE* pini)
{
    if (!pini) return 0;
    if (pini->pfOutput) std::fclose(pini->pfOutput);
    pini->pfOutput = nullptr;
    ini::FreeEntries(pini);
    MemFreeMem_(pini);
    return 0;
}

QEL_API ULONG IniWrite(INIFILE* pini, const void* pvData, const FDSC* pfdsc)
{
    if (!pini || !pini->pfOutput || !pvData || !pfdsc) return 0;
    // Structures that contain themselves are refused before anything is written; references
    // that lead round in a circle are followed only as deep as the walks go.
    if (!qel::desc::AllNestWithin(*pfdsc)) return INIPACK_MALFORMED;
    ini::Writer w(pini->pfOutput);
    w.Field(pfdsc, static_cast<uint8_t*>(const_cast<void*>(pvData)), 0, {});
    std::fflush(pini->pfOutput);
    return w.TooDeep() ? INIPACK_MALFORMED : 0;
}

QEL_API ULONG IniRead(INIFILE* pini, void* pvData, const FDSC* pfdsc)
{
    if (!pini || !pvData || !pfdsc) return 1;
    if (!qel::desc::AllNestWithin(*pfdsc)) return INIPACK_MALFORMED;  // the data is not touched
    ini::Reader r(pini);
    const ULONG rc = r.Field(pfdsc, static_cast<uint8_t*>(pvData), 0, {}, r.Top());
    return r.TooDeep() ? INIPACK_MALFORMED : rc;
}

}  // extern "C"
