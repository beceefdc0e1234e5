// qel rbf: create a ring-buffer file, show its state, add wire packets, extract a time window
// and follow a ring as it grows.
#include "qel.h"
#include "progress.h"
#include "settings.h"
#include "timearg.h"

#include "base/common.h"
#include "qelacq.h"

#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kName[] = "rbf";

const char kUsage[] =
    "usage: qel rbf create [options] FILE\n"
    "       qel rbf info FILE\n"
    "       qel rbf add [--append BYTES] FILE PACKETS\n"
    "       qel rbf extract [--out PACKETS] FILE [START END]\n"
    "       qel rbf extract [--out PACKETS] [--start TIME] [--end TIME] FILE\n"
    "       qel rbf tail [--lines N] [--interval MS] [--duration SECONDS] FILE\n"
    "\n"
    "create   makes a ring-buffer file (or reuses one of the same packet size and capacity,\n"
    "         keeping its packets) with a station description. Options:\n"
    "           --size BYTES      file size (default 5242880)\n"
    "           --packet BYTES    packet size (default 1024)\n"
    "           --ident N         identification word (default 0)\n"
    "           --kind 43|44      header kind (default 43)\n"
    "           --station S.L.C   station, location and channel (default XXXX.00.BHZ)\n"
    "           --network TEXT, --site TEXT, --rate HZ   further description\n"
    "info     shows the header, the station description and the ring's state.\n"
    "add      appends the packets of PACKETS, a file of wire packets of the ring's packet size,\n"
    "         through an append buffer of BYTES (default 65536).\n"
    "extract  the packets that overlap [START, END], as a table of their fields and sample\n"
    "         times, or with --out as wire packets into a file. The window defaults to the\n"
    "         Start and End of the --config file, else to the whole ring. TIME is one of\n"
    QEL_TIME_FORMS
    "tail     prints the newest N packets (default 10, or TailLines of --config), then every packet added after them,\n"
    "         refreshing the ring's state every MS milliseconds (default 200) until Ctrl-C or\n"
    "         for SECONDS.\n";

volatile sig_atomic_t g_fStop = 0;
void OnSignal(int) { g_fStop = 1; }

const char* Reason(ULONG rc)
{
    switch (rc) {
    case RBF_ERR_SEEK: return "seek failed";
    case RBF_ERR_WRITE: return "write failed";
    case RBF_ERR_OPEN: return "cannot open or create the file";
    case RBF_ERR_READ: return "read failed (truncated file?)";
    case RBF_ERR_REMOVE: return "cannot remove the existing file";
    case RBF_ERR_NOTRBF: return "not a ring-buffer file";
    case RBF_ERR_NOPACKET: return "no such packet";
    case RBF_ERR_FULL: return "the ring is full";
    case YFL_ERR_READ: return "the station description cannot be read";
    case YFL_ERR_MEMORY: return "out of memory";
    case ERR_MALLOC: return "out of memory";
    default: return "failed";
    }
}

int FailRc(const char* path, ULONG rc) { return qeltool::Fail(kName, "%s: %s (%u)", path, Reason(rc), rc); }

bool ParseUlong(const char* s, ULONG* pul)
{
    if (!s || !*s) return false;
    char* end = nullptr;
    unsigned long long v = std::strtoull(s, &end, 0);
    if (!end || *end || v > 0xFFFFFFFFull || s[0] == '-') return false;
    *pul = ULONG(v);
    return true;
}

// A window bound: any time form of the shared reader, in the whole seconds the index holds.
bool ParseTime(const char* s, ULONG* pul, std::string* pwhy)
{
    REALTIME rt = 0.0;
    if (!qeltool::ParseTimeArg(s, &rt, pwhy)) return false;
    *pul = ULONG(rt);
    return true;
}

using qeltool::TimeText;

// Opens for reading, trying the header kind 43 first and then 44.
ULONG OpenAnyKind(const char* path, HRBF* ph, int* pKind)
{
    ULONG rc = RbfOpenRingBuffer(path, ph, TRUE);
    *pKind = 43;
    if (rc == RBF_ERR_NOTRBF) {
        rc = RbfOpenRingBuffer(path, ph, FALSE);
        *pKind = 44;
    }
    return rc;
}

