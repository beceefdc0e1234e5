// Printing: there is no printer on this platform, so every entry point does nothing.
#include "qelpm.h"

extern "C" QEL_API void PrtOpenPrinter(ULONG, ULONG) {}
extern "C" QEL_API void PrtNewPage(ULONG) {}
extern "C" QEL_API void PrtClosePrinter(ULONG) {}
extern "C" QEL_API void PrtPrintWindow(ULONG, ULONG, ULONG, ULONG, ULONG) {}
