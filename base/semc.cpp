// Semaphores: process-local recursive mutexes, events and counting semaphores.
//
// A handle word names one object of a process-wide table: the low kSemIndexBits bits are the
// slot, the bits above a generation that changes each time the slot is reused, so a handle kept
// after its object was closed no longer names anything. Handle 0 names nothing; every call on a
// null address or a 0 handle succeeds at once without effect.
#include "base/common.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using qel::kSemIndexBits;
constexpr ULONG kIndexMask = (1u << kSemIndexBits) - 1;
constexpr ULONG kGenerationMax = (1u << (32 - kSemIndexBits)) - 1;

enum class Kind { Mutex, Event, Count };

// Small per-thread numbers for SemQueryMutex.
ULONG ThreadNumber()
{
    static std::atomic<ULONG> next{0};
    thread_local ULONG number = ++next;
    return number;
}

struct Object {
    explicit Object(Kind k) : kind(k) {}
    const Kind kind;
    std::mutex m;
    std::condition_variable cv;
    bool closed = false;
    // mutex
    ULONG owner = 0;  // thread number of the owner, 0 when free
    ULONG depth = 0;  // the owner's request count
    // event
    bool posted = false;
    ULONG postCount = 0;
    // counting semaphore
    ULONG count = 0;
};
using ObjectPtr = std::shared_ptr<Object>;

class Table {
public:
    Table()
    {
        slots_.resize(2);
        generations_.resize(2, 0);
        // Slot 1: the memory manager's mutex, alive for the whole process.
        slots_[1] = std::make_shared<Object>(Kind::Mutex);
        generations_[1] = qel::kSemMemoryHandle >> kSemIndexBits;
    }

    // 0 and a null object for "no handle"; SEMERR_INVALID_HANDLE when the handle names no live
    // object of the kind.
    ULONG Find(const ULONG* ph, Kind kind, ObjectPtr& out)
    {
        out.reset();
        if (!ph || *ph == 0) return 0;
        ULONG h = *ph;
        std::lock_guard<std::mutex> lk(m_);
        ObjectPtr o = Live(h);
        if (!o || o->kind != kind) return SEMERR_INVALID_HANDLE;
        out = std::move(o);
        return 0;
    }

    ULONG Create(ULONG* ph, Kind kind, ULONG ulInitial)
    {
        if (!ph) return 0;
        std::lock_guard<std::mutex> lk(m_);
        if (*ph != 0) {
            ObjectPtr o = Live(*ph);
            if (o && o->kind == kind) return 0;  // already made: keep it
        }
        ULONG index;
        if (!free_.empty()) {
            index = free_.back();
            free_.pop_back();
        } else {
            if (slots_.size() > kIndexMask) return SEMERR_TOO_MANY;
            index = ULONG(slots_.size());
            slots_.emplace_back();
            generations_.push_back(0);
        }
        ULONG gen = generations_[index] % kGenerationMax + 1;
        generations_[index] = gen;
        auto o = std::make_shared<Object>(kind);
        o->count = ulInitial;
        slots_[index] = std::move(o);
        *ph = (gen << kSemIndexBits) | index;
        return 0;
    }

    // Removes the object from the table; waiters see it closed. A mutex owned by another thread
    // stays (SEMERR_BUSY).
    ULONG Close(const ULONG* ph, Kind kind)
    {
        if (!ph || *ph == 0) return 0;
        ULONG h = *ph;
        std::lock_guard<std::mutex> lk(m_);
        ObjectPtr o = Live(h);
        if (!o || o->kind != kind) return SEMERR_INVALID_HANDLE;
        if (h == qel::kSemMemoryHandle) return 0;  // the memory mutex is never closed
        {
            std::lock_guard<std::mutex> olk(o->m);
            if (kind == Kind::Mutex && o->depth != 0 && o->owner != ThreadNumber()) return SEMERR_BUSY;
            o->closed = true;
        }
        o->cv.notify_all();
        ULONG index = h & kIndexMask;
        slots_[index].reset();
        free_.push_back(index);
        return 0;
    }

private:
    ObjectPtr Live(ULONG h) const
    {
        ULONG index = h & kIndexMask;
        if (index == 0 || index >= slots_.size() || !slots_[index]) return nullptr;
        if (generations_[index] != (h >> kSemIndexBits)) return nullptr;
        return slots_[index];
    }

    std::mutex m_;
    std::vector<ObjectPtr> slots_;
    std::vector<ULONG> generations_;
    std::vector<ULONG> free_;
};

// The table lives until the process ends: static destructors elsewhere may still lock.
Table& Objects()
{
    static Table* t = new Table;
    return *t;
}

