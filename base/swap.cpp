// Byte-order reversal of single values and of described structures.
#include "base/common.h"
#include "base/descwalk.h"

#include <atomic>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

using namespace qel::desc;

template <class U, U (*Rev)(U)>
inline void RevInPlace(unsigned char* p)
{
    U u;
    std::memcpy(&u, p, sizeof u);
    u = Rev(u);
    std::memcpy(p, &u, sizeof u);
}

template <class U, U (*Rev)(U)>
inline void RevArray(unsigned char* p, ULONG c)
{
    for (ULONG i = 0; i < c; ++i, p += sizeof(U)) RevInPlace<U, Rev>(p);
}

// Bytes reversed per element for each type code: 0 leaves the field as it is.
constexpr unsigned char kSwapWidth[FT_COUNT] = {2, 4, 0, 2, 2, 4, 4, 4, 8, 0, 0, 2, 4, 8, 0,
                                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The records that followed references lead to: each is swapped once, after the record that
// refers to it, however the records refer to each other (a to b and b to a, a record to itself).
struct Follower {
    std::vector<std::pair<unsigned char*, const SDSC*>> pending;
    std::unordered_set<const void*> seen; // swapped or waiting
    void Add(unsigned char* p, const SDSC* ps)
    {
        if (seen.insert(p).second) pending.emplace_back(p, ps);
    }
};

// pf is null when references are not followed.
void SwapStructure(unsigned char*& p, const SDSC& s, Follower* pf, int depth);

// RevArray, four at a time.
template <class U, U (*Rev)(U)>
inline void RevRun(unsigned char* p, ULONG c)
{
    for (; c >= 4; c -= 4, p += 4 * sizeof(U)) {
        U a[4];
        std::memcpy(a, p, sizeof a);
        a[0] = Rev(a[0]), a[1] = Rev(a[1]), a[2] = Rev(a[2]), a[3] = Rev(a[3]);
        std::memcpy(p, a, sizeof a);
    }
    for (; c; --c, p += sizeof(U)) RevInPlace<U, Rev>(p);
}

// Reverses one field at p and moves p past it (element size x count; FT_STRUCT through its
// structures).
inline void SwapField(unsigned char*& p, const FDSC& f, Follower* pf, int depth)
{
    const ULONG t = f.ulTypeCode;
    const ULONG c = f.cCount;
    if (t >= FT_COUNT) return; // unknown codes take no room
    switch (kSwapWidth[t]) {
    case 2: RevArray<uint16_t, qel::Swap16>(p, c); p += 2 * size_t(c); return;
    case 4: RevArray<uint32_t, qel::Swap32>(p, c); p += 4 * size_t(c); return;
    case 8: RevArray<uint64_t, qel::Swap64>(p, c); p += 8 * size_t(c); return;
    default: break;
    }
    if (t == FT_STRUCT) {
        // Trees that nest deeper were refused before the walk began.
        if (const SDSC* ps = SubSdsc(f); ps && depth < kMaxDepth)
            for (ULONG i = 0; i < c; ++i) {
                const unsigned char* before = p;
                SwapStructure(p, *ps, pf, depth + 1);
                if (p == before) break; // no field takes room: the other elements are the same nothing
            }
        return; // the structures moved p
    }
    if (t == FT_PSTRUCT && pf && c > 0 && f.pvSub) {
        // The field is a 4-byte reference into the tracked region; only the first is followed.
        ULONG ulRef;
        std::memcpy(&ulRef, p, 4);
        if (auto* pTarget = static_cast<unsigned char*>(Ptr32<void>::FromRef(ulRef).get()))
            pf->Add(pTarget, SubSdsc(f));
    }
    // Bytes, texts, string and list references, masks, intervals, reserved codes.
    p += size_t(kElementSize[t]) * c;
}

// Walks the fields densely (no alignment: every gap of a described record is a described
// filler) and leaves p after the last field.
const struct Plan* PlanOf(const SDSC* ps);
void SwapByPlan(unsigned char*& p, const struct Plan& plan, Follower* pf);

void SwapStructure(unsigned char*& p, const SDSC& s, Follower* pf, int depth)
{
    if (const Plan* plan = PlanOf(&s)) {
        SwapByPlan(p, *plan, pf);
        return;
    }
    const FDSC* pfd = s.afdsc;
    for (const FDSC* end = pfd + FieldCount(s); pfd < end; ++pfd) SwapField(p, *pfd, pf, depth);
}

// A whole record: false, with nothing swapped, when its structures nest deeper than the walks
// go. A planned table was compiled within the limit.
bool SwapRecord(unsigned char*& p, const SDSC& s, Follower* pf)
{
    if (const Plan* plan = PlanOf(&s)) {
        SwapByPlan(p, *plan, pf);
        return true;
    }
    if (!NestsWithin(s)) return false;
    const FDSC* pfd = s.afdsc;
    for (const FDSC* end = pfd + FieldCount(s); pfd < end; ++pfd) SwapField(p, *pfd, pf, 0);
    return true;
}

// Swaps the records that followed references lead to, each once.
bool SwapFollowed(Follower& f)
{
    bool fOk = true;
    while (!f.pending.empty()) {
        auto [p, ps] = f.pending.back();
        f.pending.pop_back();
        fOk = SwapRecord(p, *ps, &f) && fOk;
    }
    return fOk;
}

void ReportTooDeep()
{
    ULONG ulStatus = 0;
    QEL_REPORT(ulStatus, SEV_ERROR, ERR_INTERNAL, "structures nested more than %d deep are not swapped", kMaxDepth);
}

// ----- precompiled plans of announced tables -----------------------------------------------------
// An announced table is constant for the life of its library, so its dense walk can be
// compiled once into runs of equal-width numbers. A table gets a plan only when all structures
// nested in it by FT_STRUCT are announced as well; every other table is walked field by field.

struct Follow {
    ULONG ulOffset;
    const SDSC* psdscTo; // FT_PSTRUCT target descriptor
};

// Runs of adjacent numbers of one width to reverse; the pointed-to structures to follow.
struct Run {
    ULONG ulOffset;
    ULONG cElements;
    ULONG cbWidth;
};
// Where every number is aligned to its width and none lies in a 16-byte block that runs past
// the structure, the whole walk is one byte shuffle per block (SSSE3); numbers in a block at
// the end go by runs (tail).
struct Block {
    ULONG ulOffset;
    alignas(16) unsigned char abMask[16];
};
struct Plan {
    std::vector<Run> runs;
    std::vector<Block> blocks;
    std::vector<Run> tail;
    std::vector<Follow> follows;
    ULONG cbAdvance = 0;
};

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("ssse3"))) void ShuffleBlocks(unsigned char* base, const Block* pb, size_t c)
{
    for (; c; --c, ++pb) {
        auto* q = reinterpret_cast<__m128i*>(base + pb->ulOffset);
        __m128i v = _mm_loadu_si128(q);
        v = _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(pb->abMask)));
        _mm_storeu_si128(q, v);
    }
}
const bool g_fShuffle = [] {
    __builtin_cpu_init(); // this runs from a static constructor
    return __builtin_cpu_supports("ssse3") != 0;
}();
#else
void ShuffleBlocks(unsigned char*, const Block*, size_t) {}
const bool g_fShuffle = false;
#endif

