// Tracked memory: blocks, guards, limits, reports, strings, 32-bit references, threads.
#include "qelbase.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Exercises the tracked allocator through its public calls and checks three things after them: the
// returned memory, the byte and block counters, and the reports it raises. The fixture routes
// reports through CollectReport into gReports, and TakeReports hands them to a test and empties
// the list, so each check sees just what was raised since the last one. SetUp records the counters
// before a test body runs and TearDown compares them, so a test has to free what it allocates.
// Tests of fatal limits run in a child process and read its stderr instead.
std::mutex gReportsLock;
std::vector<std::string> gReports;

// Installed by SetUp as the report callback. The allocator can be called from several threads at
// once, as in ManyThreadsKeepTheChainSound, so the list is changed under the lock, and a null text
// is stored as an empty string.
void CollectReport(ULONG, PCSZ pszText)
{
    std::lock_guard<std::mutex> l(gReportsLock);
    gReports.emplace_back(pszText ? pszText : "");
}

// Used inside the death tests: the child process cannot hand gReports back to its parent, while
// EXPECT_EXIT matches its pattern against the child's stderr.
void ReportToStderr(ULONG, PCSZ pszText) { std::fprintf(stderr, "%s\n", pszText ? pszText : ""); }

class Memory : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters. The callback and the limits are set first, reports left over from
        // earlier are then dropped, and the baseline is read last so that anything allocated
        // during setup is not counted against the test.
        BaseInit();
        ErrInitialize(ERRTYPE_REPORT, "test", &CollectReport);
        // At most 10000000 bytes and 10000 blocks. With TRUE as the last argument, going over a
        // limit ends the process; with FALSE it is reported and the allocation goes on.
        MemSetLimits(10000000, 10000, TRUE);
        TakeReports();
        MemQueryStatus(&bytes0_, &blocks0_);
    }
    void TearDown() override
    {
        // A block the test forgot shows up here as a difference in both counters. The limits are
        // put back because several tests raise or lower them and they outlive the fixture object.
        ULONG bytes, blocks;
        MemQueryStatus(&bytes, &blocks);
        EXPECT_EQ(bytes, bytes0_);
        EXPECT_EQ(blocks, blocks0_);
        MemSetLimits(10000000, 10000, TRUE);
    }
    static std::vector<std::string> TakeReports()
    {
        std::lock_guard<std::mutex> l(gReportsLock);
        // The exchange moves the list out and leaves an empty one in a single step under the lock,
        // so a report arriving at the same time lands in either this batch or the next.
        return std::exchange(gReports, {});
    }
    static std::string Dump()
    {
        // MemDumpMemory writes to a stdio stream, so the text goes through a temporary file that
        // is rewound and read back in chunks of up to 255 characters. The file disappears when it
        // is closed.
        FILE* pf = std::tmpfile();
        EXPECT_TRUE(MemDumpMemory(pf));
        std::rewind(pf);
        std::string s;
        char buf[256];
        while (std::fgets(buf, sizeof buf, pf)) s += buf;
        std::fclose(pf);
        return s;
    }
    ULONG bytes0_ = 0, blocks0_ = 0;
};

// Tells whether p can be expressed as a 32-bit reference and survives the round trip. An address
// equal to the region's base is refused, since its distance of 0 would look like the null
// reference.
bool InRegion(const void* p)
{
    if (!p) return false;
#if UINTPTR_MAX > 0xFFFFFFFFu
    // For an address below the base this unsigned subtraction wraps to a huge value, which is
    // harmless as the tests that follow reject it. They come before MemRefFromPtr because that
    // call ends the process for an address outside the region.
    uintptr_t d = uintptr_t(p) - uintptr_t(pbMemRegionBase);
    return pbMemRegionBase && uintptr_t(p) > uintptr_t(pbMemRegionBase) && d <= 0xFFFFFFFFu &&
           MemPtrFromRef(MemRefFromPtr(p)) == p;
#else
    return MemPtrFromRef(MemRefFromPtr(p)) == p;
#endif
}

