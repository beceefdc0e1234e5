// Pick files: the events, picks, solutions, station parameters and crustal models of one seismic
// analysis as a run of tagged records. Writing, reading back into the record graph, merging new
// records into a file, and an index of a file's events.
#include "acq/fail.h"
#include "base/common.h"
#include "qelacq.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// Stores one analysis as tagged records, a 16-byte tag followed by data and nested records, and
// rebuilds the linked lists from them. Writing puts out a blank header, then the sections, then
// patches the header with the final length. Reader gets one tag at a time and hangs each record on
// the current event, pick, solution, station or model, so parents have to come before their parts.
// Merger copies old records behind the new ones into a second file that takes over the name at the
// end. PickIndex spots repeated picks for both reading and merging. Identity words stand in for
// pointers between records.
constexpr ULONG kTagBytes = 16;
// Piece size with which PikAddNewUnassociatedPicks copies the old content behind the new picks.
constexpr ULONG kCopyChunk = 32768;

// The order mark that tags written on this machine carry. Readers compare a tag's chOrder with it:
// a different mark means that the record behind the tag has to be converted before its numbers are
// used.
char HostMark() { return qel::HostIsBigEndian() ? TAG_ORDER_MOTOROLA : TAG_ORDER_INTEL; }

// ----- reports ---------------------------------------------------------------------------------
// A failure reported with the status word as link (acq/fail.h): the call fails whatever the
// sink answers.
#define PIK_FAIL(status, err, fallback, ...) ACQ_FAIL(status, SEV_ERROR, err, fallback, __VA_ARGS__)

// A failure reported without a link address; the call still fails with the error number.
#define PIK_FAIL_NOLINK(status, err, ...)                                                        \
    do {                                                                                          \
        if ((flVerbosity & SEV_ERROR) == SEV_ERROR)                                               \
            ErrPutError(nullptr, 0.0, SEV_ERROR, (ULONG)(err), __FILE__, (ULONG)__LINE__, nullptr, \
                        __VA_ARGS__);                                                             \
        if ((status) == 0) (status) = (ULONG)(err);                                               \
    } while (0)

// The line number is that of the place where the macro is expanded. Failures that go through
// Reader::FailAlloc therefore all carry the line of that member, not the line of the record
// handler that ran out of memory.
#define PIK_FAIL_ALLOC(status) PIK_FAIL_NOLINK(status, ERR_MALLOC, "%s:%u", qel::BaseName(__FILE__), (unsigned)__LINE__)

// ----- small helpers ---------------------------------------------------------------------------

// The identity word of a record: its reference in the tracked region. An address outside the
// region (a record the application did not take from the allocator) still gets a word that is
// unique among the records written, its low 32 bits, instead of ending the process.
ULONG IdentityOf(const void* p)
{
    // A null pointer becomes 0, so a link that is not set stays 0 in the file.
    if (!p) return 0;
#if UINTPTR_MAX > 0xFFFFFFFFu
    // Unsigned subtraction wraps for an address below the region, so d means something only
    // together with the comparison in the next line. A record 0x1040 bytes into the region gets
    // the word 0x1040, wherever the region was mapped in this process.
    const uintptr_t d = uintptr_t(p) - uintptr_t(pbMemRegionBase);
    if (pbMemRegionBase && uintptr_t(p) >= uintptr_t(pbMemRegionBase) && d <= 0xFFFFFFFFu) return ULONG(d);
    // Outside the region, or more than 32 bits into it: the low half of the address.
    return ULONG(uintptr_t(p));
#else
    // With 32-bit addresses the whole address fits the word, so no region is needed.
    return ULONG(uintptr_t(p));
#endif
}

// Allocates room for one record. The caller owns the block until it has been appended to a list,
// which is why the handlers below free it on each path that fails before or during Append. The
// size is that of T, so for PICK and EVENT it covers both parts of the joined record.
template <class T>
T* NewRecord()
{
    return static_cast<T*>(MemAllocMem_(sizeof(T), __LINE__, __FILE__));
}

// A fixed text field as a string: up to its first NUL, at most its width.
std::string_view FieldText(const char* p, size_t cb)
{
    // The width is tested before the character is read, so a field filled to its last byte, with
    // no NUL, gives cb characters and nothing beyond it is touched. An 8-byte field holding "Pn"
    // and a NUL gives a view of 2 characters. The view points into the field and lasts no longer
    // than the record.
    size_t n = 0;
    while (n < cb && p[n]) ++n;
    return std::string_view(p, n);
}
// Takes the width from the array type, so it cannot drift from the declaration when a field is
// resized. Fields reached through a plain pointer need the two-argument form.
template <size_t N>
std::string_view FieldText(const char (&a)[N])
{
    return FieldText(a, N);
}
// All bytes of the code count, including those behind a NUL inside it, which is the same rule as
// the memcmp in SamePick. Two codes that print alike but differ in their padding are different
// keys. The view refers to id itself; callers that keep the key copy it into a std::string.
std::string_view StnKey(const STNID& id) { return std::string_view(reinterpret_cast<const char*>(&id), sizeof id); }

// Items of a list in order, skipping items without data.
template <class T, class Fn>
bool ForEach(const LST* plst, Fn&& fn)
{
    // A null list counts as an empty one that was walked to its end.
    if (!plst) return true;
    // The next pointer is read after fn has returned, so fn may free the data of an item but must
    // not remove or free the item itself. FreeList depends on this: it frees the data during the
    // walk and the list afterwards.
    for (const LSTITEM* pli = plst->pliFirst; pli; pli = pli->pliNext) {
        if (!pli->pData) continue;
        // The callback's return type picks the behaviour at compile time: a bool callback can end
        // the walk by returning false, one that returns anything else sees the whole list.
        // Changing a callback's return type therefore changes how the loop ends.
        if constexpr (std::is_same_v<decltype(fn(static_cast<T*>(pli->pData))), bool>) {
            if (!fn(static_cast<T*>(pli->pData))) return false;
        } else {
            fn(static_cast<T*>(pli->pData));
        }
    }
    return true;
}

// Counts the items that ForEach visits, not the list's own ulCount. The block sizes are worked out
// from this count and the writers walk with ForEach too, so an item without data is left out of
// both and the sizes agree with the bytes written.
ULONG CountOf(const LST* plst)
{
    ULONG c = 0;
    ForEach<void>(plst, [&](void*) { ++c; });
    return c;
}

// Appends to the list, creating it when null. False when memory runs out.
bool Append(Ptr32<LST>& list, void* p)
{
    // Used for lists that hang on a record. On false the record still belongs to the caller, who
    // has to free it.
    if (!list) {
        LST* pl = LstNewList(0);
        if (!pl) return false;
        // The new list is attached before the insert. If the insert then fails, an empty list
        // stays with its parent and is freed along with it.
        list = pl;
    }
    return LstInsert(list, p, LST_AT_END) != nullptr;
}
// The same for a list variable of the caller. pplst itself must not be null; in Reader the test
// for an unwanted list in Record comes first and sees to that.
bool Append(LST** pplst, void* p)
{
    if (!*pplst) {
        *pplst = LstNewList(0);
        if (!*pplst) return false;
    }
    return LstInsert(*pplst, p, LST_AT_END) != nullptr;
}

// Asks the descriptor instead of seeking, so the stream's position and buffer are left alone. A
// failure gives 0, which makes the length checks built on it refuse data instead of letting it
// through.
uint64_t FileSize(FILE* pf)
{
    struct stat st;
    if (fstat(fileno(pf), &st) != 0 || st.st_size < 0) return 0;
    return uint64_t(st.st_size);
}
// An unknown position is returned as 0, the same as the start of the file.
uint64_t Position(FILE* pf)
{
    const off_t pos = ftello(pf);
    return pos < 0 ? 0 : uint64_t(pos);
}

// Steps forward over cb bytes of a file being read. Short steps read through the stream's buffer
// (a seek on a read stream costs a system call each time); false at the end of the file.
bool StepOver(FILE* pf, uint64_t cb)
{
    // For a long step one seek is cheaper than reading. A seek also succeeds when it goes past the
    // end of the file, so here the end is not noticed; Reader::Skip compares the length with what
    // is left before it calls, and in FindTag the next tag read fails.
    if (cb > 65536) return fseeko(pf, off_t(cb), SEEK_CUR) == 0;
    unsigned char scratch[4096];
    while (cb > 0) {
        // Reads and throws away, at most 4096 bytes at a time: 10000 bytes go as 4096, 4096 and
        // 1808.
        const size_t n = cb < sizeof scratch ? size_t(cb) : sizeof scratch;
        if (std::fread(scratch, 1, n, pf) != n) return false;
        cb -= n;
    }
    return true;
}

// ----- same picks ------------------------------------------------------------------------------
// Two picks are the same when their codes are equal byte for byte, their arrival times less than
// 0.00001 s apart and their phases equal. Picks are indexed by code, phase and a time bucket of
// 0.0001 s: picks that close in time lie in the same or a neighbouring bucket. Times that are not
// finite never match; very large times only match themselves, so they are bucketed by value.

constexpr double kSameTime = 0.00001;
// A bucket is ten times as wide as kSameTime. Two matching times can therefore never be more than
// one bucket apart, which is what allows Find to look at the direct neighbours alone. Changing
// either constant must keep that relation.
constexpr double kBucketsPerSecond = 10000.0;

// The test is not transitive: picks at 0, 0.000008 and 0.000016 s match pairwise next to each
// other, but the first and the last do not. Which pick of such a chain is kept depends on the
// order in which they arrive. A time that is not a number fails the comparison, as does the
// difference of two equal infinities.
bool SamePick(const PICKA& a, const PICKA& b)
{
    return std::memcmp(&a.StnLocChn, &b.StnLocChn, sizeof a.StnLocChn) == 0 &&
           std::fabs(a.ArrivalTime - b.ArrivalTime) < kSameTime && FieldText(a.Phase) == FieldText(b.Phase);
}

// The index is one open-addressed table of (key hash, pick) slots, grown by doubling at half
// full, with a bit filter in front of it, set for every pick added. Most picks are new, and for
// them the filter answers alone; picks are put into the table only when a search needs it, many
// at a time, fetching slots ahead. A key's bits in the filter lie in the word of its time bucket,
// so the picks of a file in time order walk through the filter rather than jump about it, and
// what they touch is in the cache however large the filter is. A pick whose time lies more than
// the matching distance from both edges of its bucket can only match picks of its own bucket,
// so the neighbours are searched only near an edge; buckets are hashed in groups of eight whose
// slots lie together.
class PickIndex {
public:
    // Code and phase (zero after the phase's end) as three words, and the time's bucket.
    struct Key {
        // 24 bytes: the code in the first 10, the phase behind it, zeros to the end.
        uint64_t w[3];
        int64_t bucket;
        bool fExact;     // bucket holds the time's bits
        bool fNearLow;   // a matching time may lie in the bucket below
        bool fNearHigh;  // or in the one above
    };
    // Room for n picks before the table grows (a hint: nothing is reported when it cannot).
    void Reserve(size_t n)
    {
        // The table is kept at most half full, so the capacity doubles from 64 until half of it
        // holds n. For n = 100 it goes 64, 128, 256 and stops, because 256 / 2 covers 100. The
        // limit keeps a large hint, such as one worked out from a file's size, from claiming
        // memory for picks that may not be there.
        size_t cap = kMinSlots;
        while (cap / 2 < n && cap < kMaxReserve) cap *= 2;
        // A table that is already large enough is left alone; it is not made smaller.
        if (cap <= slots_.size()) return;
        try {
            // Running out of memory here costs nothing but speed, since push_back in Add tries
            // again and reports its own failure.
            entries_.reserve(cap / 2);
        } catch (const std::bad_alloc&) {
        }
        Rehash(cap);  // a table that cannot grow keeps the one it has
    }
    // A pick's key and the hash of its own bucket, worked out ahead of Find and Add: Prepare
    // starts fetching the filter's word, so work done meanwhile hides the wait for memory.
    struct Probe {
        // Key and hash do not depend on the table's size, so a probe stays good when the table
        // grows between Prepare and its use. It has to be used with the same code, phase and time
        // it was made from.
        Key k{};
        uint64_t h = 0;
        bool fIndexed = false;  // false: the time never matches anything
    };
    // Changes nothing in the index. Reader::UnassociatedPickA calls it before allocating the
    // record, so the memory fetch runs during the allocation.
    void Prepare(const PICKA& a, Probe& pr) const
    {
        pr.fIndexed = KeyOf(a, pr.k);
        if (!pr.fIndexed) return;
        pr.h = HashOf(pr.k, pr.k.bucket);
        // An empty filter has no word to fetch, and its size minus one would wrap round to a
        // useless mask.
        if (!filter_.empty())
            __builtin_prefetch(&filter_[size_t(FilterBit(pr.k, pr.k.bucket, pr.h) >> 12) & (filter_.size() - 1)]);
    }
    // False when memory runs out.
    bool Add(const PICK* p)
    {
        Probe pr;
        pr.fIndexed = KeyOf(p->PickAStruct, pr.k);
        if (pr.fIndexed) pr.h = HashOf(pr.k, pr.k.bucket);
        return Add(p, pr);
    }
    // The index keeps the pointer, not a copy. The pick has to stay allocated, with its code,
    // phase and time unchanged, for as long as the index is searched; a changed pick would sit
    // under its old hash. The same pick added twice is stored twice, so callers that want no
    // repeats call Find first.
    bool Add(const PICK* p, const Probe& pr)
    {
        // A time that cannot match is no failure: the pick is simply left out, and a later search
        // for it finds nothing.
        if (!pr.fIndexed) return true;
        // Grows before the table would be more than half full. With 64 slots the 33rd pick asks
        // for 66 and doubles the table to 128; with no table yet, the first pick creates one of
        // 64. The free half is also what ends the search loops in FindIn and Put, which stop at an
        // empty slot.
        if (2 * (entries_.size() + 1) > slots_.size() && !Rehash(slots_.empty() ? kMinSlots : 2 * slots_.size()))
            return false;
        // A slot refers to its pick by a 32-bit number counted from 1, so the number of picks has
        // to stay below that range.
        if (entries_.size() >= 0xFFFFFFFEu) return false;
        try {
            // The pick is recorded here and marked in the filter, but not yet put into a slot.
            // That is left to Flush, which the next search that passes the filter runs.
            entries_.push_back({pr.h, FilterBit(pr.k, pr.k.bucket, pr.h), p});
        } catch (const std::bad_alloc&) {
            return false;
        }
        Mark(entries_.back().bit);
        return true;
    }
    // Adds a whole list and stops at the first pick that finds no memory. The picks added up to
    // then stay in the index. The list's count serves as a hint for the size; items without data
    // make it too large at worst.
    bool AddList(const LST* plst)
    {
        if (plst) Reserve(entries_.size() + plst->ulCount);
        return ForEach<const PICK>(plst, [&](const PICK* p) { return Add(p); });
    }
    // An indexed pick that is the same pick as a, or null.
    const PICK* Find(const PICKA& a)
    {
        Probe pr;
        pr.fIndexed = KeyOf(a, pr.k);
        if (pr.fIndexed) pr.h = HashOf(pr.k, pr.k.bucket);
        return Find(a, pr);
    }
    // Not const, because it may first have to move waiting picks into the table. When several
    // picks match, the pick's own bucket wins over the one below, and that over the one above.
    const PICK* Find(const PICKA& a, const Probe& pr)
    {
        // Before the first pick there is no table, and the masks below would be meaningless.
        if (slots_.empty() || !pr.fIndexed) return nullptr;
        const Key& k = pr.k;
        const bool fLow = !k.fExact && k.fNearLow, fHigh = !k.fExact && k.fNearHigh;
        // Each pick sets its bits when it is added, so a cleared bit proves that no such pick is
        // there. Set bits prove nothing and lead to the search below. The neighbours pass 0 for
        // the hash: FilterBit looks at the hash for exact keys alone, and those have no neighbours
        // here.
        if (!Marked(FilterBit(k, k.bucket, pr.h)) && !(fLow && Marked(FilterBit(k, k.bucket - 1, 0))) &&
            !(fHigh && Marked(FilterBit(k, k.bucket + 1, 0))))
            return nullptr;
        // The neighbours' hashes are worked out after the filter has let the pick through, so a
        // new pick seldom pays for them.
        const uint64_t hLow = fLow ? HashOf(k, k.bucket - 1) : 0, hHigh = fHigh ? HashOf(k, k.bucket + 1) : 0;
        // The table may lack the picks added since the last search. Without this step a pick
        // repeated right after its first copy would not be found.
        Flush();
        if (const PICK* p = FindIn(a, pr.h)) return p;
        if (fLow)
            if (const PICK* p = FindIn(a, hLow)) return p;
        if (fHigh)
            if (const PICK* p = FindIn(a, hHigh)) return p;
        return nullptr;
    }

private:
    // Sizes stay powers of two from here on, because they start at this one and only double. The
    // masks used in place of a division depend on it.
    static constexpr size_t kMinSlots = 64;
    // 4194304 slots of 8 bytes, 32 MiB, and a filter of 8 MiB with them. Growth through Add is not
    // held to this limit.
    static constexpr size_t kMaxReserve = size_t(1) << 22;  // more only as picks arrive

