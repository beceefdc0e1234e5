// qel export mseed and qel import mseed: miniSEED 2.4 records out of the stores and back in.
#ifdef QEL_HAVE_IO
#include "exchange.h"
#include "exchange_wave.h"
#include "qel.h"
#include "timearg.h"

#include "base/common.h"

#include <cstring>

namespace {

using qeltool::wave::Options;

// Moves waveforms between the stores and miniSEED records in both directions. The two exports
// share ExportAs and differ only in their name for messages and in the record writer they pass;
// stores are read one at a time and their records follow each other in one output. Import turns
// each input file into a linked list of IOWAVE nodes and writes them one by one to the single
// store named by -o. In either direction a failure on one input sets the exit status and the loop
// goes on to the next.
const char kExportUsage[] =
    "usage: qel export mseed [OPTIONS] STORE...\n"
    "\n"
    "Writes the samples of a time window from packet rings, X-block rings or Y-files as miniSEED\n"
    "2.4 records (big-endian, quality D, blockettes 1000 and 1001), all stores into one output.\n"
    "Codes are NET.STA.LOC.CHA from each store's station description. A gap or a time tear of\n"
    "more than half a sample starts a new record.\n"
    "\n"
    QEL_WAVE_WINDOW_USAGE
    "  --encoding steim1|steim2|int32   the data encoding (default steim2)\n"
    "  --record N                 record length, a power of two from 256 to 8192 (default 4096)\n"
    "  -o FILE                    the output file, - for standard output (the default)\n"
    "TIME is one of\n" QEL_TIME_FORMS;

const char kImportUsage[] =
    "usage: qel import mseed [OPTIONS] -o STORE FILE...\n"
    "\n"
    "Reads miniSEED 2 records (any record length; Steim-1, Steim-2, INT16, INT32 and the other\n"
    "integer encodings) and miniSEED 3 records from files, - for standard input, and appends their samples to a store of\n"
    "the same channel, which is created when it does not exist yet with a station description\n"
    "built from the records' codes and rate. Records of another channel than the store's are\n"
    "refused with a message, as are samples not after the newest the store holds.\n"
    "\n"
    "  --store xring|packets      the kind of a new store: X-block ring (default) or packet ring\n"
    "                             (packets carry times to 1/10000 s and the digitiser's rates)\n"
    "  --size BYTES               the file size of a new store (default: the store's default)\n"
    "  -o STORE                   the store to append to or create\n";

const char kExport3Usage[] =
    "usage: qel export mseed3 [OPTIONS] STORE...\n"
    "\n"
    "Writes the samples of a time window from packet rings, X-block rings or Y-files as FDSN\n"
    "miniSEED 3 records: FDSN source identifiers (FDSN:NET_STA_LOC_B_S_SS), times to the\n"
    "microsecond, a CRC-32C in each record. qel import mseed reads them.\n"
    "\n"
    QEL_WAVE_WINDOW_USAGE
    "  --encoding steim1|steim2|int32   the data encoding (default steim2)\n"
    "  --record N                 the longest record, a power of two from 256 to 8192 (default\n"
    "                             4096)\n"
    "  -o FILE                    the output file, - for standard output (the default)\n"
    "TIME is one of\n" QEL_TIME_FORMS;

// The body of both exports. The write parameter must match IoWriteMiniSeed and IoWriteMiniSeed3
// alike, so a change to its arguments has to be made in both. It gets the wave, the encoding, the
// record length, the output and a counter for the summary. Once a store has failed the status is
// not set back to kOk, even when later stores are written.
int ExportAs(const char* command, ULONG (*write)(const IOWAVE*, ULONG, ULONG, FILE*, ULONG*), int argc, char** argv)
{
    Options o;
    int exit = 0;
    if (!qeltool::wave::ParseOptions(command, argc, argv, qeltool::wave::kWindow | qeltool::wave::kEncoding, o, &exit))
        return exit;
    const bool fStdout = o.output.empty() || o.output == "-";
    // Records are binary, hence "wb": text mode would change bytes on a platform that translates
    // line ends.
    qel::File file(fStdout ? nullptr : o.output.c_str(), "wb");
    if (!fStdout && !file) return qeltool::Fail(command, "%s: cannot create: %s", o.output.c_str(), std::strerror(errno));
    FILE* pf = fStdout ? stdout : file.get();
    int status = qeltool::kOk;
    for (const std::string& path : o.files) {
        IOWAVE* pw = qeltool::wave::ReadWindow(command, path, o);
        if (!pw) {
            status = qeltool::kFail;
            continue;
        }
        ULONG records = 0;
        // The summary goes to stderr because stdout may be carrying the records themselves.
        if (ULONG rc = write(pw, o.encoding, o.record, pf, &records))
            status = qeltool::Fail(command, "%s: %s (%u)", path.c_str(), IoGetErrorText(), rc);
        else
            std::fprintf(stderr, "%s: %s.%s.%s.%s, %u segment%s, %u records\n", path.c_str(), pw->szNetwork, pw->szStation,
                         pw->szLocation, pw->szChannel, pw->cSegments, pw->cSegments == 1 ? "" : "s", records);
        // Reached after a failed write as well, so the wave is released on both paths.
        IoFreeWave(pw);
    }
    // Done even when a store has failed, since the records of the others are in the same output.
    // Close is called here for its result, as an error in writing out the last buffer would
    // otherwise go unnoticed.
    if ((fStdout ? std::fflush(stdout) : file.Close()) != 0)
        status = qeltool::Fail(command, "%s: write failed", fStdout ? "standard output" : o.output.c_str());
    return status;
}

int Export(int argc, char** argv) { return ExportAs("export mseed", IoWriteMiniSeed, argc, argv); }
int Export3(int argc, char** argv) { return ExportAs("export mseed3", IoWriteMiniSeed3, argc, argv); }

// Appends every channel of every input to one store. A refused channel costs only itself: its
// message is printed, the status becomes a failure, and the remaining channels and files are still
// tried.
int Import(int argc, char** argv)
{
    Options o;
    int exit = 0;
    if (!qeltool::wave::ParseOptions("import mseed", argc, argv, qeltool::wave::kStore, o, &exit)) return exit;
    // A store is opened by name, so "-", which means standard output to the exports, counts here
    // as no store at all.
    if (o.output.empty() || o.output == "-") return qeltool::Usage("import mseed", "missing -o STORE");
    int status = qeltool::kOk;
    for (const std::string& path : o.files) {
        const char* name = path == "-" ? "standard input" : path.c_str();
        IOWAVE* pw = nullptr;
        if (ULONG rc = IoReadMiniSeedFile(path.c_str(), &pw)) {
            status = qeltool::Fail("import mseed", "%s (%u)", IoGetErrorText(), rc);
            continue;
        }
        // One channel at a time: each goes to the store, which refuses the ones not its own.
        for (IOWAVE* w = pw; w; w = w->pNext) {
            // Cutting the link makes w a list of one, so IoWriteStore is handed this channel and
            // not the ones behind it.
            IOWAVE* next = w->pNext;
            w->pNext = nullptr;
            ULONG written = 0;
            if (ULONG rc = IoWriteStore(w, o.output.c_str(), o.store, o.size, &written))
                status = qeltool::Fail("import mseed", "%s: %s.%s.%s.%s refused: %s (%u)", name, w->szNetwork, w->szStation,
                                       w->szLocation, w->szChannel, IoGetErrorText(), rc);
            else
                std::fprintf(stderr, "%s: %s.%s.%s.%s, %u samples into %s\n", name, w->szNetwork, w->szStation,
                             w->szLocation, w->szChannel, written, o.output.c_str());
            // The link must be back before the loop steps on, because the step reads w->pNext; it
            // also makes the list whole again for IoFreeWave, which is given the head.
            w->pNext = next;
        }
        IoFreeWave(pw);
    }
    return status;
}

}  // namespace

QEL_EXPORT_FORMAT("mseed", "miniSEED 2.4 records (Steim-1, Steim-2, INT32) from the stores", kExportUsage, Export);
QEL_EXPORT_FORMAT("mseed3", "FDSN miniSEED 3 records (Steim-1, Steim-2, INT32) from the stores", kExport3Usage, Export3);
QEL_IMPORT_FORMAT("mseed", "miniSEED records into an X-block ring or a packet ring", kImportUsage, Import);
#endif