TEST_F(Memory, ZeroByteBlockIsValidAndSized25)
{
    void* p = MemAllocMem(0);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(InRegion(p));
    // Each block costs 25 bytes beyond the request: 24 in front of the caller's pointer and one
    // guard byte behind the data. A request for 0 bytes therefore counts as 25, while a null
    // pointer has size 0.
    EXPECT_EQ(MemQueryBlockSize(p), 25u);
    EXPECT_EQ(MemQueryBlockSize(nullptr), 0u);
    EXPECT_EQ(MemQueryMemoryAllocated(), bytes0_ + 25);
    MemFreeMem_(p);
    EXPECT_TRUE(TakeReports().empty());
}

TEST_F(Memory, BlocksAreZeroedAlignedAndCounted)
{
    // The nine sizes add up to 2344928 bytes, or 2345153 with 25 extra for each, which stays under
    // the fatal limit of 10000000 set by SetUp.
    const ULONG sizes[] = {1, 15, 16, 100, 700, 4096, 40000, 300000, 2000000};
    std::vector<unsigned char*> ps;
    ULONG total = 0;
    for (ULONG cb : sizes) {
        auto* p = static_cast<unsigned char*>(MemAllocMem(cb));
        ASSERT_NE(p, nullptr) << cb;
        EXPECT_TRUE(InRegion(p)) << cb;
        EXPECT_EQ(uintptr_t(p) % 16, 0u) << cb;
        for (ULONG i = 0; i < cb; ++i) ASSERT_EQ(p[i], 0) << cb << " at " << i;
        EXPECT_EQ(MemQueryBlockSize(p), cb + 25);
        // The fill comes after the zero check and covers exactly cb bytes. It stops just short of
        // the bottom guard at p[cb], so the later MemCheckMemory must find nothing to report.
        std::memset(p, 0xA5, cb);
        ps.push_back(p);
        total += cb + 25;
    }
    ULONG bytes, blocks;
    EXPECT_EQ(MemQueryStatus(&bytes, &blocks), 0u);
    EXPECT_EQ(bytes, bytes0_ + total);
    EXPECT_EQ(blocks, blocks0_ + ULONG(ps.size()));
    EXPECT_TRUE(MemCheckMemory());
    for (auto* p : ps) MemFreeMem_(p);
    EXPECT_TRUE(TakeReports().empty());
}

TEST_F(Memory, ReusedBlocksAreZeroAgain)
{
    // stray: bytes written past the bottom guard that still lie in the block's slot; the next
    // block there, a little larger, must not see them
    for (ULONG cb : {200u, 60000u}) {
        // With cb 200 the guard is p[200] and the stray bytes are p[201] to p[206]. The next block
        // asks for 206 bytes, so p[201] to p[205] fall into its data and p[206] becomes its guard.
        // Clearing just the 200 bytes of the old request would leave 0xEE visible.
        const ULONG stray = 6;
        auto* p = static_cast<unsigned char*>(MemAllocMem(cb));
        ASSERT_NE(p, nullptr);
        std::memset(p, 0xEE, cb);
        std::memset(p + cb + 1, 0xEE, stray);
        MemFreeMem_(p);
        // The guard byte itself was skipped by the second memset, so freeing raises no report.
        EXPECT_TRUE(TakeReports().empty());
        auto* q = static_cast<unsigned char*>(MemAllocMem(cb + stray));
        ASSERT_NE(q, nullptr);
        // Getting the same address back is what gives the zero check below its meaning: a block
        // from fresh memory would be zero anyway.
        EXPECT_EQ(q, p) << "freed memory is reused";
        for (ULONG i = 0; i < cb + stray; ++i) ASSERT_EQ(q[i], 0) << cb << " at " << i;
        MemFreeMem_(q);
    }
}

