// X-block ring buffers: sizes, the saved-index flush rule, wrap-around, window extraction,
// a writer and a reader in two processes, a writer killed at random moments, damaged files.
#include "qelacq.h"

#include "base/common.h"
#include "support/rbf_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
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
    // The ring does not wrap here: a reader that lags a whole lap behind may read a slot the
    // writer has since taken back (the killed-writer test covers the full ring).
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

// A writer killed at random moments leaves a ring whose every announced block is intact; a new
// writer reuses the file and goes on.
TEST_F(XRing, WriterKilledAtRandomMoments)
{
    const ULONG cap = 400;
    std::mt19937 rng(1234);
    ULONG next = 0;
    HRNG h0 = nullptr;
    ASSERT_EQ(RngCreateRingBuffer(path_.c_str(), SizeFor(cap), yf_, &h0), 0u);
    RngCloseRingBuffer(h0);
    for (int round = 0; round < 5; ++round) {
        pid_t w = fork();
        if (w == 0) {
            HRNG h = nullptr;
            if (RngCreateRingBuffer(path_.c_str(), SizeFor(cap), yf_, &h) != 0) _exit(2);
            // Resume after the newest block the file announces.
            RNGINFO info{};
            RngGetRingBufferHeaderInfo(h, &info, nullptr);
            ULONG n = 0;
            if (info.ulNewest != cap) {
                std::vector<UCHAR> b(RNG_BLOCK_SIZE);
                RngGetXBlock(h, info.ulNewest, b.data());
                n = BlockNumber(b.data()) + 1;
            }
            for (;; ++n) RngAddXBlock(h, Block(n, n).data(), TRUE);
        }
        usleep(2000 + rng() % 20000);
        kill(w, SIGKILL);
        waitpid(w, nullptr, 0);

        HRNG h = nullptr;
        ASSERT_EQ(RngOpenRingBuffer(path_.c_str(), &h), 0u);
        RNGINFO info{};
        ASSERT_EQ(RngGetRingBufferHeaderInfo(h, &info, nullptr), 0u);
        if (info.ulNewest == cap) {
            RngCloseRingBuffer(h);
            continue;
        }
        REALTIME* index = nullptr;
        ASSERT_EQ(RngGetRingBufferIndex(h, &index), 0u);
        std::vector<UCHAR> b(RNG_BLOCK_SIZE);
        for (ULONG i = info.ulOldest, k = 0; k < cap; i = (i + 1) % cap, ++k) {
            ASSERT_EQ(RngGetXBlock(h, i, b.data()), 0u);
            ULONG n = BlockNumber(b.data());
            // Blocks after the announced newest may be newer than the index; announced ones match it.
            ASSERT_EQ(b, Block(n, n)) << "slot " << i;
            if (i == info.ulNewest) {
                EXPECT_EQ(index[i], double(n));
                EXPECT_GE(n + 1, next);
                next = n + 1;
                break;
            }
        }
        RngCloseRingBuffer(h);
    }
}

}  // namespace
