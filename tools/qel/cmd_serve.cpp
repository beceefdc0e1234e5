// qel serve: the stores of some directories over SeedLink (TCP and WebSocket) and the FDSN web
// services, until SIGINT or SIGTERM.
#ifdef QEL_HAVE_NET
#include "qel.h"

#include "qelnet.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

const char kName[] = "serve";

const char kUsage[] =
    "usage: qel serve [--listen ADDR] [--seedlink PORT] [--http PORT] [--max-clients N] DIR...\n"
    "\n"
    "Serves every packet ring, X-block ring and Y-file of the directories (channels named\n"
    "NET.STA.LOC.CHA from their station descriptions), pick files (*.pik) for the event service\n"
    "and station files (*.stn, stations.txt; response files *.rsp beside them) for the station\n"
    "service. New and replaced stores are picked up while serving.\n"
    "\n"
    "  --listen ADDR     address to listen on (default 127.0.0.1)\n"
    "  --seedlink PORT   SeedLink 3.1 over TCP (default 18000; 0 picks a free port)\n"
    "  --http PORT       /fdsnws/dataselect/1/, /fdsnws/station/1/, /fdsnws/event/1/ and SeedLink\n"
    "                    over WebSocket (subprotocol SeedLink3.1) (default 8080; 0 picks a free port)\n"
    "  --max-clients N   connections held at once (default 1000)\n"
    "\n"
    "Connections, requests and failures are reported on standard error. SIGINT or SIGTERM ends\n"
    "the server cleanly.\n";

// Each call formats into its own tmv and when, and gmtime_r avoids the static buffer of gmtime, so
// reports from several threads do not overwrite each other's time. The stamp is 20 characters plus
// the terminator and fits in 32.
void OnReport(ULONG, PCSZ psz)
{
    char when[32];
    std::time_t t = std::time(nullptr);
    std::tm tmv{};
    gmtime_r(&t, &tmv);
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tmv);
    std::fprintf(stderr, "%s qel serve: %s\n", when, psz ? psz : "");
}

bool Port(const char* s, USHORT* p)
{
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    // The test of *s is needed because an empty string converts to 0 with *end already at the
    // terminator, and 0 is a valid port here. On failure *p keeps its old value.
    if (!*s || *end || v < 0 || v > 65535) return false;
    *p = USHORT(v);
    return true;
}

int Run(int argc, char** argv)
{
    if (qeltool::WantsHelp(argc, argv)) {
        std::fputs(kUsage, stdout);
        return qeltool::kOk;
    }
    // Zeroed first, so cMaxClients stays 0 unless --max-clients sets it. The ports need their
    // defaults written out because 0 is itself a request for a free port.
    NETSERVEROPTIONS o{};
    o.usSeedLinkPort = 18000;
    o.usHttpPort = 8080;
    std::string listen = "127.0.0.1";
    std::vector<std::string> dirs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Captures i by reference: taking a value also moves the loop past it. Returns null when
        // the option is the last argument.
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)what;
            return argv[++i];
        };
        if (a == "--listen") {
            const char* v = value("ADDR");
            if (!v) return qeltool::Usage(kName, "--listen needs an address");
            listen = v;
        } else if (a == "--seedlink" || a == "--http") {
            const char* v = value("PORT");
            if (!v || !Port(v, a == "--http" ? &o.usHttpPort : &o.usSeedLinkPort))
                return qeltool::Usage(kName, "%s needs a port from 0 to 65535", a.c_str());
        } else if (a == "--max-clients") {
            const char* v = value("N");
            char* end = nullptr;
            long n = v ? std::strtol(v, &end, 10) : 0;
            // !v comes first because end is still null when no value was given. An empty value
            // converts to 0 and is refused by n < 1.
            if (!v || *end || n < 1 || n > 100000) return qeltool::Usage(kName, "--max-clients needs a count from 1 to 100000");
            o.cMaxClients = ULONG(n);
        } else if (!a.empty() && a[0] == '-') {
            return qeltool::Usage(kName, "unknown option '%s'", a.c_str());
        } else {
            dirs.push_back(a);
        }
    }
    if (dirs.empty()) return qeltool::Usage(kName, "no directory to serve");
    // Set only after the loop, since a later --listen may reallocate the string and leave an
    // earlier pointer dangling.
    o.pszListen = listen.c_str();
    ErrInitialize(ERRTYPE_REPORT, "qel", &OnReport);
    // A day of a 100 Hz channel is 35 MB of samples: far more than the allocator's default.
    MemSetLimits(0xC0000000u, 0x7FFFFFFFu, FALSE);
    // The server's threads inherit the blocked signals; this thread waits for them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Must precede NetServerStart, because a thread takes its mask from its creator; a thread with
    // these signals unblocked could be handed SIGTERM and the default action would end the
    // process. A signal arriving during startup stays pending until sigwait collects it.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A client that disconnects while being written to would otherwise end the whole server
    // through SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<PCSZ> apsz;
    for (auto& d : dirs) apsz.push_back(d.c_str());
    HNETSERVER h = nullptr;
    if (ULONG rc = NetServerStart(&o, apsz.data(), ULONG(apsz.size()), &h))
        return qeltool::Fail(kName, "%s (%lu)", NetGetErrorText(), (unsigned long)rc);
    USHORT sl = 0, ht = 0;
    // The ports are asked for rather than taken from o: with --seedlink 0 the option still holds
    // 0, and the number actually in use is known only once the server has started.
    NetServerPorts(h, &sl, &ht);
    std::printf("seedlink %s:%u\nhttp %s:%u\n", listen.c_str(), unsigned(sl), listen.c_str(), unsigned(ht));
    // Standard output is fully buffered when it is a pipe, and this thread is about to block in
    // sigwait. Without the flush a script waiting for the port numbers would not see them until
    // shutdown.
    std::fflush(stdout);
    int sig = 0;
    // The set holds just SIGINT and SIGTERM, so anything other than SIGINT below is SIGTERM.
    sigwait(&set, &sig);
    std::fprintf(stderr, "qel serve: %s, stopping\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
    // listen, dirs and apsz are still in scope here, so the pointers given at start stay valid
    // until the server has been stopped.
    NetServerStop(h);
    return qeltool::kOk;
}

}  // namespace

QEL_COMMAND(kName, "serve the stores over SeedLink and the FDSN web services", kUsage, &Run);
#endif