TEST_F(Memory, PagesFreedByOneSizeServeAnother)
{
    MemSetLimits(0xFFFFFFFFu, 0xFFFFFFFFu, TRUE);
    std::vector<unsigned char*> ps;
    // Each pass frees all its blocks before the next size starts, so later sizes can be served
    // from memory that still held 0xFF. The last pass returns to 100 bytes after the other sizes
    // have been through.
    for (ULONG cb : {100u, 300u, 40000u, 2000u, 100u}) {
        for (int i = 0; i < 3000; ++i) {
            auto* p = static_cast<unsigned char*>(MemAllocMem(cb));
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(std::find_if(p, p + cb, [](unsigned char c) { return c != 0; }), p + cb) << cb;
            std::memset(p, 0xFF, cb);
            ps.push_back(p);
            // The break comes after push_back, so the 40000-byte pass makes 101 blocks, about 4
            // MB, where the other sizes make 3000.
            if (cb > 10000 && i == 100) break;
        }
        // Once sorted, a pointer handed out twice would sit next to its twin, which a single pass
        // of adjacent_find detects.
        std::sort(ps.begin(), ps.end());
        EXPECT_EQ(std::adjacent_find(ps.begin(), ps.end()), ps.end()) << "a block handed out twice";
        for (auto* p : ps) MemFreeMem_(p);
        ps.clear();
    }
    EXPECT_TRUE(TakeReports().empty());
}

