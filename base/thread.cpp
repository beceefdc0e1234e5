// Threads: a started thread runs to completion inside the call that starts it.
#include "qelbase.h"

extern "C" QEL_API ULONG ThdInitialize(ULONG) { return 0; }

extern "C" QEL_API BOOL ThdStartThreadFull(PFNTHREAD pfnThread, ULONG ulArg, ULONG, ULONG, ULONG)
{
    if (pfnThread) (void)pfnThread(ulArg);
    return TRUE;
}

extern "C" QEL_API void ThdTerminate(void) {}

extern "C" QEL_API void ThdSetPmThreadStartup(ULONG) {}