template <class T>
T* NewRecord()
{
    return static_cast<T*>(MemAllocMem_(sizeof(T), __LINE__, __FILE__));
}

void PadField(char* dst, size_t cb, const std::string& s)
{
    for (size_t i = 0; i < cb; ++i) dst[i] = i < s.size() ? s[i] : ' ';
}

std::string Trimmed(const char* p, size_t cb)
{
    std::string s(p, strnlen(p, cb));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// ----- create ----------------------------------------------------------------------------------

int Create(int argc, char** argv)
{
    ULONG cbFile = RBF_DEFAULT_FILESIZE, cbPacket = 1024, ulIdent = 0, ulKind = 43;
    std::string station = "XXXX.00.BHZ", network, site;
    double rate = 0;
    const char* path = nullptr;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--size") {
            if (!ParseUlong(value(), &cbFile)) return qeltool::Usage(kName, "bad --size");
        } else if (a == "--packet") {
            if (!ParseUlong(value(), &cbPacket) || cbPacket == 0 || cbPacket > 0xFFFF)
                return qeltool::Usage(kName, "bad --packet (1 to 65535 bytes)");
        } else if (a == "--ident") {
            if (!ParseUlong(value(), &ulIdent)) return qeltool::Usage(kName, "bad --ident");
        } else if (a == "--kind") {
            if (!ParseUlong(value(), &ulKind) || (ulKind != 43 && ulKind != 44))
                return qeltool::Usage(kName, "bad --kind (43 or 44)");
        } else if (a == "--station") {
            const char* v = value();
            if (!v) return qeltool::Usage(kName, "missing --station value");
            station = v;
        } else if (a == "--network") {
            const char* v = value();
            if (!v) return qeltool::Usage(kName, "missing --network value");
            network = v;
        } else if (a == "--site") {
            const char* v = value();
            if (!v) return qeltool::Usage(kName, "missing --site value");
            site = v;
        } else if (a == "--rate") {
            const char* v = value();
            char* end = nullptr;
            rate = v ? std::strtod(v, &end) : -1;
            if (!v || *end || rate < 0) return qeltool::Usage(kName, "bad --rate");
        } else if (!a.empty() && a[0] == '-') {
            return qeltool::Usage(kName, "unknown option '%s'", a.c_str());
        } else if (!path) {
            path = argv[i];
        } else {
            return qeltool::Usage(kName, "too many arguments");
        }
    }
    if (!path) return qeltool::Usage(kName, "missing FILE");

    std::string parts[3];
    {
        size_t k = 0;
        for (char c : station) {
            if (c == '.' && k < 2)
                ++k;
            else
                parts[k] += c;
        }
        if (parts[0].empty() || parts[0].size() > 5 || parts[1].size() > 2 || parts[2].size() > 3)
            return qeltool::Usage(kName, "bad --station '%s' (STA.LO.CHN: 5, 2 and 3 characters)",
                                  station.c_str());
    }

    YFILE yf{};
    std::memset(yf.Update, '0', sizeof yf.Update);
    STNINFO* si = NewRecord<STNINFO>();
    STNLOCATION* sl = NewRecord<STNLOCATION>();
    STNPARAMETERS* sp = NewRecord<STNPARAMETERS>();
    DATABASE* ds = NewRecord<DATABASE>();
    DATABASE* dr = NewRecord<DATABASE>();
    SERIESINFO* sr = NewRecord<SERIESINFO>();
    if (!si || !sl || !sp || !ds || !dr || !sr) return qeltool::Fail(kName, "out of memory");
    yf.StnInfo = si;
    yf.StnLocation = sl;
    yf.StnParameters = sp;
    yf.DatabaseStation = ds;
    yf.DatabaseSeries = dr;
    yf.SeriesInfo = sr;
    for (char* f : {si->UpdateFlags, sl->UpdateFlags, ds->Update, dr->Update}) std::memset(f, '0', 8);
    std::memset(sp->UpdateFlags, '0', 16);
    std::memset(sr->Update, '0', 16);
    PadField(si->StnLocChn.Station, 5, parts[0]);
    PadField(si->StnLocChn.Location, 2, parts[1]);
    PadField(si->StnLocChn.Channel, 3, parts[2]);
    qel::CopyBounded(si->NetworkId, sizeof si->NetworkId, network.c_str());
    qel::CopyBounded(si->SiteName, sizeof si->SiteName, site.c_str());
    qel::CopyBounded(si->DataFormat, sizeof si->DataFormat, "PKT");
    sp->SampleRate = float(rate);
    PadField(ds->Key, 16, parts[0]);
    PadField(dr->Key, 16, station);
    qel::CopyBounded(sr->Format, sizeof sr->Format, "PKT");

    HRBF h = nullptr;
    ULONG rc;
    {
        qeltool::Progress progress(std::string("creating ") + path + " (" + std::to_string(cbFile) + " bytes)", 0);
        rc = RbfCreateRingBuffer(path, cbFile, ulIdent, USHORT(cbPacket), &yf, &h, ulKind == 43);
    }
    YflFree(&yf);
    if (rc) return FailRc(path, rc);
    std::printf("%s: %u slots of %u bytes, %u packets held\n", path, h->rbfinfo.ulCapacity,
                RbfGetPacketSize(h), RbfPacketCount(h));
    RbfCloseRingBuffer(h);
    return qeltool::kOk;
}

