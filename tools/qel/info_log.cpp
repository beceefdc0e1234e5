// qel info: log buffers (header tag 34, then the type-35 header record).
#include "info.h"

namespace {

using namespace qeltool::info;

bool Match(const Input& in) { return in.fTagged && in.tag1.usType == 34 && in.fTag2 && in.tag2.usType == 35; }

bool Describe(const Input& in, Summary& out, std::string* pwhy)
{
    out.Str("byte_order", OrderName(in.tag1.chOrder));  // tags
    out.Str("ring_order", "little-endian");               // header record
    // The header's second word is where the two closing bytes lie.
    if (!CheckLength(in, uint64_t(in.tag1.ulWord2) + 2, pwhy)) return false;
    LOGHEADER h{};
    if (ULONG rc = LogGetLogBufferHeaderInfo(in.path.c_str(), &h)) {
        *pwhy = StatusText(rc);
        return false;
    }
    // Slot numbers run from 0 to ulCapacity - 1, but ulCapacity itself is let through because it
    // marks an empty ring below.
    if (h.usEntrySize == 0 || h.ulCapacity == 0 || h.ulOldest > h.ulCapacity || h.ulNewest > h.ulCapacity) {
        *pwhy = "the header record is damaged";
        return false;
    }
    // The product is formed in 64 bits, so a large capacity cannot wrap to a small length and pass
    // the check.
    if (!CheckLength(in, uint64_t(h.ulEntryPos) + uint64_t(h.ulCapacity) * h.usEntrySize, pwhy)) return false;
    out.Str("name", Trimmed(h.szName, sizeof h.szName));
    char szIdent[16];
    std::snprintf(szIdent, sizeof szIdent, "0x%08lx", (unsigned long)h.ulIdent);
    out.Str("ident", szIdent);
    out.Int("entry_size", h.usEntrySize);
    out.Int("capacity", h.ulCapacity);
    const bool fEmpty = h.ulNewest == h.ulCapacity || h.ulOldest == h.ulCapacity;
    // Both end slots count. Oldest 5 and newest 14 give 14 - 5 + 1 = 10 entries; with capacity
    // 100, oldest 90 and newest 9 the ring runs over its end and holds 100 - 90 + 9 + 1 = 20.
    const ULONG n = fEmpty ? 0
                    : h.ulNewest >= h.ulOldest ? h.ulNewest - h.ulOldest + 1
                                               : h.ulCapacity - h.ulOldest + h.ulNewest + 1;
    out.Begin("ring");
    out.Int("entries", n);
    if (n) {
        out.Int("oldest_slot", h.ulOldest);
        out.Int("newest_slot", h.ulNewest);
        // A full ring counts as wrapped even when its oldest entry lies in slot 0.
        out.Bool("wrapped", h.ulOldest > h.ulNewest || n == h.ulCapacity);
    }
    out.End();
    return true;
}

}  // namespace

QEL_INFO_PROBE(30, "log buffer", Match, Describe);
