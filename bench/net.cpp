// Load on the network server, on 127.0.0.1 only and bounded in time: channels at 100 Hz written
// live, many SeedLink clients that each take every channel, dataselect requests at a steady
// rate, and one client that stops reading. Reports whether every client received every record
// in order, the largest lag behind the writer, the dataselect latencies, the server's memory
// over the run and its CPU time per delivered record. The server runs in a child process so
// that its CPU and memory are its own.
//
//   bench_net [--seconds 30] [--clients 200] [--channels 30] [--requests 50]
#include "include/qelnet.h"

#include "base/common.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Fills ring files, forks a server over them and loads it from the parent until a shared stop flag
// is set. One thread appends samples, four threads share out the SeedLink clients, one thread
// sends HTTP requests, and main samples the child's memory. Each Client is used by a single reader
// thread while the load runs, and its results are summed only after the joins, so it needs no
// lock. The rings have to be filled before the fork, and the ports have to arrive through the pipe
// before any client connects. The exit status is 0 only if the goals held.
int Connect(USHORT port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Wall-clock seconds since 1970, the same scale as RecordEnd, so subtracting the two gives a lag.
// Pacing and latencies use the steady Clock instead, which does not jump when the system time is
// set.
double Now()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The time after the last sample of a miniSEED 2 record (BTIME, sample count, 100 Hz).
double RecordEnd(const unsigned char* r)
{
    const int year = qel::LoadBE16(r + 20), doy = qel::LoadBE16(r + 22);
    const int h = r[24], m = r[25], s = r[26];
    const int frac = qel::LoadBE16(r + 28);
    const int n = qel::LoadBE16(r + 30);
    int64_t days = 0;
    // Adds up the whole years since 1970. The day of the year counts from 1, hence the - 1 below:
    // day 1 of 1971 gives 365 + 1 - 1 = 365 days.
    for (int y = 1970; y < year; ++y) days += (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
    const double t = double(days + doy - 1) * 86400 + h * 3600 + m * 60 + s + frac / 10000.0;
    return t + double(n) / 100.0;
}

struct Client {
    int fd = -1;
    // Bytes received but not yet parsed; an incomplete record waits here for the next recv.
    std::string in;
    // Also shows the state of the handshake: while it has no entry, the server's replies have not
    // been removed from the input and no record is parsed.
    std::map<std::string, uint32_t> lastSeq;  // per NET.STA.CHA
    std::map<std::string, double> expect;     // the time the next record of each channel starts
    // outOfOrder counts repeated or backward numbers, gaps in time and lost framing alike.
    uint64_t records = 0, outOfOrder = 0;
    double maxLag = 0;
    // Set when connecting, sending or receiving fails, or when the server ends the stream. The
    // socket itself stays open until the final summary.
    bool closed = false;
};

long ServerCpuTicks(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), {});
    // The command name stands in parentheses and may itself contain blanks or a closing
    // parenthesis, so splitting starts after the last one.
    size_t p = s.rfind(')');
    if (p == std::string::npos) return 0;
    std::vector<std::string> w;
    size_t a = p + 2;
    while (a < s.size()) {
        size_t b = s.find(' ', a);
        if (b == std::string::npos) b = s.size();
        w.push_back(s.substr(a, b - a));
        a = b + 1;
    }
    // The first word after the name is field 3 of the line, so w[11] and w[12] are fields 14 and
    // 15, the user and system time in clock ticks.
    return w.size() > 13 ? std::atol(w[11].c_str()) + std::atol(w[12].c_str()) : 0;
}

