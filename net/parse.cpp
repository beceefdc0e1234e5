// The parsers of what arrives from the network: SeedLink command lines and FDSN web-service
// queries (GET query strings and POST bodies). Nothing here touches a file: a request names
// channels and times, which the server matches against its own catalog.
#include "net/internal.h"

#include "base/common.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace qelnet {

namespace {

// ParseSlCommand checks the upper-cased first word against this list and then picks the argument
// rules in its own chain of tests. A verb added here needs a branch there too, or its arguments
// pass unchecked through the final return.
const char* const kVerbs[] = {"HELLO", "CAT", "STATION", "SELECT", "DATA", "FETCH", "TIME", "END", "BYE", "INFO"};

// The cast matters where char is signed: toupper is undefined for a negative value other than EOF.
std::string Upper(std::string_view s)
{
    std::string u(s);
    for (auto& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// An empty string passes, so callers for whom an empty code is wrong must test for that
// themselves. With wild false, '?' and '*' are refused and the rest stays the same.
bool CodeChars(std::string_view s, bool wild)
{
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || (wild && (c == '?' || c == '*')) || c == '-' ||
              c == '.'))
            return false;
    return true;
}

// *pok is only ever set to false, so the caller starts it at true and may share one flag between
// several calls. After a bad escape the text decoded so far comes back and is of no use.
std::string Decode(std::string_view s, bool* pok)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%') {
            auto hex = [](char c) {
                return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            };
            // An escape cut off by the end of the text gives -1 for the missing digit, so "%4" at
            // the end is refused and nothing is read past the view.
            int a = i + 1 < s.size() ? hex(s[i + 1]) : -1, b = i + 2 < s.size() ? hex(s[i + 2]) : -1;
            if (a < 0 || b < 0) {
                *pok = false;
                return out;
            }
            // "%2C" gives 2 * 16 + 12 = 44, a comma. Lists are split after decoding, so an escaped
            // comma separates codes just as a plain one does.
            out += char(a * 16 + b);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Empty pieces are kept: "BHZ," gives "BHZ" and "", and an empty text gives one empty piece. The
// caller can then refuse a stray comma rather than lose it silently.
std::vector<std::string> SplitList(const std::string& v)
{
    std::vector<std::string> out;
    size_t p = 0;
    // With <= rather than <, the empty piece after a final comma still gets its turn. When no
    // comma is left, q is the size and p becomes size + 1, which ends the loop.
    while (p <= v.size()) {
        size_t q = v.find(',', p);
        if (q == std::string::npos) q = v.size();
        out.push_back(v.substr(p, q - p));
        p = q + 1;
    }
    return out;
}

// *pd is written only on success, so a refused value leaves the default in Query as it was. Both
// limits are themselves allowed.
bool Number(const std::string& v, double lo, double hi, double* pd)
{
    if (v.empty() || v.size() > 32) return false;
    char* end = nullptr;
    double d = std::strtod(v.c_str(), &end);
    // A character left over after the number refuses it, as the 'k' in "12km". The isfinite test
    // is needed because strtod also reads "inf" and "nan", and a NaN would pass both range
    // comparisons.
    if (*end || !std::isfinite(d) || d < lo || d > hi) return false;
    *pd = d;
    return true;
}

// One key=value of a query: false with the reason naming the parameter.
bool Apply(const std::string& service, const std::string& key, const std::string& value, Query* pq, Selection* psel,
           std::string* pwhy)
{
    // Returns false in every case, so that it can stand in a return or after || and set the reason
    // on the way. The echoed value is cut to 64 bytes to keep the message short.
    auto bad = [&](const char* what) {
        *pwhy = "parameter '" + key + "': " + what + " ('" + value.substr(0, 64) + "')";
        return false;
    };
    // Replaces the list rather than adding to it: when a parameter is repeated the last one
    // counts, and the codes of a POST selection line displace those copied from the common
    // parameters.
    auto codes = [&](std::vector<std::string>* pv, size_t maxLen, bool loc) {
        pv->clear();
        for (auto& c : SplitList(value)) {
            // "--" is turned into the empty code before the checks below, which let an empty code
            // through for locations only. "--,00" thus becomes the two patterns "" and "00".
            if (loc && c == "--") c.clear();
            if (c.size() > maxLen || !CodeChars(c, true) || (c.empty() && !loc)) return bad("not a code or pattern");
            if (pv->size() >= 100) return bad("more than 100 codes");
            // One bare "*" makes the whole list unrestricted, which is stored as an empty list.
            // Codes before it are dropped and codes after it are not looked at.
            if (c == "*" ) { pv->clear(); return true; }
            pv->push_back(c);
        }
        return true;
    };
    // Both callers lower-case the key first, so these comparisons need only one spelling. Values
    // keep their case, since codes are matched case-sensitively.
    if (key == "net" || key == "network") return codes(&psel->net, 8, false);
    if (key == "sta" || key == "station") return codes(&psel->sta, 8, false);
    if (key == "loc" || key == "location") return codes(&psel->loc, 8, true);
    if (key == "cha" || key == "channel") return codes(&psel->cha, 8, false);
    if (key == "starttime" || key == "start" || key == "endtime" || key == "end") {
        int64_t us;
        // The time is parsed into a local first, so that a bad one leaves the selection's window
        // untouched. The first letter of the key is enough to tell the two ends apart, as only
        // these four keys get here.
        if (!ParseIsoTime(value, &us)) return bad("not a time of the form 2024-01-02T03:04:05.000000");
        (key[0] == 's' ? psel->start : psel->end) = us;
        return true;
    }
    if (key == "nodata") {
        if (value != "204" && value != "404") return bad("must be 204 or 404");
        // The text has already been found to be one of two numbers, so atoi cannot fail here.
        pq->nodata = std::atoi(value.c_str());
        return true;
    }
    if (key == "format") {
        // The allowed formats hang on the service: "text" is good for station but refused for
        // event, and "miniseed" belongs to dataselect alone.
        const bool ok = service == "dataselect" ? value == "miniseed" : service == "station" ? value == "xml" || value == "text"
                                                                                                 : value == "xml";
        if (!ok) return bad("not a format this service writes");
        pq->format = value;
        return true;
    }
    // These parameters are checked for form at most and change nothing in Query; a request that
    // carries them is accepted, and its result is the same as without them.
    if (service == "dataselect") {
        if (key == "quality") {
            if (value != "D" && value != "R" && value != "Q" && value != "M" && value != "B") return bad("not D, R, Q, M or B");
            return true;
        }
        if (key == "minimumlength") {
            double d;
            if (!Number(value, 0, 1e9, &d)) return bad("not a number of seconds");
            return true;
        }
        if (key == "repository") return true;
        if (key == "longestonly") {
            if (value != "true" && value != "false") return bad("not true or false");
            return true;
        }
    }
    if (service == "station") {
        if (key == "level") {
            if (value != "network" && value != "station" && value != "channel" && value != "response")
                return bad("not network, station, channel or response");
            pq->level = value;
            return true;
        }
        if (key == "includerestricted" || key == "includeavailability" || key == "matchtimeseries") {
            if (value != "true" && value != "false") return bad("not true or false");
            return true;
        }
    }
    if (service == "station" || service == "event") {
        // Takes the numbers that are checked for range but not kept. In the lines below, Number
        // stores its result only when it returns true, and bad runs only when it returns false.
        double d;
        if (key == "minlatitude" || key == "minlat") return Number(value, -90, 90, &pq->minlat) || bad("not a latitude");
        if (key == "maxlatitude" || key == "maxlat") return Number(value, -90, 90, &pq->maxlat) || bad("not a latitude");
        if (key == "minlongitude" || key == "minlon") return Number(value, -180, 180, &pq->minlon) || bad("not a longitude");
        if (key == "maxlongitude" || key == "maxlon") return Number(value, -180, 180, &pq->maxlon) || bad("not a longitude");
        if (key == "startbefore" || key == "startafter" || key == "endbefore" || key == "endafter") {
            int64_t us;
            return ParseIsoTime(value, &us) || bad("not a time");
        }
        if (key == "latitude" || key == "lat") return Number(value, -90, 90, &d) || bad("not a latitude");
        if (key == "longitude" || key == "lon") return Number(value, -180, 180, &d) || bad("not a longitude");
        if (key == "minradius" || key == "maxradius") return Number(value, 0, 180, &d) || bad("not a distance in degrees");
        if (key == "updatedafter") {
            int64_t us;
            return ParseIsoTime(value, &us) || bad("not a time");
        }
        (void)d;
    }
    if (service == "event") {
        if (key == "minmagnitude" || key == "minmag") return Number(value, -20, 20, &pq->minmag) || bad("not a magnitude");
        if (key == "maxmagnitude" || key == "maxmag") return Number(value, -20, 20, &pq->maxmag) || bad("not a magnitude");
        if (key == "eventid") {
            if (value.empty() || value.size() > 200) return bad("empty or too long");
            pq->eventid = value;
            return true;
        }
        if (key == "magnitudetype" || key == "catalog" || key == "contributor") {
            // Here wildcards are refused, unlike in the network, station, location and channel
            // codes.
            if (value.size() > 64 || !CodeChars(value, false)) return bad("not a name");
            return true;
        }
        if (key == "orderby") {
            if (value != "time" && value != "time-asc" && value != "magnitude" && value != "magnitude-asc")
                return bad("not time, time-asc, magnitude or magnitude-asc");
            return true;
        }
        if (key == "includeallorigins" || key == "includeallmagnitudes" || key == "includearrivals") {
            if (value != "true" && value != "false") return bad("not true or false");
            return true;
        }
        if (key == "limit" || key == "offset") {
            double d;
            return Number(value, 0, 1e9, &d) || bad("not a count");
        }
        if (key == "mindepth" || key == "maxdepth") {
            double d;
            return Number(value, -100, 10000, &d) || bad("not a depth in km");
        }
    }
    *pwhy = "unknown parameter '" + key.substr(0, 64) + "'";
    // Reached also by a key that belongs to another service: "level" is known to station, but in a
    // dataselect query it ends here.
    return false;
}

// Only a window with both ends given can fail. Equal times pass, and an end left at its INT64
// limit counts as open.
bool CheckWindow(const Selection& s, std::string* pwhy)
{
    if (s.start != INT64_MIN && s.end != INT64_MAX && s.end < s.start) {
        *pwhy = "parameter 'endtime': before starttime";
        return false;
    }
    return true;
}

}  // namespace

