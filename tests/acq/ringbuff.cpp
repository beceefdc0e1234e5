// X-block ring buffers: sizes, the saved-index flush rule, wrap-around, window extraction,
// a writer and a reader in two processes, a writer killed at random moments, damaged files.
#include "qelacq.h"

#include "base/common.h"
#include "support/rbf_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A block of one second starting at t, its number stamped in the data.
std::vector<UCHAR> Block(double t, ULONG n)
{
    std::vector<UCHAR> b(RNG_BLOCK_SIZE);
    for (size_t i = 72; i < b.size(); ++i) b[i] = UCHAR(n + i);
    qel::StoreBE32(b.data() + 72, n);
    qel::StoreBE64(b.data() + 24, qel::BitsFromDouble(t));
    qel::StoreBE64(b.data() + 56, qel::BitsFromDouble(t + 1.0));
    return b;
}
ULONG BlockNumber(const UCHAR* b) { return qel::LoadBE32(b + 72); }

// A real X-block numbered n, spanning seconds n to n + 1: its reference value X0 is n and its
// differences are drawn from n, so a block put together from two blocks fails the integrity check
// or differs from the block its number names.
std::vector<UCHAR> XBlock(ULONG n)
{
    std::vector<UCHAR> b(XBL_BLOCK_BYTES);
    qel::StoreBE64(b.data() + 24, qel::BitsFromDouble(double(n)));
    qel::StoreBE64(b.data() + 56, qel::BitsFromDouble(double(n) + 1.0));
    LONG x = LONG(n);
    ULONG j = 0;
    bool first = true;
    for (ULONG f = 0; f < XBL_FRAMES; ++f) {
        UCHAR* fr = b.data() + XBL_HEADER_BYTES + 64 * f;
        ULONG ctrl = 0;
        for (ULONG w = f == 0 ? 3 : 1; w < 16; ++w) {
            const ULONG pos = f == 0 ? w - 2 : w;  // frame 0's data words take codes from position 1 on
            ctrl |= 1u << (30 - 2 * pos);
            for (int k = 0; k < 4; ++k, ++j) {
                const int d = int((n * 7 + j * 13) % 61) - 30;
                fr[4 * w + k] = UCHAR(d);
                if (!first) x += d;  // the block's first difference is never applied
                first = false;
            }
        }
        qel::StoreBE32(fr, ctrl);
    }
    qel::StoreBE32(b.data() + XBL_HEADER_BYTES + 4, n);         // X0
    qel::StoreBE32(b.data() + XBL_HEADER_BYTES + 8, ULONG(x));  // Xn
    return b;
}
ULONG XBlockNumber(const UCHAR* b) { return qel::LoadBE32(b + XBL_HEADER_BYTES + 4); }
// Whole: it decodes to its own last value and is byte for byte the block its number names.
bool WholeXBlock(const UCHAR* b)
{
    ULONG c = 0;
    return XblDecompressXBlock(b, &c, nullptr) == 0 && std::memcmp(b, XBlock(XBlockNumber(b)).data(), XBL_BLOCK_BYTES) == 0;
}

class XRing : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("qel-rng-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        path_ = (dir_ / "ring.xrb").string();
        yf_ = static_cast<YFILE*>(MemAllocMem_(sizeof(YFILE), __LINE__, __FILE__));
        qeltest::MakeYFile(yf_);
    }
    void TearDown() override
    {
        YflFree(yf_);
        MemFreeMem_(yf_);
        fs::remove_all(dir_);
    }
    static ULONG SizeFor(ULONG slots) { return (slots + 1) * (RNG_BLOCK_SIZE + 8); }

    // Adds blocks numbered from..to-1, block n starting at second n.
    void Add(HRNG h, ULONG from, ULONG to, BOOL fWrap = TRUE)
    {
        for (ULONG n = from; n < to; ++n) ASSERT_EQ(RngAddXBlock(h, Block(n, n).data(), fWrap), 0u) << n;
    }
    RNGINFO FileInfo()
    {
        HRNG h = nullptr;
        EXPECT_EQ(RngOpenRingBuffer(path_.c_str(), &h), 0u);
        RNGINFO info{};
        YFILE* pyf = nullptr;
        EXPECT_EQ(RngGetRingBufferHeaderInfo(h, &info, &pyf), 0u);
        RngCloseRingBuffer(h);
        return info;
    }
    std::vector<ULONG> Window(HRNG h, double start, double end)
    {
        std::vector<ULONG> got;
        std::vector<UCHAR> b(RNG_BLOCK_SIZE);
        for (ULONG rc = RngExtractXBlockFirst(h, start, end, b.data()); rc == 0;
             rc = RngExtractXBlockNext(h, start, end, b.data()))
            got.push_back(BlockNumber(b.data()));
        return got;
    }

    fs::path dir_;
    std::string path_;
    YFILE* yf_ = nullptr;
};