long ServerRssKb(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The value is in kilobytes; atol skips the blanks between the six-character label and the
    // number. A process that has gone yields 0.
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int seconds = 30, cClients = 200, cChannels = 30, cRequests = 50;
    // Arguments are taken in pairs. An unknown name is ignored together with its value, and so is
    // a last name that has no value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const int v = std::atoi(argv[i + 1]);
        // Values out of range are moved to the nearest bound, and text that is not a number counts
        // as 0, so --seconds x runs for 5 seconds.
        if (a == "--seconds") seconds = std::clamp(v, 5, 120);
        else if (a == "--clients") cClients = std::clamp(v, 1, 2000);
        else if (a == "--channels") cChannels = std::clamp(v, 1, 160);
        else if (a == "--requests") cRequests = std::clamp(v, 0, 500);
    }
    ::signal(SIGPIPE, SIG_IGN);
    MemSetLimits(0xC0000000u, 0x7FFFFFFFu, FALSE);
    ErrInitialize(ERRTYPE_REPORT, "bench", [](ULONG, PCSZ) {});
    char tmpl[] = "/tmp/qelbench.XXXXXX";
    // mkdtemp replaces the X's in tmpl itself, so the path may be copied only after this call.
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    // Ten seconds of history in each ring, half X-block rings, half packet rings.
    const int cStations = (cChannels + 2) / 3;
    const char* comps[] = {"HHZ", "HHN", "HHE"};
    struct Ring {
        std::string path, sta, cha;
        ULONG kind;
        // The value of the last sample written, from which the next batch goes on, so the signal
        // has no jump between batches.
        LONG last = 0;
    };
    std::vector<Ring> rings;
    // Samples reach the rings when their time has come, a tenth of a second at a time.
    double tNext = Now() - 10.1;
    for (int c = 0; c < cChannels; ++c) {
        char sta[8];
        std::snprintf(sta, sizeof sta, "S%02d", c / 3);
        // Channel 5, for example, is station S01, component HHE, in a packet ring, because 5 / 3 =
        // 1, 5 % 3 = 2 and 5 is odd.
        Ring r{dir + "/XX." + sta + ".." + comps[c % 3] + (c % 2 ? ".rbf" : ".xrg"), sta, comps[c % 3],
               ULONG(c % 2 ? IO_STORE_PACKETS : IO_STORE_XRING)};
        rings.push_back(r);
    }
    // Runs first in main and later only in the writer thread, so the rings' last values need no
    // lock.
    auto append = [&](double t, size_t n) {
        for (auto& r : rings) {
            std::vector<LONG> s(n);
            // Each step lies between -100 and 99, and r.last is updated along with the sample.
            for (auto& x : s) x = r.last += LONG(std::rand() % 200) - 100;
            IOWAVE w{};
            qel::CopyBounded(w.szNetwork, sizeof w.szNetwork, "XX");
            qel::CopyBounded(w.szStation, sizeof w.szStation, r.sta.c_str());
            qel::CopyBounded(w.szChannel, sizeof w.szChannel, r.cha.c_str());
            w.chQuality = 'D';
            IOSEGMENT seg{REALTIME(t), 100.0, ULONG(n), s.data()};
            w.cSegments = 1;
            w.aseg = &seg;
            IoWriteStore(&w, r.path.c_str(), r.kind, 0, nullptr);
        }
    };
    append(tNext, 1000);
    tNext += 10.0;

    // The server, in a child process; it tells its ports through a pipe.
    int pfd[2];
    if (::pipe(pfd) != 0) return 1;
    // The fork comes before any thread of this program is started, so the child does not inherit a
    // lock held by a thread it lacks.
    pid_t server = fork();
    if (server == 0) {
        // QEL_BENCH_VERBOSE=1 shows the server's reports.
        if (std::getenv("QEL_BENCH_VERBOSE"))
            ErrInitialize(ERRTYPE_REPORT, "bench", [](ULONG, PCSZ psz) { std::fprintf(stderr, "server: %s\n", psz); });
        NETSERVEROPTIONS o{};
        // At most 2000 SeedLink clients can be asked for, so they alone do not reach this limit.
        o.cMaxClients = 5000;
        o.ulStallSeconds = 3;
        PCSZ dirs[] = {dir.c_str()};
        HNETSERVER h = nullptr;
        if (NetServerStart(&o, dirs, 1, &h) != 0) _exit(2);
        USHORT p[2];
        NetServerPorts(h, &p[0], &p[1]);
        if (::write(pfd[1], p, sizeof p) != sizeof p) _exit(3);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        int sig;
        sigwait(&set, &sig);
        NetServerStop(h);
        // _exit skips the exit handlers and the stdio buffers inherited from the parent, which
        // would otherwise be run or written twice.
        _exit(0);
    }
    USHORT ports[2];
    if (::read(pfd[0], ports, sizeof ports) != sizeof ports) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    const USHORT sl = ports[0], http = ports[1];

    // Each thread tests this once per round and main sets it once. A reader sees it within about
    // 100 ms even without traffic, because its poll times out.
    std::atomic<bool> stop{false};
    // The writer: a tenth of a second of every channel, ten times a second, as acquisition does.
    std::thread writer([&] {
        auto next = Clock::now();
        while (!stop) {
            append(tNext, 10);
            tNext += 0.1;
            // The deadline moves on by exactly 100 ms however long the append took, so a slow
            // write is made up by a shorter sleep and sample time keeps pace with the clock.
            next += std::chrono::milliseconds(100);
            std::this_thread::sleep_until(next);
        }
    });

    // SeedLink clients: every one asks for every channel, live.
    std::vector<Client> clients(static_cast<size_t>(cClients));
    std::string request;
    for (int s = 0; s < cStations; ++s) {
        char line[64];
        std::snprintf(line, sizeof line, "STATION S%02d XX\r\nDATA\r\n", s);
        request += line;
    }
    request += "END\r\n";
    // STATION and DATA are each answered with the four bytes OK, CR, LF, which makes 8 bytes per
    // station: 30 channels are 10 stations and 80 bytes.
    const size_t okBytes = size_t(cStations) * 8;
    for (auto& c : clients) {
        c.fd = Connect(sl);
        if (c.fd < 0 || ::send(c.fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) c.closed = true;
    }
    // A client that stops reading: every channel from the start of the rings, never read.
    int stuck = Connect(sl);
    {
        std::string r;
        for (int s = 0; s < cStations; ++s) {
            char line[64];
            std::snprintf(line, sizeof line, "STATION S%02d XX\r\nTIME 2000,01,01,00,00,00\r\n", s);
            r += line;
        }
        r += "END\r\n";
        // A small receive buffer fills quickly, so the unread data soon backs up into the server's
        // side of the connection.
        int small = 4096;
        ::setsockopt(stuck, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        (void)!::send(stuck, r.data(), r.size(), MSG_NOSIGNAL);
    }
    const int cThreads = 4;
    std::vector<std::thread> readers;
    for (int t = 0; t < cThreads; ++t)
        readers.emplace_back([&, t] {
            std::vector<Client*> mine;
            // Every fourth client goes to this thread: with 200 clients, thread 1 takes 1, 5, 9
            // and so on, 50 in all, and no client is shared.
            for (size_t i = size_t(t); i < clients.size(); i += cThreads) mine.push_back(&clients[i]);
            std::vector<pollfd> fds(mine.size());
            char buf[65536];
            while (!stop) {
                // poll skips a negative descriptor and clears its revents, so a closed client
                // keeps its slot and the indexes of fds and mine stay matched.
                for (size_t i = 0; i < mine.size(); ++i) fds[i] = pollfd{mine[i]->closed ? -1 : mine[i]->fd, POLLIN, 0};
                if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
                // Taken once per round, right after the wake-up, so time spent parsing other
                // clients in the same round does not count as lag.
                const double now = Now();
                for (size_t i = 0; i < mine.size(); ++i) {
                    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    Client& c = *mine[i];
                    ssize_t k = ::recv(c.fd, buf, sizeof buf, 0);
                    // Zero is the end of the stream and a negative result an error; either one
                    // takes the client out of later rounds.
                    if (k <= 0) {
                        c.closed = true;
                        continue;
                    }
                    c.in.append(buf, size_t(k));
                    size_t off = 0;
                    // The replies are removed in one go once all of them have arrived. Only the
                    // first is compared; the rest are assumed to have the same length.
                    if (c.records == 0 && c.lastSeq.empty() && c.in.size() >= okBytes && c.in.compare(0, 4, "OK\r\n") == 0) {
                        c.in.erase(0, okBytes);
                        c.lastSeq[""] = 0;
                    }
                    if (c.lastSeq.empty()) continue;
                    // A packet is an 8-byte SeedLink header and a 512-byte record. With 1100 bytes
                    // buffered, two packets are parsed and 60 bytes stay for the next round.
                    for (; off + 520 <= c.in.size(); off += 520) {
                        const char* p = c.in.data() + off;
                        if (std::memcmp(p, "SL", 2) != 0) {
                            ++c.outOfOrder;
                            // Without the SL mark the packet boundaries are lost, so the whole
                            // buffer is dropped, and this counts as one error however many records
                            // it held.
                            off = c.in.size();
                            break;
                        }
                        // The number is six hexadecimal digits, so it wraps after FFFFFF.
                        const uint32_t seq = uint32_t(std::strtoul(std::string(p + 2, 6).c_str(), nullptr, 16));
                        const auto* r = reinterpret_cast<const unsigned char*>(p + 8);
                        // These five bytes are the station; the five added below are the channel
                        // and network. The two location bytes between them are left out.
                        const std::string key(reinterpret_cast<const char*>(r) + 8, 5);
                        const std::string id = key + std::string(reinterpret_cast<const char*>(r) + 15, 5);
                        // In order and complete: numbers grow, and each record starts where the
                        // one before it ended.
                        auto it = c.lastSeq.find(id);
                        const double end = RecordEnd(r), start = end - double(qel::LoadBE16(r + 30)) / 100.0;
                        // The difference is taken in 24 bits, so the step from FFFFFF to 000000
                        // counts as 1. Zero is a repeat and more than 0x800000 a step back. Larger
                        // forward steps are accepted, and missing data shows up in the time check
                        // instead: 0.004 s is under half a sample interval, so even one lost
                        // sample is noticed. A channel's first record has nothing to be compared
                        // with.
                        if (it != c.lastSeq.end() && (((seq - it->second) & 0xFFFFFF) == 0 || ((seq - it->second) & 0xFFFFFF) > 0x800000 ||
                                                      std::fabs(start - c.expect[id]) > 0.004))
                            ++c.outOfOrder;
                        c.lastSeq[id] = seq;
                        c.expect[id] = end;
                        ++c.records;
                        c.maxLag = std::max(c.maxLag, now - RecordEnd(r));
                    }
                    // Parsed packets are removed together after the loop, which moves the
                    // remaining bytes once and not for each packet.
                    c.in.erase(0, std::min(off, c.in.size()));
                }
            }
        });

    // dataselect: the last ten seconds of a channel, cRequests times a second.
    std::vector<double> latencies;
    // Like latencies, written only by the request thread and read after its join.
    size_t cHttpFailed = 0;
    std::thread requester([&] {
        // Returning here also keeps the division by cRequests below from dividing by zero.
        if (cRequests == 0) return;
        auto next = Clock::now();
        int k = 0;
        while (!stop) {
            // Requests go through the rings in turn, so both kinds of storage are queried.
            const Ring& r = rings[size_t(k++) % rings.size()];
            const double t1 = Now() - 1.0, t0 = t1 - 10.0;
            auto iso = [](double t) {
                time_t s = time_t(t);
                struct tm tmv{};
                gmtime_r(&s, &tmv);
                char sz[32];
                std::strftime(sz, sizeof sz, "%Y-%m-%dT%H:%M:%S", &tmv);
                return std::string(sz);
            };
            const std::string req = "GET /fdsnws/dataselect/1/query?sta=" + r.sta + "&cha=" + r.cha + "&starttime=" + iso(t0) +
                                    "&endtime=" + iso(t1) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
            // The measured time covers connecting, sending and reading the whole answer.
            const auto t = Clock::now();
            int fd = Connect(http);
            std::string resp;
            if (fd >= 0 && ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == ssize_t(req.size())) {
                char b[65536];
                ssize_t n;
                // Each wait for more data lasts at most 5 seconds. The request asks for the
                // connection to be closed, so normally the end of the stream ends the answer.
                pollfd p{fd, POLLIN, 0};
                while (::poll(&p, 1, 5000) > 0 && (n = ::recv(fd, b, sizeof b, 0)) > 0) resp.append(b, size_t(n));
            }
            if (fd >= 0) ::close(fd);
            // A failed connection or send leaves resp empty, which fails this comparison too.
            // Failed requests still add their time to the latencies.
            if (resp.compare(0, 12, "HTTP/1.1 200") != 0) ++cHttpFailed;
            latencies.push_back(std::chrono::duration<double>(Clock::now() - t).count());
            // At 50 requests a second the spacing is 20,000 microseconds. One thread sends them
            // all, so they do not overlap; after a slow answer the next ones follow without a
            // pause until the schedule is caught up.
            next += std::chrono::microseconds(1000000 / cRequests);
            std::this_thread::sleep_until(next);
        }
    });

    long rssMax = 0, rssFirst = 0;
    const long ticks0 = ServerCpuTicks(server);
    for (int s = 0; s < seconds; ++s) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long rss = ServerRssKb(server);
        if (s == 2) rssFirst = rss;
        rssMax = std::max(rssMax, rss);
    }
    // Read while the child is still running and before the load stops, so the ticks belong to the
    // measured period.
    const long ticks = ServerCpuTicks(server) - ticks0;
    const long rssEnd = ServerRssKb(server);
    stop = true;
    writer.join();
    requester.join();
    // After these joins nothing else touches the clients, so main may read their counters.
    for (auto& t : readers) t.join();
    // Was the client that stopped reading dropped?
    size_t stuckBytes = 0;
    bool stuckDropped = false;
    {
        char b[65536];
        // What is still buffered has to be read first, since the end of the stream is only seen
        // behind it. The loop ends there, on an error, or after 2 seconds of silence.
        pollfd p{stuck, POLLIN, 0};
        ssize_t n;
        while (::poll(&p, 1, 2000) > 0 && (n = ::recv(stuck, b, sizeof b, 0)) > 0) stuckBytes += size_t(n);
        // Closed by the server: the end of the stream, or a reset for what it had not sent.
        n = ::recv(stuck, b, sizeof b, MSG_DONTWAIT);
        // EAGAIN means that the connection is still open and merely quiet, so the client was not
        // dropped.
        stuckDropped = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    ::kill(server, SIGTERM);
    int st = 0;
    ::waitpid(server, &st, 0);

    uint64_t total = 0, minRec = UINT64_MAX, maxRec = 0, bad = 0;
    double maxLag = 0;
    int closed = 0;
    for (auto& c : clients) {
        total += c.records;
        minRec = std::min(minRec, c.records);
        maxRec = std::max(maxRec, c.records);
        bad += c.outOfOrder;
        maxLag = std::max(maxLag, c.maxLag);
        closed += c.closed ? 1 : 0;
        if (c.fd >= 0) ::close(c.fd);
    }
    std::sort(latencies.begin(), latencies.end());
    // Needs the sorted list. The position is rounded down: of 1500 latencies, p99 is at 0.99 *
    // 1499 = 1484.01, so index 1484.
    auto pct = [&](double q) { return latencies.empty() ? 0.0 : latencies[size_t(q * double(latencies.size() - 1))]; };
    const double cpu = double(ticks) / double(sysconf(_SC_CLK_TCK));
    std::printf("load: %d s, %d channels at 100 Hz, %d SeedLink clients (every channel each), %d dataselect requests/s\n",
                seconds, cChannels, cClients, cRequests);
    std::printf("seedlink: %llu records delivered, per client %llu..%llu, out of order or missing %llu, clients closed %d\n",
                (unsigned long long)total, (unsigned long long)minRec, (unsigned long long)maxRec, (unsigned long long)bad, closed);
    std::printf("seedlink: largest lag behind the writer %.3f s\n", maxLag);
    std::printf("dataselect: %zu requests, %zu failed, latency p50 %.1f ms, p99 %.1f ms\n", latencies.size(), cHttpFailed,
                pct(0.5) * 1e3, pct(0.99) * 1e3);
    std::printf("server: CPU %.2f s over the run, %.2f us per delivered record; RSS %ld KB after 2 s, %ld KB at most, %ld KB at the end\n",
                cpu, total ? cpu * 1e6 / double(total) : 0.0, rssFirst, rssMax, rssEnd);
    std::printf("stopped reader: %s after %zu bytes\n", stuckDropped ? "dropped" : "NOT dropped", stuckBytes);
    // The writer has been joined and the server waited for, so neither still uses the ring files.
    std::filesystem::remove_all(dir);
    const bool ok = bad == 0 && closed == 0 && maxLag < 2.0 && stuckDropped && cHttpFailed == 0;
    std::printf("%s\n", ok ? "all goals held" : "GOALS MISSED");
    return ok ? 0 : 1;
}
