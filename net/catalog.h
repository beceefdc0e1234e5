// The served directories and the span of each ring (net/catalog.cpp).
#pragma once

#include "net/internal.h"

#include <functional>

namespace qelnet {

enum class StoreKind { None, XRing, Packets };

struct Probe {
    StoreKind kind = StoreKind::None;
    bool empty = true;
    double oldest = 0, newest = 0;  // index times of the oldest and newest block or packet
    uint64_t stamp = 0;             // changes whenever the writer adds
    uint64_t inode = 0;
};

// Opens a ring with its reader calls, reads its information record and closes it. False when
// the file is no ring.
bool ProbeStore(const std::string& path, Probe* pp);

struct Found {
    enum What { Ring, YFile, Picks, Stations, Other, Known } what = Ring;  // Other: no store; Known: passed over
    std::string path;
};
// The files of one directory (not its subdirectories) that the server serves. Files for which
// known(path, modification time, size) is true are passed over without a look inside.
void ScanDirectory(const std::string& dir, const std::function<bool(const std::string&, int64_t, int64_t)>& known,
                   std::vector<Found>* pout);

// The channel codes and rate of a store, from a read near tNear.
bool ChannelOf(const std::string& path, double tNear, Channel* pch);

}  // namespace qelnet