    // False for times that never match anything.
    static bool KeyOf(const PICKA& a, Key& k)
    {
        const double t = a.ArrivalTime;
        // Infinities and not-a-number would give no usable bucket, and SamePick refuses them
        // anyway.
        if (!std::isfinite(t)) return false;
        // Zeroed first, so the bytes behind a short phase are the same for equal picks whatever
        // stands behind the NUL in the record.
        unsigned char b[24] = {};
        std::memcpy(b, &a.StnLocChn, 10);
        // Cut at the NUL exactly as SamePick does it. If key and comparison treated the field
        // differently, picks that match could land under different hashes and be missed.
        const std::string_view ph = FieldText(a.Phase);
        std::memcpy(b + 10, ph.data(), ph.size());
        std::memcpy(k.w, b, sizeof k.w);
        const double x = t * kBucketsPerSecond;
        // Rounds down for negative times as well, so the buckets on both sides of zero have the
        // same width. A time of 12.34567 s gives x = 123456.7, bucket 123456 and a fraction of
        // 0.7.
        const double s = std::floor(x);
        k.fNearLow = k.fNearHigh = false;
        // The limit corresponds to times of 1e11 s. From there on neighbouring doubles are about
        // 0.000015 s apart, more than kSameTime, so two different times can no longer match and
        // the bits of the time can serve as the bucket.
        if (std::fabs(s) < 1.0e15) {
            k.fExact = false;
            k.bucket = int64_t(s);
            // Two times less than kSameTime apart lie less than kSameTime * kBucketsPerSecond
            // apart in bucket units, give or take the rounding of both products (a few units
            // in the last place of x, allowed for generously); x - s is exact.
            const double margin = kSameTime * kBucketsPerSecond + std::fabs(x) * 0x1p-48 + 0x1p-40;
            // Place of the time inside its bucket, from 0 up to 1. With a margin of about 0.1, a
            // fraction of 0.7 needs neither neighbour, 0.05 needs the bucket below and 0.95 the
            // one above.
            const double frac = x - s;
            k.fNearLow = frac < margin;
            k.fNearHigh = frac > 1.0 - margin;
        } else {
            // Here the bucket is a bit pattern and not a count, so the bucket next to it has no
            // meaning; both neighbour flags stay false.
            k.fExact = true;
            k.bucket = int64_t(qel::BitsFromDouble(t == 0.0 ? 0.0 : t));
        }
        return true;
    }
    // Spreads each input bit over the word, so that the low bits, which pick the slot, depend on
    // the high ones too. The shifts and the odd multipliers can be undone, so two different inputs
    // never give the same result.
    static uint64_t Mix(uint64_t h)
    {
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ull;
        h ^= h >> 33;
        return h;
    }
    // Buckets are hashed eight at a time and the eight of a group take consecutive slots, so the
    // neighbours that a time near an edge needs are mostly in the same stretch of memory. The
    // hash is also the slot a search starts at, masked.
    static uint64_t HashOf(const Key& k, int64_t bucket)
    {
        // The words are folded in one after the other, so the same bytes in another word give
        // another hash.
        uint64_t h = k.w[0] * 0x9e3779b97f4a7c15ull;
        h = (h ^ (h >> 29) ^ k.w[1]) * 0xbf58476d1ce4e5b9ull;
        h = (h ^ (h >> 31) ^ k.w[2]) * 0x94d049bb133111ebull;
        // Exact keys are not grouped by eight, because neighbouring bit patterns are not searched
        // together.
        if (k.fExact) return Mix(h ^ uint64_t(bucket) ^ 0x632be59bd9b4e019ull);
        // Buckets 123456 to 123463 share the group number 15432 and take the offsets 0 to 7 from
        // one mixed start. The bucket below 123456 belongs to group 15431 and lies elsewhere, so a
        // search across a group's edge touches a second place in the table.
        return Mix(h ^ (uint64_t(bucket) >> 3)) + (uint64_t(bucket) & 7);
    }
    // Walks from the hash's own slot to the first empty one. That is enough because slots are
    // filled in the same way by Put and are not emptied one by one. It needs a table with a free
    // slot and with no picks waiting; Find runs Flush first.
    const PICK* FindIn(const PICKA& a, uint64_t h) const
    {
        const size_t mask = slots_.size() - 1;
        const uint32_t tag = Tag(h);
        for (size_t i = size_t(h) & mask;; i = (i + 1) & mask) {
            const Slot s = slots_[i];
            if (!s.entry) return nullptr;
            // The tag is compared before the entry is fetched, so a slot of another pick is mostly
            // passed over without leaving the slot array.
            if (s.tag == tag) {
                const Entry& e = entries_[s.entry - 1];
                // The tag is half of the hash, and the buckets of one group usually share it, so
                // the full hash is compared next. Equal hashes still do not settle it: two picks
                // of one bucket may be 0.00005 s apart, five times the matching distance, and
                // SamePick decides.
                if (e.h == h && SamePick(e.p->PickAStruct, a)) return e.p;
            }
        }
    }
    static uint32_t Tag(uint64_t h) { return uint32_t(h >> 32); }
    // Takes the number of an entry counted from 1, since 0 marks a free slot. It does not look for
    // an equal pick and needs at least one free slot to end.
    void Put(uint32_t entry)
    {
        const uint64_t h = entries_[entry - 1].h;
        const size_t mask = slots_.size() - 1;
        size_t i = size_t(h) & mask;
        while (slots_[i].entry) i = (i + 1) & mask;
        slots_[i] = {Tag(h), entry};
    }
    // The filter: sixteen bits for every slot. A key's place in it: a word for its bucket (for a
    // time beyond bucketing, by its hash h) and two bits in the word chosen by code and phase,
    // packed as word << 12 | bit << 6 | bit.
    static uint64_t FilterBit(const Key& k, int64_t bucket, uint64_t h)
    {
        // The choice of bits leaves the time out. Picks of different stations in the same bucket
        // share a filter word and mostly differ in their bits.
        const uint64_t c = Mix(k.w[0] ^ (k.w[1] * 0x9e3779b97f4a7c15ull) ^ (k.w[2] << 1));
        const uint64_t word = k.fExact ? h : uint64_t(bucket);
        // The shift drops the top 12 bits of the word number, which does not matter because Word
        // masks it down to the filter's size. A low part of 0x0C5 names the bits 5 and 3.
        return word << 12 | (c & 0xFFF);
    }
    // The mask needs a filter that is not empty and whose length is a power of two. Find, Add and
    // Rehash come here after the table exists.
    uint64_t& Word(uint64_t bit) { return filter_[size_t(bit >> 12) & (filter_.size() - 1)]; }
    // Both numbers may name the same bit; then one bit stands for the key, in Mark as well as in
    // Marked.
    static uint64_t Bits(uint64_t bit) { return uint64_t(1) << (bit & 63) | uint64_t(1) << (bit >> 6 & 63); }
    void Mark(uint64_t bit) { Word(bit) |= Bits(bit); }
    bool Marked(uint64_t bit) { return (Word(bit) & Bits(bit)) == Bits(bit); }
    // Puts the picks added since the last search into the table.
    void Flush()
    {
        // How many entries ahead the slots are fetched, so that they have arrived when Put reaches
        // them.
        constexpr size_t kAhead = 16;
        const size_t n = entries_.size(), mask = slots_.size() - 1;
        // Goes on where the last run ended. Right after Rehash that is entry 0, so the whole list
        // goes into the new table.
        for (size_t i = inserted_; i < n; ++i) {
            if (i + kAhead < n) __builtin_prefetch(&slots_[size_t(entries_[i + kAhead].h) & mask]);
            Put(uint32_t(i + 1));
        }
        inserted_ = n;
    }
    // Spreads the picks over a table of cap slots (a power of two); false, with the table as it
    // was, when memory runs out.
    bool Rehash(size_t cap)
    {
        // Both arrays are built before either is exchanged. When the second allocation fails, the
        // index still has its old table and filter, which belong together and remain usable.
        std::vector<uint64_t> filter;
        std::vector<Slot> slots;
        try {
            // A quarter as many 64-bit words as slots gives the sixteen bits for a slot: 64 slots
            // come with 16 words, 1024 bits.
            filter.assign(cap / 4, 0);  // a power of two
            slots.assign(cap, Slot{0, 0});
        } catch (const std::bad_alloc&) {
            return false;
        }
        filter_.swap(filter);
        slots_.swap(slots);
        // The word a key falls in depends on the filter's length, so the old bits cannot be copied
        // over and are set afresh from the stored places.
        for (const Entry& e : entries_) Mark(e.bit);
        // The new slots are empty, so each entry counts as waiting again.
        inserted_ = 0;
        Flush();
        return true;
    }

    // The slots hold the high half of a pick's hash and its place in entries_ (from 1; 0 is an
    // empty slot): eight bytes, so that more of the table stays in the cache.
    struct Slot {
        uint32_t tag;
        uint32_t entry;
    };
    struct Entry {
        // Kept so that growing the table needs neither the pick nor its key again.
        uint64_t h;
        uint64_t bit;  // in the filter
        // Not owned. The pick belongs to the list it was added from.
        const PICK* p;
    };
    std::vector<Slot> slots_;
    std::vector<uint64_t> filter_;
    std::vector<Entry> entries_;  // in the order added
    // Entries from this number on are marked in the filter but not yet in the table.
    size_t inserted_ = 0;         // entries_ in slots_
};

// ----- record types ----------------------------------------------------------------------------

struct RecordKind {
    // Least number of data bytes a record of the type must have before it may be converted.
    ULONG cb;
    const SDSC* psdsc;
};

// Size and descriptor of the record a tag type carries; {0, null} for types without a record.
RecordKind KindOf(ULONG ulType)
{
    // The picks of an event and the unassociated ones have different tags but the same structures,
    // so they share a line. A new record type has to be entered here as well as in ArgumentOf and
    // Record, otherwise ConvertBlock refuses a foreign block that contains it.
    switch (ulType) {
    case PIK_TAG_UNASSOC_PICKA:
    case PIK_TAG_PICKA: return {sizeof(PICKA), &sdscPICKA};
    case PIK_TAG_UNASSOC_PICKB:
    case PIK_TAG_PICKB: return {sizeof(PICKB), &sdscPICKB};
    case PIK_TAG_CRUSTALMODEL: return {sizeof(CRUSTALMODEL), &sdscCRUSTALMODEL};
    case PIK_TAG_CRUSTALLAYER: return {sizeof(CRUSTALLAYER), &sdscCRUSTALLAYER};
    case PIK_TAG_EVENTA: return {sizeof(EVENTA), &sdscEVENTA};
    case PIK_TAG_EVENTB: return {sizeof(EVENTB), &sdscEVENTB};
    case PIK_TAG_MAGNITUDE: return {sizeof(MAGNITUDE), &sdscMAGNITUDE};
    case PIK_TAG_SOLUTION: return {sizeof(SOLUTION), &sdscSOLUTION};
    case PIK_TAG_HYPOPARAMETERS: return {sizeof(HYPOPARAMETERS), &sdscHYPOPARAMETERS};
    case PIK_TAG_ASSOCIATION: return {sizeof(ASSOCIATION), &sdscASSOCIATION};
    case PIK_TAG_STNLOC: return {sizeof(STNLOC), &sdscSTNLOC};
    case PIK_TAG_HYPOSTNLOC: return {sizeof(HYPOSTNLOC), &sdscHYPOSTNLOC};
    case PIK_TAG_LOCSTNLOC: return {sizeof(LOCSTNLOC), &sdscLOCSTNLOC};
    case PIK_TAG_LOCPARAMETERS: return {sizeof(LOCPARAMETERS), &sdscLOCPARAMETERS};
    case PIK_TAG_EVENT_COMMENT:
    case PIK_TAG_SOLUTION_COMMENT: return {sizeof(COMMENTS), &sdscCOMMENTS};
    default: return {0, nullptr};
    }
}

// Converts the numbers of one record in place, as its descriptor lists them. The call takes the
// address of a pointer and gets that of a local copy, so the caller's pointer keeps its value.
void Convert(void* p, const SDSC* psdsc)
{
    void* pv = p;
    SwpSwapStructure(&pv, psdsc, FALSE);
}

// ----- sizes -----------------------------------------------------------------------------------

constexpr uint64_t kSolutionBytes = kTagBytes + sizeof(SOLUTION);
constexpr uint64_t kAssociationBytes = kTagBytes + sizeof(ASSOCIATION);
constexpr uint64_t kMagnitudeBytes = kTagBytes + sizeof(MAGNITUDE);
constexpr uint64_t kCommentBytes = kTagBytes + sizeof(COMMENTS);
constexpr uint64_t kHypoBytes = kTagBytes + sizeof(HYPOPARAMETERS);
constexpr uint64_t kLocBytes = kTagBytes + sizeof(LOCPARAMETERS);
// A pick is two records, A and B, with a tag for each.
constexpr uint64_t kPickBytes = 2 * kTagBytes + sizeof(PICKA) + sizeof(PICKB);
constexpr uint64_t kEventBBytes = kTagBytes + sizeof(EVENTB);

// Has to count exactly what WriteSolution writes: the solution and one tag and record for each
// part. The result becomes the block length that readers step over, so a part added to the writer
// and not here would make them land inside a record.
uint64_t SolutionBytes(const SOLUTION* ps)
{
    return kSolutionBytes + kAssociationBytes * CountOf(ps->Association) + kMagnitudeBytes * CountOf(ps->Magnitude2) +
           kCommentBytes * CountOf(ps->Comment) + (ps->HypoParameters ? kHypoBytes : 0) +
           (ps->LocParameters ? kLocBytes : 0);
}

// Counts from the event's data on, without the tag in front of it, whereas the solutions in it
// come with their own tags. It must follow WriteEvent in the same way as SolutionBytes follows
// WriteSolution.
uint64_t EventBytes(const EVENT* pe)
{
    const EVENTA& a = pe->EventAStruct;
    uint64_t cb = sizeof(EVENTA) + kEventBBytes + kPickBytes * CountOf(a.Pick) + kCommentBytes * CountOf(a.Comment);
    ForEach<const SOLUTION>(a.Solution, [&](const SOLUTION* ps) { cb += SolutionBytes(ps); });
    return cb;
}

// The bytes a solution takes in a pick file with its tag, and the bytes after an event's EVENTA
// tag up to its end (block sizes are 32-bit words; a graph too large for one saturates).
ULONG SizeOfSolution(const SOLUTION* ps)
{
    // The sum is made in 64 bits so that a size beyond 32 bits is seen here and does not wrap
    // round to a small, believable one.
    const uint64_t cb = SolutionBytes(ps);
    return cb > 0xFFFFFFFFu ? 0xFFFFFFFFu : ULONG(cb);
}
ULONG SizeOfEvent(const EVENT* pe)
{
    const uint64_t cb = EventBytes(pe);
    return cb > 0xFFFFFFFFu ? 0xFFFFFFFFu : ULONG(cb);
}

// ----- writing ---------------------------------------------------------------------------------

ULONG WriteRecord(PCSZ pszFile, FILE* pf, ULONG ulType, ULONG ulLength, ULONG ulBlock, ULONG ulWord3,
                  const void* pData)
{
    // ulLength covers the record's own data, ulBlock that data and what is nested behind it. A
    // reader that goes by the first meets the nested tags next; one that goes by the second jumps
    // over them.
    ULONG ulStatus = TagWriteRecord(pf, ulType, ulLength, ulBlock, ulWord3, pData);
    if (ulStatus) PIK_FAIL(ulStatus, ERR_WRITE, ulStatus, "%s", pszFile);
    return ulStatus;
}

ULONG WritePick(PCSZ pszFile, FILE* pf, PICK* pp, ULONG ulTypeA, ULONG ulTypeB)
{
    // Renewed at each write and stored in the caller's record as well. Reader::Association finds
    // the pick again by comparing an association's PickPtr with this word, so the two have to be
    // made by the same rule.
    pp->PickAStruct.SelfPtr = IdentityOf(pp);
    // The block of the A record takes in the B record with its tag, so stepping over A's block
    // passes the whole pick.
    if (ULONG rc = WriteRecord(pszFile, pf, ulTypeA, sizeof(PICKA), sizeof(PICKA) + kTagBytes + sizeof(PICKB), 0,
                               &pp->PickAStruct))
        return rc;
    return WriteRecord(pszFile, pf, ulTypeB, sizeof(PICKB), sizeof(PICKB), 0, &pp->PickBStruct);
}

// Differs from a pick of an event by its tag types alone. They let the reader send it to a list of
// its own without needing an event.
ULONG WriteUnassociatedPick(PCSZ pszFile, FILE* pf, PICK* pp)
{
    return WritePick(pszFile, pf, pp, PIK_TAG_UNASSOC_PICKA, PIK_TAG_UNASSOC_PICKB);
}

ULONG WriteStnLocParams(PCSZ pszFile, FILE* pf, STNLOC* ps)
{
    // The two optional parts count into the block when they are present, under the same conditions
    // as they are written below.
    const ULONG cbBlock = sizeof(STNLOC) + (ps->Hypo71 ? kTagBytes + sizeof(HYPOSTNLOC) : 0) +
                          (ps->LOC ? kTagBytes + sizeof(LOCSTNLOC) : 0);
    // The record goes out whole, pointer fields included. Reader::Station puts its own pointers in
    // their place, so their values in the file are not used.
    if (ULONG rc = WriteRecord(pszFile, pf, PIK_TAG_STNLOC, sizeof(STNLOC), cbBlock, 0, ps)) return rc;
    if (ps->Hypo71) {
        if (ULONG rc = WriteRecord(pszFile, pf, PIK_TAG_HYPOSTNLOC, sizeof(HYPOSTNLOC), sizeof(HYPOSTNLOC), 0,
                                   ps->Hypo71.get()))
            return rc;
    }
    if (ps->LOC) {
        if (ULONG rc =
                WriteRecord(pszFile, pf, PIK_TAG_LOCSTNLOC, sizeof(LOCSTNLOC), sizeof(LOCSTNLOC), 0, ps->LOC.get()))
            return rc;
    }
    return 0;
}

ULONG WriteCrustalModel(PCSZ pszFile, FILE* pf, CRUSTALMODEL* pm)
{
    // Worked out in 64 bits and capped, as for events, because the block word has 32.
    const uint64_t cb = sizeof(CRUSTALMODEL) + uint64_t(kTagBytes + sizeof(CRUSTALLAYER)) * CountOf(pm->Layer);
    if (ULONG rc = WriteRecord(pszFile, pf, PIK_TAG_CRUSTALMODEL, sizeof(CRUSTALMODEL),
                               cb > 0xFFFFFFFFu ? 0xFFFFFFFFu : ULONG(cb), 0, pm))
        return rc;
    ULONG rc = 0;
    // The walk ends at the first layer that cannot be written. Its error is in rc, which is why
    // the result of ForEach itself is not looked at. The other writers below work in the same way.
    ForEach<CRUSTALLAYER>(pm->Layer, [&](CRUSTALLAYER* pl) {
        rc = WriteRecord(pszFile, pf, PIK_TAG_CRUSTALLAYER, sizeof(CRUSTALLAYER), sizeof(CRUSTALLAYER), 0, pl);
        return rc == 0;
    });
    return rc;
}

// Writes the solution first, since the reader hangs the parts that follow on the solution it saw
// last.
ULONG WriteSolution(PCSZ pszFile, FILE* pf, SOLUTION* ps)
{
    // An event names its preferred solution by this word, and Reader::Solution compares the two to
    // make the link again.
    ps->SelfPtr = IdentityOf(ps);
    const ULONG cb = SizeOfSolution(ps);
    // The size from SizeOfSolution includes the solution's own tag, but a block length begins
    // behind the tag, hence the subtraction.
    if (ULONG rc = WriteRecord(pszFile, pf, PIK_TAG_SOLUTION, sizeof(SOLUTION), cb - kTagBytes, 0, ps)) return rc;
    if (ps->HypoParameters) {
        if (ULONG rc = WriteRecord(pszFile, pf, PIK_TAG_HYPOPARAMETERS, sizeof(HYPOPARAMETERS), sizeof(HYPOPARAMETERS),
                                   0, ps->HypoParameters.get()))
            return rc;
    }
    if (ps->LocParameters) {
        if (ULONG rc = WriteRecord(pszFile, pf, PIK_TAG_LOCPARAMETERS, sizeof(LOCPARAMETERS), sizeof(LOCPARAMETERS), 0,
                                   ps->LocParameters.get()))
            return rc;
    }
    ULONG rc = 0;
    ForEach<MAGNITUDE>(ps->Magnitude2, [&](MAGNITUDE* pm) {
        rc = WriteRecord(pszFile, pf, PIK_TAG_MAGNITUDE, sizeof(MAGNITUDE), sizeof(MAGNITUDE), 0, pm);
        return rc == 0;
    });
    if (rc) return rc;
    ForEach<ASSOCIATION>(ps->Association, [&](ASSOCIATION* pa) {
        rc = WriteRecord(pszFile, pf, PIK_TAG_ASSOCIATION, sizeof(ASSOCIATION), sizeof(ASSOCIATION), 0, pa);
        return rc == 0;
    });
    if (rc) return rc;
    ForEach<COMMENTS>(ps->Comment, [&](COMMENTS* pc) {
        rc = WriteRecord(pszFile, pf, PIK_TAG_SOLUTION_COMMENT, sizeof(COMMENTS), sizeof(COMMENTS), 0, pc);
        return rc == 0;
    });
    return rc;
}

ULONG WriteEvent(PCSZ pszFile, FILE* pf, EVENT* pe)
{
    EVENTA& a = pe->EventAStruct;
    // This size already begins behind the EVENTA tag, so it goes into the block word as it is,
    // unlike the size of a solution.
    const ULONG cb = SizeOfEvent(pe);
    if (ULONG rc = WriteRecord(pszFile, pf, PIK_TAG_EVENTA, sizeof(EVENTA), cb, 0, &a)) return rc;
    // The B record's block reaches to the end of the event: the event's size without the EVENTA
    // data and without B's own tag. For an event with no picks, comments or solutions exactly
    // sizeof(EVENTB) is left.
    if (ULONG rc = WriteRecord(pszFile, pf, PIK_TAG_EVENTB, sizeof(EVENTB), cb - ULONG(sizeof(EVENTA) + kTagBytes), 0,
                               &pe->EventBStruct))
        return rc;
    ULONG rc = 0;
    // The picks have to come before the solutions. The associations inside a solution refer to
    // picks by identity, and the reader refuses an association whose pick it has not yet met.
    ForEach<PICK>(a.Pick, [&](PICK* pp) {
        rc = WritePick(pszFile, pf, pp, PIK_TAG_PICKA, PIK_TAG_PICKB);
        return rc == 0;
    });
    if (rc) return rc;
    ForEach<COMMENTS>(a.Comment, [&](COMMENTS* pc) {
        rc = WriteRecord(pszFile, pf, PIK_TAG_EVENT_COMMENT, sizeof(COMMENTS), sizeof(COMMENTS), 0, pc);
        return rc == 0;
    });
    if (rc) return rc;
    ForEach<SOLUTION>(a.Solution, [&](SOLUTION* ps) {
        rc = WriteSolution(pszFile, pf, ps);
        return rc == 0;
    });
    return rc;
}

