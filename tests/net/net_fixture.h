// Shared parts of the network tests: stores of known samples written through libqelio, a
// server on free loopback ports, and a plain blocking SeedLink reader over TCP.
#pragma once

#include <gtest/gtest.h>

#include "include/qelnet.h"
#include "support/scratch_dir.h"
#include "support/wave_stores.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace qeltest {

constexpr double kT0 = 1700000000.0;  // 2023-11-14T22:13:20Z

// Appends n samples of a walk from time t (100 Hz) to a store of the given kind.
inline ULONG Append(const std::string& path, ULONG kind, const char* net, const char* sta, const char* loc,
                    const char* cha, double t, std::vector<LONG> s, double rate = 100.0)
{
    IOWAVE w{};
    qel::CopyBounded(w.szNetwork, sizeof w.szNetwork, net);
    qel::CopyBounded(w.szStation, sizeof w.szStation, sta);
    qel::CopyBounded(w.szLocation, sizeof w.szLocation, loc);
    qel::CopyBounded(w.szChannel, sizeof w.szChannel, cha);
    w.chQuality = 'D';
    IOSEGMENT seg{REALTIME(t), rate, ULONG(s.size()), s.data()};
    w.cSegments = 1;
    w.aseg = &seg;
    return IoWriteStore(&w, path.c_str(), kind, 0, nullptr);
}

// The samples a store holds in a window, one vector per segment.
inline std::vector<LONG> StoreSamples(const std::string& path, double t0, double t1)
{
    IOWAVE* pw = nullptr;
    std::vector<LONG> out;
    if (IoReadStore(path.c_str(), t0, t1, nullptr, &pw) == 0)
        for (ULONG g = 0; g < pw->cSegments; ++g) out.insert(out.end(), pw->aseg[g].alSamples, pw->aseg[g].alSamples + pw->aseg[g].cSamples);
    IoFreeWave(pw);
    return out;
}

class TestServer {
public:
    explicit TestServer(const std::vector<std::string>& dirs, NETSERVEROPTIONS o = {})
    {
        std::vector<PCSZ> a;
        for (auto& d : dirs) a.push_back(d.c_str());
        rc = NetServerStart(&o, a.data(), ULONG(a.size()), &h);
        if (rc == 0) NetServerPorts(h, &sl, &http);
    }
    ~TestServer() { NetServerStop(h); }
    ULONG rc = 0;
    HNETSERVER h = nullptr;
    USHORT sl = 0, http = 0;
};

// A blocking TCP connection to 127.0.0.1 with deadlines.
class Conn {
public:
    explicit Conn(USHORT port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Conn()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool Send(const std::string& s) { return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size()); }
    // Reads exactly n bytes within ms milliseconds (buffered data first).
    bool Read(size_t n, std::string* out, int ms = 5000)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (buf_.size() < n) {
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
            if (left <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0) return false;
            char b[65536];
            ssize_t k = ::recv(fd_, b, sizeof b, 0);
            if (k <= 0) return false;
            buf_.append(b, size_t(k));
        }
        *out = buf_.substr(0, n);
        buf_.erase(0, n);
        return true;
    }
    bool Line(std::string* out, int ms = 5000)
    {
        out->clear();
        std::string c;
        while (Read(1, &c, ms)) {
            *out += c;
            if (c == "\n") return true;
        }
        return false;
    }
    // True when the peer closed the connection within ms.
    bool ClosedWithin(int ms)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char b[4096];
                ssize_t k = ::recv(fd_, b, sizeof b, 0);
                if (k <= 0) return true;
            }
        }
        return false;
    }
    std::string buf_;

private:
    int fd_ = -1;
};

struct SlPacket {
    uint32_t seq = 0;
    std::string record;  // 512 bytes
    bool end = false;    // the text END in place of a packet
};

// The next 520-byte packet, or the "END" that closes a FETCH or a TIME window.
inline bool ReadPacket(Conn& c, SlPacket* p, int ms = 5000)
{
    std::string h;
    if (!c.Read(3, &h, ms)) return false;
    if (h == "END") {
        p->end = true;
        return true;
    }
    std::string rest;
    if (!c.Read(517, &rest, ms)) return false;
    h += rest;
    if (h.compare(0, 2, "SL") != 0) return false;
    p->end = false;
    p->seq = uint32_t(std::stoul(h.substr(2, 6), nullptr, 16));
    p->record = h.substr(8);
    return true;
}

// The samples of the records, in order.
inline std::vector<LONG> Samples(const std::vector<SlPacket>& ps, double* pFirst = nullptr)
{
    std::vector<LONG> out;
    bool first = true;
    for (const auto& p : ps) {
        if (p.end) continue;
        IOWAVE* pw = nullptr;
        if (IoReadMiniSeed(p.record.data(), ULONG(p.record.size()), "packet", &pw) != 0) continue;
        for (ULONG g = 0; g < pw->cSegments; ++g) {
            if (first && pFirst) *pFirst = double(pw->aseg[g].rtStart);
            first = false;
            out.insert(out.end(), pw->aseg[g].alSamples, pw->aseg[g].alSamples + pw->aseg[g].cSamples);
        }
        IoFreeWave(pw);
    }
    return out;
}

inline void BigMemory() { MemSetLimits(0xC0000000u, 0x7FFFFFFFu, FALSE); }

}  // namespace qeltest
