// The command-line parser: option tables of positional arguments, switches and switch
// arguments, filled from argc/argv, with the syntax summary, the paged help and a table dump.
#include "base/common.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace qel;

namespace {

// Parses argv against a caller's table of option records and writes the values into that table,
// while a separately allocated result carries the status and message. Parsing first answers help
// requests, then fills in the defaults, matches the mandatory records at the start of the table,
// handles the remaining words and finally checks exclusive groups. The order of records matters:
// switch arguments stand directly after their switch, and optional positional records come before
// optional switches. String values point into argv or the table, so both must outlive their use.
// The display functions print the same table as a syntax summary or a dump.
struct TypeInfo {
    const char* pszName;
    const char* pszDescription;
};
// Indexed by ulCmdType, so the entries must stay in the order of the CMD_ type values.
constexpr TypeInfo kTypes[] = {
    {"SHORT", "(integer)"},          {"USHORT", "(integer)"},
    {"BOOLEAN", "(boolean)"},        {"LONG", "(integer)"},
    {"ULONG", "(integer)"},          {"DOUBLE", "(floating point)"},
    {"STRING", "(string)"},          {"CHARACTER", "(single character)"},
    {"STRINGARRAY", "(string array)"}, {"FLOAT", "(floating point)"},
};
constexpr ULONG kTypeCount = sizeof(kTypes) / sizeof(kTypes[0]);

// A type code beyond the table gives an empty text instead of reading past the end.
const char* TypeDescription(ULONG ul) { return ul < kTypeCount ? kTypes[ul].pszDescription : ""; }

// A string array keeps its number of strings in fFlag, so for it that word does not mark a
// switch: a string array with a letter is always a switch argument.
bool MarksSwitch(const CMDOPTION& o) { return o.fFlag != 0 && o.ulCmdType != CMD_STRINGARRAY; }
// This test and the next two sort records into three kinds that do not overlap: no letter is
// positional, a letter with the flag is a switch, a letter without it is a switch argument.
bool IsSwitch(const CMDOPTION& o) { return MarksSwitch(o) && o.chSwitch != 0; }
bool IsSwitchArg(const CMDOPTION& o) { return !MarksSwitch(o) && o.chSwitch != 0; }
bool IsPositional(const CMDOPTION& o) { return o.chSwitch == 0; }

// Copies a record's fixed text fields as strings even when the table filled them completely.
std::string Field(const char* p, size_t cb) { return std::string(p, strnlen(p, cb)); }

// The whole prefix has to be present, but more may follow: "yesterday" starts with "YES", while
// "y" does not.
bool StartsNoCase(const char* word, const char* prefix)
{
    return ::strncasecmp(word, prefix, std::strlen(prefix)) == 0;
}

// What one scanf conversion produced, widened: integers as long long / unsigned long long,
// floating values as long double, anything else (texts) as raw bytes.
struct Scanned {
    // kNone means that the conversion was refused or the word did not fit it; Narrow turns that
    // into a failure.
    enum Kind { kNone, kSigned, kUnsigned, kFloat, kRaw } kind = kNone;
    long long ll = 0;
    unsigned long long ull = 0;
    long double ld = 0;
    std::vector<char> raw;
};

// Scans the word with the record's conversion into a variable of exactly the type its length
// modifier names ("%ld" into a long, "%hd" into a short, "%f" into a float), so that the value
// can then be narrowed to the record's type by value on hosts of any width and byte order.
Scanned ScanWithConversion(const char* word, const std::string& conv)
{
    Scanned r;
    // Exactly one '%' is accepted, because sscanf gets a single pointer and a second conversion
    // would write through an argument that is not there. This also refuses "%%".
    size_t pct = conv.find('%');
    if (pct == std::string::npos || conv.find('%', pct + 1) != std::string::npos) return r;
    // Steps over flags and field width to reach the length modifier, so "%5ld" yields the modifier
    // "l" and the letter 'd'.
    size_t i = pct + 1;
    while (i < conv.size() && std::strchr("-+ #0123456789*", conv[i])) ++i;
    std::string mod;
    while (i < conv.size() && std::strchr("hlLjzt", conv[i])) mod += conv[i++];
    // A '*' makes sscanf store nothing, so such a conversion could never deliver a value.
    if (i >= conv.size() || conv.find('*') != std::string::npos) return r;
    const char c = conv[i];
    // The type of pv must match the conversion, which is why the branches below declare a variable
    // for each modifier. Text after the value is not looked at: "12abc" with "%ld" gives 12.
    auto scan = [&](auto* pv) { return std::sscanf(word, conv.c_str(), pv) == 1; };
    if (c == 'd' || c == 'i') {
        bool ok = false;
        if (mod == "hh") { signed char v; ok = scan(&v); r.ll = v; }
        else if (mod == "h") { short v; ok = scan(&v); r.ll = v; }
        else if (mod.empty()) { int v; ok = scan(&v); r.ll = v; }
        else if (mod == "l") { long v; ok = scan(&v); r.ll = v; }
        else if (mod == "ll") { long long v; ok = scan(&v); r.ll = v; }
        // A modifier without a branch, such as 'j' or 'z', leaves ok false and the kind at kNone.
        if (ok) r.kind = Scanned::kSigned;
    } else if (c == 'u' || c == 'o' || c == 'x' || c == 'X') {
        bool ok = false;
        if (mod == "hh") { unsigned char v; ok = scan(&v); r.ull = v; }
        else if (mod == "h") { unsigned short v; ok = scan(&v); r.ull = v; }
        else if (mod.empty()) { unsigned v; ok = scan(&v); r.ull = v; }
        else if (mod == "l") { unsigned long v; ok = scan(&v); r.ull = v; }
        else if (mod == "ll") { unsigned long long v; ok = scan(&v); r.ull = v; }
        if (ok) r.kind = Scanned::kUnsigned;
    } else if (std::strchr("eEfFgGaA", c)) {
        bool ok = false;
        // For floating values no modifier means float and "l" means double, as sscanf defines it.
        // Storing through the wrong width would corrupt the value.
        if (mod.empty()) { float v; ok = scan(&v); r.ld = v; }
        else if (mod == "l") { double v; ok = scan(&v); r.ld = v; }
        else if (mod == "L") { long double v; ok = scan(&v); r.ld = v; }
        if (ok) r.kind = Scanned::kFloat;
    } else if ((c == 'c' || c == 's' || c == '[') && mod.empty()) {
        // A text conversion cannot store more than the word and a closing NUL, so the word's
        // length plus 8 is room enough whatever width the table gives. The zero fill also ends a
        // "%c" result, which sscanf does not terminate.
        r.raw.assign(std::strlen(word) + 8, '\0');
        if (std::sscanf(word, conv.c_str(), r.raw.data()) == 1) r.kind = Scanned::kRaw;
    }
    return r;
}

template <class T>
bool Narrow(const Scanned& s, T* pv)
{
    switch (s.kind) {
    // Converted by value, so a conversion that differs from the record's type still works: "5"
    // scanned with "%d" becomes 5.0 in a DOUBLE. A value too large for the target loses its high
    // bits: 70000 becomes 4464 in 16 bits.
    case Scanned::kSigned: *pv = T(s.ll); return true;
    case Scanned::kUnsigned: *pv = T(s.ull); return true;
    case Scanned::kFloat: *pv = T(s.ld); return true;
    // Raw text is copied up to the smaller of the two sizes; for a CHARACTER record that is the
    // first character.
    case Scanned::kRaw: std::memcpy(pv, s.raw.data(), sizeof(T) < s.raw.size() ? sizeof(T) : s.raw.size()); return true;
    default: return false;
    }
}

bool ScanValue(const char* word, const CMDOPTION& o, CMDVALUE& v)
{
    // The conversion string comes from the table and the target from the type code. Boolean,
    // string and string array records do not belong here and get false.
    const Scanned s = ScanWithConversion(word, Field(o.szConversion, sizeof o.szConversion));
    switch (o.ulCmdType) {
    case CMD_SHORT: return Narrow(s, &v.sValue);
    case CMD_USHORT: return Narrow(s, &v.usValue);
    case CMD_LONG: return Narrow(s, &v.lValue);
    case CMD_ULONG: return Narrow(s, &v.ulValue);
    case CMD_DOUBLE: return Narrow(s, &v.dValue);
    case CMD_CHARACTER: return Narrow(s, &v.chValue);
    case CMD_FLOAT: return Narrow(s, &v.fltValue);
    default: return false;
    }
}

BOOL BooleanOf(const char* word)
{
    // Other words, such as "no", "1" or "off", give FALSE, so converting a Boolean never reports a
    // format error.
    return StartsNoCase(word, "TRUE") || StartsNoCase(word, "YES") || StartsNoCase(word, "ON");
}

// A given switch's own value becomes 1, in the width of its type.
void SetGiven(CMDOPTION& o)
{
    // This marks the switch in its own record. Values that follow it on the command line go into
    // the switch argument records behind it.
    switch (o.ulCmdType) {
    case CMD_SHORT: o.uValue.sValue = 1; break;
    case CMD_USHORT: o.uValue.usValue = 1; break;
    case CMD_DOUBLE: o.uValue.dValue = 1.0; break;
    case CMD_FLOAT: o.uValue.fltValue = 1.0f; break;
    case CMD_CHARACTER: o.uValue.chValue = 1; break;
    case CMD_STRING:
    case CMD_STRINGARRAY: break;  // a pointer value keeps its default
    default: o.uValue.ulValue = 1; break;
    }
}

// The additional slot is for the null pointer at which CmdDisplayOptionStruct stops.
PSZ* NewArray(size_t c)
{
    return static_cast<PSZ*>(MemAllocMem_(ULONG((c + 1) * sizeof(PSZ)), __LINE__, __FILE__));
}

// Converts argv[*pi] (and, for string arrays, the words after it) into the record; advances *pi
// past the words taken.
bool Convert(int argc, char** argv, int* pi, CMDOPTION& o)
{
    const char* word = argv[*pi];
    switch (o.ulCmdType) {
    case CMD_BOOLEAN:
        o.uValue.fValue = BooleanOf(word);
        break;
    case CMD_STRING:
        // A word with a leading '-' is taken for a switch, not for text. An empty word is
        // accepted.
        if (word[0] == '-') return false;
        // The pointer goes straight into argv without a copy, so argv has to live as long as the
        // value is used.
        o.uValue.pszValue = argv[*pi];
        break;
    case CMD_STRINGARRAY: {
        // Takes words up to the next one that begins with '-', or to the end. For "a b c -x" end
        // stops at "-x" and three strings are stored, so a positional record behind an array gets
        // none of them.
        int end = *pi;
        while (end < argc && argv[end][0] != '-') ++end;
        // No word taken counts as an error, so an array that is converted holds at least one
        // string.
        if (end == *pi) return false;
        PSZ* apsz = NewArray(size_t(end - *pi));
        if (!apsz) return false;
        for (int k = *pi; k < end; ++k) apsz[k - *pi] = argv[k];
        // Done after the new array exists, so a failed allocation leaves the default in place.
        if (o.uValue.apszValue) MemFreeMem_(o.uValue.apszValue);  // the default's array
        o.uValue.apszValue = apsz;
        // The count takes the place of the flag; MarksSwitch excludes string arrays for this
        // reason.
        o.fFlag = ULONG(end - *pi);
        *pi = end;
        // Returns here because *pi already stands behind the last word taken; the increment below
        // would skip one more.
        return true;
    }
    default:
        if (!ScanValue(word, o, o.uValue)) return false;
        break;
    }
    // Reached only after success, so on failure *pi still points to the word at fault.
    ++*pi;
    return true;
}

bool SetDefault(CMDOPTION& o)
{
    std::string def = Field(o.szDefault, sizeof o.szDefault);
    // Clears the value first, so a result left from an earlier parse with the same table does not
    // show through.
    o.uValue = CMDVALUE{};
    if (o.ulCmdType == CMD_STRING) {
        // Points to the record's own text (terminated within the field by the table's author).
        o.uValue.pszValue = o.szDefault;
        return true;
    }
    // An empty default means a zero value. It has to be handled before ScanValue, which would fail
    // on an empty word and turn it into a bad default.
    if (def.empty()) {
        if (o.ulCmdType == CMD_DOUBLE) o.uValue.dValue = 0.0;
        if (o.ulCmdType == CMD_FLOAT) o.uValue.fltValue = 0.0f;
        if (o.ulCmdType == CMD_STRINGARRAY) o.fFlag = 0;
        return true;
    }
    switch (o.ulCmdType) {
    case CMD_BOOLEAN:
        o.uValue.fValue = BooleanOf(def.c_str());
        return true;
    case CMD_STRINGARRAY: {
        // A default string array holds the default text as its only string.
        PSZ* apsz = NewArray(1);
        if (!apsz) return false;
        // The text is not split at blanks: "a b" is one string. It stays in the record, so the
        // table must outlive the array.
        apsz[0] = o.szDefault;
        o.uValue.apszValue = apsz;
        o.fFlag = 1;
        return true;
    }
    default:
        // A default that does not fit the record's own conversion makes the whole parse end with
        // CMD_BADDEFAULT.
        return ScanValue(def.c_str(), o, o.uValue);
    }
}

// State of one parse. The table is changed in place, and argv is walked by an index that Run
// passes down to Convert and SwitchArguments.
struct Parser {
    int argc;
    char** argv;
    CMDOPTION* opt;
    ULONG n;
    CMDRESULT* res;
    // One flag per record, kept outside the table. It is set for switches and positional records,
    // not for switch arguments, and serves the tests for repeated and exclusive switches.
    std::vector<bool> given;