// The four sections of a pick file from the lists (each may be null).
ULONG WriteSections(PCSZ pszFile, FILE* pf, LST* plstUnassoc, LST* plstStations, LST* plstModels, LST* plstEvents)
{
    // Once a section fails the later ones are skipped and its error is returned. Stations and
    // models come before the events because the reader links picks to stations, and solutions to
    // models, from what it has read by then.
    ULONG rc = 0;
    ForEach<PICK>(plstUnassoc, [&](PICK* p) { return (rc = WriteUnassociatedPick(pszFile, pf, p)) == 0; });
    if (!rc) ForEach<STNLOC>(plstStations, [&](STNLOC* p) { return (rc = WriteStnLocParams(pszFile, pf, p)) == 0; });
    if (!rc) ForEach<CRUSTALMODEL>(plstModels, [&](CRUSTALMODEL* p) { return (rc = WriteCrustalModel(pszFile, pf, p)) == 0; });
    if (!rc) ForEach<EVENT>(plstEvents, [&](EVENT* p) { return (rc = WriteEvent(pszFile, pf, p)) == 0; });
    return rc;
}

// The header is a bare tag with no data of its own, so it has the same 16 bytes whatever the block
// length is. That lets FinishHeader write it again over the first one.
ULONG WriteHeader(FILE* pf, ULONG ulBlock)
{
    TAG hdr{};
    hdr.usType = PIK_TAG_HEADER;
    hdr.ulWord2 = ulBlock;
    return TagWriteTag(pf, &hdr);
}

// Rewrites the header with the number of bytes after it, the file being at its end.
ULONG FinishHeader(PCSZ pszFile, FILE* pf)
{
    ULONG ulStatus = 0;
    if (fseeko(pf, 0, SEEK_END) != 0) {
        PIK_FAIL(ulStatus, ERR_WRITE, 0, "%s", pszFile);
        return ulStatus;
    }
    const off_t end = ftello(pf);
    // The end has to lie at or behind the header, and what follows the header has to fit a 32-bit
    // word. A longer file is reported as a write error, not stored with a cut length.
    if (end < off_t(kTagBytes) || uint64_t(end) - kTagBytes > 0xFFFFFFFFu) {
        PIK_FAIL(ulStatus, ERR_WRITE, 0, "%s", pszFile);
        return ulStatus;
    }
    if (fseeko(pf, 0, SEEK_SET) != 0) {
        PIK_FAIL(ulStatus, ERR_WRITE, 0, "%s", pszFile);
        return ulStatus;
    }
    // Leaves the stream just behind the header and not at the end, so nothing may be appended
    // after this; the callers close the file next.
    if (ULONG rc = WriteHeader(pf, ULONG(uint64_t(end) - kTagBytes))) PIK_FAIL(ulStatus, ERR_WRITE, rc, "%s", pszFile);
    return ulStatus;
}

// Closes a written file; a failing close (the last buffered bytes not written) is a write error.
ULONG CloseWritten(PCSZ pszFile, qel::File& f, ULONG ulStatus)
{
    // The file is closed even after an earlier failure, but that first error is the one returned
    // and a failing close adds no second report.
    if (f.Close() != 0 && ulStatus == 0) PIK_FAIL(ulStatus, ERR_WRITE, 0, "%s", pszFile);
    return ulStatus;
}

FILE* OpenForWriting(PCSZ pszFile)
{
    // The larger buffer has to be set before the first read or write on the stream. The caller
    // takes over the open file; null means that it could not be opened.
    FILE* pf = std::fopen(pszFile, "wb");
    if (pf) std::setvbuf(pf, nullptr, _IOFBF, 1 << 16);
    return pf;
}
FILE* OpenForReading(PCSZ pszFile)
{
    FILE* pf = std::fopen(pszFile, "rb");
    if (pf) std::setvbuf(pf, nullptr, _IOFBF, 1 << 16);
    return pf;
}

// ----- reading ---------------------------------------------------------------------------------

struct Reader {
    PCSZ pszFile = nullptr;
    FILE* pf = nullptr;
    // Size at the time of opening; lengths from tags are measured against it before they are
    // stepped over.
    uint64_t cbFile = 0;
    // A null pointer here or in the next three means that the caller does not want that kind of
    // record, and Record steps over it.
    LST** ppUnassoc = nullptr;
    LST** ppStations = nullptr;
    LST** ppModels = nullptr;
    LST** ppEvents = nullptr;
    // When set, one event is read: the first one with this name, or the first one met if the name
    // begins with '*'.
    const EVENTINDEX* pIndex = nullptr;

    // First error of the call; 0 while nothing has failed.
    ULONG ulStatus = 0;
    // Ends the reading loop. It does not by itself mean an error: EventA also sets it once the
    // event asked for has been read.
    bool fStop = false;
    // Set anew for each tag, because a merged file may hold records of both byte orders.
    bool fSwap = false;
    // This and the next four are the records that following parts belong to. They point into the
    // lists, which own them.
    EVENT* pEvent = nullptr;
    PICK* pPick = nullptr;
    SOLUTION* pSolution = nullptr;
    STNLOC* pStation = nullptr;
    CRUSTALMODEL* pModel = nullptr;

    // Lookups, built from the lists on first use and kept up to date as records are appended.
    bool fUnassocIndexed = false;
    // Covers the picks the caller's list held before the call too, so reading a file into a filled
    // list adds no repeats.
    PickIndex unassoc;
    bool fStationsIndexed = false;
    // Keyed by all bytes of the station code; the first station with a code is the one found.
    std::unordered_map<std::string, STNLOC*> stations;
    bool fModelsIndexed = false;
    std::unordered_map<std::string, CRUSTALMODEL*> models;
    std::unordered_map<ULONG, PICK*> eventPicks; // identity -> first pick of the current event
    // The current event's preferred-solution identity as read, and whether a solution took it.
    // The link is made once: the address it is then given may equal a later solution's identity
    // from the writer's process.
    ULONG ulPreferred = 0;
    // Cleared for each event together with the word above.
    bool fPreferredLinked = false;

    uint64_t Left() const
    {
        // Gives 0 at or beyond the recorded end instead of wrapping round to a huge number.
        const uint64_t pos = Position(pf);
        return pos >= cbFile ? 0 : cbFile - pos;
    }

    // Reports, keeps the status and ends the loop. A handler returns straight after it; records
    // linked before the failure stay in the caller's lists.
    void Fail(ULONG ulError, ULONG ulFallback = 0)
    {
        PIK_FAIL(ulStatus, ulError, ulFallback, "%s", pszFile);
        fStop = true;
    }
    // The text has to contain exactly one %s, which takes the file name. It is meant for records
    // that turn up without their parent.
    void FailText(const char* pszFormat)
    {
        PIK_FAIL_NOLINK(ulStatus, ERR_FORMAT, pszFormat, pszFile);
        fStop = true;
    }
    void FailAlloc()
    {
        PIK_FAIL_ALLOC(ulStatus);
        fStop = true;
    }

    // Reads cb bytes; false (nothing reported) when the file holds fewer.
    bool ReadRaw(void* p, size_t cb) { return std::fread(p, 1, cb, pf) == cb; }
    // Reads a record and converts it when its tag is of the other byte order; a short record
    // reports error 101.
    bool ReadRecord(void* p, size_t cb, const SDSC* psdsc)
    {
        // Reads the size of the structure and not the length named in the tag, so the two have to
        // agree for the next tag to be found.
        if (!ReadRaw(p, cb)) {
            Fail(ERR_READ);
            return false;
        }
        if (fSwap) Convert(p, psdsc);
        return true;
    }
    // Steps forward; a step past the end of the file is refused with the given error.
    bool Skip(uint64_t cb, ULONG ulError)
    {
        if (cb == 0) return true;
        // Tested here because StepOver may seek, and a seek past the end would go unnoticed.
        if (cb > Left()) {
            Fail(ulError);
            return false;
        }
        if (!StepOver(pf, cb)) {
            Fail(ERR_READ);
            return false;
        }
        return true;
    }

    // emplace leaves an existing key alone, so with two stations of one code the earlier one is
    // kept.
    void IndexStation(STNLOC* ps) { stations.emplace(std::string(StnKey(ps->StnLocChn)), ps); }
    void IndexModel(CRUSTALMODEL* pm) { models.emplace(std::string(FieldText(pm->Name)), pm); }
    // Returns null for a station not known so far. The index is built at the first question and
    // not before, so a file without event picks does not pay for it. It may be called only when
    // ppStations is set.
    STNLOC* StationOf(const STNID& id)
    {
        if (!fStationsIndexed) {
            fStationsIndexed = true;
            ForEach<STNLOC>(*ppStations, [&](STNLOC* ps) { IndexStation(ps); });
        }
        auto it = stations.find(std::string(StnKey(id)));
        return it == stations.end() ? nullptr : it->second;
    }
    // Takes the width along with the pointer because the solution's field need not be terminated.
    // The name is compared up to its NUL, in the same way as IndexModel stores it.
    CRUSTALMODEL* ModelOf(const char* pszName, size_t cb)
    {
        if (!fModelsIndexed) {
            fModelsIndexed = true;
            ForEach<CRUSTALMODEL>(*ppModels, [&](CRUSTALMODEL* pm) { IndexModel(pm); });
        }
        auto it = models.find(std::string(FieldText(pszName, cb)));
        return it == models.end() ? nullptr : it->second;
    }

    // The handlers below start with the file just behind the tag. Each has to consume its record's
    // data or stop the reading, otherwise the loop would take data for the next tag.
    void Record(const TAG& tag);
    void UnassociatedPickA();
    void UnassociatedPickB(const TAG& tag);
    void Station();
    void StationPart(ULONG ulType);
    void Model();
    void Layer();
    void EventA(const TAG& tag);
    void EventB();
    void EventPickA();
    void EventPickB();
    void EventComment();
    void Solution();
    void Parameters(ULONG ulType);
    void Magnitude();
    void Association();
    void SolutionComment();
};

// Reads into a local copy first, so the index can be asked to fetch its memory while the record is
// being allocated.
void Reader::UnassociatedPickA()
{
    PICKA buf;
    if (!ReadRecord(&buf, sizeof buf, &sdscPICKA)) return;
    // Set before the list is added. A failure there ends the reading, so the half-filled index is
    // not used again.
    if (!fUnassocIndexed) {
        fUnassocIndexed = true;
        // A pick takes two tags and two records, so the file's size divided by their sum is the
        // most it can hold. This hint saves the table from growing step by step.
        unassoc.Reserve(size_t(cbFile / (2 * kTagBytes + sizeof(PICKA) + sizeof(PICKB))));
        if (!unassoc.AddList(*ppUnassoc)) return FailAlloc();
    }
    PickIndex::Probe probe;
    unassoc.Prepare(buf, probe);
    PICK* pp = NewRecord<PICK>();
    if (!pp) return FailAlloc();
    // Copied through a void pointer because the structure's pointer fields are not plain words to
    // the compiler.
    std::memcpy(static_cast<void*>(&pp->PickAStruct), &buf, sizeof buf);
    PICKA& a = pp->PickAStruct;
    // Reserved[0] tells which halves are there: 1 for the A part, 2 more when the B part arrives,
    // so a complete pick has 3.
    pp->Reserved[0] = 1;
    // These addresses belonged to the process that wrote the file and mean nothing here.
    a.TracePtr = nullptr;
    a.AssociationPtr = nullptr;
    a.StationParameters = nullptr;
    a.SelfPtr = IdentityOf(pp);
    // A pick that is already known is dropped. Clearing pPick makes UnassociatedPickB step over
    // the other half, which would otherwise overwrite that of the pick before.
    if (unassoc.Find(a, probe)) {
        MemFreeMem_(pp);
        pPick = nullptr;
        return;
    }
    if (!Append(ppUnassoc, pp)) {
        MemFreeMem_(pp);
        return FailAlloc();
    }
    if (!unassoc.Add(pp, probe)) return FailAlloc();  // the pick stays in the list
    pPick = pp;
}

void Reader::UnassociatedPickB(const TAG& tag)
{
    // The A part was dropped as a repeat, or none has come yet. The record is passed over without
    // an error.
    if (!pPick) {
        Skip(tag.ulLength, ERR_READ);
        return;
    }
    if (!ReadRecord(&pPick->PickBStruct, sizeof(PICKB), &sdscPICKB)) return;
    pPick->Reserved[0] += 2;
}

void Reader::Station()
{
    STNLOC buf;
    if (!ReadRecord(&buf, sizeof buf, &sdscSTNLOC)) return;
    // Both parts are allocated at once with the station, so StationPart has a place to copy into.
    // A station that was read therefore carries both parts when it is written again, even if the
    // file had neither.
    STNLOC* ps = NewRecord<STNLOC>();
    HYPOSTNLOC* ph = NewRecord<HYPOSTNLOC>();
    LOCSTNLOC* pl = NewRecord<LOCSTNLOC>();
    // Whichever of the three succeeded is given back.
    if (!ps || !ph || !pl) {
        if (ps) MemFreeMem_(ps);
        if (ph) MemFreeMem_(ph);
        if (pl) MemFreeMem_(pl);
        return FailAlloc();
    }
    std::memcpy(static_cast<void*>(ps), &buf, sizeof buf);
    ps->Hypo71 = ph;
    ps->LOC = pl;
    if (!Append(ppStations, ps)) {
        MemFreeMem_(ph);
        MemFreeMem_(pl);
        MemFreeMem_(ps);
        return FailAlloc();
    }
    // Before the first lookup nothing needs doing, since the index is then built from the list,
    // which holds this station already.
    if (fStationsIndexed) IndexStation(ps);
    pStation = ps;
}

void Reader::StationPart(ULONG ulType)
{
    const bool fHypo = ulType == PIK_TAG_HYPOSTNLOC;
    // One buffer serves both kinds; the assertion below it stops the build if their sizes ever
    // differ.
    unsigned char buf[sizeof(HYPOSTNLOC)];
    static_assert(sizeof(HYPOSTNLOC) == sizeof(LOCSTNLOC));
    if (!ReadRecord(buf, sizeof buf, fHypo ? &sdscHYPOSTNLOC : &sdscLOCSTNLOC)) return;
    if (!pStation) return Fail(ERR_FORMAT);
    // The record is copied over the block that Station allocated, so a second part of the same
    // kind replaces the first and nothing has to be freed.
    void* pDst = fHypo ? static_cast<void*>(pStation->Hypo71.get()) : static_cast<void*>(pStation->LOC.get());
    if (pDst) std::memcpy(pDst, buf, sizeof buf);
}

void Reader::Model()
{
    CRUSTALMODEL* pm = NewRecord<CRUSTALMODEL>();
    if (!pm) return FailAlloc();
    if (!ReadRecord(pm, sizeof *pm, &sdscCRUSTALMODEL)) {
        MemFreeMem_(pm);
        return;
    }
    // Cleared after the read, which has put the writer's pointer here. Left in place, it would
    // make Append in Layer insert into a list that does not exist.
    pm->Layer = nullptr;
    if (!Append(ppModels, pm)) {
        MemFreeMem_(pm);
        return FailAlloc();
    }
    if (fModelsIndexed) IndexModel(pm);
    pModel = pm;
}

// Adds to the model read last. A layer before the first model ends the reading with a format
// error.
void Reader::Layer()
{
    CRUSTALLAYER buf;
    if (!ReadRecord(&buf, sizeof buf, &sdscCRUSTALLAYER)) return;
    if (!pModel) return FailText("%s Unexpected CrustalLayer with NULL crustal model");
    CRUSTALLAYER* pl = NewRecord<CRUSTALLAYER>();
    if (!pl) return FailAlloc();
    *pl = buf;
    if (!Append(pModel->Layer, pl)) {
        MemFreeMem_(pl);
        return FailAlloc();
    }
}

void Reader::EventA(const TAG& tag)
{
    // With an index, the next event after the one taken ends the reading without an error. The
    // test looks at the caller's list, so that list has to be empty at the start, or no event is
    // read at all.
    if (pIndex && *ppEvents && (*ppEvents)->ulCount > 0) {
        fStop = true;
        return;
    }
    EVENT* pe = NewRecord<EVENT>();
    if (!pe) return FailAlloc();
    // Read without conversion at first, because the name is compared below and text is the same in
    // both byte orders. An event that is not wanted is thus never converted.
    if (!ReadRaw(&pe->EventAStruct, sizeof(EVENTA))) {
        MemFreeMem_(pe);
        return Fail(ERR_FORMAT);
    }
    EVENTA& a = pe->EventAStruct;
    if (pIndex && pIndex->szName[0] != '*' &&
        FieldText(pIndex->szName) != FieldText(a.Name)) {
        // Another event: step over all of it, so its records are not taken for the next one's.
        MemFreeMem_(pe);
        // The block length counts from the start of the EVENTA data, which has been read already,
        // so that part is taken off. With the rest stepped over, the next tag is the one behind
        // this event.
        if (tag.ulWord2 > sizeof(EVENTA)) Skip(uint64_t(tag.ulWord2) - sizeof(EVENTA), ERR_FORMAT);
        return;
    }
    if (fSwap) Convert(&a, &sdscEVENTA);
    // Present[0] follows the scheme of a pick's Reserved[0]: 1 for the A part and 2 more for the B
    // part.
    pe->Present[0] = 1;
    // The lists have to be null before anything is appended; the words in the file are the
    // writer's addresses.
    a.Pick = nullptr;
    a.ActiveSolution = nullptr;
    a.Solution = nullptr;
    a.Collection = nullptr;
    a.Comment = nullptr;
    if (!Append(ppEvents, pe)) {
        MemFreeMem_(pe);
        return FailAlloc();
    }
    pEvent = pe;
    // Picks and solutions of an earlier event are no parents of this one's records.
    pPick = nullptr;
    pSolution = nullptr;
    // Identities are those of the writer's process, and records merged from different runs may
    // repeat them. Within one event they tell its picks apart, so the map starts empty for each.
    eventPicks.clear();
    ulPreferred = a.PreferredSolution;
    fPreferredLinked = false;
}

// The data goes straight into the event that EventA appended, so a short record leaves that event
// in the list without its B flag.
void Reader::EventB()
{
    if (!pEvent) return FailText("%s Unexpected EVENTB Tag");
    if (!ReadRaw(&pEvent->EventBStruct, sizeof(EVENTB))) {
        PIK_FAIL(ulStatus, ERR_FORMAT, 0, "%s EVENTB Tag", pszFile);
        fStop = true;
        return;
    }
    if (fSwap) Convert(&pEvent->EventBStruct, &sdscEVENTB);
    pEvent->Present[0] += 2;
}

// Unlike an unassociated pick it is not compared with others: repeated picks within an event are
// kept.
void Reader::EventPickA()
{
    PICKA buf;
    if (!ReadRecord(&buf, sizeof buf, &sdscPICKA)) return;
    if (!pEvent) return FailText("%s Unexpected TagPick0 with NULL event");
    PICK* pp = NewRecord<PICK>();
    if (!pp) return FailAlloc();
    pp->Reserved[0] = 1;
    std::memcpy(static_cast<void*>(&pp->PickAStruct), &buf, sizeof buf);
    PICKA& a = pp->PickAStruct;
    a.TracePtr = nullptr;
    a.AssociationPtr = nullptr;
    a.StationParameters = nullptr;
    // Finds stations from earlier in the file or already in the caller's list. The link is
    // borrowed; the station list goes on owning the record.
    if (ppStations) a.StationParameters = StationOf(a.StnLocChn);
    if (!Append(pEvent->EventAStruct.Pick, pp)) {
        MemFreeMem_(pp);
        return FailAlloc();
    }
    // Keyed by the identity as the writer stored it, which is the word that the associations
    // further on carry. When two picks have the same identity the first is kept.
    eventPicks.emplace(a.SelfPtr, pp);
    pPick = pp;
}

