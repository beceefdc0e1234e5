// Demo steps of the X-block ring buffer and the log buffer: a channel's samples packed into
// X-blocks and kept in a ring that a second process reads while it is written, and the
// acquisition process's log entries kept in a log buffer.
#include "demo.h"

#include "base/common.h"
#include "qelacq.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using qeltool::demo::Context;

constexpr double kRate = 100.0;
constexpr ULONG kSamplesPerBlock = 1885;  // 943 words of two 16-bit differences, less the first
constexpr double kT0 = 1.7e9;             // 2023-11-14_22:13:20

// Packs samples into an X-block: frame 0 carries the reference value (the sample before the
// block) and the last sample; every data word carries two 16-bit differences.
std::vector<UCHAR> MakeXBlock(const std::vector<LONG>& s, LONG x0, double t0)
{
    std::vector<UCHAR> b(RNG_BLOCK_SIZE);
    qel::StoreBE64(&b[24], qel::BitsFromDouble(t0));
    qel::StoreBE64(&b[56], qel::BitsFromDouble(t0 + double(s.size() - 1) / kRate));
    std::vector<LONG> d;  // d1 (skipped by readers), then the differences that rebuild s
    d.push_back(0);
    LONG prev = x0;
    for (LONG v : s) {
        d.push_back(v - prev);
        prev = v;
    }
    size_t k = 0;
    for (int frame = 0; frame < 63; ++frame) {
        UCHAR* f = &b[72 + 64 * frame];
        ULONG control = 0;
        int firstWord = frame == 0 ? 3 : 1;
        if (frame == 0) {
            qel::StoreBE32(f + 4, ULONG(x0));
            qel::StoreBE32(f + 8, ULONG(s.back()));
        }
        for (int w = firstWord; w < 16; ++w) {
            if (k >= d.size()) break;
            int pos = frame == 0 ? w - 2 : w;  // frame 0's data word i takes its code from position i + 1
            control |= 2u << (30 - 2 * pos);
            qel::StoreBE16(f + 4 * w, USHORT(d[k]));
            qel::StoreBE16(f + 4 * w + 2, USHORT(k + 1 < d.size() ? d[k + 1] : 0));
            k += 2;
        }
        qel::StoreBE32(f, control);
    }
    return b;
}

// A random walk of samples, as from a quiet seismometer.
std::vector<LONG> RandomWalk(size_t n, std::mt19937& rng, LONG& value)
{
    std::normal_distribution<double> step(0.0, 40.0);
    std::vector<LONG> s(n);
    for (auto& v : s) {
        value += LONG(std::lround(step(rng)));
        v = value;
    }
    return s;
}

YFILE* StationDescription()
{
    auto make = [](size_t cb) { return MemAllocMem_(ULONG(cb), __LINE__, __FILE__); };
    auto* yf = static_cast<YFILE*>(make(sizeof(YFILE)));
    auto* si = static_cast<STNINFO*>(make(sizeof(STNINFO)));
    std::memcpy(si->StnLocChn.Station, "DEMO ", 5);
    std::memcpy(si->StnLocChn.Location, "00", 2);
    std::memcpy(si->StnLocChn.Channel, "HHZ", 3);
    qel::CopyBounded(si->SiteName, sizeof si->SiteName, "Demo vault");
    yf->StnInfo = si;
    yf->StnLocation = static_cast<STNLOCATION*>(make(sizeof(STNLOCATION)));
    auto* sp = static_cast<STNPARAMETERS*>(make(sizeof(STNPARAMETERS)));
    sp->SampleRate = float(kRate);
    yf->StnParameters = sp;
    yf->DatabaseStation = static_cast<DATABASE*>(make(sizeof(DATABASE)));
    yf->DatabaseSeries = static_cast<DATABASE*>(make(sizeof(DATABASE)));
    yf->SeriesInfo = static_cast<SERIESINFO*>(make(sizeof(SERIESINFO)));
    return yf;
}

