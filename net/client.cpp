// The SeedLink client: asks any SeedLink 3.1 server for the selected streams and stores each
// record into its channel's ring, keeping each channel's last sequence number and time in
// seedlink.state beside the rings, so that a restart resumes where the last run stopped.
#include "net/internal.h"

#include "base/common.h"

#include <libmseed.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace qelnet {

namespace {

using Clock = std::chrono::steady_clock;

// A non-blocking connection on which each wait goes through poll with a time limit. buf_ holds
// bytes that have arrived but were not yet handed out; Read and Line share it, so text answers and
// binary packets can follow each other without loss. The object owns the descriptor and closes it
// when it goes out of scope.
class Socket {
public:
    ~Socket() { Close(); }
    void Close()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        // Bytes left over from one connection must not appear as the start of the next.
        buf_.clear();
    }
    bool Connect(const char* host, USHORT port, int ms)
    {
        Close();
        addrinfo hints{}, *res = nullptr;
        hints.ai_socktype = SOCK_STREAM;
        char sport[8];
        qel::FormatBounded(sport, sizeof sport, "%u", unsigned(port));
        if (::getaddrinfo(host, sport, &hints, &res) != 0 || !res) return false;
        // Tries the host's addresses in turn until one connects. The limit ms holds for each
        // address, so a host with several can take a multiple of it, and the name lookup before is
        // not covered.
        for (addrinfo* a = res; a && fd_ < 0; a = a->ai_next) {
            int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK, a->ai_protocol);
            if (fd < 0) continue;
            int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
            if (rc != 0 && errno == EINPROGRESS) {
                pollfd p{fd, POLLOUT, 0};
                int err = 0;
                socklen_t len = sizeof err;
                // Writable only means that the attempt has ended; SO_ERROR tells whether it
                // succeeded.
                if (::poll(&p, 1, ms) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) rc = 0;
            }
            if (rc == 0) fd_ = fd;
            else ::close(fd);
        }
        ::freeaddrinfo(res);
        return fd_ >= 0;
    }
    bool Send(const std::string& s)
    {
        size_t off = 0;
        while (off < s.size()) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 5000) != 1) return false;
            // send may take just a part, which off keeps track of. MSG_NOSIGNAL turns a closed
            // connection into an error return instead of a SIGPIPE that would end the process.
            ssize_t k = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (k <= 0) return false;
            off += size_t(k);
        }
        return true;
    }
    // 1: n bytes read; 0: nothing within ms (stop checked by the caller); -1: closed or failed.
    int Read(size_t n, std::string* out, int ms)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        // One deadline covers all the rounds, so a slow trickle of bytes cannot extend the wait.
        // On a timeout the bytes stay in buf_ and the next call goes on from them; if enough are
        // there already, no wait takes place.
        while (buf_.size() < n) {
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
            if (left <= 0) return 0;
            pollfd p{fd_, POLLIN, 0};
            int r = ::poll(&p, 1, left);
            if (r < 0) return -1;
            if (r == 0) return 0;
            char b[16384];
            ssize_t k = ::recv(fd_, b, sizeof b, 0);
            if (k <= 0) return -1;
            buf_.append(b, size_t(k));
        }
        out->assign(buf_, 0, n);
        buf_.erase(0, n);
        return 1;
    }
    int Line(std::string* out, int ms)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            size_t nl = buf_.find('\n');
            if (nl != std::string::npos) {
                out->assign(buf_, 0, nl + 1);
                buf_.erase(0, nl + 1);
                while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
                return 1;
            }
            // An answer without a line end is given up after 4096 bytes, which bounds the buffer.
            if (buf_.size() > 4096) return -1;
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
            if (left <= 0) return 0;
            std::string more;
            // Asking for one byte more than is buffered forces a wait for new data. Read takes
            // those bytes out of buf_, so they are put back in front of whatever else arrived.
            int r = Read(buf_.size() + 1, &more, left);
            if (r <= 0) return r;
            buf_ = more + buf_;
        }
    }

private:
    int fd_ = -1;
    std::string buf_;
};

