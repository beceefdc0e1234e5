// qel xring: an X-block ring buffer's state and the samples of a time window.
#include "files.h"
#include "info.h"
#include "options.h"
#include "qel.h"
#include "status.h"
#include "progress.h"
#include "settings.h"
#include "timearg.h"

#include "base/common.h"
#include "qelacq.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Shows the state of an X-block ring buffer, or walks the blocks that overlap a time window and
// writes them as samples, as one line per block or as raw blocks. Run settles the window and the
// options and checks the file before handing it to Info or Extract, each of which opens and closes
// its own ring handle. Slots are reached by number in Info, whereas Extract leaves the order to
// RngExtractXBlockFirst and RngExtractXBlockNext. Both take block times from the stored header
// bytes through StartOf and EndOf.
const char kUsage[] =
    "usage: qel xring info [--json] FILE...\n"
    "       qel xring extract [--start TIME] [--end TIME] [--blocks | --out BLOCKS] FILE\n"
    "\n"
    "info     shows the ring's capacity, which slots hold the oldest and newest blocks, their\n"
    "         times and the channel's station description.\n"
    "extract  decodes the blocks that overlap the window into samples, one line per sample\n"
    "         with its time; --blocks prints one line per block instead, --out writes the blocks\n"
    "         as they are stored into the file BLOCKS (\"-\": standard output). The window defaults\n"
    "         to the Start and End of the --config file, else to the whole ring. TIME is one of\n"
    QEL_TIME_FORMS;

// Size of the buffer XblDecompressXBlock fills in Extract. The call passes no length, so this must
// not be smaller than the largest count one block can decode to.
constexpr size_t kMaxSamples = 3771;

using qeltool::TimeText;

// Block times are stored as big-endian doubles, so the bits are assembled in that order before
// being taken as a REALTIME; b must hold at least the block header.
REALTIME StartOf(const UCHAR* b) { return qel::DoubleFromBits(qel::LoadBE64(b + 24)); }
REALTIME EndOf(const UCHAR* b) { return qel::DoubleFromBits(qel::LoadBE64(b + 56)); }

int Info(const char* path)
{
    HRNG h = nullptr;
    if (ULONG rc = RngOpenRingBuffer(path, &h)) return qeltool::FailStatus("xring", path, rc, "an X-block ring buffer");
    RNGINFO info{};
    YFILE* pyf = nullptr;
    ULONG rc = RngGetRingBufferHeaderInfo(h, &info, &pyf);
    // The handle is already open here, so this early return has to close it itself.
    if (rc) {
        RngCloseRingBuffer(h);
        return qeltool::Fail("xring", "%s: the station description: %s", path, qeltool::StatusMessage(rc).c_str());
    }
    std::printf("file:      %s\n", path);
    std::printf("kind:      X-block ring buffer\n");
    std::printf("capacity:  %u blocks of %u bytes\n", info.ulCapacity, RNG_BLOCK_SIZE);
    if (pyf && pyf->StnInfo) {
        const STNINFO* si = pyf->StnInfo;
        std::printf("channel:   %s\n", qeltool::info::StationCode(si->StnLocChn).c_str());
    }
    // Slots are numbered from 0 to capacity - 1, so a newest slot equal to the capacity names no
    // block and marks an empty ring.
    if (info.ulNewest == info.ulCapacity) {
        std::printf("blocks:    0 (empty)\n");
    } else {
        // Counts both end slots, allowing for wrap-around. With capacity 200, oldest 0 and newest
        // 49 give 50; oldest 150 and newest 149 give 200 - 150 + 149 + 1 = 200.
        ULONG n = info.ulNewest >= info.ulOldest ? info.ulNewest - info.ulOldest + 1
                                                 : info.ulCapacity - info.ulOldest + info.ulNewest + 1;
        std::vector<UCHAR> b(RNG_BLOCK_SIZE);
        std::printf("blocks:    %u (oldest in slot %u, newest in slot %u)\n", n, info.ulOldest, info.ulNewest);
        // A slot that cannot be read just leaves its line out; the command still succeeds.
        if (RngGetXBlock(h, info.ulOldest, b.data()) == 0)
            std::printf("oldest:    %s\n", TimeText(StartOf(b.data())).c_str());
        if (RngGetXBlock(h, info.ulNewest, b.data()) == 0)
            std::printf("newest:    %s\n", TimeText(EndOf(b.data())).c_str());
    }
    RngCloseRingBuffer(h);
    return qeltool::kOk;
}

