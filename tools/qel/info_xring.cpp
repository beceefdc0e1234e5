// qel info: X-block ring buffers (header tag 30, then the type-31 record).
#include "info.h"

#include "base/common.h"

#include <vector>

namespace {

using namespace qeltool::info;

// Recognises an X-block ring by its first two tags and describes its extent, the times of its
// oldest and newest blocks and its station. The header tag alone does not decide, as Y-file parts
// begin with it too; the information record in second place tells them apart. Describe must check
// the slot numbers and the file length before it reads block headers, and it closes the ring on
// each way out after the open.
bool Match(const Input& in)
{
    return in.fTagged && in.tag1.usType == YFL_TAG_HEADER_HEADERLESS && in.fTag2 && in.tag2.usType == RBF_TAG_INFO;
}

bool Describe(const Input& in, Summary& out, std::string* pwhy)
{
    out.Str("byte_order", OrderName(in.tag1.chOrder));  // tags and station records
    out.Str("ring_order", "big-endian");                  // information record, index, blocks
    if (!CheckLength(in, in.tag1.ulWord2, pwhy)) return false;
    HRNG h = nullptr;
    if (ULONG rc = RngOpenRingBuffer(in.path.c_str(), &h)) {
        *pwhy = StatusText(rc);
        return false;
    }
    RNGINFO info{};
    YFILE* pyf = nullptr;
    if (ULONG rc = RngGetRingBufferHeaderInfo(h, &info, &pyf)) {
        RngCloseRingBuffer(h);
        *pwhy = "the station description: " + StatusText(rc);
        return false;
    }
    if (info.ulCapacity == 0 || info.ulOldest > info.ulCapacity || info.ulNewest > info.ulCapacity) {
        RngCloseRingBuffer(h);
        *pwhy = "the information record is damaged";
        return false;
    }
    if (!CheckLength(in, uint64_t(info.ulBlockPos) + uint64_t(info.ulCapacity) * RNG_BLOCK_SIZE, pwhy)) {
        RngCloseRingBuffer(h);
        return false;
    }
    out.Int("block_size", RNG_BLOCK_SIZE);
    out.Int("capacity", info.ulCapacity);
    out.Begin("ring");
    // Slots run from 0 to capacity - 1, so a slot equal to the capacity marks an empty ring; that
    // is why the check above refuses only greater values.
    const bool fEmpty = info.ulNewest == info.ulCapacity || info.ulOldest == info.ulCapacity;
    // Both end slots count. With capacity 10, oldest 7 and newest 2 give 10 - 7 + 2 + 1 = 6
    // blocks, in slots 7, 8, 9, 0, 1 and 2.
    const ULONG n = fEmpty ? 0
                    : info.ulNewest >= info.ulOldest ? info.ulNewest - info.ulOldest + 1
                                                     : info.ulCapacity - info.ulOldest + info.ulNewest + 1;
    out.Int("blocks", n);
    if (n) {
        out.Int("oldest_slot", info.ulOldest);
        out.Int("newest_slot", info.ulNewest);
        out.Bool("wrapped", info.ulOldest > info.ulNewest || n == info.ulCapacity);
        unsigned char head[72];
        // The header is enough for the times, so no block is decompressed. A header that cannot be
        // read only leaves out its time.
        if (RngGetXBlockHeader(h, info.ulOldest, head) == 0)
            out.Time("oldest", qel::DoubleFromBits(qel::LoadBE64(head + 24)));
        if (RngGetXBlockHeader(h, info.ulNewest, head) == 0)
            out.Time("newest", qel::DoubleFromBits(qel::LoadBE64(head + 56)));
    }
    out.End();
    if (pyf) DescribeYFile(*pyf, out);
    RngCloseRingBuffer(h);
    return true;
}

}  // namespace

QEL_INFO_PROBE(20, "X-block ring buffer", Match, Describe);
