// Options and store reading shared by the waveform formats of qel export and qel import.
#ifdef QEL_HAVE_IO
#include "exchange_wave.h"
#include "qel.h"
#include "settings.h"
#include "timearg.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qeltool::wave {

namespace {

// Turns the command line of a waveform format into Options and loads store windows for the
// exports. ParseOptions takes its starting window from the settings, lets the arguments override
// it and checks the result as a whole. ReadWindow then uses that window for one store at a time.
// Both print their own error messages, so callers only have to pass on a status.
bool Number(const char* text, ULONG* pul)
{
    char* end = nullptr;
    // strtoull reports overflow through errno and does not clear it on success, so a value left
    // from an earlier call would reject a good number.
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
    // Refuses empty text, trailing characters as in "12k", and 4294967296, one above the largest
    // ULONG accepted; *pul is then left as it was.
    if (!*text || *end || errno || v > 0xFFFFFFFFull) return false;
    *pul = ULONG(v);
    return true;
}

}  // namespace

// Returns true when o is ready for use; on false the message is out and the caller returns *pexit.
// The bits in accepted select the option groups a command knows, while -o and file names are taken
// for all. A repeated option keeps its last value.
bool ParseOptions(const char* command, int argc, char** argv, unsigned accepted, Options& o, int* pexit)
{
    // A day of 100 Hz samples takes 35 MB of tracked memory; a failed allocation is an error of
    // the command, not the end of the process.
    MemSetLimits(0xF0000000u, 0xFFFFFFFFu, FALSE);
    const QELSETTINGS& cfg = Settings();
    // Must come before the loop, so that --start and --end replace the settings' times.
    if (cfg.Start[0]) o.start = SettingsTime(cfg.Start);
    if (cfg.End[0]) o.end = SettingsTime(cfg.End);
    auto usage = [&](const char* fmt, const char* arg) {
        *pexit = Usage(command, fmt, arg);
        return false;
    };
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const bool fValue = i + 1 < argc;
        auto is = [&](const char* name, unsigned kind) { return std::strcmp(a, name) == 0 && (accepted & kind); };
        // The names differ at index 2, 's' against 'e', which selects the field to set.
        if ((is("--start", kWindow) || is("--end", kWindow)) && fValue) {
            REALTIME t;
            std::string why;
            if (!ParseTimeArg(argv[i + 1], &t, &why)) return usage("bad time: %s", why.c_str());
            (a[2] == 's' ? o.start : o.end) = t;
            ++i;
        } else if (is("--network", kWindow) && fValue) {
            o.network = argv[++i];
            if (o.network.empty() || o.network.size() > 2) return usage("--network '%s': a code of one or two characters", o.network.c_str());
        } else if (is("--encoding", kEncoding) && fValue) {
            const char* e = argv[++i];
            if (!std::strcmp(e, "steim1")) o.encoding = IO_ENC_STEIM1;
            else if (!std::strcmp(e, "steim2")) o.encoding = IO_ENC_STEIM2;
            else if (!std::strcmp(e, "int32")) o.encoding = IO_ENC_INT32;
            else return usage("--encoding '%s': steim1, steim2 or int32", e);
        } else if (is("--record", kEncoding) && fValue) {
            ULONG n = 0;
            // A power of two shares no bit with its predecessor: 4096 & 4095 is 0, but 3000 & 2999
            // is 2992. Zero would pass that test and is stopped by the lower limit.
            if (!Number(argv[++i], &n) || n < 256 || n > 8192 || (n & (n - 1)))
                return usage("--record '%s': a power of two from 256 to 8192", argv[i]);
            o.record = n;
        } else if (is("--format", kAscii) && fValue) {
            const char* f = argv[++i];
            if (!std::strcmp(f, "tspair")) o.ascii = IO_ASCII_TSPAIR;
            else if (!std::strcmp(f, "slist")) o.ascii = IO_ASCII_SLIST;
            else if (!std::strcmp(f, "csv")) o.ascii = IO_ASCII_CSV;
            else return usage("--format '%s': tspair, slist or csv", f);
        } else if (is("--store", kStore) && fValue) {
            const char* s = argv[++i];
            if (!std::strcmp(s, "xring")) o.store = IO_STORE_XRING;
            else if (!std::strcmp(s, "packets")) o.store = IO_STORE_PACKETS;
            else return usage("--store '%s': xring or packets", s);
        } else if (is("--size", kStore) && fValue) {
            if (!Number(argv[++i], &o.size)) return usage("--size '%s': a number of bytes", argv[i]);
        } else if (std::strcmp(a, "-o") == 0 && fValue) {
            o.output = argv[++i];
        } else if (a[0] == '-' && a[1]) {
            // A lone "-" has no second character and so goes on to the file names. An option such
            // as --record in last place fails its fValue test above and ends here, where it is
            // told that it needs a value.
            return usage(fValue || std::strncmp(a, "--", 2) ? "unknown option '%s'" : "option '%s' needs a value", a);
        } else {
            o.files.push_back(a);
        }
    }
    // The usage helper always passes one string to the format, so messages without a value end in
    // %s and get an empty one.
    if (o.files.empty()) return usage("missing FILE%s", "");
    // Checked after the loop because either end may come from the settings or from an argument, in
    // any order. Equal times pass.
    if (o.end < o.start) return usage("the window ends before it starts%s", "");
    return true;
}

// The caller owns the returned wave and releases it with IoFreeWave. Null means the error has been
// printed already, so the caller only records the failure.
IOWAVE* ReadWindow(const char* command, const std::string& path, const Options& o)
{
    IOWAVE* pw = nullptr;
    if (ULONG rc = IoReadStore(path.c_str(), o.start, o.end, o.network.c_str(), &pw)) {
        Fail(command, "%s (%u)", IoGetErrorText(), rc);
        return nullptr;
    }
    return pw;
}

}  // namespace qeltool::wave
#endif
