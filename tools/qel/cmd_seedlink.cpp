// qel seedlink: feeds rings from a SeedLink server, or lists what a server offers.
#ifdef QEL_HAVE_NET
#include "qel.h"
#include "timearg.h"

#include "qelnet.h"

#include <csignal>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kName[] = "seedlink";

const char kUsage[] =
    "usage: qel seedlink HOST:PORT --select NET.STA.LOC.CHA... [--start TIME] --into DIR\n"
    "                    [--kind xring|packets] [--records N]\n"
    "       qel seedlink HOST:PORT --info id|stations|streams|connections\n"
    "\n"
    "Feeds one ring per channel (DIR/NET.STA.LOC.CHA.xrg or .rbf) with the records a SeedLink\n"
    "server sends for the selected streams (LOC and CHA may hold ? and *; an empty location is\n"
    "NET.STA..CHA). Each channel's last sequence number is kept in DIR/seedlink.state: after a\n"
    "dropped connection or a restart the feed resumes from there, so that nothing the server\n"
    "still holds is lost and nothing is stored twice. Stations without a kept position start at\n"
    "--start TIME, else with the next live record. Runs until SIGINT or SIGTERM, or --records N.\n"
    "--info writes the server's INFO document at that level to standard output.\n"
    "\n"
    "Times:\n" QEL_TIME_FORMS;

// OnSignal does nothing but store here, because little else is permitted inside a signal handler.
// The feed is given its address in cl.pfStop, so SIGINT and SIGTERM ask it to end rather than
// killing the process.
volatile int g_stop = 0;
void OnSignal(int) { g_stop = 1; }
void OnReport(ULONG, PCSZ psz) { std::fprintf(stderr, "qel seedlink: %s\n", psz ? psz : ""); }

// Options are parsed in full before anything is touched. The --info path then returns early, and
// only the feed path creates a directory, installs signal handlers and fills NETSLCLIENT.
int Run(int argc, char** argv)
{
    if (qeltool::WantsHelp(argc, argv)) {
        std::fputs(kUsage, stdout);
        return qeltool::kOk;
    }
    if (argc < 2) return qeltool::Usage(kName, "no server HOST:PORT");
    std::string server = argv[1];
    // Splitting at the last colon leaves earlier ones in the host: "::1:18000" gives host "::1"
    // and port 18000.
    const size_t colon = server.rfind(':');
    char* end = nullptr;
    const long port = colon == std::string::npos ? -1 : std::strtol(server.c_str() + colon + 1, &end, 10);
    // The order of the tests matters: without a colon strtol never runs and end is still null, so
    // that case must be settled before *end is read. "host:" has nothing to convert, yields port 0
    // and is refused by port < 1; "host:80x" is refused because end stops at the x.
    if (colon == std::string::npos || colon == 0 || *end || port < 1 || port > 65535)
        return qeltool::Usage(kName, "'%s' is not HOST:PORT", server.c_str());
    const std::string host = server.substr(0, colon);
    std::vector<std::string> selects;
    std::string into, info;
    REALTIME start = 0;
    ULONG kind = IO_STORE_XRING, cRecords = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // One --select takes every following argument up to the next one starting with '-', so
        // "--select A B --into D" selects A and B. Repeated options add to the same list.
        if (a == "--select") {
            while (i + 1 < argc && argv[i + 1][0] != '-') selects.emplace_back(argv[++i]);
            if (selects.empty()) return qeltool::Usage(kName, "--select needs NET.STA.LOC.CHA");
        } else if (a == "--into" && i + 1 < argc) {
            into = argv[++i];
        } else if (a == "--info" && i + 1 < argc) {
            info = argv[++i];
            // "stations" is passed on as "STATIONS". The cast matters because toupper is undefined
            // for negative char values.
            for (auto& c : info) c = char(std::toupper(static_cast<unsigned char>(c)));
        } else if (a == "--start" && i + 1 < argc) {
            std::string why;
            if (!qeltool::ParseTimeArg(argv[++i], &start, &why)) return qeltool::Usage(kName, "%s", why.c_str());
        } else if (a == "--kind" && i + 1 < argc) {
            const std::string k = argv[++i];
            if (k == "xring") kind = IO_STORE_XRING;
            else if (k == "packets") kind = IO_STORE_PACKETS;
            else return qeltool::Usage(kName, "--kind is xring or packets");
        } else if (a == "--records" && i + 1 < argc) {
            cRecords = ULONG(std::strtoul(argv[++i], nullptr, 10));
        } else {
            // A known option given last without its value also ends up here, since those branches
            // test i + 1 < argc.
            return qeltool::Usage(kName, "unknown or incomplete option '%s'", a.c_str());
        }
    }
    ErrInitialize(ERRTYPE_REPORT, "qel", &OnReport);
    // Handled before the checks for --select and --into, so that listing needs neither. The
    // document goes to stdout while OnReport writes to stderr, which keeps the two apart when
    // output is redirected.
    if (!info.empty()) {
        if (ULONG rc = NetSeedLinkInfo(host.c_str(), USHORT(port), info.c_str(), stdout))
            return qeltool::Fail(kName, "%s (%lu)", NetGetErrorText(), (unsigned long)rc);
        return qeltool::kOk;
    }
    if (selects.empty()) return qeltool::Usage(kName, "--select or --info is needed");
    if (into.empty()) return qeltool::Usage(kName, "--into DIR is needed");
    {
        std::error_code ec;
        // With an error_code this overload reports failure through ec instead of throwing, and a
        // directory that already exists is no error.
        std::filesystem::create_directories(into, ec);  // the rings' directory, made when missing
        if (ec) return qeltool::Fail(kName, "%s: %s", into.c_str(), ec.message().c_str());
    }
    MemSetLimits(0xC0000000u, 0x7FFFFFFFu, FALSE);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // A write to a connection the server has closed then fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<PCSZ> apsz;
    // These are borrowed pointers into the strings of selects, so selects must not change until
    // the feed has returned. The same holds for host and into below.
    for (auto& s : selects) apsz.push_back(s.c_str());
    NETSLCLIENT cl{};
    cl.pszHost = host.c_str();
    cl.usPort = USHORT(port);
    cl.apszSelect = apsz.data();
    cl.cSelect = ULONG(apsz.size());
    cl.rtStart = start;
    cl.pszInto = into.c_str();
    cl.ulStoreKind = kind;
    cl.pfStop = &g_stop;
    // Stays 0 without --records, the case in which the usage text promises a run until a signal.
    cl.cMaxRecords = cRecords;
    ULONG stored = 0;
    if (ULONG rc = NetSeedLinkFeed(&cl, &stored)) return qeltool::Fail(kName, "%s (%lu)", NetGetErrorText(), (unsigned long)rc);
    std::fprintf(stderr, "qel seedlink: %lu records stored\n", (unsigned long)stored);
    return qeltool::kOk;
}

}  // namespace

QEL_COMMAND(kName, "feed rings from a SeedLink server, or list what it offers", kUsage, &Run);
#endif
