// qel info: INI files (a first line "[ word ]").
#include "info.h"

#include <cstring>

namespace {

using namespace qeltool::info;

bool Match(const Input& in)
{
    const char* p = reinterpret_cast<const char*>(in.head.data());
    const char* end = p + in.head.size();
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
    if (p >= end || *p != '[') return false;
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    // A first line longer than the head is judged by the part that was read.
    if (!eol) eol = end;
    // The bracket must close on the same line; "[ a" followed by a line with "]" does not match.
    const char* close = static_cast<const char*>(std::memchr(p, ']', size_t(eol - p)));
    if (!close) return false;
    // A zero byte in the line means binary data that merely begins with '['.
    for (const char* q = p; q < eol; ++q)
        if (*q == '\0') return false;
    return true;
}

bool Describe(const Input& in, Summary& out, std::string* pwhy)
{
    INIFILE* pini = IniOpen(in.path.c_str(), INI_READ);
    if (!pini) {
        *pwhy = "cannot be parsed (a key without '=', an unreadable word or more than " +
                std::to_string(INI_MAXENTRIES) + " entries)";
        return false;
    }
    uint64_t cSections = 0, cKeys = 0, cTopKeys = 0;
    std::vector<std::string> titles;
    for (ULONG i = 0; i < pini->cEntries; ++i) {
        const INIENTRY& e = pini->aentry[i];
        if (e.fSection) {
            ++cSections;
            // Only the first 20 titles are kept, as copies, so they can still be used after
            // IniClose. With 25 sections the list shows 20 titles and then " ...".
            if (titles.size() < 20) titles.push_back(e.pszName);
        } else {
            ++cKeys;
            // Keys met before the first section belong to no section and are also counted apart.
            if (cSections == 0) ++cTopKeys;
        }
    }
    IniClose(pini);
    out.Int("entries", cSections + cKeys);
    out.Int("sections", cSections);
    out.Int("keys", cKeys);
    if (cTopKeys) out.Int("top_level_keys", cTopKeys);
    std::string list;
    for (const std::string& t : titles) list += (list.empty() ? "" : " ") + t;
    if (cSections > titles.size()) list += " ...";
    if (!list.empty()) out.Str("section_titles", list);
    return true;
}

}  // namespace

QEL_INFO_PROBE(70, "INI file", Match, Describe);