// A B part with no pick before it is an error here, because picks of an event are not dropped as
// repeats. EventA clears pPick, so a stray part cannot fall to a pick of the event before.
void Reader::EventPickB()
{
    if (!pPick) return FailText("%s Unexpected TAG_PICKB Tag");
    if (!ReadRecord(&pPick->PickBStruct, sizeof(PICKB), &sdscPICKB)) return;
    pPick->Reserved[0] += 2;
}

void Reader::EventComment()
{
    COMMENTS buf;
    if (!ReadRecord(&buf, sizeof buf, &sdscCOMMENTS)) return;
    if (!pEvent) return FailText("%s Unexpected comments with NULL event");
    COMMENTS* pc = NewRecord<COMMENTS>();
    if (!pc) return FailAlloc();
    *pc = buf;
    if (!Append(pEvent->EventAStruct.Comment, pc)) {
        MemFreeMem_(pc);
        return FailAlloc();
    }
}

void Reader::Solution()
{
    SOLUTION buf;
    if (!ReadRecord(&buf, sizeof buf, &sdscSOLUTION)) return;
    if (!pEvent) return FailText("%s Unexpected Solution with NULL event");
    SOLUTION* ps = NewRecord<SOLUTION>();
    if (!ps) return FailAlloc();
    std::memcpy(static_cast<void*>(ps), &buf, sizeof buf);
    // The lists are filled again by the records that follow; the other links are set below or stay
    // null.
    ps->Association = nullptr;
    ps->Magnitude2 = nullptr;
    ps->Comment = nullptr;
    ps->ActiveMagnitude = nullptr;
    ps->ActiveComment = nullptr;
    ps->HypoParameters = nullptr;
    ps->LocParameters = nullptr;
    ps->CrustalModelPtr = nullptr;
    ps->EventPtr = pEvent;
    EVENTA& a = pEvent->EventAStruct;
    if (!Append(a.Solution, ps)) {
        MemFreeMem_(ps);
        return FailAlloc();
    }
    // Moves on with each solution, so after reading it is the event's last one. Parameters finds
    // its target through this field.
    a.ActiveSolution = ps;
    pSolution = ps;
    // Compares the identities from the file and then stores the new one. If the event names 0x1040
    // and a solution with SelfPtr 0x1040 now lives at 0x2080, the event's word becomes 0x2080.
    if (!fPreferredLinked && ps->SelfPtr == ulPreferred) {
        a.PreferredSolution = IdentityOf(ps);
        fPreferredLinked = true;
    }
    // The link is made by the model's name, not by the stored address, and is null when no model
    // of that name has been read.
    if (ppModels) ps->CrustalModelPtr = ModelOf(ps->CrustalModel, sizeof ps->CrustalModel);
}

// Handles both kinds of parameter record, which differ in size, descriptor and target field. They
// belong to the event's active solution, which is the one read last.
void Reader::Parameters(ULONG ulType)
{
    const bool fHypo = ulType == PIK_TAG_HYPOPARAMETERS;
    if (!pEvent)
        return FailText(fHypo ? "%s Unexpected HypoParams with NULL event" : "%s Unexpected LocParams with NULL event");
    SOLUTION* ps = pEvent->EventAStruct.ActiveSolution;
    if (!ps)
        return FailText(fHypo ? "%s Unexpected HypoParams with NULL active sol'n"
                              : "%s Unexpected LocParams with NULL active sol'n");
    const ULONG cb = fHypo ? sizeof(HYPOPARAMETERS) : sizeof(LOCPARAMETERS);
    void* p = MemAllocMem_(cb, __LINE__, __FILE__);
    if (!p) return FailAlloc();
    // Read into the new block before the old one is touched, so a short record leaves the solution
    // with the parameters it had.
    if (!ReadRecord(p, cb, fHypo ? &sdscHYPOPARAMETERS : &sdscLOCPARAMETERS)) {
        MemFreeMem_(p);
        return;
    }
    // A second record of the kind replaces the first.
    if (fHypo) {
        if (HYPOPARAMETERS* old = ps->HypoParameters) MemFreeMem_(old);
        ps->HypoParameters = static_cast<HYPOPARAMETERS*>(p);
    } else {
        if (LOCPARAMETERS* old = ps->LocParameters) MemFreeMem_(old);
        ps->LocParameters = static_cast<LOCPARAMETERS*>(p);
    }
}

// Adds to the solution read last, in file order, so writing the solution again keeps the order of
// its magnitudes.
void Reader::Magnitude()
{
    MAGNITUDE buf;
    if (!ReadRecord(&buf, sizeof buf, &sdscMAGNITUDE)) return;
    if (!pSolution) return FailText("%s Unexpected Magnitude with NULL sol'n");
    MAGNITUDE* pm = NewRecord<MAGNITUDE>();
    if (!pm) return FailAlloc();
    *pm = buf;
    if (!Append(pSolution->Magnitude2, pm)) {
        MemFreeMem_(pm);
        return FailAlloc();
    }
}

void Reader::Association()
{
    ASSOCIATION buf;
    if (!ReadRecord(&buf, sizeof buf, &sdscASSOCIATION)) return;
    if (!pEvent) return FailText("%s Unexpected Association with NULL event");
    if (!pSolution) return FailText("%s Unexpected Association with NULL sol'n");
    // Turns the writer's word for the pick back into a record of this process. An association with
    // a pick that this event does not have is refused, not linked to nothing.
    auto it = eventPicks.find(buf.PickPtr);
    if (it == eventPicks.end()) return Fail(ERR_FORMAT);
    PICK* pp = it->second;
    ASSOCIATION* pa = NewRecord<ASSOCIATION>();
    if (!pa) return FailAlloc();
    std::memcpy(static_cast<void*>(pa), &buf, sizeof buf);
    if (!Append(pSolution->Association, pa)) {
        MemFreeMem_(pa);
        return FailAlloc();
    }
    // The links in both directions are set once the association is safely in the list. On a failed
    // Append the pick keeps the link it had and does not point to a freed block.
    pa->SolutionPtr = pSolution;
    pa->PickPtr = IdentityOf(pp);
    // A pick used by several solutions ends up pointing to the association read last.
    pp->PickAStruct.AssociationPtr = pa;
}

// Separate from EventComment because the tag type alone says whether a comment belongs to the
// solution or to its event.
void Reader::SolutionComment()
{
    COMMENTS buf;
    if (!ReadRecord(&buf, sizeof buf, &sdscCOMMENTS)) return;
    if (!pSolution) return FailText("%s Unexpected comments with NULL sol'n");
    COMMENTS* pc = NewRecord<COMMENTS>();
    if (!pc) return FailAlloc();
    *pc = buf;
    if (!Append(pSolution->Comment, pc)) {
        MemFreeMem_(pc);
        return FailAlloc();
    }
}

// The argument a record type needs; null for types that are always handled (skipped).
LST** const* ArgumentOf(const Reader& r, ULONG ulType)
{
    // Returns the address of the Reader's own member, so Record can tell two cases apart: null for
    // a type not known here, and a pointer to a null member for a list the caller does not want.
    switch (ulType) {
    case PIK_TAG_UNASSOC_PICKA:
    case PIK_TAG_UNASSOC_PICKB: return &r.ppUnassoc;
    case PIK_TAG_STNLOC:
    case PIK_TAG_HYPOSTNLOC:
    case PIK_TAG_LOCSTNLOC: return &r.ppStations;
    case PIK_TAG_CRUSTALMODEL:
    case PIK_TAG_CRUSTALLAYER: return &r.ppModels;
    case PIK_TAG_EVENTA:
    case PIK_TAG_MAGNITUDE:
    case PIK_TAG_PICKA:
    case PIK_TAG_SOLUTION:
    case PIK_TAG_HYPOPARAMETERS:
    case PIK_TAG_ASSOCIATION:
    case PIK_TAG_LOCPARAMETERS:
    case PIK_TAG_EVENT_COMMENT:
    case PIK_TAG_SOLUTION_COMMENT:
    case PIK_TAG_PICKB:
    case PIK_TAG_EVENTB: return &r.ppEvents;
    default: return nullptr;
    }
}

// Chooses the handler by tag type, after sorting out the records to pass over. It needs fSwap to
// have been set for this tag.
void Reader::Record(const TAG& tag)
{
    const ULONG t = tag.usType;
    LST** const* arg = ArgumentOf(*this, t);
    if (!arg) {
        // A record of a kind this reader does not take: skip it with everything nested under it.
        Skip(tag.ulWord2, ERR_FORMAT);
        return;
    }
    // Steps over the record's own data and not its block. The nested records then arrive as tags
    // of their own and are passed over here one by one, since they ask for the same list.
    if (!*arg) {
        Skip(tag.ulLength, ERR_READ);
        return;
    }
    switch (t) {
    case PIK_TAG_UNASSOC_PICKA: return UnassociatedPickA();
    case PIK_TAG_UNASSOC_PICKB: return UnassociatedPickB(tag);
    case PIK_TAG_STNLOC: return Station();
    case PIK_TAG_HYPOSTNLOC:
    case PIK_TAG_LOCSTNLOC: return StationPart(t);
    case PIK_TAG_CRUSTALMODEL: return Model();
    case PIK_TAG_CRUSTALLAYER: return Layer();
    case PIK_TAG_EVENTA: return EventA(tag);
    case PIK_TAG_EVENTB: return EventB();
    case PIK_TAG_PICKA: return EventPickA();
    case PIK_TAG_PICKB: return EventPickB();
    case PIK_TAG_EVENT_COMMENT: return EventComment();
    case PIK_TAG_SOLUTION: return Solution();
    case PIK_TAG_HYPOPARAMETERS:
    case PIK_TAG_LOCPARAMETERS: return Parameters(t);
    case PIK_TAG_MAGNITUDE: return Magnitude();
    case PIK_TAG_ASSOCIATION: return Association();
    case PIK_TAG_SOLUTION_COMMENT: return SolutionComment();
    default: return;
    }
}

// ----- merging ---------------------------------------------------------------------------------

// Walks the tagged records nested in a block (after the head record's data) and converts every
// record whose tag is of the other byte order, the tag with it, so the whole block is in the
// host's order. Returns false for a block whose nesting does not add up or whose records cannot
// be converted; nothing is changed then.
bool ConvertBlock(unsigned char* p, uint64_t cb, const TAG& head)
{
    // The block is walked twice. The first pass only checks and notes what to convert, the second
    // converts, which is how a refused block stays unchanged.
    const char host = HostMark();
    struct Nested {
        // Offset of the nested tag from the start of the block.
        uint64_t at;
        TAG tag;
    };
    std::vector<Nested> convert;
    const bool fHead = head.chOrder != host;
    const RecordKind kHead = KindOf(head.usType);
    if (head.ulLength > cb) return false;
    // A foreign head record can be converted only if its type is known and the data is as long as
    // its structure.
    if (fHead && (!kHead.psdsc || head.ulLength < kHead.cb)) return false;
    for (uint64_t at = head.ulLength; at < cb;) {
        // A few bytes left over that cannot hold a tag mean that the lengths do not add up.
        if (cb - at < kTagBytes) return false;
        const unsigned char* t = p + at;
        // Both mark bytes are checked before any length is believed. After a wrong length the walk
        // would most likely land on bytes without them.
        if ((t[0] != TAG_ORDER_MOTOROLA && t[0] != TAG_ORDER_INTEL) || t[1] != TAG_MARK) return false;
        TAG tag;
        tag.chOrder = CHAR(t[0]);
        tag.chMark = CHAR(t[1]);
        // Each tag says in which order its own numbers are stored, so they are loaded accordingly,
        // whatever the host or the head record uses.
        const bool fBig = t[0] == TAG_ORDER_MOTOROLA;
        tag.usType = fBig ? qel::LoadBE16(t + 2) : qel::LoadLE16(t + 2);
        tag.ulLength = fBig ? qel::LoadBE32(t + 4) : qel::LoadLE32(t + 4);
        tag.ulWord2 = fBig ? qel::LoadBE32(t + 8) : qel::LoadLE32(t + 8);
        tag.ulWord3 = fBig ? qel::LoadBE32(t + 12) : qel::LoadLE32(t + 12);
        // Written as a subtraction so that a huge length cannot overflow the sum; the test above
        // has made sure that at least 16 bytes remain.
        if (tag.ulLength > cb - at - kTagBytes) return false;
        if (tag.chOrder != host) {
            const RecordKind k = KindOf(tag.usType);
            if (!k.psdsc || tag.ulLength < k.cb) return false;
            convert.push_back({at, tag});
        }
        // Goes by the record's own length, so records nested more deeply are met in the same flat
        // walk. From a tag at 100 with 40 bytes of data the next tag is at 156.
        at += kTagBytes + tag.ulLength;
    }
    if (fHead) Convert(p, kHead.psdsc);
    for (const Nested& n : convert) {
        unsigned char* t = p + n.at;
        TAG tag = n.tag;
        tag.chOrder = host;
        // The second byte, the tag's mark, is the same in both orders and stays as it is.
        if (host == TAG_ORDER_MOTOROLA) {
            qel::StoreBE16(t + 2, tag.usType);
            qel::StoreBE32(t + 4, tag.ulLength);
            qel::StoreBE32(t + 8, tag.ulWord2);
            qel::StoreBE32(t + 12, tag.ulWord3);
        } else {
            qel::StoreLE16(t + 2, tag.usType);
            qel::StoreLE32(t + 4, tag.ulLength);
            qel::StoreLE32(t + 8, tag.ulWord2);
            qel::StoreLE32(t + 12, tag.ulWord3);
        }
        t[0] = uint8_t(host);
        // Each record is converted once, as its tag was noted once in the first pass.
        Convert(t + kTagBytes, KindOf(tag.usType).psdsc);
    }
    return true;
}

// Copies a record with its block from the input to the output: the cbRead bytes of the record
// that the caller has already read (at pvRead) and the rest of the block from the input; writes
// the tag (in the host's marking) and the block. A block written in the other byte order is
// converted first. cbLeft is what the input holds from the block's start on.
ULONG CopyBlock(PCSZ pszIn, PCSZ pszOut, FILE* pfIn, FILE* pfOut, ULONG cbRead, const TAG* ptag, const void* pvRead,
                uint64_t cbLeft)
{
    ULONG ulStatus = 0;
    const uint64_t cb = ptag->ulWord2;
    // The block must cover what has been read and fit into what the input still holds. This comes
    // before the allocation, so a wrong length does not ask for gigabytes.
    if (cb < cbRead || cb > cbLeft) {
        PIK_FAIL(ulStatus, ERR_FORMAT, 0, "%s", pszIn);
        return ulStatus;
    }
    std::vector<unsigned char> buf;
    try {
        buf.resize(size_t(cb));
    } catch (const std::bad_alloc&) {
        PIK_FAIL_ALLOC(ulStatus);
        return ulStatus;
    }
    // The caller's bytes have to be in the order of the file, since ConvertBlock converts the head
    // record along with the rest.
    if (cbRead) std::memcpy(buf.data(), pvRead, cbRead);
    if (cb > cbRead && std::fread(buf.data() + cbRead, 1, size_t(cb - cbRead), pfIn) != cb - cbRead) {
        PIK_FAIL(ulStatus, ERR_READ, 0, "%s", pszIn);
        return ulStatus;
    }
    if (!ConvertBlock(buf.data(), cb, *ptag)) {
        // A foreign block that cannot be converted is refused, because it would be written below
        // under a tag of the host's order with its numbers still in the other.
        if (ptag->chOrder != HostMark()) {
            PIK_FAIL(ulStatus, ERR_FORMAT, 0, "%s", pszIn);
            return ulStatus;
        }
        // A block of the host's order whose nesting does not add up is copied as it is.
    }
    TAG tag = *ptag;
    if (ULONG rc = TagWriteTag(pfOut, &tag)) {
        PIK_FAIL(ulStatus, ERR_WRITE, rc, "%s", pszOut);
        return ulStatus;
    }
    if (cb > 0 && std::fwrite(buf.data(), 1, size_t(cb), pfOut) != cb) PIK_FAIL(ulStatus, ERR_WRITE, 0, "%s", pszOut);
    return ulStatus;
}

// From the start of the file, the first tag of the wanted type; the file is left after it.
BOOL FindTag(FILE* pf, ULONG ulType, TAG* ptag)
{
    // Starts from the beginning each time, because the section before may have read past the one
    // wanted. The seek also clears the end-of-file state that the last search may have left.
    if (fseeko(pf, 0, SEEK_SET) != 0) return FALSE;
    for (;;) {
        TAG tag;
        if (TagReadTag(pf, &tag) != 0) return FALSE;
        if (tag.usType == ulType) {
            *ptag = tag;
            return TRUE;
        }
        // Steps by the record's own data, so nested tags are looked at too and not just those at
        // the top level.
        if (!StepOver(pf, tag.ulLength)) return FALSE;
    }
}

// State of one rewrite of a pick file, used between StartRewrite and FinishRewrite. The two
// streams are borrowed from qel::File objects of the caller. ulStatus holds the first failure, and
// FinishRewrite goes by it to decide whether the new file is put in place or removed.
struct Merger {
    PCSZ pszFile = "";
    std::string input; // the file read, for error texts
    FILE* pfIn = nullptr;
    FILE* pfOut = nullptr;
    ULONG ulStatus = 0;
    uint64_t cbFile = 0; // of the input
    // Counted along instead of asking the stream each time. Each member that moves the input has
    // to move it too, or the length checks go wrong.
    uint64_t pos = 0;    // in the input, kept as the records are read
    std::string backup;  // "<file>.old"
    std::string temp;    // "<file>.new", the new content until it is complete

    bool FailIn(ULONG ulError)
    {
        PIK_FAIL(ulStatus, ulError, 0, "%s", input.c_str());
        return false;
    }
    bool Read(void* p, size_t cb)
    {
        if (std::fread(p, 1, cb, pfIn) != cb) return FailIn(ERR_READ);
        pos += cb;
        return true;
    }
    // Steps over the rest of a record's block.
    bool SkipRest(const TAG& tag, ULONG cbRead)
    {
        // pos - cbRead is where the block begins. With pos at 1000 after 200 bytes and a block of
        // 500, the block runs from 800 to 1300; it must end inside the file, and the seek goes
        // over the remaining 300.
        if (tag.ulWord2 < cbRead || pos - cbRead + tag.ulWord2 > cbFile) return FailIn(ERR_FORMAT);
        if (fseeko(pfIn, off_t(tag.ulWord2 - cbRead), SEEK_CUR) != 0) return FailIn(ERR_READ);
        pos += tag.ulWord2 - cbRead;
        return true;
    }
    bool Copy(const TAG& tag, ULONG cbRead, const void* pvRead)
    {
        // The last argument is what the input holds from the start of the block, again counted
        // from pos - cbRead. CopyBlock reads the rest of the block, which is added to pos
        // afterwards.
        ulStatus = CopyBlock(input.c_str(), pszFile, pfIn, pfOut, cbRead, &tag, pvRead, cbFile - (pos - cbRead));
        if (ulStatus) return false;
        pos += tag.ulWord2 - cbRead;
        return true;
    }
    // The next tag of a section; false at the end of the file (fEnd) or on a failure.
    bool Next(TAG& tag, bool& fEnd)
    {
        ULONG rc = TagReadTag(pfIn, &tag);
        if (rc == 0) {
            pos += kTagBytes;
            return true;
        }
        // The end of the file is a normal end of a section, so it sets fEnd and reports nothing.
        if (rc == TAG_ERR_READ) {
            fEnd = true;
            return false;
        }
        return FailIn(ERR_FORMAT);
    }