// Strips the line end, splits at blanks, looks up the verb and then checks the arguments by verb.
// On failure pcmd may already be partly filled, so only the reason is to be used. The arguments
// stay as text in the sender's case, except that of INFO.
bool ParseSlCommand(std::string_view line, SlCommand* pcmd, std::string* pwhy)
{
    // One line: its own CR LF (or a lone LF or CR) ends it; further line ends are bytes of the
    // command, refused below as control bytes.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    // The LF has to go first: in "CAT\r\n" the CR is the last byte only once the LF is off.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Measured after the line end is removed, so 256 bytes of command followed by CR LF still
    // pass.
    if (line.size() > kMaxCommandBytes) {
        *pwhy = "command longer than 256 bytes";
        return false;
    }
    pcmd->verb.clear();
    pcmd->args.clear();
    size_t p = 0;
    // Views into the caller's line; the verb and the arguments are copied into pcmd before the
    // function returns.
    std::vector<std::string_view> words;
    while (p < line.size()) {
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
        size_t q = p;
        while (q < line.size() && line[q] != ' ' && line[q] != '\t') {
            const unsigned char c = static_cast<unsigned char>(line[q]);
            if (c < 0x20 || c > 0x7E) {
                *pwhy = "a control or non-ASCII byte in the command";
                return false;
            }
            ++q;
        }
        // When the line ends in blanks the last round finds no word and q equals p, so no empty
        // word is ever stored. Later tests rely on arguments having at least one byte.
        if (q > p) words.push_back(line.substr(p, q - p));
        p = q;
    }
    if (words.empty()) {
        *pwhy = "empty command";
        return false;
    }
    // Nine words are the verb and the eight arguments that SlCommand allows.
    if (words.size() > 9) {
        *pwhy = "too many arguments";
        return false;
    }
    pcmd->verb = Upper(words[0]);
    bool known = false;
    for (const char* v : kVerbs) known = known || pcmd->verb == v;
    if (!known) {
        *pwhy = "unknown command '" + pcmd->verb.substr(0, 16) + "'";
        return false;
    }
    for (size_t i = 1; i < words.size(); ++i) pcmd->args.emplace_back(words[i]);
    const std::string& v = pcmd->verb;
    // Must follow the loop that fills args, because want and the branches below judge by this
    // count.
    const size_t n = pcmd->args.size();
    auto want = [&](size_t lo, size_t hi) {
        if (n < lo || n > hi) {
            *pwhy = v + " takes " + std::to_string(lo) + (hi > lo ? " to " + std::to_string(hi) : "") + " arguments";
            return false;
        }
        return true;
    };
    if (v == "HELLO" || v == "CAT" || v == "END" || v == "BYE") return want(0, 0);
    if (v == "STATION") {
        if (!want(1, 2)) return false;
        for (auto& a : pcmd->args)
            if (a.size() > 8 || !CodeChars(a, true)) {
                *pwhy = "STATION: not a station or network code";
                return false;
            }
        return true;
    }
    if (v == "SELECT") {
        if (!want(0, 1)) return false;
        if (n == 1) {
            // [!]LLCCC[.T]: location (two characters, '-' or '?' allowed) and channel pattern
            std::string_view a = pcmd->args[0];
            // Only the local view is shortened. The stored argument keeps its '!' and its type
            // letter for whoever carries out the command.
            if (!a.empty() && a[0] == '!') a.remove_prefix(1);
            size_t dot = a.find('.');
            std::string_view sel = a.substr(0, dot);
            // Exactly one byte may follow the first dot: in "00BHZ.D" the dot is at 5 and the size
            // is 7. "00BHZ." and "00BHZ.DE" fail, with sizes 6 and 8.
            if (dot != std::string_view::npos && (a.size() != dot + 2 || !std::isalpha(static_cast<unsigned char>(a[dot + 1])))) {
                *pwhy = "SELECT: a type after the dot is one letter";
                return false;
            }
            // The pattern may be a channel alone, as "BHZ", or have the location before it, as
            // "00BHZ".
            if (sel.size() < 3 || sel.size() > 5 || !CodeChars(sel, true)) {
                *pwhy = "SELECT: not a pattern LLCCC";
                return false;
            }
        }
        return true;
    }
    if (v == "DATA" || v == "FETCH") {
        if (!want(0, 2)) return false;
        if (n >= 1) {
            const std::string& s = pcmd->args[0];
            // Six hexadecimal digits hold just the 24 bits of a sequence number, at most FFFFFF,
            // one below kSeqModulo. Shorter numbers pass as well. "-1" is let through apart
            // because '-' is no digit.
            if (s.size() > 6 || s.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) {
                if (!(s == "-1")) {
                    *pwhy = v + ": the sequence number is six hexadecimal digits";
                    return false;
                }
            }
        }
        // Parsed only to check the form; the argument stays as text, and whoever uses it parses it
        // again.
        int64_t us;
        if (n == 2 && !ParseSeedLinkTime(pcmd->args[1], &us)) {
            *pwhy = v + ": not a time of the form YYYY,MM,DD,hh,mm,ss";
            return false;
        }
        return true;
    }
    if (v == "TIME") {
        if (!want(1, 2)) return false;
        int64_t a, b;
        // b is set only when there is a second argument, so the comparison below must test n
        // before it reads b.
        if (!ParseSeedLinkTime(pcmd->args[0], &a) || (n == 2 && !ParseSeedLinkTime(pcmd->args[1], &b))) {
            *pwhy = "TIME: not a time of the form YYYY,MM,DD,hh,mm,ss";
            return false;
        }
        if (n == 2 && b < a) {
            *pwhy = "TIME: the end is before the start";
            return false;
        }
        return true;
    }
    if (v == "INFO") {
        if (!want(1, 1)) return false;
        const std::string l = Upper(pcmd->args[0]);
        if (l != "ID" && l != "STATIONS" && l != "STREAMS" && l != "CONNECTIONS" && l != "CAPABILITIES" && l != "GAPS" &&
            l != "ALL") {
            *pwhy = "INFO: not ID, STATIONS, STREAMS or CONNECTIONS";
            return false;
        }
        // Stored in upper case, so that later code can compare the level with one spelling, as
        // with the verb.
        pcmd->args[0] = l;
        return true;
    }
    return true;
}