    // The status is either a CMD_ code or the help key of the record at fault, which lets the
    // caller show the matching topic. Callers here return straight afterwards, so the first error
    // is the one reported.
    ULONG Fail(ULONG ulStatus, const char* fmt, const char* arg = nullptr)
    {
        res->ulStatus = ulStatus;
        // The message field has room for 79 characters: longer words are cut.
        if (arg)
            FormatBounded(res->szCmdMessage, sizeof res->szCmdMessage, fmt, arg);
        else
            CopyBounded(res->szCmdMessage, sizeof res->szCmdMessage, fmt);
        return ulStatus;
    }

    // The help name of record r: arg<n>, -<letter> or <letter><n>.
    std::string HelpName(ULONG r) const
    {
        char buf[48];
        const CMDOPTION& o = opt[r];
        if (IsPositional(o)) {
            ULONG k = 0;
            // Counts the positional records up to and including r, so numbering starts at arg1 and
            // switches in between do not count.
            for (ULONG i = 0; i <= r; ++i) k += IsPositional(opt[i]);
            FormatBounded(buf, sizeof buf, "arg%i", int(k));
        } else if (IsSwitch(o)) {
            FormatBounded(buf, sizeof buf, "-%c", o.chSwitch);
        } else {
            ULONG k = 1;
            // Walks back over the run of switch arguments before r. For a switch 'f' followed by
            // two of them, the second has one before it and becomes "f2".
            for (ULONG i = r; i > 0 && IsSwitchArg(opt[i - 1]); --i) ++k;
            FormatBounded(buf, sizeof buf, "%c%u", o.chSwitch, unsigned(k));
        }
        return buf;
    }