// Takes the second field of /proc/self/statm, the resident page count, and converts it with 4096
// bytes a page: 256 pages give 1.0. When the file cannot be opened or parsed the result is 0.
double ResidentMiB()
{
    long pages = 0, resident = 0;
    if (FILE* pf = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(pf, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(pf);
    }
    return double(resident) * 4096.0 / (1024.0 * 1024.0);
}

TEST_F(Memory, LargeBlocksCostOnlyWhatIsTouchedAndGoBackWhenFreed)
{
    // The 64 MiB block is 67108864 bytes, well over the limit from SetUp, which would end the
    // process here.
    MemSetLimits(0xFFFFFFFFu, 0xFFFFFFFFu, TRUE);
    const ULONG cb = 64u << 20;
    for (int round = 0; round < 2; ++round) {
        const double before = ResidentMiB();
        auto* p = static_cast<unsigned char*>(MemAllocMem(cb));
        ASSERT_NE(p, nullptr);
        // Measured before any byte of the block is read or written, since touching its pages could
        // raise the resident size and hide whether the allocation itself did so.
        EXPECT_LT(ResidentMiB() - before, 16.0) << "round " << round;
        // One read per 4096 bytes samples the block cheaply. In the second round it also shows
        // that the 0x77 fill of the first round does not come back.
        for (ULONG i = 0; i < cb; i += 4096) ASSERT_EQ(p[i], 0) << i;
        EXPECT_EQ(p[cb - 1], 0);
        std::memset(p, 0x77, cb);
        const double touched = ResidentMiB();
        MemFreeMem_(p);
        // The fill has made the whole 64 MiB resident, so more than 48 MiB must drop away on
        // freeing. The slack allows for other changes in the process between the two readings.
        EXPECT_GT(touched - ResidentMiB(), 48.0) << "round " << round;
    }
    EXPECT_TRUE(TakeReports().empty());
}

TEST_F(Memory, DumpListsBlocksInChainOrder)
{
    void* a = MemAllocMem_(10, 99, "/src/base/memory.c");
    // 70005 does not fit 16 bits and is kept as 70005 - 65536 = 4469.
    void* b = MemAllocMem_(3, 70000 + 5, "ab.c");  // the line keeps its low 16 bits
    const std::string dump = Dump();
    char la[128], lb[128];
    // A dump line holds the running number, the block's start 24 bytes before the caller's
    // pointer, the file name, the line and the full size. The name loses its directory and is cut
    // to six characters, so memory.c shows as memory, while ab.c is padded on the left. The sizes
    // are 10 + 25 = 35 and 3 + 25 = 28.
    std::snprintf(la, sizeof la, "%5lu. %p memory - 99: 35\n", (unsigned long)blocks0_ + 1,
                  static_cast<void*>(static_cast<char*>(a) - 24));
    std::snprintf(lb, sizeof lb, "%5lu. %p   ab.c - %hu: 28\n", (unsigned long)blocks0_ + 2,
                  static_cast<void*>(static_cast<char*>(b) - 24), (unsigned short)(70005 & 0xFFFF));
    // Searching for both lines joined together proves that they are adjacent and in order of
    // allocation, whatever blocks were listed before them.
    EXPECT_NE(dump.find(std::string(la) + lb), std::string::npos) << dump;
    EXPECT_FALSE(MemDumpMemory(nullptr));
    MemFreeMem_(a);
    MemFreeMem_(b);
}

TEST_F(Memory, BlocksOfAnEndedThreadStayListedCountedAndFreeable)
{
    void* pMain = MemAllocMem_(1, 11, "main.c");
    void* pThread = nullptr;
    // Joining at once means that the thread has ended before its block is looked at, and that
    // pThread can be read without a lock.
    std::thread([&] { pThread = MemAllocMem_(2, 22, "thread.c"); }).join();
    ASSERT_NE(pThread, nullptr);
    ULONG bytes, blocks;
    MemQueryStatus(&bytes, &blocks);
    // One byte and two bytes, each with 25 extra, give 26 and 27. The main thread then sees, lists
    // and frees a block it did not allocate.
    EXPECT_EQ(bytes, bytes0_ + 26 + 27);
    EXPECT_EQ(blocks, blocks0_ + 2);
    const std::string dump = Dump();
    EXPECT_NE(dump.find(" main.c - 11: 26\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("thread - 22: 27\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find(std::to_string(blocks0_ + 2) + ". "), std::string::npos) << "numbered on: " << dump;
    EXPECT_EQ(MemQueryBlockSize(pThread), 27u);
    MemFreeMem_(pThread);
    MemFreeMem_(pMain);
    EXPECT_TRUE(TakeReports().empty());
}

TEST_F(Memory, GuardsAreCheckedAndTheBlockStillFreed)
{
    // For 10 bytes of data, offset 10 is the first byte behind them and offset -1 the last byte of
    // the 24 in front. The expected file name is again the first six characters, so guard.cpp
    // appears as "guard.".
    struct Case {
        LONG offset;  // relative to the caller's pointer of a 10-byte block
        const char* text;
    } cases[] = {
        {10, "Bottom guard corrupt. Allocated: guard.:7"},
        {-1, "Top guard corrupt. Allocated: guard.:7"},
    };
    for (const Case& c : cases) {
        auto* p = static_cast<unsigned char*>(MemAllocMem_(10, 7, "dir/guard.cpp"));
        ASSERT_NE(p, nullptr);
        // Flipping all bits changes the guard whatever its value is. The damage is left in place,
        // so the check, the size query and the free each report it once, and each still does its
        // work.
        p[c.offset] ^= 0xFF;
        EXPECT_TRUE(MemCheckMemory());
        EXPECT_EQ(TakeReports(), std::vector<std::string>{c.text});
        EXPECT_EQ(MemQueryBlockSize(p), 35u);
        EXPECT_EQ(TakeReports(), std::vector<std::string>{c.text});
        MemFreeMem_(p);
        EXPECT_EQ(TakeReports(), std::vector<std::string>{c.text});
    }
}

TEST_F(Memory, SizeBeyondTheTotalIsReportedWithoutTouchingOtherMemory)
{
    auto* p = static_cast<unsigned char*>(MemAllocMem_(10, 8, "size.c"));
    ASSERT_NE(p, nullptr);
    ULONG ulSize;
    // The block's full size is stored in the first four bytes of the 24 in front of the data. With
    // 0x7FFFFFF0 there, a bottom guard looked up from the size would lie almost 2 GiB further on,
    // so the size has to be rejected before it is used.
    std::memcpy(&ulSize, p - 24, 4);
    ULONG ulBad = 0x7FFFFFF0u;
    std::memcpy(p - 24, &ulBad, 4);
    EXPECT_TRUE(MemCheckMemory());
    EXPECT_EQ(TakeReports(), std::vector<std::string>{"Size invalid. Allocated: size.c:8"});
    // The true size goes back before the free, which then has nothing to report and lowers the
    // counters by the right amount.
    std::memcpy(p - 24, &ulSize, 4);
    MemFreeMem_(p);
    EXPECT_TRUE(TakeReports().empty());
}

TEST_F(Memory, BadFreesChangeNothing)
{
    ::testing::internal::CaptureStderr();
    // A null pointer is announced directly on stderr and not through the report callback, hence
    // the capture.
    MemFreeMem_(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Warning! Tried to free NULL pointer.\n");

    // This block stays allocated during the bad frees, so the MemCheckMemory at the end still has
    // a chain with something in it to verify.
    void* keep = MemAllocMem(16);
    void* p = MemAllocMem(16);
    MemFreeMem_(p);
    TakeReports();
    MemFreeMem_(p);  // twice
    auto reports = TakeReports();
    ASSERT_FALSE(reports.empty());
    // The second free may raise more than one report, so just the last one is examined.
    EXPECT_NE(reports.back().find("not in chain"), std::string::npos) << reports.back();

    // The pointer passed is 16-byte aligned like a real one, and the 24 bytes in front of it begin
    // at local + 8, so whatever is read there still belongs to this array.
    alignas(16) unsigned char local[64] = {};
    MemFreeMem_(local + 32);  // not from the allocator
    reports = TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("no block"), std::string::npos) << reports[0];

    EXPECT_TRUE(MemCheckMemory());
    EXPECT_TRUE(TakeReports().empty());
    MemFreeMem_(keep);
}

TEST_F(Memory, LimitsReportAndGoOnWhenNotFatal)
{
    // The limits sit just above the baseline. The first block takes 80 + 25 = 105 bytes and breaks
    // the byte limit of 100, while one block against a limit of one is still allowed. The second
    // adds 26, giving 131 bytes and two blocks, so both limits are reported, bytes first.
    MemSetLimits(bytes0_ + 100, blocks0_ + 1, FALSE);
    void* p = MemAllocMem(80);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(TakeReports(), std::vector<std::string>{"Exceeded MaxAmountMemoryAllowed " +
                                                      std::to_string(bytes0_ + 105) + " > " +
                                                      std::to_string(bytes0_ + 100)});
    void* q = MemAllocMem(1);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(TakeReports(), (std::vector<std::string>{
                                 "Exceeded MaxAmountMemoryAllowed " + std::to_string(bytes0_ + 131) +
                                     " > " + std::to_string(bytes0_ + 100),
                                 "Exceeded MaxNumBlocksAllowed " + std::to_string(blocks0_ + 2) + " > " +
                                     std::to_string(blocks0_ + 1)}));
    MemFreeMem_(p);
    MemFreeMem_(q);

    BaseSetVerbosity(0);  // reports follow the verbosity mask
    p = MemAllocMem(200);
    EXPECT_NE(p, nullptr);
    EXPECT_TRUE(TakeReports().empty());
    MemFreeMem_(p);
    // TearDown restores the limits but not the verbosity, so the test sets a nonzero mask itself.
    BaseSetVerbosity(0xE000);
}

TEST_F(Memory, OversizedRequestFailsLikeTheSystemAllocator)
{
    MemSetLimits(0xFFFFFFFFu, 0xFFFFFFFFu, FALSE);
    // The first value is 2^32 - 11, and with 25 added it would wrap to 14 in 32 bits, a tiny block
    // for a huge request. The second still fits after the addition, at 0xFFFFFF19, but not in the
    // region. Both must return null.
    for (ULONG cb : {0xFFFFFFFFu - 10, 0xFFFFFF00u}) {  // block size past 32 bits; past the region
        EXPECT_EQ(MemAllocMem(cb), nullptr);
        auto reports = TakeReports();
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), "A NULL pointer was detected.");
    }
}

