// Failed window and graphics calls and critical errors, handed to the error reporting.
#include "qelpm.h"

#include <cstdio>
#include <cstdlib>

namespace {

// A result of 0 counts as failure and is reported only if flVerbosity has all the bits of
// SEV_ERROR. The result is handed back unchanged either way, so a call can be wrapped where it
// stands. The popup for critical errors takes its own path and does not depend on the verbosity.
ULONG Report(PCSZ pszFile, ULONG ulLine, ULONG ulResult, ULONG ulError)
{
    if (ulResult != 0) return ulResult;
    ULONG ulLink = 0;
    if ((flVerbosity & SEV_ERROR) == SEV_ERROR) {
        ErrPutError(nullptr, 0.0, SEV_ERROR, ulError, pszFile, ulLine, &ulLink, "%lu : %s",
                    (unsigned long)WinGetLastError(1), "No error text available");
        ErrClearError(ulLink);
    }
    return ulResult;
}

}  // namespace

extern "C" QEL_API ULONG ErrWinError(PCSZ pszFile, ULONG ulLine, ULONG ulResult)
{
    return Report(pszFile, ulLine, ulResult, ERR_WIN);
}

extern "C" QEL_API ULONG ErrGpiError(PCSZ pszFile, ULONG ulLine, ULONG ulResult)
{
    return Report(pszFile, ulLine, ulResult, ERR_GPI);
}

// Returns 0 unless the user picks Cancel, which ends the process with exit code 1.
extern "C" QEL_API ULONG ErrDisplayPopup(PCSZ pszText)
{
    ULONG r = WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, pszText ? pszText : "", "Critical Error", 0,
                            MB_SYSTEMMODAL | MB_ERROR | MB_OKCANCEL);
    if (r == MBID_ERROR) {  // no display: the text still reaches someone
        fprintf(stderr, "Critical Error: %s\n", pszText ? pszText : "");
        return 0;
    }
    if (r == MBID_CANCEL) exit(1);
    return 0;
}
