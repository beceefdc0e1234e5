// qel export sac: SAC binary files, one per channel and segment.
#ifdef QEL_HAVE_IO
#include "exchange.h"
#include "exchange_wave.h"
#include "qel.h"
#include "timearg.h"

#include "base/common.h"

#include <cmath>
#include <cstring>
#include <sys/stat.h>

namespace {

// Writes each segment of each store's window as a SAC file of its own. Export decides first
// whether -o names a directory or a single output; in a directory FileName builds one name per
// segment from the channel codes and the first sample's time. With a single output, a count kept
// across all stores stops a second segment from overwriting the first. Waves are read and released
// store by store.
const char kUsage[] =
    "usage: qel export sac [OPTIONS] STORE...\n"
    "\n"
    "Writes the samples of a time window from each store as SAC binary files (little-endian,\n"
    "header version 6), one file per channel: NET.STA.LOC.CHA.D.YYYY.DDD.HHMMSS.SAC after the\n"
    "first sample's time. A gap or a time tear starts a file of its own.\n"
    "\n"
    QEL_WAVE_WINDOW_USAGE
    "  -o DIR|FILE                the directory for the files (default: the current one); a\n"
    "                             file name (or - for standard output) when one file results\n"
    "TIME is one of\n" QEL_TIME_FORMS;

// A segment of channel HHZ starting at 1.7e9 + 0.75 s gets a name ending in
// HHZ.D.2023.318.221320.SAC: floor drops the 0.75, and 14 November is day 318.
std::string FileName(const IOWAVE* pw, const IOSEGMENT& seg)
{
    TMS t{};
    TmeRealTimeToStruct(std::floor(double(seg.rtStart)), &t);
    char sz[96];
    qel::FormatBounded(sz, sizeof sz, "%s.%s.%s.%s.D.%04d.%03u.%02u%02u%02u.SAC", pw->szNetwork, pw->szStation,
                       pw->szLocation, pw->szChannel, int(t.year), t.dayofyear, t.hour, t.minute, t.second);
    return sz;
}

int Export(int argc, char** argv)
{
    qeltool::wave::Options o;
    int exit = 0;
    if (!qeltool::wave::ParseOptions("export sac", argc, argv, qeltool::wave::kWindow, o, &exit)) return exit;
    struct stat st{};
    // Only a directory that already exists counts as one; a path that stat cannot find is taken as
    // a file name.
    const bool fDir = o.output.empty() || (stat(o.output.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    int status = qeltool::kOk;
    ULONG files = 0;
    for (const std::string& path : o.files) {
        IOWAVE* pw = qeltool::wave::ReadWindow("export sac", path, o);
        if (!pw) {
            status = qeltool::kFail;
            continue;
        }
        for (ULONG s = 0; s < pw->cSegments; ++s) {
            // The count spans all stores, so a second store is refused just like a second segment.
            // The file already written stays, and the break leaves only the segment loop, so the
            // wave is still freed.
            if (!fDir && files > 0) {
                status = qeltool::Fail("export sac", "%s: more than one file results: give -o a directory", path.c_str());
                break;
            }
            // With -o out, where out is a directory, the file goes to out/ plus its name; without
            // -o it goes to the current directory.
            std::string name = fDir ? (o.output.empty() ? "" : o.output + "/") + FileName(pw, pw->aseg[s]) : o.output;
            const bool fStdout = name == "-";
            qel::File f(fStdout ? nullptr : name.c_str(), "wb");
            if (!fStdout && !f) {
                status = qeltool::Fail("export sac", "%s: cannot create: %s", name.c_str(), std::strerror(errno));
                break;
            }
            ULONG rc = IoWriteSac(pw, s, fStdout ? stdout : f.get());
            // Flushed or closed only after a good write, so an earlier error code is kept and not
            // replaced by IO_ERR_WRITE.
            if (rc == 0 && (fStdout ? std::fflush(stdout) : f.Close()) != 0) rc = IO_ERR_WRITE;
            if (rc) status = qeltool::Fail("export sac", "%s: %s (%u)", name.c_str(), IoGetErrorText(), rc);
            else if (!fStdout) std::fprintf(stderr, "%s: %u samples\n", name.c_str(), pw->aseg[s].cSamples);
            // Counts an output that was opened even if writing it failed; one that could not be
            // created has left the loop before this.
            ++files;
        }
        IoFreeWave(pw);
    }
    return status;
}

}  // namespace

QEL_EXPORT_FORMAT("sac", "SAC binary files, one per channel and segment, from the stores", kUsage, Export);
#endif
