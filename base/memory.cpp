// Tracked memory: the Mem* calls of qelbase.h.
//
// Every block comes from the region allocator (base/memory_region.h). On top of it, the tracked
// blocks: a 24-byte MEMBLOCK header in front of the caller's bytes and a guard byte behind them,
// zero fill, the chains of live blocks in allocation order (one per thread) with their counters,
// and the limits. Taking a block from the region and filling its header run outside any lock;
// only the chain and counter updates run under the chain's lock.
//
// Layout of one region block: an 8-byte prefix (the free-list link while the block is free, the
// number of its chain while it is live), the MEMBLOCK header, the caller's bytes, the bottom
// guard. Region blocks are 16-aligned, so the
// caller's pointer (prefix + 8 + 24) is 16-aligned as well.
#include "base/common.h"
#include "base/memory_region.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

using qel::region::WaitWhile;

// ===== tracked blocks ==========================================================================
//
// The live blocks form chains in allocation order, one chain per thread: a thread appends to its
// own chain, so threads allocating at once touch no common line. A block freed by another thread
// is unlinked from the chain it was allocated on, which its region prefix names. Each chain
// keeps the byte and block counts of its blocks; the process-wide totals are their sums. The
// limits are checked against a running estimate of the totals that each chain corrects whenever
// its own counts have drifted by more than a small slack, so an allocation needs the exact sums
// only near a limit. Whole-chain work (check, dump, status, limits) runs under the memory mutex
// and locks every chain; a process that never starts a thread has a single chain of all its
// blocks.

struct MEMBLOCK {
    ULONG ulSize;              // requested size + 25
    Ptr32<MEMBLOCK> pmbNext;   // next block in the chain
    Ptr32<MEMBLOCK> pmbPrev;   // previous block
    USHORT usLine;             // low 16 bits of the allocating line
    CHAR achFile[6];           // first 6 characters of the allocating file's base name
    ULONG ulGuard;             // top guard
};
static_assert(sizeof(MEMBLOCK) == 24 && std::is_standard_layout_v<MEMBLOCK>);
static_assert(offsetof(MEMBLOCK, pmbNext) == 4 && offsetof(MEMBLOCK, pmbPrev) == 8 &&
              offsetof(MEMBLOCK, usLine) == 12 && offsetof(MEMBLOCK, achFile) == 14 &&
              offsetof(MEMBLOCK, ulGuard) == 20);

constexpr ULONG kTopGuard = 0x55AA55AAu;
constexpr BYTE kBottomGuard = 0x55;
constexpr size_t kHeader = sizeof(MEMBLOCK);
constexpr ULONG kOverhead = kHeader + 1;
// Region prefix of a live block: its chain's number and that number inverted.
constexpr size_t kPrefix = 8;

constexpr uint32_t kChains = 64;
constexpr int64_t kSlackBytes = int64_t(64) << 10;
constexpr int64_t kSlackBlocks = 64;

thread_local char tlsSelf __attribute__((tls_model("initial-exec")));

// A chain's lock. The thread holding it may take it again: a report made while chains are locked
// allocates.
class ChainMutex {
public:
    void lock()
    {
        const uintptr_t me = uintptr_t(&tlsSelf);
        if (owner_.load(std::memory_order_relaxed) == me) {
            ++depth_;
            return;
        }
        for (unsigned n = 0;;) {
            uintptr_t expected = 0;
            if (owner_.compare_exchange_weak(expected, me, std::memory_order_acquire, std::memory_order_relaxed))
                break;
            WaitWhile([this] { return owner_.load(std::memory_order_relaxed) != 0; }, n);
        }
        depth_ = 1;
    }
    void unlock()
    {
        if (--depth_ == 0) owner_.store(0, std::memory_order_release);
    }

private:
    std::atomic<uintptr_t> owner_{0};
    uint32_t depth_ = 0;
};