void XBlockRing(Context& ctx)
{
    const std::string path = ctx.PathOf("HHZ.xrb");
    const ULONG slots = 64, total = 200;
    YFILE* yf = StationDescription();
    HRNG h = nullptr;
    ULONG rc = RngCreateRingBuffer(path.c_str(), (slots + 1) * (RNG_BLOCK_SIZE + 8), yf, &h);
    YflFree(yf);
    MemFreeMem_(yf);
    if (!ctx.Check(rc == 0, "created X-block ring %s with %u slots", path.c_str(), slots)) return;
    RngResetRingBuffer(h);

    // The viewer: a second process that opens the ring again and again while it is written and
    // checks that the newest announced block decodes and passes its last-sample check.
    int done[2];
    if (pipe(done) != 0) return;
    pid_t viewer = fork();
    if (viewer == 0) {
        // Until the writer closes its end of the pipe, and one round after.
        close(done[1]);
        std::vector<UCHAR> b(RNG_BLOCK_SIZE);
        int opened = 0;
        for (bool finished = false, last = false; !last;) {
            last = finished;
            pollfd pfd{done[0], POLLIN, 0};
            if (!finished && poll(&pfd, 1, 0) == 1) finished = true;
            HRNG r = nullptr;
            if (RngOpenRingBuffer(path.c_str(), &r) != 0) _exit(2);
            RNGINFO info{};
            RngGetRingBufferHeaderInfo(r, &info, nullptr);
            if (info.ulNewest != info.ulCapacity) {
                ULONG n = 0;
                if (RngGetXBlock(r, info.ulNewest, b.data()) != 0) _exit(3);
                if (XblDecompressXBlock(b.data(), &n, nullptr) != 0 || n != kSamplesPerBlock) _exit(4);
                ++opened;
            }
            RngCloseRingBuffer(r);
            usleep(200);
        }
        _exit(opened > 0 ? 0 : 5);
    }

    close(done[0]);
    std::mt19937 rng(42);
    LONG value = 0;
    std::vector<std::vector<LONG>> kept;  // the samples of the last `slots` blocks
    for (ULONG n = 0; n < total; ++n) {
        LONG x0 = value;
        std::vector<LONG> s = RandomWalk(kSamplesPerBlock, rng, value);
        double t0 = kT0 + n * kSamplesPerBlock / kRate;
        if (RngAddXBlock(h, MakeXBlock(s, x0, t0).data(), TRUE) != 0) break;
        kept.push_back(std::move(s));
        if (kept.size() > slots) kept.erase(kept.begin());
        if (n % 20 == 0) usleep(1000);
    }
    RngCloseRingBuffer(h);
    close(done[1]);
    int status = 0;
    waitpid(viewer, &status, 0);
    ctx.Check(WIFEXITED(status) && WEXITSTATUS(status) == 0,
              "viewer process read the ring while %u blocks (%.0f s of 100 Hz samples) were added", total,
              total * kSamplesPerBlock / kRate);

    // Extract a window of 60 s from the middle of what the ring keeps and compare the samples.
    if (RngOpenRingBuffer(path.c_str(), &h) != 0) {
        ctx.Check(false, "reopen %s", path.c_str());
        return;
    }
    const ULONG firstKept = total - slots;
    const double tFirst = kT0 + firstKept * kSamplesPerBlock / kRate;
    const double start = tFirst + 300.0, end = start + 60.0;
    std::vector<UCHAR> b(RNG_BLOCK_SIZE);
    std::vector<LONG> samples(3771);
    ULONG blocks = 0, bad = 0;
    for (rc = RngExtractXBlockFirst(h, start, end, b.data()); rc == 0; rc = RngExtractXBlockNext(h, start, end, b.data())) {
        ULONG count = 0;
        if (XblDecompressXBlock(b.data(), &count, samples.data()) != 0) ++bad;
        double t0 = qel::DoubleFromBits(qel::LoadBE64(&b[24]));
        ULONG n = ULONG(std::lround((t0 - kT0) * kRate / kSamplesPerBlock));
        if (n < firstKept || n >= total ||
            !std::equal(samples.begin(), samples.begin() + count, kept[n - firstKept].begin()))
            ++bad;
        ++blocks;
    }
    char sz1[TME_STRING_SIZE], sz2[TME_STRING_SIZE];
    ctx.Check(rc == RNG_ERR_NOBLOCK && blocks == 5 && bad == 0,
              "window %s .. %s: %u blocks decoded, samples equal what was written", TmeRealTimeToString(start, sz1),
              TmeRealTimeToString(end, sz2), blocks);
    RngCloseRingBuffer(h);
}

void LogBuffer(Context& ctx)
{
    const std::string path = ctx.PathOf("acquisition.log");
    HLOG h = nullptr;
    ULONG rc = LogCreateLogBuffer(path.c_str(), 88 + 256 * 16 + 2, 0x51454C31, "acq", 16, &h);
    if (!ctx.Check(rc == 0, "created log buffer %s with 256 entries of 16 bytes", path.c_str())) return;
    const char* events[] = {"start", "sync", "gap", "resync", "clock", "temp"};
    for (ULONG i = 0; i < 300; ++i) {
        char e[16] = {};
        std::snprintf(e, sizeof e, "%04u %s", i, events[i % 6]);
        if (LogAddEntry(h, e) != 0) break;
    }
    LogCloseLogBuffer(h);
    if (LogOpenLogBuffer(path.c_str(), &h) != 0) {
        ctx.Check(false, "open %s", path.c_str());
        return;
    }
    char e[16];
    ULONG n = 0, expect = 44, order = 0;
    for (rc = LogExtractFirstEntry(h, e); rc == 0; rc = LogExtractNextEntry(h, e), ++n)
        if (std::strtoul(e, nullptr, 10) != expect + n) ++order;
    LogCloseLogBuffer(h);
    ctx.Check(n == 256 && order == 0, "300 entries added, the newest 256 read back oldest first (entry %u first)",
              expect);
}

}  // namespace

QEL_DEMO_STEP(400, "xring", "X-block ring buffer: a channel written while a viewer reads", XBlockRing);
QEL_DEMO_STEP(410, "log", "log buffer: the acquisition process's log", LogBuffer);
