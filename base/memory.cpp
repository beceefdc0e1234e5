// Tracked memory.
//
// Two layers. Underneath, the region allocator: one reserved stretch of address space of at most
// 4 GiB (committed in steps as it fills) holds every block, so a block's offset from the region's
// base fits a 32-bit reference. Small blocks come from size classes carved out of spans of pages,
// with a per-thread cache of free blocks in front of a per-class lock; large blocks are page runs
// from a page heap that coalesces free neighbours. Freed memory is reused.
//
// On top, the tracked blocks: a 24-byte MEMBLOCK header in front of the caller's bytes and a
// guard byte behind them, zero fill, the chains of live blocks in allocation order (one per
// thread) with their counters, and the limits. Taking a block from the region and filling its
// header run outside any lock; only the chain and counter updates run under the chain's lock.
//
// Layout of one region block: an 8-byte prefix (the free-list link while the block is free, the
// number of its chain while it is live), the MEMBLOCK header, the caller's bytes, the bottom
// guard. Region blocks are 16-aligned, so the
// caller's pointer (prefix + 8 + 24) is 16-aligned as well.
#include "base/common.h"

#include <sys/mman.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QEL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define QEL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define QEL_POISON(p, n) ((void)(p), (void)(n))
#define QEL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

QEL_API unsigned char* pbMemRegionBase = nullptr;

namespace {

// ===== region allocator ========================================================================

constexpr size_t kPageShift = 12;
constexpr size_t kPage = size_t(1) << kPageShift;
constexpr size_t kLowReserve = size_t(64) << 10;  // never handed out: offset 0 is never a block
constexpr size_t kCommitStep = size_t(4) << 20;
constexpr size_t kMaxSmall = 32768;  // larger requests are page runs
constexpr size_t kAlign = 16;
constexpr uint32_t kNumBins = 128;
constexpr size_t kReleaseRun = size_t(256) << 10;  // freed runs this long are returned to the system  // free runs of fewer pages are binned by exact length

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Waits for a short-held lock to look free: spins briefly, then yields. n counts the waits of one
// acquisition.
template <class Held>
inline void WaitWhile(Held&& held, unsigned& n)
{
    while (held()) {
        if (++n < 128)
            CpuRelax();
        else
            sched_yield();
    }
}

class SpinLock {
public:
    void lock()
    {
        for (unsigned n = 0;;) {
            if (!f_.exchange(true, std::memory_order_acquire)) return;
            WaitWhile([this] { return f_.load(std::memory_order_relaxed); }, n);
        }
    }
    void unlock() { f_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> f_{false};
};

enum SpanKind : uint8_t { kSpanFree = 0, kSpanSmall = 1, kSpanLarge = 2 };

// A run of pages: free, one large block, or a span of small blocks of one class.
struct Span {
    uint32_t page;    // first page, counted from the region's start
    uint32_t npages;
    uint8_t kind;
    uint8_t cls;
    uint8_t listed;   // small: on its class's list of spans with room
    uint8_t arena;    // small: the arena whose class lists hold the span
    uint32_t inuse;   // small: blocks handed out (thread caches included)
    uint32_t carved;  // small: blocks carved so far
    uint32_t capacity;  // small: blocks the span holds
    void* freelist;   // small: returned blocks
    Span* next;
    Span* prev;
};

// ----- size classes -----

constexpr uint32_t kMaxClasses = 96;

struct SizeClasses {
    uint32_t count = 1;  // class 0 is unused
    uint32_t size[kMaxClasses] = {};
    uint32_t spanPages[kMaxClasses] = {};
    uint32_t batch[kMaxClasses] = {};
    uint64_t reciprocal[kMaxClasses] = {};  // ceil(2^40 / size): offset / size without dividing
    uint8_t ofUnits[kMaxSmall / kAlign + 1] = {};  // (bytes + 15) / 16 -> class

