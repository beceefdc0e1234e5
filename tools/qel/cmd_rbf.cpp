// qel rbf: create a ring-buffer file, show its state, add wire packets, extract a time window
// and follow a ring as it grows.
#include "files.h"
#include "options.h"
#include "qel.h"
#include "progress.h"
#include "info.h"
#include "status.h"
#include "settings.h"
#include "timearg.h"

#include "base/common.h"
#include "qelacq.h"

#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kName[] = "rbf";

// QEL_TIME_FORMS stands between two parts of the text, so it has to be a string literal that ends
// its last line; otherwise the "tail" entry would not start on a line of its own.
const char kUsage[] =
    "usage: qel rbf create [options] FILE\n"
    "       qel rbf info [--json] FILE...\n"
    "       qel rbf add [--append BYTES] FILE PACKETS\n"
    "       qel rbf extract [--out PACKETS] FILE [START END]\n"
    "       qel rbf extract [--out PACKETS | --samples] [--start TIME] [--end TIME] FILE...\n"
    "       qel rbf tail [--lines N] [--interval MS] [--duration SECONDS] FILE\n"
    "\n"
    "create   makes a ring-buffer file with a station description, or reuses a ring of the same\n"
    "         header kind, packet size and capacity, keeping its packets and its description\n"
    "         (the options given replace their parts of it). Any other existing file is left\n"
    "         alone unless --force is given. Options:\n"
    "           --size BYTES      file size (default 5242880; room for at least one packet)\n"
    "           --packet BYTES    packet size, 17 to 65535 (default 1024)\n"
    "           --force           replaces an existing file that is not such a ring\n"
    "           --ident N         identification word (default 0)\n"
    "           --kind 43|44      header kind (default 43)\n"
    "           --station S.L.C   station, location and channel (default XXXX.00.BHZ)\n"
    "           --network TEXT, --site TEXT, --rate HZ   further description\n"
    "info     shows the header, the station description and the ring's state; --json prints\n"
    "         the summary of 'qel info --json'.\n"
    "add      appends the packets of PACKETS, a file of wire packets of the ring's packet size\n"
    "         (\"-\": standard input), through an append buffer of BYTES (default 65536).\n"
    "extract  the packets that overlap [START, END], as a table of their fields and sample\n"
    "         times (with several FILEs each line starts with its channel), or with --out as\n"
    "         wire packets into a file (\"-\": standard output), or with --samples as the sample\n"
    "         values, one line per sample with its time after a line \"channel STA.LO.CHN\" for\n"
    "         each FILE (like qel xring extract). The window defaults to the\n"
    "         Start and End of the --config file, else to the whole ring. TIME is one of\n"
    QEL_TIME_FORMS
    "tail     prints the newest N packets (default 10, or TailLines of --config), then every packet added after them,\n"
    "         refreshing the ring's state every MS milliseconds (default 200) until Ctrl-C or\n"
    "         for SECONDS. Ctrl-C ends it with exit status 130.\n";

// Written by the handler and polled by the loop in Tail. volatile sig_atomic_t is the type the
// language lets a handler store to and the interrupted code read back.
volatile sig_atomic_t g_fStop = 0;  // the signal that ends a following command
// The handler keeps the signal's number instead of a plain flag, because Tail builds its exit
// status from it.
void OnSignal(int sig) { g_fStop = sig; }

const char kKind[] = "a ring-buffer file";

std::string Reason(ULONG rc) { return qeltool::StatusMessage(rc, kKind); }

// Prints the message for a ring library code and gives the exit status to return, so callers can
// write it as one return statement.
int FailRc(const char* path, ULONG rc) { return qeltool::FailStatus(kName, path, rc, kKind); }

// A file the command reads: it must be a regular file (never a FIFO waited on).
int CheckRing(const char* path)
{
    std::string why;
    // The "-" test comes first, since the checks that follow treat the argument as the name of a
    // file.
    if (qeltool::IsStdStream(path)) return qeltool::Usage(kName, "a ring is read by name, not from '-'");
    if (!qeltool::CheckInputFile(path, &why)) return qeltool::Fail(kName, "%s: %s", path, why.c_str());
    // The same verdict on a damaged ring as qel info's.
    if (!qeltool::info::Verdict(path, "ring-buffer file", &why)) return qeltool::Fail(kName, "%s: %s", path, why.c_str());
    return qeltool::kOk;
}

// Reads a whole word as a 32-bit number and leaves *pul alone on failure, so a default already
// stored there survives.
bool ParseUlong(const char* s, ULONG* pul)
{
    if (!s || !*s) return false;
    char* end = nullptr;
    // Base 0 takes the C prefixes: "1024" and "0x400" are the same size, but "010" is 8.
    unsigned long long v = std::strtoull(s, &end, 0);
    // A number too long for 64 bits comes back as the largest 64-bit value and so fails the range
    // test as well. The leading minus is refused explicitly because strtoull would wrap it to a
    // large positive number.
    if (!end || *end || v > 0xFFFFFFFFull || s[0] == '-') return false;
    *pul = ULONG(v);
    return true;
}

// A window bound: any time form of the shared reader, in the whole seconds the index holds.
// A window: its exact bounds, and the whole seconds of the ring's index that hold them.
struct Window {
    // start and end decide which packets and samples are shown. indexStart and indexEnd only
    // narrow the search in the ring, and Extract rounds them outward so that they never cut into
    // the exact window.
    REALTIME start = 0.0, end = 0.0;
    ULONG indexStart = 0, indexEnd = 0;
    // A packet overlaps the window when it starts at its end or before and ends at its start or after.
    bool Overlaps(const BYTE* p, ULONG cb) const
    {
        // Both ends are inclusive, with a microsecond of tolerance for rounding: a packet from
        // 10.0 to 12.5 still belongs to a window that starts at 12.5.
        return PktStartTimeFromBytes(p) <= end + 1e-6 && PktEndTimeFromBytes(p, PktNumBundles(USHORT(cb))) >= start - 1e-6;
    }
};