    // The old records of one section: the first run of records of the section's types, each
    // kept unless fReplaced says a new record has its key.
    template <class Replaced>
    bool Section(ULONG ulMain, ULONG ulPart, ULONG cbMain, ULONG cbPart, const SDSC* psdsc, Replaced&& fReplaced)
    {
        TAG tag;
        // A file without records of this section has nothing to keep, which is a success.
        if (!FindTag(pfIn, ulMain, &tag)) return true;
        // The search has moved the input without counting, so the position is taken from the
        // stream once.
        pos = Position(pfIn);
        std::vector<unsigned char> rec(cbMain), key(cbMain), part(cbPart);
        bool fCopy = false;
        for (;;) {
            if (tag.usType == ulMain) {
                if (!Read(rec.data(), cbMain)) return false;
                const unsigned char* pKey = rec.data();
                // The key is converted in a copy. rec stays in the order of the file because Copy
                // hands it to CopyBlock, which converts the head record itself; a record converted
                // here already would be turned twice.
                if (tag.chOrder != HostMark()) {
                    key = rec;
                    Convert(key.data(), psdsc);
                    pKey = key.data();
                }
                if (fReplaced(pKey)) {
                    // Skips the whole block, so the parts nested in a replaced record disappear
                    // with it.
                    if (!SkipRest(tag, cbMain)) return false;
                    fCopy = false;
                } else {
                    if (!Copy(tag, cbMain, rec.data())) return false;
                    fCopy = true;
                }
            } else if (ulPart && tag.usType == ulPart) {
                if (!Read(part.data(), cbPart)) return false;
                // A part with a tag of its own outside the main record's block shares the fate of
                // the main record before it: copied if that was copied, otherwise read and
                // dropped.
                if (fCopy && !Copy(tag, cbPart, part.data())) return false;
            } else {
                // The first tag of another type ends the section. It has been consumed, which does
                // no harm since the next section searches from the start.
                return true;
            }
            bool fEnd = false;
            // At the end of the file this returns true; after a bad tag it returns false, with the
            // error in ulStatus.
            if (!Next(tag, fEnd)) return fEnd;
        }
    }
};

// A rewrite reads the file where it is and writes the new content under "<file>.new". Only a
// complete new file takes the file's name: the old content is first given the backup name
// "<file>.old" as a second link, then the new file is renamed over the file. So the file holds
// the complete old or the complete new content at every moment, also for a process killed on
// the way, and a call that fails leaves the file and any earlier backup as they were.
bool StartRewrite(Merger& m, qel::File& in, qel::File& out)
{
    // On false the caller still has to go through FinishRewrite, which closes what was opened and
    // removes a file that was begun.
    m.input = m.pszFile;
    m.backup = m.input + ".old";
    m.temp = m.input + ".new";
    in = qel::File(OpenForReading(m.pszFile));
    if (!in) {
        PIK_FAIL(m.ulStatus, ERR_OPEN, 0, "%s", m.pszFile);
        return false;
    }
    m.pfIn = in.get();
    m.cbFile = FileSize(m.pfIn);
    TAG tag;
    // Checked before the new file is created, so a file that is not a pick file leaves nothing
    // behind. It also places the input behind the header, where PikAddNewUnassociatedPicks starts
    // copying.
    if (TagReadTag(m.pfIn, &tag) != 0 || tag.usType != PIK_TAG_HEADER) {
        PIK_FAIL(m.ulStatus, ERR_FORMAT, 0, "%s", m.pszFile);
        return false;
    }
    out = qel::File(OpenForWriting(m.temp.c_str()));
    if (!out) {
        PIK_FAIL(m.ulStatus, ERR_OPEN, 0, "%s", m.temp.c_str());
        return false;
    }
    m.pfOut = out.get();
    // The new file keeps the old one's permissions.
    struct stat st;
    if (fstat(fileno(m.pfIn), &st) == 0) (void)fchmod(fileno(m.pfOut), st.st_mode & 07777);
    // A placeholder with length 0. FinishRewrite has the true length filled in after the last
    // record is written.
    if (ULONG rc = WriteHeader(m.pfOut, 0)) {
        PIK_FAIL(m.ulStatus, ERR_WRITE, rc, "%s", m.pszFile);
        return false;
    }
    return true;
}

// Ends a rewrite: after a failure the new file is removed; a complete one is put in place, the
// old content staying under the backup name.
ULONG FinishRewrite(Merger& m, qel::File& in, qel::File& out)
{
    // Noted now, since out is closed below. Without an output file there is nothing to put in
    // place and nothing to remove.
    const bool fStarted = bool(out);
    if (m.ulStatus == 0 && fStarted) m.ulStatus = FinishHeader(m.pszFile, m.pfOut);
    // Closed before the renames: the last buffered bytes may fail to reach the disk, and a file
    // that is not complete must not take over the name.
    m.ulStatus = CloseWritten(m.pszFile, out, m.ulStatus);
    in.Close();
    if (!fStarted) return m.ulStatus;
    if (m.ulStatus == 0) {
        // The old content under the backup name; with a second link it also stays under the
        // file name until the rename below replaces it in one step. Where links are refused the
        // file is renamed, so for a moment only the backup holds the old content.
        std::remove(m.backup.c_str());
        // A link cannot be made under a name that exists, which is why the earlier backup is
        // removed first.
        const bool fLinked = link(m.pszFile, m.backup.c_str()) == 0;
        if (!fLinked && std::rename(m.pszFile, m.backup.c_str()) != 0) {
            PIK_FAIL(m.ulStatus, ERR_WRITE, 0, "%s", m.pszFile);
        } else if (std::rename(m.temp.c_str(), m.pszFile) != 0) {
            // The file itself was moved away in this case, so it gets its name back when the new
            // one cannot take it.
            if (!fLinked) std::rename(m.backup.c_str(), m.pszFile);
            PIK_FAIL(m.ulStatus, ERR_WRITE, 0, "%s", m.pszFile);
        }
    }
    // Reached with an error from any step above, including a failed rename, so no half-finished
    // file is left under the temporary name.
    if (m.ulStatus) std::remove(m.temp.c_str());
    return m.ulStatus;
}

// Collects the keys of the new records, which Section asks for each old one. The name is found by
// its offset, so one function serves models and events. Names are cut at the NUL, and the lookups
// have to cut theirs in the same way.
std::unordered_set<std::string> NamesOf(const LST* plst, size_t offName, size_t cbName)
{
    std::unordered_set<std::string> s;
    ForEach<const unsigned char>(plst, [&](const unsigned char* p) {
        s.emplace(FieldText(reinterpret_cast<const char*>(p + offName), cbName));
    });
    return s;
}

// ----- freeing ---------------------------------------------------------------------------------

template <class T, class Fn>
void FreeList(Ptr32<LST>& list, Fn&& fnItem)
{
    LST* pl = list;
    if (!pl) return;
    // fnItem frees an item's data while the list is being walked; the items themselves go with the
    // list afterwards.
    ForEach<T>(pl, [&](T* p) { fnItem(p); });
    LstFreeList_(pl);
    // Cleared so that freeing the same parent's list again does nothing.
    list = nullptr;
}
template <class T, class Fn>
void FreeList(LST** pplst, Fn&& fnItem)
{
    // Accepts a list the caller did not ask for as well as one that was never created.
    if (!pplst || !*pplst) return;
    ForEach<T>(*pplst, [&](T* p) { fnItem(p); });
    LstFreeList_(*pplst);
    *pplst = nullptr;
}
void FreeBlock(void* p) { MemFreeMem_(p); }

// Frees what the solution owns. The links to its event and its crustal model are left alone,
// because those records belong to other lists.
void FreeSolution(SOLUTION* ps)
{
    FreeList<ASSOCIATION>(ps->Association, FreeBlock);
    FreeList<MAGNITUDE>(ps->Magnitude2, FreeBlock);
    FreeList<COMMENTS>(ps->Comment, FreeBlock);
    if (HYPOPARAMETERS* p = ps->HypoParameters) MemFreeMem_(p);
    if (LOCPARAMETERS* p = ps->LocParameters) MemFreeMem_(p);
    MemFreeMem_(ps);
}
// Frees picks, comments and solutions with the event. The stations that picks point to belong to
// the station list and are not touched.
void FreeEvent(EVENT* pe)
{
    EVENTA& a = pe->EventAStruct;
    FreeList<PICK>(a.Pick, FreeBlock);
    FreeList<COMMENTS>(a.Comment, FreeBlock);
    FreeList<SOLUTION>(a.Solution, FreeSolution);
    MemFreeMem_(pe);
}
// Either part may be missing in a station that the application built itself, hence the tests.
void FreeStation(STNLOC* ps)
{
    if (HYPOSTNLOC* p = ps->Hypo71) MemFreeMem_(p);
    if (LOCSTNLOC* p = ps->LOC) MemFreeMem_(p);
    MemFreeMem_(ps);
}
// Solutions may still point to the model through CrustalModelPtr, so that link must not be
// followed after this.
void FreeModel(CRUSTALMODEL* pm)
{
    FreeList<CRUSTALLAYER>(pm->Layer, FreeBlock);
    MemFreeMem_(pm);
}

}  // namespace
// ----- descriptors -----------------------------------------------------------------------------

namespace {
// Flags of the Update fields that most of the records below begin with.
constexpr ULONG kUpd = FF_UPDATEFLAGS | FF_HIDDEN | FF_NOINI;
// For padding, unused words and links that are rebuilt when a file is read.
constexpr ULONG kHid = FF_HIDDEN | FF_NOINI;
// The target of a pointer field whose record type this library does not know (an application's
// trace or collection) or does not follow (back pointers): a structure of no fields.
constinit const SDSC sdscOPAQUE{0, 1, 0, nullptr, {}};
}  // namespace

