// The failure pattern of libqelacq's file functions, on top of QEL_REPORT: the status word first
// holds the failing status (the failing call's own status, or else the error number), then the
// report goes out with the word as its link and the word takes the sink's answer. A sink that
// answers 0, or a report the verbosity mask suppresses, would turn the failure into success, so
// the failing status is kept then.
#pragma once

#include "base/common.h"

#define ACQ_FAIL(status, sev, err, fallback, ...)                                                 \
    do {                                                                                          \
        const ULONG ulFailing_ = (fallback) ? (ULONG)(fallback) : (ULONG)(err);                   \
        (status) = ulFailing_;                                                                    \
        QEL_REPORT(status, sev, err, __VA_ARGS__);                                                \
        if ((status) == 0) (status) = ulFailing_;                                                 \
    } while (0)
