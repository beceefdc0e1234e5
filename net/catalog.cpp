// The served directories: which files are stores (through the stores' own readers), their
// channels, and the span each ring holds now. A store is opened, its information record read
// and closed again at every look, so a ring that a writer replaced is simply read anew.
#include "net/catalog.h"

#include "base/common.h"

#include <algorithm>
#include <cmath>
#include <dirent.h>
#include <sys/stat.h>

namespace qelnet {

namespace {

bool EndsWith(const std::string& s, const char* suffix)
{
    // The size test comes first, as s.size() - n would wrap around for a name shorter than the
    // suffix.
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

bool ProbeStore(const std::string& path, Probe* pp)
{
    *pp = Probe{};
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    pp->inode = uint64_t(st.st_ino);
    HRNG hr = nullptr;
    // The block ring's reader is tried first, then the packet ring's in both of its forms; the
    // first that opens the file decides the kind. A ring that opens but has no usable index
    // entries still returns true, with empty left set.
    if (RngOpenRingBuffer(path.c_str(), &hr) == 0) {
        RNGINFO info{};
        REALTIME* idx = nullptr;
        pp->kind = StoreKind::XRing;
        if (RngGetRingBufferHeaderInfo(hr, &info, nullptr) == 0 && RngGetRingBufferIndex(hr, &idx) == 0 && idx &&
            info.ulOldest < info.ulCapacity && info.ulNewest < info.ulCapacity) {
            pp->empty = false;
            pp->oldest = double(idx[info.ulOldest]);
            pp->newest = double(idx[info.ulNewest]);
            // Combines the newest block's position with its time. When the ring has gone round and
            // the same slot is written again, the position is equal but the later time still gives
            // another stamp.
            pp->stamp = (uint64_t(info.ulNewest) << 32) ^ uint64_t(MicrosFromTime(pp->newest));
        }
        RngCloseRingBuffer(hr);
        return true;
    }
    for (BOOL f43 : {TRUE, FALSE}) {
        HRBF hb = nullptr;
        if (RbfOpenRingBuffer(path.c_str(), &hb, f43) != 0) continue;
        pp->kind = StoreKind::Packets;
        if (RbfReadInfo(hb) == 0) {
            const RBFINFO& in = hb->rbfinfo;
            if (in.ulOldest < in.ulCapacity && in.ulNewest < in.ulCapacity) {
                ULONG t0 = 0, t1 = 0;
                pp->empty = false;
                // An index time that cannot be read counts as 0. For the oldest packet the ring's
                // start time then stands in; the newest stays 0.
                pp->oldest = RbfGetIndexTime(hb, in.ulOldest, &t0) == 0 ? double(t0) : 0.0;
                pp->newest = RbfGetIndexTime(hb, in.ulNewest, &t1) == 0 ? double(t1) : 0.0;
                if (pp->oldest == 0.0) pp->oldest = double(RbfGetStartTime(hb));
                pp->stamp = (uint64_t(in.ulNewest) << 32) ^ in.ulLastSequence;
            }
        }
        RbfCloseRingBuffer(hb);
        return true;
    }
    return false;
}

void ScanDirectory(const std::string& dir, const std::function<bool(const std::string&, int64_t, int64_t)>& known,
                   std::vector<Found>* pout)
{
    DIR* d = ::opendir(dir.c_str());
    // A directory that cannot be opened adds nothing and is not reported.
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        // Leaves out hidden names, "." and "..", unfinished ".tmp" files, which SaveState also
        // writes, and state files such as the client's seedlink.state.
        if (n.empty() || n[0] == '.' || EndsWith(n, ".tmp") || EndsWith(n, ".state")) continue;
        names.push_back(n);
    }
    ::closedir(d);
    // readdir gives no particular order; sorting makes the result the same at every scan.
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
        const std::string path = dir + "/" + n;
        struct stat st{};
        // The file may have gone since the listing, so a failing stat just skips it.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        Found f;
        f.path = path;
        // Asked before any file is opened, which keeps repeated scans cheap. A known file is still
        // listed, as Known, so it differs from one that has disappeared.
        if (known && known(path, int64_t(st.st_mtime), int64_t(st.st_size))) {
            f.what = Found::Known;
            pout->push_back(f);
            continue;
        }
        // Names decide first; only what no suffix settles is opened. Files ending in ".rsp" are
        // left out of the result altogether.
        if (EndsWith(n, ".pik") || EndsWith(n, ".pck")) {
            f.what = Found::Picks;
        } else if (EndsWith(n, ".stn") || n == "stations.txt") {
            f.what = Found::Stations;
        } else if (EndsWith(n, ".rsp")) {
            continue;
        } else {
            Probe p;
            if (ProbeStore(path, &p)) {
                f.what = Found::Ring;
            } else {
                // A Y-file: static, its channel and span come from one read.
                IOWAVE* pw = nullptr;
                if (IoReadStore(path.c_str(), 0.0, 4294967295.0, nullptr, &pw) != 0 || !pw) {
                    f.what = Found::Other;
                    pout->push_back(f);
                    continue;
                }
                f.what = Found::YFile;
                // The read served only to show that the file is a store; ChannelOf reads the codes
                // later.
                IoFreeWave(pw);
            }
        }
        pout->push_back(f);
    }
}

bool ChannelOf(const std::string& path, double tNear, Channel* pch)
{
    IOWAVE* pw = nullptr;
    // A window around the newest index time finds a sample of nearly any ring; a ring whose
    // index is sparse is read in full.
    ULONG rc = IoReadStore(path.c_str(), tNear - 60.0, tNear + 86400.0, nullptr, &pw);
    // Any failure of the narrow read, not just an empty window, leads to the full one.
    if (rc != 0) rc = IoReadStore(path.c_str(), 0.0, 4294967295.0, nullptr, &pw);
    if (rc != 0 || !pw) return false;
    pch->path = path;
    pch->net = pw->szNetwork;
    pch->sta = pw->szStation;
    pch->loc = pw->szLocation;
    pch->cha = pw->szChannel;
    pch->rate = pw->cSegments ? pw->aseg[0].dRate : 0.0;
    IoFreeWave(pw);
    // Station, channel and a positive rate are required, while network and location may be blank.
    // *pch has been filled even when the result is false.
    return !pch->sta.empty() && !pch->cha.empty() && pch->rate > 0;
}

}  // namespace qelnet