// Walks the window block by block and sends each block to one of three outputs: the raw copy if
// out is set, else a summary line if fBlocks is set, else its samples. After the loop rc tells why
// it ended: RNG_ERR_NOBLOCK is the normal end, 0 means a write was cut short, and any other value
// is a ring error. Commit is reached only after a normal end.
int Extract(const char* path, REALTIME start, REALTIME end, bool fBlocks, const char* out)
{
    std::string why;
    // Must come before Open, so that naming the ring as its own output is refused before the
    // output is touched.
    if (out && qeltool::SameFile(path, out)) return qeltool::Fail("xring", "%s: the output is the ring itself", out);
    qeltool::OutputFile fout;
    if (out && !fout.Open(out, &why)) return qeltool::Fail("xring", "%s: %s", out, why.c_str());
    HRNG h = nullptr;
    if (ULONG rc = RngOpenRingBuffer(path, &h)) return qeltool::FailStatus("xring", path, rc, "an X-block ring buffer");
    std::vector<UCHAR> b(RNG_BLOCK_SIZE);
    std::vector<LONG> samples(kMaxSamples);
    int status = qeltool::kOk;
    ULONG blocks = 0;
    qeltool::Progress progress(std::string("decoding ") + path, 0, true);
    ULONG rc = RngExtractXBlockFirst(h, start, end, b.data());
    for (; rc == 0; rc = RngExtractXBlockNext(h, start, end, b.data())) {
        progress.Update(blocks + 1);
        ULONG count = 0;
        ULONG xrc = XblDecompressXBlock(b.data(), &count, samples.data());
        REALTIME t0 = StartOf(b.data()), t1 = EndOf(b.data());
        ++blocks;
        if (out) {
            // Leaving by break keeps rc at 0, which the normal end of the loop cannot do; the test
            // after the loop relies on this to recognise a failed write.
            if (std::fwrite(b.data(), 1, b.size(), fout.Stream()) != b.size()) break;
            continue;
        }
        if (fBlocks) {
            std::printf("%s  %s  %5u samples%s\n", TimeText(t0).c_str(), TimeText(t1).c_str(), count,
                        xrc ? "  (last sample check failed)" : "");
            continue;
        }
        // The warning goes to standard error, so standard output holds nothing but sample lines;
        // the samples of such a block are still printed.
        if (xrc) std::fprintf(stderr, "qel xring: %s: block at %s fails its last-sample check\n", path,
                              TimeText(t0).c_str());
        // The header times belong to the first and last samples, so count samples span count - 1
        // intervals: 101 samples over 1 s are 0.01 s apart. A single sample gets a step of 0,
        // which avoids dividing by zero.
        const double dt = count > 1 ? (t1 - t0) / double(count - 1) : 0.0;
        for (ULONG i = 0; i < count; ++i) {
            REALTIME t = t0 + dt * i;
            // Blocks only overlap the window, so samples outside it are dropped here. The
            // microsecond of slack keeps a sample due exactly at start when its computed time
            // falls a hair before it.
            if (t < start - 1e-6 || t > end + 1e-6) continue;  // times carry rounding of the division
            std::printf("%s %ld\n", TimeText(t).c_str(), long(samples[i]));
        }
    }
    progress.Finish();
    RngCloseRingBuffer(h);
    if (rc == 0)
        return qeltool::Fail("xring", "%s: %s", qeltool::ShownName(out, true).c_str(), std::strerror(errno));
    if (rc != RNG_ERR_NOBLOCK) return qeltool::FailStatus("xring", path, rc, "an X-block ring buffer");
    // An empty window is only a notice, not a failure: the status stays kOk, and an output file is
    // still committed, with no blocks in it.
    if (blocks == 0) std::fprintf(stderr, "qel xring: %s: no block in the window\n", path);
    if (out && !fout.Commit(&why))
        return qeltool::Fail("xring", "%s: %s", qeltool::ShownName(out, true).c_str(), why.c_str());
    if (out && !qeltool::IsStdStream(out)) qeltool::Note("%u blocks written to %s\n", blocks, out);
    return status;
}

int Run(int argc, char** argv)
{
    if (argc < 2) return qeltool::Usage("xring", "missing action (info or extract)");
    const char* action = argv[1];
    const qeltool::QELSETTINGS& cfg = qeltool::Settings();
    // Window defaults come from the settings, else run from 0 to 2^32 seconds, where the time
    // range ends. They are set before the options are read, so --start and --end override them.
    REALTIME start = cfg.Start[0] ? qeltool::SettingsTime(cfg.Start) : 0.0;
    REALTIME end = cfg.End[0] ? qeltool::SettingsTime(cfg.End) : 4294967296.0;
    bool fBlocks = false, fJson = false;
    std::vector<const char*> files;
    const char* v = nullptr;
    const char* out = nullptr;
    qeltool::Options o("xring", argc, argv, 2);
    while (o.Next()) {
        if (o.IsOperand()) {
            files.push_back(o.Arg());
        } else if (o.Flag("--start") || o.Flag("--end")) {
            // Copied because the name is needed after the value has been fetched, both for the
            // error text and to choose which end of the window to set.
            const std::string name = o.Arg();
            if (!o.Value(o.Arg(), &v) || !v) break;
            REALTIME t;
            std::string why;
            if (!qeltool::ParseTimeArg(v, &t, &why)) return o.Error("%s: %s", name.c_str(), why.c_str());
            (name == "--start" ? start : end) = t;
        } else if (std::strcmp(action, "extract") == 0 && o.Value("--out", 'o', &out)) {
        } else if (o.Flag("--blocks")) {
            fBlocks = true;
        } else if (std::strcmp(action, "info") == 0 && o.Flag("--json", 'j')) {
            fJson = true;
        } else {
            return o.Unknown();
        }
    }
    if (o.Failed()) return o.Status();
    if (files.empty()) return qeltool::Usage("xring", "missing FILE");
    // JSON summaries take the whole list of files, so this comes before the limit to one file.
    if (fJson) return qeltool::info::PrintJsonSummaries("xring", files, "X-block ring buffer");
    if (files.size() > 1) return qeltool::Usage("xring", "more than one file");
    const char* path = files[0];
    std::string why;
    if (qeltool::IsStdStream(path)) return qeltool::Usage("xring", "a ring is read by name, not from '-'");
    if (!qeltool::CheckInputFile(path, &why)) return qeltool::Fail("xring", "%s: %s", path, why.c_str());
    // Confirms the file's kind before either action opens it, so a file of another kind is refused
    // with the reason in why.
    if (!qeltool::info::Verdict(path, "X-block ring buffer", &why)) return qeltool::Fail("xring", "%s: %s", path, why.c_str());
    if (std::strcmp(action, "info") == 0) return Info(path);
    if (std::strcmp(action, "extract") == 0) return Extract(path, start, end, fBlocks, out);
    return qeltool::Usage("xring", "unknown action '%s'", action);
}

}  // namespace

QEL_COMMAND("xring", "show an X-block ring buffer and decode a time window", kUsage, Run);