// Waits on the object's condition until ready() holds, the object is closed or the time-out
// runs out. The lock is held on return.
template <class Ready>
ULONG Wait(Object& o, std::unique_lock<std::mutex>& lk, ULONG ulTimeout, Ready ready)
{
    auto done = [&] { return o.closed || ready(); };
    if (ulTimeout == SEM_INDEFINITE_WAIT)
        o.cv.wait(lk, done);
    else if (!o.cv.wait_for(lk, std::chrono::milliseconds(ulTimeout), done))
        return SEMERR_TIMEOUT;
    return o.closed ? SEMERR_INVALID_HANDLE : 0;
}

}  // namespace

// ----- mutexes ----------------------------------------------------------------------------------

extern "C" QEL_API ULONG SemCreateMutex(ULONG* phmtx, ULONG, ULONG, ULONG)
{
    return Objects().Create(phmtx, Kind::Mutex, 0);
}

extern "C" QEL_API ULONG SemOpenMutex(ULONG* phmtx, ULONG)
{
    ObjectPtr o;
    return Objects().Find(phmtx, Kind::Mutex, o);
}

namespace {

// The memory manager's mutex is requested around every allocation and free, by any number of
// threads: it gets a lock of its own that costs no table look-up and spins briefly before it
// sleeps. It behaves like every other mutex of the table (recursive, time-outs, a release
// without a request changes nothing) and is never closed.
class MemoryMutex {
public:
    ULONG Request(ULONG ulTimeout)
    {
        const ULONG self = ThreadNumber();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return 0;
        }
        if (!Spin()) {
            if (ulTimeout == SEM_INDEFINITE_WAIT)
                m_.lock();
            else if (!m_.try_lock_for(std::chrono::milliseconds(ulTimeout)))
                return SEMERR_TIMEOUT;
        }
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
        return 0;
    }
    ULONG Release()
    {
        if (owner_.load(std::memory_order_relaxed) != ThreadNumber()) return 0;
        if (--depth_ == 0) {
            owner_.store(0, std::memory_order_relaxed);
            m_.unlock();
        }
        return 0;
    }
    void Query(ULONG* pfOwned, ULONG* pulOwner, ULONG* pulCount) const
    {
        const ULONG owner = owner_.load(std::memory_order_relaxed);
        if (pfOwned) *pfOwned = owner != 0;
        if (pulOwner) *pulOwner = owner;
        if (pulCount) *pulCount = owner ? depth_ : 0;
    }

private:
    bool Spin()
    {
        for (int i = 0; i < 100; ++i) {
            if (m_.try_lock()) return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        return false;
    }
    std::timed_mutex m_;
    std::atomic<ULONG> owner_{0};  // thread number of the owner, 0 when free
    ULONG depth_ = 0;              // touched by the owner only
};

MemoryMutex gMemoryMutex;

bool IsMemoryMutex(const ULONG* phmtx) { return phmtx && *phmtx == qel::kSemMemoryHandle; }

}  // namespace

extern "C" QEL_API ULONG SemRequestMutex(ULONG* phmtx, ULONG ulTimeout)
{
    if (IsMemoryMutex(phmtx)) return gMemoryMutex.Request(ulTimeout);
    ObjectPtr o;
    if (ULONG rc = Objects().Find(phmtx, Kind::Mutex, o); rc != 0 || !o) return rc;
    ULONG self = ThreadNumber();
    std::unique_lock<std::mutex> lk(o->m);
    if (o->depth != 0 && o->owner == self) {
        ++o->depth;
        return 0;
    }
    if (ULONG rc = Wait(*o, lk, ulTimeout, [&] { return o->depth == 0; }); rc != 0) return rc;
    o->owner = self;
    o->depth = 1;
    return 0;
}

extern "C" QEL_API ULONG SemReleaseMutex(ULONG* phmtx)
{
    if (IsMemoryMutex(phmtx)) return gMemoryMutex.Release();
    ObjectPtr o;
    if (ULONG rc = Objects().Find(phmtx, Kind::Mutex, o); rc != 0 || !o) return rc;
    bool freed = false;
    {
        std::lock_guard<std::mutex> lk(o->m);
        // A release without a matching request of this thread changes nothing.
        if (o->depth != 0 && o->owner == ThreadNumber() && --o->depth == 0) {
            o->owner = 0;
            freed = true;
        }
    }
    if (freed) o->cv.notify_one();
    return 0;
}

extern "C" QEL_API ULONG SemQueryMutex(ULONG* phmtx, ULONG* pfOwned, ULONG* pulOwner, ULONG* pulCount)
{
    if (IsMemoryMutex(phmtx)) {
        gMemoryMutex.Query(pfOwned, pulOwner, pulCount);
        return 0;
    }
    ObjectPtr o;
    ULONG rc = Objects().Find(phmtx, Kind::Mutex, o);
    ULONG owner = 0, depth = 0;
    if (o) {
        std::lock_guard<std::mutex> lk(o->m);
        owner = o->depth ? o->owner : 0;
        depth = o->depth;
    }
    if (rc == 0) {
        if (pfOwned) *pfOwned = depth != 0;
        if (pulOwner) *pulOwner = owner;
        if (pulCount) *pulCount = depth;
    }
    return rc;
}