TEST_F(XRing, SizesGiveSlots)
{
    struct Case {
        ULONG size;
        ULONG rc;
        ULONG capacity;
    } cases[] = {
        {0, 0, 1274},  // the 5 MiB default
        {8224, 0, 1},
        {8223, RNG_ERR_OPEN, 0},
        {4112, RNG_ERR_OPEN, 0},
        {2, RNG_ERR_OPEN, 0},
    };
    for (const Case& c : cases) {
        fs::remove(path_);
        HRNG h = nullptr;
        ASSERT_EQ(RngCreateRingBuffer(path_.c_str(), c.size, yf_, &h), c.rc) << c.size;
        if (c.rc) {
            EXPECT_EQ(h, nullptr);
            EXPECT_FALSE(fs::exists(path_)) << c.size;
            continue;
        }
        RNGINFO info{};
        ASSERT_EQ(RngGetRingBufferHeaderInfo(h, &info, nullptr), 0u);
        EXPECT_EQ(info.ulCapacity, c.capacity);
        EXPECT_EQ(info.ulOldest, c.capacity);
        EXPECT_EQ(info.ulInfoPos, 32u);
        EXPECT_EQ(info.ulBlockPos, info.ulIndexPos + 8 * c.capacity + 16);
        EXPECT_EQ(fs::file_size(path_), c.size ? c.size : RNG_DEFAULT_SIZE);
        RngCloseRingBuffer(h);
        // The record is big-endian on every host.
        std::ifstream in(path_, std::ios::binary);
        UCHAR b[56];
        in.read(reinterpret_cast<char*>(b), sizeof b);
        EXPECT_EQ(qel::LoadBE32(b + 32), 32u);
        EXPECT_EQ(qel::LoadBE32(b + 32 + 12), c.capacity);
    }
}

TEST_F(XRing, IndexReachesTheFileEveryHundredBlocks)
{
    HRNG h = nullptr;
    ASSERT_EQ(RngCreateRingBuffer(path_.c_str(), SizeFor(300), yf_, &h), 0u);
    Add(h, 0, 99);
    EXPECT_EQ(FileInfo().ulNewest, 300u);  // only the blocks are in the file
    std::vector<UCHAR> b(RNG_BLOCK_SIZE);
    ASSERT_EQ(RngGetXBlock(h, 98, b.data()), 0u);
    EXPECT_EQ(BlockNumber(b.data()), 98u);
    Add(h, 99, 100);
    RNGINFO info = FileInfo();
    EXPECT_EQ(info.ulOldest, 0u);
    EXPECT_EQ(info.ulNewest, 99u);

    HRNG r = nullptr;
    ASSERT_EQ(RngOpenRingBuffer(path_.c_str(), &r), 0u);
    REALTIME* index = nullptr;
    ASSERT_EQ(RngGetRingBufferIndex(r, &index), 0u);
    for (ULONG i = 0; i < 100; ++i) ASSERT_EQ(index[i], double(i));
    RngCloseRingBuffer(r);
    RngCloseRingBuffer(h);
}

