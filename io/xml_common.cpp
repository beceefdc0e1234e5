// Shared parts of the QuakeML and StationXML code.
#include "io/xml_common.h"

#include "base/common.h"

#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace qelxml {

namespace {

constexpr size_t kMessageSize = 256;

// The text is formatted here once and handed on through "%s", so a percent sign in a file name or
// a parser message is not read as a format again. ulStatus starts at 0, which Fail takes as "no
// status given".
ULONG Report(ULONG ulSeverity, ULONG ulError, const char* pszFormat, va_list ap)
{
    char szText[kMessageSize];
    // Longer messages are cut to 255 characters and stay terminated.
    std::vsnprintf(szText, sizeof szText, pszFormat, ap);
    ULONG ulStatus = 0;
    QEL_REPORT(ulStatus, ulSeverity, ulError, "%s", szText);
    return ulStatus;
}

}  // namespace

ULONG Fail(ULONG ulError, const char* pszFormat, ...)
{
    va_list ap;
    va_start(ap, pszFormat);
    ULONG ulStatus = Report(0x8000, ulError, pszFormat, ap);
    va_end(ap);
    // With a nonzero ulError the result is nonzero too, so a caller can return it directly as its
    // own failure.
    return ulStatus ? ulStatus : ulError;
}

void Warn(ULONG ulError, const char* pszFormat, ...)
{
    va_list ap;
    va_start(ap, pszFormat);
    Report(0x4000, ulError, pszFormat, ap);
    va_end(ap);
}

Options OptionsOf(const IOXMLOPTIONS* popt)
{
    Options o;
    // The fields have a fixed width and may fill it without a NUL, hence strnlen with the field's
    // size. A field that starts with a NUL counts as not set and takes the default.
    auto pick = [](const char* p, size_t cb, const char* pszDefault) {
        std::string s(p, strnlen(p, cb));
        return s.empty() ? std::string(pszDefault) : s;
    };
    // A null popt reads from a zeroed record, so it gets its defaults by the same path as a record
    // with empty fields.
    static const IOXMLOPTIONS zero{};
    const IOXMLOPTIONS& opt = popt ? *popt : zero;
    o.network = pick(opt.szNetwork, sizeof opt.szNetwork, "XX");
    o.authority = pick(opt.szAuthority, sizeof opt.szAuthority, "qel");
    o.responseDir = pick(opt.szResponseDir, sizeof opt.szResponseDir, "");
    o.inputUnits = pick(opt.szInputUnits, sizeof opt.szInputUnits, "M/S");
    o.outputUnits = pick(opt.szOutputUnits, sizeof opt.szOutputUnits, "COUNTS");
    // Zero, a negative value, an infinity or NaN leaves the 1.0 that Options starts with.
    if (std::isfinite(opt.fSensitivityFrequency) && opt.fSensitivityFrequency > 0.0f)
        o.fSensitivityFrequency = opt.fSensitivityFrequency;
    o.flFlags = opt.flFlags;
    return o;
}

// ----- numbers ----------------------------------------------------------------------------------

std::string RealText(double d)
{
    if (d == 0.0) return "0";  // also for -0
    char sz[64];
    // Without a format argument to_chars writes the shortest text that reads back. For a double
    // that is at most 24 characters, so the buffer cannot run out.
    auto r = std::to_chars(sz, sz + sizeof sz, d);
    return std::string(sz, r.ptr);
}

// The scaling works on the decimal text, not on the float's binary value. 1.7f widened to double
// is about 1.70000004768, which times 1000 would print as 1700.0000476...; going through the text
// "1.7" gives 1.7 * 1000 and so "1700".
std::string FloatText(float f, double dScale)
{
    char sz[64];
    auto r = std::to_chars(sz, sz + sizeof sz, f);
    if (dScale == 1.0) return f == 0.0f ? "0" : std::string(sz, r.ptr);
    double d = 0.0;
    std::from_chars(sz, r.ptr, d);
    return RealText(d * dScale);
}

