// Demo step of the network library: the demo's directory served on free loopback ports; a
// window read back over dataselect equals what the ring holds, and records of a ring that
// grows arrive over SeedLink within a second.
#ifdef QEL_HAVE_NET
#include "demo.h"

#include "base/common.h"
#include "qelnet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using qeltool::demo::Context;
using Clock = std::chrono::steady_clock;

// Opens a TCP connection to the loopback address. The port is given in host byte order. Returns a
// descriptor that the caller has to close, or -1 if the socket or the connection failed.
int Connect(USHORT port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

// Reads until n bytes are there, the peer closes, or the deadline passes.
void ReadUntil(int fd, std::string* buf, size_t n, Clock::time_point until)
{
    // n is a lower bound: a single receive can append up to 64 KB, so the buffer may end up
    // longer. With fd -1 poll ignores the entry and times out, so the loop just waits for the
    // deadline.
    while (buf->size() < n && Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        // Waiting in slices of 100 ms brings the loop back to the deadline test, which can thus be
        // overrun by about one slice. An interrupted poll takes the same way round.
        if (::poll(&p, 1, 100) <= 0) continue;
        char b[65536];
        ssize_t k = ::recv(fd, b, sizeof b, 0);
        // 0 means that the peer has closed, a negative value an error; in both cases what was
        // received so far stays in the buffer.
        if (k <= 0) return;
        buf->append(b, size_t(k));
    }
}

// Sends one GET and returns the body of the reply. The request asks the server to close the
// connection afterwards, so the close marks the end of the body and no length header is evaluated;
// ten seconds is the limit. Without a usable reply the body is empty and the status stays 0.
std::string HttpGet(USHORT port, const std::string& target, int* pstatus)
{
    *pstatus = 0;
    int fd = Connect(port);
    if (fd < 0) return {};
    const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::string resp;
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == ssize_t(req.size()))
        ReadUntil(fd, &resp, SIZE_MAX, Clock::now() + std::chrono::seconds(10));
    ::close(fd);
    const size_t hdrEnd = resp.find("\r\n\r\n");
    // "HTTP/1.1 200" has 12 characters and its status code starts at index 9, so a shorter reply
    // cannot be evaluated.
    if (resp.size() < 12 || hdrEnd == std::string::npos) return {};
    *pstatus = std::atoi(resp.c_str() + 9);
    return resp.substr(hdrEnd + 4);
}

// Wraps samples in a one-segment wave at 100 Hz without copying them. The result is a static
// object that the next call overwrites, and it points at the caller's segment and vector; both
// must outlive its use, and it must not be passed to IoFreeWave.
IOWAVE* Wave(const char* sta, double t, const std::vector<LONG>& s, IOSEGMENT* seg)
{
    static IOWAVE w{};
    w = IOWAVE{};
    qel::CopyBounded(w.szNetwork, sizeof w.szNetwork, "XX");
    qel::CopyBounded(w.szStation, sizeof w.szStation, sta);
    qel::CopyBounded(w.szChannel, sizeof w.szChannel, "HHZ");
    w.chQuality = 'D';
    *seg = IOSEGMENT{REALTIME(t), 100.0, ULONG(s.size()), const_cast<LONG*>(s.data())};
    w.cSegments = 1;
    w.aseg = seg;
    return &w;
}

