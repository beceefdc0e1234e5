// Ring-buffer files: byte 0 chooses the header kind and the calls, byte 1 and 2 the read and
// index buffer sizes, bytes 3-10 a time window; the rest is the file. The file is opened and
// read every way a viewer reads it; with bit 1 of byte 0 a writer also creates over it (which
// reuses a file that fits) and adds packets.
#include "harness.h"

#include <qelacq.h>

#include <vector>

namespace {

ULONG Word(const uint8_t* p) { return ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16 | ULONG(p[3]) << 24; }

void Read(HRBF h, uint8_t bSizes, uint8_t bIndex, ULONG ulStart, ULONG ulEnd)
{
    RBFINFO info;
    YFILE* pyf = nullptr;
    RbfGetRingBufferHeader(h, &info, &pyf);
    YFILE yf;
    if (RbfGetYFileHeader(h, &yf) == 0) YflFree(&yf);
    RbfReadInfo(h);
    const ULONG P = RbfGetPacketSize(h);
    if (P == 0 || P > 0xFFFF) std::abort();
    std::vector<uint8_t> packet(P);
    if (bSizes) RbfSetReadBuffer(h, ULONG(bSizes) * P);
    if (bIndex) RbfSetIndexBuffer(h, ULONG(bIndex) * 4);
    const ULONG cPackets = RbfPacketCount(h);
    const ULONG C = h->rbfinfo.ulCapacity;
    if (cPackets > C) std::abort();
    RbfGetStartTime(h);
    for (ULONG s : {0u, 1u, C / 2, C ? C - 1 : 0, C, C + 1, h->rbfinfo.ulOldest, h->rbfinfo.ulNewest}) {
        ULONG t;
        RbfGetIndexTime(h, s, &t);
        RbfGetPacket(h, packet.data(), s);
    }
    int c = 0;
    if (RbfExtractFirstPacket(h, packet.data(), ulStart, ulEnd) == 0)
        while (c++ < 300 && RbfExtractNextPacket(h, packet.data(), ulStart, ulEnd) == 0) {}
    c = 0;
    if (RbfGetPacket(h, packet.data(), h->rbfinfo.ulOldest) == 0)
        while (c++ < 300 && RbfGetNextPacket(h, packet.data()) == 0) {}
    BYTE ab[RBF_SOH_BYTES];
    for (USHORT s : {0, 5, 11, 12, 65535}) {
        RbfGetSohLabel(h, s, ab);
        RbfGetSohCal(h, s, ab);
    }
}

YFILE* MakeYFile()
{
    YFILE* pyf = static_cast<YFILE*>(MemAllocMem(sizeof(YFILE)));
    pyf->StnInfo = static_cast<STNINFO*>(MemAllocMem(sizeof(STNINFO)));
    pyf->StnLocation = static_cast<STNLOCATION*>(MemAllocMem(sizeof(STNLOCATION)));
    pyf->StnParameters = static_cast<STNPARAMETERS*>(MemAllocMem(sizeof(STNPARAMETERS)));
    pyf->DatabaseStation = static_cast<DATABASE*>(MemAllocMem(sizeof(DATABASE)));
    pyf->DatabaseSeries = static_cast<DATABASE*>(MemAllocMem(sizeof(DATABASE)));
    pyf->SeriesInfo = static_cast<SERIESINFO*>(MemAllocMem(sizeof(SERIESINFO)));
    return pyf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t cb)
{
    qelfuzz::Init();
    qelfuzz::LeakCheck leaks;
    if (cb < 11) return 0;
    const BOOL fKind43 = pb[0] & 1;
    const bool fWrite = pb[0] & 2;
    const ULONG ulStart = Word(pb + 3), ulEnd = Word(pb + 7);
    std::string path = qelfuzz::WriteFile("ring.rbf", pb + 11, cb - 11);

    HRBF h = nullptr;
    if (RbfOpenRingBuffer(path.c_str(), &h, fKind43) == 0) {
        if (!h) std::abort();
        Read(h, pb[1], pb[2], ulStart, ulEnd);
        RbfCloseRingBuffer(h);
    } else if (h) {
        std::abort();
    }

    if (fWrite) {
        // A writer that starts over the file: same packet size as the file claims, so an
        // intact-looking file is reused rather than replaced.
        USHORT usPacketSize = 68;
        if (cb >= 11 + 16 + 48) {
            const uint8_t* pInfo = pb + 11 + 16 + 16;  // information record after two tags
            ULONG P = Word(pInfo + 28) & 0xFFFF;
            if (P >= 17 && P <= 1024) usPacketSize = USHORT(P);
        }
        YFILE* pyf = MakeYFile();
        ULONG cbFile = ULONG(cb - 11) & ~1u;
        if (cbFile > 65536) cbFile = 65536;
        if (RbfCreateRingBuffer(path.c_str(), cbFile, 7, usPacketSize, pyf, &h, fKind43) == 0) {
            std::vector<uint8_t> packet(usPacketSize, 0);
            packet[0] = PKT_TYPE_DATA;
            RbfSetAppendBuffer(h, 4u * usPacketSize, 2);
            for (ULONG i = 0; i < 6; ++i) {
                ULONG t = ulStart + i;
                std::memcpy(&packet[1], &t, 4);
                packet[9] = uint8_t(i);
                RbfAddPacket(h, packet.data());
            }
            RbfFlushAppendBuffer(h);
            Read(h, pb[1], pb[2], ulStart, ulEnd);
            RbfCloseRingBuffer(h);
        }
        YflFree(pyf);
        MemFreeMem_(pyf);
    }
    return 0;
}
