// The region allocator (base/memory_region.h): the reserved region, its page heap, the size
// classes with their arenas and per-thread caches.
//
// Layout of the region: the first 64 KiB are never handed out (offset 0 is never a block); pages
// above them are committed in 4 MiB steps as the heap's top grows. A page map names the span
// each page belongs to: a free run, one large block, or a span of small blocks of one class.
#include "base/memory_region.h"

#include "base/common.h"

#include <sys/mman.h>
#include <pthread.h>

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

namespace qel::region {
namespace {

constexpr size_t kPageShift = 12;
constexpr size_t kPage = size_t(1) << kPageShift;
constexpr size_t kLowReserve = size_t(64) << 10;  // never handed out: offset 0 is never a block
constexpr size_t kCommitStep = size_t(4) << 20;
constexpr size_t kMaxSmall = 32768;  // larger requests are page runs
constexpr size_t kAlign = 16;
constexpr uint32_t kNumBins = 128;  // free runs of fewer pages are binned by exact length
constexpr size_t kReleaseRun = size_t(256) << 10;  // freed runs this long are returned to the system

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
    OnThreadEnd();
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

}  // namespace

// ----- the calls of base/memory_region.h -----

void* Alloc(size_t n) { return TheRegion().Alloc(n); }
void Free(void* p) { TheRegion().Free(p); }
size_t Room(const void* p) { return TheRegion().Room(p); }
bool Committed(const void* p, size_t n) { return TheRegion().Committed(p, n); }

void LockAll()
{
    if (Region* r = gRegion.load()) r->LockAll();
}
void UnlockAll()
{
    if (Region* r = gRegion.load()) r->UnlockAll();
}

void WatchThread() { ArmReaper(); }

}  // namespace qel::region
