// Ring-buffer files: the most recent packets of one data stream in a circular array of slots,
// an index of one time per slot, the stream's Y-file part and two state-of-health tables.
//
// One writer (unbuffered, wrapping) and any number of readers in other processes share a file
// without locks. The writer always puts packets into the file before the index times, and those
// before the information record that announces them; a reader that refreshes the record thus
// finds every packet and index time it announces.
//
// Slots the record announces are never written while it announces them: before the writer puts
// packets into slots that the file's record still names (the oldest ones, once the ring has
// wrapped), it first writes the record with its oldest slot moved past them, so a writer killed
// at any moment leaves every announced packet whole. A reader in turn confirms every packet it
// reads from the file before it hands it out: the index time of the slot is read before and after
// the packet and must be the packet's own time both times, and the record, read again after the
// packet, must still announce the slot, and before the newest slot of the reader's own record (a
// slot the writer has taken back and written over since lies after it). A slot that fails is
// never handed out: the walks go on at the first slot the file still holds for the reader.
//
// An add that cannot be written leaves the ring as it was: the append buffer keeps what it could
// not write, and nothing unwritten is ever announced.
#include "base/common.h"
#include "qelacq.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace {

constexpr ULONG kInfoBytes = 48;
constexpr ULONG kReservedBytes = 2048;   // room for everything but the index and packet area
constexpr ULONG kTableBytes = RBF_SOH_SLOTS * RBF_SOH_BYTES;  // 204
constexpr ULONG kTagBytes = 16;
constexpr uint64_t kStaleSeconds = 100000000;  // index times this far before the start are unusable
constexpr ULONG kPacketTagWord2 = 0xEEFFAABBu;
constexpr ULONG kPacketTagWord3 = 0xAABBCCDDu;

// Results of reading a packet that never leave this file (the public calls give 25106 for
// them): the slot no longer holds the packet the reader's record announced (the writer has taken
// it back, or written over it since), or its bytes changed while they were read.
constexpr ULONG kGone = 0xFFFF0001u;
constexpr ULONG kTorn = 0xFFFF0002u;
constexpr int kTornReads = 3;  // reads of a slot whose bytes changed before it is passed over

ULONG Public(ULONG rc) { return rc == kGone || rc == kTorn ? ULONG(RBF_ERR_NOPACKET) : rc; }

// ----- small helpers ---------------------------------------------------------------------------

ULONG Capacity(const RBF* h) { return h->rbfinfo.ulCapacity; }
ULONG PacketSize(const RBF* h) { return h->rbfinfo.ulPacketSize & 0xFFFFu; }

bool SeekTo(FILE* pf, uint64_t pos) { return fseeko(pf, off_t(pos), SEEK_SET) == 0; }

bool WriteAll(FILE* pf, const void* p, size_t cb) { return cb == 0 || std::fwrite(p, 1, cb, pf) == cb; }
bool ReadAll(FILE* pf, void* p, size_t cb) { return cb == 0 || std::fread(p, 1, cb, pf) == cb; }

// Positioned reads and writes on the handle's file: one system call each, and the stream's own
// position is left alone (the stream is unbuffered, so it holds nothing of its own).
bool PRead(int fd, uint64_t pos, void* p, size_t cb)
{
    BYTE* b = static_cast<BYTE*>(p);
    while (cb > 0) {
        const ssize_t n = pread(fd, b, cb, off_t(pos));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        b += n;
        cb -= size_t(n);
        pos += uint64_t(n);
    }
    return true;
}
bool PWrite(int fd, uint64_t pos, const void* p, size_t cb)
{
    const BYTE* b = static_cast<const BYTE*>(p);
    while (cb > 0) {
        const ssize_t n = pwrite(fd, b, cb, off_t(pos));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        b += n;
        cb -= size_t(n);
        pos += uint64_t(n);
    }
    return true;
}
bool PRead(const RBF* h, uint64_t pos, void* p, size_t cb) { return PRead(fileno(h->pf), pos, p, cb); }
bool PWrite(const RBF* h, uint64_t pos, const void* p, size_t cb) { return PWrite(fileno(h->pf), pos, p, cb); }

uint64_t FileSize(FILE* pf)
{
    struct stat st;
    if (fstat(fileno(pf), &st) != 0 || st.st_size < 0) return 0;
    return uint64_t(st.st_size);
}

// ----- a reader's index through a mapping -----------------------------------------------------
// A reader maps the index read-only and shared, so that the search reads index times without a
// system call: the page cache behind the mapping is the one the writer's pwrites go into, so what
// the mapping shows follows the writer's ordered writes as pread does. Only what the file holds is
// mapped, and a call that reads through the mapping first checks that the file has not shrunk
// below it since (a page past the end of a file faults): a file that has is read with pread from
// then on, as is a file on a file system that cannot map.

void UnmapIndex(RBF* h)
{
    if (h->pvMap) munmap(h->pvMap, h->cbMap);
    h->pvMap = nullptr;
    h->pbIndexMap = nullptr;
    h->cbMap = 0;
    h->ulMapEnd = 0;
}

void MapIndex(RBF* h, uint64_t cbFile)
{
    const RBFINFO& i = h->rbfinfo;
    const uint64_t end = uint64_t(i.ulIndexPos) + 4 * uint64_t(i.ulCapacity);
    const long cbPage = sysconf(_SC_PAGESIZE);
    if (cbPage <= 0 || i.ulCapacity == 0 || end > cbFile || end > 0xFFFFFFFFu) return;
    const uint64_t at = i.ulIndexPos - i.ulIndexPos % uint64_t(cbPage);
    void* p = mmap(nullptr, size_t(end - at), PROT_READ, MAP_SHARED, fileno(h->pf), off_t(at));
    if (p == MAP_FAILED) return;
    h->pvMap = p;
    h->cbMap = size_t(end - at);
    h->pbIndexMap = static_cast<const BYTE*>(p) + (i.ulIndexPos - at);
    h->ulMapEnd = ULONG(end);
}

// The mapped index for the call in progress, or null (read with pread). The first use in a call
// checks the file's size.
const BYTE* MappedIndex(RBF* h)
{
    if (!h->pbIndexMap || h->fMapChecked) return h->pbIndexMap;
    if (FileSize(h->pf) < h->ulMapEnd) {
        UnmapIndex(h);
        return nullptr;
    }
    h->fMapChecked = 1;
    return h->pbIndexMap;
}