    constexpr SizeClasses()
    {
        auto add = [this](uint32_t s) { size[count++] = s; };
        for (uint32_t s = 16; s <= 1024; s += 16) add(s);
        for (uint32_t base = 1024; base < kMaxSmall; base *= 2)
            for (uint32_t q = 1; q <= 4; ++q) add(base + q * base / 4);
        for (uint32_t c = 1; c < count; ++c) {
            size_t bytes = std::max<size_t>(size_t(64) << 10, size_t(size[c]) * 8);
            spanPages[c] = uint32_t((bytes + kPage - 1) / kPage);
            uint32_t b = uint32_t((size_t(64) << 10) / size[c]);
            batch[c] = std::clamp<uint32_t>(b, 2, 32);
            reciprocal[c] = ((uint64_t(1) << 40) + size[c] - 1) / size[c];
        }
        uint32_t c = 1;
        for (uint32_t u = 0; u <= kMaxSmall / kAlign; ++u) {
            while (size[c] < u * kAlign) ++c;
            ofUnits[u] = uint8_t(c);
        }
    }
    uint32_t ClassOf(size_t n) const { return ofUnits[(n + kAlign - 1) / kAlign]; }
};
constexpr SizeClasses gClasses;
static_assert(kMaxClasses >= 1 + 64 + 20);

struct FreeList {
    void* head = nullptr;
    uint32_t count = 0;
};

struct ThreadCache {
    FreeList lists[kMaxClasses];
};

struct alignas(64) Central {
    SpinLock lock;
    Span* withRoom = nullptr;  // spans that still have free or uncarved blocks
    uint32_t spans = 0;        // spans of this class
};

inline void*& NextOf(void* p) { return *static_cast<void**>(p); }

// Threads are spread over arenas, each with class lists of its own, so blocks of threads that
// run at once come from different spans and share no cache line.
constexpr uint32_t kArenas = 8;
std::atomic<uint32_t> gArenaThreads[kArenas];  // running threads using each arena
thread_local uint32_t tlsArena __attribute__((tls_model("initial-exec"))) = kArenas;

void ArmReaper();

// A thread takes the arena fewest running threads use, and gives it up when it ends.
[[gnu::noinline]] uint32_t TakeArena()
{
    uint32_t best = 0;
    for (uint32_t a = 1; a < kArenas; ++a)
        if (gArenaThreads[a].load(std::memory_order_relaxed) < gArenaThreads[best].load(std::memory_order_relaxed))
            best = a;
    gArenaThreads[best].fetch_add(1, std::memory_order_relaxed);
    ArmReaper();
    return tlsArena = best;
}

inline uint32_t MyArena() { return tlsArena != kArenas ? tlsArena : TakeArena(); }

class Region {
public:
    Region() { Reserve(); }

    bool Ok() const { return start_ != nullptr; }
    unsigned char* Start() const { return start_; }

    // True when [p, p + n) lies in memory the region has committed.
    bool Committed(const void* p, size_t n) const
    {
        uintptr_t a = uintptr_t(p), s = uintptr_t(start_);
        size_t top = size_t(committedPages_.load(std::memory_order_acquire)) * kPage;
        return start_ && a >= s + kLowReserve && a - s <= top && top - (a - s) >= n;
    }

    // A 16-aligned block of n bytes. Free memory of the region is kept zeroed, so every byte of
    // the block after its first word (the free-list link while it was free) is 0.
    void* Alloc(size_t n);
    // Zeroes the whole block and takes it back.
    void Free(void* p);
    // The usable size of the block starting at p, or 0 when p starts no block of the region.
    size_t Room(const void* p) const;
    size_t CommittedBytes() const { return size_t(committedPages_.load()) * kPage; }

    void LockAll()
    {
        for (uint32_t a = 0; a < kArenas; ++a)
            for (uint32_t c = 1; c < gClasses.count; ++c) central_[a][c].lock.lock();
        heapLock_.lock();
    }
    void UnlockAll()
    {
        heapLock_.unlock();
        for (uint32_t a = 0; a < kArenas; ++a)
            for (uint32_t c = 1; c < gClasses.count; ++c) central_[a][c].lock.unlock();
    }

    ThreadCache* Cache();
    void FlushCache(ThreadCache* tc);

private:
    void Reserve();
    Span* SpanOfPage(size_t page) const { return page < pages_ ? pagemap_[page] : nullptr; }
    size_t PageOf(const void* p) const { return (uintptr_t(p) - uintptr_t(start_)) >> kPageShift; }
    unsigned char* AddrOf(uint32_t page) const { return start_ + size_t(page) * kPage; }