// Builds the blocks and the tail from the runs; leaves both empty when a number is unaligned.
void CompileBlocks(Plan& plan)
{
    std::vector<Block> blocks;
    std::vector<Run> tail;
    for (const Run& r : plan.runs)
        for (ULONG e = 0; e < r.cElements; ++e) {
            ULONG off = r.ulOffset + e * r.cbWidth;
            if (off % r.cbWidth) return;
            ULONG blk = off / 16 * 16;
            if (blk + 16 > plan.cbAdvance) {
                tail.push_back(Run{off, 1, r.cbWidth});
                continue;
            }
            if (blocks.empty() || blocks.back().ulOffset != blk) {
                Block b{blk, {}};
                for (int i = 0; i < 16; ++i) b.abMask[i] = static_cast<unsigned char>(i);
                blocks.push_back(b);
            }
            unsigned char* m = blocks.back().abMask;
            ULONG at = off % 16;
            for (ULONG i = 0; i < r.cbWidth; ++i) m[at + i] = static_cast<unsigned char>(at + r.cbWidth - 1 - i);
        }
    plan.blocks = std::move(blocks);
    plan.tail = std::move(tail);
}

constexpr size_t kSlots = 4096; // power of two; tables beyond it are walked field by field
const SDSC* const kTombstone = reinterpret_cast<const SDSC*>(uintptr_t(1));

struct PlanSlot {
    std::atomic<const SDSC*> psdsc{nullptr};
    std::atomic<Plan*> pplan{nullptr};
    std::atomic<bool> fNoPlan{false}; // compiled once and found unplannable
};
PlanSlot g_slots[kSlots]; // trivially destroyed: safe to use from other libraries' exit code
std::mutex g_mtxPlans;