bool ParseTime(const char* s, REALTIME* prt, std::string* pwhy) { return qeltool::ParseTimeArg(s, prt, pwhy); }

using qeltool::TimeText;

// Opens for reading, trying the header kind 43 first and then 44.
ULONG OpenAnyKind(const char* path, HRBF* ph, int* pKind)
{
    // Only RBF_ERR_NOTRBF leads to the second attempt; any other error of the first open is
    // returned as it is. *pKind is set even when both attempts fail, so it means something only
    // when the result is 0.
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
    // The line and file handed to the allocator are those of this template, the same for every
    // record type.
    return static_cast<T*>(MemAllocMem_(sizeof(T), __LINE__, __FILE__));
}

void PadField(char* dst, size_t cb, const std::string& s)
{
    // Fills the whole field and writes no terminating zero: "ABC" in a field of 5 becomes "ABC"
    // and two spaces, and an empty text becomes all spaces. Text longer than the field is cut.
    for (size_t i = 0; i < cb; ++i) dst[i] = i < s.size() ? s[i] : ' ';
}


// ----- create ----------------------------------------------------------------------------------

// The slots a file of cbFile bytes holds for packets of cbPacket bytes, as the ring library
// lays it out (2048 bytes of headers, then a 4-byte index entry and the packet for each slot);
// the library does not export it, and substitutes its default size for a size holding none.
ULONG SlotsFor(ULONG cbFile, ULONG cbPacket)
{
    // An odd size is rounded down to an even one first. The default 5242880 bytes with 1024-byte
    // packets give 5240832 / 1028 = 5098 slots. The comparison with 2048 keeps the unsigned
    // subtraction from wrapping for a tiny file.
    cbFile &= ~1u;
    return cbFile <= 2048 ? 0 : (cbFile - 2048) / (cbPacket + 4);
}

// A new station description record by record, from the options; every record is allocated.
bool NewDescription(YFILE* pyf)
{
    *pyf = YFILE{};
    // The update fields hold the character '0' in every position, not zero bytes.
    std::memset(pyf->Update, '0', sizeof pyf->Update);
    STNINFO* si = NewRecord<STNINFO>();
    STNLOCATION* sl = NewRecord<STNLOCATION>();
    STNPARAMETERS* sp = NewRecord<STNPARAMETERS>();
    DATABASE* ds = NewRecord<DATABASE>();
    DATABASE* dr = NewRecord<DATABASE>();
    SERIESINFO* sr = NewRecord<SERIESINFO>();
    // The records are hung into *pyf before they are tested for null, so after a failure the
    // caller can release those that were obtained with a single YflFree.
    pyf->StnInfo = si;
    pyf->StnLocation = sl;
    pyf->StnParameters = sp;
    pyf->DatabaseStation = ds;
    pyf->DatabaseSeries = dr;
    pyf->SeriesInfo = sr;
    // Returning here leaves a partly built description; the records may be written to only after
    // this test.
    if (!si || !sl || !sp || !ds || !dr || !sr) return false;
    for (char* f : {si->UpdateFlags, sl->UpdateFlags, ds->Update, dr->Update}) std::memset(f, '0', 8);
    std::memset(sp->UpdateFlags, '0', 16);
    std::memset(sr->Update, '0', 16);
    qel::CopyBounded(si->DataFormat, sizeof si->DataFormat, "PKT");
    qel::CopyBounded(sr->Format, sizeof sr->Format, "PKT");
    return true;
}