// ----- info ------------------------------------------------------------------------------------

int Info(const char* path)
{
    HRBF h = nullptr;
    int kind = 0;
    if (ULONG rc = OpenAnyKind(path, &h, &kind)) return FailRc(path, rc);
    RBFINFO info;
    YFILE* pyf = nullptr;
    ULONG rcHeader = RbfGetRingBufferHeader(h, &info, &pyf);
    const ULONG n = RbfPacketCount(h);
    std::printf("file:          %s\n", path);
    std::printf("kind:          ring-buffer file, header %d\n", kind);
    std::printf("ident:         0x%08x\n", info.ulIdent);
    std::printf("packet size:   %u bytes\n", info.ulPacketSize);
    std::printf("capacity:      %u slots\n", info.ulCapacity);
    if (n == 0) {
        std::printf("packets:       0 (empty)\n");
    } else {
        std::printf("packets:       %u (oldest in slot %u, newest in slot %u%s)\n", n, info.ulOldest,
                    info.ulNewest, info.ulOldest > info.ulNewest ? ", wrapped" : "");
        std::printf("last sequence: %u\n", info.ulLastSequence);
        std::vector<BYTE> p(info.ulPacketSize);
        ULONG tFirst = RbfGetStartTime(h);
        if (tFirst) std::printf("first time:    %s\n", TimeText(tFirst).c_str());
        if (RbfGetPacket(h, p.data(), info.ulNewest) == 0) {
            REALTIME rtEnd = PktEndTimeFromBytes(p.data(), PktNumBundles(USHORT(info.ulPacketSize)));
            std::printf("last time:     %s\n", TimeText(rtEnd).c_str());
        }
    }
    std::printf("positions:     record %u, calibration %u, labels %u, index %u, packets %u\n",
                info.ulInfoPos, info.ulCalibPos, info.ulLabelPos, info.ulIndexPos, info.ulPacketPos);
    if (rcHeader || !pyf) {
        std::printf("station:       (cannot be read: %s, %u)\n", Reason(rcHeader), rcHeader);
    } else {
        const STNINFO* si = pyf->StnInfo;
        if (si) {
            std::printf("station:       %s.%s.%s\n", Trimmed(si->StnLocChn.Station, 5).c_str(),
                        Trimmed(si->StnLocChn.Location, 2).c_str(), Trimmed(si->StnLocChn.Channel, 3).c_str());
            if (si->NetworkId[0]) std::printf("network:       %.50s\n", si->NetworkId);
            if (si->SiteName[0]) std::printf("site:          %.60s\n", si->SiteName);
        }
        if (const STNPARAMETERS* sp = pyf->StnParameters)
            if (sp->SampleRate > 0) std::printf("sample rate:   %g per second\n", double(sp->SampleRate));
        if (const STNRESPONSE* rs = pyf->StnResponse) std::printf("response:      %.259s\n", rs->PathName);
    }
    RbfCloseRingBuffer(h);
    return qeltool::kOk;
}