extern "C" QEL_API ULONG SemCloseMutex(ULONG* phmtx) { return Objects().Close(phmtx, Kind::Mutex); }

// ----- events -----------------------------------------------------------------------------------

extern "C" QEL_API ULONG SemCreateEvent(ULONG* phev, ULONG, ULONG, ULONG)
{
    return Objects().Create(phev, Kind::Event, 0);
}

extern "C" QEL_API ULONG SemOpenEvent(ULONG* phev, ULONG)
{
    ObjectPtr o;
    return Objects().Find(phev, Kind::Event, o);
}

extern "C" QEL_API ULONG SemResetEvent(ULONG* phev, ULONG* pulPostCount)
{
    ObjectPtr o;
    if (ULONG rc = Objects().Find(phev, Kind::Event, o); rc != 0 || !o) return rc;
    std::lock_guard<std::mutex> lk(o->m);
    if (pulPostCount) *pulPostCount = o->postCount;
    o->posted = false;
    o->postCount = 0;
    return 0;
}

extern "C" QEL_API ULONG SemWaitEvent(ULONG* phev, ULONG ulTimeout)
{
    ObjectPtr o;
    if (ULONG rc = Objects().Find(phev, Kind::Event, o); rc != 0 || !o) return rc;
    std::unique_lock<std::mutex> lk(o->m);
    return Wait(*o, lk, ulTimeout, [&] { return o->posted; });
}

extern "C" QEL_API ULONG SemQueryEvent(ULONG* phev, ULONG* pulPostCount)
{
    ObjectPtr o;
    if (ULONG rc = Objects().Find(phev, Kind::Event, o); rc != 0 || !o) {
        if (rc == 0 && pulPostCount) *pulPostCount = 0;
        return rc;
    }
    std::lock_guard<std::mutex> lk(o->m);
    if (pulPostCount) *pulPostCount = o->postCount;
    return 0;
}

extern "C" QEL_API ULONG SemPostEvent(ULONG* phev)
{
    ObjectPtr o;
    if (ULONG rc = Objects().Find(phev, Kind::Event, o); rc != 0 || !o) return rc;
    {
        std::lock_guard<std::mutex> lk(o->m);
        o->posted = true;
        if (o->postCount != 0xFFFFFFFFu) ++o->postCount;
    }
    o->cv.notify_all();
    return 0;
}

extern "C" QEL_API ULONG SemCloseEvent(ULONG* phev) { return Objects().Close(phev, Kind::Event); }

// ----- counting semaphores ----------------------------------------------------------------------

extern "C" QEL_API ULONG SemCreateCount(ULONG* phcnt, ULONG ulInitial, ULONG, ULONG)
{
    return Objects().Create(phcnt, Kind::Count, ulInitial);
}

extern "C" QEL_API ULONG SemOpenCount(ULONG* phcnt, ULONG)
{
    ObjectPtr o;
    return Objects().Find(phcnt, Kind::Count, o);
}

extern "C" QEL_API ULONG SemChangeCount(ULONG* phcnt, ULONG ulDelta)
{
    ObjectPtr o;
    if (ULONG rc = Objects().Find(phcnt, Kind::Count, o); rc != 0 || !o) return rc;
    {
        std::lock_guard<std::mutex> lk(o->m);
        int64_t v = int64_t(o->count) + int64_t(LONG(ulDelta));
        if (v < 0) v = 0;
        if (v > int64_t(0xFFFFFFFFu)) v = 0xFFFFFFFFu;
        o->count = ULONG(v);
    }
    o->cv.notify_all();
    return 0;
}

extern "C" QEL_API ULONG SemQueryCount(ULONG* phcnt, ULONG* pulCount)
{
    ObjectPtr o;
    if (ULONG rc = Objects().Find(phcnt, Kind::Count, o); rc != 0 || !o) {
        if (rc == 0 && pulCount) *pulCount = 0;
        return rc;
    }
    std::lock_guard<std::mutex> lk(o->m);
    if (pulCount) *pulCount = o->count;
    return 0;
}

extern "C" QEL_API ULONG SemWaitCount(ULONG* phcnt, ULONG ulCount, ULONG ulTimeout)
{
    ObjectPtr o;
    if (ULONG rc = Objects().Find(phcnt, Kind::Count, o); rc != 0 || !o) return rc;
    ULONG n = ulCount ? ulCount : 1;
    std::unique_lock<std::mutex> lk(o->m);
    if (ULONG rc = Wait(*o, lk, ulTimeout, [&] { return o->count >= n; }); rc != 0) return rc;
    o->count -= n;
    return 0;
}

extern "C" QEL_API ULONG SemCloseCount(ULONG* phcnt) { return Objects().Close(phcnt, Kind::Count); }