    // The switch arguments of switch s take the words from *pi on.
    bool SwitchArguments(ULONG s, int* pi)
    {
        // The switch's arguments are the unbroken run of switch argument records after it; the
        // next switch or positional record ends the run.
        for (ULONG k = s + 1; k < n && IsSwitchArg(opt[k]); ++k) {
            // Running out of words is an error if this argument is mandatory. Otherwise it and the
            // ones behind it keep their defaults: with two optional arguments, "-o 5 -v" sets the
            // first to 5 and leaves the second.
            if (*pi >= argc || argv[*pi][0] == '-') {
                if (opt[k].fMandatory) {
                    Fail(opt[k].ulHelpKey, "Missing switch argument");
                    return false;
                }
                break;
            }
            const char* word = argv[*pi];
            if (!Convert(argc, argv, pi, opt[k])) {
                Fail(opt[k].ulHelpKey, "Format error: %s", word);
                return false;
            }
        }
        return true;
    }

    void Run()
    {
        // Help requests.
        if (argc > 1 && std::strcmp(argv[1], "-h") == 0) {
            if (argc < 3) {
                res->ulStatus = CMD_SYNTAX;
                return;
            }
            if (std::strcmp(argv[2], "full") == 0) {
                res->ulStatus = CMD_FULLHELP;
                return;
            }
            // Stands unless a record's help name matches. Case is ignored, so for -a and -A the
            // earlier record in the table answers.
            res->ulStatus = CMD_SYNTAX;
            for (ULONG r = 0; r < n; ++r)
                if (::strcasecmp(HelpName(r).c_str(), argv[2]) == 0) {
                    res->ulStatus = opt[r].ulHelpKey;
                    break;
                }
            return;
        }

        // CMD_NOARGS does not end the parse: defaults are still set, and a mandatory record then
        // replaces the status with CMD_SYNTAX.
        res->ulStatus = argc <= 1 ? CMD_NOARGS : CMD_PARSED;

        // All defaults come before the first word, so records that are not mentioned still hold a
        // value, and Convert finds a valid or null array to replace.
        for (ULONG r = 0; r < n; ++r)
            if (!SetDefault(opt[r])) {
                res->ulStatus = CMD_BADDEFAULT;
                return;
            }

        // Mandatory records at the start of the table, each against the next word.
        int i = 1;
        ULONG r = 0;
        // Covers just the unbroken run of mandatory records at the top of the table; the first
        // optional one ends it.
        while (r < n && opt[r].fMandatory) {
            if (i >= argc) {
                Fail(CMD_SYNTAX, "Missing mandatory argument.");
                return;
            }
            const char* word = argv[i];
            CMDOPTION& o = opt[r];
            // Kept because r moves on before the group is needed again.
            ULONG g = o.ulGroup;
            // Only the letter after '-' is compared, so "-verbose" also matches a switch 'v'.
            if (IsSwitch(o) && word[0] == '-' && word[1] == o.chSwitch) {
                SetGiven(o);
                given[r] = true;
                ++i;
                if (!SwitchArguments(r, &i)) return;
                while (r + 1 < n && IsSwitchArg(opt[r + 1])) ++r;
            } else if (!IsPositional(o)) {
                // Mandatory records of one group are alternatives. With -a and -b in a group and
                // the word "-b", -a does not match, r moves to -b and the same word is tried
                // again. The last alternative has nowhere to go and reports the word.
                if (o.ulGroup && r + 1 < n && opt[r + 1].ulGroup == o.ulGroup) {
                    ++r;  // try the alternative with the same word
                    continue;
                }
                Fail(CMD_SYNTAX, "Unexpected parameter: %s", word);
                return;
            } else {
                // A word starting with '-' is not ruled out here for numbers: a mandatory LONG
                // takes "-5" as its value, while among the remaining words "-5" would be looked up
                // as a switch.
                if (!Convert(argc, argv, &i, o)) {
                    Fail(o.ulHelpKey, "Error converting: %s", word);
                    return;
                }
                given[r] = true;
            }
            // The other alternatives of a satisfied group are passed over.
            ++r;
            // For example, once -a is accepted, -b of the same group is skipped and keeps its
            // default; otherwise the next word would be demanded for it.
            if (g)
                while (r < n && opt[r].ulGroup == g) ++r;
        }

        // The remaining words.
        ULONG next = r;
        while (i < argc) {
            const char* word = argv[i];
            if (word[0] == '-') {
                // The search starts at next, so switches of the leading mandatory block are no
                // longer found and count as unknown. A bare "-" matches nothing either, since a
                // switch has a letter other than NUL.
                ULONG s = next;
                while (s < n && !(IsSwitch(opt[s]) && opt[s].chSwitch == word[1])) ++s;
                if (s >= n) {
                    char letter[2] = {word[1], '\0'};
                    Fail(CMD_SYNTAX, "Unknown switch: -%s\n", letter);
                    return;
                }
                // A mandatory switch found here stands behind an optional record in the table,
                // where the loop for mandatory records did not reach it.
                if (opt[s].fMandatory) {
                    Fail(opt[s].ulHelpKey, "Invalid use of mandatory switch: %s", word);
                    return;
                }
                if (given[s]) {
                    Fail(opt[s].ulHelpKey, "Same switch specified twice: %s", word);
                    return;
                }
                SetGiven(opt[s]);
                given[s] = true;
                ++i;
                if (!SwitchArguments(s, &i)) return;
                // SwitchArguments has already moved i past the words it used, so the loop goes on
                // without another increment.
                continue;
            }
            // Too many words end up here, as do words for which the record next in line is a
            // switch.
            if (next >= n || !IsPositional(opt[next])) {
                Fail(CMD_SYNTAX, "Bad parameter: %s", word);
                return;
            }
            if (!Convert(argc, argv, &i, opt[next])) {
                Fail(opt[next].ulHelpKey, "Error converting: %s", word);
                return;
            }
            given[next] = true;
            ++next;
        }

        // Exclusive groups: the later of two given switches of one group is reported.
        for (ULONG b = 0; b < n; ++b) {
            if (!IsSwitch(opt[b]) || !opt[b].ulGroup || !given[b]) continue;
            for (ULONG a = 0; a < b; ++a)
                if (IsSwitch(opt[a]) && opt[a].ulGroup == opt[b].ulGroup && given[a]) {
                    Fail(opt[b].ulHelpKey, "Second instance of mutually exclusive switches");
                    return;
                }
        }
    }
};

// One key from standard input; a NUL (the first half of an extended key) is followed by a
// second read.
void WaitForKey()
{
    // Reads through stdio, so a terminal in line mode delivers nothing before Enter. At end of
    // input it returns at once, and output into a script does not hang.
    int c = std::fgetc(stdin);
    if (c == 0) std::fgetc(stdin);
}

size_t CountNewlines(const char* psz)
{
    size_t c = 0;
    // A null text counts as 0 lines.
    for (; psz && *psz; ++psz) c += *psz == '\n';
    return c;
}

}  // namespace