extern "C" {

// Names for the 16-bit Emergence field of a pick; the same table serves both descriptors of PICKA.
constinit const EDSC edscEMERGENCE = QEL_EDSC({"None", 0}, {"Slow", 1}, {"Sharp", 2});
// Names for the Language field of a comment.
constinit const EDSC edscLANGUAGE = QEL_EDSC({"English", 0}, {"French", 1}, {"Spanish", 2}, {"Internal", 3});

// Location parameters.
QEL_DEFINE_SDSC(sdscHYPOCARDHDR, HYPOCARDHDR, 8,
    QEL_FIELD(HYPOCARDHDR, Update, 0, "Update", kUpd, FT_CHARS),
    QEL_FIELD(HYPOCARDHDR, Title, 1, "Title", 0, FT_STRING),
    QEL_FIELD(HYPOCARDHDR, Filler, 2, "Filler", kHid, FT_CHARS));

QEL_DEFINE_SDSC(sdscHYPOCARDRST, HYPOCARDRST, 8,
    QEL_FIELD(HYPOCARDRST, Update, 0, "Update", kUpd, FT_CHARS),
    QEL_FIELD(HYPOCARDRST, Test, 1, "Test", 0, FT_FLOAT),
    QEL_FIELD(HYPOCARDRST, Filler, 2, "Filler", kHid, FT_CHARS));

QEL_DEFINE_SDSC(sdscHYPOCARDCTL, HYPOCARDCTL, 8,
    QEL_FIELD(HYPOCARDCTL, Update, 0, "Update", kUpd, FT_CHARS),
    QEL_FIELD(HYPOCARDCTL, TrialFocalDepth, 1, "TrialFocalDepth", 0, FT_FLOAT),
    QEL_FIELD(HYPOCARDCTL, DistanceWeightOne, 2, "DistanceWeightOne", 0, FT_FLOAT),
    QEL_FIELD(HYPOCARDCTL, DistanceWeightZero, 3, "DistanceWeightZero", 0, FT_FLOAT),
    QEL_FIELD(HYPOCARDCTL, RatioOfPToS, 4, "RatioOfPToS", 0, FT_FLOAT),
    QEL_FIELD(HYPOCARDCTL, LatitudeMinutes, 5, "LatitudeMinutes", 0, FT_FLOAT),
    QEL_FIELD(HYPOCARDCTL, LongitudeMinutes, 6, "LongitudeMinutes", 0, FT_FLOAT),
    QEL_FIELD(HYPOCARDCTL, PreferredModel, 7, "PreferredModel", 0, FT_USHORT),
    QEL_FIELD(HYPOCARDCTL, EarthQuakeQuality, 8, "EarthQuakeQuality", 0, FT_USHORT),
    QEL_FIELD(HYPOCARDCTL, CheckMissingData, 9, "CheckMissingData", 0, FT_USHORT),
    QEL_FIELD(HYPOCARDCTL, MinimumFMReadings, 10, "MinimumFMReadings", 0, FT_USHORT),
    QEL_FIELD(HYPOCARDCTL, PunchOutput, 11, "PunchOutput", 0, FT_USHORT),
    QEL_FIELD(HYPOCARDCTL, EarthquakeMagType, 12, "EarthquakeMagType", 0, FT_USHORT),
    QEL_FIELD(HYPOCARDCTL, NumberOfSystemResponses, 13, "NumberOfSystemResponses", 0, FT_USHORT),
    QEL_FIELD(HYPOCARDCTL, PrintOutput, 14, "PrintOutput", 0, FT_USHORT),
    QEL_FIELD(HYPOCARDCTL, RMSCalculation, 15, "RMSCalculation", 0, FT_USHORT),
    QEL_FIELD(HYPOCARDCTL, AzimuthalWeighting, 16, "AzimuthalWeighting", 0, FT_USHORT),
    QEL_FIELD(HYPOCARDCTL, StationSorting, 17, "StationSorting", 0, FT_USHORT),
    QEL_FIELD(HYPOCARDCTL, NewPage, 18, "NewPage", 0, FT_USHORT),
    QEL_FIELD(HYPOCARDCTL, UseTrialCoordinates, 19, "UseTrialCoordinates", 0, FT_USHORT),
    QEL_FIELD(HYPOCARDCTL, LatitudeDegrees, 20, "LatitudeDegrees", 0, FT_USHORT),
    QEL_FIELD(HYPOCARDCTL, LongitudeDegrees, 21, "LongitudeDegrees", 0, FT_USHORT),
    QEL_FIELD(HYPOCARDCTL, Selection, 22, "Selection", 0, FT_CHARS),
    QEL_FIELD(HYPOCARDCTL, PathName, 23, "PathName", 0, FT_STRING),
    QEL_FIELD(HYPOCARDCTL, Filler, 24, "Filler", kHid, FT_CHARS));

QEL_DEFINE_SDSC(sdscHYPOCARDINS, HYPOCARDINS, 8,
    QEL_FIELD(HYPOCARDINS, Update, 0, "Update", kUpd, FT_CHARS),
    QEL_FIELD(HYPOCARDINS, TrialFocalDepth, 1, "TrialFocalDepth", 0, FT_FLOAT),
    QEL_FIELD(HYPOCARDINS, UseSData, 2, "UseSData", 0, FT_USHORT),
    QEL_FIELD(HYPOCARDINS, FixDepth, 3, "FixDepth", 0, FT_USHORT),
    QEL_FIELD(HYPOCARDINS, InstructionCards, 4, "InstructionCards", 0, FT_CHARS),
    QEL_FIELD(HYPOCARDINS, Filler, 5, "Filler", kHid, FT_CHARS));

QEL_DEFINE_SDSC(sdscHYPOCARDADI, HYPOCARDADI, 8,
    QEL_FIELD(HYPOCARDADI, Update, 0, "Update", kUpd, FT_CHARS),
    QEL_FIELD(HYPOCARDADI, TrialFocalDepth, 1, "TrialFocalDepth", 0, FT_FLOAT),
    QEL_FIELD(HYPOCARDADI, TrialLatitudeMinutes, 2, "TrialLatitudeMinutes", 0, FT_FLOAT),
    QEL_FIELD(HYPOCARDADI, TrialLongitudeMinutes, 3, "TrialLongitudeMinutes", 0, FT_FLOAT),
    QEL_FIELD(HYPOCARDADI, UseSData, 4, "UseSData", 0, FT_USHORT),
    QEL_FIELD(HYPOCARDADI, FixDepth, 5, "FixDepth", 0, FT_USHORT),
    QEL_FIELD(HYPOCARDADI, TrialLatitudeDegrees, 6, "TrialLatitudeDegrees", 0, FT_USHORT),
    QEL_FIELD(HYPOCARDADI, TrialLongitudeDegrees, 7, "TrialLongitudeDegrees", 0, FT_USHORT),
    QEL_FIELD(HYPOCARDADI, InstructionCards, 8, "InstructionCards", 0, FT_CHARS),
    QEL_FIELD(HYPOCARDADI, Filler, 9, "Filler", kHid, FT_CHARS));

QEL_DEFINE_SDSC(sdscHYPOCARDFIX, HYPOCARDFIX, 8,
    QEL_FIELD(HYPOCARDFIX, Update, 0, "Update", kUpd, FT_CHARS),
    QEL_FIELD(HYPOCARDFIX, FixOriginTime, 1, "FixOriginTime", 0, FT_REALTIME),
    QEL_FIELD(HYPOCARDFIX, FixLatitude, 2, "FixLatitude", 0, FT_FLOAT),
    QEL_FIELD(HYPOCARDFIX, FixLongitude, 3, "FixLongitude", 0, FT_FLOAT),
    QEL_FIELD(HYPOCARDFIX, FixDepth, 4, "FixDepth", 0, FT_FLOAT),
    QEL_FIELD(HYPOCARDFIX, Filler, 0, "Filler", kHid, FT_CHARS));

// The cards lie inside the record and not behind pointers, so the whole set is one record of the
// file with a single tag. Each card is described by its own descriptor above. A card's structure
// and its descriptor have to be changed together, because conversion between byte orders goes by
// the field types named here.
QEL_DEFINE_SDSC(sdscHYPOPARAMETERS, HYPOPARAMETERS, 8,
    QEL_FIELD(HYPOPARAMETERS, Update, 0, "Update", kUpd, FT_CHARS),
    QEL_FIELD(HYPOPARAMETERS, HeaderCard, 1, "HeaderCard", 0, FT_STRUCT, nullptr, &sdscHYPOCARDHDR),
    QEL_FIELD(HYPOPARAMETERS, ResetCard, 2, "ResetCard", 0, FT_STRUCT, nullptr, &sdscHYPOCARDRST),
    QEL_FIELD(HYPOPARAMETERS, ControlCard, 3, "ControlCard", 0, FT_STRUCT, nullptr, &sdscHYPOCARDCTL),
    QEL_FIELD(HYPOPARAMETERS, InsCard, 4, "InsCard", 0, FT_STRUCT, nullptr, &sdscHYPOCARDINS),
    QEL_FIELD(HYPOPARAMETERS, AddCard, 5, "AddCard", 0, FT_STRUCT, nullptr, &sdscHYPOCARDADI),
    QEL_FIELD(HYPOPARAMETERS, FixCard, 6, "FixCard", 0, FT_STRUCT, nullptr, &sdscHYPOCARDFIX),
    QEL_FIELD(HYPOPARAMETERS, Station, 7, "Station", 0, FT_CHARS),
    QEL_FIELD(HYPOPARAMETERS, PathName, 8, "PathName", 0, FT_STRING),
    QEL_FIELD(HYPOPARAMETERS, Filler, 0, "Filler", kHid, FT_CHARS));

QEL_DEFINE_SDSC(sdscLOCPARAMETERS, LOCPARAMETERS, 8,
    QEL_FIELD(LOCPARAMETERS, Update, 0, "Update", kUpd, FT_CHARS),
    QEL_FIELD(LOCPARAMETERS, FixOriginTime, 1, "FixOriginTime", 0, FT_REALTIME),
    QEL_FIELD(LOCPARAMETERS, MnIntercept, 2, "MnIntercept", 0, FT_FLOAT),
    QEL_FIELD(LOCPARAMETERS, MnDistanceFactor, 3, "MnDistanceFactor", 0, FT_FLOAT),
    QEL_FIELD(LOCPARAMETERS, MnPeriodFactor, 4, "MnPeriodFactor", 0, FT_FLOAT),
    QEL_FIELD(LOCPARAMETERS, MnMinDistance, 5, "MnMinDistance", 0, FT_FLOAT),
    QEL_FIELD(LOCPARAMETERS, IterationStopValue, 6, "IterationStopValue", 0, FT_FLOAT),
    QEL_FIELD(LOCPARAMETERS, MaxNumIterations, 7, "MaxNumIterations", 0, FT_FLOAT),
    QEL_FIELD(LOCPARAMETERS, MaxPnDistance, 8, "MaxPnDistance", 0, FT_FLOAT),
    QEL_FIELD(LOCPARAMETERS, MaxMlDistance, 9, "MaxMlDistance", 0, FT_FLOAT),
    QEL_FIELD(LOCPARAMETERS, MaxMnDistance, 10, "MaxMnDistance", 0, FT_FLOAT),
    QEL_FIELD(LOCPARAMETERS, MinMnPeriod, 11, "MinMnPeriod", 0, FT_FLOAT),
    QEL_FIELD(LOCPARAMETERS, MaxMnPeriod, 12, "MaxMnPeriod", 0, FT_FLOAT),
    QEL_FIELD(LOCPARAMETERS, MaxAzimuthGap, 13, "MaxAzimuthGap", 0, FT_FLOAT),
    QEL_FIELD(LOCPARAMETERS, Weights, 14, "Weights", 0, FT_FLOAT),
    QEL_FIELD(LOCPARAMETERS, StartingFocalDepth, 15, "StartingFocalDepth", 0, FT_FLOAT),
    QEL_FIELD(LOCPARAMETERS, FixLatitude, 16, "FixLatitude", 0, FT_FLOAT),
    QEL_FIELD(LOCPARAMETERS, FixLongitude, 17, "FixLongitude", 0, FT_FLOAT),
    QEL_FIELD(LOCPARAMETERS, FixDepth, 18, "FixDepth", 0, FT_FLOAT),
    QEL_FIELD(LOCPARAMETERS, PrimeMagnitude, 19, "PrimeMagnitude", 0, FT_USHORT),
    QEL_FIELD(LOCPARAMETERS, UseStartPoint, 20, "UseStartPoint", 0, FT_BOOL16),
    QEL_FIELD(LOCPARAMETERS, EqualWeights, 21, "EqualWeights", 0, FT_BOOL16),
    QEL_FIELD(LOCPARAMETERS, MagnitudeCode, 22, "MagnitudeCode", 0, FT_USHORT),
    QEL_FIELD(LOCPARAMETERS, HypoSimulation, 23, "HypoSimulation", 0, FT_BOOL16),
    QEL_FIELD(LOCPARAMETERS, AddTimeCorrections, 24, "AddTimeCorrections", 0, FT_BOOL16),
    QEL_FIELD(LOCPARAMETERS, Fix, 25, "Fix", 0, FT_USHORT),
    QEL_FIELD(LOCPARAMETERS, PathName, 26, "PathName", 0, FT_STRING),
    QEL_FIELD(LOCPARAMETERS, Filler, 27, "Filler", kHid, FT_CHARS));

// Crustal models and station parameters.
QEL_DEFINE_SDSC(sdscCRUSTALLAYER, CRUSTALLAYER, 4,
    QEL_FIELD(CRUSTALLAYER, Update, 0, "Update", kUpd, FT_CHARS),
    QEL_FIELD(CRUSTALLAYER, Depth, 1, "Depth", 0, FT_FLOAT),
    QEL_FIELD(CRUSTALLAYER, PVelocity, 2, "PVelocity", 0, FT_FLOAT),
    QEL_FIELD(CRUSTALLAYER, SVelocity, 3, "SVelocity", 0, FT_FLOAT),
    QEL_FIELD(CRUSTALLAYER, Filler, 0, "Filler", kHid, FT_CHARS));

// Layer is a list in memory, but in the file the layers are records of their own behind the model.
// The pointer field travels with the record and is cleared on reading.
QEL_DEFINE_SDSC(sdscCRUSTALMODEL, CRUSTALMODEL, 4,
    QEL_FIELD(CRUSTALMODEL, Update, 0, "Update", kUpd, FT_CHARS),
    QEL_FIELD(CRUSTALMODEL, Database, 3, "Database", 0, FT_STRUCT, nullptr, &sdscDATABASE),
    QEL_FIELD(CRUSTALMODEL, Layer, 2, "Layer", 0, FT_STRUCTLIST, nullptr, &sdscCRUSTALLAYER),
    QEL_FIELD(CRUSTALMODEL, Name, 1, "Name", 0, FT_STRING),
    QEL_FIELD(CRUSTALMODEL, Filler, 0, "Filler", kHid, FT_CHARS));

// Has to keep the same size as LOCSTNLOC, since Reader::StationPart reads both kinds into one
// buffer and asserts it.
QEL_DEFINE_SDSC(sdscHYPOSTNLOC, HYPOSTNLOC, 4,
    QEL_FIELD(HYPOSTNLOC, Update, 0, "Update", kUpd, FT_CHARS),
    QEL_FIELD(HYPOSTNLOC, FMagCorrection, 1, "FMagCorrection", 0, FT_FLOAT),
    QEL_FIELD(HYPOSTNLOC, XMagCorrection, 2, "XMagCorrection", 0, FT_FLOAT),
    QEL_FIELD(HYPOSTNLOC, Delay1, 3, "Delay1", 0, FT_FLOAT),
    QEL_FIELD(HYPOSTNLOC, Delay2A, 4, "Delay2A", 0, FT_FLOAT),
    QEL_FIELD(HYPOSTNLOC, Delay2B, 5, "Delay2B", 0, FT_FLOAT),
    QEL_FIELD(HYPOSTNLOC, Unused, 6, "Unused", 0, FT_ULONG),
    QEL_FIELD(HYPOSTNLOC, Spare1, 0, "Spare1", kHid, FT_ULONG),
    QEL_FIELD(HYPOSTNLOC, Spare2, 0, "Spare2", kHid, FT_ULONG),
    QEL_FIELD(HYPOSTNLOC, Filler, 0, "Filler", kHid, FT_CHARS));

QEL_DEFINE_SDSC(sdscLOCSTNLOC, LOCSTNLOC, 4,
    QEL_FIELD(LOCSTNLOC, Update, 0, "Update", kUpd, FT_CHARS),
    QEL_FIELD(LOCSTNLOC, TransmissionDelay, 1, "TransmissionDelay", 0, FT_FLOAT),
    QEL_FIELD(LOCSTNLOC, ClockDriftDelay, 2, "ClockDriftDelay", 0, FT_FLOAT),
    QEL_FIELD(LOCSTNLOC, SiteDelay, 3, "SiteDelay", 0, FT_FLOAT),
    QEL_FIELD(LOCSTNLOC, Spare1, 0, "Spare1", kHid, FT_ULONG),
    QEL_FIELD(LOCSTNLOC, Spare2, 0, "Spare2", kHid, FT_ULONG),
    QEL_FIELD(LOCSTNLOC, Spare3, 0, "Spare3", kHid, FT_ULONG),
    QEL_FIELD(LOCSTNLOC, Spare4, 0, "Spare4", kHid, FT_ULONG),
    QEL_FIELD(LOCSTNLOC, MagnitudeCode, 4, "MagnitudeCode", 0, FT_USHORT),
    QEL_FIELD(LOCSTNLOC, Type, 5, "Type", 0, FT_USHORT),
    QEL_FIELD(LOCSTNLOC, Filler, 0, "Filler", kHid, FT_CHARS));

// The station code is locked and read-only: it is the key by which picks find their station and by
// which PikAppendPickFile decides which old station a new one replaces.
QEL_DEFINE_SDSC(sdscSTNLOC, STNLOC, 4,
    QEL_FIELD(STNLOC, Update, 0, "Update", kUpd, FT_CHARS),
    QEL_FIELD(STNLOC, Database, 9, "Database", 0, FT_STRUCT, nullptr, &sdscDATABASE),
    QEL_FIELD(STNLOC, Latitude, 2, "Latitude", 0, FT_FLOAT),
    QEL_FIELD(STNLOC, Longitude, 3, "Longitude", 0, FT_FLOAT),
    QEL_FIELD(STNLOC, Elevation, 4, "Elevation", 0, FT_FLOAT),
    QEL_FIELD(STNLOC, ResponseFactor, 5, "ResponseFactor", 0, FT_FLOAT),
    QEL_FIELD(STNLOC, Hypo71, 7, "Hypo71", 0, FT_PSTRUCT, nullptr, &sdscHYPOSTNLOC),
    QEL_FIELD(STNLOC, LOC, 8, "LOC", 0, FT_PSTRUCT, nullptr, &sdscLOCSTNLOC),
    QEL_FIELD(STNLOC, Unused, 0, "Unused", kHid, FT_PSTRUCT, nullptr, &sdscOPAQUE),
    QEL_FIELD(STNLOC, Unused2, 0, "Unused", kHid, FT_PSTRUCT, nullptr, &sdscOPAQUE),
    QEL_FIELD(STNLOC, ResponseFileName, 6, "ResponseFileName", 0, FT_STRING),
    QEL_FIELD(STNLOC, StnLocChn, 1, "Stn.Loc.Chn", FF_LOCKED | FF_READONLY, FT_DOTTED, nullptr, &sdscSTNID),
    QEL_FIELD(STNLOC, Filler, 0, "Filler", kHid, FT_CHARS));

// Events, picks, solutions.
QEL_DEFINE_SDSC(sdscCOMMENTS, COMMENTS, 8,
    QEL_FIELD(COMMENTS, Update, 0, "Update", kUpd, FT_CHARS),
    QEL_FIELD(COMMENTS, Database, 3, "Database", 0, FT_STRUCT, nullptr, &sdscDATABASE),
    QEL_FIELD(COMMENTS, Language, 1, "Language", 0, FT_ENUM16, nullptr, &edscLANGUAGE),
    QEL_FIELD(COMMENTS, Number, 0, "Number", kHid, FT_USHORT),
    QEL_FIELD(COMMENTS, Text, 2, "Text", 0, FT_STRING),
    QEL_FIELD(COMMENTS, Filler, 0, "Filler", kHid, FT_CHARS));

QEL_DEFINE_SDSC(sdscMAGNITUDE, MAGNITUDE, 8,
    QEL_FIELD(MAGNITUDE, Update, 0, "Update", kUpd, FT_CHARS),
    QEL_FIELD(MAGNITUDE, Database, 8, "Database", 0, FT_STRUCT, nullptr, &sdscDATABASE),
    QEL_FIELD(MAGNITUDE, Magnitude, 3, "Magnitude", 0, FT_FLOAT),
    QEL_FIELD(MAGNITUDE, ErrorMagnitude, 4, "ErrorMagnitude", 0, FT_FLOAT),
    QEL_FIELD(MAGNITUDE, NumberOfAmplitudes, 5, "NumberOfAmplitudes", 0, FT_USHORT),
    QEL_FIELD(MAGNITUDE, Number, 0, "Number", kHid, FT_USHORT),
    QEL_FIELD(MAGNITUDE, Primary, 1, "Primary", 0, FT_BOOL16),
    QEL_FIELD(MAGNITUDE, MagnitudeType, 2, "MagnitudeType", 0, FT_STRING),
    QEL_FIELD(MAGNITUDE, Quality, 6, "Quality", 0, FT_CHARS),
    QEL_FIELD(MAGNITUDE, Agency, 7, "Agency", 0, FT_STRING),
    QEL_FIELD(MAGNITUDE, Filler, 0, "Filler", kHid, FT_CHARS));

// PickPtr is described as a plain number because the file holds the pick's identity word there.
// SolutionPtr points back to the owner and gets the opaque target, so the descriptor does not lead
// round in a circle.
QEL_DEFINE_SDSC(sdscASSOCIATION, ASSOCIATION, 8,
    QEL_FIELD(ASSOCIATION, Update, 0, "Update", kUpd, FT_CHARS),
    QEL_FIELD(ASSOCIATION, CalculatedArrivalTime, 4, "CalculatedArrivalTime", 0, FT_REALTIME),
    QEL_FIELD(ASSOCIATION, Database, 16, "Database", 0, FT_STRUCT, nullptr, &sdscDATABASE),
    QEL_FIELD(ASSOCIATION, CalcWeight, 2, "CalcWeight", 0, FT_FLOAT),
    QEL_FIELD(ASSOCIATION, Weight, 3, "Weight", 0, FT_FLOAT),
    QEL_FIELD(ASSOCIATION, TimeResidual, 6, "TimeResidual", 0, FT_FLOAT),
    QEL_FIELD(ASSOCIATION, EpicentreDistance, 7, "EpicentreDistance", 0, FT_FLOAT),
    QEL_FIELD(ASSOCIATION, EpicentreDelta, 8, "EpicentreDelta", 0, FT_FLOAT),
    QEL_FIELD(ASSOCIATION, EmergentAngle, 9, "EmergentAngle", 0, FT_FLOAT),
    QEL_FIELD(ASSOCIATION, Azimuth, 10, "Azimuth", 0, FT_FLOAT),
    QEL_FIELD(ASSOCIATION, Magnitude, 12, "Magnitude", 0, FT_FLOAT),
    QEL_FIELD(ASSOCIATION, CodaMagnitude, 17, "CodaMagnitude", 0, FT_FLOAT),
    QEL_FIELD(ASSOCIATION, MagnitudeResidual, 13, "MagnitudeResidual", 0, FT_FLOAT),
    QEL_FIELD(ASSOCIATION, CodaMagnitudeResidual, 18, "CodaMagnitudeResidual", 0, FT_FLOAT),
    QEL_FIELD(ASSOCIATION, SolutionPtr, 0, "SolutionPtr", kHid, FT_PSTRUCT, nullptr, &sdscOPAQUE),
    QEL_FIELD(ASSOCIATION, PickPtr, 0, "PickPtr", FF_HIDDEN, FT_ULONG),
    QEL_FIELD(ASSOCIATION, IgnoreAmplitude, 14, "IgnoreAmplitude", 0, FT_BOOL16),
    QEL_FIELD(ASSOCIATION, IgnoreCoda, 19, "IgnoreCoda", 0, FT_BOOL16),
    QEL_FIELD(ASSOCIATION, WeightFlag, 1, "WeightFlag", 0, FT_CHARS),
    QEL_FIELD(ASSOCIATION, CalculatedPhase, 5, "CalculatedPhase", 0, FT_STRING),
    QEL_FIELD(ASSOCIATION, Octant, 11, "Octant", 0, FT_STRING),
    QEL_FIELD(ASSOCIATION, MagnitudeType, 15, "MagnitudeType", 0, FT_STRING),
    QEL_FIELD(ASSOCIATION, CodaMagnitudeType, 20, "CodaMagnitudeType", 0, FT_STRING),
    QEL_FIELD(ASSOCIATION, Filler, 0, "Filler", kHid, FT_CHARS));

// SelfPtr is a number, as it holds an identity. The list Magnitude2 goes by the name "Magnitude",
// the same as the single value further up. CrustalModel is locked, being the name through which
// the reader finds the solution's model.
QEL_DEFINE_SDSC(sdscSOLUTION, SOLUTION, 8,
    QEL_FIELD(SOLUTION, Update, 0, "Update", kUpd, FT_CHARS),
    QEL_FIELD(SOLUTION, OriginTime, 2, "OriginTime", 0, FT_REALTIME),
    QEL_FIELD(SOLUTION, Database, 38, "Database", 0, FT_STRUCT, nullptr, &sdscDATABASE),
    QEL_FIELD(SOLUTION, Latitude, 3, "Latitude", 0, FT_FLOAT),
    QEL_FIELD(SOLUTION, Longitude, 4, "Longitude", 0, FT_FLOAT),
    QEL_FIELD(SOLUTION, Depth, 5, "Depth", 0, FT_FLOAT),
    QEL_FIELD(SOLUTION, Magnitude, 8, "Magnitude", 0, FT_FLOAT),
    QEL_FIELD(SOLUTION, RMSResidual, 10, "RMSResidual", 0, FT_FLOAT),
    QEL_FIELD(SOLUTION, EllipseMajor, 11, "EllipseMajor", 0, FT_FLOAT),
    QEL_FIELD(SOLUTION, EllipseMinor, 12, "EllipseMinor", 0, FT_FLOAT),
    QEL_FIELD(SOLUTION, EllipseVertical, 13, "EllipseVertical", 0, FT_FLOAT),
    QEL_FIELD(SOLUTION, EllipseAzimuth, 14, "EllipseAzimuth", 0, FT_FLOAT),
    QEL_FIELD(SOLUTION, ErrorTime, 15, "ErrorTime", 0, FT_FLOAT),
    QEL_FIELD(SOLUTION, ErrorLatitude, 16, "ErrorLatitude", 0, FT_FLOAT),
    QEL_FIELD(SOLUTION, ErrorLongitude, 17, "ErrorLongitude", 0, FT_FLOAT),
    QEL_FIELD(SOLUTION, ErrorDepth, 18, "ErrorDepth", 0, FT_FLOAT),
    QEL_FIELD(SOLUTION, ErrorMagnitude, 19, "ErrorMagnitude", 0, FT_FLOAT),
    QEL_FIELD(SOLUTION, ClosestStationDistance, 37, "ClosestStationDistance", 0, FT_FLOAT),
    QEL_FIELD(SOLUTION, HypoParameters, 0, "HypoParameters", FF_HIDDEN, FT_PSTRUCT, nullptr, &sdscHYPOPARAMETERS),
    QEL_FIELD(SOLUTION, LocParameters, 0, "LocParameters", FF_HIDDEN, FT_PSTRUCT, nullptr, &sdscLOCPARAMETERS),
    QEL_FIELD(SOLUTION, CrustalModelPtr, 0, "CrustalModelPtr", kHid, FT_PSTRUCT, nullptr, &sdscOPAQUE),
    QEL_FIELD(SOLUTION, EventPtr, 0, "EventPtr", kHid, FT_PSTRUCT, nullptr, &sdscOPAQUE),
    QEL_FIELD(SOLUTION, SelfPtr, 0, "SelfPtr", FF_HIDDEN, FT_ULONG),
    QEL_FIELD(SOLUTION, Association, 39, "Association", 0, FT_STRUCTLIST, nullptr, &sdscASSOCIATION),
    QEL_FIELD(SOLUTION, Magnitude2, 41, "Magnitude", 0, FT_STRUCTLIST, nullptr, &sdscMAGNITUDE),
    QEL_FIELD(SOLUTION, Comment, 42, "Comment", FF_GROWABLE, FT_STRUCTLIST, nullptr, &sdscCOMMENTS),
    QEL_FIELD(SOLUTION, ActiveMagnitude, 0, "ActiveMagnitude", kHid, FT_PSTRUCT, nullptr, &sdscOPAQUE),
    QEL_FIELD(SOLUTION, ActiveComment, 0, "ActiveComment", kHid, FT_PSTRUCT, nullptr, &sdscOPAQUE),
    QEL_FIELD(SOLUTION, NumberofStations, 20, "NumberofStations", 0, FT_USHORT),
    QEL_FIELD(SOLUTION, NumberofPhases, 21, "NumberofPhases", 0, FT_USHORT),
    QEL_FIELD(SOLUTION, NumberofDepths, 22, "NumberofDepths", 0, FT_USHORT),
    QEL_FIELD(SOLUTION, MaximumIntensity, 32, "MaximumIntensity", 0, FT_USHORT),
    QEL_FIELD(SOLUTION, MaxStationGap, 33, "MaxStationGap", 0, FT_USHORT),
    QEL_FIELD(SOLUTION, NumberOfAmplitudes, 34, "NumberOfAmplitudes", 0, FT_USHORT),
    QEL_FIELD(SOLUTION, Final, 27, "Final", 0, FT_BOOL16),
    QEL_FIELD(SOLUTION, EqualWeighting, 28, "EqualWeighting", 0, FT_BOOL16),
    QEL_FIELD(SOLUTION, SolutionConverged, 29, "SolutionConverged", 0, FT_BOOL16),
    QEL_FIELD(SOLUTION, HypoSolution, 30, "HypoSolution", 0, FT_BOOL16),
    QEL_FIELD(SOLUTION, EqualWeight, 31, "EqualWeight", 0, FT_BOOL16),
    QEL_FIELD(SOLUTION, Name, 1, "Name", 0, FT_STRING),
    QEL_FIELD(SOLUTION, DepthType, 6, "DepthType", 0, FT_CHARS),
    QEL_FIELD(SOLUTION, Quality, 7, "Quality", 0, FT_STRING),
    QEL_FIELD(SOLUTION, MagnitudeType, 9, "MagnitudeType", 0, FT_STRING),
    QEL_FIELD(SOLUTION, Author, 23, "Author", 0, FT_STRING),
    QEL_FIELD(SOLUTION, Agency, 24, "Agency", 0, FT_STRING),
    QEL_FIELD(SOLUTION, Source, 25, "Source", 0, FT_STRING),
    QEL_FIELD(SOLUTION, Program, 26, "Program", 0, FT_STRING),
    QEL_FIELD(SOLUTION, IntensityScale, 36, "IntensityScale", 0, FT_CHARS),
    QEL_FIELD(SOLUTION, ClosestStation, 35, "ClosestStation", 0, FT_DOTTED, nullptr, &sdscSTNID),
    QEL_FIELD(SOLUTION, CrustalModel, 40, "CrustalModel", FF_LOCKED, FT_STRING),
    QEL_FIELD(SOLUTION, Filler, 0, "Filler", kHid, FT_CHARS),
    QEL_FIELD(SOLUTION, AutoStatus, 43, "AutoStatus", 0, FT_ULONG));

// The numbers 37 and 38 carry on from the 36 used in sdscPICKA, because sdscPICK joins both parts.
// A field added to either has to fit into the common count.
QEL_DEFINE_SDSC(sdscPICKB, PICKB, 4,
    QEL_FIELD(PICKB, Update, 0, "Update", kUpd, FT_CHARS),
    QEL_FIELD(PICKB, TrigOnLTA, 37, "TrigOnLTA", 0, FT_LONG),
    QEL_FIELD(PICKB, PeakSTA, 38, "PeakSTA", 0, FT_LONG),
    QEL_FIELD(PICKB, Unused, 0, "Unused", kHid, FT_ULONG));

// ArrivalTime, Phase and StnLocChn are the fields that decide whether two picks are the same.
// StationParameters points to a record that the station list owns; the trace and association links
// have the opaque target.
QEL_DEFINE_SDSC(sdscPICKA, PICKA, 8,
    QEL_FIELD(PICKA, Update, 0, "Update", kUpd, FT_CHARS),
    QEL_FIELD(PICKA, ArrivalTime, 4, "ArrivalTime", 0, FT_REALTIME),
    QEL_FIELD(PICKA, PeriodStart, 8, "PeriodStart", 0, FT_REALTIME),
    QEL_FIELD(PICKA, CodaStart, 14, "CodaStart", 0, FT_REALTIME),
    QEL_FIELD(PICKA, Database, 34, "Database", 0, FT_STRUCT, nullptr, &sdscDATABASE),
    QEL_FIELD(PICKA, DatabaseGroup, 36, "DatabaseGroup", 0, FT_STRUCT, nullptr, &sdscDATABASE),
    QEL_FIELD(PICKA, PeriodLength, 9, "PeriodLength", 0, FT_FLOAT),
    QEL_FIELD(PICKA, CodaLength, 15, "CodaLength", 0, FT_FLOAT),
    QEL_FIELD(PICKA, TimeCorrection, 16, "TimeCorrection", 0, FT_FLOAT),
    QEL_FIELD(PICKA, TransmissionDelay, 17, "TransmissionDelay", 0, FT_FLOAT),
    QEL_FIELD(PICKA, SiteDelay, 18, "SiteDelay", 0, FT_FLOAT),
    QEL_FIELD(PICKA, PhaseAmplitude, 12, "PhaseAmplitude", 0, FT_FLOAT),
    QEL_FIELD(PICKA, AmplitudeFactor, 13, "AmplitudeFactor", 0, FT_FLOAT),
    QEL_FIELD(PICKA, Azimuth, 22, "Azimuth", 0, FT_FLOAT),
    QEL_FIELD(PICKA, Slowness, 23, "Slowness", 0, FT_FLOAT),
    QEL_FIELD(PICKA, LogAT, 24, "Log(A/T)", 0, FT_FLOAT),
    QEL_FIELD(PICKA, SignalToNoise, 25, "SignalToNoise", 0, FT_FLOAT),
    QEL_FIELD(PICKA, EmergentAngle, 26, "EmergentAngle", 0, FT_FLOAT),
    QEL_FIELD(PICKA, CodaCutoffAmplitude, 27, "CodaCutoffAmplitude", 0, FT_FLOAT),
    QEL_FIELD(PICKA, MinAmplitude, 10, "MinAmplitude", 0, FT_LONG),
    QEL_FIELD(PICKA, MaxAmplitude, 11, "MaxAmplitude", 0, FT_LONG),
    QEL_FIELD(PICKA, TracePtr, 0, "TracePtr", kHid, FT_PSTRUCT, nullptr, &sdscOPAQUE),
    QEL_FIELD(PICKA, AssociationPtr, 0, "AssociationPtr", kHid, FT_PSTRUCT, nullptr, &sdscOPAQUE),
    QEL_FIELD(PICKA, StationParameters, 0, "StationParameters", kHid, FT_PSTRUCT, nullptr, &sdscSTNLOC),
    QEL_FIELD(PICKA, SelfPtr, 0, "SelfPtr", FF_HIDDEN, FT_ULONG),
    QEL_FIELD(PICKA, MagnitudeCode, 35, "MagnitudeCode", 0, FT_USHORT),
    QEL_FIELD(PICKA, TraceFiltered, 19, "TraceFiltered", 0, FT_BOOL16),
    QEL_FIELD(PICKA, Emergence, 7, "Emergence", 0, FT_ENUM16, nullptr, &edscEMERGENCE),
    QEL_FIELD(PICKA, Phase, 2, "Phase", 0, FT_STRING),
    QEL_FIELD(PICKA, Quality, 3, "Quality", 0, FT_CHARS),
    QEL_FIELD(PICKA, FirstMotion, 5, "FirstMotion", 0, FT_STRING),
    QEL_FIELD(PICKA, PhaseType, 6, "PhaseType", 0, FT_CHARS),
    QEL_FIELD(PICKA, Unused, 0, "Unused", kHid, FT_CHARS),
    QEL_FIELD(PICKA, DetectionQuality, 20, "DetectionQuality", 0, FT_STRING),
    QEL_FIELD(PICKA, LocationCode, 21, "LocationCode", 0, FT_STRING),
    QEL_FIELD(PICKA, Agency, 28, "Agency", 0, FT_STRING),
    QEL_FIELD(PICKA, Author, 29, "Author", 0, FT_STRING),
    QEL_FIELD(PICKA, Source, 30, "Source", 0, FT_STRING),
    QEL_FIELD(PICKA, Comment, 31, "Comment", 0, FT_STRING),
    QEL_FIELD(PICKA, TracePathName, 32, "TracePathName", 0, FT_STRING),
    QEL_FIELD(PICKA, DataFormat, 33, "DataFormat", 0, FT_STRING),
    QEL_FIELD(PICKA, StnLocChn, 1, "Stn.Loc.Chn", 0, FT_DOTTED, nullptr, &sdscSTNID),
    QEL_FIELD(PICKA, Filler, 0, "Filler", kHid, FT_CHARS));

// The pick as it exists in memory, with both parts inline. The file has no record of this shape,
// just the A and B records, so KindOf does not list it.
QEL_DEFINE_SDSC(sdscPICK, PICK, 8,
    QEL_FIELD(PICK, Reserved, 0, "Reserved", kHid, FT_ULONG),
    QEL_FIELD(PICK, PickAStruct, 1, "PickAStruct", FF_INLINE, FT_STRUCT, nullptr, &sdscPICKA),
    QEL_FIELD(PICK, PickBStruct, 2, "PickBStruct", FF_INLINE, FT_STRUCT, nullptr, &sdscPICKB));

// Its numbers 23 and 24 continue those of sdscEVENTA, which end at 22.
QEL_DEFINE_SDSC(sdscEVENTB, EVENTB, 8,
    QEL_FIELD(EVENTB, Update, 0, "Update", kUpd, FT_CHARS),
    QEL_FIELD(EVENTB, EndTime, 23, "EndTime", 0, FT_REALTIME),
    QEL_FIELD(EVENTB, MaxTriggers, 24, "MaxTriggers", 0, FT_ULONG),
    QEL_FIELD(EVENTB, Reserved, 0, "Reserved", kHid, FT_ULONG));

// PreferredSolution is an identity word and so a number, while ActiveSolution is a true pointer
// and gets the opaque target. Name is the key for merging events and for reading one event through
// an index.
QEL_DEFINE_SDSC(sdscEVENTA, EVENTA, 8,
    QEL_FIELD(EVENTA, Update, 0, "Update", kUpd, FT_CHARS),
    QEL_FIELD(EVENTA, Time, 2, "Time", 0, FT_REALTIME),
    QEL_FIELD(EVENTA, Database, 20, "Database", 0, FT_STRUCT, nullptr, &sdscDATABASE),
    QEL_FIELD(EVENTA, Latitude, 3, "Latitude", 0, FT_FLOAT),
    QEL_FIELD(EVENTA, Longitude, 4, "Longitude", 0, FT_FLOAT),
    QEL_FIELD(EVENTA, Depth, 5, "Depth", 0, FT_FLOAT),
    QEL_FIELD(EVENTA, Magnitude, 6, "Magnitude", 0, FT_FLOAT),
    QEL_FIELD(EVENTA, Pick, 22, "Pick", 0, FT_STRUCTLIST, nullptr, &sdscPICK),
    QEL_FIELD(EVENTA, PreferredSolution, 0, "PreferredSolution", FF_HIDDEN, FT_ULONG),
    QEL_FIELD(EVENTA, ActiveSolution, 0, "ActiveSolution", kHid, FT_PSTRUCT, nullptr, &sdscOPAQUE),
    QEL_FIELD(EVENTA, Solution, 19, "Solution", 0, FT_STRUCTLIST, nullptr, &sdscSOLUTION),
    QEL_FIELD(EVENTA, Collection, 0, "Collection", kHid, FT_PSTRUCT, nullptr, &sdscOPAQUE),
    QEL_FIELD(EVENTA, Comment, 21, "Comment", FF_GROWABLE, FT_STRUCTLIST, nullptr, &sdscCOMMENTS),
    QEL_FIELD(EVENTA, NumberofAssocEvents, 10, "NumberofAssocEvents", 0, FT_USHORT),
    QEL_FIELD(EVENTA, Region, 12, "Region", 0, FT_USHORT),
    QEL_FIELD(EVENTA, LocalRegion, 13, "LocalRegion", 0, FT_USHORT),
    QEL_FIELD(EVENTA, Final, 8, "Final", 0, FT_BOOL16),
    QEL_FIELD(EVENTA, Felt, 9, "Felt", 0, FT_BOOL16),
    QEL_FIELD(EVENTA, FocMecEntry, 14, "FocMecEntry", 0, FT_BOOL16),
    QEL_FIELD(EVENTA, IntensityStudy, 15, "IntensityStudy", 0, FT_BOOL16),
    QEL_FIELD(EVENTA, MomentEntry, 16, "MomentEntry", 0, FT_BOOL16),
    QEL_FIELD(EVENTA, ExplosionEntry, 17, "ExplosionEntry", 0, FT_BOOL16),
    QEL_FIELD(EVENTA, ReferenceEntry, 18, "ReferenceEntry", 0, FT_BOOL16),
    QEL_FIELD(EVENTA, Name, 1, "Name", 0, FT_STRING),
    QEL_FIELD(EVENTA, EarthquakeType, 7, "EarthquakeType", 0, FT_CHARS),
    QEL_FIELD(EVENTA, Nation, 11, "Nation", 0, FT_STRING),
    QEL_FIELD(EVENTA, PathName, 0, "PathName", kHid, FT_STRING),
    QEL_FIELD(EVENTA, Filler, 0, "Filler", kHid, FT_CHARS));

// Joins the two event parts in memory, as sdscPICK does for a pick.
QEL_DEFINE_SDSC(sdscEVENT, EVENT, 8,
    QEL_FIELD(EVENT, Present, 0, "Present", kHid, FT_ULONG),
    QEL_FIELD(EVENT, EventAStruct, 1, "EventAStruct", FF_INLINE, FT_STRUCT, nullptr, &sdscEVENTA),
    QEL_FIELD(EVENT, EventBStruct, 0, "EventBStruct", FF_INLINE, FT_STRUCT, nullptr, &sdscEVENTB));

// The association view: an association with its pick's columns inline.
QEL_DEFINE_SDSC(sdscPICKB_ASSOCIATION, PICKB, 4,
    QEL_FIELD(PICKB, Update, 0, "Update", kUpd, FT_CHARS),
    QEL_FIELD(PICKB, TrigOnLTA, 55, "TrigOnLTA", 0, FT_LONG),
    QEL_FIELD(PICKB, PeakSTA, 56, "PeakSTA", 0, FT_LONG),
    QEL_FIELD(PICKB, Unused, 0, "Unused", kHid, FT_ULONG));

// Describes the same PICKA structure as sdscPICKA, with other numbers. Together with the two other
// parts of this view they run from 1 to 56 without a repeat, so moving one column means
// renumbering across all three descriptors.
QEL_DEFINE_SDSC(sdscPICKA_ASSOCIATION, PICKA, 8,
    QEL_FIELD(PICKA, Update, 0, "Update", kUpd, FT_CHARS),
    QEL_FIELD(PICKA, ArrivalTime, 6, "ArrivalTime", 0, FT_REALTIME),
    QEL_FIELD(PICKA, PeriodStart, 16, "PeriodStart", 0, FT_REALTIME),
    QEL_FIELD(PICKA, CodaStart, 19, "CodaStart", 0, FT_REALTIME),
    QEL_FIELD(PICKA, Database, 0, "Database", kHid, FT_STRUCT, nullptr, &sdscDATABASE),
    QEL_FIELD(PICKA, DatabaseGroup, 0, "DatabaseGroup", kHid, FT_STRUCT, nullptr, &sdscDATABASE),
    QEL_FIELD(PICKA, PeriodLength, 17, "PeriodLength", 0, FT_FLOAT),
    QEL_FIELD(PICKA, CodaLength, 20, "CodaLength", 0, FT_FLOAT),
    QEL_FIELD(PICKA, TimeCorrection, 28, "TimeCorrection", 0, FT_FLOAT),
    QEL_FIELD(PICKA, TransmissionDelay, 29, "TransmissionDelay", 0, FT_FLOAT),
    QEL_FIELD(PICKA, SiteDelay, 30, "SiteDelay", 0, FT_FLOAT),
    QEL_FIELD(PICKA, PhaseAmplitude, 15, "PhaseAmplitude", 0, FT_FLOAT),
    QEL_FIELD(PICKA, AmplitudeFactor, 31, "AmplitudeFactor", 0, FT_FLOAT),
    QEL_FIELD(PICKA, Azimuth, 32, "Azimuth", 0, FT_FLOAT),
    QEL_FIELD(PICKA, Slowness, 33, "Slowness", 0, FT_FLOAT),
    QEL_FIELD(PICKA, LogAT, 34, "Log(A/T)", 0, FT_FLOAT),
    QEL_FIELD(PICKA, SignalToNoise, 35, "SignalToNoise", 0, FT_FLOAT),
    QEL_FIELD(PICKA, EmergentAngle, 36, "EmergentAngle", 0, FT_FLOAT),
    QEL_FIELD(PICKA, CodaCutoffAmplitude, 37, "CodaCutoffAmplitude", 0, FT_FLOAT),
    QEL_FIELD(PICKA, MinAmplitude, 38, "MinAmplitude", 0, FT_LONG),
    QEL_FIELD(PICKA, MaxAmplitude, 39, "MaxAmplitude", 0, FT_LONG),
    QEL_FIELD(PICKA, TracePtr, 0, "TracePtr", kHid, FT_PSTRUCT, nullptr, &sdscOPAQUE),
    QEL_FIELD(PICKA, AssociationPtr, 0, "Association", kHid, FT_PSTRUCT, nullptr, &sdscOPAQUE),
    QEL_FIELD(PICKA, StationParameters, 50, "StationParameters", 0, FT_PSTRUCT, nullptr, &sdscSTNLOC),
    QEL_FIELD(PICKA, SelfPtr, 0, "SelfPtr", kHid, FT_PSTRUCT, nullptr, &sdscOPAQUE),
    QEL_FIELD(PICKA, MagnitudeCode, 18, "MagnitudeCode", 0, FT_USHORT),
    QEL_FIELD(PICKA, TraceFiltered, 40, "TraceFiltered", 0, FT_BOOL16),
    QEL_FIELD(PICKA, Emergence, 5, "Emergence", 0, FT_ENUM16, nullptr, &edscEMERGENCE),
    QEL_FIELD(PICKA, Phase, 2, "Phase", 0, FT_STRING),
    QEL_FIELD(PICKA, Quality, 3, "Quality", 0, FT_CHARS),
    QEL_FIELD(PICKA, FirstMotion, 4, "FirstMotion", 0, FT_STRING),
    QEL_FIELD(PICKA, PhaseType, 41, "PhaseType", 0, FT_CHARS),
    QEL_FIELD(PICKA, Unused, 0, "Unused", kHid, FT_CHARS),
    QEL_FIELD(PICKA, DetectionQuality, 42, "DetectionQuality", 0, FT_STRING),
    QEL_FIELD(PICKA, LocationCode, 43, "LocationCode", 0, FT_STRING),
    QEL_FIELD(PICKA, Agency, 44, "Agency", 0, FT_STRING),
    QEL_FIELD(PICKA, Author, 45, "Author", 0, FT_STRING),
    QEL_FIELD(PICKA, Source, 46, "Source", 0, FT_STRING),
    QEL_FIELD(PICKA, Comment, 47, "Comment", 0, FT_STRING),
    QEL_FIELD(PICKA, TracePathName, 48, "TracePathName", 0, FT_STRING),
    QEL_FIELD(PICKA, DataFormat, 49, "DataFormat", 0, FT_STRING),
    QEL_FIELD(PICKA, StnLocChn, 1, "Stn.Loc.Chn", 0, FT_DOTTED, nullptr, &sdscSTNID),
    QEL_FIELD(PICKA, Filler, 0, "Filler", kHid, FT_CHARS));

QEL_DEFINE_SDSC(sdscPICK_ASSOCIATION, PICK, 8,
    QEL_FIELD(PICK, Reserved, 0, "Reserved", kHid, FT_ULONG),
    QEL_FIELD(PICK, PickAStruct, 1, "PickAStruct", FF_INLINE, FT_STRUCT, nullptr, &sdscPICKA_ASSOCIATION),
    QEL_FIELD(PICK, PickBStruct, 0, "PickBStruct", FF_INLINE, FT_STRUCT, nullptr, &sdscPICKB_ASSOCIATION));

// PickPtr is described here as a pointer to a pick and inline, where sdscASSOCIATION has a plain
// number for the same word. That is what brings the pick's columns into the view. Files are
// converted with the other descriptor.
QEL_DEFINE_SDSC(sdscASSOCIATION_PICK, ASSOCIATION, 8,
    QEL_FIELD(ASSOCIATION, Update, 0, "Update", kUpd, FT_CHARS),
    QEL_FIELD(ASSOCIATION, CalculatedArrivalTime, 7, "CalculatedArrivalTime", 0, FT_REALTIME),
    QEL_FIELD(ASSOCIATION, Database, 0, "AssocDatabase", kHid, FT_STRUCT, nullptr, &sdscDATABASE),
    QEL_FIELD(ASSOCIATION, CalcWeight, 10, "CalculatedWeight", 0, FT_FLOAT),
    QEL_FIELD(ASSOCIATION, Weight, 9, "Weight", 0, FT_FLOAT),
    QEL_FIELD(ASSOCIATION, TimeResidual, 8, "TimeResidual", 0, FT_FLOAT),
    QEL_FIELD(ASSOCIATION, EpicentreDistance, 21, "EpicentreDistance", 0, FT_FLOAT),
    QEL_FIELD(ASSOCIATION, EpicentreDelta, 22, "EpicentreDelta", 0, FT_FLOAT),
    QEL_FIELD(ASSOCIATION, EmergentAngle, 23, "EmergentAngle", 0, FT_FLOAT),
    QEL_FIELD(ASSOCIATION, Azimuth, 24, "Azimuth", 0, FT_FLOAT),
    QEL_FIELD(ASSOCIATION, Magnitude, 11, "Magnitude", 0, FT_FLOAT),
    QEL_FIELD(ASSOCIATION, CodaMagnitude, 51, "CodaMagnitude", 0, FT_FLOAT),
    QEL_FIELD(ASSOCIATION, MagnitudeResidual, 12, "MagnitudeResidual", 0, FT_FLOAT),
    QEL_FIELD(ASSOCIATION, CodaMagnitudeResidual, 52, "CodaMagnitudeResidual", 0, FT_FLOAT),
    QEL_FIELD(ASSOCIATION, SolutionPtr, 0, "SolutionPtr", kHid, FT_PSTRUCT, nullptr, &sdscOPAQUE),
    QEL_FIELD(ASSOCIATION, PickPtr, 0, "Pick", FF_INLINE, FT_PSTRUCT, nullptr, &sdscPICK_ASSOCIATION),
    QEL_FIELD(ASSOCIATION, IgnoreAmplitude, 14, "IgnoreAmplitude", 0, FT_BOOL16),
    QEL_FIELD(ASSOCIATION, IgnoreCoda, 53, "IgnoreCoda", 0, FT_BOOL16),
    QEL_FIELD(ASSOCIATION, WeightFlag, 27, "WeightFlag", 0, FT_CHARS),
    QEL_FIELD(ASSOCIATION, CalculatedPhase, 25, "CalculatedPhase", 0, FT_STRING),
    QEL_FIELD(ASSOCIATION, Octant, 26, "Octant", 0, FT_STRING),
    QEL_FIELD(ASSOCIATION, MagnitudeType, 13, "MagnitudeType", 0, FT_STRING),
    QEL_FIELD(ASSOCIATION, CodaMagnitudeType, 54, "CodaMagnitudeType", 0, FT_STRING),
    QEL_FIELD(ASSOCIATION, Filler, 0, "Filler", kHid, FT_CHARS));

// Root descriptors of lists and records.
constinit const FDSC fdscEVENT = QEL_FDSC(1, "Event", 0, FT_STRUCTLIST, 1, nullptr, &sdscEVENT);
// The two parts of an event also have roots of their own, for lists of the bare records as opposed
// to the joined EVENT.
constinit const FDSC fdscEVENTA = QEL_FDSC(1, "EventA", 0, FT_STRUCTLIST, 1, nullptr, &sdscEVENTA);
constinit const FDSC fdscEVENTB = QEL_FDSC(1, "EventB", 0, FT_STRUCTLIST, 1, nullptr, &sdscEVENTB);
constinit const FDSC fdscPICK = QEL_FDSC(1, "Pick", 0, FT_STRUCTLIST, 1, nullptr, &sdscPICK);
constinit const FDSC fdscPICKA = QEL_FDSC(1, "PickA", 0, FT_STRUCTLIST, 1, nullptr, &sdscPICKA);
constinit const FDSC fdscPICKB = QEL_FDSC(1, "PickB", 0, FT_STRUCTLIST, 1, nullptr, &sdscPICKB);
constinit const FDSC fdscSOLUTION = QEL_FDSC(1, "Solution", 0, FT_STRUCTLIST, 1, nullptr, &sdscSOLUTION);
constinit const FDSC fdscASSOCIATION = QEL_FDSC(1, "Association", 0, FT_STRUCTLIST, 1, nullptr, &sdscASSOCIATION);
// Starts from the associations of a solution and reaches the picks through them, by way of the
// view above.
constinit const FDSC fdscASSOCIATION_PICK =
    QEL_FDSC(1, "Picks/Association", 0, FT_STRUCTLIST, 1, nullptr, &sdscASSOCIATION_PICK);
constinit const FDSC fdscMAGNITUDE = QEL_FDSC(1, "Magnitude", 0, FT_STRUCTLIST, 1, nullptr, &sdscMAGNITUDE);
constinit const FDSC fdscCOMMENTS = QEL_FDSC(1, "Comment", 0, FT_STRUCTLIST, 1, nullptr, &sdscCOMMENTS);
// The two parameter sets are single records of a solution and not lists, so their roots are of the
// structure kind.
constinit const FDSC fdscHYPOPARAMETERS =
    QEL_FDSC(1, "HypoParameters", 0, FT_STRUCT, 1, nullptr, &sdscHYPOPARAMETERS);
constinit const FDSC fdscLOCPARAMETERS = QEL_FDSC(1, "LocParameters", 0, FT_STRUCT, 1, nullptr, &sdscLOCPARAMETERS);
constinit const FDSC fdscSTNLOC = QEL_FDSC(1, "StationLocation", 0, FT_STRUCTLIST, 1, nullptr, &sdscSTNLOC);
constinit const FDSC fdscCRUSTALMODEL = QEL_FDSC(1, "CrustalModel", 0, FT_STRUCTLIST, 1, nullptr, &sdscCRUSTALMODEL);

}  // extern "C"