// ----- add -------------------------------------------------------------------------------------

int Add(const char* path, const char* packets, ULONG cbAppend)
{
    if (!packets) return qeltool::Usage(kName, "missing PACKETS");
    qel::File in(std::fopen(packets, "rb"));
    if (!in) return qeltool::Fail(kName, "%s: cannot open the packet file", packets);
    struct stat st;
    if (fstat(fileno(in.get()), &st) != 0) return qeltool::Fail(kName, "%s: cannot read the packet file", packets);

    HRBF r = nullptr;
    int kind = 0;
    if (ULONG rc = OpenAnyKind(path, &r, &kind)) return FailRc(path, rc);
    const RBFINFO info = r->rbfinfo;
    RbfCloseRingBuffer(r);
    const ULONG P = info.ulPacketSize;
    if (st.st_size % P != 0)
        return qeltool::Fail(kName, "%s: %lld bytes are not a whole number of %u-byte packets", packets,
                             static_cast<long long>(st.st_size), P);

    // Reopen as the writer: the file is reused as it is, with its description.
    YFILE yf{};
    {
        HRBF rr = nullptr;
        if (ULONG rc = OpenAnyKind(path, &rr, &kind)) return FailRc(path, rc);
        ULONG rc = RbfGetYFileHeader(rr, &yf);
        RbfCloseRingBuffer(rr);
        if (rc) return FailRc(path, rc);
    }
    HRBF h = nullptr;
    ULONG rc = RbfCreateRingBuffer(path, 0, info.ulIdent, USHORT(P), &yf, &h, kind == 43);
    YflFree(&yf);
    if (rc) return FailRc(path, rc);
    if (h->rbfinfo.ulCapacity != info.ulCapacity) {
        RbfCloseRingBuffer(h);
        return qeltool::Fail(kName, "%s: the ring was not reused", path);
    }
    if (cbAppend) RbfSetAppendBuffer(h, cbAppend, 1);
    std::vector<BYTE> p(P);
    ULONG cAdded = 0;
    qeltool::Progress progress(std::string("adding to ") + path, uint64_t(st.st_size) / P);
    while (std::fread(p.data(), 1, P, in.get()) == P) {
        if ((rc = RbfAddPacket(h, p.data())) != 0) break;
        progress.Update(++cAdded);
    }
    progress.Finish();
    ULONG rcFlush = RbfFlushAppendBuffer(h);
    RbfCloseRingBuffer(h);
    if (rc) return qeltool::Fail(kName, "%s: packet %u: %s (%u)", path, cAdded + 1, Reason(rc), rc);
    if (rcFlush) return FailRc(path, rcFlush);
    std::printf("%s: %u packets added\n", path, cAdded);
    return qeltool::kOk;
}

// ----- extract and tail ------------------------------------------------------------------------

void PrintHeading()
{
    std::printf("%8s %4s %10s %5s %3s %5s %5s  %-24s  %-24s\n", "slot", "type", "sequence", "instr", "chn",
                "rate", "count", "first sample", "last sample");
}

void PrintPacket(ULONG slot, const BYTE* p, ULONG cb)
{
    const USHORT cBundles = PktNumBundles(USHORT(cb));
    std::vector<BYTE> buf(PKT_DATAPACKET_SIZE(cBundles));
    DATAPACKET* dp = reinterpret_cast<DATAPACKET*>(buf.data());
    PktUnpackDataPacket(dp, p, USHORT(cb));
    std::printf("%8u %4u %10u %5u %3u %5u %5u  %-24s  %-24s\n", slot, unsigned(PktType(dp)), PktSequence(dp),
                unsigned(PktInstrumentId(dp)), unsigned(PktChannelNumber(dp)), unsigned(PktSampleRate(dp)),
                unsigned(PktNumSamples(dp, cBundles)), TimeText(PktStartTimeFromBytes(p)).c_str(),
                TimeText(PktEndTimeFromBytes(p, cBundles)).c_str());
}

