// qel xblock: decodes X-blocks (4104-byte big-endian blocks of Steim-style frames).
#include "files.h"
#include "options.h"
#include "qel.h"
#include "timearg.h"
#include "qelacq.h"
#include "qelbase.h"

#include "base/common.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads a file as a plain sequence of fixed-size X-blocks and reports on them one at a time,
// reusing one block buffer and one sample buffer. XblDecompressXBlock supplies the samples and the
// verdict, while the times and the reference and last values are read directly from the stored
// bytes. A block that fails its check is counted and the dump goes on, so one bad block does not
// hide those after it. The exit status is settled only after the loop, from the read state and
// that count.
const char kUsage[] =
    "usage: qel xblock dump [--all] FILE\n"
    "\n"
    "Decodes the X-blocks stored one after the other in FILE (4104 bytes each: a 72-byte header\n"
    "with the start and end times, then 63 frames of first differences) and prints, for each,\n"
    "its times, the number of samples, the reference and last values and whether the decoded\n"
    "samples end on the block's last value.\n"
    "  -a, --all   also print every sample, ten to a line\n"
    "Exit status: 0 every block decoded and checked, 1 FILE unreadable, torn, or a block failing\n"
    "its check, 2 usage error.\n";

std::string TimeText(REALTIME rt) { return qeltool::TimeWithSeconds(rt); }

int Run(int argc, char** argv)
{
    // argv[1] is compared on the next line, so its presence has to be established first; option
    // parsing then starts at index 2, behind the action.
    if (argc < 2) return qeltool::Usage("xblock", "missing the action (dump)");
    if (std::strcmp(argv[1], "dump") != 0) return qeltool::Usage("xblock", "unknown action '%s'", argv[1]);
    bool all = false;
    const char* path = nullptr;
    qeltool::Options o("xblock", argc, argv, 2);
    while (o.Next()) {
        if (o.Flag("--all", 'a'))
            all = true;
        else if (!o.IsOperand())
            return o.Unknown();
        else if (!path)
            path = o.Arg();
        else
            return o.Error("unexpected argument '%s'", o.Arg());
    }
    if (!path) return qeltool::Usage("xblock", "missing FILE");

    std::string why;
    qel::File f(qeltool::OpenInputStream(path, &why));
    if (!f) return qeltool::Fail("xblock", "%s: %s", qeltool::ShownName(path).c_str(), why.c_str());
    std::vector<uint8_t> blk(XBL_BLOCK_BYTES);
    std::vector<LONG> samples(XBL_MAX_SAMPLES);
    unsigned long k = 0, bad = 0;
    // Declared outside the loop because the size of the final short read is needed afterwards: 0
    // means the file ended on a block boundary, anything else is a torn tail.
    size_t got;
    while ((got = std::fread(blk.data(), 1, blk.size(), f.get())) == blk.size()) {
        ULONG n = 0;
        const ULONG rc = XblDecompressXBlock(blk.data(), &n, samples.data());
        // The first frame starts right behind the header; its second and third 32-bit words hold
        // the reference and last values printed below.
        const uint8_t* f0 = blk.data() + XBL_HEADER_BYTES;
        std::printf("block %lu at offset %lu\n", k, k * (unsigned long)XBL_BLOCK_BYTES);
        std::printf("  start %s\n", TimeText(qel::DoubleFromBits(qel::LoadBE64(blk.data() + 24))).c_str());
        std::printf("  end   %s\n", TimeText(qel::DoubleFromBits(qel::LoadBE64(blk.data() + 56))).c_str());
        // The cast to int32_t comes before the widening to long so that negative values keep their
        // sign: FFFFFFFF prints as -1, not 4294967295 where long has 64 bits.
        std::printf("  samples %lu, reference %ld, last %ld: %s\n", (unsigned long)n,
                    long(int32_t(qel::LoadBE32(f0 + 4))), long(int32_t(qel::LoadBE32(f0 + 8))),
                    rc == 0 ? "check passed" : "check FAILED");
        // Ten samples to a line, with the newline also forced after the last one: 12 samples give
        // a line of ten and a line of two.
        if (all)
            for (ULONG i = 0; i < n; ++i)
                std::printf("%s%ld%s", i % 10 == 0 ? "   " : " ", long(samples[i]),
                            i % 10 == 9 || i + 1 == n ? "\n" : "");
        if (rc) ++bad;
        ++k;
    }
    // A read error also ends the loop with a short count, so it is tested before the leftover
    // bytes; otherwise it would be reported as a torn file. An empty file passes all three tests
    // and succeeds with no output.
    if (std::ferror(f.get())) return qeltool::Fail("xblock", "%s: read error", path);
    if (got) return qeltool::Fail("xblock", "%s: %zu bytes after the last whole block", path, got);
    if (bad) return qeltool::Fail("xblock", "%s: %lu of %lu blocks fail their check", path, bad, k);
    return qeltool::kOk;
}

}  // namespace

QEL_COMMAND("xblock", "decode X-blocks and check them", kUsage, Run);