struct alignas(64) Chain {
    ChainMutex lock;
    MEMBLOCK* pmbFirst = nullptr;  // ends of the chain, in allocation order
    MEMBLOCK* pmbLast = nullptr;
    std::atomic<uint64_t> bytes{0};   // sum of ulSize over the chain's blocks; changed under lock
    std::atomic<uint64_t> blocks{0};
    int64_t publishedBytes = 0;       // what the estimate holds of this chain
    int64_t publishedBlocks = 0;
    std::atomic<bool> taken{false};   // a running thread appends to it
};
Chain gChains[kChains];

// Read by every allocation, written rarely.
struct alignas(64) Settings {
    std::atomic<uint32_t> chainsUsed{0};  // chains that have held a block: 0 .. chainsUsed - 1
    std::atomic<ULONG> ulMaxAmountMemoryAllowed{10000000};
    std::atomic<ULONG> ulMaxNumBlocksAllowed{10000};
    std::atomic<BOOL> fLimitExceededIsFatal{TRUE};
};
Settings gSet;

// The published part of the totals: within chainsUsed * slack of the exact sums.
struct alignas(64) Estimate {
    std::atomic<int64_t> bytes{0};
    std::atomic<int64_t> blocks{0};
};
Estimate gEstimate;

thread_local Chain* tlsChain __attribute__((tls_model("initial-exec"))) = nullptr;
thread_local bool tlsChainTaken __attribute__((tls_model("initial-exec"))) = false;
thread_local bool tlsChainGone __attribute__((tls_model("initial-exec"))) = false;

uint32_t ChainIndex(const Chain* ch) { return uint32_t(ch - gChains); }

void NoteChainUsed(uint32_t i)
{
    uint32_t used = gSet.chainsUsed.load(std::memory_order_relaxed);
    while (used <= i && !gSet.chainsUsed.compare_exchange_weak(used, i + 1, std::memory_order_relaxed)) {
    }
}