TEST_F(XRing, FullRingWrapsOnlyWhenAsked)
{
    HRNG h = nullptr;
    ASSERT_EQ(RngCreateRingBuffer(path_.c_str(), SizeFor(5), yf_, &h), 0u);
    Add(h, 0, 5);
    EXPECT_EQ(RngAddXBlock(h, Block(5, 5).data(), FALSE), ULONG(RNG_ERR_FULL));
    Add(h, 5, 7);  // gives up blocks 0 and 1
    RngCloseRingBuffer(h);
    RNGINFO info = FileInfo();
    EXPECT_EQ(info.ulOldest, 2u);
    EXPECT_EQ(info.ulNewest, 1u);

    ASSERT_EQ(RngOpenRingBuffer(path_.c_str(), &h), 0u);
    EXPECT_EQ(Window(h, 0, 100), (std::vector<ULONG>{2, 3, 4, 5, 6}));
    RngCloseRingBuffer(h);

    // Reuse keeps the blocks; a reset empties the ring.
    ASSERT_EQ(RngCreateRingBuffer(path_.c_str(), 0, yf_, &h), 0u);
    RNGINFO again{};
    ASSERT_EQ(RngGetRingBufferHeaderInfo(h, &again, nullptr), 0u);
    EXPECT_EQ(again.ulNewest, 1u);
    RngResetRingBuffer(h);
    RngCloseRingBuffer(h);
    EXPECT_EQ(FileInfo().ulNewest, 5u);
}

TEST_F(XRing, WindowsSelectBlocks)
{
    HRNG h = nullptr;
    ASSERT_EQ(RngCreateRingBuffer(path_.c_str(), SizeFor(50), yf_, &h), 0u);
    Add(h, 0, 70);  // wrapped: blocks 20..69 at seconds 20..69
    RngCloseRingBuffer(h);
    ASSERT_EQ(RngOpenRingBuffer(path_.c_str(), &h), 0u);
    struct Case {
        double start, end;
        std::vector<ULONG> blocks;
    } cases[] = {
        {30.5, 33.0, {30, 31, 32, 33}},  // starts inside block 30
        {30.0, 30.0, {30}},
        {0.0, 21.5, {20, 21}},           // before the oldest
        {68.2, 90.0, {68, 69}},
        {71.0, 80.0, {}},                // after the newest block's end
        {5.0, 10.0, {}},                 // wholly before the oldest block of the wrapped ring
        {5.0, 19.5, {}},
        {45.0, 44.0, {}},                // inverted: the block holding its start starts after its end
    };
    for (const Case& c : cases) EXPECT_EQ(Window(h, c.start, c.end), c.blocks) << c.start << ".." << c.end;
    std::vector<UCHAR> b(RNG_BLOCK_SIZE);
    ASSERT_EQ(RngExtractXBlockFirst(h, 69.5, 99, b.data()), 0u);
    EXPECT_EQ(RngExtractXBlockNext(h, 69.5, 99, b.data()), ULONG(RNG_ERR_NOBLOCK));

    RNGINFO info{};
    YFILE *p1 = nullptr, *p2 = nullptr;
    ASSERT_EQ(RngGetRingBufferHeaderInfo(h, &info, &p1), 0u);
    ASSERT_EQ(RngGetRingBufferHeaderInfo(h, &info, &p2), 0u);
    EXPECT_NE(p1, nullptr);
    EXPECT_EQ(p1, p2);  // cached
    RngCloseRingBuffer(h);
}

// Rings the search walks to their newest slot: a block that starts after the window's end is
// never handed out, whichever slot holds it.
TEST_F(XRing, WindowsBeforeABlockGiveNone)
{
    struct Case {
        std::vector<std::pair<double, double>> blocks;  // start and end of each block, oldest first
        double start, end;
        std::vector<ULONG> got;
    } cases[] = {
        {{{100, 110}}, 50, 60, {}},
        {{{100, 110}}, 50, 100, {0}},
        {{{0, 1}, {1, 2}, {2, 3}, {10, 11}}, 5, 6, {}},  // a gap before the newest block
        {{{0, 1}, {1, 2}, {2, 3}, {10, 11}}, 5, 10, {3}},
        {{{0, 1}, {1, 2}, {2, 3}, {10, 11}}, 2.5, 6, {2}},
    };
    for (const Case& c : cases) {
        fs::remove(path_);
        HRNG h = nullptr;
        ASSERT_EQ(RngCreateRingBuffer(path_.c_str(), SizeFor(8), yf_, &h), 0u);
        for (size_t n = 0; n < c.blocks.size(); ++n) {
            std::vector<UCHAR> b = Block(c.blocks[n].first, ULONG(n));
            qel::StoreBE64(b.data() + 56, qel::BitsFromDouble(c.blocks[n].second));
            ASSERT_EQ(RngAddXBlock(h, b.data(), TRUE), 0u);
        }
        RngCloseRingBuffer(h);
        ASSERT_EQ(RngOpenRingBuffer(path_.c_str(), &h), 0u);
        EXPECT_EQ(Window(h, c.start, c.end), c.got) << c.blocks.size() << " blocks, " << c.start << ".." << c.end;
        RngCloseRingBuffer(h);
    }
}

