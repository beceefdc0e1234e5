// Library version of libqelio.
#include "include/qelio.h"

extern "C" PCSZ IoVersion(void) { return QEL_IO_VERSION; }