// The calling thread's chain: a free one on its first allocation, kept until the thread ends.
// With every chain taken, threads share them; a thread that is ending appends to chain 0.
[[gnu::noinline]] Chain* AttachChain()
{
    uint32_t i = 0;
    if (!tlsChainGone) {
        for (; i < kChains; ++i) {
            bool expected = false;
            if (!gChains[i].taken.load(std::memory_order_relaxed) &&
                gChains[i].taken.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
                break;
        }
        tlsChainTaken = i < kChains;
        if (i == kChains) i = uint32_t((uintptr_t(&tlsSelf) >> 6) % kChains);
        qel::region::WatchThread();
        tlsChain = &gChains[i];
    }
    NoteChainUsed(i);
    return &gChains[i];
}

inline Chain* MyChain() { return tlsChain ? tlsChain : AttachChain(); }

void DetachChain()
{
    if (tlsChain && tlsChainTaken) tlsChain->taken.store(false, std::memory_order_release);
    tlsChain = nullptr;
    tlsChainTaken = false;
    tlsChainGone = true;
}

uint32_t ChainsUsed() { return gSet.chainsUsed.load(std::memory_order_acquire); }

void LockChains()
{
    for (uint32_t i = 0; i < kChains; ++i) gChains[i].lock.lock();
}
void UnlockChains()
{
    for (uint32_t i = kChains; i-- > 0;) gChains[i].lock.unlock();
}

// Exact totals: the sums over the chains.
uint64_t TotalBytes()
{
    uint64_t n = 0;
    for (uint32_t i = 0, used = ChainsUsed(); i < used; ++i) n += gChains[i].bytes.load(std::memory_order_relaxed);
    return n;
}
uint64_t TotalBlocks()
{
    uint64_t n = 0;
    for (uint32_t i = 0, used = ChainsUsed(); i < used; ++i) n += gChains[i].blocks.load(std::memory_order_relaxed);
    return n;
}

// Under the chain's lock: adds to its counts and corrects the estimate once they drift too far.
void Count(Chain& ch, int64_t dBytes, int64_t dBlocks)
{
    const uint64_t bytes = ch.bytes.load(std::memory_order_relaxed) + uint64_t(dBytes);
    const uint64_t blocks = ch.blocks.load(std::memory_order_relaxed) + uint64_t(dBlocks);
    ch.bytes.store(bytes, std::memory_order_relaxed);
    ch.blocks.store(blocks, std::memory_order_relaxed);
    const int64_t driftBytes = int64_t(bytes) - ch.publishedBytes;
    const int64_t driftBlocks = int64_t(blocks) - ch.publishedBlocks;
    if (driftBytes >= kSlackBytes || driftBytes <= -kSlackBytes || driftBlocks >= kSlackBlocks ||
        driftBlocks <= -kSlackBlocks) {
        gEstimate.bytes.fetch_add(driftBytes, std::memory_order_relaxed);
        gEstimate.blocks.fetch_add(driftBlocks, std::memory_order_relaxed);
        ch.publishedBytes = int64_t(bytes);
        ch.publishedBlocks = int64_t(blocks);
    }
}

#define MEM_REPORT(...)                                                                           \
    do {                                                                                          \
        if ((flVerbosity & SEV_ERROR) == SEV_ERROR)                                               \
            ErrPutError(nullptr, 0.0, SEV_ERROR, ERR_MEMORY, __FILE__, (ULONG)__LINE__, nullptr,   \
                        __VA_ARGS__);                                                             \
    } while (0)

// The memory mutex, mtxsemMemory, around whole-chain work. The handle is read once per critical
// section, so request and release name the same mutex; should the handle word be 0, a private
// lock stands in.
std::recursive_mutex gStandInLock;

class MemoryMutexLock {
public:
    MemoryMutexLock() : h_(mtxsemMemory)
    {
        if (h_) {
            ULONG rc = SemRequestMutex(&h_, SEM_INDEFINITE_WAIT);
            if (rc) ErrRcError(__FILE__, __LINE__, rc);
        } else {
            gStandInLock.lock();
        }
    }
    ~MemoryMutexLock()
    {
        if (h_) {
            ULONG rc = SemReleaseMutex(&h_);
            if (rc) ErrRcError(__FILE__, __LINE__, rc);
        } else {
            gStandInLock.unlock();
        }
    }
    MemoryMutexLock(const MemoryMutexLock&) = delete;
    MemoryMutexLock& operator=(const MemoryMutexLock&) = delete;

private:
    ULONG h_;
};

// The memory mutex and every chain.
class WholeChainLock {
public:
    WholeChainLock() { LockChains(); }
    ~WholeChainLock() { UnlockChains(); }
    WholeChainLock(const WholeChainLock&) = delete;
    WholeChainLock& operator=(const WholeChainLock&) = delete;

private:
    MemoryMutexLock mutex_;
};

// True when the prefix or header lies in memory the sanitizer marks as freed (sanitizer builds).
inline bool HeaderPoisoned([[maybe_unused]] const MEMBLOCK* pmb)
{
#if defined(__SANITIZE_ADDRESS__)
    return __asan_region_is_poisoned(const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(pmb) - kPrefix),
                                     kPrefix + kHeader) != nullptr;
#else
    return false;
#endif
}

inline unsigned char* PrefixOf(MEMBLOCK* pmb) { return reinterpret_cast<unsigned char*>(pmb) - kPrefix; }
inline MEMBLOCK* HeaderOf(const void* p)
{
    return reinterpret_cast<MEMBLOCK*>(const_cast<unsigned char*>(static_cast<const unsigned char*>(p)) - kHeader);
}

void SetOwner(MEMBLOCK* pmb, uint32_t i)
{
    const uint32_t words[2] = {i, ~i};
    std::memcpy(PrefixOf(pmb), words, sizeof words);
}