// Blanks are cut at both ends first, then from_chars must use up the rest exactly. *pd is written
// only on success, so a caller may preset a default.
bool ParseReal(const char* psz, double* pd)
{
    if (!psz) return false;
    while (*psz == ' ' || *psz == '\t' || *psz == '\n' || *psz == '\r') ++psz;
    const char* pEnd = psz + std::strlen(psz);
    while (pEnd > psz && (pEnd[-1] == ' ' || pEnd[-1] == '\t' || pEnd[-1] == '\n' || pEnd[-1] == '\r')) --pEnd;
    if (pEnd > psz && *psz == '+') ++psz;  // xs:double allows a leading '+', from_chars does not
    double d = 0.0;
    auto r = std::from_chars(psz, pEnd, d);
    // Three cases fail here: no number or one out of a double's range (ec), text left over such as
    // "1.5m" (ptr), and nothing but blanks (psz == pEnd). from_chars also takes "inf" and "nan",
    // so a caller that needs a finite number has to test for it.
    if (r.ec != std::errc() || r.ptr != pEnd || psz == pEnd) return false;
    *pd = d;
    return true;
}

// ----- times ------------------------------------------------------------------------------------

namespace {

// The fraction digits read back: the whole seconds plus the decimal fraction, the same sum the
// reader makes.
double WithFraction(double dWhole, const char* pDigits, size_t cDigits)
{
    // Room for "0." and 30 digits; callers must not pass more. TimeText passes at most 17 and
    // ParseTime cuts at 30.
    char sz[32] = "0.";
    std::memcpy(sz + 2, pDigits, cDigits);
    double dFrac = 0.0;
    std::from_chars(sz, sz + 2 + cDigits, dFrac);
    // Stored, so that the sum is a double on every host (x87 keeps more digits in registers).
    volatile double dSum = dWhole + dFrac;
    return dSum;
}

}  // namespace

// Whole seconds go through the calendar and the fraction is added as text. Each candidate fraction
// is summed by WithFraction, which ParseTime uses as well, so a match here means that the reader
// gets the same value.
bool TimeText(REALTIME rt, std::string* pText)
{
    // The isfinite test comes first and turns away NaN and the infinities; *pText stays as it was
    // on failure.
    if (!std::isfinite(rt) || rt < 0.0 || rt >= 4294967296.0) return false;
    const double dWhole = std::floor(rt);
    const double dFrac = rt - dWhole;  // exact
    TMS tms;
    TmeRealTimeToStruct(dWhole, &tms);
    char sz[64];
    qel::FormatBounded(sz, sizeof sz, "%04ld-%02ld-%02ldT%02lu:%02lu:%02lu", long(tms.year), long(tms.month),
                       long(tms.day), (unsigned long)tms.hour, (unsigned long)tms.minute,
                       (unsigned long)tms.second);
    std::string s = sz;
    if (dFrac > 0.0) {
        // Tries one digit more each time until the sum matches. For a fraction of 0.25, one digit
        // gives "0.2", which does not read back, and two give "0.25", which does. Around 1.7e9
        // seconds neighbouring doubles lie about 2.4e-7 apart, so few digits are normally enough.
        for (int cDigits = 1; cDigits <= 17; ++cDigits) {
            char szFrac[32];
            qel::FormatBounded(szFrac, sizeof szFrac, "%.*f", cDigits, dFrac);
            // One digit of 0.96 prints as "1.0"; taking its ".0" would lose nearly a second, so
            // the next length is tried.
            if (szFrac[0] != '0') continue;  // rounded up to 1.0
            if (WithFraction(dWhole, szFrac + 2, size_t(cDigits)) == rt || cDigits == 17) {
                // Skips the leading 0, so that "0.25" adds ".25" to the seconds.
                s += szFrac + 1;
                break;
            }
        }
    }
    *pText = s + "Z";
    return true;
}

namespace {

// Reads exactly n digits and moves p past them. The terminating NUL is no digit, so a short text
// stops the loop at its end; *pv is set only when all n were there.
bool Digits(const char*& p, int n, long* pv)
{
    long v = 0;
    for (int i = 0; i < n; ++i, ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
    }
    *pv = v;
    return true;
}

}  // namespace