// Works in four steps: parse the options, decide whether the existing file is reused, merge the
// options into the old or a new description, then let the library make or reuse the ring. The
// description in yf is owned here and freed once the library call is over.
int Create(int argc, char** argv)
{
    ULONG cbFile = RBF_DEFAULT_FILESIZE, cbPacket = 1024, ulIdent = 0, ulKind = 43;
    const char *station = nullptr, *network = nullptr, *site = nullptr, *pszRate = nullptr, *v = nullptr;
    bool fIdent = false, fForce = false;
    double rate = 0;
    const char* path = nullptr;
    qeltool::Options o(kName, argc, argv, 2);
    while (o.Next()) {
        // The range checks are skipped when v is null; o.Failed() is asked after the loop, before
        // any of the values is used.
        if (o.Value("--size", &v)) {
            if (v && (!ParseUlong(v, &cbFile) || cbFile == 0)) return o.Error("--size '%s' is not a size in bytes", v);
        } else if (o.Value("--packet", &v)) {
            // The upper bound matters because the size is later cast to USHORT for
            // RbfCreateRingBuffer; a larger one would silently lose its high bits.
            if (v && (!ParseUlong(v, &cbPacket) || cbPacket < PKT_TIMESTAMP_BYTES || cbPacket > 0xFFFF))
                return o.Error("--packet '%s' is not a packet size of 17 to 65535 bytes", v);
        } else if (o.Value("--ident", &v)) {
            if (v && !ParseUlong(v, &ulIdent)) return o.Error("--ident '%s' is not a 32-bit number", v);
            // Remembered separately from the value, because 0 is a valid identification and only a
            // given one may replace that of a reused ring.
            fIdent = true;
        } else if (o.Value("--kind", &v)) {
            if (v && (!ParseUlong(v, &ulKind) || (ulKind != 43 && ulKind != 44)))
                return o.Error("--kind '%s' is not 43 or 44", v);
        } else if (o.Value("--station", &station) || o.Value("--network", &network) || o.Value("--site", &site)) {
        } else if (o.Value("--rate", &pszRate)) {
            char* end = nullptr;
            rate = pszRate ? std::strtod(pszRate, &end) : 0;
            // end == pszRate catches a word without any number, *end one with trailing text. A
            // rate of 0 is accepted.
            if (pszRate && (end == pszRate || *end || !std::isfinite(rate) || rate < 0 || rate > 1e9))
                return o.Error("--rate '%s' is not a sample rate in Hz", pszRate);
        } else if (o.Flag("--force")) {
            fForce = true;
        } else if (!o.IsOperand()) {
            return o.Unknown();
        } else if (!path) {
            path = o.Arg();
        } else {
            return o.Error("too many arguments");
        }
    }
    if (o.Failed()) return o.Status();
    if (!path) return qeltool::Usage(kName, "missing FILE");
    if (qeltool::IsStdStream(path)) return qeltool::Usage(kName, "a ring is made by name, not on '-'");

    std::string parts[3];
    if (station) {
        size_t k = 0;
        // Only the first two dots separate; a further one becomes part of the channel.
        // "ABC.00.BHZ" gives ABC, 00 and BHZ, and "ABC" alone leaves the location and channel
        // empty, which the check below allows.
        for (const char* c = station; *c; ++c) {
            if (*c == '.' && k < 2)
                ++k;
            else
                parts[k] += *c;
        }
        if (parts[0].empty() || parts[0].size() > 5 || parts[1].size() > 2 || parts[2].size() > 3)
            return qeltool::Usage(kName, "bad --station '%s' (STA.LO.CHN: 5, 2 and 3 characters)", station);
    }
    // The field includes its terminating zero, so a text as long as the field is already too long.
    // It is refused here instead of being cut by CopyBounded later.
    if (network && std::strlen(network) >= sizeof(STNINFO::NetworkId))
        return qeltool::Usage(kName, "--network '%s' is longer than %zu characters", network,
                              sizeof(STNINFO::NetworkId) - 1);
    if (site && std::strlen(site) >= sizeof(STNINFO::SiteName))
        return qeltool::Usage(kName, "--site '%s' is longer than %zu characters", site, sizeof(STNINFO::SiteName) - 1);
    const ULONG cSlots = SlotsFor(cbFile, cbPacket);
    if (cSlots == 0)
        return qeltool::Usage(kName, "--size %u holds no packet of %u bytes (at least %u bytes are needed)", cbFile,
                              cbPacket, 2048 + cbPacket + 4);

    // What is there already: a ring of this shape is reused with its packets and description;
    // anything else is replaced only when asked to.
    YFILE yf{};
    bool fReuse = false;
    struct stat st;
    if (stat(path, &st) == 0) {
        // Something other than a regular file, such as a directory, is never replaced, not even
        // with --force. CheckInputFile is called only for the wording of the reason.
        if (!S_ISREG(st.st_mode)) {
            std::string why;
            qeltool::CheckInputFile(path, &why);
            return qeltool::Fail(kName, "%s: %s", path, why.c_str());
        }
        HRBF h = nullptr;
        // Tries only the header kind asked for, so a ring of the other kind fails to open and
        // counts as a different file.
        if (RbfOpenRingBuffer(path, &h, ulKind == 43) == 0) {
            // The slot counts are compared, not the file sizes: two values of --size that hold the
            // same number of packets both match the ring.
            fReuse = h->rbfinfo.ulPacketSize == cbPacket && h->rbfinfo.ulCapacity == cSlots;
            if (fReuse) {
                if (!fIdent) ulIdent = h->rbfinfo.ulIdent;
                if (ULONG rc = RbfGetYFileHeader(h, &yf)) {
                    RbfCloseRingBuffer(h);
                    return qeltool::Fail(kName, "%s: the station description: %s", path, Reason(rc).c_str());
                }
            }
            RbfCloseRingBuffer(h);
        }
        // --force matters only for a file that does not match. A matching ring is reused with or
        // without it, and its packets stay.
        if (!fReuse && !fForce)
            return qeltool::Fail(kName,
                                 "%s: exists and is not a ring of header kind %u, %u-byte packets and %u slots; "
                                 "not replaced (--force replaces it)",
                                 path, ulKind, cbPacket, cSlots);
    }
    // True for a new ring, and also for a reused one whose description has no station record. In
    // that case the rest of the old description is released before a complete new one is built.
    if (!yf.StnInfo) {
        YflFree(&yf);
        if (!NewDescription(&yf)) {
            YflFree(&yf);
            return qeltool::Fail(kName, "out of memory");
        }
        // Setting station here makes the next block write the default name. A reused ring never
        // gets this default while it has a station record of its own.
        if (!station) {
            station = "XXXX.00.BHZ";
            parts[0] = "XXXX";
            parts[1] = "00";
            parts[2] = "BHZ";
        }
    }
    // The options given replace their parts of the description.
    if (station) {
        // These three fields have a fixed width and are padded with blanks, unlike the network and
        // site below, which are zero-terminated.
        PadField(yf.StnInfo->StnLocChn.Station, 5, parts[0]);
        PadField(yf.StnInfo->StnLocChn.Location, 2, parts[1]);
        PadField(yf.StnInfo->StnLocChn.Channel, 3, parts[2]);
        // The database records may be absent from a reused ring's description. The station key
        // holds the station code alone, the series key the full text with its dots.
        if (yf.DatabaseStation) PadField(yf.DatabaseStation->Key, 16, parts[0]);
        if (yf.DatabaseSeries) PadField(yf.DatabaseSeries->Key, 16, station);
    }
    if (network) qel::CopyBounded(yf.StnInfo->NetworkId, sizeof yf.StnInfo->NetworkId, network);
    if (site) qel::CopyBounded(yf.StnInfo->SiteName, sizeof yf.StnInfo->SiteName, site);
    // The option's presence is tested, not the value, so --rate 0 sets the stored rate to 0
    // instead of leaving the old one.
    if (pszRate) {
        // A reused description may lack this record, so it is created when a rate has to be
        // stored.
        if (!yf.StnParameters) yf.StnParameters = NewRecord<STNPARAMETERS>();
        if (!yf.StnParameters) {
            YflFree(&yf);
            return qeltool::Fail(kName, "out of memory");
        }
        yf.StnParameters->SampleRate = float(rate);
    }

    // A new ring is made under a temporary name and takes the file's name only when whole.
    qeltool::OutputFile out;
    std::string why;
    if (!fReuse && !out.Open(path, &why, false)) {
        YflFree(&yf);
        return qeltool::Fail(kName, "%s: %s", path, why.c_str());
    }
    // A reused ring is opened in place under its own name; only a new one goes through the
    // temporary file.
    const char* made = fReuse ? path : out.Path();
    HRBF h = nullptr;
    ULONG rc;
    {
        qeltool::Progress progress(std::string("creating ") + path + " (" + std::to_string(cbFile) + " bytes)", 0);
        rc = RbfCreateRingBuffer(made, cbFile, ulIdent, USHORT(cbPacket), &yf, &h, ulKind == 43);
    }
    // Freed before rc is looked at, so that both the error return and the normal path release the
    // description.
    YflFree(&yf);
    if (rc) return FailRc(path, rc);
    // Both numbers are taken while the handle is still open, for the note printed at the end.
    const ULONG cHeld = RbfPacketCount(h), cMade = h->rbfinfo.ulCapacity;
    RbfCloseRingBuffer(h);
    // The ring is closed before Commit, so the file gets its final name only after the library has
    // finished with it.
    if (!fReuse && !out.Commit(&why)) return qeltool::Fail(kName, "%s: %s", path, why.c_str());
    qeltool::Note("%s: %u slots of %u bytes, %u packets held\n", path, cMade, cbPacket, cHeld);
    return qeltool::kOk;
}