// The chain a live block was allocated on, or null when its prefix names none.
Chain* OwnerOf(MEMBLOCK* pmb)
{
    uint32_t words[2];
    std::memcpy(words, PrefixOf(pmb), sizeof words);
    return words[0] < kChains && words[1] == ~words[0] ? &gChains[words[0]] : nullptr;
}

// Bytes from the header to the end of the region block holding it, or 0 when pmb heads no block.
size_t HeaderRoom(const MEMBLOCK* pmb)
{
    const unsigned char* pre = reinterpret_cast<const unsigned char*>(pmb) - kPrefix;
    if (uintptr_t(pmb) < kPrefix) return 0;
    size_t room = qel::region::Room(pre);
    return room > kPrefix ? room - kPrefix : 0;
}

// The block a chain reference names; false when the reference points outside committed memory.
bool BlockAt(Ptr32<MEMBLOCK> ref, MEMBLOCK** ppmb)
{
    *ppmb = nullptr;
    if (!ref.Ref()) return true;
    MEMBLOCK* pmb = ref;
    if (!qel::region::Committed(pmb, kHeader)) return false;
    *ppmb = pmb;
    return true;
}

// The guard and size checks. CheckBlock says what it found; the reports are made afterwards,
// with no chain lock held that a report's own allocation could need.
enum : unsigned { kFaultTop = 1, kFaultBottom = 2, kFaultSize = 4 };

// cbTotal: the byte count of the block's chain, which a live block's size cannot exceed.
inline unsigned CheckBlock(const MEMBLOCK* pmb, size_t room, uint64_t cbTotal)
{
    unsigned faults = pmb->ulGuard != kTopGuard ? unsigned(kFaultTop) : 0u;
    if (pmb->ulSize > cbTotal || pmb->ulSize < kOverhead || pmb->ulSize > room)
        faults |= kFaultSize;
    else if (reinterpret_cast<const BYTE*>(pmb)[pmb->ulSize - 1] != kBottomGuard)
        faults |= kFaultBottom;
    return faults;
}

[[gnu::noinline]] void ReportFaults(unsigned faults, const MEMBLOCK* pmb)
{
    const char* file = pmb->achFile;
    const unsigned short line = pmb->usLine;
    if (faults & kFaultTop) MEM_REPORT("Top guard corrupt. Allocated: %6.6s:%hu", file, line);
    if (faults & kFaultBottom) MEM_REPORT("Bottom guard corrupt. Allocated: %6.6s:%hu", file, line);
    if (faults & kFaultSize) MEM_REPORT("Size invalid. Allocated: %6.6s:%hu", file, line);
}

// Under the chain's lock: true when the block's neighbours point back at it, so it is a live
// member of the chain.
bool InChain(const Chain& ch, MEMBLOCK* pmb)
{
    MEMBLOCK *prev, *next;
    if (!BlockAt(pmb->pmbPrev, &prev) || !BlockAt(pmb->pmbNext, &next)) return false;
    const ULONG self = MemRefFromPtr(pmb);
    return (prev ? prev->pmbNext.Ref() == self : ch.pmbFirst == pmb) &&
           (next ? next->pmbPrev.Ref() == self : ch.pmbLast == pmb);
}

// Under the whole-chain lock: walks the chains in order, numbering the blocks from 1, each
// chain at most as many steps as it has blocks, stopping at a link that leads out of the region.
template <class F>
void WalkChains(F&& f)
{
    ULONG number = 0;
    for (uint32_t i = 0, used = ChainsUsed(); i < used; ++i) {
        const Chain& ch = gChains[i];
        const uint64_t count = ch.blocks.load(std::memory_order_relaxed);
        MEMBLOCK* pmb = ch.pmbFirst;
        for (uint64_t n = 0; pmb && n < count; ++n) {
            size_t room = HeaderRoom(pmb);
            if (!room) {
                MEM_REPORT("Block chain corrupt at %p", static_cast<void*>(pmb));
                break;
            }
            f(pmb, room, ch, ++number);
            MEMBLOCK* next;
            if (!BlockAt(pmb->pmbNext, &next)) {
                MEM_REPORT("Block chain corrupt after %p", static_cast<void*>(pmb));
                break;
            }
            pmb = next;
        }
    }
}

