// Line-oriented tokenizer for configuration and command files.
#include "base/common.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>


namespace {

// Reads a text input one buffered line at a time and takes words, numbers, quoted text and
// patterns from it. ReadLine fills the line buffer, drops comments and position markers on the
// way, and leaves pchPos at the first text. NextItem moves pchPos over blanks and calls ReadLine
// when the line is used up, so items may be spread over lines. Position, line count and comment
// state live in the PRS handle, which PrsStartParse creates with a line already loaded and
// PrsEndParse_ destroys.
constexpr size_t kKeywordChars = 127; // words compared with keywords, discarded pattern words

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char* SkipBlanks(char* p)
{
    while (IsBlank(*p)) ++p;
    return p;
}

// Letters and digits are tested before szDelimiters, so listing one there does not make it end a
// word.
bool IsWordLetter(const PRS* pprs, char c)
{
    if (c == '\0' || IsBlank(c)) return false;
    if (std::isalnum(static_cast<unsigned char>(c))) return true;
    return std::strchr(pprs->szDelimiters, c) == nullptr;
}

// Without PRS_CASE, two letters also match when they differ in bit 0x20 alone: 'A' (0x41) and 'a'
// (0x61). The isalpha test keeps pairs such as '[' and '{', which differ by the same bit, apart.
bool CharEq(const PRS* pprs, char a, char b)
{
    if (a == b) return true;
    if (pprs->flPrsOptions & PRS_CASE) return false;
    return std::isalpha(static_cast<unsigned char>(a)) && (a ^ b) == 0x20;
}

// The comment style: only the single values remove comments.
ULONG CommentStyle(const PRS* pprs)
{
    ULONG s = pprs->flPrsOptions & 0x0F;
    return s == PRS_COMMENT_C || s == PRS_COMMENT_HASH || s == PRS_COMMENT_REM ? s : 0;
}

// fInComment: inside a block comment, or in the rest of a line comment that the line buffer
// cut (the pieces of a long line come one by one, each counted as a line).
constexpr ULONG kInBlockComment = 1;
constexpr ULONG kInLineComment = 2;

// Rebuilds the line from the text outside C comments; false when the line is dropped. A "//"
// comment in a piece that the buffer cut goes on in the next piece.
bool RemoveCComments(PRS* pprs, bool fCut)
{
    char* line = pprs->szLine;
    if (!*line) return false;
    char kept[PRS_CB_LINE];
    size_t o = 0;
    auto keep = [&](const char* from, const char* to) {
        size_t n = size_t(to - from);
        std::memcpy(kept + o, from, n); // kept never outgrows the line it comes from
        o += n;
    };
    char* p = SkipBlanks(line);
    const char* lead = line;
    while (*p) {
        if (pprs->fInComment) {
            char* end = std::strstr(p, "*/");
            if (!end) {
                p += std::strlen(p);
                break;
            }
            p = end + 2;
            pprs->fInComment = 0;
            continue;
        }
        // Whichever comment starts first decides: a "//" inside a block comment is part of it,
        // and a "/*" after a "//" is part of the line comment.
        char* slash = std::strstr(p, "//");
        char* open = std::strstr(p, "/*");
        if (slash && (!open || slash < open)) {
            keep(p, slash);
            if (fCut) pprs->fInComment = kInLineComment;
            break;
        }
        if (!open) {
            keep(p, p + std::strlen(p));
            break;
        }
        keep(p, open);
        p = open + 2;
        pprs->fInComment = kInBlockComment;
    }
    // Blanks between or after comments are no text: such a line is dropped like a blank line.
    size_t iText = 0;
    while (iText < o && IsBlank(kept[iText])) ++iText;
    // Returning here leaves fInComment as set above, so a dropped line can still open or close a
    // comment for the next one.
    if (iText == o) return false;
    // Keep the line's indentation in front of the kept text.
    size_t cLead = size_t(SkipBlanks(line) - lead);
    // kept was collected from behind the indentation, so indentation plus kept text is never
    // longer than the original line and fits the buffer.
    std::memmove(line + cLead, kept, o);
    line[cLead + o] = '\0';
    return true;
}

// The tests stop at the first mismatch, so a string shorter than three characters is not read past
// its terminator.
bool IsRem(const char* p)
{
    return (p[0] == 'R' || p[0] == 'r') && (p[1] == 'E' || p[1] == 'e') && (p[2] == 'M' || p[2] == 'm');
}

// A position marker: # number "name". Sets the line number and the file name.
void ReadMarker(PRS* pprs)
{
    const char* p = pprs->szLine + 1;
    while (*p == ' ' || *p == '\t') ++p;
    char* end = nullptr;
    unsigned long n = std::strtoul(p, &end, 10);
    // Without digits after the '#' the count stays as it was; likewise the file name stays when no
    // quote follows.
    if (end != p) pprs->ulLineNumber = ULONG(n);
    const char* q = std::strchr(end ? end : p, '"');
    if (!q) return;
    ++q;
    size_t i = 0;
    // The name ends at the closing quote, at the end of the line or when szFileName is full, with
    // one byte kept for the terminator.
    for (; q[i] && q[i] != '"' && i + 1 < sizeof pprs->szFileName; ++i) pprs->szFileName[i] = q[i];
    pprs->szFileName[i] = '\0';
}

// Reads lines until one is accepted; false at the end of the input.
bool ReadLine(PRS* pprs)
{
    const ULONG style = CommentStyle(pprs);
    for (;;) {
        if (!pprs->fpInput || !std::fgets(pprs->szLine, sizeof pprs->szLine, pprs->fpInput)) {
            // The buffer is emptied and pchPos set to it, so code that looks at the current line
            // after the end finds an empty string.
            pprs->szLine[0] = '\0';
            pprs->pchPos = pprs->szLine;
            pprs->fEndOfFile = 1;
            return false;
        }
        ++pprs->ulLineNumber;
        size_t n = std::strlen(pprs->szLine);
        // fgets fills the buffer without reaching a newline when a line is too long. This must be
        // worked out before the line ends are stripped below, since afterwards a cut line and a
        // whole one look alike.
        const bool fCut = n + 1 == sizeof pprs->szLine && pprs->szLine[n - 1] != '\n';
        while (n && (pprs->szLine[n - 1] == '\n' || pprs->szLine[n - 1] == '\r')) pprs->szLine[--n] = '\0';
        if (style != 0 && pprs->fInComment == kInLineComment) {
            // The rest of a comment line: dropped, up to the piece that ends the line.
            if (!fCut) pprs->fInComment = 0;
            continue;
        }
        char* first = SkipBlanks(pprs->szLine);
        // Under PRS_COMMENT_HASH a line starting with '#' is dropped here, before the marker test
        // below could see it.
        if ((style == PRS_COMMENT_HASH && *first == '#') || (style == PRS_COMMENT_REM && IsRem(first))) {
            if (fCut) pprs->fInComment = kInLineComment;
            continue;
        }
        // Only the C style drops blank lines here; in the other styles they are accepted and
        // NextItem steps over them.
        if (style == PRS_COMMENT_C && !RemoveCComments(pprs, fCut)) continue;
        if ((pprs->flPrsOptions & PRS_MARKERS) && pprs->szLine[0] == '#') {
            ReadMarker(pprs);
            continue;
        }
        pprs->pchPos = SkipBlanks(pprs->szLine);
        return true;
    }
}

// Moves to the next item: over blanks and empty lines. False at the end of the input.
bool NextItem(PRS* pprs)
{
    if (pprs->fEndOfFile) return false;
    for (;;) {
        pprs->pchPos = SkipBlanks(pprs->pchPos);
        if (*pprs->pchPos) return true;
        if (!ReadLine(pprs)) return false;
    }
}

// Length of the word at p.
size_t WordLength(const PRS* pprs, const char* p)
{
    size_t n = 0;
    while (IsWordLetter(pprs, p[n])) ++n;
    return n;
}

// Copies the word at the next item (cut to cbBuf - 1) and moves past all of it.
bool GetWord(PRS* pprs, char* buf, size_t cbBuf)
{
    // Emptied first, so the caller gets an empty string even when the input has ended.
    if (buf && cbBuf) buf[0] = '\0';
    if (!NextItem(pprs)) return false;
    // The length is 0 at a delimiter: the call then returns true with an empty word and pchPos
    // stays on the delimiter.
    size_t n = WordLength(pprs, pprs->pchPos);
    if (buf && cbBuf) {
        size_t c = n < cbBuf - 1 ? n : cbBuf - 1;
        std::memcpy(buf, pprs->pchPos, c);
        buf[c] = '\0';
    }
    pprs->pchPos += n;
    return true;
}

// Whether the word at p (length n) is keyword or its beginning.
bool IsAbbreviation(const PRS* pprs, const char* p, size_t n, const char* kw)
{
    if (n == 0 || std::strlen(kw) < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (!CharEq(pprs, p[i], kw[i])) return false;
    return true;
}

bool GetNumber(PRS* pprs, LONG* pl)
{
    if (!NextItem(pprs)) return false;
    const char* p = pprs->pchPos;
    size_t n = (*p == '+' || *p == '-') ? 1 : 0;
    size_t d = n;
    while (std::isdigit(static_cast<unsigned char>(p[d]))) ++d;
    // A sign alone is no number; pchPos then stays on the sign.
    if (d == n) return false;
    errno = 0;
    long long v = std::strtoll(p, nullptr, 10);
    // Values out of range are clamped, not refused: 3000000000 gives 2147483647, and pchPos still
    // passes all its digits.
    if (v > INT32_MAX) v = INT32_MAX; // a 32-bit "%ld"
    if (v < INT32_MIN) v = INT32_MIN;
    if (pl) *pl = LONG(v);
    pprs->pchPos += d;
    return true;
}

bool GetHexNumber(PRS* pprs, ULONG* pul)
{
    if (!NextItem(pprs)) return false;
    const char* p = pprs->pchPos;
    // The "0x" prefix is optional: "1F" and "0x1F" both give 31. An 'x' in second place after
    // anything but '0' is refused.
    bool fPrefix = p[0] && (p[1] == 'x' || p[1] == 'X');
    const char* digits = fPrefix ? p + 2 : p;
    if (fPrefix && p[0] != '0') return false;
    if (!std::isxdigit(static_cast<unsigned char>(*digits))) return false;
    unsigned long long v = std::strtoull(digits, nullptr, 16);
    if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull; // a 32-bit "%lx"
    if (pul) *pul = ULONG(v);
    // Counted from p, not from digits, so x and X have to be accepted for the prefix to be passed
    // too.
    size_t n = 0;
    while (std::isxdigit(static_cast<unsigned char>(p[n])) || p[n] == 'x' || p[n] == 'X') ++n;
    pprs->pchPos += n;
    return true;
}

}  // namespace

extern "C" {

// A null file name selects stdin. Null is returned when the file does not open, memory runs out,
// or the input holds no acceptable line, such as an empty file.
QEL_API PRS* PrsStartParse(PCSZ pszFileName, ULONG flOptions, PCSZ pszDelimiters)
{
    qel::File file;
    FILE* fp = stdin;
    if (pszFileName) {
        file = qel::File(pszFileName, "r");
        if (!file) return nullptr;
        fp = file.get();
    }
    // ReadLine uses fInComment and ulLineNumber, which are not set here, so the block has to come
    // zeroed.
    auto* pprs = static_cast<PRS*>(MemAllocMem_(sizeof(PRS), __LINE__, __FILE__));
    if (!pprs) return nullptr;
    pprs->fpInput = fp;
    pprs->flPrsOptions = flOptions;
    qel::CopyBounded(pprs->szFileName, sizeof pprs->szFileName, pszFileName ? pszFileName : "stdin");
    qel::CopyBounded(pprs->szDelimiters, sizeof pprs->szDelimiters,
                     pszDelimiters ? pszDelimiters : PRS_DEFAULT_DELIMITERS);
    pprs->pchPos = pprs->szLine;
    if (!ReadLine(pprs)) {
        MemFreeMem_(pprs);
        return nullptr; // the file closes with its handle
    }
    // From here the handle owns the stream and PrsEndParse_ closes it; on the earlier returns
    // qel::File still does.
    file.release();
    return pprs;
}

// stdin belongs to the process and is left open.
QEL_API void PrsEndParse_(PRS* pprs)
{
    if (!pprs) return;
    if (pprs->fpInput && pprs->fpInput != stdin) std::fclose(pprs->fpInput);
    MemFreeMem_(pprs);
}

// Gives up whatever is left of the current line.
QEL_API BOOL PrsNextLine(PRS* pprs) { return pprs && !pprs->fEndOfFile && ReadLine(pprs); }

// The flag is set by a read that fails, not by using up the last line, so it can still be false
// when only blanks remain.
QEL_API BOOL PrsIsEndOfFile(PRS* pprs) { return !pprs || pprs->fEndOfFile; }

// Skips blanks but never reads on, so a caller can notice a line's end before another call crosses
// it.
QEL_API BOOL PrsIsEndOfLine(PRS* pprs)
{
    if (!pprs || pprs->fEndOfFile) return TRUE;
    pprs->pchPos = SkipBlanks(pprs->pchPos);
    return *pprs->pchPos == '\0';
}

// Does not consume the character, but may move over blanks and load further lines to reach it.
QEL_API BOOL PrsQueryChar(PRS* pprs, CHAR ch)
{
    return pprs && NextItem(pprs) && CharEq(pprs, *pprs->pchPos, ch);
}

// PrsQueryChar has left pchPos on the matching character, so one step passes it.
QEL_API BOOL PrsNextChar(PRS* pprs, CHAR ch)
{
    if (!PrsQueryChar(pprs, ch)) return FALSE;
    ++pprs->pchPos;
    return TRUE;
}

// pszWord may be null to skip the word; otherwise it needs room for PRS_CB_LINE bytes.
QEL_API BOOL PrsGetWord(PRS* pprs, PSZ pszWord)
{
    return pprs && GetWord(pprs, pszWord, PRS_CB_LINE);
}

QEL_API BOOL PrsNextWord(PRS* pprs, PCSZ pszKeyword)
{
    if (!pprs || !NextItem(pprs)) return FALSE;
    // Without a keyword, everything up to the next blank is skipped, delimiters included: "a=b c"
    // leaves "c" as the next item.
    if (!pszKeyword) {
        while (*pprs->pchPos && !IsBlank(*pprs->pchPos)) ++pprs->pchPos;
        return TRUE;
    }
    size_t n = WordLength(pprs, pprs->pchPos);
    if (!IsAbbreviation(pprs, pprs->pchPos, n, pszKeyword)) return FALSE;
    pprs->pchPos += n;
    return TRUE;
}

QEL_API BOOL PrsQueryWord(PRS* pprs, PCSZ pszKeyword)
{
    if (!pprs || !pszKeyword || !NextItem(pprs)) return FALSE;
    return IsAbbreviation(pprs, pprs->pchPos, WordLength(pprs, pprs->pchPos), pszKeyword);
}

// Returns the index of the first entry equal to the whole word; abbreviations do not count here.
// On -1 the word is not consumed, so the caller can try another table.
QEL_API LONG PrsGetKeyword(PRS* pprs, const PCSZ* apszKeywords, ULONG cKeywords)
{
    if (!pprs || !NextItem(pprs)) return -1;
    size_t n = WordLength(pprs, pprs->pchPos);
    // A longer word is compared by its first 127 characters, but is passed in full on a match.
    size_t c = n < kKeywordChars ? n : kKeywordChars;
    for (ULONG i = 0; apszKeywords && i < cKeywords; ++i) {
        const char* kw = apszKeywords[i];
        if (!kw || std::strlen(kw) != c) continue;
        size_t j = 0;
        while (j < c && CharEq(pprs, pprs->pchPos[j], kw[j])) ++j;
        if (j == c) {
            pprs->pchPos += n;
            return LONG(i);
        }
    }
    return -1;
}

QEL_API BOOL PrsGetNumber(PRS* pprs, LONG* pl) { return pprs && GetNumber(pprs, pl); }

QEL_API BOOL PrsGetHexNumber(PRS* pprs, ULONG* pul) { return pprs && GetHexNumber(pprs, pul); }

QEL_API BOOL PrsGetReal(PRS* pprs, double* pd)
{
    if (!pprs || !NextItem(pprs)) return FALSE;
    const char* p = pprs->pchPos;
    char run[64];
    size_t n = 0, c = 0;
    // The test for '\0' is needed because strchr also finds the terminator; without it the scan
    // would run past the end of the line.
    auto isReal = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || (c && std::strchr(".eE+-", c)); };
    for (; isReal(p[n]); ++n)
        if (c + 1 < sizeof run) run[c++] = p[n];
    run[c] = '\0';
    char* end = nullptr;
    double d = std::strtod(run, &end);
    // A run such as the "e" of "end" passes the character test but converts to nothing; pchPos
    // stays on it.
    if (end == run) return FALSE;
    if (pd) *pd = d;
    pprs->pchPos += n;
    return TRUE;
}

// Stays on the current line, unlike the number calls. TRUE means that the input had not ended, not
// that the text was a valid time.
QEL_API BOOL PrsGetRealTime(PRS* pprs, REALTIME* prt)
{
    if (!pprs || pprs->fEndOfFile) return FALSE;
    pprs->pchPos = SkipBlanks(pprs->pchPos);
    REALTIME rt = TmeStringToRealTime(pprs->pchPos);
    if (prt) *prt = rt;
    while (*pprs->pchPos && !IsBlank(*pprs->pchPos)) ++pprs->pchPos;
    return TRUE;
}

// Takes either the rest of the line or one or more quoted strings, which are joined: "ab" "cd"
// gives abcd. A buffer that is passed needs PRS_CB_LINE bytes.
QEL_API BOOL PrsGetSentence(PRS* pprs, PSZ pszSentence)
{
    if (pszSentence) pszSentence[0] = '\0';
    if (!pprs || !NextItem(pprs)) return FALSE;
    char scratch[PRS_CB_LINE];
    char* out = pszSentence ? pszSentence : scratch;
    size_t o = 0;
    auto put = [&](char c) {
        // Text beyond the limit is dropped without an error, while pchPos still moves over it.
        if (o + 1 < PRS_CB_LINE) out[o++] = c;
    };
    if (*pprs->pchPos != '"') {
        for (const char* p = pprs->pchPos; *p; ++p) put(*p);
        out[o] = '\0';
        // The result is ignored because the sentence is already complete; a later call reports the
        // end of the input.
        ReadLine(pprs);
        return TRUE;
    }
    for (;;) {
        // At an opening quote: copy up to the closing one, across lines.
        ++pprs->pchPos;
        for (;;) {
            char* close = std::strchr(pprs->pchPos, '"');
            if (close) {
                for (char* p = pprs->pchPos; p < close; ++p) put(*p);
                pprs->pchPos = close + 1;
                break;
            }
            for (char* p = pprs->pchPos; *p; ++p) put(*p);
            // A quote running over a line end is joined without a newline, and the next line's
            // indentation is lost because ReadLine skips it. At the end of the input the text
            // gathered so far stays in the buffer.
            if (!ReadLine(pprs)) {
                out[o] = '\0';
                return FALSE; // the input ended inside the quote
            }
        }
        out[o] = '\0';
        // Another quoted string after blanks, or at the start of the next non-empty line.
        if (!NextItem(pprs) || *pprs->pchPos != '"') break;
    }
    return TRUE;
}

// Copies the whole buffered line with its indentation, however far pchPos has moved in it, then
// loads the next one.
QEL_API BOOL PrsGetLine(PRS* pprs, PSZ pszLine)
{
    if (pszLine) pszLine[0] = '\0';
    if (!pprs || pprs->fEndOfFile) return FALSE;
    if (pszLine) qel::CopyBounded(pszLine, PRS_CB_LINE, pprs->szLine);
    ReadLine(pprs);
    return TRUE;
}

// Pattern "%w = %n" on "size = 12" stores "size" and 12. Blanks in the pattern mean nothing. On a
// mismatch, pchPos and the arguments already filled are not restored.
QEL_API BOOL PrsGetPattern(PRS* pprs, PCSZ pszPattern, ...)
{
    if (!pprs || !pszPattern) return FALSE;
    va_list ap;
    va_start(ap, pszPattern);
    BOOL fOk = TRUE;
    for (const char* q = pszPattern; *q && fOk; ++q) {
        if (IsBlank(*q)) continue;
        if (*q != '%') {
            fOk = PrsNextChar(pprs, *q);
            continue;
        }
        ++q;
        // A '-' after the '%' reads the item without storing it, and no argument may be passed for
        // it.
        bool fDiscard = *q == '-';
        if (fDiscard) ++q;
        switch (*q) {
        case 'w': {
            char word[kKeywordChars + 1];
            fOk = fDiscard ? GetWord(pprs, word, sizeof word) : GetWord(pprs, va_arg(ap, char*), PRS_CB_LINE);
            break;
        }
        case 'n': fOk = GetNumber(pprs, fDiscard ? nullptr : va_arg(ap, LONG*)); break;
        case 'x': fOk = GetHexNumber(pprs, fDiscard ? nullptr : va_arg(ap, ULONG*)); break;
        case '*':
            // "%*;" moves just past the next ';' of the current line; it needs a character after
            // the star and does not read further lines.
            if (fDiscard || !q[1] || pprs->fEndOfFile) {
                fOk = FALSE;
                break;
            }
            ++q;
            if (char* hit = std::strchr(pprs->pchPos, *q))
                pprs->pchPos = hit + 1;
            else
                fOk = FALSE;
            break;
        case '?':
            if (fDiscard || pprs->fEndOfFile || !*pprs->pchPos)
                fOk = FALSE;
            else
                ++pprs->pchPos;
            break;
        default: fOk = FALSE; break;
        }
        // A pattern ending in '%' leaves q on the terminator; the loop's ++q would step beyond it.
        if (!*q) break;
    }
    va_end(ap);
    return fOk;
}

// Works on a copy of the position, so the handle does not change and no line is loaded: the match
// has to lie in the rest of the current line. Text left after the pattern does not matter.
QEL_API BOOL PrsQueryPattern(PRS* pprs, PCSZ pszPattern)
{
    if (!pprs || !pszPattern || pprs->fEndOfFile) return FALSE;
    const char* p = pprs->pchPos;
    for (const char* q = pszPattern; *q; ++q) {
        if (IsBlank(*q)) continue;
        if (*q != '%') {
            p = SkipBlanks(const_cast<char*>(p));
            if (!*p || !CharEq(pprs, *p, *q)) return FALSE;
            ++p;
            continue;
        }
        ++q;
        switch (*q) {
        case 'w':
            p = SkipBlanks(const_cast<char*>(p));
            p += WordLength(pprs, p);
            break;
        case 'n':
            p = SkipBlanks(const_cast<char*>(p));
            while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
            break;
        case 'x':
            p = SkipBlanks(const_cast<char*>(p));
            while (std::isxdigit(static_cast<unsigned char>(*p))) ++p;
            break;
        case '*': {
            if (!q[1]) return FALSE;
            ++q;
            const char* hit = std::strchr(p, *q);
            if (!hit) return FALSE;
            p = hit + 1;
            break;
        }
        case '?':
            if (!*p) return FALSE;
            ++p;
            break;
        default: return FALSE;
        }
    }
    return TRUE;
}

// Counts accepted lines, not those dropped as comments or markers; lLine of 1 or less gives the
// first. Input that cannot seek fails before the handle is touched.
QEL_API BOOL PrsResetToLine(PRS* pprs, LONG lLine)
{
    if (!pprs || !pprs->fpInput) return FALSE;
    if (std::fseek(pprs->fpInput, 0, SEEK_SET) != 0) return FALSE;
    std::clearerr(pprs->fpInput);
    pprs->fEndOfFile = 0;
    // The old position may have been inside a comment, which would swallow lines from the start of
    // the file.
    pprs->fInComment = 0;
    pprs->ulLineNumber = 0;
    if (!ReadLine(pprs)) return FALSE;
    for (LONG i = 1; i < lLine; ++i)
        if (!ReadLine(pprs)) return FALSE;
    return TRUE;
}

// Belongs to the line now in the buffer, which may lie after the item last taken, as PrsGetLine
// and PrsGetSentence read ahead.
QEL_API ULONG PrsQueryLineNumber(PRS* pprs) { return pprs ? pprs->ulLineNumber : 0; }

// Points into the handle: it ends with PrsEndParse_, and a marker may change the text.
QEL_API PSZ PrsQueryFileName(PRS* pprs) { return pprs ? pprs->szFileName : nullptr; }

}  // extern "C"
