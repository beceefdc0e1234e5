// Start-up of the GUI library: its resources are registered when the library is loaded.
#include "qelpm.h"

extern "C" {
QEL_API HMODULE hmodPmDLL = 0;
}

extern "C" QEL_API void InitPM(void)
{
    EmuLoadResources_1();
    hmodPmDLL = 1;
}

extern "C" QEL_API void PmSetVerbosity(ULONG flMask) { flVerbosity = flMask; }

extern "C" QEL_API ULONG PmThreadStartup(ULONG, ULONG) { return 0; }

namespace {
__attribute__((constructor)) void LoadPM() { InitPM(); }
}  // namespace