// The limit checks of an allocation of `size` bytes; false when the totals would no longer fit
// their 32-bit counters.
bool CheckLimits(uint64_t size)
{
    const uint64_t maxBytes = gSet.ulMaxAmountMemoryAllowed.load(std::memory_order_relaxed);
    const uint64_t maxBlocks = gSet.ulMaxNumBlocksAllowed.load(std::memory_order_relaxed);
    const int64_t used = int64_t(ChainsUsed());
    if (gEstimate.bytes.load(std::memory_order_relaxed) + used * kSlackBytes + int64_t(size) <= int64_t(maxBytes) &&
        gEstimate.blocks.load(std::memory_order_relaxed) + used * kSlackBlocks + 1 <= int64_t(maxBlocks))
        return true;  // far enough from both limits whatever the chains have not published

    const bool fFatal = gSet.fLimitExceededIsFatal.load(std::memory_order_relaxed);
    const uint64_t total = TotalBytes() + size;
    if (total > maxBytes) {
        MEM_REPORT("Exceeded MaxAmountMemoryAllowed %lu > %lu", (unsigned long)total, (unsigned long)maxBytes);
        if (fFatal) std::exit(1);
    }
    const uint64_t count = TotalBlocks() + 1;
    if (count > maxBlocks) {
        MEM_REPORT("Exceeded MaxNumBlocksAllowed %lu > %lu", (unsigned long)count, (unsigned long)maxBlocks);
        if (fFatal) std::exit(1);
    }
    return total <= 0xFFFFFFFFu && count <= 0xFFFFFFFFu;
}

// Forked children inherit the allocator's locks; hold them all across fork so no child sees
// one held by a thread that does not exist there.
void AtForkPrepare()
{
    LockChains();
    qel::region::LockAll();
}
void AtForkRelease()
{
    qel::region::UnlockAll();
    UnlockChains();
}
[[maybe_unused]] const bool gForkHandlers = [] {
    pthread_atfork(AtForkPrepare, AtForkRelease, AtForkRelease);
    return true;
}();

}  // namespace

// The region runs this when a thread that allocated ends: the thread's chain is free again.
void qel::region::OnThreadEnd() { DetachChain(); }

// ===== exported ================================================================================

extern "C" QEL_API void* MemAllocMem_(ULONG cb, ULONG ulLine, PCSZ pszFile)
{
    const uint64_t size = uint64_t(cb) + kOverhead;
    MEMBLOCK* pmb = nullptr;
    // The block size must fit 32 bits, and with the region's prefix the host's size_t too.
    if (size <= 0xFFFFFFFFu && size + kPrefix <= uint64_t(SIZE_MAX)) {
        if (auto* pre = static_cast<unsigned char*>(qel::region::Alloc(size_t(size) + kPrefix))) {
            pmb = reinterpret_cast<MEMBLOCK*>(pre + kPrefix);  // zero from here on
            pmb->ulSize = ULONG(size);
            pmb->ulGuard = kTopGuard;
            reinterpret_cast<BYTE*>(pmb)[size - 1] = kBottomGuard;
            pmb->usLine = USHORT(ulLine);
            qel::CopyField(pmb->achFile, sizeof pmb->achFile, qel::BaseName(pszFile));
        }
    }
    Chain& ch = *MyChain();
    if (!CheckLimits(size) || !pmb) {
        if (pmb) qel::region::Free(PrefixOf(pmb));
        ErrNullError(__FILE__, __LINE__, nullptr);
        return nullptr;
    }
    SetOwner(pmb, ChainIndex(&ch));
    std::lock_guard<ChainMutex> lock(ch.lock);
    pmb->pmbPrev = ch.pmbLast;
    if (ch.pmbLast)
        ch.pmbLast->pmbNext = pmb;
    else
        ch.pmbFirst = pmb;
    ch.pmbLast = pmb;
    Count(ch, int64_t(size), 1);
    return reinterpret_cast<unsigned char*>(pmb) + kHeader;
}