// A reader opened before the writer overwrites the oldest blocks: the blocks the writer took
// back are passed over, never handed out in their place, and the surviving ones are all found,
// whether the reader loaded its index before the overwrite, after it, or was already walking.
TEST_F(XRing, ReaderPassesOverBlocksTheWriterTookBack)
{
    const ULONG cap = 40;
    enum When { kIndexBefore, kIndexAfter, kWalking };
    struct Case {
        When when;
        ULONG overwrite;  // blocks added after the reader opened: 40 .. 40 + overwrite - 1
        std::vector<ULONG> got;
    } cases[] = {
        {kIndexBefore, 5, {}},
        {kIndexAfter, 5, {}},
        {kWalking, 21, {}},
        {kIndexAfter, 45, {}},  // every block the open saw is gone
    };
    for (ULONG n = 5; n < 40; ++n) cases[0].got.push_back(n), cases[1].got.push_back(n);
    for (ULONG n = 0; n < 40; ++n)
        if (n < 16 || n > 20) cases[2].got.push_back(n);  // the first 16 were read with block 0
    for (const Case& c : cases) {
        fs::remove(path_);
        HRNG hw = nullptr;
        ASSERT_EQ(RngCreateRingBuffer(path_.c_str(), SizeFor(cap), yf_, &hw), 0u);
        Add(hw, 0, cap);
        RngCloseRingBuffer(hw);

        HRNG h = nullptr;
        ASSERT_EQ(RngOpenRingBuffer(path_.c_str(), &h), 0u);
        std::vector<ULONG> got;
        std::vector<UCHAR> b(RNG_BLOCK_SIZE);
        const double start = 0.5, end = cap - 0.5;
        if (c.when == kIndexBefore) {
            ASSERT_EQ(RngGetRingBufferIndex(h, nullptr), 0u);
        }
        if (c.when == kWalking) {
            ASSERT_EQ(RngExtractXBlockFirst(h, start, end, b.data()), 0u);
            got.push_back(BlockNumber(b.data()));
        }
        ASSERT_EQ(RngCreateRingBuffer(path_.c_str(), SizeFor(cap), yf_, &hw), 0u);
        Add(hw, cap, cap + c.overwrite);
        RngCloseRingBuffer(hw);

        ULONG rc = c.when == kWalking ? RngExtractXBlockNext(h, start, end, b.data())
                                      : RngExtractXBlockFirst(h, start, end, b.data());
        for (; rc == 0; rc = RngExtractXBlockNext(h, start, end, b.data())) {
            EXPECT_TRUE(b == Block(BlockNumber(b.data()), BlockNumber(b.data()))) << BlockNumber(b.data());
            got.push_back(BlockNumber(b.data()));
        }
        EXPECT_EQ(rc, ULONG(RNG_ERR_NOBLOCK));
        EXPECT_EQ(got, c.got) << c.when << " " << c.overwrite;
        RngCloseRingBuffer(h);
    }
}

