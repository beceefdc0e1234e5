// The qel tool's settings record, its descriptor and its INI file.
#include "settings.h"
#include "files.h"

#include "timearg.h"

#include <cstddef>
#include <cstring>
#include <strings.h>
#include <type_traits>

namespace qeltool {

// The field names here are the INI keys: LoadSettings() checks the file's keys against this table
// and lists them from it in its error text, so a new setting needs an entry here as well as a
// member in the struct.
constinit const SDSC sdscQELSETTINGS = QEL_SDSC(QELSETTINGS, 4,
    QEL_FIELD(QELSETTINGS, Format, 1, "Format", 0, FT_STRING),
    QEL_FIELD(QELSETTINGS, Start, 2, "Start", 0, FT_STRING),
    QEL_FIELD(QELSETTINGS, End, 3, "End", 0, FT_STRING),
    QEL_FIELD(QELSETTINGS, TailLines, 4, "TailLines", 0, FT_ULONG),
    QEL_FIELD(QELSETTINGS, Progress, 5, "Progress", 0, FT_BOOL32));
constinit const FDSC fdscQELSETTINGS = QEL_FDSC(1, "Qel", 0, FT_STRUCT, 1, nullptr, &sdscQELSETTINGS);

QELSETTINGS DefaultSettings()
{
    QELSETTINGS s{};
    std::strcpy(s.Format, "text");
    s.TailLines = 10;
    s.Progress = TRUE;
    return s;
}

static QELSETTINGS& Current()
{
    // Filled on first use, so Settings() has the built-in values even when no file is ever loaded.
    static QELSETTINGS s = DefaultSettings();
    return s;
}

const QELSETTINGS& Settings() { return Current(); }

REALTIME SettingsTime(const char* psz)
{
    REALTIME rt = 0.0;
    // 0.0 stands both for an empty text and for one that cannot be read. psz must not be null.
    if (psz[0] && !ParseTimeArg(psz, &rt)) return 0.0;
    return rt;
}

bool CheckSettings(const QELSETTINGS& s, std::string* pwhy)
{
    std::string why;
    REALTIME rt;
    // The comparison is exact, so "JSON" is refused, while section and key names are matched
    // without regard to case.
    if (std::strcmp(s.Format, "text") != 0 && std::strcmp(s.Format, "json") != 0)
        why = std::string("Format '") + s.Format + "' is neither text nor json";
    else if (s.Start[0] && !ParseTimeArg(s.Start, &rt, &why))
        why = "Start: " + why;
    else if (s.End[0] && !ParseTimeArg(s.End, &rt, &why))
        why = "End: " + why;
    else if (s.TailLines == 0)
        why = "TailLines must be 1 or more";
    else if (s.Progress > 1)
        why = "Progress is TRUE or FALSE";
    if (why.empty()) return true;
    if (pwhy) *pwhy = why;
    return false;
}

bool LoadSettings(const char* pszFile, std::string* pwhy)
{
    // Never wait on a FIFO or read a device for ever.
    if (!CheckInputFile(pszFile, pwhy)) return false;
    INIFILE* pini = IniOpen(pszFile, INI_READ);
    if (!pini) {
        *pwhy = "cannot be read as an INI file (missing, no header line, or a key without '=')";
        return false;
    }
    // Start from the built-in values: keys left out keep them.
    QELSETTINGS s = DefaultSettings();
    IniRead(pini, &s, &fdscQELSETTINGS);
    // Every key of the section must be one of the settings: a misspelt key would be ignored.
    bool fSection = false, fIn = false;
    std::string unknown;
    for (ULONG i = 0; i < pini->cEntries; ++i) {
        const INIENTRY& e = pini->aentry[i];
        if (e.fSection) {
            // fIn follows the section the entries belong to, so keys of other sections are not
            // checked; fSection remembers that a Qel section was seen at all.
            fIn = strcasecmp(e.pszName, "Qel") == 0;
            fSection = fSection || fIn;
            continue;
        }
        if (!fIn || !unknown.empty()) continue;
        bool fKnown = false;
        for (ULONG k = 0; k < sdscQELSETTINGS.cFields && !fKnown; ++k)
            fKnown = strcasecmp(e.pszName, sdscQELSETTINGS.afdsc[k].pszFieldName) == 0;
        if (!fKnown) unknown = e.pszName;
    }
    // The entry names are reached through pini, so the loop has copied the unknown one into a
    // std::string before this.
    IniClose(pini);
    if (!unknown.empty()) {
        std::string keys;
        for (ULONG k = 0; k < sdscQELSETTINGS.cFields; ++k)
            keys += std::string(k ? ", " : "") + sdscQELSETTINGS.afdsc[k].pszFieldName;
        *pwhy = "unknown key '" + unknown + "' in [ Qel ] (the keys are " + keys + ")";
        return false;
    }
    if (!fSection) {
        *pwhy = "no [ Qel ] section";
        return false;
    }
    // CheckSettings() and the later readers use these arrays as C strings, so the last byte of
    // each is forced to zero. Format thus holds at most 7 characters.
    s.Format[sizeof s.Format - 1] = s.Start[sizeof s.Start - 1] = s.End[sizeof s.End - 1] = '\0';
    if (!CheckSettings(s, pwhy)) return false;
    // The settings in force change only here, after the checks, so a failed load leaves the
    // earlier ones whole.
    Current() = s;
    return true;
}

}  // namespace qeltool
