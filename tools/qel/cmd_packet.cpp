// qel packet: prints digitiser packets in their wire form, field by field.
#include "files.h"
#include "options.h"
#include "qel.h"
#include "timearg.h"
#include "qelacq.h"
#include "qelbase.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads the whole input into memory, cuts it into slices of equal size and prints each as one
// packet. Run settles the size, either from --size or as the length of the input, and keeps it
// between 17 and 65535 bytes. Dump relies on that range when it narrows the size to 16 bits and
// unpacks the slice into a DATAPACKET. Whole packets are printed before leftover bytes are
// reported, so a failing run may still show useful output.
const char kUsage[] =
    "usage: qel packet dump [--size BYTES] FILE\n"
    "\n"
    "Prints the digitiser packets stored one after the other in FILE in their wire form (a\n"
    "17-byte little-endian time stamp followed by 17-byte bundles): type, retransmission flag,\n"
    "time, instrument, sequence number, channel, sample rate, first sample, the number of\n"
    "samples with the times of the first and the last, and the bundle descriptors.\n"
    "  -s, --size BYTES   the size of each packet, 17 to 65535; without it the whole file is one\n"
    "                     packet\n"
    "Exit status: 0 printed, 1 FILE unreadable or not a whole number of packets, 2 usage error.\n";

// A time of exactly 0.0 stands for no time and would otherwise be shown as a date.
std::string TimeText(REALTIME rt) { return rt == 0.0 ? "none" : qeltool::TimeWithSeconds(rt); }

// The index and offset just label the output; wire must hold exactly one packet, time stamp
// included.
void Dump(const std::vector<uint8_t>& wire, unsigned long index, unsigned long offset)
{
    const USHORT cb = USHORT(wire.size());
    // By the layout in the usage text, 51 bytes are a 17-byte stamp and two bundles; a stamp alone
    // has none.
    const USHORT n = PktNumBundles(cb);
    // The unpacked packet gets a buffer of its own, sized for n bundles with one ULONG to spare.
    // The vector owns it, so p is valid until Dump returns.
    std::vector<uint8_t> mem(PKT_DATAPACKET_SIZE(n) + sizeof(ULONG));
    DATAPACKET* p = reinterpret_cast<DATAPACKET*>(mem.data());
    PktUnpackDataPacket(p, wire.data(), cb);

    const unsigned type = PktType(p);
    std::printf("packet %lu at offset %lu: %u bytes, %u bundles\n", index, offset, unsigned(cb), unsigned(n));
    std::printf("  type %u%s%s\n", type, type == PKT_TYPE_DATA ? " (data)" : "",
                PktIsReTx(p) ? ", retransmitted" : "");
    std::printf("  time %s\n", TimeText(PktPacketTime(p)).c_str());
    // The rate code is what remains of the shared rate and channel byte above its low three bits:
    // 0x53 >> 3 is 10.
    std::printf("  instrument %u, sequence %lu, channel %u, rate code %u (%u samples/s)\n",
                unsigned(PktInstrumentId(p)), (unsigned long)PktSequence(p), unsigned(PktChannelNumber(p)),
                unsigned(p->ts.ucRateChannel >> 3), unsigned(PktSampleRate(p)));
    std::printf("  first sample %ld\n", long(PktDataSample(p)));
    const unsigned samples = PktNumSamples(p, n);
    // These two times are worked out from the wire bytes, unlike the fields above, which come from
    // the unpacked copy.
    std::printf("  samples %u, covering %s to %s\n", samples, TimeText(PktStartTimeFromBytes(wire.data())).c_str(),
                TimeText(PktEndTimeFromBytes(wire.data(), n)).c_str());
    if (n) {
        std::printf("  descriptors");
        for (unsigned k = 0; k < n; ++k) std::printf(" %u", unsigned(p->abndl[k].ucDescriptor));
        std::printf("\n");
    }
}

int Run(int argc, char** argv)
{
    if (argc < 2) return qeltool::Usage("packet", "missing the action (dump)");
    if (std::strcmp(argv[1], "dump") != 0) return qeltool::Usage("packet", "unknown action '%s'", argv[1]);
    unsigned long size = 0;
    const char* path = nullptr;
    const char* v = nullptr;
    qeltool::Options o("packet", argc, argv, 2);
    while (o.Next()) {
        if (o.Value("--size", 's', &v)) {
            // Leaves the loop before strtoul could get a null pointer; the o.Failed() test follows
            // directly.
            if (!v) break;
            char* end = nullptr;
            // strtoul sets errno on overflow but doesn't clear it on success, so an old value
            // would look like an error.
            errno = 0;
            size = std::strtoul(v, &end, 10);
            // An empty value converts to 0 and fails the lower bound. The sign is tested because
            // strtoul accepts a minus and wraps the number around.
            if (errno || !end || *end || v[0] == '-' || size < PKT_TIMESTAMP_BYTES || size > 65535)
                return o.Error("packet size '%s' is not 17 to 65535", v);
        } else if (!o.IsOperand()) {
            return o.Unknown();
        } else if (!path) {
            path = o.Arg();
        } else {
            return o.Error("unexpected argument '%s'", o.Arg());
        }
    }
    if (o.Failed()) return o.Status();
    if (!path) return qeltool::Usage("packet", "missing FILE");

    std::string why;
    FILE* f = qeltool::OpenInputStream(path, &why);
    if (!f) return qeltool::Fail("packet", "%s: %s", qeltool::ShownName(path).c_str(), why.c_str());
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    size_t got;
    bool tooLong = false;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        data.insert(data.end(), buf, buf + got);
        // Without --size the input must be a single packet, so reading stops as soon as it is too
        // long instead of loading a large file in vain.
        if (!size && data.size() > 65535) {
            tooLong = true;
            break;
        }
    }
    // The error state has to be fetched while the stream is open, since f is invalid after fclose.
    const bool readError = std::ferror(f);
    std::fclose(f);
    if (readError) return qeltool::Fail("packet", "%s: read error", path);
    if (tooLong) return qeltool::Fail("packet", "%s: longer than one packet can be; give its size with --size", path);
    if (!size) {
        // Ensures that Dump gets at least a full time stamp, as the range check on --size does for
        // the other case.
        if (data.size() < PKT_TIMESTAMP_BYTES)
            return qeltool::Fail("packet", "%s: %zu bytes, shorter than a time stamp", path, data.size());
        size = data.size();
    }
    unsigned long k = 0, at = 0;
    // With 100 bytes and a size of 34, packets at 0 and 34 are printed and the loop stops at 68,
    // because 102 exceeds 100. The 32 bytes left over are reported below. An empty input with
    // --size prints nothing and succeeds.
    for (; at + size <= data.size(); at += size, ++k) {
        Dump(std::vector<uint8_t>(data.begin() + long(at), data.begin() + long(at + size)), k, at);
    }
    if (at != data.size())
        return qeltool::Fail("packet", "%s: %lu bytes after the last whole packet of %lu", path,
                             (unsigned long)(data.size() - at), size);
    return qeltool::kOk;
}

}  // namespace

QEL_COMMAND("packet", "print digitiser packets in their wire form", kUsage, Run);