using MemoryDeathTest = Memory;

TEST_F(MemoryDeathTest, LimitExceededEndsTheProcessWhenFatal)
{
    // The "threadsafe" style runs the test again in a new process instead of continuing in a
    // forked copy. A style given through the environment takes precedence.
    if (!std::getenv("GTEST_DEATH_TEST_STYLE")) GTEST_FLAG_SET(death_test_style, "threadsafe");  // "fast" under an emulator
    EXPECT_EXIT(
        {
            ErrInitialize(ERRTYPE_REPORT, "test", &ReportToStderr);
            MemSetLimits(MemQueryMemoryAllocated() + 100, 10000, TRUE);
            MemAllocMem(80);
        },
        ::testing::ExitedWithCode(1), "Exceeded MaxAmountMemoryAllowed");
    // Starting at the current count, the loop brings the total to 10001 blocks. At 26 bytes each
    // that is far below the byte limit, so the block limit strikes first. Reaching "still alive"
    // would make the exit check fail.
    EXPECT_EXIT(
        {
            ErrInitialize(ERRTYPE_REPORT, "test", &ReportToStderr);
            ULONG blocks;
            MemQueryStatus(nullptr, &blocks);
            for (ULONG i = blocks; i < 10001; ++i) MemAllocMem(1);
            std::fprintf(stderr, "still alive\n");
        },
        ::testing::ExitedWithCode(1), "Exceeded MaxNumBlocksAllowed 10001 > 10000");
}