// The syntax is checked first, from left to right, then the calendar, then the range. *prt is
// written only at the very end, so a failure leaves it alone.
bool ParseTime(const char* psz, REALTIME* prt, std::string* pWhy)
{
    // Stores the reason, if the caller wants one, and returns false, so that each check can fail
    // in a single return statement.
    auto why = [&](const char* pszReason) {
        if (pWhy) *pWhy = pszReason;
        return false;
    };
    if (!psz) return why("no time");
    const char* p = psz;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    long y, mo, d, h = 0, mi = 0, s = 0;
    // The || chain ends at the first mismatch. That matters for short texts: *p++ may step over
    // the NUL, but p is not read after that.
    if (!Digits(p, 4, &y) || *p++ != '-' || !Digits(p, 2, &mo) || *p++ != '-' || !Digits(p, 2, &d))
        return why("not a date YYYY-MM-DD");
    const char* pDigits = nullptr;
    size_t cDigits = 0;
    if (*p == 'T') {
        ++p;
        if (!Digits(p, 2, &h) || *p++ != ':' || !Digits(p, 2, &mi) || *p++ != ':' || !Digits(p, 2, &s))
            return why("not a time of day hh:mm:ss");
        if (*p == '.') {
            pDigits = ++p;
            while (*p >= '0' && *p <= '9') ++p;
            cDigits = size_t(p - pDigits);
            if (cDigits == 0) return why("no digits after the decimal point");
        }
    }
    // A time with neither Z nor an offset keeps 0 here and is therefore read as UTC.
    long lOffset = 0;
    if (*p == 'Z') {
        ++p;
    } else if (*p == '+' || *p == '-') {
        const long sign = *p++ == '-' ? -1 : 1;
        long oh, om;
        if (!Digits(p, 2, &oh) || *p++ != ':' || !Digits(p, 2, &om) || oh > 23 || om > 59)
            return why("not a zone offset +hh:mm");
        // The offset is local time minus UTC, so it is subtracted below. 01:30:00+02:00 gives 5400
        // - 7200 = -1800 seconds of the day, which is 23:30 UTC on the day before.
        lOffset = sign * (oh * 3600 + om * 60);
    }
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    if (*p) return why("text after the time");
    static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested before it indexes kDays, so the order of these tests matters. February
    // passes with 29 days here and the leap year rule follows. Second 60 is let through for leap
    // seconds: 23:59:60 becomes 86400, the same value as the next midnight.
    if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || h > 23 || mi > 59 || s > 60)
        return why("not a calendar date and time");
    if (mo == 2 && d == 29 && !((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return why("not a calendar date and time");
    // A coarse limit on the year alone; the exact end, 2^32 seconds, falls in February 2106 and is
    // tested on the sum below.
    if (y < 1970 || y > 2106) return why("outside the years 1970 to 2106");
    TMS tms{};
    tms.year = LONG(y);
    tms.month = LONG(mo);
    tms.day = LONG(d);
    // Whole seconds of the day go through the calendar; the second, zone and fraction are added.
    const double dDay = TmeStructToRealTime(&tms);
    // Zero is a real result for 1970-01-01 alone; for any other date it is taken as a failed
    // conversion.
    if (dDay == 0.0 && !(y == 1970 && mo == 1 && d == 1)) return why("outside the years 1970 to 2106");
    const double dWhole = dDay + double(h * 3600 + mi * 60 + s - lOffset);
    // Digits after the 30th are dropped, because WithFraction has no room for them and they are
    // far below a double's precision.
    const double rt = pDigits ? WithFraction(dWhole, pDigits, cDigits > 30 ? 30 : cDigits) : dWhole;
    // The zone can move a valid date out of range: 1970-01-01T00:00:00+01:00 gives -3600 and fails
    // here. Written as !(rt >= 0.0), the test would refuse NaN too.
    if (!(rt >= 0.0) || rt >= 4294967296.0) return why("outside the years 1970 to 2106");
    *prt = rt;
    return true;
}

// ----- texts ------------------------------------------------------------------------------------

std::string FieldText(const char* p, size_t cb)
{
    std::string s;
    // The field need not hold a NUL; cb bounds the search.
    const size_t n = strnlen(p, cb);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            s += '?';
        } else if (c == '\r') {
            s += '\n';  // parsers turn CR into LF: keep the text the same both ways
        } else if (c >= 0x7F && c < 0xA0) {
            s += '?';  // DEL and the C1 controls: not for XML text
        } else if (c >= 0xA0) {
            // ISO 8859-1 values equal the Unicode code points, so two bytes are enough for 0xA0 to
            // 0xFF. 0xE9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
            s += char(0xC0 | (c >> 6));
            s += char(0x80 | (c & 0x3F));
        } else {
            s += char(c);
        }
    }
    return s;
}

