/*
 * qelio.h - the qel exchange-formats library.
 *
 * The field's standard formats in and out of the stores and analysis files: miniSEED, SAC and
 * ASCII time series for waveforms; QuakeML for events, picks and solutions; FDSN StationXML for
 * stations and responses. Built on libmseed and pugixml; links libqelacq and libqelbase.
 *
 * Every function returns 0 or one of the IO_ERR_* numbers below; records handed out come from
 * the tracked allocator and are freed by the documented call.
 */
#ifndef QELIO_H
#define QELIO_H

#include "qelacq.h"

QEL_EXTERN_C_BEGIN

/* Library version, "MAJOR.MINOR.PATCH" (static text). */
QEL_API PCSZ IoVersion(void);

QEL_EXTERN_C_END

/* ---------------------------------------------------------------------------------------------
 * Waveforms: miniSEED, SAC, ASCII (iowave)
 * ------------------------------------------------------------------------------------------- */

/* ---------------------------------------------------------------------------------------------
 * Events and stations: QuakeML, StationXML (ioxml)
 * ------------------------------------------------------------------------------------------- */

#endif /* QELIO_H */