TEST_F(Memory, StringFunctions)
{
    EXPECT_EQ(MemAllocString(nullptr), nullptr);
    ULONG blocks;
    MemQueryStatus(nullptr, &blocks);
    EXPECT_EQ(blocks, blocks0_);

    PSZ psz = MemAllocString("hello");
    ASSERT_NE(psz, nullptr);
    EXPECT_STREQ(psz, "hello");
    EXPECT_EQ(MemQueryBlockSize(psz), 6u + 25u);

    PSZ pszNew = MemAllocString("world");
    PSZ held = psz;
    // MemFreeStringSet frees the old string and stores the given pointer itself, so ownership of
    // pszNew passes to held. Setting the same pointer again must not free it, or held would
    // dangle.
    EXPECT_EQ(MemFreeStringSet(&held, pszNew), pszNew);
    EXPECT_EQ(held, pszNew);  // the pointer itself, not a copy
    MemQueryStatus(nullptr, &blocks);
    EXPECT_EQ(blocks, blocks0_ + 1);  // "hello" went
    EXPECT_EQ(MemFreeStringSet(&held, held), pszNew);  // setting the held string keeps it
    EXPECT_STREQ(held, "world");

    // The source lies inside the string being replaced, so freeing first would copy from released
    // memory. As old and new exist side by side for a moment, their addresses must differ.
    EXPECT_STREQ(MemFreeStringAlloc(&held, held + 2), "rld");  // the copy is made first
    EXPECT_NE(held, pszNew);
    EXPECT_EQ(MemFreeStringAlloc(&held, nullptr), nullptr);
    EXPECT_EQ(held, nullptr);
    MemFreeString_(nullptr);
    EXPECT_TRUE(TakeReports().empty());

    // The same on a 32-bit field of a record.
    struct REC {
        ULONG ulId;
        Ptr32<char> pszName;
    };
    // MemAllocMem returns zeroed memory, so pszName starts as a null reference and the first
    // MemFreeStringAlloc finds no old string to free.
    REC* prec = static_cast<REC*>(MemAllocMem(sizeof(REC)));
    MemFreeStringAlloc(&prec->pszName, "name");
    EXPECT_STREQ(prec->pszName, "name");
    EXPECT_NE(prec->pszName.Ref(), 0u);
    MemFreeStringSet(&prec->pszName, MemAllocString("other"));
    EXPECT_STREQ(prec->pszName, "other");
    // Freeing the record does not free the string it refers to, so the field is cleared first;
    // otherwise TearDown would count one block too many.
    MemFreeStringSet(&prec->pszName, nullptr);
    EXPECT_EQ(prec->pszName.Ref(), 0u);
    MemFreeMem_(prec);
}