extern "C" QEL_API void MemFreeMem_(void* p)
{
    if (!p) {
        std::fputs("Warning! Tried to free NULL pointer.\n", stderr);
        return;
    }
    MEMBLOCK* pmb = HeaderOf(p);
    const size_t room = HeaderRoom(pmb);
    if (!room) {
        MEM_REPORT("Freed address %p is no block of the memory manager", p);
        return;
    }
    if (HeaderPoisoned(pmb)) {
        MEM_REPORT("Block not in chain (freed twice?) at %p", static_cast<void*>(pmb));
        return;
    }
    // The bottom guard lies in the region block's last 16 bytes (the slot's rounding) and the
    // neighbours are read under the lock: start fetching them now.
    __builtin_prefetch(reinterpret_cast<unsigned char*>(pmb) + room - 16);
    if (ULONG ref = pmb->pmbPrev.Ref()) __builtin_prefetch(MemPtrFromRef(ref), 1);
    if (ULONG ref = pmb->pmbNext.Ref()) __builtin_prefetch(MemPtrFromRef(ref), 1);

    Chain* ch = OwnerOf(pmb);
    unsigned faults;
    bool fLinked = false;
    if (ch) {
        std::lock_guard<ChainMutex> lock(ch->lock);
        faults = CheckBlock(pmb, room, ch->bytes.load(std::memory_order_relaxed));
        fLinked = InChain(*ch, pmb);
        if (fLinked) {
            MEMBLOCK *prev, *next;
            BlockAt(pmb->pmbPrev, &prev);
            BlockAt(pmb->pmbNext, &next);
            if (prev) prev->pmbNext = next; else ch->pmbFirst = next;
            if (next) next->pmbPrev = prev; else ch->pmbLast = prev;
            const uint64_t have = ch->bytes.load(std::memory_order_relaxed);  // less only when corrupt
            Count(*ch, -int64_t(std::min<uint64_t>(pmb->ulSize, have)), -1);
        }
    } else {
        faults = CheckBlock(pmb, room, TotalBytes());
    }
    if (faults) ReportFaults(faults, pmb);  // the block is still the caller's: nobody changes it
    if (!fLinked) {
        MEM_REPORT("Block not in chain (freed twice?). Allocated: %6.6s:%hu", pmb->achFile,
                   (unsigned short)pmb->usLine);
        return;
    }
    qel::region::Free(PrefixOf(pmb));  // zeroes the block
}

extern "C" QEL_API PSZ MemAllocString_(PCSZ psz, ULONG ulLine, PCSZ pszFile)
{
    if (!psz) return nullptr;
    const size_t cch = std::strlen(psz);
    if (cch >= 0xFFFFFFFFu - kOverhead) {
        ErrNullError(__FILE__, __LINE__, nullptr);
        return nullptr;
    }
    PSZ p = static_cast<PSZ>(MemAllocMem_(ULONG(cch + 1), ulLine, pszFile));
    if (p) std::memcpy(p, psz, cch + 1);
    return p;
}

extern "C" QEL_API void MemFreeString_(PSZ psz)
{
    if (psz) MemFreeMem_(psz);
}

extern "C" QEL_API PSZ MemFreeStringSet(PSZ* ppsz, PSZ psz)
{
    if (!ppsz) return psz;
    if (*ppsz && *ppsz != psz) MemFreeMem_(*ppsz);  // setting the held string again keeps it
    *ppsz = psz;
    return psz;
}

