// Demo step of the acquisition store: a simulated three-channel digitiser at 100 samples per
// second sends wire packets of random-walk samples for five minutes of stream time into one
// ring-buffer file per channel, while a second process (the viewer) refreshes the rings and
// extracts time windows from them, checking every packet it gets against what was sent.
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

constexpr int kChannels = 3;
constexpr const char* kChannelNames[kChannels] = {"HHZ", "HHN", "HHE"};
constexpr ULONG kRate = 100;          // rate code 9
constexpr ULONG kBundles = 12;        // 8 samples each: two 16-bit differences per data word
constexpr ULONG kSamples = kBundles * 8;
constexpr USHORT kPacketSize = USHORT(PKT_TIMESTAMP_BYTES + kBundles * PKT_BUNDLE_BYTES);
constexpr ULONG kPackets = 313;       // 313 x 0.96 s: five minutes of stream time
constexpr ULONG kSlots = 200;         // the rings keep a little over three minutes
constexpr ULONG kT0 = 1700000000;     // 2023-11-14_22:13:20

// The packet time of packet k: packets follow each other without gaps, 0.96 s apart.
void PacketTime(ULONG k, ULONG* pulSec, USHORT* pusFrac)
{
    ULONG tenths = k * 9600;  // in 1/10000 s
    *pulSec = kT0 + tenths / 10000;
    *pusFrac = USHORT(tenths % 10000);
}

std::vector<UCHAR> MakePacket(int channel, ULONG k, LONG& value, std::mt19937& rng)
{
    std::normal_distribution<double> step(0.0, 25.0);
    std::vector<UCHAR> p(kPacketSize);
    ULONG sec;
    USHORT frac;
    PacketTime(k, &sec, &frac);
    p[0] = PKT_TYPE_DATA;
    qel::StoreLE32(&p[1], sec);
    qel::StoreLE16(&p[5], frac);
    qel::StoreLE16(&p[7], 7);  // instrument id
    qel::StoreLE32(&p[9], k);
    p[13] = UCHAR((9 << 3) | channel);  // 100 samples per second
    p[14] = UCHAR(value);
    p[15] = UCHAR(value >> 8);
    p[16] = UCHAR(value >> 16);
    for (ULONG b = 0; b < kBundles; ++b) {
        UCHAR* bundle = &p[PKT_TIMESTAMP_BYTES + b * PKT_BUNDLE_BYTES];
        bundle[0] = 0xAA;  // four words of two 16-bit differences
        for (int w = 0; w < 8; ++w) {
            LONG d = LONG(std::lround(step(rng)));
            if (std::abs(value + d) > 0x7FFFFF) d = -d;  // stay inside the 24-bit first sample
            value += d;
            qel::StoreLE16(bundle + 1 + 2 * w, USHORT(SHORT(d)));
        }
    }
    return p;
}

YFILE* StationDescription(const char* pszChannel)
{
    auto make = [](size_t cb) { return MemAllocMem_(ULONG(cb), __LINE__, __FILE__); };
    auto* yf = static_cast<YFILE*>(make(sizeof(YFILE)));
    auto* si = static_cast<STNINFO*>(make(sizeof(STNINFO)));
    std::memcpy(si->StnLocChn.Station, "DEMO ", 5);
    std::memcpy(si->StnLocChn.Location, "00", 2);
    std::memcpy(si->StnLocChn.Channel, pszChannel, 3);
    qel::CopyBounded(si->NetworkId, sizeof si->NetworkId, "QL");
    qel::CopyBounded(si->SiteName, sizeof si->SiteName, "Demo vault");
    qel::CopyBounded(si->DataFormat, sizeof si->DataFormat, "PACKET");
    yf->StnInfo = si;
    auto* sl = static_cast<STNLOCATION*>(make(sizeof(STNLOCATION)));
    sl->Latitude = 46.95f;
    sl->Longitude = 7.44f;
    sl->Elevation = 540.0f;
    yf->StnLocation = sl;
    auto* sp = static_cast<STNPARAMETERS*>(make(sizeof(STNPARAMETERS)));
    sp->SampleRate = float(kRate);
    sp->InfoStartTime = kT0;
    yf->StnParameters = sp;
    yf->DatabaseStation = static_cast<DATABASE*>(make(sizeof(DATABASE)));
    yf->DatabaseSeries = static_cast<DATABASE*>(make(sizeof(DATABASE)));
    yf->SeriesInfo = static_cast<SERIESINFO*>(make(sizeof(SERIESINFO)));
    return yf;
}