// A record as it is stored in files: its links are 32-bit references.
struct NODE {
    ULONG ulId;
    Ptr32<NODE> pnodeNext;
    Ptr32<char> pszName;
    Ptr32<void> pvData;
};
// The record is written and read as raw bytes, which needs a trivially copyable type, and its size
// must be 4 + 4 + 4 + 4 = 16 whatever the width of a native pointer.
static_assert(sizeof(NODE) == 16 && std::is_standard_layout_v<NODE> && std::is_trivially_copyable_v<NODE>);

TEST_F(Memory, RecordsWithReferencesLinkAgainAfterAFileRoundTrip)
{
    const int n = 4;
    NODE* apnode[n];
    for (int i = 0; i < n; ++i) {
        apnode[i] = static_cast<NODE*>(MemAllocMem(sizeof(NODE)));
        ASSERT_NE(apnode[i], nullptr);
        apnode[i]->ulId = ULONG(100 + i);
        apnode[i]->pszName = MemAllocString(("node" + std::to_string(i)).c_str());
    }
    for (int i = 0; i + 1 < n; ++i) apnode[i]->pnodeNext = apnode[i + 1];
    apnode[n - 1]->pnodeNext = nullptr;
    // A second reference to the name block of node 0. It owns nothing: the cleanup frees that
    // block once, through pszName.
    apnode[0]->pvData = apnode[0]->pszName;
    EXPECT_EQ(apnode[0]->pnodeNext->ulId, 101u);
    EXPECT_EQ((*apnode[1]->pnodeNext).ulId, 102u);
    EXPECT_TRUE(apnode[0]->pnodeNext == apnode[1]);
    EXPECT_TRUE(apnode[n - 1]->pnodeNext == nullptr);
    EXPECT_EQ(apnode[1]->pnodeNext.Ref(), MemRefFromPtr(apnode[2]));
    EXPECT_EQ(Ptr32<NODE>::FromRef(MemRefFromPtr(apnode[3])).get(), apnode[3]);

    FILE* pf = std::tmpfile();
    ASSERT_NE(pf, nullptr);
    for (NODE* p : apnode) ASSERT_EQ(std::fwrite(p, sizeof(NODE), 1, pf), 1u);
    std::rewind(pf);
    // The copies live on the stack while the original blocks stay allocated, which is why the
    // references in them can still be resolved.
    NODE anode[n];
    ASSERT_EQ(std::fread(anode, sizeof(NODE), n, pf), size_t(n));
    std::fclose(pf);

    // Following the references read back reaches the same blocks.
    const NODE* p = &anode[0];
    for (int i = 1; i < n; ++i) {
        ASSERT_TRUE(p->pnodeNext);
        EXPECT_EQ(static_cast<NODE*>(p->pnodeNext), apnode[i]);
        EXPECT_EQ(p->pnodeNext->ulId, ULONG(100 + i));
        EXPECT_EQ(std::string(p->pnodeNext->pszName), "node" + std::to_string(i));
        // Moves to the next copy rather than to the live block, so each link followed is one that
        // came back from the file. Copy 0 leads to block 1, copy 1 to block 2, and copy 3 ends the
        // list.
        p = &anode[i];
    }
    EXPECT_FALSE(anode[n - 1].pnodeNext);
    EXPECT_EQ(anode[0].pvData.get(), static_cast<void*>(apnode[0]->pszName.get()));

    for (NODE* q : apnode) {
        MemFreeString_(q->pszName);
        MemFreeMem_(q);
    }
}

TEST_F(MemoryDeathTest, ReferenceToAnAddressOutsideTheRegionEndsTheProcess)
{
    if (!std::getenv("GTEST_DEATH_TEST_STYLE")) GTEST_FLAG_SET(death_test_style, "threadsafe");  // "fast" under an emulator
    EXPECT_EQ(MemRefFromPtr(nullptr), 0u);
    EXPECT_EQ(MemPtrFromRef(0), nullptr);
#if UINTPTR_MAX > 0xFFFFFFFFu
    // A variable with static storage is not taken from the allocator, so its address has no valid
    // reference. Both the assignment to a Ptr32 and the direct conversion must end the process.
    static int outside;
    EXPECT_DEATH(
        {
            NODE node;
            node.pvData = &outside;
        },
        "memory.cpp:[0-9]+: address 0x[0-9a-f]+ is outside the memory region");
    EXPECT_DEATH(MemRefFromPtr(&outside), "outside the memory region");
#endif
}

