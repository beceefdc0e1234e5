// The served directories and the span of each ring (net/catalog.cpp).
#pragma once

#include "net/internal.h"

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
    enum What { Ring, YFile, Picks, Stations } what = Ring;
    std::string path;
};
// The files of one directory (not its subdirectories) that the server serves.
void ScanDirectory(const std::string& dir, std::vector<Found>* pout);

// The channel codes and rate of a store, from a read near tNear.
bool ChannelOf(const std::string& path, double tNear, Channel* pch);

}  // namespace qelnet