// Extracts [start, end] from a ring and checks every packet against the packets sent: it must
// overlap the window, follow the one before it, and hold the bytes that were sent. Returns the
// number of packets, or -1 for a packet that does not check.
int CheckWindow(HRBF h, const std::vector<std::vector<UCHAR>>& sent, ULONG start, ULONG end)
{
    std::vector<UCHAR> p(kPacketSize);
    int n = 0;
    ULONG prev = 0;
    ULONG rc = RbfExtractFirstPacket(h, p.data(), start, end);
    for (; rc == 0; rc = RbfExtractNextPacket(h, p.data(), start, end), ++n) {
        ULONG k = qel::LoadLE32(&p[9]);
        if (k >= sent.size() || p != sent[k] || (n > 0 && k != prev + 1)) return -1;
        REALTIME t0 = PktStartTimeFromBytes(p.data()), t1 = PktEndTimeFromBytes(p.data(), USHORT(kBundles));
        if (t1 < start || t0 > end + 1.0) return -1;
        prev = k;
    }
    return rc == RBF_ERR_NOPACKET ? n : -1;
}

void Acquisition(Context& ctx)
{
    // The digitiser's packets, made in advance so that the viewer can compare what it reads.
    std::vector<std::vector<UCHAR>> sent[kChannels];
    std::mt19937 rng(2024);
    for (int c = 0; c < kChannels; ++c) {
        LONG value = 1000 * (c + 1);
        for (ULONG k = 0; k < kPackets; ++k) sent[c].push_back(MakePacket(c, k, value, rng));
    }
    std::string paths[kChannels];
    HRBF h[kChannels] = {};
    const ULONG ulSize = 4096 + kSlots * (kPacketSize + 4) + 2 * RBF_SOH_SLOTS * RBF_SOH_BYTES + 1024;
    bool ok = true;
    for (int c = 0; c < kChannels; ++c) {
        paths[c] = ctx.PathOf(std::string("DEMO.") + kChannelNames[c] + ".rbf");
        std::remove(paths[c].c_str());
        YFILE* yf = StationDescription(kChannelNames[c]);
        ok &= RbfCreateRingBuffer(paths[c].c_str(), ulSize, 0x51454C00 + c, kPacketSize, yf, &h[c], FALSE) == 0;
        YflFree(yf);
        MemFreeMem_(yf);
    }
    RBFINFO created{};
    if (ok) RbfGetRingBufferHeader(h[0], &created, nullptr);
    const ULONG capacity = created.ulCapacity;
    ok &= capacity > 100 && capacity < kPackets;
    if (!ctx.Check(ok, "created %d ring-buffer files (%s ...) of %u packet slots with the station description",
                   kChannels, paths[0].c_str(), capacity))
        return;

    int ready[2], result[2];
    if (pipe(ready) != 0 || pipe(result) != 0) return;
    pid_t viewer = fork();
    if (viewer == 0) {
        // The viewer: opens the rings, then refreshes them and extracts the last 20 s but the
        // newest 2 s again and again while the digitiser writes.
        close(ready[1]);
        close(result[0]);
        char go;
        if (read(ready[0], &go, 1) != 1) _exit(2);
        HRBF r[kChannels] = {};
        for (int c = 0; c < kChannels; ++c)
            if (RbfOpenRingBuffer(paths[c].c_str(), &r[c], FALSE) != 0) _exit(3);
        int rounds = 0, packets = 0;
        // Until the digitiser says it is done (the second byte on the pipe), and one round after.
        for (bool done = false, last = false; !last;) {
            last = done;
            pollfd pfd{ready[0], POLLIN, 0};
            if (!done && poll(&pfd, 1, 0) == 1) done = true;  // "d", or the pipe closed
            for (int c = 0; c < kChannels; ++c) {
                if (RbfReadInfo(r[c]) != 0) _exit(4);
                RBFINFO info{};
                if (RbfGetRingBufferHeader(r[c], &info, nullptr) != 0) _exit(5);
                if (info.ulNewest >= info.ulCapacity) continue;
                ULONG newest = 0;
                if (RbfGetIndexTime(r[c], info.ulNewest, &newest) != 0 || newest < kT0 + 25) continue;
                int n = CheckWindow(r[c], sent[c], newest - 22, newest - 2);
                if (n < 0) _exit(6);
                packets += n;
                ++rounds;
            }
            usleep(500);
        }
        for (auto& hr : r) RbfCloseRingBuffer(hr);
        int counts[2] = {rounds, packets};
        if (write(result[1], counts, sizeof counts) != sizeof counts) _exit(8);
        _exit(rounds > 0 && packets > 0 ? 0 : 7);
    }
    close(ready[0]);
    close(result[1]);
    ok = write(ready[1], "g", 1) == 1;
    for (ULONG k = 0; k < kPackets && ok; ++k) {
        for (int c = 0; c < kChannels; ++c) ok &= RbfAddPacket(h[c], sent[c][k].data()) == 0;
        if (k % 8 == 7) usleep(1500);  // the digitiser's pace, squeezed
    }
    if (write(ready[1], "d", 1) != 1) ok = false;
    close(ready[1]);
    for (auto& hw : h) RbfCloseRingBuffer(hw);
    int counts[2] = {0, 0};
    if (read(result[0], counts, sizeof counts) != sizeof counts) counts[0] = counts[1] = 0;
    close(result[0]);
    int status = 0;
    waitpid(viewer, &status, 0);
    ctx.Check(ok, "digitiser sent %u packets per channel: %u samples each at %u Hz, %.0f s of stream time",
              kPackets, kSamples, kRate, kPackets * kSamples / double(kRate));
    ctx.Check(WIFEXITED(status) && WEXITSTATUS(status) == 0,
              "viewer process refreshed the rings %d times while they were written and extracted %d packets of "
              "20 s windows: each one whole, in order and inside its window",
              counts[0], counts[1]);

    // A reader afterwards: the rings hold their newest packets, and a minute's window comes back.
    int total = 0;
    bool same = true;
    for (int c = 0; c < kChannels; ++c) {
        HRBF r = nullptr;
        if (RbfOpenRingBuffer(paths[c].c_str(), &r, FALSE) != 0) {
            same = false;
            continue;
        }
        RBFINFO info{};
        RbfGetRingBufferHeader(r, &info, nullptr);
        std::vector<UCHAR> p(kPacketSize);
        same &= RbfGetPacket(r, p.data(), info.ulOldest) == 0 && p == sent[c][kPackets - capacity];
        ULONG start = kT0 + 200, end = start + 60;
        int n = CheckWindow(r, sent[c], start, end);
        same &= n >= 62 && n <= 64;
        total += n > 0 ? n : 0;
        RbfCloseRingBuffer(r);
    }
    char sz1[TME_STRING_SIZE], sz2[TME_STRING_SIZE];
    ctx.Check(same, "window %s .. %s: %d packets from %d channels equal what was sent; oldest kept is packet %u",
              TmeRealTimeToString(kT0 + 200, sz1), TmeRealTimeToString(kT0 + 260, sz2), total, kChannels,
              kPackets - capacity);
}

}  // namespace

QEL_DEMO_STEP(300, "acquisition", "ring-buffer files: a three-channel digitiser written while a viewer reads",
              Acquisition);