// Eight threads allocate, check and free for a while; the chain stays sound and the counters
// come back.
TEST_F(Memory, ManyThreadsKeepTheChainSound)
{
    // Up to 3200 live blocks plus those handed over could pass the fatal limits of SetUp,
    // depending on how the threads interleave.
    MemSetLimits(0xFFFFFFFFu, 0xFFFFFFFFu, TRUE);
    std::atomic<bool> fStop{false};
    std::atomic<int> failures{0};
    // Blocks handed from one thread to another, which frees them.
    std::mutex handOffLock;
    std::vector<std::pair<unsigned char*, ULONG>> handOff;
    // Verifies the pattern written by the worker: each 61st byte holds the low 8 bits of size plus
    // offset. For 300 bytes, offset 0 holds 300 - 256 = 44 and offset 61 holds 105. Overlapping
    // blocks of different sizes would disturb it.
    auto check = [&](unsigned char* p, ULONG cb) {
        for (ULONG k = 0; k < cb; k += 61)
            if (p[k] != (unsigned char)(cb + k)) ++failures;
    };
    // Each thread has its own generator and a fixed seed, 1234 to 1241, so no lock is needed for
    // random numbers. The interleaving still differs from run to run.
    auto worker = [&](unsigned seed) {
        std::mt19937 rng(seed);
        std::vector<std::pair<unsigned char*, ULONG>> live;
        // Takes block i out by moving the last one into its place, then either hands it over, one
        // time in eight, or frees it, sometimes along with a block from the shared list. That one
        // may also be a block this thread put there earlier.
        auto release = [&](size_t i) {
            std::pair<unsigned char*, ULONG> mine = live[i], theirs{nullptr, 0};
            live[i] = live.back();
            live.pop_back();
            {
                std::lock_guard<std::mutex> l(handOffLock);
                if (rng() % 8 == 0) {
                    handOff.push_back(mine);
                    return;
                }
                if (!handOff.empty() && rng() % 2) {  // and a block of another thread
                    theirs = handOff.back();
                    handOff.pop_back();
                }
            }
            // Runs after the lock is released, so the frees of different threads really overlap. A
            // null entry means that nothing was taken from the list.
            for (auto [p, cb] : {mine, theirs}) {
                if (!p) continue;
                check(p, cb);
                MemFreeMem_(p);
            }
        };
        while (!fStop.load(std::memory_order_relaxed)) {
            // An empty list forces an allocation, which also keeps the modulo in the other branch
            // from dividing by zero; 400 live blocks force a release.
            if (live.size() < 400 && (live.empty() || rng() % 2)) {
                // About one block in 64 has 20000 to 69999 bytes, the others 0 to 1499, so small
                // and large sizes are mixed.
                ULONG cb = rng() % 64 == 0 ? 20000 + rng() % 50000 : rng() % 1500;
                auto* p = static_cast<unsigned char*>(MemAllocMem(cb));
                if (!p) {
                    ++failures;
                    continue;
                }
                for (ULONG k = 0; k < cb; k += 61) {
                    if (p[k] != 0) ++failures;
                    p[k] = (unsigned char)(cb + k);
                }
                live.emplace_back(p, cb);
            } else {
                release(rng() % live.size());
            }
        }
        while (!live.empty()) release(live.size() - 1);
    };
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < 8; ++i) threads.emplace_back(worker, 1234 + i);
    // Fifteen checks 100 ms apart give the workers about 1.5 seconds.
    for (int i = 0; i < 15; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(MemCheckMemory());  // concurrently with the workers
    }
    fStop = true;
    for (auto& t : threads) t.join();
    // Blocks nobody picked up. With all workers joined, the list can be read without its lock.
    for (auto [p, cb] : handOff) {
        check(p, cb);
        MemFreeMem_(p);
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(MemCheckMemory());
    EXPECT_TRUE(TakeReports().empty());
}

}  // namespace