TEST_F(XRing, DamagedFilesAreRejected)
{
    HRNG h = nullptr;
    ASSERT_EQ(RngCreateRingBuffer(path_.c_str(), SizeFor(10), yf_, &h), 0u);
    Add(h, 0, 3);
    RngCloseRingBuffer(h);
    std::ifstream in(path_, std::ios::binary);
    std::vector<UCHAR> good{std::istreambuf_iterator<char>(in), {}};
    in.close();
    struct Case {
        const char* what;
        std::function<void(std::vector<UCHAR>&)> damage;
        ULONG rc;
    } cases[] = {
        {"empty file", [](auto& b) { b.clear(); }, RNG_ERR_NOTRING},
        {"truncated record", [](auto& b) { b.resize(40); }, RNG_ERR_READ},
        {"not tagged", [](auto& b) { b[1] = 0; }, RNG_ERR_NOTRING},
        {"capacity beyond the file", [](auto& b) { qel::StoreBE32(b.data() + 44, 100000); }, RNG_ERR_NOTRING},
        {"capacity 0", [](auto& b) { qel::StoreBE32(b.data() + 44, 0); }, RNG_ERR_NOTRING},
        {"block area outside", [](auto& b) { qel::StoreBE32(b.data() + 40, 0xFFFFFF00u); }, RNG_ERR_NOTRING},
        {"newest outside", [](auto& b) { qel::StoreBE32(b.data() + 52, 11); }, RNG_ERR_NOTRING},
        {"truncated blocks", [](auto& b) { b.resize(b.size() / 2); }, RNG_ERR_NOTRING},
    };
    for (const Case& c : cases) {
        std::vector<UCHAR> b = good;
        c.damage(b);
        std::ofstream(path_, std::ios::binary).write(reinterpret_cast<char*>(b.data()), b.size());
        EXPECT_EQ(RngOpenRingBuffer(path_.c_str(), &h), c.rc) << c.what;
        EXPECT_EQ(h, nullptr);
    }
    EXPECT_EQ(RngOpenRingBuffer((dir_ / "missing").c_str(), &h), ULONG(RNG_ERR_OPEN));
    EXPECT_EQ(RngAddXBlock(nullptr, good.data(), TRUE), ULONG(RNG_ERR_NULL));
    EXPECT_EQ(RngExtractXBlockFirst(nullptr, 0, 1, good.data()), ULONG(RNG_ERR_NULL));
    EXPECT_EQ(RngCloseRingBuffer(nullptr), 0u);
    RngResetRingBuffer(nullptr);
}