// ----- info ------------------------------------------------------------------------------------

int Info(const char* path)
{
    if (int rc = CheckRing(path)) return rc;
    HRBF h = nullptr;
    int kind = 0;
    if (ULONG rc = OpenAnyKind(path, &h, &kind)) return FailRc(path, rc);
    RBFINFO info;
    YFILE* pyf = nullptr;
    // A failure here does not end the command: rcHeader is kept, the ring's state is printed, and
    // the station line further down says why the description could not be read.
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
        // The oldest slot lies behind the newest once writing has gone past the last slot: oldest
        // 3 and newest 2 mean the packets run from slot 3 to the end and on from slot 0.
        std::printf("packets:       %u (oldest in slot %u, newest in slot %u%s)\n", n, info.ulOldest,
                    info.ulNewest, info.ulOldest > info.ulNewest ? ", wrapped" : "");
        std::printf("last sequence: %u\n", info.ulLastSequence);
        std::vector<BYTE> p(info.ulPacketSize);
        // The ring's times are those of its oldest and newest samples, as every command gives them
        // (the index holds whole seconds only).
        if (RbfGetPacket(h, p.data(), info.ulOldest) == 0)
            std::printf("first time:    %s\n", TimeText(PktStartTimeFromBytes(p.data())).c_str());
        if (RbfGetPacket(h, p.data(), info.ulNewest) == 0) {
            // A packet does not carry its own length here, so the number of bundles to look
            // through for the last sample comes from the ring's packet size.
            REALTIME rtEnd = PktEndTimeFromBytes(p.data(), PktNumBundles(USHORT(info.ulPacketSize)));
            std::printf("last time:     %s\n", TimeText(rtEnd).c_str());
        }
    }
    std::printf("positions:     record %u, calibration %u, labels %u, index %u, packets %u\n",
                info.ulInfoPos, info.ulCalibPos, info.ulLabelPos, info.ulIndexPos, info.ulPacketPos);
    if (rcHeader || !pyf) {
        std::printf("station:       (cannot be read: %s)\n", qeltool::StatusMessage(rcHeader).c_str());
    } else {
        const STNINFO* si = pyf->StnInfo;
        if (si) {
            std::printf("station:       %s\n", qeltool::info::StationCode(si->StnLocChn).c_str());
            // The precision limits how far printf reads, so a field filled to its end without a
            // terminating zero does not run into the next one.
            if (si->NetworkId[0]) std::printf("network:       %.50s\n", si->NetworkId);
            if (si->SiteName[0]) std::printf("site:          %.60s\n", si->SiteName);
        }
        if (const STNPARAMETERS* sp = pyf->StnParameters)
            if (sp->SampleRate > 0) std::printf("sample rate:   %g per second\n", double(sp->SampleRate));
        if (const STNRESPONSE* rs = pyf->StnResponse) std::printf("response:      %.259s\n", rs->PathName);
    }
    // The close comes last because pyf, obtained through this handle, is used up to the line
    // before.
    RbfCloseRingBuffer(h);
    return qeltool::kOk;
}

// ----- add -------------------------------------------------------------------------------------

