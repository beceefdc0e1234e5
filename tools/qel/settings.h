// The qel tool's own settings: a described record, read from an INI file given with --config.
//
//   [ qel ]
//
//   [ Qel ]
//     Format = "json"
//     Start = "2023-11-14_23:00:00"
//     End = "2023-11-14_23:30:00"
//     TailLines = 20
//     Progress = TRUE
#pragma once
#include "qelbase.h"

#include <string>

namespace qeltool {

struct QELSETTINGS {
    CHAR Format[8];      // default output of `qel info`: "text" or "json"
    CHAR Start[32];      // default window start of the extract actions, empty for none
    CHAR End[32];        // default window end, empty for none
    ULONG TailLines;     // packets `qel rbf tail` shows first
    BOOL Progress;       // progress lines on a terminal
};

extern const SDSC sdscQELSETTINGS;
extern const FDSC fdscQELSETTINGS;  // the root: section "Qel"

// The built-in values.
QELSETTINGS DefaultSettings();

// The settings in force: the built-in values, or those of the --config file.
const QELSETTINGS& Settings();

// Reads an INI file into the settings in force. False with the reason on failure: the file
// cannot be opened or parsed, it has no [Qel] section, or a value is not of its kind.
bool LoadSettings(const char* pszFile, std::string* pwhy);

// Checks a settings record; false with the reason for the first bad value.
bool CheckSettings(const QELSETTINGS& s, std::string* pwhy);

// The default window bound of the settings (0.0 when unset).
REALTIME SettingsTime(const char* psz);

}  // namespace qeltool