std::string CodeText(const char* p, size_t cb)
{
    std::string s = FieldText(p, cb);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

namespace {

// The next character of a UTF-8 text; malformed bytes count as one character each (0xFFFD).
uint32_t NextChar(const std::string& t, size_t& i)
{
    const unsigned char c = static_cast<unsigned char>(t[i++]);
    if (c < 0x80) return c;
    // The lead byte tells how many continuation bytes follow; a continuation byte in lead position
    // gives -1. At least one byte has been consumed by then, so loops over NextChar come to an
    // end.
    int n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    if (n < 0) return 0xFFFD;
    // The mask keeps the lead byte's value bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. 0xC3 0xA9 gives 3, then (3 << 6) | 0x29 = 0xE9.
    uint32_t u = c & (0x3F >> n);
    for (int k = 0; k < n; ++k) {
        // The byte that does not fit is left in place, and the next call starts with it, so a
        // broken sequence does not swallow the character after it.
        if (i >= t.size() || (static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) return 0xFFFD;
        u = (u << 6) | (static_cast<unsigned char>(t[i++]) & 0x3F);
    }
    return u;
}

}  // namespace

bool PutField(char* p, size_t cb, const std::string& text)
{
    if (cb == 0) return text.empty();
    size_t o = 0, i = 0;
    // One byte stays free for the NUL. With cb 3, "ABC" is stored as "AB" and the result is false.
    while (i < text.size() && o + 1 < cb) {
        const uint32_t u = NextChar(text, i);
        p[o++] = u <= 0xFF ? char(u) : '?';
    }
    const bool fAll = i >= text.size();
    // The whole rest is cleared, not just one byte, so nothing of an earlier, longer text stays in
    // the record.
    for (size_t k = o; k < cb; ++k) p[k] = '\0';
    return fAll;
}

size_t FieldLength(const std::string& text)
{
    size_t n = 0;
    // Counts with NextChar, the same way PutField consumes the text, so a length of at most cb - 1
    // means that PutField will not cut.
    for (size_t i = 0; i < text.size(); ++n) NextChar(text, i);
    return n;
}

std::string IdSegment(const std::string& text)
{
    // A lone "~" cannot come from any other text, since a tilde itself is written as "~7E".
    if (text.empty()) return "~";
    static const char kHex[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '(' || c == ')') {
            s += char(c);
        } else {
            // Works on bytes, not characters: a blank becomes "~20", and a two-byte UTF-8
            // character becomes two such groups.
            s += '~';
            s += kHex[c >> 4];
            s += kHex[c & 15];
        }
    }
    return s;
}

std::string FromIdSegment(const std::string& text)
{
    if (text == "~") return "";
    std::string s;
    // Accepts upper case digits only, the form that IdSegment writes; -1 marks anything else.
    auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '~') {
            // One bad group returns the whole input as it came, never a half-decoded text, so ids
            // made elsewhere pass through unchanged.
            if (i + 2 >= text.size() || hex(text[i + 1]) < 0 || hex(text[i + 2]) < 0) return text;
            s += char(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            // Skips the two digits; the loop's own step skips the tilde.
            i += 2;
        } else {
            s += text[i];
        }
    }
    return s;
}

std::string Hash::Hex() const
{
    char sz[24];
    // Zero-padded to 16 digits, so that the ids built from it have a fixed width.
    qel::FormatBounded(sz, sizeof sz, "%016llx", (unsigned long long)h);
    return sz;
}

// ----- documents --------------------------------------------------------------------------------

const char* LocalName(const pugi::xml_node& n)
{
    // The result points into the node's own name, so it is valid no longer than the document.
    const char* psz = n.name();
    const char* pColon = std::strrchr(psz, ':');
    return pColon ? pColon + 1 : psz;
}

pugi::xml_node Child(const pugi::xml_node& n, const char* pszLocal)
{
    // Looks at direct children only and skips text and comments. Without a match the node returned
    // is empty and tests as false.
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && std::strcmp(LocalName(c), pszLocal) == 0) return c;
    return {};
}

const char* ChildText(const pugi::xml_node& n, const char* pszLocal)
{
    pugi::xml_node c = Child(n, pszLocal);
    // An element that is present but empty gives "", a missing one null, so callers can tell the
    // two apart.
    return c ? c.child_value() : nullptr;
}