int Add(const char* path, const char* packets, ULONG cbAppend)
{
    if (int rc = CheckRing(path)) return rc;
    // Without this test the command could read the same file it is appending to.
    if (qeltool::SameFile(path, packets)) return qeltool::Fail(kName, "%s: PACKETS is the ring itself", packets);
    // Standard input is taken whole first, so that a stream that is not a whole number of
    // packets adds none of them.
    qeltool::InputFile spool;
    std::string why;
    const std::string shown = qeltool::ShownName(packets);
    if (!spool.Open(packets, &why)) return qeltool::Fail(kName, "%s: %s", shown.c_str(), why.c_str());
    qel::File in(qeltool::OpenInputStream(spool.Path(), &why));
    if (!in) return qeltool::Fail(kName, "%s: %s", shown.c_str(), why.c_str());
    struct stat st;
    if (fstat(fileno(in.get()), &st) != 0) return qeltool::Fail(kName, "%s: %s", shown.c_str(), std::strerror(errno));

    HRBF r = nullptr;
    int kind = 0;
    if (ULONG rc = OpenAnyKind(path, &r, &kind)) return FailRc(path, rc);
    // Copied out because the handle is closed before the values are used.
    const RBFINFO info = r->rbfinfo;
    // Reopen as the writer: the file is reused as it is, with its description.
    YFILE yf{};
    ULONG rc = RbfGetYFileHeader(r, &yf);
    RbfCloseRingBuffer(r);
    if (rc) {
        YflFree(&yf);
        return qeltool::Fail(kName, "%s: the station description: %s", path, Reason(rc).c_str());
    }
    const ULONG P = info.ulPacketSize;
    // Checked before the writer is opened, so a bad length changes nothing in the ring: 2500 bytes
    // with 1024-byte packets leave 452 over and are refused. An empty input passes and adds 0
    // packets.
    if (st.st_size % P != 0) {
        YflFree(&yf);
        return qeltool::Fail(kName, "%s: %lld bytes are not a whole number of %u-byte packets", shown.c_str(),
                             static_cast<long long>(st.st_size), P);
    }
    HRBF h = nullptr;
    // The size is given as 0 because the existing file's size is to stay. The test that follows
    // compares the capacity to confirm that the same ring was taken over.
    rc = RbfCreateRingBuffer(path, 0, info.ulIdent, USHORT(P), &yf, &h, kind == 43);
    YflFree(&yf);
    if (rc) return FailRc(path, rc);
    if (h->rbfinfo.ulCapacity != info.ulCapacity) {
        RbfCloseRingBuffer(h);
        return qeltool::Fail(kName, "%s: the ring was not reused", path);
    }
    // --append 0 skips this call and leaves the library's own setting in force.
    if (cbAppend) RbfSetAppendBuffer(h, cbAppend, 1);
    std::vector<BYTE> p(P);
    ULONG cAdded = 0;
    qeltool::Progress progress(std::string("adding to ") + path, uint64_t(st.st_size) / P);
    while (std::fread(p.data(), 1, P, in.get()) == P) {
        // Leaving the loop here keeps rc non-zero for the report below. cAdded counts only the
        // packets that went in, so the one that failed is number cAdded + 1.
        if ((rc = RbfAddPacket(h, p.data())) != 0) break;
        progress.Update(++cAdded);
    }
    progress.Finish();
    const bool fReadError = std::ferror(in.get());
    // The flush is done even after a failed add, so packets accepted earlier and still in the
    // buffer reach the file. The errors are reported after the close, with that of the add first.
    ULONG rcFlush = RbfFlushAppendBuffer(h);
    RbfCloseRingBuffer(h);
    if (rc) return qeltool::Fail(kName, "%s: packet %u: %s", path, cAdded + 1, Reason(rc).c_str());
    if (rcFlush) return FailRc(path, rcFlush);
    if (fReadError) return qeltool::Fail(kName, "%s: a read failed after %u packets", shown.c_str(), cAdded);
    qeltool::Note("%s: %u packets added\n", path, cAdded);
    return qeltool::kOk;
}

// ----- extract and tail ------------------------------------------------------------------------

void PrintHeading()
{
    // The widths have to match the format in PrintPacket. With several rings, Extract puts a
    // channel column in front of this line.
    std::printf("%8s %4s %10s %5s %3s %5s %5s  %-24s  %-24s\n", "slot", "type", "sequence", "instr", "chn",
                "rate", "count", "first sample", "last sample");
}

void PrintPacket(ULONG slot, const BYTE* p, ULONG cb)
{
    const USHORT cBundles = PktNumBundles(USHORT(cb));
    // The unpacked packet has no fixed size, it grows with the number of bundles, so a byte buffer
    // of the computed size serves as its storage.
    std::vector<BYTE> buf(PKT_DATAPACKET_SIZE(cBundles));
    DATAPACKET* dp = reinterpret_cast<DATAPACKET*>(buf.data());
    PktUnpackDataPacket(dp, p, USHORT(cb));
    // The fields come from the unpacked copy, but the two times are computed from the raw packet,
    // by the same calls that Overlaps and Info use.
    std::printf("%8u %4u %10u %5u %3u %5u %5u  %-24s  %-24s\n", slot, unsigned(PktType(dp)), PktSequence(dp),
                unsigned(PktInstrumentId(dp)), unsigned(PktChannelNumber(dp)), unsigned(PktSampleRate(dp)),
                unsigned(PktNumSamples(dp, cBundles)), TimeText(PktStartTimeFromBytes(p)).c_str(),
                TimeText(PktEndTimeFromBytes(p, cBundles)).c_str());
}

// The channel of a ring ("ABC.00.BHZ"), as every command writes it; "?" when it has none.
std::string ChannelOf(HRBF h)
{
    YFILE* pyf = nullptr;
    RBFINFO info;
    // Any failure gives "?" instead of an error, so a ring without a readable description can
    // still be extracted.
    if (RbfGetRingBufferHeader(h, &info, &pyf) != 0 || !pyf || !pyf->StnInfo) return "?";
    return qeltool::info::StationCode(pyf->StnInfo->StnLocChn);
}

