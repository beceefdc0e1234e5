// The options that the waveform formats of `qel export` and `qel import` share, and the reading
// of a window of samples from each store named on the command line.
#pragma once
#ifdef QEL_HAVE_IO
#include "qelio.h"

#include <string>
#include <vector>

namespace qeltool::wave {

struct Options {
    REALTIME start = 0.0;
    REALTIME end = 4294967296.0;
    std::string network = "XX";
    std::string output;        // -o; "-" for standard output (or input)
    ULONG encoding = IO_ENC_STEIM2;
    ULONG record = IO_RECORD_DEFAULT;
    ULONG ascii = IO_ASCII_TSPAIR;
    ULONG store = IO_STORE_XRING;
    ULONG size = 0;            // --size of a new store, 0 for the store's default
    std::vector<std::string> files;
};

// Which options a format takes, for the parser.
enum : unsigned { kWindow = 1, kEncoding = 2, kAscii = 4, kStore = 8 };

// Parses argv (argv[0] the format) into o; false after a usage message (returns via *pexit).
bool ParseOptions(const char* command, int argc, char** argv, unsigned accepted, Options& o, int* pexit);

// The samples of the window from one store; null after a message naming the file.
IOWAVE* ReadWindow(const char* command, const std::string& path, const Options& o);

}  // namespace qeltool::wave

#define QEL_WAVE_WINDOW_USAGE \
    "  --start TIME, --end TIME   the window (default: the --config file's Start and End, else\n" \
    "                             everything the store holds)\n" \
    "  --network NN               the network code where the station description has none\n" \
    "                             (default XX)\n"
#endif