// A GET query gives exactly one selection and a POST body one for each selection line, so on
// success there is at least one. On failure pq may be partly filled.
bool ParseQuery(std::string_view service, std::string_view text, bool fPost, Query* pq, std::string* pwhy)
{
    *pq = Query{};
    pq->service = std::string(service);
    if (service != "dataselect" && service != "station" && service != "event") {
        *pwhy = "unknown service";
        return false;
    }
    if (text.size() > kMaxQueryBytes) {
        *pwhy = "request larger than 1 MB";
        return false;
    }
    // Collects the codes and times given as parameters. For GET it is the selection itself; for
    // POST it holds the defaults that each selection line starts from.
    Selection common;
    bool any = false;
    if (!fPost) {
        size_t p = 0;
        while (p < text.size()) {
            // Split before decoding, so that an escaped "%26" stays an '&' inside a value and does
            // not start a new parameter.
            size_t q = text.find('&', p);
            if (q == std::string_view::npos) q = text.size();
            std::string_view kv = text.substr(p, q - p);
            p = q + 1;
            if (kv.empty()) continue;
            size_t eq = kv.find('=');
            bool ok = true;
            std::string key = Decode(kv.substr(0, eq), &ok);
            // Only the first '=' divides, so a value may hold more of them. Key and value share
            // the ok flag, and a bad escape in either refuses the query.
            std::string value = eq == std::string_view::npos ? std::string() : Decode(kv.substr(eq + 1), &ok);
            if (!ok) {
                *pwhy = "a bad %-escape in the query";
                return false;
            }
            for (auto& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
            // An empty value is refused even for the location; a blank location is asked for with
            // "--".
            if (eq == std::string_view::npos || value.empty()) {
                *pwhy = "parameter '" + key.substr(0, 64) + "' without a value";
                return false;
            }
            if (!Apply(pq->service, key, value, pq, &common, pwhy)) return false;
            any = true;
        }
        (void)any;
        // Checked only after the loop, because the start and the end may come in either order. An
        // empty query string also gets here and gives one selection without limits.
        if (!CheckWindow(common, pwhy)) return false;
        pq->selections.push_back(common);
        return true;
    }
    // POST: key=value lines, then "NET STA LOC CHA START END" lines.
    size_t p = 0;
    while (p < text.size()) {
        size_t q = text.find('\n', p);
        if (q == std::string_view::npos) q = text.size();
        std::string_view line = text.substr(p, q - p);
        p = q + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        // A space makes it a selection line even if it holds an '='. "level = channel" is
        // therefore split into three words and refused below.
        if (eq != std::string_view::npos && line.find(' ') == std::string_view::npos) {
            // Earlier selection lines have already copied the common values, so a parameter coming
            // after them would apply to some selections and not to others.
            if (!pq->selections.empty()) {
                *pwhy = "a parameter line after the selection lines";
                return false;
            }
            // Taken as it stands: unlike a GET query, a POST body has no '+' or %-escapes to
            // decode.
            std::string key(line.substr(0, eq)), value(line.substr(eq + 1));
            for (auto& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
            if (value.empty()) {
                *pwhy = "parameter '" + key.substr(0, 64) + "' without a value";
                return false;
            }
            if (!Apply(pq->service, key, value, pq, &common, pwhy)) return false;
            continue;
        }
        std::vector<std::string> w;
        size_t a = 0;
        // Stops at the seventh word, which is enough to know that the line has too many, however
        // long it is.
        while (a < line.size() && w.size() < 7) {
            while (a < line.size() && (line[a] == ' ' || line[a] == '\t')) ++a;
            size_t b = a;
            while (b < line.size() && line[b] != ' ' && line[b] != '\t') ++b;
            if (b > a) w.emplace_back(line.substr(a, b - a));
            a = b;
        }
        if (w.size() != 6) {
            *pwhy = "selection line '" + std::string(line.substr(0, 80)) + "' is not NET STA LOC CHA START END";
            return false;
        }
        // Tested before the new one is added, so the 1000th line is accepted and the 1001st
        // refused.
        if (pq->selections.size() >= kMaxSelections) {
            *pwhy = "more than 1000 selection lines";
            return false;
        }
        // The four codes of the line always replace the common ones, and a "*" there means any. A
        // "*" for a time instead skips Apply and so keeps the common start or end.
        Selection s = common;
        if (!Apply(pq->service, "net", w[0], pq, &s, pwhy) || !Apply(pq->service, "sta", w[1], pq, &s, pwhy) ||
            !Apply(pq->service, "loc", w[2], pq, &s, pwhy) || !Apply(pq->service, "cha", w[3], pq, &s, pwhy))
            return false;
        if (w[4] != "*" && !Apply(pq->service, "starttime", w[4], pq, &s, pwhy)) return false;
        if (w[5] != "*" && !Apply(pq->service, "endtime", w[5], pq, &s, pwhy)) return false;
        // Checked on the merged selection, since a common start may be later than the end given on
        // this line.
        if (!CheckWindow(s, pwhy)) return false;
        pq->selections.push_back(s);
    }
    // A body with only parameters, comments or blank lines is refused, whereas a GET query needs
    // no selection of its own.
    if (pq->selections.empty()) {
        *pwhy = "no selection line in the request";
        return false;
    }
    return true;
}

// Within a list one matching pattern is enough, but all four codes must match. The selection's
// times are not looked at, so the caller has to apply the window.
bool SelectionMatches(const Selection& s, const std::string& net, const std::string& sta, const std::string& loc,
                      const std::string& cha)
{
    auto any = [](const std::vector<std::string>& pats, const std::string& code) {
        // An empty list puts no limit on the code. It differs from a list holding the empty
        // pattern, which came from "--".
        if (pats.empty()) return true;
        for (const auto& p : pats)
            if (Match(p, code)) return true;
        return false;
    };
    return any(s.net, net) && any(s.sta, sta) && any(s.loc, loc) && any(s.cha, cha);
}

}  // namespace qelnet

// Checks one command without carrying it out. A null pch is allowed with a length of 0 and then
// fails as an empty command, with NET_ERR_SYNTAX rather than NET_ERR_ARGUMENT.
extern "C" ULONG NetParseSeedLinkCommand(const char* pch, ULONG cch, CHAR* pszVerb, ULONG cbVerb)
{
    qelnet::ClearFailure();
    if (!pch && cch) return qelnet::Failure(NET_ERR_ARGUMENT, "null command");
    qelnet::SlCommand c;
    std::string why;
    if (!qelnet::ParseSlCommand(std::string_view(pch ? pch : "", cch), &c, &why))
        return qelnet::Failure(NET_ERR_SYNTAX, "%s", why.c_str());
    // The verb is handed back in upper case and only if the whole command was good; a caller that
    // wants just the verdict passes null.
    if (pszVerb) qel::CopyBounded(pszVerb, cbVerb, c.verb.c_str());
    return 0;
}

extern "C" ULONG NetParseQuery(PCSZ pszService, const char* pch, ULONG cch, BOOL fPost, ULONG* pcSelections)
{
    qelnet::ClearFailure();
    if (!pszService || (!pch && cch)) return qelnet::Failure(NET_ERR_ARGUMENT, "null service or query");
    qelnet::Query q;
    std::string why;
    // The text is bounded by cch and needs no final NUL, while the service name does. With no text
    // at all a GET query succeeds with one selection and a POST fails for want of a selection
    // line.
    if (!qelnet::ParseQuery(pszService, std::string_view(pch ? pch : "", cch), fPost, &q, &why))
        return qelnet::Failure(NET_ERR_SYNTAX, "%s", why.c_str());
    // Written only on success; after a failure the caller's count is what it was before.
    if (pcSelections) *pcSelections = ULONG(q.selections.size());
    return 0;
}