// A writer adds blocks while readers in another process open the ring again and again: every
// block an information record announces is there, with the bytes the writer wrote.
TEST_F(XRing, WriterAndReaderProcesses)
{
    // The ring does not wrap here: RngGetXBlock reads a slot as it stands, and a reader that lags
    // a whole lap behind may read one the writer has since taken back (extraction from a wrapping
    // ring is checked by ReadersAtTheOldestEndWhileTheRingWraps).
    const ULONG cap = 1600, total = 1500;
    HRNG hw = nullptr;
    ASSERT_EQ(RngCreateRingBuffer(path_.c_str(), SizeFor(cap), yf_, &hw), 0u);
    pid_t reader = fork();
    if (reader == 0) {
        int bad = 0;
        std::vector<UCHAR> b(RNG_BLOCK_SIZE);
        for (int round = 0; round < 300 && !bad; ++round) {
            HRNG h = nullptr;
            if (RngOpenRingBuffer(path_.c_str(), &h) != 0) _exit(2);
            RNGINFO info{};
            RngGetRingBufferHeaderInfo(h, &info, nullptr);
            if (info.ulNewest != cap) {
                // The newest announced block is whole: its bytes match its own number.
                if (RngGetXBlock(h, info.ulNewest, b.data()) != 0) bad = 3;
                else if (b != Block(BlockNumber(b.data()), BlockNumber(b.data()))) bad = 4;
            }
            RngCloseRingBuffer(h);
        }
        _exit(bad);
    }
    Add(hw, 0, total);
    RngCloseRingBuffer(hw);
    int status = 0;
    waitpid(reader, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A writer killed at random moments leaves a ring whose every announced block is whole, in
// order and still there: a new writer reuses the file, resumes after the newest announced block
// and is killed in turn, a hundred times.
TEST_F(XRing, WriterKilledAtRandomMoments)
{
    const ULONG cap = 50;
    ASSERT_TRUE(WholeXBlock(XBlock(7).data()));
    ASSERT_FALSE(WholeXBlock(Block(7, 7).data()));
    std::mt19937 rng(1234);
    HRNG h0 = nullptr;
    ASSERT_EQ(RngCreateRingBuffer(path_.c_str(), SizeFor(cap), yf_, &h0), 0u);
    RngCloseRingBuffer(h0);
    ULONG torn = 0, disorder = 0, lost = 0, announced = 0;
    LONG newestBefore = -1;  // number of the newest block announced after the previous trial
    // The writer counts its blocks here, so that the kill comes after a random number of them on a
    // fast host and under an emulator alike.
    auto* added = static_cast<std::atomic<ULONG>*>(
        mmap(nullptr, sizeof(std::atomic<ULONG>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(added, MAP_FAILED);
    new (added) std::atomic<ULONG>(0);
    for (int trial = 0; trial < 100; ++trial) {
        *added = 0;
        pid_t w = fork();
        if (w == 0) {
            HRNG h = nullptr;
            if (RngCreateRingBuffer(path_.c_str(), SizeFor(cap), yf_, &h) != 0) _exit(2);
            RNGINFO info{};
            RngGetRingBufferHeaderInfo(h, &info, nullptr);
            ULONG n = 0;
            if (info.ulNewest != cap) {
                std::vector<UCHAR> b(RNG_BLOCK_SIZE);
                RngGetXBlock(h, info.ulNewest, b.data());
                n = XBlockNumber(b.data()) + 1;
            }
            for (;; ++n) {
                RngAddXBlock(h, XBlock(n).data(), TRUE);
                ++*added;
            }
        }
        const ULONG target = rng() % (4 * cap);
        bool ended = false;  // the writer gave up by itself: it could not open the ring
        while (*added < target && !(ended = waitpid(w, nullptr, WNOHANG) == w)) std::this_thread::yield();
        ASSERT_FALSE(ended) << "trial " << trial;
        usleep(rng() % 500);
        kill(w, SIGKILL);
        waitpid(w, nullptr, 0);

        HRNG h = nullptr;
        ASSERT_EQ(RngOpenRingBuffer(path_.c_str(), &h), 0u);
        RNGINFO info{};
        ASSERT_EQ(RngGetRingBufferHeaderInfo(h, &info, nullptr), 0u);
        std::vector<ULONG> got;
        std::vector<UCHAR> b(RNG_BLOCK_SIZE);
        for (ULONG rc = RngExtractXBlockFirst(h, -1.0, 1e12, b.data()); rc == 0;
             rc = RngExtractXBlockNext(h, -1.0, 1e12, b.data())) {
            if (!WholeXBlock(b.data())) {
                ++torn;
                continue;
            }
            if (!got.empty() && XBlockNumber(b.data()) != got.back() + 1) ++disorder;
            got.push_back(XBlockNumber(b.data()));
        }
        RngCloseRingBuffer(h);
        if (info.ulNewest == cap) {
            if (newestBefore >= 0) ++lost;
            continue;
        }
        const ULONG slots = (info.ulNewest + cap - info.ulOldest) % cap + 1;
        announced += slots;
        // Every announced slot was handed out; the newest block is at least the one announced
        // before, and a full ring gives up at most the one slot it is about to overwrite.
        if (got.size() != slots || got.empty() || LONG(got.back()) < newestBefore ||
            got.size() < std::min<ULONG>(got.back() + 1, cap - 1))
            ++lost;
        if (!got.empty()) newestBefore = LONG(got.back());
    }
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(disorder, 0u);
    EXPECT_EQ(lost, 0u);
    munmap(added, sizeof(std::atomic<ULONG>));
    EXPECT_GT(newestBefore, LONG(cap));  // the ring wrapped
    std::printf("100 killed writers: %lu announced blocks checked, newest %ld\n", (unsigned long)announced,
                (long)newestBefore);
}

// The length of the concurrency test in seconds: a full minute in the default build, a few
// seconds under the sanitizers and the cross builds (QEL_XRING_STRESS_SECONDS overrides).
int StressSeconds()
{
    if (const char* p = std::getenv("QEL_XRING_STRESS_SECONDS")) return std::max(1, std::atoi(p));
#if defined(__SANITIZE_ADDRESS__) || defined(__s390x__) || defined(__i386__)
    return 3;
#else
    return 60;
#endif
}

// One writer adds 20,000 blocks a second to a small ring while eight readers extract windows at
// its oldest end, where the writer overwrites: no reader hands out a torn block, a block outside
// its window or out of order, and a block of the window that is not handed out was overwritten.
TEST_F(XRing, ReadersAtTheOldestEndWhileTheRingWraps)
{
    const ULONG cap = 32;
    const int readers = 8, seconds = StressSeconds();
    struct Shared {
        std::atomic<ULONG> written, stop, windows, blocks, passed, torn, disorder, outside, lost, errors;
    };
    auto* sh = static_cast<Shared*>(
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(sh, MAP_FAILED);
    new (sh) Shared{};
    HRNG h0 = nullptr;
    ASSERT_EQ(RngCreateRingBuffer(path_.c_str(), SizeFor(cap), yf_, &h0), 0u);
    RngCloseRingBuffer(h0);

    std::vector<pid_t> kids;
    pid_t w = fork();
    if (w == 0) {
        HRNG h = nullptr;
        if (RngCreateRingBuffer(path_.c_str(), SizeFor(cap), yf_, &h) != 0) _exit(2);
        const auto t0 = std::chrono::steady_clock::now();
        for (ULONG n = 0; !sh->stop; ++n) {
            if (RngAddXBlock(h, XBlock(n).data(), TRUE) != 0) _exit(3);
            sh->written = n + 1;
            if (n % 20 == 19) std::this_thread::sleep_until(t0 + std::chrono::microseconds(50) * (n + 1));
        }
        RngCloseRingBuffer(h);
        _exit(0);
    }
    kids.push_back(w);
    for (int r = 0; r < readers; ++r) {
        pid_t p = fork();
        if (p == 0) {
            std::mt19937 rng(r);
            std::vector<UCHAR> b(RNG_BLOCK_SIZE);
            while (!sh->stop) {
                const ULONG c0 = sh->written;
                if (c0 < 2 * cap) continue;
                // The oldest announced block is at least c0 - cap + 1; all up to c0 - 2 are announced.
                const ULONG w0 = c0 - cap + 1 + rng() % 4, w1 = std::min<ULONG>(w0 + rng() % 8, c0 - 2);
                const double start = w0 + 0.5, end = w1 + 0.5;
                HRNG h = nullptr;
                if (RngOpenRingBuffer(path_.c_str(), &h) != 0) {
                    ++sh->errors;
                    continue;
                }
                std::vector<ULONG> got;
                ULONG rc = RngExtractXBlockFirst(h, start, end, b.data());
                for (; rc == 0; rc = RngExtractXBlockNext(h, start, end, b.data())) {
                    if (!WholeXBlock(b.data())) {
                        ++sh->torn;
                        continue;
                    }
                    const ULONG n = XBlockNumber(b.data());
                    if (n < w0 || n > w1) ++sh->outside;
                    if (!got.empty() && n <= got.back()) ++sh->disorder;
                    got.push_back(n);
                }
                if (rc != RNG_ERR_NOBLOCK) ++sh->errors;
                RngCloseRingBuffer(h);
                // A block of the window not handed out must have been overwritten by now.
                const ULONG c1 = sh->written;
                for (ULONG m = w0; m <= w1; ++m)
                    if (std::find(got.begin(), got.end(), m) == got.end()) {
                        if (c1 < m + cap) ++sh->lost;
                        else ++sh->passed;
                    }
                ++sh->windows;
                sh->blocks += ULONG(got.size());
            }
            _exit(0);
        }
        kids.push_back(p);
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    sh->stop = 1;
    for (pid_t k : kids) {
        int status = 0;
        waitpid(k, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << k;
    }
    std::printf("%d s: %lu blocks written, %lu windows, %lu blocks handed out, %lu overwritten before they "
                "were read\n",
                seconds, (unsigned long)sh->written.load(), (unsigned long)sh->windows.load(),
                (unsigned long)sh->blocks.load(), (unsigned long)sh->passed.load());
    EXPECT_EQ(sh->torn, 0u);
    EXPECT_EQ(sh->outside, 0u);
    EXPECT_EQ(sh->disorder, 0u);
    EXPECT_EQ(sh->lost, 0u);
    EXPECT_EQ(sh->errors, 0u);
    EXPECT_GT(sh->blocks, 0u);
    munmap(sh, sizeof(Shared));
}

}  // namespace