    // Page heap, under heapLock_.
    Span* NewSpanObject();
    void DeleteSpanObject(Span* s);
    void BinInsert(Span* s);
    void BinRemove(Span* s);
    Span* TakePages(uint32_t npages);
    void GivePages(Span* s);  // s: zeroed pages
    bool Commit(uint32_t pageEnd);

    // Central class lists: Fetch takes from the calling thread's arena, Release gives each block
    // back to its span's arena.
    uint32_t Fetch(uint32_t cls, FreeList& out, uint32_t want);
    void Release(uint32_t cls, void* head);
    static void ListPush(Span*& head, Span* s);
    static void ListRemove(Span*& head, Span* s);

    unsigned char* start_ = nullptr;
    size_t pages_ = 0;
    Span** pagemap_ = nullptr;
    SpinLock heapLock_;
    uint32_t topPage_ = 0;  // first page never used yet
    std::atomic<uint32_t> committedPages_{0};
    Span* bins_[kNumBins] = {};  // bins_[n]: free runs of n pages; bins_[0]: longer runs
    Span* spanPool_ = nullptr;
    Central central_[kArenas][kMaxClasses];
};

void Region::Reserve()
{
#if UINTPTR_MAX > 0xFFFFFFFFu
    static const size_t sizes[] = {size_t(4) << 30};
#else
    static const size_t sizes[] = {size_t(1) << 30, size_t(512) << 20, size_t(256) << 20,
                                   size_t(128) << 20, size_t(64) << 20};
#endif
    for (size_t bytes : sizes) {
        void* p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) continue;
        size_t npages = bytes / kPage;
        void* pm = mmap(nullptr, npages * sizeof(Span*), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (pm == MAP_FAILED) {
            munmap(p, bytes);
            continue;
        }
        start_ = static_cast<unsigned char*>(p);
        pages_ = npages;
        pagemap_ = static_cast<Span**>(pm);
        topPage_ = uint32_t(kLowReserve / kPage);
        committedPages_.store(topPage_);
#if UINTPTR_MAX > 0xFFFFFFFFu
        pbMemRegionBase = start_;
#endif
        return;
    }
}

bool Region::Commit(uint32_t pageEnd)
{
    uint32_t have = committedPages_.load(std::memory_order_relaxed);
    if (pageEnd <= have) return true;
    if (pageEnd > pages_) return false;
    size_t stepPages = kCommitStep / kPage;
    size_t want = (size_t(pageEnd) + stepPages - 1) / stepPages * stepPages;
    if (want > pages_) want = pages_;
    for (size_t end : {want, size_t(pageEnd)}) {
        if (mprotect(AddrOf(have), (end - have) * kPage, PROT_READ | PROT_WRITE) == 0) {
            committedPages_.store(uint32_t(end), std::memory_order_release);
            return true;
        }
    }
    return false;
}

Span* Region::NewSpanObject()
{
    if (!spanPool_) {
        const size_t chunk = size_t(64) << 10;
        void* p = mmap(nullptr, chunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        Span* a = static_cast<Span*>(p);
        for (size_t i = 0; i < chunk / sizeof(Span); ++i) {
            a[i].next = spanPool_;
            spanPool_ = &a[i];
        }
    }
    Span* s = spanPool_;
    spanPool_ = s->next;
    *s = Span{};
    return s;
}

void Region::DeleteSpanObject(Span* s)
{
    s->npages = 0;
    s->next = spanPool_;
    spanPool_ = s;
}

void Region::ListPush(Span*& head, Span* s)
{
    s->prev = nullptr;
    s->next = head;
    if (head) head->prev = s;
    head = s;
}

void Region::ListRemove(Span*& head, Span* s)
{
    if (s->prev) s->prev->next = s->next; else head = s->next;
    if (s->next) s->next->prev = s->prev;
    s->next = s->prev = nullptr;
}

void Region::BinInsert(Span* s) { ListPush(bins_[s->npages < kNumBins ? s->npages : 0], s); }
void Region::BinRemove(Span* s) { ListRemove(bins_[s->npages < kNumBins ? s->npages : 0], s); }

Span* Region::TakePages(uint32_t npages)
{
    Span* s = nullptr;
    for (uint32_t n = npages; n < kNumBins && !s; ++n) s = bins_[n];
    if (!s) {
        for (Span* t = bins_[0]; t; t = t->next)  // best fit among the long runs
            if (t->npages >= npages && (!s || t->npages < s->npages)) s = t;
    }
    if (s) {
        BinRemove(s);
        if (s->npages > npages) {
            Span* rest = NewSpanObject();
            if (rest) {
                rest->page = s->page + npages;
                rest->npages = s->npages - npages;
                rest->kind = kSpanFree;
                pagemap_[rest->page] = rest;
                pagemap_[rest->page + rest->npages - 1] = rest;
                BinInsert(rest);
                s->npages = npages;
            }
        }
    } else {
        if (size_t(topPage_) + npages > pages_ || !Commit(topPage_ + npages)) return nullptr;
        s = NewSpanObject();
        if (!s) return nullptr;
        s->page = topPage_;
        s->npages = npages;
        topPage_ += npages;
    }
    s->kind = kSpanLarge;
    pagemap_[s->page] = s;
    pagemap_[s->page + s->npages - 1] = s;
    return s;
}

void Region::GivePages(Span* s)
{
    s->kind = kSpanFree;
    s->cls = 0;
    if (s->page > kLowReserve / kPage) {
        Span* left = pagemap_[s->page - 1];
        if (left && left->kind == kSpanFree && left->npages && left->page + left->npages == s->page) {
            BinRemove(left);
            left->npages += s->npages;
            DeleteSpanObject(s);
            s = left;
        }
    }
    if (s->page + s->npages < topPage_) {
        Span* right = pagemap_[s->page + s->npages];
        if (right && right->kind == kSpanFree && right->npages && right->page == s->page + s->npages) {
            BinRemove(right);
            s->npages += right->npages;
            DeleteSpanObject(right);
        }
    }
    pagemap_[s->page] = s;
    pagemap_[s->page + s->npages - 1] = s;
    BinInsert(s);
}

uint32_t Region::Fetch(uint32_t cls, FreeList& out, uint32_t want)
{
    const uint32_t arena = MyArena();
    Central& c = central_[arena][cls];
    uint32_t got = 0;
    std::lock_guard<SpinLock> lock(c.lock);
    while (got < want) {
        Span* s = c.withRoom;
        if (!s) {
            {
                std::lock_guard<SpinLock> heap(heapLock_);
                s = TakePages(gClasses.spanPages[cls]);
                if (s) {
                    s->kind = kSpanSmall;
                    s->cls = uint8_t(cls);
                    s->arena = uint8_t(arena);
                    s->freelist = nullptr;
                    s->carved = 0;
                    s->inuse = 0;
                    s->capacity = uint32_t(size_t(s->npages) * kPage / gClasses.size[cls]);
                    for (uint32_t i = 0; i < s->npages; ++i) pagemap_[s->page + i] = s;
                }
            }
            if (!s) break;
            ++c.spans;
            s->listed = 1;
            ListPush(c.withRoom, s);
        }
        while (got < want) {
            void* p;
            if (s->freelist) {
                p = s->freelist;
                QEL_UNPOISON(p, sizeof(void*));
                s->freelist = NextOf(p);
            } else if (s->carved < s->capacity) {
                p = AddrOf(s->page) + size_t(s->carved++) * gClasses.size[cls];
                QEL_UNPOISON(p, sizeof(void*));
            } else {
                break;
            }
            ++s->inuse;
            NextOf(p) = out.head;
            out.head = p;
            ++out.count;
            ++got;
        }
        if (!s->freelist && s->carved == s->capacity) {
            ListRemove(c.withRoom, s);
            s->listed = 0;
        }
    }
    return got;
}

void Region::Release(uint32_t cls, void* head)
{
    Central* pc = nullptr;  // the class lists locked now
    while (head) {
        void* p = head;
        head = NextOf(p);
        Span* s = pagemap_[PageOf(p)];  // lives on: p is still counted in it
        if (pc != &central_[s->arena][cls]) {
            if (pc) pc->lock.unlock();
            pc = &central_[s->arena][cls];
            pc->lock.lock();
        }
        Central& c = *pc;
        NextOf(p) = s->freelist;
        s->freelist = p;
        QEL_POISON(p, sizeof(void*));
        if (!s->listed) {
            s->listed = 1;
            ListPush(c.withRoom, s);
        }
        if (--s->inuse == 0 && c.spans > 1) {
            ListRemove(c.withRoom, s);
            --c.spans;
            // Every block of the span is free and zero but for its link: clear the links, and
            // the pages are all zero again.
            for (void* q = s->freelist; q; ) {
                QEL_UNPOISON(q, sizeof(void*));
                void* next = NextOf(q);
                NextOf(q) = nullptr;
                q = next;
            }
            s->freelist = nullptr;
            QEL_POISON(AddrOf(s->page), size_t(s->npages) * kPage);
            std::lock_guard<SpinLock> heap(heapLock_);
            GivePages(s);
        }
    }
    if (pc) pc->lock.unlock();
}

// Per-thread caches: created on a thread's first allocation, returned to the central lists when
// the thread ends.
thread_local ThreadCache* tlsCache __attribute__((tls_model("initial-exec"))) = nullptr;
thread_local bool tlsCacheGone __attribute__((tls_model("initial-exec"))) = false;

struct CacheReaper {
    bool armed = false;
    ~CacheReaper();
};
thread_local CacheReaper tlsReaper;

// Makes sure the thread's reaper runs when it ends.
void ArmReaper() { tlsReaper.armed = true; }

void GiveUpArena()
{
    if (tlsArena != kArenas) gArenaThreads[tlsArena].fetch_sub(1, std::memory_order_relaxed);
    tlsArena = 0;  // a thread that is ending uses arena 0 for what it still frees
}
void DetachChain();  // the tracked blocks' part of a thread's end

std::atomic<Region*> gRegion{nullptr};

Region& TheRegion()
{
    // Never destroyed: blocks stay valid until the process ends.
    static Region* r = [] {
        Region* n = new Region;
        gRegion.store(n);
        return n;
    }();
    return *r;
}

CacheReaper::~CacheReaper()
{
    if (tlsCache) {
        ThreadCache* tc = tlsCache;
        tlsCache = nullptr;
        TheRegion().FlushCache(tc);
        delete tc;
    }
    tlsCacheGone = true;
    GiveUpArena();
    DetachChain();
}

ThreadCache* Region::Cache()
{
    if (tlsCache) return tlsCache;
    if (tlsCacheGone) return nullptr;
    ThreadCache* tc = new (std::nothrow) ThreadCache;
    if (!tc) return nullptr;
    ArmReaper();
    tlsCache = tc;
    return tc;
}

void Region::FlushCache(ThreadCache* tc)
{
    for (uint32_t c = 1; c < gClasses.count; ++c) {
        if (tc->lists[c].head) Release(c, tc->lists[c].head);
        tc->lists[c] = FreeList{};
    }
}

void* Region::Alloc(size_t n)
{
    if (!start_) return nullptr;
    if (n == 0) n = 1;
    if (n <= kMaxSmall) {
        uint32_t cls = gClasses.ClassOf(n);
        ThreadCache* tc = Cache();
        FreeList local;
        FreeList& fl = tc ? tc->lists[cls] : local;
        if (!fl.head && Fetch(cls, fl, tc ? gClasses.batch[cls] : 1) == 0) return nullptr;
        void* p = fl.head;
        QEL_UNPOISON(p, gClasses.size[cls]);
        fl.head = NextOf(p);
        --fl.count;
        if (fl.head) __builtin_prefetch(fl.head);  // the next allocation of this class reads it
        return p;
    }
    size_t npages = n / kPage + (n % kPage != 0);  // no overflow for sizes near SIZE_MAX
    if (npages > pages_) return nullptr;
    Span* s;
    {
        std::lock_guard<SpinLock> heap(heapLock_);
        s = TakePages(uint32_t(npages));
    }
    if (!s) return nullptr;
    QEL_UNPOISON(AddrOf(s->page), size_t(s->npages) * kPage);
    return AddrOf(s->page);
}

void Region::Free(void* p)
{
    Span* s = pagemap_[PageOf(p)];
    if (s->kind == kSpanSmall) {
        uint32_t cls = s->cls;
        // The whole slot, not only what the block's size covers: bytes a caller wrote past
        // its block must not reach the next one.
        std::memset(p, 0, gClasses.size[cls]);
        QEL_POISON(static_cast<char*>(p) + sizeof(void*), gClasses.size[cls] - sizeof(void*));
        ThreadCache* tc = Cache();
        if (!tc || s->arena != MyArena()) {  // another arena's block goes straight home
            NextOf(p) = nullptr;
            Release(cls, p);
            return;
        }
        FreeList& fl = tc->lists[cls];
        NextOf(p) = fl.head;
        fl.head = p;
        if (++fl.count > 2 * gClasses.batch[cls]) {
            // Hand the older half back: keep batch blocks, release the rest.
            void* keep = fl.head;
            for (uint32_t i = 1; i < gClasses.batch[cls]; ++i) keep = NextOf(keep);
            void* rest = NextOf(keep);
            NextOf(keep) = nullptr;
            fl.count = gClasses.batch[cls];
            Release(cls, rest);
        }
        return;
    }
    // Long runs go back to the system, which hands them out again as zero pages; shorter ones
    // are cleared here.
    const size_t cbRun = size_t(s->npages) * kPage;
    if (cbRun < kReleaseRun || madvise(p, cbRun, MADV_DONTNEED) != 0) std::memset(p, 0, cbRun);
    QEL_POISON(static_cast<char*>(p), cbRun);
    std::lock_guard<SpinLock> heap(heapLock_);
    GivePages(s);
}

size_t Region::Room(const void* p) const
{
    if (!start_ || uintptr_t(p) % kAlign || !Committed(p, 1)) return 0;
    size_t page = PageOf(p);
    Span* s = SpanOfPage(page);
    if (!s || s->npages == 0 || page < s->page || page >= size_t(s->page) + s->npages) return 0;
    size_t off = static_cast<const unsigned char*>(p) - AddrOf(s->page);
    if (s->kind == kSpanLarge) return off == 0 ? size_t(s->npages) * kPage : 0;
    if (s->kind != kSpanSmall) return 0;
    const size_t cs = gClasses.size[s->cls];
    const uint64_t index = (uint64_t(off) * gClasses.reciprocal[s->cls]) >> 40;
    if (index * cs != off || index >= s->carved) return 0;
    return cs;
}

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
        ArmReaper();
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
    size_t room = TheRegion().Room(pre);
    return room > kPrefix ? room - kPrefix : 0;
}

// The block a chain reference names; false when the reference points outside committed memory.
bool BlockAt(Ptr32<MEMBLOCK> ref, MEMBLOCK** ppmb)
{
    *ppmb = nullptr;
    if (!ref.Ref()) return true;
    MEMBLOCK* pmb = ref;
    if (!TheRegion().Committed(pmb, kHeader)) return false;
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
    if (Region* r = gRegion.load()) r->LockAll();
}
void AtForkRelease()
{
    if (Region* r = gRegion.load()) r->UnlockAll();
    UnlockChains();
}
[[maybe_unused]] const bool gForkHandlers = [] {
    pthread_atfork(AtForkPrepare, AtForkRelease, AtForkRelease);
    return true;
}();

}  // namespace

// ===== exported ================================================================================

extern "C" QEL_API void* MemAllocMem_(ULONG cb, ULONG ulLine, PCSZ pszFile)
{
    const uint64_t size = uint64_t(cb) + kOverhead;
    MEMBLOCK* pmb = nullptr;
    // The block size must fit 32 bits, and with the region's prefix the host's size_t too.
    if (size <= 0xFFFFFFFFu && size + kPrefix <= uint64_t(SIZE_MAX)) {
        if (auto* pre = static_cast<unsigned char*>(TheRegion().Alloc(size_t(size) + kPrefix))) {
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
        if (pmb) TheRegion().Free(PrefixOf(pmb));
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
    TheRegion().Free(PrefixOf(pmb));  // zeroes the block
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