// The n index times of slots [s, s + n) (a run inside the index) as the file holds them.
bool ReadIndex(RBF* h, ULONG s, ULONG n, void* p)
{
    if (const BYTE* m = MappedIndex(h)) {
        std::memcpy(p, m + 4 * size_t(s), 4 * size_t(n));
        return true;
    }
    return PRead(h, h->rbfinfo.ulIndexPos + 4 * uint64_t(s), p, 4 * size_t(n));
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

// A 32-bit little-endian field of a packet of the file's packet size; bytes past its end read
// as zeros (a file's packet size may be smaller than a time stamp).
ULONG PacketWord(const RBF* h, const void* pPacket, ULONG at)
{
    const ULONG P = PacketSize(h);
    const BYTE* b = static_cast<const BYTE*>(pPacket);
    if (P >= at + 4) return qel::LoadLE32(b + at);
    BYTE w[4] = {};
    for (ULONG k = 0; k < 4 && at + k < P; ++k) w[k] = b[at + k];
    return qel::LoadLE32(w);
}
ULONG PacketIndexTime(const RBF* h, const void* pPacket) { return PacketWord(h, pPacket, 1); }
ULONG PacketSequence(const RBF* h, const void* pPacket) { return PacketWord(h, pPacket, 9); }

// Number of slots for a file of cbFile bytes and packets of cbPacket bytes.
ULONG RbfCapacity(ULONG cbFile, ULONG cbPacket)
{
    if (cbFile <= kReservedBytes || cbPacket == 0) return 0;
    return (cbFile - kReservedBytes) / (cbPacket + 4);
}

// ----- ring state of a record ------------------------------------------------------------------

bool InfoEmpty(const RBFINFO& i) { return i.ulNewest >= i.ulCapacity || i.ulOldest >= i.ulCapacity; }

ULONG InfoCount(const RBFINFO& i)
{
    if (InfoEmpty(i)) return 0;
    return ULONG((uint64_t(i.ulNewest) + i.ulCapacity - i.ulOldest) % i.ulCapacity + 1);
}

// Place of slot s in the ring that a record announces, counted from its oldest slot; the
// capacity when the record does not announce s.
ULONG RingPos(const RBFINFO& i, ULONG s)
{
    const ULONG C = i.ulCapacity;
    if (InfoEmpty(i) || s >= C) return C;
    const ULONG d = ULONG((uint64_t(s) + C - i.ulOldest) % C);
    return d < InfoCount(i) ? d : C;
}

// Does the record announce any of the slots [a, a + n), a run that does not wrap?
bool Announces(const RBFINFO& i, ULONG a, ULONG n)
{
    if (InfoEmpty(i) || n == 0) return false;
    return RingPos(i, a) < i.ulCapacity || (i.ulOldest >= a && i.ulOldest - a < n);
}

bool IsEmpty(const RBF* h) { return InfoEmpty(h->rbfinfo); }
bool HasWrapped(const RBF* h) { return h->rbfinfo.ulOldest > h->rbfinfo.ulNewest; }

bool InRun(ULONG s, ULONG first, ULONG n) { return n > 0 && s >= first && uint64_t(s) < uint64_t(first) + n; }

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

// The record as the file holds it now, read at the position of the handle's record.
bool ReadFileInfo(const RBF* h, RBFINFO* pinfo)
{
    BYTE b[kInfoBytes];
    if (!PRead(h, h->rbfinfo.ulInfoPos, b, sizeof b)) return false;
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

// Seeks to word 1's position and writes the record (the files being created or reused).
ULONG writeInfo(FILE* pf, const RBFINFO& info)
{
    BYTE b[kInfoBytes];
    EncodeInfo(info, b);
    if (!SeekTo(pf, info.ulInfoPos)) return RBF_ERR_SEEK;
    if (!WriteAll(pf, b, sizeof b)) return RBF_ERR_WRITE;
    return 0;
}

// A record into the handle's file; once written it is what the file announces.
ULONG WriteFileInfo(RBF* h, const RBFINFO& info)
{
    BYTE b[kInfoBytes];
    EncodeInfo(info, b);
    if (!PWrite(h, info.ulInfoPos, b, sizeof b)) return RBF_ERR_WRITE;
    h->rbfinfoFile = info;
    return 0;
}

ULONG RbfUpdateInfo(RBF* h) { return WriteFileInfo(h, h->rbfinfo); }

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

enum class Probe { kNoRing, kRing, kUnreadable };

// Looks for a ring-buffer file of this kind; fills *pinfo when it is one. A file that cannot even
// be opened for reading is unreadable: nothing is known of it.
Probe ProbeExisting(PCSZ pszPath, ULONG ulHeaderType, RBFINFO* pinfo)
{
    qel::File f(FileShareOpen(pszPath, "rb", 0));
    if (!f) return errno == ENOENT ? Probe::kNoRing : Probe::kUnreadable;
    TAG tag;
    if (TagGetTag(f.get(), ulHeaderType, &tag) != 0 || tag.ulWord2 != FileSize(f.get())) return Probe::kNoRing;
    if (TagGetTag(f.get(), RBF_TAG_INFO, &tag) != 0) return Probe::kNoRing;
    off_t pos = ftello(f.get());
    if (pos < 0 || !RbfReadAndSwapInfo(f.get(), pinfo)) return Probe::kNoRing;
    return InfoFitsFile(*pinfo, FileSize(f.get()), uint64_t(pos)) ? Probe::kRing : Probe::kNoRing;
}

// The Y-file part as the bytes a headerless write gives, into pb (room cbRoom); its length in *pcb.
ULONG SerializePart(const YFILE* pyf, BYTE* pb, size_t cbRoom, size_t* pcb)
{
    FILE* pm = fmemopen(pb, cbRoom, "w+b");
    if (!pm) return ERR_MALLOC;
    ULONG rc = YflWriteFilePart(pm, pyf, YFL_HEADERLESS);
    const off_t cb = ftello(pm);
    if (std::fclose(pm) != 0 && rc == 0) rc = RBF_ERR_WRITE;  // the part did not fit
    if (rc == 0 && cb < 0) rc = RBF_ERR_WRITE;
    *pcb = rc ? 0 : size_t(cb);
    return rc;
}

// Moves the cb bytes at pos up by delta, from the end down, so that nothing is overwritten before
// it has been copied.
ULONG MoveUp(int fd, uint64_t pos, uint64_t cb, uint64_t delta)
{
    constexpr size_t kChunk = 64 * 1024;
    BYTE* buf = static_cast<BYTE*>(Alloc(kChunk));
    if (!buf) return ERR_MALLOC;
    ULONG rc = 0;
    for (uint64_t end = pos + cb; end > pos && rc == 0;) {
        const size_t n = size_t(std::min<uint64_t>(kChunk, end - pos));
        end -= n;
        if (!PRead(fd, end, buf, n)) rc = RBF_ERR_READ;
        else if (!PWrite(fd, end + delta, buf, n)) rc = RBF_ERR_WRITE;
    }
    Free(buf);
    return rc;
}

// Rewrites record, Y-file part and filler of a reused file, in place. When the new part no
// longer fits before the calibration table, the tables, the index and the packet area move up
// into the room left at the end of the file, to where a new file with this part would have them,
// with their contents: the packets are kept. While they move the record announces no packet; a
// writer killed in the middle leaves an empty ring. *pfNoRoom is set when even that is not
// possible (the file is then not reusable for this part; nothing has been written).
ULONG updateHeaders(FILE* pf, uint64_t cbFile, RBFINFO* pinfo, const YFILE* pyf, bool* pfNoRoom)
{
    *pfNoRoom = false;
    RBFINFO& info = *pinfo;
    constexpr size_t kPartRoom = 4096;  // a part is at most 887 bytes
    BYTE* pbPart = static_cast<BYTE*>(Alloc(kPartRoom));
    if (!pbPart) return ERR_MALLOC;
    size_t cbPart = 0;
    ULONG rc = SerializePart(pyf, pbPart, kPartRoom, &cbPart);

    const uint64_t posPart = uint64_t(info.ulInfoPos) + kInfoBytes;
    const uint64_t posEnd = posPart + cbPart;  // where the filler's tag goes
    const uint64_t posCalibTag = uint64_t(info.ulCalibPos) - kTagBytes;
    const bool fFits = posEnd + kTagBytes <= posCalibTag;
    RBFINFO moved = info;
    uint64_t posNewCalibTag = posCalibTag;
    if (rc == 0 && !fFits) {
        posNewCalibTag = posEnd + kTagBytes + (posEnd % 2 ? 129 : 128);
        const uint64_t delta = posNewCalibTag - posCalibTag;
        const uint64_t posAreaEnd =
            uint64_t(info.ulPacketPos) + uint64_t(info.ulCapacity) * (info.ulPacketSize & 0xFFFFu);
        if (posCalibTag < posPart || posAreaEnd + delta + 2 > cbFile || info.ulPacketPos + delta > 0xFFFFFFFFu) {
            *pfNoRoom = true;
            rc = RBF_ERR_WRITE;
        } else {
            moved.ulCalibPos = ULONG(info.ulCalibPos + delta);
            moved.ulLabelPos = ULONG(info.ulLabelPos + delta);
            moved.ulIndexPos = ULONG(info.ulIndexPos + delta);
            moved.ulPacketPos = ULONG(info.ulPacketPos + delta);
            RBFINFO empty = info;
            empty.ulOldest = empty.ulNewest = info.ulCapacity;
            rc = writeInfo(pf, empty);
            if (rc == 0 && std::fflush(pf) != 0) rc = RBF_ERR_WRITE;
            if (rc == 0) rc = MoveUp(fileno(pf), posCalibTag, posAreaEnd - posCalibTag, delta);
            // From here on the record names the new places, still with no packet.
            empty = moved;
            empty.ulOldest = empty.ulNewest = info.ulCapacity;
            if (rc == 0) rc = writeInfo(pf, empty);
        }
    }
    if (rc == 0 && !SeekTo(pf, posPart)) rc = RBF_ERR_SEEK;
    if (rc == 0 && !WriteAll(pf, pbPart, cbPart)) rc = RBF_ERR_WRITE;
    if (rc == 0) rc = writeSkipData(pf, ULONG(posNewCalibTag - posEnd - kTagBytes));
    if (rc == 0) rc = writeInfo(pf, moved);
    if (rc == 0 && std::fflush(pf) != 0) rc = RBF_ERR_WRITE;
    Free(pbPart);
    if (rc == 0) info = moved;
    return rc;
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
ULONG MakeHandle(PCSZ pszPath, FILE* pf, const RBFINFO& info, ULONG ulWrapType, bool fWriter, HRBF* phrbf)
{
    RBF* h = static_cast<RBF*>(Alloc(sizeof(RBF)));
    PSZ pszCopy = h ? MemAllocString_(pszPath, __LINE__, __FILE__) : nullptr;
    if (!h || !pszCopy) {
        Free(h);
        std::fclose(pf);
        return ERR_MALLOC;
    }
    h->rbfinfo = info;
    h->rbfinfoFile = info;
    h->fWriter = fWriter;
    h->pszPath = pszCopy;
    h->pf = pf;
    h->ulWrapType = ulWrapType;
    h->ulReadCurrent = info.ulCapacity;
    h->ulFreshOldest = info.ulCapacity;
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
    i.ulNewest = i.ulNewest + 1 == C ? 0 : i.ulNewest + 1;
    if (i.ulNewest == i.ulOldest) i.ulOldest = i.ulOldest + 1 == C ? 0 : i.ulOldest + 1;
}

// Before anything is written into slots [a, a + n) (a run that does not wrap): if the file's
// record still announces some of them, it is written first with its oldest slot moved past them
// (with none left, empty), so that no reader is ever told of a slot while it is being written.
ULONG Withdraw(RBF* h, ULONG a, ULONG n)
{
    RBFINFO f = h->rbfinfoFile;
    if (!Announces(f, a, n)) return 0;
    const ULONG C = f.ulCapacity;
    if (f.ulOldest >= a && f.ulOldest - a < n) {
        const ULONG w = a + n - f.ulOldest;  // the run's announced slots, from the oldest on
        if (w < InfoCount(f)) {
            f.ulOldest = ULONG((uint64_t(f.ulOldest) + w) % C);
        } else {
            f.ulOldest = f.ulNewest = C;
        }
    }
    if (Announces(f, a, n)) f.ulOldest = f.ulNewest = C;  // announced slots not at the oldest end
    return WriteFileInfo(h, f);
}

// One packet and its index time into slot s. An inserted packet goes into a slot that readers
// are told of: its index time is cleared first, so that a reader that read the slot meanwhile
// finds the index time changed and reads it again.
ULONG RbfWritePacket(RBF* h, ULONG ulSlot, const void* pPacket, bool fInsert)
{
    const ULONG P = PacketSize(h);
    const uint64_t posIndex = uint64_t(h->rbfinfo.ulIndexPos) + 4 * uint64_t(ulSlot);
    static const BYTE zero[4] = {};
    if (fInsert && !PWrite(h, posIndex, zero, 4)) return RBF_ERR_WRITE;
    if (!PWrite(h, uint64_t(h->rbfinfo.ulPacketPos) + uint64_t(ulSlot) * P, pPacket, P)) return RBF_ERR_WRITE;
    BYTE b[4];
    qel::StoreLE32(b, PacketIndexTime(h, pPacket));
    if (!PWrite(h, posIndex, b, 4)) return RBF_ERR_WRITE;
    return 0;
}

uint64_t PageBytes()
{
    static const uint64_t cb = [] {
        const long n = sysconf(_SC_PAGESIZE);
        return n > 0 ? uint64_t(n) : uint64_t(4096);
    }();
    return cb;
}

// The held packets into their slots, in one write. With fAll false the write ends at the last
// boundary of aligned blocks (of 64 KiB, or of the largest power of two of bytes the run spans)
// that it passes, and what lies after it stays held for the next flush, which then starts there: the
// file is written in whole aligned blocks, which the kernel does much faster than blocks written
// in parts (a run too short to pass a page boundary, or one whose rest would fill the buffer, is
// written whole). The slots the write touches are taken back from the
// record first. The packets stay held when the write fails: the next flush writes them again,
// and nothing announces them before.
ULONG RbfFlushAppendPackets(RBF* h, bool fAll)
{
    const ULONG k = h->cAppendHeld;
    if (k == 0) return 0;
    const uint64_t P = PacketSize(h);
    const ULONG first = h->rbfinfo.ulNewest + 1 - k;
    const uint64_t w = h->cbAppendWritten;
    const uint64_t posStart = uint64_t(h->rbfinfo.ulPacketPos) + first * P + w;
    const uint64_t posRunEnd = uint64_t(h->rbfinfo.ulPacketPos) + (first + uint64_t(k)) * P;
    uint64_t posEnd = posRunEnd;
    if (!fAll) {
        // Blocks of 64 KiB, or of the largest power of two the run spans when it is shorter: the
        // page cache keeps such blocks in whole pieces.
        uint64_t cbAlign = PageBytes();
        while (cbAlign < (uint64_t(64) << 10) && 2 * cbAlign <= posRunEnd - posStart) cbAlign *= 2;
        const uint64_t posAligned = posRunEnd - posRunEnd % cbAlign;
        if (posAligned > posStart && (posRunEnd - posAligned) / P + 1 < h->cAppendRoom) posEnd = posAligned;
    }
    const uint64_t cbDone = posEnd - posStart + w;  // bytes of the held run in the file after this
    const ULONG cWhole = ULONG(cbDone / P);          // packets wholly in the file after this
    const ULONG cTouched = ULONG((cbDone + P - 1) / P);
    if (ULONG rc = Withdraw(h, first, cTouched)) return rc;
    if (!PWrite(h, posStart, h->pbAppendPackets + w, size_t(posEnd - posStart))) return RBF_ERR_WRITE;
    if (cWhole > 0) h->ulAppendSeqWritten = PacketSequence(h, h->pbAppendPackets + (cWhole - 1) * P);
    const ULONG cLeft = k - cWhole;
    if (cLeft > 0) std::memmove(h->pbAppendPackets, h->pbAppendPackets + size_t(cWhole) * P, size_t(cLeft * P));
    h->cAppendHeld = cLeft;
    h->cbAppendWritten = ULONG(cbDone - uint64_t(cWhole) * P);
    return 0;
}

// The held index times of the packets wholly in the file and then the record that announces
// them; the times of packets the append buffer still holds (some of them) stay held.
ULONG RbfFlushAppendIndices(RBF* h)
{
    const ULONG m = h->cAppendIndexHeld;
    const ULONG keep = std::min(h->cAppendHeld, m);
    const ULONG n = m - keep;
    const RBFINFO& i = h->rbfinfo;
    if (n > 0) {
        const uint64_t first = uint64_t(i.ulNewest) + 1 - m;
        if (!PWrite(h, i.ulIndexPos + 4 * first, h->pbAppendIndex, 4 * size_t(n))) return RBF_ERR_WRITE;
    }
    if (keep == 0) {
        if (ULONG rc = RbfUpdateInfo(h)) return rc;
    } else if (n > 0 && keep < InfoCount(i)) {
        // The ring up to the last packet wholly in the file: the held ones are its newest slots
        // (never past the end of the area: a run there is always written whole).
        RBFINFO f = i;
        f.ulNewest = i.ulNewest - keep;
        f.ulLastSequence = h->ulAppendSeqWritten;
        if (ULONG rc = WriteFileInfo(h, f)) return rc;
    }
    if (keep > 0 && n > 0) std::memmove(h->pbAppendIndex, h->pbAppendIndex + 4 * size_t(n), 4 * size_t(keep));
    h->cAppendIndexHeld = keep;
    return 0;
}

// Packets first; the index times and the record only once the packets are in the file.
ULONG FlushAppendAll(RBF* h)
{
    if (ULONG rc = RbfFlushAppendPackets(h, true)) return rc;
    return RbfFlushAppendIndices(h);
}

// A flush for room in the append buffer: the packets up to a page boundary, the index times and
// the record of those wholly in the file.
ULONG FlushAppendForRoom(RBF* h)
{
    if (ULONG rc = RbfFlushAppendPackets(h, false)) return rc;
    return RbfFlushAppendIndices(h);
}

// Zeros over cb bytes at pos.
bool WriteZeros(const RBF* h, uint64_t pos, uint64_t cb)
{
    static const BYTE zeros[4096] = {};
    while (cb > 0) {
        const size_t n = size_t(std::min<uint64_t>(cb, sizeof zeros));
        if (!PWrite(h, pos, zeros, n)) return false;
        pos += n;
        cb -= n;
    }
    return true;
}

ULONG FlushInsert(RBF* h)
{
    const ULONG n = h->cInsertHeld;
    if (n == 0) return 0;
    h->cInsertHeld = 0;
    const ULONG P = PacketSize(h);
    const uint64_t first = h->ulInsertFirst;
    const uint64_t posIndex = h->rbfinfo.ulIndexPos + 4 * first;
    // The slots are announced: their index times are cleared first (see RbfWritePacket).
    if (!WriteZeros(h, posIndex, 4 * uint64_t(n))) return RBF_ERR_WRITE;
    if (!PWrite(h, h->rbfinfo.ulPacketPos + first * P, h->pbInsertPackets, size_t(n) * P)) return RBF_ERR_WRITE;
    if (!PWrite(h, posIndex, h->pbInsertIndex, 4 * size_t(n))) return RBF_ERR_WRITE;
    return 0;
}

void FreeAppend(RBF* h)
{
    Free(h->pbAppendPackets);
    Free(h->pbAppendIndex);
    h->pbAppendPackets = h->pbAppendIndex = nullptr;
    h->cAppendRoom = h->cAppendHeld = h->cAppendIndexRoom = h->cAppendIndexHeld = 0;
    h->cbAppendWritten = 0;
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
    Free(h->pulReadCheck);
    h->pbReadPackets = nullptr;
    h->pulReadCheck = nullptr;
    h->cReadRoom = h->cReadHeld = h->ulReadFirst = 0;
}
void FreeIndexCache(RBF* h)
{
    Free(h->pulIndex);
    h->pulIndex = nullptr;
    h->cIndexRoom = h->cIndexHeld = h->ulIndexFirst = 0;
}

// Flushes and frees the append buffer. What cannot be written is given up: the ring goes back to
// what the file's record announces, so that no later record announces slots never written.
void DiscardAppend(RBF* h)
{
    if (h->cAppendRoom && FlushAppendAll(h) != 0) h->rbfinfo = h->rbfinfoFile;
    FreeAppend(h);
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
    if (InRun(s, h->ulReadFirst, h->cReadHeld)) h->cReadHeld = 0;
    if (InRun(s, h->ulIndexFirst, h->cIndexHeld)) h->cIndexHeld = 0;
}

// ----- reading ---------------------------------------------------------------------------------

// A slot of the ring, from the oldest to the newest. (For every ring that adding alone makes, full
// or filling, that is any slot of a wrapped ring or any up to the newest; a reader's ring whose
// oldest slots the writer has taken back has a gap before its oldest, which holds no packet.)
bool RbfValidIndex(const RBF* h, ULONG s)
{
    const RBFINFO& i = h->rbfinfo;
    if (IsEmpty(h) || s >= Capacity(h)) return false;
    if (i.ulOldest <= i.ulNewest) return s >= i.ulOldest && s <= i.ulNewest;
    return s >= i.ulOldest || s <= i.ulNewest;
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

// Reads the packets of slots [s, s + n) (a run that does not wrap) into pb; pt has room for 2n
// index times. The writer's own handle takes them as they are. A reader's handle confirms them:
// the index times of the run are read before the packets and again after the record, which is
// read after the packets; a slot is confirmed when the record still announces it, no later than
// the newest slot of the reader's record (a slot written over since lies after it), and both
// index times are the packet's own time. *pcOk is the number of leading slots confirmed; below n,
// *pulWhy tells why the next one is not: kGone (no longer the reader's packet) or kTorn.
ULONG ReadRun(RBF* h, BYTE* pb, ULONG s, ULONG n, ULONG* pt, ULONG* pcOk, ULONG* pulWhy)
{
    const ULONG P = PacketSize(h);
    const ULONG C = Capacity(h);
    const uint64_t posPackets = uint64_t(h->rbfinfo.ulPacketPos) + uint64_t(s) * P;
    *pcOk = 0;
    *pulWhy = 0;
    if (h->fWriter) {
        if (!PRead(h, posPackets, pb, size_t(n) * P)) return RBF_ERR_READ;
        *pcOk = n;
        return 0;
    }
    ULONG* t0 = pt;
    ULONG* t1 = pt + n;
    RBFINFO fresh;
    // The fences keep the reads through the mapping where they are among the others.
    if (!ReadIndex(h, s, n, t0)) return RBF_ERR_READ;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!PRead(h, posPackets, pb, size_t(n) * P)) return RBF_ERR_READ;
    if (!ReadFileInfo(h, &fresh)) return RBF_ERR_READ;
    if (!SameLayout(fresh, h->rbfinfo)) return RBF_ERR_NOTRBF;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!ReadIndex(h, s, n, t1)) return RBF_ERR_READ;

    // The slots of the run between s and the reader's newest slot, in the record read now.
    const ULONG posNewest = RingPos(fresh, h->rbfinfo.ulNewest);
    const ULONG posFirst = RingPos(fresh, s);
    h->ulFreshOldest = posNewest < C ? fresh.ulOldest : C;
    const ULONG cAnnounced =
        posNewest < C && posFirst <= posNewest ? ULONG(std::min<uint64_t>(n, uint64_t(posNewest) - posFirst + 1)) : 0;
    // The common case first, without a branch per slot: nothing changed. (A packet shorter than
    // its long time has no time of its own to compare.)
    const bool fOwnTime = P >= 5;
    ULONG diff = 0;
    for (ULONG j = 0; j < cAnnounced; ++j) diff |= t0[j] ^ t1[j];
    if (fOwnTime) {
        for (ULONG j = 0; j < cAnnounced; ++j) {
            ULONG w;
            std::memcpy(&w, pb + size_t(j) * P + 1, 4);
            diff |= w ^ t1[j];
        }
    }
    ULONG k = cAnnounced;
    if (diff != 0) {
        for (k = 0; k < cAnnounced; ++k)
            if (t0[k] != t1[k] || (fOwnTime && std::memcmp(pb + size_t(k) * P + 1, &t1[k], 4) != 0))
                break;
    }
    *pcOk = k;
    if (k < n) *pulWhy = k < cAnnounced ? kTorn : kGone;
    return 0;
}

// The reader's record announced slots that the writer has taken back since: it now starts at
// the oldest slot the file still holds for it, or is empty when the writer has passed its newest.
// (The slots taken back are always the oldest: the first one left lies after the reader's oldest.)
bool AdvanceHeldOldest(RBF* h)
{
    RBFINFO& i = h->rbfinfo;
    const ULONG C = Capacity(h);
    const ULONG pos = RingPos(i, h->ulFreshOldest);
    if (pos == 0 || pos >= C) {
        i.ulOldest = i.ulNewest = C;
        h->ulReadCurrent = C;
        return false;
    }
    i.ulOldest = h->ulFreshOldest;
    return true;
}

// Fetches the packet of slot s into pPacket and makes s the current read slot: 0, kGone, kTorn
// (neither handed out) or an error.
ULONG Fetch(RBF* h, void* pPacket, ULONG ulSlot)
{
    if (!RbfValidIndex(h, ulSlot)) return RBF_ERR_NOPACKET;
    const ULONG P = PacketSize(h);
    const ULONG newest = h->rbfinfo.ulNewest;
    ULONG cOk = 0, why = 0;

    if (InRunAtNewest(h, ulSlot, h->cAppendHeld)) {
        const ULONG first = newest + 1 - h->cAppendHeld;
        std::memcpy(pPacket, h->pbAppendPackets + size_t(ulSlot - first) * P, P);
    } else if (h->cReadRoom) {
        if (!InRun(ulSlot, h->ulReadFirst, h->cReadHeld)) {
            h->cReadHeld = 0;
            const ULONG n = RunFrom(h, ulSlot, h->cReadRoom, h->cAppendHeld);
            for (int k = 0; cOk == 0 && why != kGone && k < kTornReads; ++k)
                if (ULONG rc = ReadRun(h, h->pbReadPackets, ulSlot, n, h->pulReadCheck, &cOk, &why)) return rc;
            if (cOk == 0) {
                ++h->cRechecksFailed;
                return why;
            }
            h->ulReadFirst = ulSlot;
            h->cReadHeld = cOk;
        }
        std::memcpy(pPacket, h->pbReadPackets + size_t(ulSlot - h->ulReadFirst) * P, P);
    } else {
        ULONG t[2];
        for (int k = 0; cOk == 0 && why != kGone && k < kTornReads; ++k)
            if (ULONG rc = ReadRun(h, static_cast<BYTE*>(pPacket), ulSlot, 1, t, &cOk, &why)) return rc;
        if (cOk == 0) {
            ++h->cRechecksFailed;
            return why;
        }
    }
    h->ulReadCurrent = ulSlot;
    return 0;
}

// The common step of a walk: slot s is in the read buffer. Copies it and makes it current.
inline bool FetchCached(RBF* h, void* pPacket, ULONG s)
{
    if (!InRun(s, h->ulReadFirst, h->cReadHeld) || !RbfValidIndex(h, s)) return false;
    const ULONG P = PacketSize(h);
    std::memcpy(pPacket, h->pbReadPackets + size_t(s - h->ulReadFirst) * P, P);
    h->ulReadCurrent = s;
    return true;
}

// The packet of slot s for a walk through the ring: when the writer has taken s back, the walk
// goes on at the oldest slot the file still holds for the reader; a slot whose bytes kept
// changing is passed over. 0, 25106 when no slot is left, or an error.
ULONG FetchWalk(RBF* h, void* pPacket, ULONG s)
{
    // A slot in the gap before the oldest: the ring's oldest slots were taken back past the walk.
    if (s < Capacity(h) && !RbfValidIndex(h, s) && !IsEmpty(h)) s = h->rbfinfo.ulOldest;
    for (uint64_t cSteps = 0; cSteps <= uint64_t(Capacity(h)) + 1; ++cSteps) {
        if (s >= Capacity(h)) return RBF_ERR_NOPACKET;
        const ULONG rc = Fetch(h, pPacket, s);
        if (rc == kGone) {
            if (!AdvanceHeldOldest(h)) return RBF_ERR_NOPACKET;
            s = h->rbfinfo.ulOldest;
        } else if (rc == kTorn) {
            h->ulReadCurrent = s;
            s = RbfNextIndex(h);
        } else {
            return rc;
        }
    }
    return RBF_ERR_NOPACKET;
}

ULONG RbfReadIndexTime(RBF* h, ULONG s, ULONG* pulTime)
{
    BYTE b[4];
    if (!ReadIndex(h, s, 1, b)) return RBF_ERR_READ;
    *pulTime = qel::LoadLE32(b);
    return 0;
}

// The index time of slot s, counted in cIndexLookups: from what the writer's append buffer still
// holds, the index cache, or the file.
ULONG IndexTime(RBF* h, ULONG ulSlot, ULONG* pulTime)
{
    if (!RbfValidIndex(h, ulSlot)) return RBF_ERR_NOPACKET;
    ++h->cIndexLookups;
    // The writer's own handle: the times its append buffer still holds are the slots' times.
    if (InRunAtNewest(h, ulSlot, h->cAppendIndexHeld)) {
        const ULONG first = h->rbfinfo.ulNewest + 1 - h->cAppendIndexHeld;
        *pulTime = qel::LoadLE32(h->pbAppendIndex + 4 * size_t(ulSlot - first));
        return 0;
    }
    if (!h->cIndexRoom) return RbfReadIndexTime(h, ulSlot, pulTime);

    if (!InRun(ulSlot, h->ulIndexFirst, h->cIndexHeld)) {
        h->cIndexHeld = 0;
        const ULONG n = RunFrom(h, ulSlot, h->cIndexRoom, h->cAppendIndexHeld);
        if (!ReadIndex(h, ulSlot, n, h->pulIndex)) return RBF_ERR_READ;
        for (ULONG i = 0; i < n; ++i) h->pulIndex[i] = qel::LoadLE32(&h->pulIndex[i]);
        h->ulIndexFirst = ulSlot;
        h->cIndexHeld = n;
    }
    *pulTime = h->pulIndex[ulSlot - h->ulIndexFirst];
    return 0;
}

// The packet's wire bytes for reading its times: a file's packet size may be smaller than a
// time stamp, and the caller's buffer holds only that many bytes; such a packet is read as if
// the rest of its time stamp were zeros.
const void* WithTimeStamp(const RBF* h, const void* pPacket, BYTE (&abPadded)[PKT_TIMESTAMP_BYTES])
{
    const ULONG P = PacketSize(h);
    if (P >= PKT_TIMESTAMP_BYTES) return pPacket;
    std::memset(abPadded, 0, sizeof abPadded);
    std::memcpy(abPadded, pPacket, P);
    return abPadded;
}

// Does the packet in the caller's buffer cover any part of [start, end]?
bool Overlaps(const RBF* h, const void* pPacket, ULONG ulStart, ULONG ulEnd)
{
    const USHORT cBundles = PktNumBundles(USHORT(PacketSize(h)));
    BYTE abPadded[PKT_TIMESTAMP_BYTES];
    pPacket = WithTimeStamp(h, pPacket, abPadded);
    const REALTIME rtStart = PktStartTimeFromBytes(pPacket);
    const REALTIME rtEnd = PktEndTimeFromBytes(pPacket, cBundles);
    return rtStart <= REALTIME(ulEnd) && rtEnd >= REALTIME(ulStart);
}

// Fetches slot s and tests it: 0 when it overlaps, 25106 when not (or when its bytes kept
// changing), kGone, or the fetch error.
ULONG FetchAndTest(RBF* h, void* pPacket, ULONG s, ULONG ulStart, ULONG ulEnd)
{
    const ULONG rc = Fetch(h, pPacket, s);
    if (rc == kTorn) return RBF_ERR_NOPACKET;
    if (rc) return rc;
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
        if (ULONG rc = IndexTime(h, ULONG(mid % C), &t)) return rc;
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

// Has the writer taken back slots of the reader's record since it was read? Then ulFreshOldest
// is the oldest slot the file still holds for the reader (or the capacity: none).
bool WriterTookSlotsBack(RBF* h)
{
    RBFINFO fresh;
    if (h->fWriter || IsEmpty(h) || !ReadFileInfo(h, &fresh) || !SameLayout(fresh, h->rbfinfo)) return false;
    const ULONG C = Capacity(h);
    const ULONG posNewest = RingPos(fresh, h->rbfinfo.ulNewest);
    const ULONG posOldest = RingPos(fresh, h->rbfinfo.ulOldest);
    if (posNewest < C && posOldest <= posNewest) return false;  // all of the reader's slots are left
    h->ulFreshOldest = posNewest < C ? fresh.ulOldest : C;
    return true;
}

// The search from slot lo to the newest; when it meets a slot the writer has taken back, it
// starts again from the oldest slot the file still holds for the reader. Before a reader is told
// that no packet overlaps, the file's record is read again: the index times of slots the writer
// has written over since the reader's record send the search among them, where the packets the
// read buffer still holds for them are older than the index says; then it searches again among
// the slots that are left.
ULONG FindFirst(RBF* h, void* pPacket, ULONG ulStart, ULONG ulEnd, ULONG lo)
{
    if (!RbfValidIndex(h, lo)) lo = h->rbfinfo.ulOldest;
    for (uint64_t cTries = 0; cTries <= uint64_t(Capacity(h)) + 1; ++cTries) {
        const ULONG rc = RbfFindFirstPacket(h, pPacket, ulStart, ulEnd, lo, h->rbfinfo.ulNewest);
        if (rc != kGone && !(rc == RBF_ERR_NOPACKET && WriterTookSlotsBack(h))) return Public(rc);
        if (!AdvanceHeldOldest(h)) return RBF_ERR_NOPACKET;
        if (RingPos(h->rbfinfo, lo) >= Capacity(h)) lo = h->rbfinfo.ulOldest;
    }
    return RBF_ERR_NOPACKET;
}

ULONG SohCheck(const RBF* h, USHORT usSlot)
{
    if (!h) return RBF_ERR_NULL;
    if (usSlot >= h->rbfinfo.ulSohSlots) return RBF_ERR_SOHSLOT;
    return 0;
}

ULONG SohWrite(RBF* h, ULONG ulTablePos, USHORT usSlot, const BYTE* b)
{
    const uint64_t pos = uint64_t(ulTablePos) + uint64_t(usSlot) * RBF_SOH_BYTES;
    return PWrite(h, pos, b, RBF_SOH_BYTES) ? 0 : RBF_ERR_WRITE;
}

ULONG SohRead(RBF* h, ULONG ulTablePos, USHORT usSlot, void* p)
{
    const uint64_t pos = uint64_t(ulTablePos) + uint64_t(usSlot) * RBF_SOH_BYTES;
    return PRead(h, pos, p, RBF_SOH_BYTES) ? 0 : RBF_ERR_READ;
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
    if (fExisted) {
        // Only a file that is not a usable ring of this kind is removed: a ring that is, but that
        // this process may not write, stays as it is.
        const Probe probe = ProbeExisting(pszPath, ulHeaderType, &info);
        if (probe == Probe::kUnreadable) return RBF_ERR_OPEN;
        if (probe == Probe::kRing && info.ulPacketSize == usPacketSize &&
            (info.ulCapacity == cSlots || cSlots == 0)) {
            FILE* pf = FileShareOpen(pszPath, "r+b", 0);
            if (!pf) return RBF_ERR_OPEN;
            info.ulIdent = ulIdent;
            bool fNoRoom = false;
            ULONG rc = updateHeaders(pf, FileSize(pf), &info, pyf, &fNoRoom);
            if (std::fclose(pf) != 0 && rc == 0) rc = RBF_ERR_WRITE;
            if (rc && !fNoRoom) return rc;
            fReused = rc == 0;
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
    return MakeHandle(pszPath, pf, info, 1, true, phrbf);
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
    if (ULONG rc = MakeHandle(pszPath, f.release(), info, 0, false, phrbf)) return rc;
    MapIndex(*phrbf, FileSize(pf));
    return 0;
}

extern "C" QEL_API ULONG RbfCloseRingBuffer(HRBF hrbf)
{
    if (!hrbf) return 0;
    DiscardAppend(hrbf);
    if (hrbf->cInsertRoom) {
        FlushInsert(hrbf);
        FreeInsert(hrbf);
    }
    FreeRead(hrbf);
    FreeIndexCache(hrbf);
    UnmapIndex(hrbf);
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
    hrbf->cbAppendWritten = 0;
    hrbf->cInsertHeld = 0;
    hrbf->cReadHeld = 0;
    hrbf->cIndexHeld = 0;
    hrbf->ulReadCurrent = C;
    return RbfUpdateInfo(hrbf);
}

extern "C" QEL_API ULONG RbfReadInfo(HRBF hrbf)
{
    if (!hrbf) return RBF_ERR_NULL;
    RBFINFO info;
    if (!ReadFileInfo(hrbf, &info)) return RBF_ERR_READ;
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
    return hrbf ? InfoCount(hrbf->rbfinfo) : 0;
}

// ----- writing packets -------------------------------------------------------------------------

extern "C" QEL_API ULONG RbfSetAppendBuffer(HRBF hrbf, ULONG cbSize, ULONG ulIndexFactor)
{
    if (!hrbf) return RBF_ERR_NULL;
    DiscardAppend(hrbf);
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

    // A flush that fails keeps what it holds: this packet is not added, the ring stays as it was,
    // and the next call tries the flush again.
    if (hrbf->cAppendIndexHeld && fAtEnd) {
        if (ULONG rc = FlushAppendAll(hrbf)) return rc;
    } else if (hrbf->cAppendIndexHeld && hrbf->cAppendIndexHeld >= hrbf->cAppendIndexRoom) {
        if (ULONG rc = FlushAppendForRoom(hrbf)) return rc;
    }
    if (hrbf->cAppendHeld && (hrbf->cAppendHeld >= hrbf->cAppendRoom || fAtEnd)) {
        if (ULONG rc = RbfFlushAppendPackets(hrbf, fAtEnd)) return rc;
    }
    if (fAtEnd && hrbf->ulWrapType == 0) return RBF_ERR_FULL;

    const RBFINFO before = info;
    info.ulLastSequence = PacketSequence(hrbf, pPacket);
    RbfIncrementIndex(hrbf);
    const ULONG s = info.ulNewest;
    ForgetSlot(hrbf, s);

    if (InRun(s, hrbf->ulInsertFirst, hrbf->cInsertHeld)) {
        if (ULONG rc = FlushInsert(hrbf)) {
            info = before;
            return rc;
        }
    }

    if (hrbf->cAppendRoom) {
        const ULONG P = PacketSize(hrbf);
        std::memcpy(hrbf->pbAppendPackets + size_t(hrbf->cAppendHeld) * P, pPacket, P);
        qel::StoreLE32(hrbf->pbAppendIndex + 4 * size_t(hrbf->cAppendIndexHeld), PacketIndexTime(hrbf, pPacket));
        ++hrbf->cAppendHeld;
        ++hrbf->cAppendIndexHeld;
        return 0;
    }
    ULONG rc = Withdraw(hrbf, s, 1);
    if (rc == 0) rc = RbfWritePacket(hrbf, s, pPacket, false);
    if (rc == 0) rc = RbfUpdateInfo(hrbf);
    // A packet that could not be written is not announced: the ring is what the file's record
    // was before this call (less the slot it may have taken back for it).
    if (rc) info = hrbf->rbfinfoFile;
    return rc;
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

    // The held copy of the slot reaches the file before the inserted packet replaces it; while it
    // cannot, the inserted packet is not written either.
    if (InRunAtNewest(hrbf, ulSlot, hrbf->cAppendIndexHeld)) {
        if (ULONG rc = FlushAppendAll(hrbf)) return rc;
    } else if (InRunAtNewest(hrbf, ulSlot, hrbf->cAppendHeld)) {
        if (ULONG rc = RbfFlushAppendPackets(hrbf, true)) return rc;
    }

    if (hrbf->cInsertRoom) {
        const ULONG P = PacketSize(hrbf);
        if (hrbf->cInsertHeld == 0) hrbf->ulInsertFirst = ulSlot;
        std::memcpy(hrbf->pbInsertPackets + size_t(hrbf->cInsertHeld) * P, pPacket, P);
        qel::StoreLE32(hrbf->pbInsertIndex + 4 * size_t(hrbf->cInsertHeld), PacketIndexTime(hrbf, pPacket));
        ++hrbf->cInsertHeld;
        return 0;
    }
    return RbfWritePacket(hrbf, ulSlot, pPacket, true);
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
    hrbf->pulReadCheck = static_cast<ULONG*>(Alloc(8 * uint64_t(R)));
    if (!hrbf->pbReadPackets || !hrbf->pulReadCheck) {
        FreeRead(hrbf);
        return ERR_MALLOC;
    }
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
    hrbf->fMapChecked = 0;
    const ULONG rc = Fetch(hrbf, pPacket, ulSlot);
    if (rc == kGone) AdvanceHeldOldest(hrbf);
    return Public(rc);
}

extern "C" QEL_API ULONG RbfGetNextPacket(HRBF hrbf, void* pPacket)
{
    if (!hrbf || !pPacket) return RBF_ERR_NULL;
    hrbf->fMapChecked = 0;
    const ULONG s = RbfNextIndex(hrbf);
    return FetchCached(hrbf, pPacket, s) ? 0 : Public(FetchWalk(hrbf, pPacket, s));
}

extern "C" QEL_API ULONG RbfGetIndexTime(HRBF hrbf, ULONG ulSlot, ULONG* pulTime)
{
    if (pulTime) *pulTime = 0;
    if (!hrbf || !pulTime) return RBF_ERR_NULL;
    hrbf->fMapChecked = 0;
    return IndexTime(hrbf, ulSlot, pulTime);
}

extern "C" QEL_API ULONG RbfGetStartTime(HRBF hrbf)
{
    if (!hrbf || IsEmpty(hrbf)) return 0;
    hrbf->fMapChecked = 0;
    const ULONG C = Capacity(hrbf);
    ULONG s = hrbf->rbfinfo.ulOldest;
    ULONG t = 0;
    for (;;) {
        if (IndexTime(hrbf, s, &t) != 0 || t != 0 || s == hrbf->rbfinfo.ulNewest) break;
        s = (s + 1) % C;
    }
    return t;
}

extern "C" QEL_API ULONG RbfExtractFirstPacket(HRBF hrbf, void* pPacket, ULONG ulStart, ULONG ulEnd)
{
    if (!hrbf || !pPacket) return RBF_ERR_NULL;
    if (IsEmpty(hrbf)) return RBF_ERR_NOPACKET;
    hrbf->fMapChecked = 0;
    return FindFirst(hrbf, pPacket, ulStart, ulEnd, hrbf->rbfinfo.ulOldest);
}

extern "C" QEL_API ULONG RbfExtractNextPacket(HRBF hrbf, void* pPacket, ULONG ulStart, ULONG ulEnd)
{
    if (!hrbf || !pPacket) return RBF_ERR_NULL;
    hrbf->fMapChecked = 0;
    const ULONG s = RbfNextIndex(hrbf);
    if (!FetchCached(hrbf, pPacket, s))
        if (ULONG rc = FetchWalk(hrbf, pPacket, s)) return Public(rc);
    BYTE abPadded[PKT_TIMESTAMP_BYTES];
    const REALTIME rtStart = PktStartTimeFromBytes(WithTimeStamp(hrbf, pPacket, abPadded));
    if (rtStart > REALTIME(ulEnd)) return RBF_ERR_NOPACKET;
    if (rtStart >= REALTIME(ulStart)) return 0;
    // The stream went back in time: search again from here to the newest packet.
    return FindFirst(hrbf, pPacket, ulStart, ulEnd, hrbf->ulReadCurrent);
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