size_t SlotHash(const SDSC* ps) { return (uintptr_t(ps) >> 4) * 0x9E3779B97F4A7C15ull >> 52 & (kSlots - 1); }

PlanSlot* FindSlot(const SDSC* ps)
{
    for (size_t i = SlotHash(ps), n = 0; n < kSlots; i = (i + 1) & (kSlots - 1), ++n) {
        const SDSC* k = g_slots[i].psdsc.load(std::memory_order_acquire);
        if (k == ps) return &g_slots[i];
        if (!k) return nullptr;
    }
    return nullptr;
}

// Appends the runs of structure s at base; false when a nested structure is not announced.
bool Compile(const SDSC& s, ULONG& off, Plan& plan, int depth)
{
    if (depth >= kMaxDepth) return false;
    for (ULONG i = 0, n = FieldCount(s); i < n; ++i) {
        const FDSC& f = s.afdsc[i];
        const ULONG t = f.ulTypeCode;
        if (t >= FT_COUNT) continue;
        if (t == FT_STRUCT) {
            const SDSC* ps = SubSdsc(f);
            if (!ps) continue;
            if (!FindSlot(ps)) return false;
            for (ULONG e = 0; e < f.cCount; ++e)
                if (!Compile(*ps, off, plan, depth + 1)) return false;
            continue;
        }
        const ULONG w = kSwapWidth[t];
        if (w && f.cCount) {
            Run* last = plan.runs.empty() ? nullptr : &plan.runs.back();
            if (last && last->cbWidth == w && last->ulOffset + last->cElements * w == off)
                last->cElements += f.cCount;
            else
                plan.runs.push_back(Run{off, f.cCount, w});
        } else if (t == FT_PSTRUCT && f.cCount && f.pvSub) {
            plan.follows.push_back(Follow{off, SubSdsc(f)});
        }
        off += kElementSize[t] * f.cCount;
    }
    return true;
}

std::atomic<PlanSlot*> g_pslotLast{nullptr}; // the slot found last

// The plan of an announced table, compiled on first use; null for any other table.
const Plan* PlanOf(const SDSC* ps)
{
    PlanSlot* slot = g_pslotLast.load(std::memory_order_acquire);
    if (!slot || slot->psdsc.load(std::memory_order_acquire) != ps) {
        slot = FindSlot(ps);
        if (!slot) return nullptr;
        g_pslotLast.store(slot, std::memory_order_release);
    }
    if (const Plan* plan = slot->pplan.load(std::memory_order_acquire)) return plan;
    if (slot->fNoPlan.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard<std::mutex> lock(g_mtxPlans);
    if (const Plan* plan = slot->pplan.load(std::memory_order_acquire)) return plan;
    auto* plan = new (std::nothrow) Plan;
    if (!plan) return nullptr;
    ULONG off = 0;
    if (!Compile(*ps, off, *plan, 0)) {
        delete plan;
        slot->fNoPlan.store(true, std::memory_order_release);
        return nullptr;
    }
    plan->cbAdvance = off;
    if (g_fShuffle) CompileBlocks(*plan);
    slot->pplan.store(plan, std::memory_order_release);
    return plan;
}

void SwapByPlan(unsigned char*& p, const Plan& plan, Follower* pf)
{
    unsigned char* const base = p;
    const std::vector<Run>* pruns = &plan.runs;
    if (!plan.blocks.empty()) {
        ShuffleBlocks(base, plan.blocks.data(), plan.blocks.size());
        pruns = &plan.tail;
    }
    for (const Run& r : *pruns) {
        unsigned char* q = base + r.ulOffset;
        switch (r.cbWidth) {
        case 8: RevRun<uint64_t, qel::Swap64>(q, r.cElements); break;
        case 4: RevRun<uint32_t, qel::Swap32>(q, r.cElements); break;
        default: RevRun<uint16_t, qel::Swap16>(q, r.cElements); break;
        }
    }
    if (pf)
        for (const Follow& fo : plan.follows) {
            ULONG ulRef;
            std::memcpy(&ulRef, base + fo.ulOffset, 4);
            if (auto* pTarget = static_cast<unsigned char*>(Ptr32<void>::FromRef(ulRef).get()))
                pf->Add(pTarget, fo.psdscTo);
        }
    p = base + plan.cbAdvance;
}

}  // namespace