int Extract(const char* path, const char* pszStart, const char* pszEnd, const char* out)
{
    // Without a window the settings' one applies, else the whole ring.
    const qeltool::QELSETTINGS& cfg = qeltool::Settings();
    if (!pszStart) pszStart = cfg.Start[0] ? cfg.Start : "0";
    if (!pszEnd) pszEnd = cfg.End[0] ? cfg.End : "4294967295";
    ULONG start, end;
    std::string why;
    if (!ParseTime(pszStart, &start, &why))
        return qeltool::Usage(kName, "cannot read START '%s': %s", pszStart, why.c_str());
    if (!ParseTime(pszEnd, &end, &why)) return qeltool::Usage(kName, "cannot read END '%s': %s", pszEnd, why.c_str());
    if (end < start) return qeltool::Usage(kName, "END is before START");
    HRBF h = nullptr;
    int kind = 0;
    if (ULONG rc = OpenAnyKind(path, &h, &kind)) return FailRc(path, rc);
    const ULONG P = RbfGetPacketSize(h);
    RbfSetReadBuffer(h, 256 * P);
    RbfSetIndexBuffer(h, 4096);
    qel::File fout;
    if (out) {
        fout = qel::File(out, "wb");
        if (!fout) {
            RbfCloseRingBuffer(h);
            return qeltool::Fail(kName, "%s: cannot create the output file", out);
        }
    } else {
        PrintHeading();
    }
    std::vector<BYTE> p(P);
    ULONG n = 0;
    qeltool::Progress progress(std::string("extracting from ") + path, 0, !fout);
    ULONG rc = RbfExtractFirstPacket(h, p.data(), start, end);
    while (rc == 0) {
        progress.Update(++n);
        if (fout) {
            if (std::fwrite(p.data(), 1, P, fout.get()) != P) {
                RbfCloseRingBuffer(h);
                return qeltool::Fail(kName, "%s: write failed", out);
            }
        } else {
            PrintPacket(h->ulReadCurrent, p.data(), P);
        }
        rc = RbfExtractNextPacket(h, p.data(), start, end);
    }
    RbfCloseRingBuffer(h);
    progress.Finish();
    if (rc != RBF_ERR_NOPACKET) return FailRc(path, rc);
    if (fout && fout.Close() != 0) return qeltool::Fail(kName, "%s: write failed", out);
    if (out) std::printf("%u packets written to %s\n", n, out);
    return qeltool::kOk;
}

double Now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

int Tail(const char* path, ULONG cLines, ULONG msInterval, double duration)
{
    HRBF h = nullptr;
    int kind = 0;
    if (ULONG rc = OpenAnyKind(path, &h, &kind)) return FailRc(path, rc);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    const ULONG P = RbfGetPacketSize(h);
    const ULONG C = h->rbfinfo.ulCapacity;
    std::vector<BYTE> p(P);
    PrintHeading();
    // Where printing goes on: the sequence of the next packet to show, tracked by slot.
    ULONG n = RbfPacketCount(h);
    ULONG skip = n > cLines ? n - cLines : 0;
    ULONG next = n ? (h->rbfinfo.ulOldest + skip) % C : C;
    ULONG printed = n ? n - skip : 0;
    ULONG lastSeen = h->rbfinfo.ulLastSequence;
    const double t0 = Now();
    for (ULONG k = 0; k < printed; ++k) {
        ULONG s = (next + k) % C;
        if (RbfGetPacket(h, p.data(), s) == 0) PrintPacket(s, p.data(), P);
    }
    ULONG newest = n ? h->rbfinfo.ulNewest : C;
    std::fflush(stdout);
    int rcExit = qeltool::kOk;
    while (!g_fStop && (duration <= 0 || Now() - t0 < duration)) {
        usleep(useconds_t(msInterval) * 1000);
        ULONG rc = RbfReadInfo(h);
        if (rc) {
            rcExit = FailRc(path, rc);
            break;
        }
        if (RbfPacketCount(h) == 0) {
            newest = C;
            continue;
        }
        // The packets added since the last refresh; a whole lap or more shows what the ring holds.
        const ULONG cHeld = RbfPacketCount(h);
        ULONG first = h->rbfinfo.ulOldest, todo = cHeld;
        if (newest < C) {
            ULONG added = (h->rbfinfo.ulNewest + C - newest) % C;
            if (added == 0 && h->rbfinfo.ulLastSequence != lastSeen) added = C;
            if (added < cHeld) {
                first = (newest + 1) % C;
                todo = added;
            }
        }
        for (ULONG k = 0; k < todo; ++k) {
            ULONG s = (first + k) % C;
            if (RbfGetPacket(h, p.data(), s) == 0) PrintPacket(s, p.data(), P);
        }
        newest = h->rbfinfo.ulNewest;
        lastSeen = h->rbfinfo.ulLastSequence;
        std::fflush(stdout);
    }
    RbfCloseRingBuffer(h);
    return rcExit;
}

