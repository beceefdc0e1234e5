// Log buffers: bytes 0-3 choose a run of slots, the rest is the file. The header is read, the
// entries walked oldest first, single slots read and runs extracted.
#include "harness.h"

#include <qelacq.h>

#include <algorithm>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t cb)
{
    qelfuzz::Init();
    qelfuzz::LeakCheck leaks;
    if (cb < 4) return 0;
    const ULONG ulA = ULONG(pb[0]) | ULONG(pb[1]) << 8;
    const ULONG ulB = ULONG(pb[2]) | ULONG(pb[3]) << 8;
    std::string path = qelfuzz::WriteFile("log.buf", pb + 4, cb - 4);

    LOGHEADER hdr;
    const bool fHeader = LogGetLogBufferHeaderInfo(path.c_str(), &hdr) == 0;
    HLOG h = nullptr;
    if (LogOpenLogBuffer(path.c_str(), &h) == 0) {
        if (!h || !fHeader) std::abort();
        const LOGHEADER* ph = LogQueryHeader(h);
        if (!std::memchr(ph->szName, 0, sizeof ph->szName)) std::abort();
        UCHAR entry[16];
        int c = 0;
        if (LogExtractFirstEntry(h, entry) == 0)
            while (c++ < 3000 && LogExtractNextEntry(h, entry) == 0) {}
        for (ULONG s : {0u, ulA, ph->ulCapacity - 1, ph->ulCapacity, ph->ulOldest, ph->ulNewest}) LogGetEntry(h, s, entry);
        LogCloseLogBuffer(h);
    } else if (h) {
        std::abort();
    }

    if (fHeader && hdr.ulCapacity) {
        // A run of slots, as a reader that knows the buffer's entry size asks for it.
        const ULONG ulFirst = ulA % hdr.ulCapacity, ulLast = ulB % hdr.ulCapacity;
        auto count = [&](ULONG a, ULONG b) {
            return a <= b ? uint64_t(b) - a + 1 : uint64_t(hdr.ulCapacity) - a + b + 1;
        };
        const uint64_t cEntries = std::max(count(ulFirst, ulLast), count(ulLast, ulFirst));
        const uint64_t cbRun = cEntries * hdr.usEntrySize;
        if (cbRun <= (1u << 20)) {
            std::vector<uint8_t> run(size_t(cbRun) + 1);
            HLOG hr = nullptr;
            if (LogExtractLogEntriesFirst(path.c_str(), ulFirst, ulLast, run.data(), &hr) == 0) {
                LogExtractLogEntriesNext(hr, ulLast, ulFirst, run.data());
                LogExtractLogEntriesNext(hr, ulFirst, ulFirst, run.data());
                LogCloseLogBuffer(hr);
            }
        }
    }
    return 0;
}