// ----- exported --------------------------------------------------------------------------------

extern "C" QEL_API ULONG PikWritePickFile(PCSZ pszFile, LST* plstUnassociated, LST* plstStations, LST* plstModels,
                                         LST* plstEvents)
{
    ULONG ulStatus = 0;
    const char* pszName = pszFile ? pszFile : "";
    // A null name gives an empty file object, so it ends in the same open error as a file that
    // cannot be created.
    qel::File f(pszFile ? OpenForWriting(pszFile) : nullptr);
    if (!f) {
        PIK_FAIL(ulStatus, ERR_OPEN, 0, "%s", pszName);
        return ulStatus;
    }
    // The length is not known yet, so the header goes out with 0 and is filled in after the
    // sections. The file is written directly under its name, unlike in the merging calls below.
    if (ULONG rc = WriteHeader(f.get(), 0)) {
        PIK_FAIL(ulStatus, ERR_WRITE, rc, "%s", pszName);
        return CloseWritten(pszName, f, ulStatus);
    }
    ulStatus = WriteSections(pszName, f.get(), plstUnassociated, plstStations, plstModels, plstEvents);
    // Left out after a failure, so the length in the header of an unfinished file stays 0.
    if (ulStatus == 0) ulStatus = FinishHeader(pszName, f.get());
    return CloseWritten(pszName, f, ulStatus);
}

