// Choosing a file with the library's open dialog.
#include "tools/qelview/choose_file.h"

#include "qelpm.h"

#include <cstdio>

namespace qelview {

bool ChooseFile(HWND hwndOwner, const char* pszTitle, const char* pszStartDir, const char* pszMask, std::string* pPath)
{
    char szFile[QEL_MAXPATH];
    snprintf(szFile, sizeof szFile, "%s", pszMask ? pszMask : "*");
    if (!DlgOpenFile(hwndOwner, pszTitle ? pszTitle : "Open File", pszStartDir, szFile)) return false;
    if (pPath) *pPath = szFile;
    return true;
}

}  // namespace qelview