extern "C" {

QEL_API void SwpSwapShort(SHORT* ps)
{
    if (ps) RevInPlace<uint16_t, qel::Swap16>(reinterpret_cast<unsigned char*>(ps));
}
QEL_API void SwpSwapUShort(USHORT* pus)
{
    if (pus) RevInPlace<uint16_t, qel::Swap16>(reinterpret_cast<unsigned char*>(pus));
}
QEL_API void SwpSwapLong(LONG* pl)
{
    if (pl) RevInPlace<uint32_t, qel::Swap32>(reinterpret_cast<unsigned char*>(pl));
}
QEL_API void SwpSwapULong(ULONG* pul)
{
    if (pul) RevInPlace<uint32_t, qel::Swap32>(reinterpret_cast<unsigned char*>(pul));
}
QEL_API void SwpSwapFloat(float* pf)
{
    if (pf) RevInPlace<uint32_t, qel::Swap32>(reinterpret_cast<unsigned char*>(pf));
}
QEL_API void SwpSwapDouble(double* pd)
{
    if (pd) RevInPlace<uint64_t, qel::Swap64>(reinterpret_cast<unsigned char*>(pd));
}
QEL_API void SwpSwapLongArray(void* pv, ULONG cLongs)
{
    if (pv) RevArray<uint32_t, qel::Swap32>(static_cast<unsigned char*>(pv), cLongs);
}

QEL_API void SwpSwapStructure(void** ppvData, const SDSC* psdsc, BOOL fFollow)
{
    if (!ppvData || !*ppvData || !psdsc) return;
    auto* p = static_cast<unsigned char*>(*ppvData);
    if (!fFollow) {
        if (!SwapRecord(p, *psdsc, nullptr)) return ReportTooDeep(); // the pointer stays
        *ppvData = p;
        return;
    }
    try {
        Follower f;
        f.seen.insert(p);
        if (!SwapRecord(p, *psdsc, &f)) return ReportTooDeep();
        *ppvData = p;
        if (!SwapFollowed(f)) ReportTooDeep();
    } catch (const std::bad_alloc&) {
        ULONG ulStatus = 0;
        QEL_REPORT(ulStatus, SEV_ERROR, ERR_MALLOC, "%s", "references followed by the byte swap");
    }
}

QEL_API void SwpSwapField(void** ppvData, const FDSC* pfdsc, BOOL fFollow)
{
    if (!ppvData || !*ppvData || !pfdsc) return;
    auto* p = static_cast<unsigned char*>(*ppvData);
    if (pfdsc->ulTypeCode == FT_STRUCT && pfdsc->pvSub && !PlanOf(SubSdsc(*pfdsc)) && !NestsWithin(*pfdsc))
        return ReportTooDeep();
    try {
        Follower f;
        SwapField(p, *pfdsc, fFollow ? &f : nullptr, 0);
        *ppvData = p;
        if (!SwapFollowed(f)) ReportTooDeep();
    } catch (const std::bad_alloc&) {
        ULONG ulStatus = 0;
        QEL_REPORT(ulStatus, SEV_ERROR, ERR_MALLOC, "%s", "references followed by the byte swap");
    }
}

}  // extern "C"

extern "C" QEL_API void QelRegisterSdsc(const SDSC* psdsc)
{
    if (!psdsc) return;
    std::lock_guard<std::mutex> lock(g_mtxPlans);
    if (FindSlot(psdsc)) return;
    for (size_t i = SlotHash(psdsc), n = 0; n < kSlots; i = (i + 1) & (kSlots - 1), ++n) {
        const SDSC* k = g_slots[i].psdsc.load(std::memory_order_relaxed);
        if (!k || k == kTombstone) {
            g_slots[i].pplan.store(nullptr, std::memory_order_relaxed);
            g_slots[i].fNoPlan.store(false, std::memory_order_relaxed);
            g_slots[i].psdsc.store(psdsc, std::memory_order_release);
            return;
        }
    }
}

extern "C" QEL_API void QelUnregisterSdsc(const SDSC* psdsc)
{
    if (!psdsc) return;
    std::lock_guard<std::mutex> lock(g_mtxPlans);
    PlanSlot* slot = FindSlot(psdsc);
    if (!slot) return;
    slot->psdsc.store(kTombstone, std::memory_order_release);
    // Plans of other tables may have taken this one's fields in: compile them again.
    for (PlanSlot& s : g_slots) {
        delete s.pplan.exchange(nullptr, std::memory_order_acq_rel);
        s.fNoPlan.store(false, std::memory_order_release);
    }
}