extern "C" {

QEL_API CMDRESULT* CmdParseCmdLine(int argc, char** argv, CMDOPTION* pcmdopt, ULONG cOptions)
{
    // The result belongs to the caller. Null is returned only when this allocation fails; errors
    // in the words come back as a status. String arrays are separate blocks held by the table.
    CMDRESULT* res = static_cast<CMDRESULT*>(MemAllocMem_(sizeof(CMDRESULT), __LINE__, __FILE__));
    if (!res) return nullptr;
    // Null pointers become empty input: without argv the parse sees no words, and without a table
    // a word other than a help request is a bad parameter or unknown switch.
    if (!argv) argc = 0;
    if (!pcmdopt) cOptions = 0;
    Parser p{argc, argv, pcmdopt, cOptions, res, std::vector<bool>(cOptions, false)};
    p.Run();
    return res;
}

QEL_API void CmdDisplaySyntax(FILE* pf, const CMDOPTION* pcmdopt, ULONG cOptions, PCSZ pszProgram)
{
    if (!pf) return;
    if (!pcmdopt) cOptions = 0;
    char szName[QEL_MAXPATH];
    FilGetFileNameOf(szName, pszProgram ? pszProgram : "");
    FilNameOfFileName(szName);
    std::fprintf(pf, "%s ", szName);

    // The syntax line: alternatives of a group joined by " | ", optional parts in brackets.
    std::vector<ULONG> mains;
    for (ULONG r = 0; r < cOptions; ++r)
        if (!IsSwitchArg(pcmdopt[r])) mains.push_back(r);
    // open remembers that a bracket awaits closing, continuing that the record is a further
    // alternative. A mandatory record followed by the optional pair -a and -b in one group prints
    // "Arg1 [-a | -b] ".
    bool open = false, continuing = false;
    ULONG cArgs = 0;
    for (size_t m = 0; m < mains.size(); ++m) {
        const CMDOPTION& o = pcmdopt[mains[m]];
        // The first alternative decides for its whole group whether it is shown in brackets.
        if (!continuing && !o.fMandatory) {
            std::fputs("[", pf);
            open = true;
        }
        if (IsPositional(o)) {
            std::fprintf(pf, "Arg%lu", (unsigned long)++cArgs);
        } else {
            std::fprintf(pf, "-%c", o.chSwitch);
            ULONG k = 0;
            for (ULONG a = mains[m] + 1; a < cOptions && IsSwitchArg(pcmdopt[a]); ++a)
                std::fprintf(pf, " %c%lu", pcmdopt[a].chSwitch, (unsigned long)++k);
        }
        // Alternatives must be neighbours among the main records; switch arguments between them do
        // not matter, as mains leaves them out.
        if (m + 1 < mains.size() && o.ulGroup && pcmdopt[mains[m + 1]].ulGroup == o.ulGroup) {
            std::fputs(" | ", pf);
            continuing = true;
            continue;
        }
        continuing = false;
        if (open) {
            std::fputs("] ", pf);
            open = false;
        } else {
            std::fputs(" ", pf);
        }
    }
    std::fputs("\n", pf);

    // One line per record.
    cArgs = 0;
    ULONG cSwitchArgs = 0;
    for (ULONG r = 0; r < cOptions; ++r) {
        const CMDOPTION& o = pcmdopt[r];
        std::string name = Field(o.szArgName, sizeof o.szArgName);
        const char* req = o.fMandatory ? " required" : " optional";
        char szId[32];
        if (IsPositional(o)) {
            FormatBounded(szId, sizeof szId, "  %s%lu", "  Arg", (unsigned long)++cArgs);
            std::fprintf(pf, "%-9s- %s%s argument %s\n", szId, name.c_str(), req,
                         TypeDescription(o.ulCmdType));
        } else if (IsSwitch(o)) {
            // Numbering restarts at each switch, so its arguments are listed as 1, 2 and so on,
            // matching the names "-h" accepts.
            cSwitchArgs = 0;
            FormatBounded(szId, sizeof szId, "    -%c", o.chSwitch);
            std::fprintf(pf, "%-9s- %s%s switch\n", szId, name.c_str(), req);
        } else {
            FormatBounded(szId, sizeof szId, "     %c%lu", o.chSwitch, (unsigned long)++cSwitchArgs);
            std::fprintf(pf, "%-9s-   %s%s switch argument %s\n", szId, name.c_str(), req,
                         TypeDescription(o.ulCmdType));
        }
    }
    std::fputs("\nType \"-h\" for syntax, \"-h full\" for full help, or \"-h argid\" for topical help.\n", pf);
}

QEL_API void CmdDisplayFullHelp(FILE* pf, const CMDHELP* pcmdhelp, ULONG cLinesPerPage)
{
    if (!pf || !pcmdhelp) return;
    size_t cLines = 0;
    // The table ends at the first entry whose key is 0, so a real topic cannot use that key.
    for (const CMDHELP* p = pcmdhelp; p->ulKey != 0; ++p) {
        const char* text = p->pszText ? p->pszText : "";
        size_t c = CountNewlines(text);
        // A topic is kept whole and one line is left spare. With 24 lines per page and 15 used, a
        // topic of 7 lines still fits (15 + 7 + 1 = 23), while one of 8 causes a pause. A page
        // length of 0 turns paging off.
        if (cLinesPerPage == 0 || cLines + c + 1 < cLinesPerPage) {
            std::fputs(text, pf);
            cLines += c;
            continue;
        }
        // The prompt ends in a carriage return instead of a newline, so the next output can
        // overwrite it. The flush is needed because the line is not finished.
        std::fputs("\n      ----<press any key to continue>-----\r", pf);
        std::fflush(pf);
        WaitForKey();
        // Wipes the prompt, which is exactly 42 characters wide, and returns to the start of the
        // line.
        std::fprintf(pf, "%42s\r", "");
        cLines = c;
        // Drops one leading newline, since the cursor is already on a fresh line.
        if (*text == '\n') ++text;
        std::fputs(text, pf);
    }
    std::fflush(pf);
}

// Ends the process when the last record is shown, so nothing after a call to it runs. It pauses
// for a key after each record.
QEL_API void CmdDisplayOptionStruct(FILE* pf, const CMDOPTION* pcmdopt, ULONG cOptions)
{
    if (!pf) pf = stdout;
    if (!pcmdopt) cOptions = 0;
    for (ULONG r = 0; r < cOptions; ++r) {
        const CMDOPTION& o = pcmdopt[r];
        std::fprintf(pf, "\nCMDLINE STRUCTURE %lu  ", (unsigned long)(r + 1));
        if (IsSwitch(o))
            std::fprintf(pf, "Switch %s", "\n");
        else if (IsSwitchArg(o))
            std::fprintf(pf, "Switch %s", "Argument\n");
        else
            std::fputs("CommandLine Argument\n", pf);
        std::fprintf(pf, "  Argument Name     %s\n", Field(o.szArgName, sizeof o.szArgName).c_str());
        std::fprintf(pf, "  Mandatory Flag    %s\n", o.fMandatory ? "REQ'D" : "CMD'L");
        std::fprintf(pf, "  Argument Flag     %s\n", MarksSwitch(o) ? "FLAG" : "ARG");
        std::fprintf(pf, "  Switch ID         %c\n", o.chSwitch ? o.chSwitch : ' ');
        std::fprintf(pf, "  Case Flag         %s\n", o.fCase ? "CASE" : "NOCASE");
        std::fprintf(pf, "  Exclusive Group   %lu\n", (unsigned long)o.ulGroup);
        // Shown relative to 200: key 205 prints as HLP+5. The cast to LONG makes smaller keys
        // appear negative instead of as huge unsigned numbers.
        std::fprintf(pf, "  Help Key          HLP+%ld\n", (long)(LONG)(o.ulHelpKey - 200));
        std::fprintf(pf, "  Type Code         %s\n", o.ulCmdType < kTypeCount ? kTypes[o.ulCmdType].pszName : "");
        std::fprintf(pf, "  Conversion String \"%s\"\n", Field(o.szConversion, sizeof o.szConversion).c_str());
        std::fprintf(pf, "  Default Value     %s\n", Field(o.szDefault, sizeof o.szDefault).c_str());
        std::fputs("  Assigned Value    ", pf);
        const CMDVALUE& v = o.uValue;
        switch (o.ulCmdType) {
        case CMD_SHORT: std::fprintf(pf, "%i\n", int(v.sValue)); break;
        case CMD_USHORT: std::fprintf(pf, "%hu\n", (unsigned short)v.usValue); break;
        case CMD_BOOLEAN: std::fprintf(pf, "%lu\n", (unsigned long)v.fValue); break;
        case CMD_LONG: std::fprintf(pf, "%li\n", (long)v.lValue); break;
        case CMD_ULONG: std::fprintf(pf, "%lu\n", (unsigned long)v.ulValue); break;
        case CMD_DOUBLE: std::fprintf(pf, "%lf\n", v.dValue); break;
        case CMD_STRING: std::fprintf(pf, "%s\n", v.pszValue ? v.pszValue : ""); break;
        case CMD_CHARACTER: std::fprintf(pf, "%c\n", v.chValue); break;
        case CMD_STRINGARRAY:
            // Covers both an array that was never set and one without strings; either way the line
            // is still finished.
            if (!v.apszValue || !v.apszValue[0]) {
                std::fputs("\n", pf);
                break;
            }
            for (PSZ* pp = v.apszValue; *pp; ++pp)
                std::fprintf(pf, "%s%s\n", pp == v.apszValue ? "" : "                    ", *pp);
            break;
        case CMD_FLOAT: std::fprintf(pf, "%f\n", double(v.fltValue)); break;
        default: std::fputs("Error! Unrecognized type\n", pf); break;
        }
        // Flushed before waiting, so the whole record is visible while the program is stopped.
        std::fflush(pf);
        WaitForKey();
    }
    std::fflush(pf);
    // Status 0 is returned to the system even when the table was null and nothing was printed.
    std::exit(0);
}

}  // extern "C"