extern "C" QEL_API PSZ MemFreeStringAlloc_(PSZ* ppsz, PCSZ psz, ULONG ulLine, PCSZ pszFile)
{
    // The copy is made before the old string goes: the new text may be part of it.
    PSZ pszNew = MemAllocString_(psz, ulLine, pszFile);
    if (!ppsz) return pszNew;
    if (*ppsz) MemFreeMem_(*ppsz);
    *ppsz = pszNew;
    return pszNew;
}

extern "C" QEL_API ULONG MemQueryStatus(ULONG* pulBytes, ULONG* pulBlocks)
{
    WholeChainLock lock;
    if (pulBytes) *pulBytes = ULONG(TotalBytes());
    if (pulBlocks) *pulBlocks = ULONG(TotalBlocks());
    return 0;
}

extern "C" QEL_API ULONG MemSetLimits(ULONG ulMaxBytes, ULONG ulMaxBlocks, BOOL fFatal)
{
    MemoryMutexLock lock;
    gSet.ulMaxAmountMemoryAllowed.store(ulMaxBytes, std::memory_order_relaxed);
    gSet.ulMaxNumBlocksAllowed.store(ulMaxBlocks, std::memory_order_relaxed);
    gSet.fLimitExceededIsFatal.store(fFatal, std::memory_order_relaxed);
    return 0;
}

extern "C" QEL_API ULONG MemQueryMemoryAllocated(void)
{
    WholeChainLock lock;
    return ULONG(TotalBytes());
}

extern "C" QEL_API ULONG MemQueryBlockSize(const void* p)
{
    if (!p) return 0;
    MEMBLOCK* pmb = HeaderOf(p);
    const size_t room = HeaderRoom(pmb);
    Chain* ch = room && !HeaderPoisoned(pmb) ? OwnerOf(pmb) : nullptr;
    if (!ch) {
        MEM_REPORT("Address %p is no block of the memory manager", p);
        return 0;
    }
    unsigned faults;
    ULONG ulSize;
    {
        std::lock_guard<ChainMutex> lock(ch->lock);
        faults = CheckBlock(pmb, room, ch->bytes.load(std::memory_order_relaxed));
        ulSize = pmb->ulSize;
    }
    if (faults) ReportFaults(faults, pmb);
    return ulSize;
}

extern "C" QEL_API BOOL MemCheckMemory(void)
{
    WholeChainLock lock;
    WalkChains([](MEMBLOCK* pmb, size_t room, const Chain& ch, ULONG) {
        if (unsigned faults = CheckBlock(pmb, room, ch.bytes.load(std::memory_order_relaxed)))
            ReportFaults(faults, pmb);
    });
    return TRUE;
}

extern "C" QEL_API BOOL MemDumpMemory(FILE* pf)
{
    if (!pf) return FALSE;
    WholeChainLock lock;
    WalkChains([pf](MEMBLOCK* pmb, size_t, const Chain&, ULONG n) {
        std::fprintf(pf, "%5lu. %p %6.6s - %hu: %lu\n", (unsigned long)n, static_cast<void*>(pmb),
                     pmb->achFile, (unsigned short)pmb->usLine, (unsigned long)pmb->ulSize);
    });
    return TRUE;
}

// ----- 32-bit references -----

extern "C" QEL_API ULONG MemRefFromPtr(const void* p)
{
    return qel_detail::RefFromPtr(p, std::source_location::current());
}

extern "C" QEL_API void* MemPtrFromRef(ULONG ulRef) { return qel_detail::PtrFromRef(ulRef); }

extern "C" QEL_API void MemRefOutOfRegion_(const void* p, ULONG ulLine, PCSZ pszFile)
{
    if ((flVerbosity & SEV_ERROR) == SEV_ERROR)
        ErrPutError(nullptr, 0.0, SEV_ERROR, ERR_MEMORY, pszFile, ulLine, nullptr,
                    "Address %p is outside the memory region", p);
    std::fprintf(stderr, "%s:%lu: address %p is outside the memory region\n",
                 pszFile ? pszFile : "Unknown", (unsigned long)ulLine, p);
    std::fflush(nullptr);
    std::abort();
}