int Run(int argc, char** argv)
{
    if (qeltool::WantsHelp(argc, argv)) {
        std::fputs(kUsage, stdout);
        return qeltool::kOk;
    }
    if (argc < 2) return qeltool::Usage(kName, "missing action (create, info, add, extract or tail)");
    const std::string action = argv[1];
    if (action == "create") return Create(argc, argv);

    std::vector<const char*> pos;
    ULONG cbAppend = 65536, cLines = qeltool::Settings().TailLines, msInterval = 200;
    double duration = 0;
    const char* out = nullptr;
    const char* pszStart = nullptr;
    const char* pszEnd = nullptr;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--append" && action == "add") {
            if (!ParseUlong(v, &cbAppend)) return qeltool::Usage(kName, "bad --append");
            ++i;
        } else if (a == "--out" && action == "extract") {
            if (!v) return qeltool::Usage(kName, "missing --out file");
            out = v;
            ++i;
        } else if ((a == "--start" || a == "--end") && action == "extract") {
            if (!v) return qeltool::Usage(kName, "missing %s time", a.c_str());
            (a == "--start" ? pszStart : pszEnd) = v;
            ++i;
        } else if (a == "--lines" && action == "tail") {
            if (!ParseUlong(v, &cLines)) return qeltool::Usage(kName, "bad --lines");
            ++i;
        } else if (a == "--interval" && action == "tail") {
            if (!ParseUlong(v, &msInterval) || msInterval == 0) return qeltool::Usage(kName, "bad --interval");
            ++i;
        } else if (a == "--duration" && action == "tail") {
            char* end = nullptr;
            duration = v ? std::strtod(v, &end) : -1;
            if (!v || *end || duration <= 0) return qeltool::Usage(kName, "bad --duration");
            ++i;
        } else if (a.size() > 1 && a[0] == '-') {
            return qeltool::Usage(kName, "unknown option '%s'", a.c_str());
        } else {
            pos.push_back(argv[i]);
        }
    }
    auto want = [&](size_t n, const char* what) {
        return pos.size() == n ? 0 : qeltool::Usage(kName, pos.size() < n ? "missing %s" : "too many arguments", what);
    };
    if (action == "info") {
        if (int rc = want(1, "FILE")) return rc;
        return Info(pos[0]);
    }
    if (action == "add") {
        if (int rc = want(2, "FILE or PACKETS")) return rc;
        return Add(pos[0], pos[1], cbAppend);
    }
    if (action == "extract") {
        if (pos.size() == 3 && !pszStart && !pszEnd) return Extract(pos[0], pos[1], pos[2], out);
        if (pos.size() == 2 && !pszStart && !pszEnd) return want(3, "FILE, START or END");
        if (int rc = want(1, "FILE, START or END")) return rc;
        return Extract(pos[0], pszStart, pszEnd, out);
    }
    if (action == "tail") {
        if (int rc = want(1, "FILE")) return rc;
        return Tail(pos[0], cLines, msInterval, duration);
    }
    return qeltool::Usage(kName, "unknown action '%s'", action.c_str());
}

}  // namespace

QEL_COMMAND("rbf", "ring-buffer files: create, info, add, extract, tail", kUsage, Run);