extern "C" QEL_API ULONG PikReadPickFile(PCSZ pszFile, LST** pplstUnassociated, LST** pplstStations,
                                        LST** pplstModels, LST** pplstEvents, EVENTINDEX* pIndex)
{
    // Records are appended to the lists the caller passes in, which may already hold some. After
    // an error they keep what had been read up to then, and PikFreeLists can release it.
    ULONG ulStatus = 0;
    const char* pszName = pszFile ? pszFile : "";
    qel::File f(pszFile ? OpenForReading(pszFile) : nullptr);
    if (!f) {
        PIK_FAIL(ulStatus, ERR_OPEN, 0, "%s", pszName);
        return ulStatus;
    }
    Reader r;
    r.pszFile = pszName;
    r.pf = f.get();
    r.cbFile = FileSize(f.get());
    r.ppUnassoc = pplstUnassociated;
    r.ppStations = pplstStations;
    r.ppModels = pplstModels;
    r.ppEvents = pplstEvents;
    r.pIndex = pIndex;
    TAG tag;
    // The header is required even if an index then leads somewhere else, so an offset is not
    // applied to a file of another kind.
    if (TagReadTag(r.pf, &tag) != 0 || tag.usType != PIK_TAG_HEADER) {
        r.Fail(ERR_FORMAT);
        return r.ulStatus;
    }
    // The offset comes from PikScanPickFile and points at an event's tag; 0 means to begin behind
    // the header. Starting at an event passes over the stations and models in front of it, so its
    // picks and solutions are linked only to what the caller's lists already hold.
    if (pIndex && pIndex->ulOffset != 0) {
        if (pIndex->ulOffset > r.cbFile || fseeko(r.pf, off_t(pIndex->ulOffset), SEEK_SET) != 0) {
            r.Fail(ERR_READ);
            return r.ulStatus;
        }
    }
    while (!r.fStop) {
        const ULONG rc = TagReadTag(r.pf, &tag);
        if (rc == TAG_ERR_READ) break;  // the end of the file, or a tag cut off by it
        if (rc) {
            r.Fail(ERR_FORMAT);
            break;
        }
        // Taken from this very tag, before Record reads any data behind it.
        r.fSwap = tag.chOrder != HostMark();
        r.Record(tag);
    }
    return r.ulStatus;
}

extern "C" QEL_API ULONG PikAppendPickFile(PCSZ pszFile, LST* plstUnassociated, LST* plstStations, LST* plstModels,
                                          LST* plstEvents)
{
    Merger m{};
    m.pszFile = pszFile ? pszFile : "";
    if (!pszFile) {
        PIK_FAIL(m.ulStatus, ERR_OPEN, 0, "%s", m.pszFile);
        return m.ulStatus;
    }
    qel::File in, out;
    // Even a failed start goes through FinishRewrite, which closes the files and returns the
    // error.
    if (!StartRewrite(m, in, out)) return FinishRewrite(m, in, out);
    auto finish = [&]() { return FinishRewrite(m, in, out); };

    // Unassociated picks.
    ForEach<PICK>(plstUnassociated,
                  [&](PICK* p) { return (m.ulStatus = WriteUnassociatedPick(m.pszFile, m.pfOut, p)) == 0; });
    if (m.ulStatus) return finish();
    // Built from the new picks alone; the old ones are looked up in it and not added. Repeats
    // among the new picks are all written.
    PickIndex newPicks;
    if (!newPicks.AddList(plstUnassociated)) {
        PIK_FAIL_ALLOC(m.ulStatus);
        return finish();
    }
    // Each section of the new file is made in two steps: the new records, then those old ones that
    // no new record replaces. So the sections keep the order that the reader needs.
    if (!m.Section(PIK_TAG_UNASSOC_PICKA, PIK_TAG_UNASSOC_PICKB, sizeof(PICKA), sizeof(PICKB), &sdscPICKA,
                   [&](const unsigned char* p) {
                       PICKA a;
                       // Copied out because the bytes in the buffer need not lie at an address fit
                       // for a PICKA.
                       std::memcpy(static_cast<void*>(&a), p, sizeof a);
                       return newPicks.Find(a) != nullptr;
                   }))
        return finish();

    // Station parameters.
    ForEach<STNLOC>(plstStations, [&](STNLOC* p) { return (m.ulStatus = WriteStnLocParams(m.pszFile, m.pfOut, p)) == 0; });
    if (m.ulStatus) return finish();
    // Stations are told apart by all bytes of their code, the same key as in the reader's index.
    std::unordered_set<std::string> stations;
    ForEach<const STNLOC>(plstStations, [&](const STNLOC* p) { stations.emplace(StnKey(p->StnLocChn)); });
    // No part type is given: a station's parts lie inside its block and are copied or dropped with
    // it.
    if (!m.Section(PIK_TAG_STNLOC, 0, sizeof(STNLOC), 0, &sdscSTNLOC, [&](const unsigned char* p) {
            return stations.count(std::string(reinterpret_cast<const char*>(p) + offsetof(STNLOC, StnLocChn),
                                              sizeof(STNID))) > 0;
        }))
        return finish();

    // Crustal models.
    ForEach<CRUSTALMODEL>(plstModels,
                          [&](CRUSTALMODEL* p) { return (m.ulStatus = WriteCrustalModel(m.pszFile, m.pfOut, p)) == 0; });
    if (m.ulStatus) return finish();
    const auto models = NamesOf(plstModels, offsetof(CRUSTALMODEL, Name), sizeof(CRUSTALMODEL::Name));
    // The layers are nested in the model's block, so replacing a model by name replaces all its
    // layers; old and new ones are not mixed.
    if (!m.Section(PIK_TAG_CRUSTALMODEL, 0, sizeof(CRUSTALMODEL), 0, &sdscCRUSTALMODEL, [&](const unsigned char* p) {
            return models.count(std::string(
                       FieldText(reinterpret_cast<const char*>(p) + offsetof(CRUSTALMODEL, Name), sizeof(CRUSTALMODEL::Name)))) > 0;
        }))
        return finish();

    // Events.
    ForEach<EVENT>(plstEvents, [&](EVENT* p) { return (m.ulStatus = WriteEvent(m.pszFile, m.pfOut, p)) == 0; });
    if (m.ulStatus) return finish();
    const auto events = NamesOf(plstEvents, offsetof(EVENT, EventAStruct.Name), sizeof(EVENTA::Name));
    // An event is replaced as a whole, with its picks and solutions, by the new one of the same
    // name. The result is not tested because nothing follows but the end, which looks at ulStatus.
    m.Section(PIK_TAG_EVENTA, PIK_TAG_EVENTB, sizeof(EVENTA), sizeof(EVENTB), &sdscEVENTA, [&](const unsigned char* p) {
        return events.count(std::string(
                   FieldText(reinterpret_cast<const char*>(p) + offsetof(EVENTA, Name), sizeof(EVENTA::Name)))) > 0;
    });
    return finish();
}

extern "C" QEL_API ULONG PikAddNewUnassociatedPicks(PCSZ pszFile, LST* plstUnassociated)
{
    Merger m{};
    m.pszFile = pszFile ? pszFile : "";
    if (!pszFile) {
        PIK_FAIL(m.ulStatus, ERR_OPEN, 0, "%s", m.pszFile);
        return m.ulStatus;
    }
    qel::File in, out;
    // Leaves the input just behind its header, so the loop below copies the old records and the
    // output gets a header of its own.
    if (!StartRewrite(m, in, out)) return FinishRewrite(m, in, out);
    // The new picks go in front and are not compared with the old ones, which makes this call
    // cheaper than PikAppendPickFile. If a pick is then there twice, the reader keeps the first it
    // meets, which is the new one.
    ForEach<PICK>(plstUnassociated,
                  [&](PICK* p) { return (m.ulStatus = WriteUnassociatedPick(m.pszFile, m.pfOut, p)) == 0; });
    if (m.ulStatus == 0) {
        std::vector<unsigned char> buf;
        try {
            buf.resize(kCopyChunk);
        } catch (const std::bad_alloc&) {
            PIK_FAIL_ALLOC(m.ulStatus);
        }
        while (m.ulStatus == 0) {
            // The old records are copied as plain bytes with their tags, whatever byte order each
            // one has; the reader sorts that out tag by tag.
            const size_t n = std::fread(buf.data(), 1, buf.size(), m.pfIn);
            if (n > 0 && std::fwrite(buf.data(), 1, n, m.pfOut) != n) PIK_FAIL(m.ulStatus, ERR_WRITE, 0, "%s", m.pszFile);
            // A short read is either the end of the file or an error, and ferror tells which.
            if (n < buf.size()) {
                if (std::ferror(m.pfIn) && m.ulStatus == 0) PIK_FAIL(m.ulStatus, ERR_READ, 0, "%s", m.input.c_str());
                break;
            }
        }
    }
    return FinishRewrite(m, in, out);
}

extern "C" QEL_API ULONG PikScanPickFile(PCSZ pszFile, LST** pplstIndex)
{
    ULONG ulStatus = 0;
    const char* pszName = pszFile ? pszFile : "";
    qel::File f(pszFile ? OpenForReading(pszFile) : nullptr);
    if (!f) {
        PIK_FAIL(ulStatus, ERR_OPEN, 0, "%s", pszName);
        return ulStatus;
    }
    FILE* pf = f.get();
    const uint64_t cbFile = FileSize(pf);
    TAG tag;
    if (TagReadTag(pf, &tag) != 0 || tag.usType != PIK_TAG_HEADER) {
        PIK_FAIL(ulStatus, ERR_FORMAT, 0, "%s", pszName);
        return ulStatus;
    }
    // Steps forward by cb bytes that the file must hold.
    auto skip = [&](uint64_t cb) {
        // Compared before the seek, because seeking beyond the end would succeed and a cut file
        // would pass for a complete one.
        const uint64_t pos = Position(pf);
        if (pos > cbFile || cb > cbFile - pos) {
            PIK_FAIL(ulStatus, ERR_FORMAT, 0, "%s", pszName);
            return false;
        }
        if (cb && fseeko(pf, off_t(cb), SEEK_CUR) != 0) {
            PIK_FAIL(ulStatus, ERR_READ, 0, "%s", pszName);
            return false;
        }
        return true;
    };
    for (;;) {
        const ULONG rc = TagReadTag(pf, &tag);
        if (rc == TAG_ERR_READ) break;
        if (rc) {
            PIK_FAIL(ulStatus, ERR_FORMAT, 0, "%s", pszName);
            break;
        }
        // Goes by the block, so stations and models are passed over together with their parts in
        // one step.
        if (tag.usType != PIK_TAG_EVENTA) {
            if (!skip(tag.ulWord2)) break;
            continue;
        }
        // Not converted, since only the name is used and text does not depend on the byte order.
        EVENTA a;
        if (std::fread(&a, 1, sizeof a, pf) != sizeof a) {
            PIK_FAIL(ulStatus, ERR_READ, 0, "%s", pszName);
            break;
        }
        // A block length below the size of the record would make the subtraction at the end of the
        // loop wrap. The value 0 is let through and handled there.
        if (tag.ulWord2 != 0 && tag.ulWord2 < sizeof(EVENTA)) {
            PIK_FAIL(ulStatus, ERR_FORMAT, 0, "%s", pszName);
            break;
        }
        if (pplstIndex) {
            EVENTINDEX* pei = NewRecord<EVENTINDEX>();
            if (!pei) {
                PIK_FAIL(ulStatus, ERR_MALLOC, 0, "%s:%u", qel::BaseName(__FILE__), (unsigned)__LINE__);
                break;
            }
            // At most 50 characters of the name go into the index entry.
            std::string_view name = FieldText(a.Name, 50);
            std::memcpy(pei->szName, name.data(), name.size());
            // The position is now behind the event's data, so taking off the data and the tag
            // gives the start of the tag. For a tag at 4096 the result is 4096, which
            // PikReadPickFile seeks to and reads as its first tag.
            pei->ulOffset = ULONG(Position(pf) - sizeof(EVENTA) - kTagBytes);
            if (!Append(pplstIndex, pei)) {
                MemFreeMem_(pei);
                PIK_FAIL(ulStatus, ERR_MALLOC, 0, "%s:%u", qel::BaseName(__FILE__), (unsigned)__LINE__);
                break;
            }
        }
        // Without a block length there is no way to tell where this event ends, so the scan stops
        // here, with the event in the index and no error.
        if (tag.ulWord2 == 0) break;
        if (!skip(uint64_t(tag.ulWord2) - sizeof(EVENTA))) break;
    }
    return ulStatus;
}

extern "C" QEL_API void PikFreeLists(LST** pplstUnassociated, LST** pplstStations, LST** pplstModels,
                                    LST** pplstEvents)
{
    // Each argument may be null, and each list variable is null afterwards. Stations go before the
    // events whose picks point to them, which is harmless because freeing an event does not follow
    // those links.
    FreeList<PICK>(pplstUnassociated, FreeBlock);
    FreeList<STNLOC>(pplstStations, FreeStation);
    FreeList<CRUSTALMODEL>(pplstModels, FreeModel);
    FreeList<EVENT>(pplstEvents, FreeEvent);
}