// The sample values of a data packet, samples 1 to n (sample 0, the first sample of the time
// stamp, is the last one of the packet before). The library counts a packet's samples but does
// not decode them: each data word holds, by its 2-bit code (word k in bits 2k and 2k + 1 of the
// bundle's descriptor), four 8-bit, two 16-bit or one 32-bit little-endian differences, each
// added to the running value. Empty for a packet that is not a data packet.
std::vector<LONG> PacketSamples(const BYTE* p, ULONG cb)
{
    std::vector<LONG> v;
    if (p[0] != PKT_TYPE_DATA || cb < PKT_TIMESTAMP_BYTES) return v;
    // Bytes 14 to 16 hold the starting value as a signed 24-bit number, low byte first. The bytes
    // FE FF FF give 0xFFFFFE, and the line below extends the sign to 0xFFFFFFFE, which is -2.
    uint32_t value = uint32_t(p[14]) | (uint32_t(p[15]) << 8) | (uint32_t(p[16]) << 16);
    if (value & 0x800000u) value |= 0xFF000000u;
    const ULONG cBundles = PktNumBundles(USHORT(cb));
    for (ULONG b = 0; b < cBundles; ++b) {
        const BYTE* bundle = p + PKT_TIMESTAMP_BYTES + b * PKT_BUNDLE_BYTES;
        // The end mark stands in the descriptor's place and closes the packet early; the bundles
        // after it hold no samples.
        if (bundle[0] == PKT_DESCRIPTOR_END) break;
        for (int w = 0; w < 4; ++w) {
            const BYTE* word = bundle + 1 + 4 * w;
            // A descriptor of 0x39 is 00 11 10 01 in bits, read from the right: word 0 has code 1,
            // word 1 code 2, word 2 code 3 and word 3 code 0, which makes 4 + 2 + 1 = 7 samples.
            switch ((bundle[0] >> (2 * w)) & 3) {
            case 1:
                // The cast to int8_t keeps the sign of each difference: from 100, the bytes 01 FF
                // 02 00 give 101, 100, 102, 102. The sum is kept unsigned so that an overflow
                // wraps instead of being undefined.
                for (int i = 0; i < 4; ++i) v.push_back(LONG(value += uint32_t(int32_t(int8_t(word[i])))));
                break;
            case 2:
                for (int i = 0; i < 2; ++i)
                    v.push_back(LONG(value += uint32_t(int32_t(int16_t(qel::LoadLE16(word + 2 * i))))));
                break;
            case 3: v.push_back(LONG(value += qel::LoadLE32(word))); break;
            // Code 0 marks a word without samples; it adds nothing and leaves the running value as
            // it is.
            default: break;
            }
        }
    }
    return v;
}

void PrintSamples(const BYTE* p, ULONG cb, REALTIME start, REALTIME end)
{
    const std::vector<LONG> v = PacketSamples(p, cb);
    const REALTIME t0 = PktStartTimeFromBytes(p);
    const REALTIME t1 = PktEndTimeFromBytes(p, PktNumBundles(USHORT(cb)));
    // The spacing comes from the packet's own first and last times, not from the header's rate: 5
    // samples from 10.0 to 10.4 are 0.1 apart. A single sample gets 0, which avoids a division by
    // zero.
    const double dt = v.size() > 1 ? (t1 - t0) / double(v.size() - 1) : 0.0;
    for (size_t i = 0; i < v.size(); ++i) {
        const REALTIME t = t0 + dt * double(i);
        // A packet that reaches over an edge of the window is selected whole, so its samples are
        // tested one by one here.
        if (t < start - 1e-6 || t > end + 1e-6) continue;  // times carry rounding of the division
        std::printf("%s %ld\n", TimeText(t).c_str(), long(v[i]));
    }
}

// The packets of [start, end] of one ring: as table lines (prefixed by the channel when
// fChannel), as sample lines after a channel line (fSamples), or as wire packets into fout.
int ExtractOne(const char* path, const Window& w, FILE* fout, bool fChannel, bool fSamples, ULONG* pcWritten)
{
    if (int rc = CheckRing(path)) return rc;
    HRBF h = nullptr;
    int kind = 0;
    if (ULONG rc = OpenAnyKind(path, &h, &kind)) return FailRc(path, rc);
    const ULONG P = RbfGetPacketSize(h);
    // The buffers are set before the first packet is asked for; the size of the read buffer is a
    // multiple of the packet size, 256 packets.
    RbfSetReadBuffer(h, 256 * P);
    RbfSetIndexBuffer(h, 4096);
    const std::string channel = fChannel ? ChannelOf(h) + " " : "";
    if (fSamples) std::printf("channel %s\n", ChannelOf(h).c_str());
    std::vector<BYTE> p(P);
    ULONG n = 0;
    qeltool::Progress progress(std::string("extracting from ") + path, 0, !fout);
    // The first call starts the search and the later ones go on from where it stopped, all with
    // the same bounds. RBF_ERR_NOPACKET is the normal end of the loop.
    ULONG rc = RbfExtractFirstPacket(h, p.data(), w.indexStart, w.indexEnd);
    for (; rc == 0; rc = RbfExtractNextPacket(h, p.data(), w.indexStart, w.indexEnd)) {
        // The index holds whole seconds: the packets outside the exact window are left out.
        if (!w.Overlaps(p.data(), P)) continue;
        progress.Update(++n);
        if (fout) {
            // Leaving the loop with rc still 0 is what tells a failed write from the end of the
            // search, which always leaves rc non-zero.
            if (std::fwrite(p.data(), 1, P, fout) != P) break;
        } else if (fSamples) {
            PrintSamples(p.data(), P, w.start, w.end);
        } else {
            std::fputs(channel.c_str(), stdout);
            // The slot is read from the handle because the extract calls return only the packet's
            // bytes.
            PrintPacket(h->ulReadCurrent, p.data(), P);
        }
    }
    RbfCloseRingBuffer(h);
    progress.Finish();
    *pcWritten += n;
    if (rc == 0) return qeltool::kFail;  // a write failed: the caller names the output
    if (rc != RBF_ERR_NOPACKET) return FailRc(path, rc);
    return qeltool::kOk;
}

