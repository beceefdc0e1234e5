// qel info: ring-buffer files of packets (header tag 43 or 44, then the type-31 record).
#include "info.h"

#include <vector>

namespace {

using namespace qeltool::info;

// Recognises a packet ring by its first two tags and describes its size, its filled slots, the
// time span they cover and the station. Describe works through one ring handle: open, read the
// header, check the information record, then fetch packets, and it closes the handle on each way
// out after the open. The checks must stay ahead of the packet reads, which take their buffer size
// and slot numbers from that record.
bool Match(const Input& in)
{
    return in.fTagged && (in.tag1.usType == RBF_TAG_HEADER_43 || in.tag1.usType == RBF_TAG_HEADER_44) && in.fTag2 &&
           in.tag2.usType == RBF_TAG_INFO;
}

bool Describe(const Input& in, Summary& out, std::string* pwhy)
{
    const bool fKind43 = in.tag1.usType == RBF_TAG_HEADER_43;
    out.Int("header_kind", in.tag1.usType);
    out.Str("byte_order", OrderName(in.tag1.chOrder));  // tags and station records
    out.Str("ring_order", "little-endian");               // information record, index, packets
    // The header's second word is the file size the creator gave it.
    if (!CheckLength(in, in.tag1.ulWord2, pwhy)) return false;
    HRBF h = nullptr;
    if (ULONG rc = RbfOpenRingBuffer(in.path.c_str(), &h, fKind43 ? TRUE : FALSE)) {
        *pwhy = StatusText(rc);
        return false;
    }
    RBFINFO info{};
    YFILE* pyf = nullptr;
    ULONG rcHeader = RbfGetRingBufferHeader(h, &info, &pyf);
    if (rcHeader) {
        RbfCloseRingBuffer(h);
        *pwhy = "the station description: " + StatusText(rcHeader);
        return false;
    }
    // The ring ends at the start of the packet area plus all slots: a start of 1000 with 10 slots
    // of 512 bytes needs 6120 bytes. The product is taken in 64 bits so that large values cannot
    // wrap.
    const uint64_t cbNeeded = uint64_t(info.ulPacketPos) + uint64_t(info.ulCapacity) * info.ulPacketSize;
    // A slot number equal to the capacity passes here; the slots are used further down only when
    // the packet count is not zero.
    if (info.ulCapacity == 0 || info.ulPacketSize == 0 || info.ulOldest > info.ulCapacity ||
        info.ulNewest > info.ulCapacity) {
        RbfCloseRingBuffer(h);
        *pwhy = "the information record is damaged (capacity " + std::to_string(info.ulCapacity) + ", oldest " +
                std::to_string(info.ulOldest) + ", newest " + std::to_string(info.ulNewest) + ")";
        return false;
    }
    if (!CheckLength(in, cbNeeded, pwhy)) {
        RbfCloseRingBuffer(h);
        return false;
    }
    char szIdent[16];
    std::snprintf(szIdent, sizeof szIdent, "0x%08lx", (unsigned long)info.ulIdent);
    out.Str("ident", szIdent);
    out.Int("packet_size", info.ulPacketSize);
    out.Int("capacity", info.ulCapacity);
    const ULONG n = RbfPacketCount(h);
    out.Begin("ring");
    out.Int("packets", n);
    if (n) {
        out.Int("oldest_slot", info.ulOldest);
        out.Int("newest_slot", info.ulNewest);
        // With capacity 10, oldest 7 and newest 2 have wrapped. A full ring counts as wrapped even
        // with oldest 0 and newest 9, as no free slot is left.
        out.Bool("wrapped", info.ulOldest > info.ulNewest || n == info.ulCapacity);
        out.Int("last_sequence", info.ulLastSequence);
        std::vector<BYTE> p(info.ulPacketSize);
        // The span runs from the start of the oldest packet to the end of the newest. A packet
        // that cannot be read only loses its time; the description goes on.
        if (RbfGetPacket(h, p.data(), info.ulOldest) == 0) out.Time("oldest", PktStartTimeFromBytes(p.data()));
        if (RbfGetPacket(h, p.data(), info.ulNewest) == 0)
            out.Time("newest", PktEndTimeFromBytes(p.data(), PktNumBundles(USHORT(info.ulPacketSize))));
    }
    out.End();
    if (pyf) DescribeYFile(*pyf, out);
    RbfCloseRingBuffer(h);
    return true;
}

}  // namespace

QEL_INFO_PROBE(10, "ring-buffer file", Match, Describe);
