// Choosing a file with the library's open dialog, for any view of the viewer.
#pragma once

#include "qelemu.h"

#include <string>

namespace qelview {

// Runs the "Open File" dialog starting in pszStartDir (the current directory when null) with
// the mask pszMask ("*" when null). True with the chosen full path; false when cancelled. The
// current directory is the same afterwards.
bool ChooseFile(HWND hwndOwner, const char* pszTitle, const char* pszStartDir, const char* pszMask, std::string* pPath);

}  // namespace qelview