int Extract(const std::vector<const char*>& paths, const char* pszStart, const char* pszEnd, const char* out,
            bool fSamples)
{
    // Both options choose the form of the output, and ExtractOne would follow only the file.
    if (fSamples && out) return qeltool::Usage(kName, "--samples and --out exclude each other");
    // Without a window the settings' one applies, else the whole ring.
    const qeltool::QELSETTINGS& cfg = qeltool::Settings();
    // Each bound is settled on its own: the argument first, then the settings, then the limit of
    // the 32-bit index. A given START can therefore be combined with an END from the settings.
    if (!pszStart) pszStart = cfg.Start[0] ? cfg.Start : "0";
    if (!pszEnd) pszEnd = cfg.End[0] ? cfg.End : "4294967295";
    Window w;
    std::string why;
    if (!ParseTime(pszStart, &w.start, &why)) return qeltool::Usage(kName, "START: %s", why.c_str());
    if (!ParseTime(pszEnd, &w.end, &why)) return qeltool::Usage(kName, "END: %s", why.c_str());
    // Equal bounds are allowed and select what lies at that one instant.
    if (w.end < w.start) return qeltool::Usage(kName, "END is before START");
    // Rounding outward keeps every candidate: a window from 100.4 to 102.2 searches the seconds
    // 100 to 103, and Overlaps then drops what lies outside. The minimum keeps the rounded end
    // within 32 bits.
    w.indexStart = ULONG(std::floor(w.start));
    w.indexEnd = ULONG(std::min(std::ceil(w.end), 4294967295.0));
    // All inputs are compared before the output is opened, so naming one of the rings as OUT stops
    // the command while that file is still untouched.
    for (const char* path : paths)
        if (out && qeltool::SameFile(path, out)) return qeltool::Fail(kName, "%s: the output is the ring itself", out);
    qeltool::OutputFile fout;
    if (out && !fout.Open(out, &why)) return qeltool::Fail(kName, "%s: %s", out, why.c_str());
    if (!out && !fSamples) {
        if (paths.size() > 1) std::printf("%-12s ", "channel");
        PrintHeading();
    }
    ULONG n = 0;
    int status = qeltool::kOk;
    for (const char* path : paths) {
        // A ring that cannot be read sets the status and the loop goes on to the next. A write
        // error on the output returns at once, since it would affect every further ring as well.
        if (ExtractOne(path, w, out ? fout.Stream() : nullptr, paths.size() > 1, fSamples, &n) != qeltool::kOk) {
            if (out && std::ferror(fout.Stream()))
                return qeltool::Fail(kName, "%s: %s", qeltool::ShownName(out, true).c_str(), std::strerror(errno));
            status = qeltool::kFail;
        }
    }
    if (status) return status;  // the output, made in part, is not kept
    if (out && !fout.Commit(&why))
        return qeltool::Fail(kName, "%s: %s", qeltool::ShownName(out, true).c_str(), why.c_str());
    // The note is left out when the packets themselves went to standard output.
    if (out && !qeltool::IsStdStream(out)) qeltool::Note("%u packets written to %s\n", n, out);
    return qeltool::kOk;
}

