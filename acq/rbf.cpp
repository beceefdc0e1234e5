// Ring-buffer files: the most recent packets of one data stream in a circular array of slots,
// an index of one time per slot, the stream's Y-file part and two state-of-health tables.
//
// One writer (unbuffered, wrapping) and any number of readers in other processes share a file
// without locks. The writer always puts packets into the file before the index times, and those
// before the information record that announces them; a reader that refreshes the record thus
// finds every packet and index time it announces.
#include "base/common.h"
#include "qelacq.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>

namespace {

constexpr ULONG kInfoBytes = 48;
constexpr ULONG kReservedBytes = 2048;   // room for everything but the index and packet area
constexpr ULONG kTableBytes = RBF_SOH_SLOTS * RBF_SOH_BYTES;  // 204
constexpr uint64_t kStaleSeconds = 100000000;  // index times this far before the start are unusable
constexpr ULONG kPacketTagWord2 = 0xEEFFAABBu;
constexpr ULONG kPacketTagWord3 = 0xAABBCCDDu;

// ----- small helpers ---------------------------------------------------------------------------

ULONG Capacity(const RBF* h) { return h->rbfinfo.ulCapacity; }
ULONG PacketSize(const RBF* h) { return h->rbfinfo.ulPacketSize & 0xFFFFu; }

bool SeekTo(FILE* pf, uint64_t pos) { return fseeko(pf, off_t(pos), SEEK_SET) == 0; }

bool WriteAll(FILE* pf, const void* p, size_t cb) { return cb == 0 || std::fwrite(p, 1, cb, pf) == cb; }
bool ReadAll(FILE* pf, void* p, size_t cb) { return cb == 0 || std::fread(p, 1, cb, pf) == cb; }

uint64_t FileSize(FILE* pf)
{
    struct stat st;
    if (fstat(fileno(pf), &st) != 0 || st.st_size < 0) return 0;
    return uint64_t(st.st_size);
}

void* Alloc(uint64_t cb)
{
    if (cb > 0xFFFFFFFFu) return nullptr;
    return MemAllocMem_(ULONG(cb), __LINE__, __FILE__);
}
void Free(void* p)
{
    if (p) MemFreeMem_(p);
}

ULONG PacketIndexTime(const void* pPacket) { return qel::LoadLE32(static_cast<const BYTE*>(pPacket) + 1); }
ULONG PacketSequence(const void* pPacket) { return qel::LoadLE32(static_cast<const BYTE*>(pPacket) + 9); }

// Number of slots for a file of cbFile bytes and packets of cbPacket bytes.
ULONG RbfCapacity(ULONG cbFile, ULONG cbPacket)
{
    if (cbFile <= kReservedBytes || cbPacket == 0) return 0;
    return (cbFile - kReservedBytes) / (cbPacket + 4);
}

bool IsEmpty(const RBF* h)
{
    return h->rbfinfo.ulNewest >= Capacity(h) || h->rbfinfo.ulOldest >= Capacity(h);
}
bool HasWrapped(const RBF* h) { return h->rbfinfo.ulOldest > h->rbfinfo.ulNewest; }

// ----- the information record ------------------------------------------------------------------

void EncodeInfo(const RBFINFO& info, BYTE* b)
{
    ULONG w[12];
    std::memcpy(w, &info, sizeof w);
    for (int i = 0; i < 12; ++i) qel::StoreLE32(b + 4 * i, w[i]);
}
RBFINFO DecodeInfo(const BYTE* b)
{
    ULONG w[12];
    for (int i = 0; i < 12; ++i) w[i] = qel::LoadLE32(b + 4 * i);
    RBFINFO info;
    std::memcpy(&info, w, sizeof info);
    return info;
}

// Reads 48 bytes at the current position and converts the twelve words to host order.
bool RbfReadAndSwapInfo(FILE* pf, RBFINFO* pinfo)
{
    BYTE b[kInfoBytes];
    if (!ReadAll(pf, b, sizeof b)) return false;
    *pinfo = DecodeInfo(b);
    return true;
}

// The record may be trusted only when every area it names lies inside the file, apart from the
// record itself, and the ring state fits the capacity.
bool InfoFitsFile(const RBFINFO& i, uint64_t cbFile, uint64_t posRead)
{
    const uint64_t P = i.ulPacketSize & 0xFFFFu;
    const uint64_t C = i.ulCapacity;
    if (P == 0 || C == 0 || i.ulPacketSize > 0xFFFFu) return false;
    if (i.ulInfoPos != posRead || uint64_t(i.ulInfoPos) + kInfoBytes > cbFile) return false;
    const uint64_t afterInfo = uint64_t(i.ulInfoPos) + kInfoBytes;
    const uint64_t cbTable = uint64_t(i.ulSohSlots) * RBF_SOH_BYTES;
    if (i.ulIndexPos < afterInfo || i.ulPacketPos < uint64_t(i.ulIndexPos) + 4 * C) return false;
    if (i.ulPacketPos + C * P > cbFile) return false;
    for (uint64_t pos : {uint64_t(i.ulCalibPos), uint64_t(i.ulLabelPos)})
        if (pos < afterInfo || pos + cbTable > i.ulIndexPos) return false;
    const bool empty = i.ulOldest == C && i.ulNewest == C;
    const bool inUse = i.ulOldest < C && i.ulNewest < C;
    return empty || inUse;
}

// A refreshed record must describe the same file as the one the handle was opened on.
bool SameLayout(const RBFINFO& a, const RBFINFO& b)
{
    return a.ulInfoPos == b.ulInfoPos && a.ulCalibPos == b.ulCalibPos && a.ulLabelPos == b.ulLabelPos &&
           a.ulSohSlots == b.ulSohSlots && a.ulIndexPos == b.ulIndexPos &&
           a.ulPacketPos == b.ulPacketPos && a.ulPacketSize == b.ulPacketSize &&
           a.ulCapacity == b.ulCapacity;
}

// Seeks to word 1's position and writes the record.
ULONG writeInfo(FILE* pf, const RBFINFO& info)
{
    BYTE b[kInfoBytes];
    EncodeInfo(info, b);
    if (!SeekTo(pf, info.ulInfoPos)) return RBF_ERR_SEEK;
    if (!WriteAll(pf, b, sizeof b)) return RBF_ERR_WRITE;
    return 0;
}

ULONG RbfUpdateInfo(RBF* h) { return writeInfo(h->pf, h->rbfinfo); }

// A type-42 tag and n blanks at the current position.
ULONG writeSkipData(FILE* pf, ULONG cb)
{
    TAG tag{};
    tag.usType = RBF_TAG_FILLER;
    tag.ulLength = cb;
    if (ULONG rc = TagWriteTag(pf, &tag)) return rc;
    char blanks[256];
    std::memset(blanks, ' ', sizeof blanks);
    while (cb > 0) {
        ULONG n = std::min<ULONG>(cb, sizeof blanks);
        if (!WriteAll(pf, blanks, n)) return RBF_ERR_WRITE;
        cb -= n;
    }
    return 0;
}

// Opens a file in the given mode; sharing between processes needs nothing more here.
FILE* FileShareOpen(PCSZ pszPath, PCSZ pszMode, ULONG /*ulShare*/)
{
    return std::fopen(pszPath, pszMode);
}

// ----- creating --------------------------------------------------------------------------------

// Looks for a reusable ring-buffer file of this kind; fills *pinfo on success.
bool ProbeExisting(PCSZ pszPath, ULONG ulHeaderType, RBFINFO* pinfo)
{
    qel::File f(FileShareOpen(pszPath, "rb", 0));
    if (!f) return false;
    TAG tag;
    if (TagGetTag(f.get(), ulHeaderType, &tag) != 0 || tag.ulWord2 != FileSize(f.get())) return false;
    if (TagGetTag(f.get(), RBF_TAG_INFO, &tag) != 0) return false;
    off_t pos = ftello(f.get());
    if (pos < 0 || !RbfReadAndSwapInfo(f.get(), pinfo)) return false;
    return InfoFitsFile(*pinfo, FileSize(f.get()), uint64_t(pos));
}

// Rewrites record, Y-file part and filler of a reused file, in place.
ULONG updateHeaders(FILE* pf, const RBFINFO& info, const YFILE* pyf)
{
    if (ULONG rc = writeInfo(pf, info)) return rc;
    if (ULONG rc = YflWriteFilePart(pf, pyf, YFL_HEADERLESS)) return rc;
    off_t pos = ftello(pf);
    if (pos < 0) return RBF_ERR_SEEK;
    int64_t cbFiller = int64_t(info.ulCalibPos) - int64_t(pos) - 32;
    if (cbFiller < 0) return RBF_ERR_WRITE;
    return writeSkipData(pf, ULONG(cbFiller));
}

// Writes the whole layout of a new file; fills *pinfo with what it wrote.
ULONG WriteNewFile(FILE* pf, ULONG cbFile, ULONG ulHeaderType, ULONG ulIdent, ULONG cbPacket,
                   ULONG cSlots, const YFILE* pyf, RBFINFO* pinfo)
{
    static const BYTE zeros[kTableBytes] = {};
    if (!SeekTo(pf, cbFile - 2)) return RBF_ERR_SEEK;
    if (!WriteAll(pf, zeros, 2)) return RBF_ERR_WRITE;
    if (!SeekTo(pf, 0)) return RBF_ERR_SEEK;

    TAG tag{};
    tag.usType = USHORT(ulHeaderType);
    tag.ulWord2 = cbFile;
    if (ULONG rc = TagWriteTag(pf, &tag)) return rc;
    if (ULONG rc = TagWriteRecord(pf, RBF_TAG_INFO, kInfoBytes, 0, 0, zeros)) return rc;
    RBFINFO info{};
    info.ulInfoPos = 32;
    if (ULONG rc = YflWriteFilePart(pf, pyf, YFL_HEADERLESS)) return rc;

    off_t pos = ftello(pf);
    if (pos < 0) return RBF_ERR_SEEK;
    if (ULONG rc = writeSkipData(pf, (pos % 2) == 0 ? 128 : 129)) return rc;

    auto table = [&](ULONG ulType, ULONG* pulPos) -> ULONG {
        off_t at = ftello(pf);
        if (at < 0) return RBF_ERR_SEEK;
        if (ULONG rc = TagWriteRecord(pf, ulType, kTableBytes, 0, 0, zeros)) return rc;
        *pulPos = ULONG(at) + 16;
        return 0;
    };
    if (ULONG rc = table(RBF_TAG_CALIB, &info.ulCalibPos)) return rc;
    if (ULONG rc = table(RBF_TAG_LABELS, &info.ulLabelPos)) return rc;

    tag = TAG{};
    tag.usType = RBF_TAG_INDEX;
    tag.ulLength = 4 * cSlots;
    if (ULONG rc = TagWriteTag(pf, &tag)) return rc;
    pos = ftello(pf);
    if (pos < 0) return RBF_ERR_SEEK;
    info.ulIndexPos = ULONG(pos);
    if (!SeekTo(pf, uint64_t(pos) + 4 * uint64_t(cSlots))) return RBF_ERR_SEEK;

    tag = TAG{};
    tag.usType = RBF_TAG_PACKETS;
    tag.ulLength = cSlots * cbPacket;
    tag.ulWord2 = kPacketTagWord2;
    tag.ulWord3 = kPacketTagWord3;
    if (ULONG rc = TagWriteTag(pf, &tag)) return rc;
    pos = ftello(pf);
    if (pos < 0) return RBF_ERR_SEEK;
    info.ulPacketPos = ULONG(pos);
    if (uint64_t(pos) + uint64_t(cSlots) * cbPacket > cbFile) return RBF_ERR_WRITE;

    info.ulIdent = ulIdent;
    info.ulSohSlots = RBF_SOH_SLOTS;
    info.ulPacketSize = cbPacket;
    info.ulCapacity = info.ulOldest = info.ulNewest = cSlots;
    info.ulLastSequence = 0;
    if (ULONG rc = writeInfo(pf, info)) return rc;
    *pinfo = info;
    return 0;
}

// The control block for an open file; takes over pf.
ULONG MakeHandle(PCSZ pszPath, FILE* pf, const RBFINFO& info, ULONG ulWrapType, HRBF* phrbf)
{
    RBF* h = static_cast<RBF*>(Alloc(sizeof(RBF)));
    PSZ pszCopy = h ? MemAllocString_(pszPath, __LINE__, __FILE__) : nullptr;
    if (!h || !pszCopy) {
        Free(h);
        std::fclose(pf);
        return ERR_MALLOC;
    }
    h->rbfinfo = info;
    h->pszPath = pszCopy;
    h->pf = pf;
    h->ulWrapType = ulWrapType;
    h->ulReadCurrent = info.ulCapacity;
    *phrbf = h;
    return 0;
}

// Opens for the handle: unbuffered, so that every write reaches the file at once and every read
// sees what the other processes have written.
FILE* OpenUnbuffered(PCSZ pszPath, PCSZ pszMode)
{
    FILE* pf = FileShareOpen(pszPath, pszMode, 0);
    if (pf && std::setvbuf(pf, nullptr, _IONBF, 0) != 0) {
        std::fclose(pf);
        return nullptr;
    }
    return pf;
}

// ----- writing ---------------------------------------------------------------------------------

void RbfIncrementIndex(RBF* h)
{
    RBFINFO& i = h->rbfinfo;
    const ULONG C = Capacity(h);
    if (i.ulNewest >= C || i.ulOldest >= C) {
        i.ulOldest = i.ulNewest = 0;
        return;
    }
    i.ulNewest = (i.ulNewest + 1) % C;
    if (i.ulNewest == i.ulOldest) i.ulOldest = (i.ulOldest + 1) % C;
}

ULONG RbfWritePacket(RBF* h, ULONG ulSlot, const void* pPacket, bool fInfo)
{
    const ULONG P = PacketSize(h);
    if (!SeekTo(h->pf, uint64_t(h->rbfinfo.ulPacketPos) + uint64_t(ulSlot) * P)) return RBF_ERR_SEEK;
    if (!WriteAll(h->pf, pPacket, P)) return RBF_ERR_WRITE;
    BYTE b[4];
    qel::StoreLE32(b, PacketIndexTime(pPacket));
    if (!SeekTo(h->pf, uint64_t(h->rbfinfo.ulIndexPos) + 4 * uint64_t(ulSlot))) return RBF_ERR_SEEK;
    if (!WriteAll(h->pf, b, 4)) return RBF_ERR_WRITE;
    return fInfo ? RbfUpdateInfo(h) : 0;
}

ULONG RbfFlushAppendPackets(RBF* h)
{
    const ULONG k = h->cAppendHeld;
    if (k == 0) return 0;
    h->cAppendHeld = 0;
    const ULONG P = PacketSize(h);
    const uint64_t first = uint64_t(h->rbfinfo.ulNewest) + 1 - k;
    if (!SeekTo(h->pf, h->rbfinfo.ulPacketPos + first * P)) return RBF_ERR_SEEK;
    if (!WriteAll(h->pf, h->pbAppendPackets, size_t(k) * P)) return RBF_ERR_WRITE;
    return 0;
}

ULONG RbfFlushAppendIndices(RBF* h)
{
    const ULONG m = h->cAppendIndexHeld;
    h->cAppendIndexHeld = 0;
    if (m > 0) {
        const uint64_t first = uint64_t(h->rbfinfo.ulNewest) + 1 - m;
        if (!SeekTo(h->pf, h->rbfinfo.ulIndexPos + 4 * first)) return RBF_ERR_SEEK;
        if (!WriteAll(h->pf, h->pbAppendIndex, 4 * size_t(m))) return RBF_ERR_WRITE;
    }
    return RbfUpdateInfo(h);
}

// Packets first; the index times and the record only once the packets are in the file.
ULONG FlushAppendAll(RBF* h)
{
    if (ULONG rc = RbfFlushAppendPackets(h)) return rc;
    return RbfFlushAppendIndices(h);
}

ULONG FlushInsert(RBF* h)
{
    const ULONG n = h->cInsertHeld;
    if (n == 0) return 0;
    h->cInsertHeld = 0;
    const ULONG P = PacketSize(h);
    const uint64_t first = h->ulInsertFirst;
    if (!SeekTo(h->pf, h->rbfinfo.ulPacketPos + first * P)) return RBF_ERR_SEEK;
    if (!WriteAll(h->pf, h->pbInsertPackets, size_t(n) * P)) return RBF_ERR_WRITE;
    if (!SeekTo(h->pf, h->rbfinfo.ulIndexPos + 4 * first)) return RBF_ERR_SEEK;
    if (!WriteAll(h->pf, h->pbInsertIndex, 4 * size_t(n))) return RBF_ERR_WRITE;
    return 0;
}

void FreeAppend(RBF* h)
{
    Free(h->pbAppendPackets);
    Free(h->pbAppendIndex);
    h->pbAppendPackets = h->pbAppendIndex = nullptr;
    h->cAppendRoom = h->cAppendHeld = h->cAppendIndexRoom = h->cAppendIndexHeld = 0;
}
void FreeInsert(RBF* h)
{
    Free(h->pbInsertPackets);
    Free(h->pbInsertIndex);
    h->pbInsertPackets = h->pbInsertIndex = nullptr;
    h->cInsertRoom = h->cInsertHeld = h->ulInsertFirst = 0;
}
void FreeRead(RBF* h)
{
    Free(h->pbReadPackets);
    h->pbReadPackets = nullptr;
    h->cReadRoom = h->cReadHeld = h->ulReadFirst = 0;
}
void FreeIndexCache(RBF* h)
{
    Free(h->pulIndex);
    h->pulIndex = nullptr;
    h->cIndexRoom = h->cIndexHeld = h->ulIndexFirst = 0;
}

// Is s one of the n slots that end at the newest?
bool InRunAtNewest(const RBF* h, ULONG s, ULONG n)
{
    const ULONG newest = h->rbfinfo.ulNewest;
    return n > 0 && s <= newest && uint64_t(s) + n > newest;
}

// A slot about to be written is no longer what the caches of this handle hold for it.
void ForgetSlot(RBF* h, ULONG s)
{
    if (h->cReadHeld && s >= h->ulReadFirst && uint64_t(s) < uint64_t(h->ulReadFirst) + h->cReadHeld)
        h->cReadHeld = 0;
    if (h->cIndexHeld && s >= h->ulIndexFirst && uint64_t(s) < uint64_t(h->ulIndexFirst) + h->cIndexHeld)
        h->cIndexHeld = 0;
}

// ----- reading ---------------------------------------------------------------------------------

bool RbfValidIndex(const RBF* h, ULONG s)
{
    if (IsEmpty(h) || s >= Capacity(h)) return false;
    return HasWrapped(h) || s <= h->rbfinfo.ulNewest;
}

ULONG RbfNextIndex(const RBF* h)
{
    const ULONG C = Capacity(h);
    const ULONG cur = h->ulReadCurrent;
    if (IsEmpty(h) || cur >= C || (!HasWrapped(h) && cur > h->rbfinfo.ulNewest) ||
        cur == h->rbfinfo.ulNewest)
        return C;
    return (cur + 1) % C;
}

// Length of the run a cache may hold from slot s: to the end of the area in the wrapped part,
// else to the newest slot, but short of what the writer still holds in its append buffer.
ULONG RunFrom(const RBF* h, ULONG s, ULONG cRoom, ULONG cHeldByWriter)
{
    const ULONG newest = h->rbfinfo.ulNewest;
    uint64_t n;
    if (s > newest) {
        n = Capacity(h) - s;
    } else {
        n = uint64_t(newest) - s + 1;
        if (cHeldByWriter > 0 && uint64_t(newest) + 1 - cHeldByWriter > s)
            n = std::min<uint64_t>(n, uint64_t(newest) + 1 - cHeldByWriter - s);
    }
    return ULONG(std::min<uint64_t>(n, cRoom));
}

ULONG RbfReadPacket(RBF* h, void* pPacket, ULONG s)
{
    const ULONG P = PacketSize(h);
    if (!SeekTo(h->pf, h->rbfinfo.ulPacketPos + uint64_t(s) * P)) return RBF_ERR_SEEK;
    if (!ReadAll(h->pf, pPacket, P)) return RBF_ERR_READ;
    h->ulReadCurrent = s;
    return 0;
}

ULONG RbfReadIndexTime(RBF* h, ULONG s, ULONG* pulTime)
{
    BYTE b[4];
    if (!SeekTo(h->pf, h->rbfinfo.ulIndexPos + 4 * uint64_t(s))) return RBF_ERR_SEEK;
    if (!ReadAll(h->pf, b, 4)) return RBF_ERR_READ;
    *pulTime = qel::LoadLE32(b);
    return 0;
}

// Does the packet in the caller's buffer cover any part of [start, end]?
bool Overlaps(const RBF* h, const void* pPacket, ULONG ulStart, ULONG ulEnd)
{
    const USHORT cBundles = PktNumBundles(USHORT(PacketSize(h)));
    const REALTIME rtStart = PktStartTimeFromBytes(pPacket);
    const REALTIME rtEnd = PktEndTimeFromBytes(pPacket, cBundles);
    return rtStart <= REALTIME(ulEnd) && rtEnd >= REALTIME(ulStart);
}

// Fetches slot s and tests it: 0 when it overlaps, 25106 when not, else the fetch error.
ULONG FetchAndTest(RBF* h, void* pPacket, ULONG s, ULONG ulStart, ULONG ulEnd)
{
    if (ULONG rc = RbfGetPacket(h, pPacket, s)) return rc;
    return Overlaps(h, pPacket, ulStart, ulEnd) ? 0 : RBF_ERR_NOPACKET;
}

// Binary search of the index for the first packet overlapping [start, end] between slots lo
// and hi (hi below lo: the range wraps). Unusable index times (0, or far before the start)
// send the search into the lower half first.
ULONG RbfFindFirstPacket(RBF* h, void* pPacket, ULONG ulStart, ULONG ulEnd, uint64_t lo, uint64_t hi)
{
    const ULONG C = Capacity(h);
    if (hi < lo) hi += C;
    const uint64_t top = hi;
    while (lo + 1 < hi) {
        const uint64_t mid = (lo + hi) / 2;
        ULONG t;
        if (ULONG rc = RbfGetIndexTime(h, ULONG(mid % C), &t)) return rc;
        if (t == 0 || uint64_t(t) + kStaleSeconds < ulStart) {
            ULONG rc = RbfFindFirstPacket(h, pPacket, ulStart, ulEnd, lo, mid);
            if (rc == 0) return 0;
            if (rc != RBF_ERR_NOPACKET) return rc;
            lo = mid;
        } else if (t < ulStart) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    ULONG rc = FetchAndTest(h, pPacket, ULONG(lo % C), ulStart, ulEnd);
    if (rc != RBF_ERR_NOPACKET) return rc;
    // The following slot only while it is inside the range searched: past the newest slot of a
    // full ring lies the oldest packet, which must not restart the walk.
    if (lo + 1 > top) return RBF_ERR_NOPACKET;
    return FetchAndTest(h, pPacket, ULONG((lo + 1) % C), ulStart, ulEnd);
}

ULONG SohCheck(const RBF* h, USHORT usSlot)
{
    if (!h) return RBF_ERR_NULL;
    if (usSlot >= h->rbfinfo.ulSohSlots) return RBF_ERR_SOHSLOT;
    return 0;
}

ULONG SohWrite(RBF* h, ULONG ulTablePos, USHORT usSlot, const BYTE* b)
{
    if (!SeekTo(h->pf, uint64_t(ulTablePos) + uint64_t(usSlot) * RBF_SOH_BYTES)) return RBF_ERR_SEEK;
    if (!WriteAll(h->pf, b, RBF_SOH_BYTES)) return RBF_ERR_WRITE;
    return 0;
}

ULONG SohRead(RBF* h, ULONG ulTablePos, USHORT usSlot, void* p)
{
    if (!SeekTo(h->pf, uint64_t(ulTablePos) + uint64_t(usSlot) * RBF_SOH_BYTES)) return RBF_ERR_SEEK;
    if (!ReadAll(h->pf, p, RBF_SOH_BYTES)) return RBF_ERR_READ;
    return 0;
}

}  // namespace

// ----- lifecycle -------------------------------------------------------------------------------

extern "C" QEL_API ULONG RbfCreateRingBuffer(PCSZ pszPath, ULONG ulFileSize, ULONG ulIdent,
                                             USHORT usPacketSize, const YFILE* pyf, HRBF* phrbf,
                                             BOOL fKind43)
{
    if (!phrbf) return RBF_ERR_NULL;
    *phrbf = nullptr;
    if (!pyf) return RBF_ERR_NULLYFILE;
    if (!pszPath || usPacketSize == 0) return RBF_ERR_OPEN;

    ULONG cbFile = ulFileSize & ~1u;
    const ULONG ulHeaderType = fKind43 ? RBF_TAG_HEADER_43 : RBF_TAG_HEADER_44;
    ULONG cSlots = RbfCapacity(cbFile, usPacketSize);

    struct stat st;
    const bool fExisted = stat(pszPath, &st) == 0;
    RBFINFO info{};
    bool fReused = false;
    if (fExisted && ProbeExisting(pszPath, ulHeaderType, &info) && info.ulPacketSize == usPacketSize &&
        (info.ulCapacity == cSlots || cSlots == 0)) {
        FILE* pf = FileShareOpen(pszPath, "r+b", 0);
        if (pf) {
            info.ulIdent = ulIdent;
            fReused = updateHeaders(pf, info, pyf) == 0;
            if (std::fclose(pf) != 0) fReused = false;
        }
    }

    if (!fReused) {
        if (fExisted && std::remove(pszPath) != 0) return RBF_ERR_REMOVE;
        if (cSlots == 0) {
            cbFile = RBF_DEFAULT_FILESIZE;
            cSlots = RbfCapacity(cbFile, usPacketSize);
        }
        FILE* pf = FileShareOpen(pszPath, "w+b", 0);
        if (!pf) return RBF_ERR_OPEN;
        ULONG rc = WriteNewFile(pf, cbFile, ulHeaderType, ulIdent, usPacketSize, cSlots, pyf, &info);
        if (std::fclose(pf) != 0 && rc == 0) rc = RBF_ERR_WRITE;
        if (rc) return rc;
    }

    FILE* pf = OpenUnbuffered(pszPath, "r+b");
    if (!pf) return RBF_ERR_OPEN;
    return MakeHandle(pszPath, pf, info, 1, phrbf);
}

extern "C" QEL_API ULONG RbfOpenRingBuffer(PCSZ pszPath, HRBF* phrbf, BOOL fKind43)
{
    if (!phrbf) return RBF_ERR_NULL;
    *phrbf = nullptr;
    if (!pszPath) return RBF_ERR_OPEN;
    FILE* pf = OpenUnbuffered(pszPath, "rb");
    if (!pf) return RBF_ERR_OPEN;
    qel::File f(pf);
    TAG tag;
    // The header names the file's size: a cut-off file is not trusted.
    if (TagReadTag(pf, &tag) != 0 || tag.usType != (fKind43 ? RBF_TAG_HEADER_43 : RBF_TAG_HEADER_44) ||
        tag.ulWord2 != FileSize(pf))
        return RBF_ERR_NOTRBF;
    if (TagReadTag(pf, &tag) != 0 || tag.usType != RBF_TAG_INFO || tag.ulLength < kInfoBytes)
        return RBF_ERR_NOTRBF;
    off_t pos = ftello(pf);
    RBFINFO info;
    if (pos < 0 || !RbfReadAndSwapInfo(pf, &info) || !InfoFitsFile(info, FileSize(pf), uint64_t(pos)))
        return RBF_ERR_NOTRBF;
    return MakeHandle(pszPath, f.release(), info, 0, phrbf);
}

extern "C" QEL_API ULONG RbfCloseRingBuffer(HRBF hrbf)
{
    if (!hrbf) return 0;
    if (hrbf->cAppendRoom) {
        FlushAppendAll(hrbf);
        FreeAppend(hrbf);
    }
    if (hrbf->cInsertRoom) {
        FlushInsert(hrbf);
        FreeInsert(hrbf);
    }
    FreeRead(hrbf);
    FreeIndexCache(hrbf);
    if (hrbf->pf) std::fclose(hrbf->pf);
    if (hrbf->pyf) {
        YflFree(hrbf->pyf);
        MemFreeMem_(hrbf->pyf);
    }
    Free(hrbf->pszPath);
    MemFreeMem_(hrbf);
    return 0;
}

extern "C" QEL_API ULONG RbfResetRingBuffer(HRBF hrbf)
{
    if (!hrbf) return RBF_ERR_NULL;
    const ULONG C = Capacity(hrbf);
    hrbf->rbfinfo.ulOldest = hrbf->rbfinfo.ulNewest = C;
    hrbf->cAppendHeld = hrbf->cAppendIndexHeld = 0;
    hrbf->cInsertHeld = 0;
    hrbf->cReadHeld = 0;
    hrbf->cIndexHeld = 0;
    hrbf->ulReadCurrent = C;
    return RbfUpdateInfo(hrbf);
}

extern "C" QEL_API ULONG RbfReadInfo(HRBF hrbf)
{
    if (!hrbf) return RBF_ERR_NULL;
    if (!SeekTo(hrbf->pf, hrbf->rbfinfo.ulInfoPos)) return RBF_ERR_SEEK;
    RBFINFO info;
    if (!RbfReadAndSwapInfo(hrbf->pf, &info)) return RBF_ERR_READ;
    if (!SameLayout(info, hrbf->rbfinfo) ||
        !InfoFitsFile(info, FileSize(hrbf->pf), hrbf->rbfinfo.ulInfoPos))
        return RBF_ERR_NOTRBF;
    // Once the writer has moved on it may have written over slots the caches hold: drop them.
    if (info.ulNewest != hrbf->rbfinfo.ulNewest || info.ulOldest != hrbf->rbfinfo.ulOldest ||
        info.ulLastSequence != hrbf->rbfinfo.ulLastSequence)
        hrbf->cReadHeld = hrbf->cIndexHeld = 0;
    hrbf->rbfinfo = info;
    return 0;
}

extern "C" QEL_API ULONG RbfSetWrapType(HRBF hrbf, ULONG ulWrapType)
{
    if (!hrbf) return RBF_ERR_NULL;
    hrbf->ulWrapType = ulWrapType;
    return 0;
}

extern "C" QEL_API ULONG RbfGetRingBufferHeader(HRBF hrbf, RBFINFO* prbfinfo, YFILE** ppyf)
{
    if (ppyf) *ppyf = nullptr;
    if (!hrbf) return RBF_ERR_NULL;
    if (prbfinfo) *prbfinfo = hrbf->rbfinfo;
    if (!ppyf) return 0;
    if (!hrbf->pyf) {
        if (!SeekTo(hrbf->pf, 0)) return RBF_ERR_SEEK;
        YFILE* pyf = static_cast<YFILE*>(Alloc(sizeof(YFILE)));
        if (!pyf) return YFL_ERR_MEMORY;
        if (ULONG rc = YflReadFilePart(hrbf->pf, hrbf->pszPath, pyf, YFL_HEADERLESS, 0, 0)) {
            MemFreeMem_(pyf);
            return rc;
        }
        hrbf->pyf = pyf;
    }
    *ppyf = hrbf->pyf;
    return 0;
}

extern "C" QEL_API ULONG RbfGetYFileHeader(HRBF hrbf, YFILE* pyf)
{
    if (!hrbf) return RBF_ERR_NULL;
    if (!pyf) return RBF_ERR_NULLYFILE;
    if (!SeekTo(hrbf->pf, 0)) return RBF_ERR_SEEK;
    return YflReadFilePart(hrbf->pf, hrbf->pszPath, pyf, YFL_HEADERLESS, 0, 0);
}

extern "C" QEL_API ULONG RbfGetPacketSize(HRBF hrbf)
{
    return hrbf ? PacketSize(hrbf) : 1;
}

extern "C" QEL_API ULONG RbfPacketCount(HRBF hrbf)
{
    if (!hrbf || IsEmpty(hrbf)) return 0;
    const RBFINFO& i = hrbf->rbfinfo;
    if (i.ulNewest >= i.ulOldest) return i.ulNewest - i.ulOldest + 1;
    return i.ulCapacity + i.ulNewest - i.ulOldest + 1;
}

// ----- writing packets -------------------------------------------------------------------------

extern "C" QEL_API ULONG RbfSetAppendBuffer(HRBF hrbf, ULONG cbSize, ULONG ulIndexFactor)
{
    if (!hrbf) return RBF_ERR_NULL;
    if (hrbf->cAppendRoom) {
        FlushAppendAll(hrbf);
        FreeAppend(hrbf);
    }
    const uint64_t F = ulIndexFactor ? ulIndexFactor : 1;
    const uint64_t P = PacketSize(hrbf);
    const uint64_t A = cbSize / (P + 4 * F);
    if (A == 0) return 0;
    hrbf->pbAppendPackets = static_cast<BYTE*>(Alloc(A * P));
    hrbf->pbAppendIndex = static_cast<BYTE*>(Alloc(4 * A * F));
    if (!hrbf->pbAppendPackets || !hrbf->pbAppendIndex) {
        FreeAppend(hrbf);
        return ERR_MALLOC;
    }
    hrbf->cAppendRoom = ULONG(A);
    hrbf->cAppendIndexRoom = ULONG(A * F);
    return 0;
}

extern "C" QEL_API ULONG RbfSetInsertBuffer(HRBF hrbf, ULONG cbSize)
{
    if (!hrbf) return RBF_ERR_NULL;
    if (hrbf->cInsertRoom) {
        FlushInsert(hrbf);
        FreeInsert(hrbf);
    }
    const uint64_t P = PacketSize(hrbf);
    const uint64_t B = cbSize / (P + 4);
    if (B == 0) return 0;
    hrbf->pbInsertPackets = static_cast<BYTE*>(Alloc(B * P));
    hrbf->pbInsertIndex = static_cast<BYTE*>(Alloc(4 * B));
    if (!hrbf->pbInsertPackets || !hrbf->pbInsertIndex) {
        FreeInsert(hrbf);
        return ERR_MALLOC;
    }
    hrbf->cInsertRoom = ULONG(B);
    return 0;
}

extern "C" QEL_API ULONG RbfAddPacket(HRBF hrbf, const void* pPacket)
{
    if (!hrbf || !pPacket) return RBF_ERR_NULL;
    RBFINFO& info = hrbf->rbfinfo;
    const ULONG C = Capacity(hrbf);
    const bool fAtEnd = info.ulNewest < C && info.ulNewest + 1 == C;

    if (hrbf->cAppendIndexHeld &&
        (hrbf->cAppendIndexHeld >= hrbf->cAppendIndexRoom || fAtEnd)) {
        if (ULONG rc = FlushAppendAll(hrbf)) return rc;
    }
    if (hrbf->cAppendHeld && (hrbf->cAppendHeld >= hrbf->cAppendRoom || fAtEnd)) {
        if (ULONG rc = RbfFlushAppendPackets(hrbf)) return rc;
    }
    if (fAtEnd && hrbf->ulWrapType == 0) return RBF_ERR_FULL;

    info.ulLastSequence = PacketSequence(pPacket);
    RbfIncrementIndex(hrbf);
    const ULONG s = info.ulNewest;
    ForgetSlot(hrbf, s);

    if (hrbf->cInsertHeld && s >= hrbf->ulInsertFirst &&
        uint64_t(s) < uint64_t(hrbf->ulInsertFirst) + hrbf->cInsertHeld) {
        if (ULONG rc = FlushInsert(hrbf)) return rc;
    }

    if (hrbf->cAppendRoom) {
        const ULONG P = PacketSize(hrbf);
        std::memcpy(hrbf->pbAppendPackets + size_t(hrbf->cAppendHeld) * P, pPacket, P);
        qel::StoreLE32(hrbf->pbAppendIndex + 4 * size_t(hrbf->cAppendIndexHeld), PacketIndexTime(pPacket));
        ++hrbf->cAppendHeld;
        ++hrbf->cAppendIndexHeld;
        return 0;
    }
    return RbfWritePacket(hrbf, s, pPacket, true);
}

extern "C" QEL_API ULONG RbfInsertPacket(HRBF hrbf, const void* pPacket, ULONG ulSlot)
{
    if (!hrbf || !pPacket) return RBF_ERR_NULL;
    const ULONG C = Capacity(hrbf);
    if (hrbf->cInsertHeld) {
        const uint64_t next = uint64_t(hrbf->ulInsertFirst) + hrbf->cInsertHeld;
        if (next != ulSlot || next >= C || hrbf->cInsertHeld >= hrbf->cInsertRoom) {
            if (ULONG rc = FlushInsert(hrbf)) return rc;
        }
    }
    if (!RbfValidIndex(hrbf, ulSlot)) return RBF_ERR_NOPACKET;
    ForgetSlot(hrbf, ulSlot);

    // The held copy of the slot reaches the file before the inserted packet replaces it.
    if (InRunAtNewest(hrbf, ulSlot, hrbf->cAppendIndexHeld))
        FlushAppendAll(hrbf);
    else if (InRunAtNewest(hrbf, ulSlot, hrbf->cAppendHeld))
        RbfFlushAppendPackets(hrbf);

    if (hrbf->cInsertRoom) {
        const ULONG P = PacketSize(hrbf);
        if (hrbf->cInsertHeld == 0) hrbf->ulInsertFirst = ulSlot;
        std::memcpy(hrbf->pbInsertPackets + size_t(hrbf->cInsertHeld) * P, pPacket, P);
        qel::StoreLE32(hrbf->pbInsertIndex + 4 * size_t(hrbf->cInsertHeld), PacketIndexTime(pPacket));
        ++hrbf->cInsertHeld;
        return 0;
    }
    return RbfWritePacket(hrbf, ulSlot, pPacket, false);
}

extern "C" QEL_API ULONG RbfFlushAppendBuffer(HRBF hrbf)
{
    if (!hrbf) return RBF_ERR_NULL;
    return FlushAppendAll(hrbf);
}

extern "C" QEL_API ULONG RbfFlushInsertBuffer(HRBF hrbf)
{
    if (!hrbf) return RBF_ERR_NULL;
    return FlushInsert(hrbf);
}

// ----- reading packets -------------------------------------------------------------------------

extern "C" QEL_API ULONG RbfSetReadBuffer(HRBF hrbf, ULONG cbSize)
{
    if (!hrbf) return RBF_ERR_NULL;
    FreeRead(hrbf);
    const ULONG R = cbSize / PacketSize(hrbf);
    if (R == 0) return 0;
    hrbf->pbReadPackets = static_cast<BYTE*>(Alloc(uint64_t(R) * PacketSize(hrbf)));
    if (!hrbf->pbReadPackets) return ERR_MALLOC;
    hrbf->cReadRoom = R;
    return 0;
}

extern "C" QEL_API ULONG RbfSetIndexBuffer(HRBF hrbf, ULONG cbSize)
{
    if (!hrbf) return RBF_ERR_NULL;
    FreeIndexCache(hrbf);
    const ULONG E = cbSize / 4;
    if (E == 0) return 0;
    hrbf->pulIndex = static_cast<ULONG*>(Alloc(4 * uint64_t(E)));
    if (!hrbf->pulIndex) return ERR_MALLOC;
    hrbf->cIndexRoom = E;
    return 0;
}

extern "C" QEL_API ULONG RbfGetPacket(HRBF hrbf, void* pPacket, ULONG ulSlot)
{
    if (!hrbf || !pPacket) return RBF_ERR_NULL;
    if (!RbfValidIndex(hrbf, ulSlot)) return RBF_ERR_NOPACKET;
    const ULONG P = PacketSize(hrbf);
    const ULONG newest = hrbf->rbfinfo.ulNewest;

    if (InRunAtNewest(hrbf, ulSlot, hrbf->cAppendHeld)) {
        const ULONG first = newest + 1 - hrbf->cAppendHeld;
        std::memcpy(pPacket, hrbf->pbAppendPackets + size_t(ulSlot - first) * P, P);
    } else if (hrbf->cReadRoom) {
        if (!(hrbf->cReadHeld && ulSlot >= hrbf->ulReadFirst &&
              uint64_t(ulSlot) < uint64_t(hrbf->ulReadFirst) + hrbf->cReadHeld)) {
            hrbf->cReadHeld = 0;
            const ULONG n = RunFrom(hrbf, ulSlot, hrbf->cReadRoom, hrbf->cAppendHeld);
            if (!SeekTo(hrbf->pf, hrbf->rbfinfo.ulPacketPos + uint64_t(ulSlot) * P)) return RBF_ERR_SEEK;
            if (!ReadAll(hrbf->pf, hrbf->pbReadPackets, size_t(n) * P)) return RBF_ERR_READ;
            hrbf->ulReadFirst = ulSlot;
            hrbf->cReadHeld = n;
        }
        std::memcpy(pPacket, hrbf->pbReadPackets + size_t(ulSlot - hrbf->ulReadFirst) * P, P);
    } else {
        return RbfReadPacket(hrbf, pPacket, ulSlot);
    }
    hrbf->ulReadCurrent = ulSlot;
    return 0;
}

extern "C" QEL_API ULONG RbfGetNextPacket(HRBF hrbf, void* pPacket)
{
    if (!hrbf) return RBF_ERR_NULL;
    return RbfGetPacket(hrbf, pPacket, RbfNextIndex(hrbf));
}

extern "C" QEL_API ULONG RbfGetIndexTime(HRBF hrbf, ULONG ulSlot, ULONG* pulTime)
{
    if (pulTime) *pulTime = 0;
    if (!hrbf || !pulTime) return RBF_ERR_NULL;
    if (!RbfValidIndex(hrbf, ulSlot)) return RBF_ERR_NOPACKET;
    ++hrbf->cIndexLookups;
    if (!hrbf->cIndexRoom) return RbfReadIndexTime(hrbf, ulSlot, pulTime);

    if (!(hrbf->cIndexHeld && ulSlot >= hrbf->ulIndexFirst &&
          uint64_t(ulSlot) < uint64_t(hrbf->ulIndexFirst) + hrbf->cIndexHeld)) {
        hrbf->cIndexHeld = 0;
        const ULONG n = RunFrom(hrbf, ulSlot, hrbf->cIndexRoom, hrbf->cAppendIndexHeld);
        if (!SeekTo(hrbf->pf, hrbf->rbfinfo.ulIndexPos + 4 * uint64_t(ulSlot))) return RBF_ERR_SEEK;
        if (!ReadAll(hrbf->pf, hrbf->pulIndex, 4 * size_t(n))) return RBF_ERR_READ;
        for (ULONG i = 0; i < n; ++i) hrbf->pulIndex[i] = qel::LoadLE32(&hrbf->pulIndex[i]);
        hrbf->ulIndexFirst = ulSlot;
        hrbf->cIndexHeld = n;
    }
    *pulTime = hrbf->pulIndex[ulSlot - hrbf->ulIndexFirst];
    return 0;
}

extern "C" QEL_API ULONG RbfGetStartTime(HRBF hrbf)
{
    if (!hrbf || IsEmpty(hrbf)) return 0;
    const ULONG C = Capacity(hrbf);
    ULONG s = hrbf->rbfinfo.ulOldest;
    ULONG t = 0;
    for (;;) {
        if (RbfGetIndexTime(hrbf, s, &t) != 0 || t != 0 || s == hrbf->rbfinfo.ulNewest) break;
        s = (s + 1) % C;
    }
    return t;
}

extern "C" QEL_API ULONG RbfExtractFirstPacket(HRBF hrbf, void* pPacket, ULONG ulStart, ULONG ulEnd)
{
    if (!hrbf || !pPacket) return RBF_ERR_NULL;
    if (IsEmpty(hrbf)) return RBF_ERR_NOPACKET;
    return RbfFindFirstPacket(hrbf, pPacket, ulStart, ulEnd, hrbf->rbfinfo.ulOldest, hrbf->rbfinfo.ulNewest);
}

extern "C" QEL_API ULONG RbfExtractNextPacket(HRBF hrbf, void* pPacket, ULONG ulStart, ULONG ulEnd)
{
    if (!hrbf || !pPacket) return RBF_ERR_NULL;
    if (ULONG rc = RbfGetPacket(hrbf, pPacket, RbfNextIndex(hrbf))) return rc;
    const REALTIME rtStart = PktStartTimeFromBytes(pPacket);
    if (rtStart > REALTIME(ulEnd)) return RBF_ERR_NOPACKET;
    if (rtStart >= REALTIME(ulStart)) return 0;
    // The stream went back in time: search again from here to the newest packet.
    return RbfFindFirstPacket(hrbf, pPacket, ulStart, ulEnd, hrbf->ulReadCurrent, hrbf->rbfinfo.ulNewest);
}

// ----- state-of-health tables ------------------------------------------------------------------

extern "C" QEL_API ULONG RbfAddSohLabel(HRBF hrbf, USHORT usSlot, PCSZ pszLabel)
{
    if (ULONG rc = SohCheck(hrbf, usSlot)) return rc;
    BYTE b[RBF_SOH_BYTES] = {};
    qel::CopyField(reinterpret_cast<char*>(b), RBF_SOH_BYTES - 1, pszLabel);
    return SohWrite(hrbf, hrbf->rbfinfo.ulLabelPos, usSlot, b);
}

extern "C" QEL_API ULONG RbfGetSohLabel(HRBF hrbf, USHORT usSlot, void* pLabel)
{
    if (ULONG rc = SohCheck(hrbf, usSlot)) return rc;
    if (!pLabel) return RBF_ERR_NULL;
    return SohRead(hrbf, hrbf->rbfinfo.ulLabelPos, usSlot, pLabel);
}

extern "C" QEL_API ULONG RbfAddSohCal(HRBF hrbf, const void* pCal)
{
    if (!hrbf || !pCal) return RBF_ERR_NULL;
    const BYTE* b = static_cast<const BYTE*>(pCal);
    const USHORT usSlot = b[RBF_SOH_BYTES - 1];
    if (ULONG rc = SohCheck(hrbf, usSlot)) return rc;
    return SohWrite(hrbf, hrbf->rbfinfo.ulCalibPos, usSlot, b);
}

extern "C" QEL_API ULONG RbfGetSohCal(HRBF hrbf, USHORT usSlot, void* pCal)
{
    if (ULONG rc = SohCheck(hrbf, usSlot)) return rc;
    if (!pCal) return RBF_ERR_NULL;
    if (ULONG rc = SohRead(hrbf, hrbf->rbfinfo.ulCalibPos, usSlot, pCal)) return rc;
    static_cast<BYTE*>(pCal)[0] = 6;
    return 0;
}
