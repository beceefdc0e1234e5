// Process-wide start-up state: verbosity mask, task name and the memory manager's mutex.
#include "base/common.h"

#include <cstdio>

namespace {
char szBaseTaskName[] = "QELBASE";
}

// Everything is reported until BaseInit chooses Error, Warning and Info.
QEL_API ULONG flVerbosity = 0xFFFF;
QEL_API PSZ pszTaskName = szBaseTaskName;
QEL_API ULONG mtxsemMemory = qel::kSemMemoryHandle;

extern "C" QEL_API void BaseInit(void)
{
    flVerbosity = SEV_ERROR | SEV_WARNING | SEV_INFO;
    pszTaskName = szBaseTaskName;
    ULONG rc = SemCreateMutex(&mtxsemMemory, 0, 0, 0);
    if (rc != 0) std::printf("Error creating Memory mutex sem %ld\n", (long)(LONG)rc);
}

extern "C" QEL_API void BaseSetVerbosity(ULONG flNewVerbosity) { flVerbosity = flNewVerbosity; }