void Serve(Context& ctx)
{
    // A ring of its own that grows while a SeedLink client listens.
    const std::string live = ctx.PathOf("XX.LIVE..HHZ.xrg");
    // A ring left by an earlier run would still hold that run's samples, so the step starts with a
    // new file.
    std::filesystem::remove(live);
    // 2000 samples at 100 Hz fill 20 seconds, so the ring ends about now and the later parts
    // continue from t0 + 20. The floor matters as well: the query times below carry whole seconds,
    // and the window read directly from the ring must be the same.
    const double t0 = std::floor(TmeGetRealTime()) - 20.0;
    std::vector<LONG> s(2000);
    // A sine with a period of about 94 samples, a little under one second.
    for (size_t i = 0; i < s.size(); ++i) s[i] = LONG(1000.0 * std::sin(double(i) / 15.0));
    IOSEGMENT seg;
    if (!ctx.Check(IoWriteStore(Wave("LIVE", t0, s, &seg), live.c_str(), IO_STORE_XRING, 0, nullptr) == 0,
                   "XX.LIVE..HHZ.xrg: 20 s of a 100 Hz sine"))
        return;

    NETSERVEROPTIONS o{};  // ports 0: free ones, on 127.0.0.1
    const std::string dir = ctx.Dir().string();
    const PCSZ dirs[] = {dir.c_str()};
    HNETSERVER h = nullptr;
    const ULONG src = NetServerStart(&o, dirs, 1, &h);
    if (!ctx.Check(src == 0, "the server of qel serve on the demo directory%s%s", src ? ": " : "", src ? NetGetErrorText() : "")) return;
    USHORT sl = 0, http = 0;
    NetServerPorts(h, &sl, &http);
    ctx.Say("SeedLink on 127.0.0.1:%u, FDSN web services on 127.0.0.1:%u", unsigned(sl), unsigned(http));

    // dataselect: five seconds of the live ring, compared with what the ring holds.
    char target[256];
    std::string t1 = "", t2 = "";
    {
        // Formats in UTC and drops fractions of a second, which loses nothing because t0 is a
        // whole second.
        auto iso = [](double t) {
            time_t sec = time_t(t);
            struct tm tmv{};
            gmtime_r(&sec, &tmv);
            char sz[32];
            std::strftime(sz, sizeof sz, "%Y-%m-%dT%H:%M:%S", &tmv);
            return std::string(sz);
        };
        t1 = iso(t0 + 5.0);
        t2 = iso(t0 + 10.0);
    }
    qel::FormatBounded(target, sizeof target, "/fdsnws/dataselect/1/query?net=XX&sta=LIVE&cha=HHZ&starttime=%s&endtime=%s",
                       t1.c_str(), t2.c_str());
    int status = 0;
    const std::string body = HttpGet(http, target, &status);
    IOWAVE* got = nullptr;
    IOWAVE* held = nullptr;
    // Any status but 200 becomes an error code, so the ring is not read and the comparison below
    // stops at rc before it touches the null waves.
    ULONG rc = status == 200 ? IoReadMiniSeed(body.data(), ULONG(body.size()), "dataselect", &got) : IO_ERR_NODATA;
    if (rc == 0) rc = IoReadStore(live.c_str(), t0 + 5.0, t0 + 10.0, nullptr, &held);
    bool same = rc == 0 && got->cSegments == 1 && held->cSegments == 1 && got->aseg[0].cSamples == held->aseg[0].cSamples &&
                std::equal(got->aseg[0].alSamples, got->aseg[0].alSamples + got->aseg[0].cSamples, held->aseg[0].alSamples);
    ctx.Check(same, "dataselect: HTTP %d, %zu bytes of miniSEED, %u samples, the ring's own", status, body.size(),
              got && got->cSegments ? got->aseg[0].cSamples : 0);
    IoFreeWave(got);
    IoFreeWave(held);

    // SeedLink: live records while the ring grows by a fifth of a second at a time.
    int fd = Connect(sl);
    std::string in;
    // STATION, SELECT and DATA are each answered with "OK" and a line end, 4 bytes and so 12 in
    // all. END gets no answer of its own; it starts the stream.
    const std::string cmds = "STATION LIVE XX\r\nSELECT HHZ\r\nDATA\r\nEND\r\n";
    ctx.Check(fd >= 0 && ::send(fd, cmds.data(), cmds.size(), MSG_NOSIGNAL) == ssize_t(cmds.size()), "SeedLink: STATION LIVE XX, SELECT HHZ, DATA, END");
    ReadUntil(fd, &in, 12, Clock::now() + std::chrono::seconds(2));  // the three OKs
    // Records begin behind the answers. If these are not as expected the scan starts at 0 and ends
    // at the first bytes that are not "SL".
    const size_t okBytes = in.find("OK\r\nOK\r\nOK\r\n") == 0 ? 12 : 0;
    std::vector<LONG> more(100);
    // The phase goes on from sample 2000, so the sine runs unbroken across the old end of the
    // ring.
    for (size_t i = 0; i < more.size(); ++i) more[i] = LONG(1000.0 * std::sin(double(2000 + i) / 15.0));
    // Five parts of 20 samples, each 0.2 s long and followed by a pause of the same length, so the
    // ring grows at the pace of a live channel. The last part starts at t0 + 20.8.
    for (int k = 0; k < 5; ++k) {
        std::vector<LONG> part(more.begin() + 20 * k, more.begin() + 20 * (k + 1));
        IoWriteStore(Wave("LIVE", t0 + 20.0 + 0.2 * k, part, &seg), live.c_str(), IO_STORE_XRING, 0, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // A SeedLink packet is 520 bytes: an 8-byte header, "SL" and a sequence number, and a 512-byte
    // miniSEED record. Four packets are what the check below asks for at least.
    ReadUntil(fd, &in, okBytes + 4 * 520, Clock::now() + std::chrono::seconds(1));
    if (fd >= 0) ::close(fd);
    size_t cRecords = 0, cSamples = 0;
    // Takes whole packets only; an incomplete one at the end of the buffer is left out.
    for (size_t off = okBytes; off + 520 <= in.size(); off += 520) {
        if (in.compare(off, 2, "SL") != 0) break;
        IOWAVE* pw = nullptr;
        if (IoReadMiniSeed(in.data() + off + 8, 512, "SeedLink", &pw) == 0) {
            ++cRecords;
            cSamples += pw->aseg[0].cSamples;
        }
        IoFreeWave(pw);
    }
    ctx.Check(cRecords >= 4 && cSamples >= 100, "SeedLink: %zu live records (%zu samples) while the ring grew by one second",
              cRecords, cSamples);
    // The checks made since the server started do not return early, so this line is reached
    // whatever they found.
    NetServerStop(h);
}

}  // namespace

QEL_DEMO_STEP(470, "serve", "SeedLink and FDSN web services: the demo's rings over the network", Serve);
#endif