double Now()
{
    // The monotonic clock does not jump when the system time is set, so --duration measures real
    // elapsed seconds.
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

// Prints the last cLines packets, then polls the ring's state and prints what was added between
// two polls. Progress is kept as the slot last shown, with the value C, one past the last slot,
// standing for "none yet".
int Tail(const char* path, ULONG cLines, ULONG msInterval, double duration)
{
    if (int rc = CheckRing(path)) return rc;
    HRBF h = nullptr;
    int kind = 0;
    if (ULONG rc = OpenAnyKind(path, &h, &kind)) return FailRc(path, rc);
    struct sigaction sa {};
    // No SA_RESTART is set, and the handler interrupts the sleep in the loop, so a signal ends the
    // command without waiting for the rest of the interval.
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    const ULONG P = RbfGetPacketSize(h);
    const ULONG C = h->rbfinfo.ulCapacity;
    std::vector<BYTE> p(P);
    PrintHeading();
    // Where printing goes on: the sequence of the next packet to show, tracked by slot.
    ULONG n = RbfPacketCount(h);
    // With 25 packets held and 10 lines wanted, 15 are skipped; the test keeps the unsigned
    // difference from wrapping when fewer are held than wanted.
    ULONG skip = n > cLines ? n - cLines : 0;
    ULONG next = n ? (h->rbfinfo.ulOldest + skip) % C : C;
    ULONG printed = n ? n - skip : 0;
    // Kept beside the slot because the slot alone cannot tell an unchanged ring from one that has
    // gone round exactly once.
    ULONG lastSeen = h->rbfinfo.ulLastSequence;
    const double t0 = Now();
    for (ULONG k = 0; k < printed; ++k) {
        ULONG s = (next + k) % C;
        if (RbfGetPacket(h, p.data(), s) == 0) PrintPacket(s, p.data(), P);
    }
    ULONG newest = n ? h->rbfinfo.ulNewest : C;
    std::fflush(stdout);
    int rcExit = qeltool::kOk;
    // A duration of 0, the default, never ends the loop; only a signal or a failed read does.
    while (!g_fStop && (duration <= 0 || Now() - t0 < duration)) {
        usleep(useconds_t(msInterval) * 1000);
        // Reads the ring's state again through the open handle, so the oldest, newest and sequence
        // values used below are current.
        ULONG rc = RbfReadInfo(h);
        if (rc) {
            rcExit = FailRc(path, rc);
            break;
        }
        if (RbfPacketCount(h) == 0) {
            // Forgets the old position when the ring is found empty, so that whatever comes next
            // is printed from its oldest packet.
            newest = C;
            continue;
        }
        // The packets added since the last refresh; a whole lap or more shows what the ring holds.
        const ULONG cHeld = RbfPacketCount(h);
        // These values show everything held. They stay in force when nothing was shown before, or
        // when so much was added that the last shown packet is gone.
        ULONG first = h->rbfinfo.ulOldest, todo = cHeld;
        if (newest < C) {
            // The distance is counted around the ring: with 8 slots, the newest moving from 6 to 1
            // gives (1 + 8 - 6) % 8 = 3, the slots 7, 0 and 1.
            ULONG added = (h->rbfinfo.ulNewest + C - newest) % C;
            // A distance of 0 means either no new packet or a full lap. A changed sequence number
            // tells the lap, and setting C then makes the next test keep the full range.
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
        // Standard output is buffered in blocks when it goes to a pipe or file; without the flush
        // a follower would see the packets late.
        std::fflush(stdout);
    }
    RbfCloseRingBuffer(h);
    // Ended by Ctrl-C (or a termination request): the shell's status for a signal.
    if (g_fStop && rcExit == qeltool::kOk) rcExit = 128 + int(g_fStop);
    return rcExit;
}

// Splits the command line for all actions but create, which has its own parser. Each option is
// accepted only together with its action, so one used with the wrong action falls through to
// o.Unknown().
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
    bool fJson = false, fSamples = false;
    const char* out = nullptr;
    const char* pszStart = nullptr;
    const char* pszEnd = nullptr;
    const char* v = nullptr;
    qeltool::Options o(kName, argc, argv, 2);
    while (o.Next()) {
        if (o.IsOperand()) {
            pos.push_back(o.Arg());
        } else if (action == "info" && o.Flag("--json", 'j')) {
            fJson = true;
        } else if (action == "extract" && o.Flag("--samples", 's')) {
            fSamples = true;
        } else if (action == "add" && o.Value("--append", &v)) {
            if (v && !ParseUlong(v, &cbAppend)) return o.Error("--append '%s' is not a size in bytes", v);
        } else if (action == "extract" && (o.Value("--out", 'o', &out) || o.Value("--start", &pszStart) ||
                                           o.Value("--end", &pszEnd))) {
        } else if (action == "tail" && o.Value("--lines", 'n', &v)) {
            if (v && !ParseUlong(v, &cLines)) return o.Error("--lines '%s' is not a number", v);
        } else if (action == "tail" && o.Value("--interval", &v)) {
            // An interval of 0 is refused because Tail would then poll without any pause.
            if (v && (!ParseUlong(v, &msInterval) || msInterval == 0))
                return o.Error("--interval '%s' is not a number of milliseconds", v);
        } else if (action == "tail" && o.Value("--duration", &v)) {
            char* end = nullptr;
            duration = v ? std::strtod(v, &end) : 0;
            if (v && (end == v || *end || !std::isfinite(duration) || duration <= 0))
                return o.Error("--duration '%s' is not a number of seconds", v);
        } else {
            return o.Unknown();
        }
    }
    if (o.Failed()) return o.Status();
    // Gives 0 for the right number of operands, else prints the usage error and returns its code.
    // It can therefore be tested like any other rc.
    auto want = [&](size_t n, const char* what) {
        return pos.size() == n ? 0 : qeltool::Usage(kName, pos.size() < n ? "missing %s" : "too many arguments", what);
    };
    if (action == "info") {
        if (pos.empty()) return want(1, "FILE");
        if (fJson) return qeltool::info::PrintJsonSummaries(kName, pos, "ring-buffer file");
        int status = qeltool::kOk;
        // A file that fails does not stop the others, but the final status still reports it.
        for (size_t k = 0; k < pos.size(); ++k) {
            if (k) std::printf("\n");
            if (Info(pos[k]) != qeltool::kOk) status = qeltool::kFail;
        }
        return status;
    }
    if (action == "add") {
        if (int rc = want(2, "FILE or PACKETS")) return rc;
        return Add(pos[0], pos[1], cbAppend);
    }
    if (action == "extract") {
        if (pos.empty()) return want(1, "FILE");
        // FILE START END, unless the operands after the first name files (several rings).
        struct stat st;
        // The second operand decides: if a file of that name exists, the operands are a list of
        // rings. So a file called like a time takes precedence over the time.
        const bool fFiles = pos.size() > 1 && stat(pos[1], &st) == 0;
        if (pos.size() == 3 && !pszStart && !pszEnd && !fFiles) return Extract({pos[0]}, pos[1], pos[2], out, fSamples);
        // Two operands that are not two files can only be a window with one bound missing, so this
        // is reported instead of trying the second as a ring.
        if (pos.size() == 2 && !pszStart && !pszEnd && !fFiles) return want(3, "FILE, START or END");
        // Once --start or --end is given, every operand is taken as a ring.
        return Extract(pos, pszStart, pszEnd, out, fSamples);
    }
    if (action == "tail") {
        if (int rc = want(1, "FILE")) return rc;
        return Tail(pos[0], cLines, msInterval, duration);
    }
    return qeltool::Usage(kName, "unknown action '%s'", action.c_str());
}

}  // namespace

QEL_COMMAND("rbf", "ring-buffer files: create, info, add, extract, tail", kUsage, Run);