struct Position {
    uint32_t seq = 0;
    // The minimum means that nothing is stored yet, so any record counts as newer.
    int64_t lastUs = INT64_MIN;  // the time of the newest sample stored
};

using State = std::map<std::string, Position>;  // NET.STA.LOC.CHA

State LoadState(const std::string& path)
{
    State st;
    std::ifstream f(path);
    std::string id, seq;
    long long last;
    // A missing file gives an empty state, and reading ends at the first line that does not have
    // the three parts.
    while (f >> id >> seq >> last) {
        if (id.size() > 40 || seq.size() > 6) continue;
        Position p;
        // Written by SaveState as six hex digits: "00001F" is 31.
        p.seq = uint32_t(std::strtoul(seq.c_str(), nullptr, 16));
        p.lastUs = last;
        st[id] = p;
    }
    return st;
}

bool SaveState(const std::string& path, const State& st)
{
    const std::string tmp = path + ".tmp";
    {
        // The inner block closes the file before the rename. Data is flushed and synced first, so
        // that a crash leaves either the old state or the complete new one under the final name.
        qel::File f(tmp.c_str(), "w");
        if (!f) return false;
        for (const auto& [id, p] : st) std::fprintf(f.get(), "%s %06X %lld\n", id.c_str(), unsigned(p.seq), (long long)p.lastUs);
        if (std::fflush(f.get()) != 0 || ::fsync(fileno(f.get())) != 0) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

struct Pattern {
    std::string net, sta, loc, cha;
};

bool ParsePattern(const std::string& s, Pattern* pp)
{
    std::vector<std::string> parts;
    size_t p = 0;
    // Splits at the first three dots; the rest is the channel. An empty location is allowed, as in
    // "XX.ABC..BHZ". Session uses the same function to take the ids of the state apart.
    for (int i = 0; i < 3; ++i) {
        size_t q = s.find('.', p);
        if (q == std::string::npos) return false;
        parts.push_back(s.substr(p, q - p));
        p = q + 1;
    }
    parts.push_back(s.substr(p));
    if (parts[0].empty() || parts[1].empty() || parts[3].empty() || parts[0].size() > 2 || parts[1].size() > 5 ||
        parts[2].size() > 2 || parts[3].size() > 3)
        return false;
    *pp = Pattern{parts[0], parts[1], parts[2], parts[3]};
    return true;
}

// SELECT's form of a location and channel pattern: LLCCC, '?' for any character.
std::string SelectOf(const Pattern& p)
{
    std::string loc = p.loc == "*" ? "??" : p.loc.empty() ? "--" : p.loc;
    std::string cha = p.cha;
    if (cha.find('*') != std::string::npos) cha = cha.substr(0, cha.find('*')) + std::string(3 - cha.find('*'), '?');
    for (auto& c : loc)
        if (c == '*') c = '?';
    while (loc.size() < 2) loc += loc == "-" ? "-" : "?";
    return loc + cha;
}

std::string SlTime(int64_t us)
{
    // The command carries whole seconds; dropping the fraction starts the request slightly early
    // rather than late.
    time_t s = time_t(FloorDiv(us, 1000000));
    struct tm tmv{};
    gmtime_r(&s, &tmv);
    char sz[40];
    qel::FormatBounded(sz, sizeof sz, "%04d,%02d,%02d,%02d,%02d,%02d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
                       tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    return sz;
}

// Without a flag to watch, the client runs until another limit or a failure ends it.
bool Stopped(const NETSLCLIENT* pcl) { return pcl->pfStop && *pcl->pfStop; }

// One connection: handshake, requests and records until it drops, the stop flag rises or
// enough records are stored. Returns 0 to reconnect, or a status to end with.
ULONG Session(const NETSLCLIENT* pcl, const std::vector<Pattern>& pats, State& st, const std::string& statePath,
              ULONG* pcStored, bool* pconnected)
{
    // Local to the session, so every return below closes the connection.
    Socket s;
    *pconnected = false;
    if (!s.Connect(pcl->pszHost, pcl->usPort, 5000)) return 0;
    *pconnected = true;
    std::string line, l2;
    // The answer to HELLO has two lines; both must be taken, or the second would be read as the
    // reply to the first STATION.
    if (!s.Send("HELLO\r\n") || s.Line(&line, 5000) != 1 || s.Line(&l2, 5000) != 1) return 0;
    if (line.find("SeedLink") == std::string::npos)
        return Failure(NET_ERR_PROTOCOL, "%s:%u does not answer HELLO as a SeedLink server: '%.80s'", pcl->pszHost,
                       unsigned(pcl->usPort), line.c_str());
    // Patterns of one station are grouped because its SELECT lines have to follow one STATION
    // command. The pointers refer to pats, which outlives the session.
    std::map<std::pair<std::string, std::string>, std::vector<const Pattern*>> byStation;
    for (const auto& p : pats) byStation[{p.net, p.sta}].push_back(&p);
    for (const auto& [key, ps] : byStation) {
        // Sends one command and gives 1 for "OK", 0 for any other answer and -1 when none came.
        // Callers treat -1 as a lost connection, while a refused SELECT or DATA does not stop the
        // session.
        auto ask = [&](const std::string& cmd) -> int {
            if (!s.Send(cmd + "\r\n")) return -1;
            int r = s.Line(&line, 5000);
            if (r != 1) return -1;
            return line == "OK" ? 1 : 0;
        };
        int r = ask("STATION " + key.second + " " + key.first);
        if (r < 0) return 0;
        if (r == 0) {
            Report(SEV_WARNING, "SeedLink client: the server does not offer station %s.%s", key.first.c_str(), key.second.c_str());
            continue;
        }
        for (const Pattern* p : ps)
            if (ask("SELECT " + SelectOf(*p) + ".D") < 0) return 0;
        // Resume from the channel of this station that is furthest behind.
        const Position* behind = nullptr;
        // A station gets one DATA command for all its channels, so the oldest position has to
        // serve. If BHZ is stored up to 10:05 and BHN up to 10:02, the request resumes at BHN's
        // number, and the BHZ records that come again are dropped further down.
        for (const auto& [id, pos] : st) {
            Pattern have;
            if (!ParsePattern(id, &have) || have.net != key.first || have.sta != key.second) continue;
            bool mine = false;
            for (const Pattern* p : ps) mine = mine || (Match(p->loc, have.loc) && Match(p->cha, have.cha));
            if (mine && (!behind || pos.lastUs < behind->lastUs)) behind = &pos;
        }
        char cmd[64];
        // A stored position goes before the caller's start time, so rtStart matters only for
        // stations without any matching state.
        if (behind) qel::FormatBounded(cmd, sizeof cmd, "DATA %06X", unsigned(behind->seq));
        else if (pcl->rtStart > 0) qel::FormatBounded(cmd, sizeof cmd, "TIME %s", SlTime(MicrosFromTime(pcl->rtStart)).c_str());
        else qel::FormatBounded(cmd, sizeof cmd, "DATA");
        if (ask(cmd) < 0) return 0;
    }
    // END closes the requests and starts the transfer; packets follow directly, so no reply line
    // is read.
    if (!s.Send("END\r\n")) return 0;
    const std::string ext = pcl->ulStoreKind == IO_STORE_PACKETS ? ".rbf" : ".xrg";
    for (;;) {
        if (Stopped(pcl)) return 0;
        std::string h, rec;
        // The short wait lets the loop look at the stop flag about ten times a second when the
        // line is quiet.
        int r = s.Read(8, &h, 100);
        if (r == 0) continue;
        if (r < 0) return 0;
        if (h.compare(0, 3, "END") == 0 || h.compare(0, 5, "ERROR") == 0) return 0;
        if (h.compare(0, 2, "SL") != 0) return Failure(NET_ERR_PROTOCOL, "not a SeedLink packet: '%.8s'", h.c_str());
        // With half a packet missing there is no way to find the next header, so a timeout here
        // ends the connection, not just the wait.
        if (s.Read(512, &rec, 10000) != 1) return 0;
        // Tested after the 512 bytes are read, otherwise the next header would be looked for
        // inside this packet.
        if (h.compare(0, 6, "SLINFO") == 0) continue;
        // The header is "SL" and six hex digits, the same form that DATA sends back.
        const uint32_t seq = uint32_t(std::strtoul(h.substr(2, 6).c_str(), nullptr, 16));
        IOWAVE* pw = nullptr;
        if (IoReadMiniSeed(rec.data(), ULONG(rec.size()), "SeedLink packet", &pw) != 0 || !pw || !pw->cSegments) {
            IoFreeWave(pw);
            continue;  // a record of text or without samples
        }
        const std::string id = std::string(pw->szNetwork) + "." + pw->szStation + "." + pw->szLocation + "." + pw->szChannel;
        Position& pos = st[id];
        const IOSEGMENT& last = pw->aseg[pw->cSegments - 1];
        const int64_t firstUs = MicrosFromTime(double(pw->aseg[0].rtStart));
        // The last sample lies cSamples - 1 periods after the start: 100 samples at 20 per second
        // end 99 / 20 = 4.95 s later. A following record starts at 5.0 s and so passes the test
        // below.
        const int64_t lastUs = MicrosFromTime(double(last.rtStart) + double(last.cSamples - 1) / last.dRate);
        if (firstUs <= pos.lastUs) {
            IoFreeWave(pw);  // held already: a resend after a restart
            continue;
        }
        const std::string path = std::string(pcl->pszInto) + "/" + id + ext;
        ULONG rc = IoWriteStore(pw, path.c_str(), pcl->ulStoreKind ? pcl->ulStoreKind : IO_STORE_XRING, pcl->cbStore, nullptr);
        IoFreeWave(pw);
        // Data that overlaps the store is passed over and does not end the client; the position is
        // left as it was.
        if (rc == IO_ERR_OVERLAP) continue;
        if (rc != 0) return Failure(NET_ERR_STORE, "%s", IoGetErrorText());  // the text names the store
        // The position moves on only after the store has the record. A stop in between means that
        // the record is asked for again, not that it is missed.
        pos.seq = seq;
        pos.lastUs = lastUs;
        if (!SaveState(statePath, st)) return Failure(NET_ERR_STORE, "%s: cannot write the state", statePath.c_str());
        ++*pcStored;
        if (pcl->cMaxRecords && *pcStored >= pcl->cMaxRecords) return 0;
    }
}

}  // namespace

}  // namespace qelnet

extern "C" ULONG NetSeedLinkFeed(const NETSLCLIENT* pcl, ULONG* pcRecords)
{
    using namespace qelnet;
    ClearFailure();
    if (pcRecords) *pcRecords = 0;
    if (!pcl || !pcl->pszHost || !pcl->pszInto || !pcl->apszSelect || pcl->cSelect == 0)
        return Failure(NET_ERR_ARGUMENT, "no server, directory or selection");
    if (pcl->ulStoreKind != 0 && pcl->ulStoreKind != IO_STORE_XRING && pcl->ulStoreKind != IO_STORE_PACKETS)
        return Failure(NET_ERR_ARGUMENT, "unknown store kind %u", unsigned(pcl->ulStoreKind));
    // Out of memory becomes a status here, so that bad_alloc does not leave a function with C
    // linkage.
    try {
        std::vector<Pattern> pats;
        for (ULONG i = 0; i < pcl->cSelect; ++i) {
            Pattern p;
            if (!pcl->apszSelect[i] || !ParsePattern(pcl->apszSelect[i], &p))
                return Failure(NET_ERR_ARGUMENT, "'%s' is not NET.STA.LOC.CHA", pcl->apszSelect[i] ? pcl->apszSelect[i] : "");
            pats.push_back(p);
        }
        const std::string statePath = std::string(pcl->pszInto) + "/seedlink.state";
        // Read once; the sessions then update this copy and save it, so a reconnect resumes from
        // the same positions as a restart would.
        State st = LoadState(statePath);
        ULONG cStored = 0, cFailures = 0;
        for (;;) {
            bool connected = false;
            ULONG rc = Session(pcl, pats, st, statePath, &cStored, &connected);
            // Set before the status is looked at, so the caller has the count even when the feed
            // ends in a failure.
            if (pcRecords) *pcRecords = cStored;
            if (rc) return rc;
            if (Stopped(pcl) || (pcl->cMaxRecords && cStored >= pcl->cMaxRecords)) return 0;
            // Counts failed attempts in a row: one successful connection sets it back to 0. With
            // cMaxReconnects 0 the client tries without limit.
            cFailures = connected ? 0 : cFailures + 1;
            if (pcl->cMaxReconnects && cFailures >= pcl->cMaxReconnects)
                return Failure(NET_ERR_CONNECT, "%s:%u: no connection after %u attempts", pcl->pszHost, unsigned(pcl->usPort),
                               unsigned(cFailures));
            Report(SEV_INFO, "SeedLink client: connection to %s:%u %s; reconnecting", pcl->pszHost, unsigned(pcl->usPort),
                   connected ? "dropped" : "failed");
            const ULONG ms = pcl->ulReconnectMs ? pcl->ulReconnectMs : 1000;
            // Sleeps in steps of 50 ms, 20 of them for the default 1000, so that a stop request
            // does not wait for the whole pause.
            for (ULONG w = 0; w < ms && !Stopped(pcl); w += 50) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (Stopped(pcl)) return 0;
        }
    } catch (const std::bad_alloc&) {
        return Failure(NET_ERR_MEMORY, "out of memory");
    }
}

extern "C" ULONG NetSeedLinkInfo(PCSZ pszHost, USHORT usPort, PCSZ pszLevel, FILE* pf)
{
    using namespace qelnet;
    ClearFailure();
    if (!pszHost || !pszLevel || !pf) return Failure(NET_ERR_ARGUMENT, "null host, level or file");
    Socket s;
    if (!s.Connect(pszHost, usPort, 5000)) return Failure(NET_ERR_CONNECT, "%s:%u: cannot connect", pszHost, unsigned(usPort));
    if (!s.Send(std::string("INFO ") + pszLevel + "\r\n")) return Failure(NET_ERR_CONNECT, "%s:%u: connection lost", pszHost, unsigned(usPort));
    std::string xml;
    // Bounds the answer, in case a server never sends a last packet.
    for (int n = 0; n < 100000; ++n) {
        std::string h, rec;
        int r = s.Read(8, &h, 10000);
        if (r == 0) return Failure(NET_ERR_TIMEOUT, "%s:%u: no INFO within 10 s", pszHost, unsigned(usPort));
        if (r < 0) return Failure(NET_ERR_CONNECT, "%s:%u: connection lost", pszHost, unsigned(usPort));
        if (h.compare(0, 5, "ERROR") == 0) return Failure(NET_ERR_PROTOCOL, "%s:%u refuses INFO %s", pszHost, unsigned(usPort), pszLevel);
        if (h.compare(0, 6, "SLINFO") != 0) return Failure(NET_ERR_PROTOCOL, "not an INFO packet: '%.8s'", h.c_str());
        if (s.Read(512, &rec, 10000) != 1) return Failure(NET_ERR_CONNECT, "%s:%u: connection lost", pszHost, unsigned(usPort));
        // Each INFO packet carries a miniSEED record whose samples are text, and the pieces are
        // joined in order. A record that does not unpack or holds no text adds nothing, and the
        // loop goes on.
        MSRecord* msr = nullptr;
        if (msr_unpack(rec.data(), 512, &msr, 1, 0) == MS_NOERROR && msr->sampletype == 'a' && msr->numsamples > 0)
            xml.append(static_cast<const char*>(msr->datasamples), size_t(msr->numsamples));
        msr_free(&msr);
        // A '*' as the header's last character announces another packet.
        if (h[7] != '*') break;
    }
    // Written only once the answer is complete, so a connection that breaks off leaves nothing in
    // the file.
    if (std::fwrite(xml.data(), 1, xml.size(), pf) != xml.size()) return Failure(NET_ERR_ARGUMENT, "cannot write the answer");
    return 0;
}
