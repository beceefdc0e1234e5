// qel export ascii: ASCII time series (TSPAIR, SLIST, CSV).
#ifdef QEL_HAVE_IO
#include "exchange.h"
#include "exchange_wave.h"
#include "qel.h"
#include "timearg.h"

#include "base/common.h"

#include <cstring>

namespace {

// Writes a time window of each store as text into one shared output. ParseOptions fills the
// options, ReadWindow loads one store as an IOWAVE, IoWriteAscii prints it and IoFreeWave releases
// it before the next store is read. A store that fails sets the exit status, and the loop goes on
// to the next. Export is reached through the list of formats, which the registrar at the end fills
// before main() runs.
const char kUsage[] =
    "usage: qel export ascii [OPTIONS] STORE...\n"
    "\n"
    "Writes the samples of a time window from each store as text: TSPAIR (time and value per\n"
    "line) or SLIST (six values a line), each segment under its line\n"
    "  TIMESERIES NET_STA_LOC_CHA_Q, N samples, R sps, TIME, FORMAT, INTEGER, Counts\n"
    "or CSV with an ISO 8601 time column and one column of values.\n"
    "\n"
    QEL_WAVE_WINDOW_USAGE
    "  --format tspair|slist|csv  the form (default tspair)\n"
    "  -o FILE                    the output file, - for standard output (the default)\n"
    "TIME is one of\n" QEL_TIME_FORMS;

int Export(int argc, char** argv)
{
    qeltool::wave::Options o;
    int exit = 0;
    if (!qeltool::wave::ParseOptions("export ascii", argc, argv, qeltool::wave::kWindow | qeltool::wave::kAscii, o, &exit))
        return exit;
    const bool fStdout = o.output.empty() || o.output == "-";
    // The name is null for standard output, so the test for a failed open applies only when a real
    // file was asked for.
    qel::File file(fStdout ? nullptr : o.output.c_str(), "w");
    if (!fStdout && !file) return qeltool::Fail("export ascii", "%s: cannot create: %s", o.output.c_str(), std::strerror(errno));
    int status = qeltool::kOk;
    for (const std::string& path : o.files) {
        IOWAVE* pw = qeltool::wave::ReadWindow("export ascii", path, o);
        if (!pw) {
            status = qeltool::kFail;
            continue;
        }
        if (ULONG rc = IoWriteAscii(pw, o.ascii, fStdout ? stdout : file.get()))
            status = qeltool::Fail("export ascii", "%s: %s (%u)", path.c_str(), IoGetErrorText(), rc);
        IoFreeWave(pw);
    }
    // Buffered text may reach the disk only now, so a full disk can first show here; the result of
    // the flush or close has to be checked before the command reports success.
    if ((fStdout ? std::fflush(stdout) : file.Close()) != 0)
        status = qeltool::Fail("export ascii", "%s: write failed", fStdout ? "standard output" : o.output.c_str());
    return status;
}

}  // namespace

QEL_EXPORT_FORMAT("ascii", "ASCII time series (TSPAIR, SLIST, CSV) from the stores", kUsage, Export);
#endif