ULONG LoadInput(PCSZ pszIn, std::vector<char>* pData)
{
    const bool fStdin = std::strcmp(pszIn, "-") == 0;
    qel::File f;
    if (!fStdin) {
        f = qel::File(pszIn, "rb");
        if (!f) return Fail(IO_ERR_XML_OPEN, "%s: cannot be opened: %s", pszIn, std::strerror(errno));
    }
    FILE* pf = fStdin ? stdin : f.get();
    pData->clear();
    char ach[65536];
    for (;;) {
        size_t n = std::fread(ach, 1, sizeof ach, pf);
        // fread returns 0 both at the end and on an error; ferror after the loop tells which it
        // was.
        if (n == 0) break;
        // Tested before the block is added, so the buffer does not grow past the limit. On failure
        // it still holds what was read so far.
        if (pData->size() + n > IO_XML_MAX_BYTES)
            return Fail(IO_ERR_XML_READ, "%s: larger than %u bytes", pszIn, unsigned(IO_XML_MAX_BYTES));
        pData->insert(pData->end(), ach, ach + n);
    }
    if (std::ferror(pf)) return Fail(IO_ERR_XML_READ, "%s: cannot be read: %s", pszIn, std::strerror(errno));
    return 0;
}

unsigned long LineOf(const std::vector<char>& data, ptrdiff_t offset)
{
    unsigned long line = 1;
    for (ptrdiff_t i = 0; i < offset && size_t(i) < data.size(); ++i)
        if (data[size_t(i)] == '\n') ++line;
    return line;
}

unsigned long LineOf(const std::vector<char>& data, const pugi::xml_node& n)
{
    ptrdiff_t off = n.offset_debug();
    // 0 means that the line is unknown; real lines start at 1.
    return off < 0 ? 0 : LineOf(data, off);
}

ULONG ParseDocument(std::vector<char>& data, PCSZ pszName, pugi::xml_document* pDoc)
{
    if (data.empty()) return Fail(IO_ERR_XML_SYNTAX, "%s: empty, not an XML document", pszName);
    // The document's strings point into data, so data must not be resized or changed while the
    // document is in use.
    pugi::xml_parse_result r =
        pDoc->load_buffer_inplace(data.data(), data.size(), pugi::parse_default, pugi::encoding_auto);
    if (r.status == pugi::status_out_of_memory) return Fail(IO_ERR_XML_MEMORY, "%s: out of memory", pszName);
    if (!r)
        return Fail(IO_ERR_XML_SYNTAX, "%s: line %lu: not well-formed XML: %s", pszName, LineOf(data, r.offset),
                    r.description());
    return 0;
}

namespace {

// pugixml's write() has no result, so the first short write is remembered in fFailed and later
// blocks are dropped. SaveDocument has to look at the flag after save().
struct FileWriter : pugi::xml_writer {
    FILE* pf;
    bool fFailed = false;
    explicit FileWriter(FILE* p) : pf(p) {}
    void write(const void* data, size_t size) override
    {
        if (!fFailed && std::fwrite(data, 1, size, pf) != size) fFailed = true;
    }
};

}  // namespace

ULONG SaveDocument(const pugi::xml_document& doc, PCSZ pszOut)
{
    const unsigned flFormat = pugi::format_indent;
    if (std::strcmp(pszOut, "-") == 0) {
        FileWriter w(stdout);
        doc.save(w, "  ", flFormat, pugi::encoding_utf8);
        // The stream is buffered, so a full disk or closed pipe may show only at the flush.
        if (w.fFailed || std::fflush(stdout) != 0)
            return Fail(IO_ERR_XML_WRITE, "standard output: cannot be written: %s", std::strerror(errno));
        return 0;
    }
    // The temporary file lies beside the target, so the rename stays within one file system and a
    // reader sees either the old document or the complete new one.
    const std::string tmp = std::string(pszOut) + ".tmp";
    qel::File f(tmp.c_str(), "wb");
    if (!f) return Fail(IO_ERR_XML_OPEN, "%s: cannot be created: %s", tmp.c_str(), std::strerror(errno));
    FileWriter w(f.get());
    doc.save(w, "  ", flFormat, pugi::encoding_utf8);
    const bool fFailed = w.fFailed || std::fflush(f.get()) != 0;
    // Close() stands first so that it runs even when writing has already failed; the file has to
    // be closed before it is removed or renamed.
    if (f.Close() != 0 || fFailed) {
        // Kept aside because remove() may change errno before the message is made.
        const int e = errno;
        std::remove(tmp.c_str());
        return Fail(IO_ERR_XML_WRITE, "%s: cannot be written: %s", pszOut, std::strerror(e));
    }
    if (std::rename(tmp.c_str(), pszOut) != 0) {
        const int e = errno;
        std::remove(tmp.c_str());
        return Fail(IO_ERR_XML_WRITE, "%s: cannot be replaced: %s", pszOut, std::strerror(e));
    }
    return 0;
}

}  // namespace qelxml
