// qel station: a station's line of a station file, decoded, and its gain at a frequency.
#include "files.h"
#include "info.h"
#include "options.h"
#include "qel.h"
#include "status.h"
#include "report_sink.h"

#include "qelacq.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>
#include <unistd.h>

using namespace qeltool;

namespace {

const char kStationHelp[] =
    "usage: qel station lookup [--responses DIR] FILE CODE [FREQ]\n"
    "       qel station info [--json] FILE...\n"
    "\n"
    "info lists the channels of station files with their coordinates and response names (the\n"
    "summary of qel info; --json as qel info --json).\n"
    "\n"
    "Finds the line of channel CODE in station file FILE and prints its decoded fields. With\n"
    "FREQ, also prints the channel's gain at that frequency: its response file (the response\n"
    "name followed by .rsp) interpolated at FREQ and scaled by the response factor.\n"
    "\n"
    "CODE   the channel as station.location.channel (ABC.00.BHZ), or the 10 characters that\n"
    "       start the line (station 5, location 2, channel 3, blank-padded).\n"
    "-r, --responses DIR\n"
    "       look for response files in DIR (by default in the current directory).\n";

// The 10-character code of the station file from "STA.LO.CHA" or from the code itself.
bool MakeCode(const char* pszArg, char achCode[11])
{
    // Starting from blanks means the copies below need no padding of their own. "ABC.00.BHZ"
    // becomes "ABC  00BHZ": station at offset 0, location at 5, channel at 7.
    std::memset(achCode, ' ', 10);
    achCode[10] = '\0';
    const char* pDot1 = std::strchr(pszArg, '.');
    if (!pDot1) {
        // Without a dot the argument is taken as the code itself. A shorter one is padded on the
        // right, so "ABC" becomes ABC and seven blanks.
        size_t n = std::strlen(pszArg);
        if (n == 0 || n > 10) return false;
        std::memcpy(achCode, pszArg, n);
        return true;
    }
    const char* pDot2 = std::strchr(pDot1 + 1, '.');
    // Exactly two dots are required: "ABC.BHZ" and "A.B.C.D" are both refused.
    if (!pDot2 || std::strchr(pDot2 + 1, '.')) return false;
    size_t cSta = size_t(pDot1 - pszArg), cLoc = size_t(pDot2 - pDot1 - 1), cCha = std::strlen(pDot2 + 1);
    // Only the station must be non-empty. "ABC..BHZ" is accepted and leaves the location blank,
    // giving ABC, four blanks and BHZ. The upper limits keep each copy inside its own field.
    if (cSta == 0 || cSta > 5 || cLoc > 2 || cCha > 3) return false;
    std::memcpy(achCode, pszArg, cSta);
    std::memcpy(achCode + 5, pDot1 + 1, cLoc);
    std::memcpy(achCode + 7, pDot2 + 1, cCha);
    return true;
}

std::string Trimmed(const char* p, size_t n)
{
    // The fields of the code are not terminated one by one, hence the explicit length. An
    // all-blank field, such as an absent location, becomes an empty string.
    std::string s(p, n);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

int Lookup(int argc, char** argv)
{
    const char* pszDir = nullptr;
    std::vector<char*> pos;
    qeltool::Options o("station", argc, argv, 0);
    while (o.Next()) {
        if (o.IsOperand())
            pos.push_back(const_cast<char*>(o.Arg()));
        else if (o.Value("--responses", 'r', &pszDir)) {
        } else
            return o.Unknown();
    }
    if (o.Failed()) return o.Status();
    // The count is taken before the closing null is added, so argc covers operands only. The data
    // pointer is fetched after that push_back, which may move the array.
    argc = int(pos.size());
    pos.push_back(nullptr);
    argv = pos.data();
    int i = 0;
    if (argc < 2 || argc > 3) return Usage("station", "lookup needs FILE, CODE and an optional FREQ");
    char achCode[11];
    if (!MakeCode(argv[i + 1], achCode)) return Usage("station", "'%s' is not a channel code", argv[i + 1]);
    bool fGain = argc - i == 3;
    float fFrequency = 0.0f;
    if (fGain) {
        char* pEnd = nullptr;
        // strtof sets errno on a range error but does not clear it on success, so a stale value
        // would reject a good number.
        errno = 0;
        fFrequency = std::strtof(argv[i + 2], &pEnd);
        // The comparison with the start catches text with no number, and *pEnd catches a tail as
        // in "5Hz". "inf" and "nan" convert without error, so isfinite has to refuse them. Zero is
        // accepted.
        if (pEnd == argv[i + 2] || *pEnd || errno || !std::isfinite(fFrequency) || fFrequency < 0)
            return Usage("station", "'%s' is not a frequency", argv[i + 2]);
    }
    qeltool::InputFile in;
    std::string why;
    if (!in.Open(argv[i], &why)) return Fail("station", "%s: %s", qeltool::ShownName(argv[i]).c_str(), why.c_str());
    const char* pszFile = in.Path();
    // The station file is named before any change of directory.
    std::string file = pszFile;
    // The chdir to the response directory further down would make a relative name point into that
    // directory. With /data as the current directory, "net.stn" becomes "/data/net.stn". Without
    // --responses nothing changes directory and the name is left as given.
    if (pszDir && file[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) file = std::string(cwd) + "/" + file;
    }
    // Strictly less than QEL_MAXPATH, because the copy into szFileName also takes the terminating
    // null.
    if (file.size() >= QEL_MAXPATH) return Fail("station", "%s: name too long", pszFile);

    // Set up before the first Stn call, as its contents count as a sign of failure beside the
    // returned status: a report that comes with status 0 still ends the command.
    ReportSink sink;
    STNFILEINFO info{};
    std::memcpy(info.szFileName, file.c_str(), file.size() + 1);
    // Copies the ten characters without a terminator; the code is a fixed-width, blank-padded
    // field.
    std::memcpy(info.achStation, achCode, 10);
    ULONG ulStatus = StnGetStationFileInfo(&info);
    const std::string shown = qeltool::ShownName(argv[i]);
    std::string sta = Trimmed(achCode, 5), loc = Trimmed(achCode + 5, 2), cha = Trimmed(achCode + 7, 3);
    // The reader reports a channel it does not find as a read failure naming the code.
    if ((ulStatus || !sink.Empty()) && sink.LastError() == ERR_READ)
        return Fail("station", "%s: no channel %s.%s.%s in the file", shown.c_str(), sta.c_str(), loc.c_str(),
                    cha.c_str());
    // Has to follow the ERR_READ case, which it would otherwise swallow, losing the clearer
    // message about the missing channel.
    if (ulStatus || !sink.Empty())
        return Fail("station", "%s: %s", shown.c_str(), sink.Empty() ? "lookup failed" : sink.LastMessage().c_str());

    std::printf("channel:   %s.%s.%s\n", sta.c_str(), loc.c_str(), cha.c_str());
    std::printf("latitude:  %.4f\n", double(info.fLatitude));
    std::printf("longitude: %.4f\n", double(info.fLongitude));
    std::printf("elevation: %.1f\n", double(info.fElevation));
    std::printf("response:  %s (%s.rsp)\n", info.szResponse, info.szResponse);
    std::printf("factor:    %g\n", double(info.fResponseFactor));
    std::printf("values:   ");
    for (float f : info.afValue) std::printf(" %g", double(f));
    std::printf("\nvalue:     %u\n", unsigned(info.usValue));

    if (fGain) {
        // Response files are looked up in the current directory, so --responses works by moving
        // the process there. This comes after the station file has been read and its fields
        // printed; a bad directory therefore fails with those lines already on standard output.
        if (pszDir && chdir(pszDir) != 0) return Fail("station", "%s: %s", pszDir, std::strerror(errno));
        float fGainValue = 0.0f;
        ulStatus = StnGetStationResponse(achCode, fFrequency, 0.0, file.c_str(), &fGainValue);
        // The sink was empty when the first lookup passed its checks, so anything in it now comes
        // from the gain calculation. ERR_OPEN gets its own message because it can name the
        // response file and the directory searched.
        if ((ulStatus || !sink.Empty()) && sink.LastError() == ERR_OPEN)
            return Fail("station", "%s.rsp: the response file of %s.%s.%s cannot be opened%s%s", info.szResponse,
                        sta.c_str(), loc.c_str(), cha.c_str(), pszDir ? " in " : "", pszDir ? pszDir : "");
        if (ulStatus || !sink.Empty())
            return Fail("station", "%s: %s", shown.c_str(), sink.Empty() ? "response failed" : sink.LastMessage().c_str());
        std::printf("gain at %g: %g\n", double(fFrequency), double(fGainValue));
    }
    return kOk;
}

// The channels of station files, as qel info summarises them.
int Info(int argc, char** argv)
{
    std::vector<const char*> files;
    bool fJson = false;
    qeltool::Options o("station", argc, argv, 2);
    while (o.Next()) {
        if (o.IsOperand())
            files.push_back(o.Arg());
        else if (o.Flag("--json", 'j'))
            fJson = true;
        else
            return o.Unknown();
    }
    if (o.Failed()) return o.Status();
    if (files.empty()) return Usage("station", "missing FILE");
    // JSON output takes the whole list in one call; the loop below serves only the text form.
    if (fJson) return qeltool::info::PrintJsonSummaries("station", files, "station file");
    // A file that fails is reported and skipped, and the rest are still printed. Later successes
    // do not reset the status, so one bad file among many still gives a failing exit status.
    int status = kOk;
    for (size_t k = 0; k < files.size(); ++k) {
        qeltool::InputFile in;
        qeltool::info::Summary s;
        std::string why;
        // Verdict runs only if the file was opened, and both use the same why, so the message
        // below serves either failure.
        if (!in.Open(files[k], &why) || !qeltool::info::Verdict(in.Path(), "station file", &why, &s, files[k])) {
            status = Fail("station", "%s: %s", qeltool::ShownName(files[k]).c_str(), why.c_str());
            continue;
        }
        if (k) std::printf("\n");
        s.PrintText(stdout);
    }
    return status;
}

// The two actions get their arguments differently. Lookup receives an array already moved past the
// command and action words and parses from index 0; Info receives the full array and starts its
// options at index 2. Changing one call means changing the matching index.
int RunStation(int argc, char** argv)
{
    if (argc < 2) return Usage("station", "missing action (lookup or info)");
    if (std::strcmp(argv[1], "lookup") == 0) return Lookup(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "info") == 0) return Info(argc, argv);
    return Usage("station", "unknown action '%s'", argv[1]);
}

}  // namespace

QEL_COMMAND("station", "station files: the channels (info), a channel's line and its gain (lookup)", kStationHelp, RunStation);
