// String utilities.
#include "qelbase.h"

// Overwrites every chOld in the string with chNew, in place.
extern "C" QEL_API void MscReplaceChar(PSZ psz, CHAR chOld, CHAR chNew)
{
    if (!psz || chOld == '\0') return;
    for (; *psz; ++psz)
        if (*psz == chOld) *psz = chNew;
}
