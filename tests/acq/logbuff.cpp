// Log buffers: creation and reuse, adding with wrap-around, walks through the cache, bulk runs,
// a writer and a reader in two processes, damaged files.
#include "qelacq.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Exercises the log buffer calls on real files, each test in its own scratch directory. Fill
// writes a fresh file of numbered entries and Walk opens it again and returns the numbers it
// meets, so most checks come down to comparing lists of numbers. Entry and EntryNumber are the two
// ends of that scheme and must agree on where the number sits. Bytes gives the raw file to the
// tests that check or damage the layout itself. Entry n of a fresh buffer lands in slot n modulo
// the capacity, which is the sum behind the expected values.
class LogBuffer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep runs that go on at the same time out of each
        // other's files.
        dir_ = fs::temp_directory_path() / ("qel-log-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        path_ = (dir_ / "buf.log").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Fills the entry with a pattern that depends on n, then puts n itself over the first four
    // bytes; cb must be at least 4. Entry(2) has the number 2 followed by 18, 19, 20 and so on (2
    // * 7 + 4 = 18), so a mix of two entries shows up in a byte comparison.
    static std::vector<UCHAR> Entry(ULONG n, size_t cb = 16)
    {
        std::vector<UCHAR> e(cb);
        for (size_t i = 0; i < cb; ++i) e[i] = UCHAR(n * 7 + i);
        std::memcpy(e.data(), &n, 4);
        return e;
    }
    // Copies the number out instead of casting the pointer, so p may have any alignment.
    static ULONG EntryNumber(const void* p)
    {
        ULONG n;
        std::memcpy(&n, p, 4);
        return n;
    }
    // Creates a new buffer of the given size and adds entries 0..count-1.
    void Fill(ULONG ulSize, ULONG count, USHORT cbEntry = 16)
    {
        // An existing file that matches the request would be taken over with its entries (see
        // ReuseRules), and the count would no longer start at 0.
        fs::remove(path_);
        HLOG h = nullptr;
        ASSERT_EQ(LogCreateLogBuffer(path_.c_str(), ulSize, 7, "station", cbEntry, &h), 0u);
        for (ULONG i = 0; i < count; ++i) ASSERT_EQ(LogAddEntry(h, Entry(i, cbEntry).data()), 0u);
        LogCloseLogBuffer(h);
    }
    // Walks with a 16-byte buffer, so it suits files made with the default entry size alone.
    std::vector<ULONG> Walk()
    {
        HLOG h = nullptr;
        EXPECT_EQ(LogOpenLogBuffer(path_.c_str(), &h), 0u);
        std::vector<ULONG> seen;
        UCHAR e[16];
        for (ULONG rc = LogExtractFirstEntry(h, e); rc == 0; rc = LogExtractNextEntry(h, e))
            seen.push_back(EntryNumber(e));
        // The end of a walk is lasting: one more call gives the same status again. This also tells
        // a proper end from a loop that stopped on some other error.
        EXPECT_EQ(LogExtractNextEntry(h, e), ULONG(LOG_ERR_NOENTRY));
        LogCloseLogBuffer(h);
        return seen;
    }
    std::vector<UCHAR> Bytes() const
    {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path dir_;
    std::string path_;
};

TEST_F(LogBuffer, DefaultSizeLayout)
{
    HLOG h = nullptr;
    // A size of 0 selects the default file size, which the byte count below shows to be 1048576.
    ASSERT_EQ(LogCreateLogBuffer(path_.c_str(), 0, 0x12345678, "a-much-too-long-name", 16, &h), 0u);
    const LOGHEADER* ph = LogQueryHeader(h);
    // The division leaves 6 bytes over, too few for another slot; they stay between the last slot
    // and the two closing bytes.
    EXPECT_EQ(ph->ulCapacity, 65530u);  // (1048574 - 88) / 16
    EXPECT_EQ(ph->ulEntryPos, 88u);
    EXPECT_STREQ(ph->szName, "a-much-too-");  // cut to what the field holds
    LogCloseLogBuffer(h);

    std::vector<UCHAR> b = Bytes();
    ASSERT_EQ(b.size(), 1048576u);
    // Header tag: type 34, word 2 = E; the packed header is little-endian on every host.
    EXPECT_EQ(b[1], 31);
    ULONG e;
    std::memcpy(&e, b.data() + 8, 4);  // tags are in the writer's order
    EXPECT_EQ(e, 1048574u);
    // The bytes are put together by shifts, so the check does not depend on the host's byte order.
    // The cast keeps the top byte from being shifted into the sign of an int.
    EXPECT_EQ(b[32] | b[33] << 8 | b[34] << 16 | ULONG(b[35]) << 24, 0x12345678u);
    EXPECT_EQ(b[32 + 24] | b[32 + 25] << 8, 16);                        // entry size
    EXPECT_EQ(b[32 + 26] | b[32 + 27] << 8 | b[32 + 28] << 16, 65530);  // capacity
    // Slots run from 0 to 65529, so the value 65530 names none of them and is free to mean that
    // nothing was added yet.
    EXPECT_EQ(b[32 + 30] | b[32 + 31] << 8 | b[32 + 32] << 16, 65530);  // newest = capacity: empty
}

TEST_F(LogBuffer, WrapsAndWalksOldestFirst)
{
    // 88 + 5 slots of 16 bytes + 2 closing bytes.
    const ULONG size = 88 + 5 * 16 + 2;
    Fill(size, 3);
    EXPECT_EQ(Walk(), (std::vector<ULONG>{0, 1, 2}));

    Fill(size, 6);  // capacity + 1 additions
    LOGHEADER hdr;
    ASSERT_EQ(LogGetLogBufferHeaderInfo(path_.c_str(), &hdr), 0u);
    EXPECT_EQ(hdr.ulCapacity, 5u);
    // Entry 5 went into slot 0 over entry 0, which leaves entry 1 in slot 1 as the oldest.
    EXPECT_EQ(hdr.ulOldest, 1u);
    EXPECT_EQ(hdr.ulNewest, 0u);

    Fill(size, 13);  // oldest at slot 3: the walk runs 3, 4, then 0 .. 2
    // 13 entries in 5 slots: entry 12 is in slot 12 % 5 = 2 and the oldest, entry 8, in slot 3.
    EXPECT_EQ(Walk(), (std::vector<ULONG>{8, 9, 10, 11, 12}));
}

TEST_F(LogBuffer, WalkCrossesCacheRuns)
{
    const ULONG cap = 2500;
    Fill(88 + cap * 16 + 2, cap + 700);  // wrapped, more than two cache runs
    std::vector<ULONG> seen = Walk();
    ASSERT_EQ(seen.size(), cap);
    // 3200 additions to 2500 slots lose the first 700. The walk starts in slot 700 and turns back
    // to slot 0 after 1800 entries, so both a change of run and the wrap are passed.
    for (ULONG i = 0; i < cap; ++i) ASSERT_EQ(seen[i], 700 + i) << i;
}

TEST_F(LogBuffer, WriterHandleReadsOneEntryPerCall)
{
    HLOG h = nullptr;
    // The handle from the create call serves for adding and for reading alike.
    ASSERT_EQ(LogCreateLogBuffer(path_.c_str(), 88 + 4 * 16 + 2, 1, "w", 16, &h), 0u);
    UCHAR e[16];
    EXPECT_EQ(LogExtractFirstEntry(h, e), ULONG(LOG_ERR_NOENTRY));  // empty
    for (ULONG i = 0; i < 6; ++i) ASSERT_EQ(LogAddEntry(h, Entry(i).data()), 0u);
    std::vector<ULONG> seen;
    for (ULONG rc = LogExtractFirstEntry(h, e); rc == 0; rc = LogExtractNextEntry(h, e))
        seen.push_back(EntryNumber(e));
    EXPECT_EQ(seen, (std::vector<ULONG>{2, 3, 4, 5}));
    // LogGetEntry takes a slot, not an age: with 6 entries in 4 slots, slot 1 holds entry 5. Slot
    // 4 is the first one outside.
    ASSERT_EQ(LogGetEntry(h, 1, e), 0u);
    EXPECT_EQ(EntryNumber(e), 5u);
    EXPECT_EQ(LogGetEntry(h, 4, e), ULONG(LOG_ERR_READ));
    LogCloseLogBuffer(h);
}

TEST_F(LogBuffer, ReuseRules)
{
    // In the cases below a size of 0, an ident of 0 and an empty name match whatever the file has,
    // while the entry size must always agree. The last case asks for 88 + 8 * 32 + 2 bytes, which
    // is size + 128 and gives 8 slots again, so the entry size alone decides it.
    const ULONG size = 88 + 8 * 16 + 2;
    struct Case {
        ULONG size;
        ULONG ident;
        const char* name;
        USHORT cbEntry;
        bool reused;
    } cases[] = {
        {0, 0, "", 16, true},            // anything goes
        {size, 7, "station", 16, true},  // all equal
        {size, 8, "", 16, false},        // another word
        {size, 0, "other", 16, false},   // another name
        {size + 16, 0, "", 16, false},   // another capacity
        {0, 0, "", 32, false},           // another entry size, whatever the file size
        {size + 128, 7, "station", 32, false},  // another entry size, the same capacity
    };
    for (const Case& c : cases) {
        Fill(size, 3);
        HLOG h = nullptr;
        ASSERT_EQ(LogCreateLogBuffer(path_.c_str(), c.size, c.ident, c.name, c.cbEntry, &h), 0u);
        const LOGHEADER* ph = LogQueryHeader(h);
        // A file taken over still has its three entries and so a newest slot of 2; a fresh one
        // shows its capacity there.
        EXPECT_EQ(ph->ulNewest == 2, c.reused) << c.ident << " " << c.name << " " << c.cbEntry;
        EXPECT_EQ(ph->usEntrySize, c.cbEntry);
        // Every byte of an entry reaches the file.
        const std::vector<UCHAR> e = Entry(99, c.cbEntry);
        ASSERT_EQ(LogAddEntry(h, e.data()), 0u);
        // Read before the close, because ph was obtained from the handle. The slot is 3 in a
        // reused file and 0 in a fresh one.
        const ULONG slot = ph->ulNewest;
        LogCloseLogBuffer(h);
        std::vector<UCHAR> back(c.cbEntry);
        ASSERT_EQ(LogExtractLogEntriesFirst(path_.c_str(), slot, slot, back.data(), &h), 0u);
        EXPECT_EQ(back, e) << c.cbEntry;
        LogCloseLogBuffer(h);
    }
}

TEST_F(LogBuffer, BulkRunsNameTheirSlots)
{
    const USHORT cb = 24;
    Fill(88 + 10 * cb + 2, 14, cb);  // oldest slot 4 holds entry 4, slot 0 holds entry 10
    std::vector<UCHAR> buf(10 * cb);
    HLOG h = nullptr;
    // A first slot above the last one asks for a run across the end of the file: 7, 8, 9, then 0,
    // 1, 2.
    ASSERT_EQ(LogExtractLogEntriesFirst(path_.c_str(), 7, 2, buf.data(), &h), 0u);  // 7..9, 0..2
    std::vector<ULONG> got;
    for (int i = 0; i < 6; ++i) got.push_back(EntryNumber(buf.data() + i * cb));
    EXPECT_EQ(got, (std::vector<ULONG>{7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(std::memcmp(buf.data(), Entry(7, cb).data(), cb), 0);

    ASSERT_EQ(LogExtractLogEntriesNext(h, 4, 5, buf.data()), 0u);
    EXPECT_EQ(EntryNumber(buf.data()), 4u);
    EXPECT_EQ(EntryNumber(buf.data() + cb), 5u);
    EXPECT_EQ(LogExtractLogEntriesNext(h, 4, 10, buf.data()), ULONG(LOG_ERR_READ));  // no slot 10
    LogCloseLogBuffer(h);
}

TEST_F(LogBuffer, DamagedFilesAreRejected)
{
    Fill(88 + 8 * 16 + 2, 3);
    std::vector<UCHAR> good = Bytes();
    auto write = [&](std::vector<UCHAR> b) {
        std::ofstream(path_, std::ios::binary).write(reinterpret_cast<char*>(b.data()), b.size());
    };
    // The packed header is little-endian, so the damage is written in that order on every host.
    auto setLE32 = [](std::vector<UCHAR>& b, size_t at, ULONG v) {
        for (int i = 0; i < 4; ++i) b[at + i] = UCHAR(v >> (8 * i));
    };
    // With 8 slots the newest field may be 0 to 7, or 8 for an empty buffer, which makes 9 the
    // smallest bad value. A cut at 40 bytes fails as a read error, but a cut at 100 leaves the
    // header whole and fails the check against the file size.
    struct Case {
        const char* what;
        std::function<void(std::vector<UCHAR>&)> damage;
        ULONG rc;
    } cases[] = {
        {"truncated in the header", [](auto& b) { b.resize(40); }, LOG_ERR_READ},
        {"not tagged", [](auto& b) { b[0] = 'X'; }, LOG_ERR_NOTLOG},
        {"wrong first type", [](auto& b) { b[2] = b[3] = 0; }, LOG_ERR_NOTLOG},
        {"entry size 0", [](auto& b) { b[32 + 24] = b[32 + 25] = 0; }, LOG_ERR_NOTLOG},
        {"capacity past the end", [&](auto& b) { setLE32(b, 32 + 26, 0x10000000); }, LOG_ERR_NOTLOG},
        {"newest outside", [&](auto& b) { setLE32(b, 32 + 30, 9); }, LOG_ERR_NOTLOG},
        {"truncated entry area", [](auto& b) { b.resize(100); }, LOG_ERR_NOTLOG},
    };
    for (const Case& c : cases) {
        std::vector<UCHAR> b = good;
        c.damage(b);
        write(b);
        HLOG h = nullptr;
        EXPECT_EQ(LogOpenLogBuffer(path_.c_str(), &h), c.rc) << c.what;
        EXPECT_EQ(h, nullptr);
        LOGHEADER hdr;
        // Asking for the header alone must judge the file exactly as opening it does.
        EXPECT_EQ(LogGetLogBufferHeaderInfo(path_.c_str(), &hdr), c.rc) << c.what;
    }
    HLOG h = nullptr;
    EXPECT_EQ(LogOpenLogBuffer((dir_ / "missing").c_str(), &h), ULONG(LOG_ERR_OPEN));
    EXPECT_EQ(LogAddEntry(nullptr, good.data()), ULONG(LOG_ERR_NULL));
    EXPECT_EQ(LogExtractNextEntry(nullptr, good.data()), ULONG(LOG_ERR_NULL));
    EXPECT_EQ(LogCloseLogBuffer(nullptr), 0u);
    EXPECT_EQ(LogCreateLogBuffer(path_.c_str(), 100, 0, "", 16, &h), ULONG(LOG_ERR_OPEN));  // no slot
    EXPECT_EQ(LogCreateLogBuffer(path_.c_str(), 0, 0, "", 0, &h), ULONG(LOG_ERR_OPEN));
}

// A writer adds entries in one process while a reader in another opens the file again and
// again: every entry a header announces is intact, so each walk is a run of consecutive entries
// from the first one.
TEST_F(LogBuffer, WriterAndReaderProcesses)
{
    // Room for more entries than are written, so the buffer never wraps and entry 0 stays the
    // oldest throughout.
    const ULONG cap = 8000, total = 5000;
    HLOG hw = nullptr;
    ASSERT_EQ(LogCreateLogBuffer(path_.c_str(), 88 + cap * 16 + 2, 3, "proc", 16, &hw), 0u);
    // Added before the fork, so that the reader finds at least one entry from its first round on.
    ASSERT_EQ(LogAddEntry(hw, Entry(0).data()), 0u);
    pid_t reader = fork();
    // A failed check in the child would not reach the parent's test result, so the child reports
    // through its exit code: 2 for an open that failed, 3 for wrong bytes, 4 for a gap, 5 for an
    // empty walk.
    if (reader == 0) {
        int bad = 0;
        for (int round = 0; round < 200 && !bad; ++round) {
            HLOG h = nullptr;
            if (LogOpenLogBuffer(path_.c_str(), &h) != 0) _exit(2);
            UCHAR e[16];
            ULONG prev = 0;
            bool first = true;
            ULONG count = 0;
            for (ULONG rc = LogExtractFirstEntry(h, e); rc == 0; rc = LogExtractNextEntry(h, e)) {
                ULONG n = EntryNumber(e);
                if (std::memcmp(e, Entry(n).data(), 16) != 0) bad = 3;
                if (first ? n != 0 : n != prev + 1) bad = 4;
                prev = n;
                ++count;
                first = false;
            }
            if (count == 0) bad = 5;
            LogCloseLogBuffer(h);
        }
        // _exit skips the test framework's own ending in the child, which would otherwise go on to
        // run TearDown and remove the directory the writer is using.
        _exit(bad);
    }
    for (ULONG i = 1; i < total; ++i) ASSERT_EQ(LogAddEntry(hw, Entry(i).data()), 0u);
    LogCloseLogBuffer(hw);
    int status = 0;
    waitpid(reader, &status, 0);
    // The exit code has a meaning only after a normal exit; a child ended by a signal fails here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
