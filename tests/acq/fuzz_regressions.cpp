// Inputs found by fuzzing the acquisition formats (scripts/fuzz.sh): each fixture under
// tests/data/fuzz/<target>/ is an input of that fuzz target (its leading bytes choose the calls,
// the rest is the file) that once broke a reader. The faults are memory errors, so these tests
// show them fully under the sanitizers (preset asan); every build checks the results.
#include "support/rbf_fixture.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

using namespace qeltest;

namespace {

std::vector<uint8_t> Fixture(const std::string& name)
{
    std::vector<uint8_t> b = ReadBytes(std::string(QEL_TEST_DATA) + "/fuzz/" + name);
    EXPECT_FALSE(b.empty()) << name;
    return b;
}

// A ring-buffer file whose information record names a packet size of 1 byte, less than a
// packet's time stamp: the time search read the time stamp from the caller's packet buffer,
// which holds only the packet size, and ran past it.
TEST(FuzzRegressions, RingBufferWithPacketsSmallerThanATimeStamp)
{
    std::vector<uint8_t> in = Fixture("rbf/packet-smaller-than-timestamp");
    ASSERT_GT(in.size(), 11u);
    ScratchDir dir;
    const std::string path = dir.File("ring.rbf");
    ASSERT_TRUE(WriteBytes(path, std::vector<uint8_t>(in.begin() + 11, in.end())));
    HRBF h = nullptr;
    ASSERT_EQ(RbfOpenRingBuffer(path.c_str(), &h, in[0] & 1), 0u);
    const ULONG P = RbfGetPacketSize(h);
    ASSERT_LT(P, ULONG(PKT_TIMESTAMP_BYTES));
    ASSERT_GT(RbfPacketCount(h), 0u);
    // Exactly the packet size, on the heap, so that a read beyond it is seen.
    std::vector<uint8_t> packet(P);
    // Such a packet has no time: the search finds nothing in any window, and says so.
    EXPECT_EQ(RbfExtractFirstPacket(h, packet.data(), 1000, 2000), ULONG(RBF_ERR_NOPACKET));
    ASSERT_EQ(RbfGetPacket(h, packet.data(), h->rbfinfo.ulOldest), 0u);
    RbfExtractNextPacket(h, packet.data(), 0, 0xFFFFFFFFu);
    RbfCloseRingBuffer(h);
}

}  // namespace
