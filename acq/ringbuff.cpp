// X-block ring buffers: the most recent X-blocks of one channel in a fixed-size file.
//
// File layout: header tag (type 30, word 2 = file size) at 0, the information record's tag
// (type 31) at 16 and the record at 32, the channel's Y-file part at 56, a one-byte filler
// (type 42) when the part ends at an odd position, the index tag (type 32) and one start time
// per slot, the block-area tag (type 33) and the 4104-byte slots; two zero bytes at the end.
//
// One writer, any number of readers, no locks: the writer's stream is unbuffered and writes
// blocks before the index entries and the information record that announce them. Index
// entries wait in a buffer of 100 and reach the file every 100 blocks, before each wrap, on
// reset and on close. Once the ring is full, a block is overwritten only after the record has
// stopped announcing it, so a writer killed at any moment leaves every announced block whole.
//
// A reader's handle keeps the ring state it read when opening, but the writer goes on and takes
// back the oldest slots. Loading the index therefore reads the record before and after the index
// and keeps only the slots that both announce (and none newer than the open announced), so that
// the ring state and the index describe the same blocks. Every block a reader copies is checked
// afterwards: the record read after the copy still announces the slot, and the slot's index entry
// in the file and the block's own start time are still the ones the loaded index holds. The writer
// withdraws a slot before it writes the slot and writes the slot's index entry before it announces
// the slot again, so a copy that overlapped the writer fails one of these checks; such a block is
// skipped, never handed out. A reader reads up to 16 consecutive slots in one go and checks them
// together; the copies stay valid, as the handle's ring state does not change after the index is
// loaded. Reads of blocks, the record and index entries go past the stream's buffer (pread),
// which would otherwise hand out what an earlier read found there.
#include "qelacq.h"

#include "base/common.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr USHORT kTypeHeader = 30;
constexpr USHORT kTypeInfo = 31;
constexpr USHORT kTypeIndex = 32;
constexpr USHORT kTypeBlocks = 33;
constexpr USHORT kTypeFiller = 42;
constexpr ULONG kInfoPos = 32;
constexpr ULONG kInfoSize = 24;
constexpr ULONG kSlotCost = RNG_BLOCK_SIZE + 8;
constexpr ULONG kBlockStartOffset = 24;  // block start time in the X-block header
constexpr ULONG kBlockEndOffset = 56;    // block end time
constexpr ULONG kBlockHeaderSize = 72;
constexpr ULONG kYFileFlagNoHeader = 16;
constexpr int kIndexLoadTries = 8;  // index reads overtaken by the writer before a reader gives up
constexpr ULONG kAhead = 16;        // blocks a reader reads and checks in one go
constexpr ULONG kCheckSpan = 8192;  // the most a reader's check reads in one go

}  // namespace

struct RNGBUFFER {
    RNGINFO info;
    RNGINFO infoFile;  // the record as the file holds it: what readers are told
    ULONG ulCurrent;   // current slot of an extraction
    PSZ pszPath;
    USHORT usSaved;    // index entries waiting in abSaved
    REALTIME* prtIndex;  // the loaded index in host order, null until first needed
    UCHAR* pbSaved;    // RNG_SAVED_INDEX entries of 8 bytes as stored; writer's handles only
    YFILE* pyf;        // the cached Y-file part, null until asked for
    FILE* pf;
    // A reader's copies of the blocks of consecutive slots from ulAheadFirst on, read and checked
    // together; afHeld tells which passed the check. Null until the first extraction.
    UCHAR* pbAhead;
    ULONG ulAheadFirst;
    ULONG cAhead;
    bool afHeld[kAhead];
};

namespace {

void PackInfo(const RNGINFO& r, UCHAR* b)
{
    const ULONG w[6] = {r.ulInfoPos, r.ulIndexPos, r.ulBlockPos, r.ulCapacity, r.ulOldest, r.ulNewest};
    for (int i = 0; i < 6; ++i) qel::StoreBE32(b + 4 * i, w[i]);
}

void UnpackInfo(const UCHAR* b, RNGINFO& r)
{
    r.ulInfoPos = qel::LoadBE32(b + 0);
    r.ulIndexPos = qel::LoadBE32(b + 4);
    r.ulBlockPos = qel::LoadBE32(b + 8);
    r.ulCapacity = qel::LoadBE32(b + 12);
    r.ulOldest = qel::LoadBE32(b + 16);
    r.ulNewest = qel::LoadBE32(b + 20);
}

bool IsEmpty(const RNGINFO& r) { return r.ulOldest == r.ulCapacity && r.ulNewest == r.ulCapacity; }

ULONG CapacityFor(ULONG ulSize) { return ulSize / kSlotCost - 1; }

// The information record of a file is used only when it describes an index and a block area
// that lie inside the file, in that order, and slots inside the ring.
bool InfoFitsFile(const RNGINFO& r, FILE* pf)
{
    struct stat st;
    if (fstat(fileno(pf), &st) != 0) return false;
    const uint64_t size = uint64_t(st.st_size);
    if (r.ulCapacity == 0 || r.ulInfoPos + kInfoSize > r.ulIndexPos) return false;
    if (uint64_t(r.ulIndexPos) + 8ull * r.ulCapacity + 16 > r.ulBlockPos) return false;
    if (uint64_t(r.ulBlockPos) + uint64_t(RNG_BLOCK_SIZE) * r.ulCapacity > size) return false;
    if (IsEmpty(r)) return true;
    return r.ulOldest < r.ulCapacity && r.ulNewest < r.ulCapacity;
}

// Reads the information record after the header tag (type 30) and its own tag (type 31).
ULONG ReadInfoOf(FILE* pf, RNGINFO* pr)
{
    TAG tag;
    if (std::fseek(pf, 0, SEEK_SET) != 0) return RNG_ERR_SEEK;
    if (TagReadTag(pf, &tag) != 0 || tag.usType != kTypeHeader) return RNG_ERR_NOTRING;
    if (TagReadTag(pf, &tag) != 0 || tag.usType != kTypeInfo) return RNG_ERR_NOTRING;
    UCHAR b[kInfoSize];
    if (std::fread(b, 1, kInfoSize, pf) != kInfoSize) return RNG_ERR_READ;
    UnpackInfo(b, *pr);
    if (!InfoFitsFile(*pr, pf)) return RNG_ERR_NOTRING;
    return 0;
}

ULONG SeekTo(FILE* pf, uint64_t pos) { return fseeko(pf, off_t(pos), SEEK_SET) == 0 ? 0 : RNG_ERR_SEEK; }

REALTIME BlockTime(const void* pBlock, ULONG offset)
{
    return qel::DoubleFromBits(qel::LoadBE64(static_cast<const UCHAR*>(pBlock) + offset));
}

ULONG WriteInfo(RNGBUFFER* p, const RNGINFO& info)
{
    UCHAR b[kInfoSize];
    PackInfo(info, b);
    if (ULONG rc = SeekTo(p->pf, info.ulInfoPos)) return rc;
    if (std::fwrite(b, 1, kInfoSize, p->pf) != kInfoSize) return RNG_ERR_WRITE;
    p->infoFile = info;
    return 0;
}

ULONG RngUpdateInfo(RNGBUFFER* p) { return WriteInfo(p, p->info); }

// Writes the waiting index entries, which belong to the slots up to ulLast, then the record.
ULONG FlushSaved(RNGBUFFER* p, ULONG ulLast, const RNGINFO& info)
{
    if (ULONG n = p->usSaved) {
        p->usSaved = 0;
        const uint64_t pos = uint64_t(p->info.ulIndexPos) + 8ull * (ulLast - n + 1);
        if (ULONG rc = SeekTo(p->pf, pos)) return rc;
        if (std::fwrite(p->pbSaved, 8, n, p->pf) != n) return RNG_ERR_WRITE;
    }
    return WriteInfo(p, info);
}

ULONG RngFlushSavedIndex(RNGBUFFER* p) { return FlushSaved(p, p->info.ulNewest, p->info); }

// True when the file's record tells readers that the slot holds a block.
bool Announced(const RNGINFO& f, ULONG ulSlot)
{
    if (IsEmpty(f)) return false;
    return f.ulOldest <= f.ulNewest ? ulSlot >= f.ulOldest && ulSlot <= f.ulNewest
                                    : ulSlot >= f.ulOldest || ulSlot <= f.ulNewest;
}

ULONG RngWriteXBlock(RNGBUFFER* p, const void* pBlock)
{
    if (ULONG rc = SeekTo(p->pf, uint64_t(p->info.ulBlockPos) + uint64_t(RNG_BLOCK_SIZE) * p->info.ulNewest))
        return rc;
    return std::fwrite(pBlock, 1, RNG_BLOCK_SIZE, p->pf) == RNG_BLOCK_SIZE ? 0 : RNG_ERR_WRITE;
}

// Reads cb bytes at pos straight from the file, past the stream's buffer.
bool ReadFileAt(FILE* pf, void* pBuf, size_t cb, uint64_t pos)
{
    auto* b = static_cast<UCHAR*>(pBuf);
    while (cb > 0) {
        const ssize_t n = pread(fileno(pf), b, cb, off_t(pos));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        b += n;
        cb -= size_t(n);
        pos += uint64_t(n);
    }
    return true;
}

ULONG ReadAt(RNGBUFFER* p, ULONG ulSlot, void* pBuf, size_t cb)
{
    if (!pBuf) return RNG_ERR_READ;
    const uint64_t pos = uint64_t(p->info.ulBlockPos) + uint64_t(RNG_BLOCK_SIZE) * ulSlot;
    return ReadFileAt(p->pf, pBuf, cb, pos) ? 0 : RNG_ERR_READ;
}

// The record as the file holds it now, from its 24 bytes read just before: 25105 when it no
// longer describes the ring the handle opened.
ULONG FreshInfo(const RNGBUFFER* p, const UCHAR* b, RNGINFO* pr)
{
    UnpackInfo(b, *pr);
    const RNGINFO& h = p->info;
    if (pr->ulInfoPos != h.ulInfoPos || pr->ulIndexPos != h.ulIndexPos || pr->ulBlockPos != h.ulBlockPos ||
        pr->ulCapacity != h.ulCapacity)
        return RNG_ERR_NOTRING;
    if (!IsEmpty(*pr) && (pr->ulOldest >= h.ulCapacity || pr->ulNewest >= h.ulCapacity)) return RNG_ERR_NOTRING;
    return 0;
}

// Reads the record as the file holds it now: 25103 when it cannot be read, else as FreshInfo.
ULONG ReadFreshInfo(const RNGBUFFER* p, RNGINFO* pr)
{
    UCHAR b[kInfoSize];
    if (!ReadFileAt(p->pf, b, kInfoSize, p->info.ulInfoPos)) return RNG_ERR_READ;
    return FreshInfo(p, b, pr);
}

// How many slots b lies after a in ring order.
ULONG Distance(ULONG a, ULONG b, ULONG cap) { return b >= a ? b - a : cap - a + b; }

// A reader may hand out its copy of a slot's block only when the record read after the copy
// still announces the slot, and the slot's index entry read after the record and the block's own
// start time both equal the loaded index's. Checks the cBlocks copies of the slots from ulFirst on
// at once. When the record and the entries lie within kCheckSpan bytes they come in one read,
// which the system copies in file order, the record first; to slip between the two the writer
// would need two writes (the entry, then the record) while one copy of a few kilobytes runs.
ULONG CheckCopies(RNGBUFFER* p, ULONG ulFirst, ULONG cBlocks, const UCHAR* pbBlocks, bool* pfHeld)
{
    const uint64_t posInfo = p->info.ulInfoPos, posEntries = uint64_t(p->info.ulIndexPos) + 8ull * ulFirst;
    const uint64_t posEnd = posEntries + 8ull * cBlocks;
    UCHAR b[kCheckSpan];
    RNGINFO now;
    const UCHAR* pbEntries = b;
    if (posEntries >= posInfo + kInfoSize && posEnd - posInfo <= kCheckSpan) {
        if (!ReadFileAt(p->pf, b, size_t(posEnd - posInfo), posInfo)) return RNG_ERR_READ;
        if (ULONG rc = FreshInfo(p, b, &now)) return rc;
        pbEntries = b + (posEntries - posInfo);
    } else {
        if (ULONG rc = ReadFreshInfo(p, &now)) return rc;
        if (!ReadFileAt(p->pf, b, 8 * cBlocks, posEntries)) return RNG_ERR_READ;
    }
    for (ULONG k = 0; k < cBlocks; ++k) {
        const REALTIME rt = p->prtIndex[ulFirst + k];
        pfHeld[k] = Announced(now, ulFirst + k) && qel::DoubleFromBits(qel::LoadBE64(pbEntries + 8 * k)) == rt &&
                    BlockTime(pbBlocks + size_t(RNG_BLOCK_SIZE) * k, kBlockStartOffset) == rt;
    }
    return 0;
}

// Copies the block of a slot for an extraction whose window ends at rtEnd; *pfHeld tells whether
// the copy may be handed out. A writer's handle reads the slot and checks nothing: it knows its
// ring itself. A reader takes the copy from its read-ahead, or reads the slot together with the
// following ones that the window may still need (up to the newest, never across the end of the
// ring) and checks them.
ULONG FetchBlock(RNGBUFFER* p, ULONG ulSlot, REALTIME rtEnd, void* pXBlock, bool* pfHeld)
{
    *pfHeld = true;
    if (p->pbSaved) return ReadAt(p, ulSlot, pXBlock, RNG_BLOCK_SIZE);
    if (!pXBlock) return RNG_ERR_READ;
    if (!(p->pbAhead && ulSlot >= p->ulAheadFirst && ulSlot - p->ulAheadFirst < p->cAhead)) {
        if (!p->pbAhead) {
            p->pbAhead = static_cast<UCHAR*>(MemAllocMem_(kAhead * RNG_BLOCK_SIZE, __LINE__, __FILE__));
            if (!p->pbAhead) return RNG_ERR_READ;
        }
        const RNGINFO& r = p->info;
        ULONG n = 1;
        while (n < kAhead && ulSlot + n < r.ulCapacity && ulSlot + n - 1 != r.ulNewest &&
               !(p->prtIndex[ulSlot + n] > rtEnd))
            ++n;
        p->cAhead = 0;
        if (ULONG rc = ReadAt(p, ulSlot, p->pbAhead, size_t(n) * RNG_BLOCK_SIZE)) return rc;
        if (ULONG rc = CheckCopies(p, ulSlot, n, p->pbAhead, p->afHeld)) return rc;
        p->ulAheadFirst = ulSlot;
        p->cAhead = n;
    }
    const ULONG k = ulSlot - p->ulAheadFirst;
    std::memcpy(pXBlock, p->pbAhead + size_t(RNG_BLOCK_SIZE) * k, RNG_BLOCK_SIZE);
    *pfHeld = p->afHeld[k];
    return 0;
}

RNGBUFFER* NewHandle(PCSZ pszPath, FILE* pf, const RNGINFO& info, bool fWriter)
{
    auto* p = static_cast<RNGBUFFER*>(MemAllocMem_(sizeof(RNGBUFFER), __LINE__, __FILE__));
    if (!p) return nullptr;
    p->info = info;
    p->infoFile = info;
    p->ulCurrent = info.ulCapacity;
    p->pszPath = MemAllocString_(pszPath, __LINE__, __FILE__);
    p->pf = pf;
    if (fWriter) p->pbSaved = static_cast<UCHAR*>(MemAllocMem_(RNG_SAVED_INDEX * 8, __LINE__, __FILE__));
    if (!p->pszPath || (fWriter && !p->pbSaved)) {
        MemFreeString_(p->pszPath);
        if (p->pbSaved) MemFreeMem_(p->pbSaved);
        MemFreeMem_(p);
        return nullptr;
    }
    return p;
}

// Writes a new ring file of ulSize bytes holding ulCapacity slots.
ULONG CreateFile(PCSZ pszPath, ULONG ulSize, ULONG ulCapacity, YFILE* pyf)
{
    qel::File f(pszPath, "w+b");
    if (!f) return RNG_ERR_OPEN;
    FILE* pf = f.get();
    static const UCHAR zeros[kInfoSize] = {};
    if (SeekTo(pf, ulSize - 2)) return RNG_ERR_SEEK;
    if (std::fwrite(zeros, 1, 2, pf) != 2) return RNG_ERR_WRITE;
    if (SeekTo(pf, 0)) return RNG_ERR_SEEK;
    TAG tag{};
    tag.usType = kTypeHeader;
    tag.ulWord2 = ulSize;
    if (ULONG rc = TagWriteTag(pf, &tag)) return rc;
    if (ULONG rc = TagWriteRecord(pf, kTypeInfo, kInfoSize, 0, 0, zeros)) return rc;
    if (ULONG rc = YflWriteFilePart(pf, pyf, kYFileFlagNoHeader)) return rc;
    long pos = std::ftell(pf);
    if (pos < 0) return RNG_ERR_SEEK;
    if (pos & 1) {
        static const UCHAR blank = 0x20;
        if (ULONG rc = TagWriteRecord(pf, kTypeFiller, 1, 0, 0, &blank)) return rc;
    }
    tag = TAG{};
    tag.usType = kTypeIndex;
    tag.ulLength = 8 * ulCapacity;
    if (ULONG rc = TagWriteTag(pf, &tag)) return rc;
    pos = std::ftell(pf);
    if (pos < 0) return RNG_ERR_SEEK;

    RNGINFO info{};
    info.ulInfoPos = kInfoPos;
    info.ulIndexPos = ULONG(pos);
    info.ulBlockPos = info.ulIndexPos + 8 * ulCapacity + 16;
    info.ulCapacity = ulCapacity;
    info.ulOldest = info.ulNewest = ulCapacity;

    if (SeekTo(pf, info.ulBlockPos - 16)) return RNG_ERR_SEEK;
    tag = TAG{};
    tag.usType = kTypeBlocks;
    tag.ulLength = RNG_BLOCK_SIZE * ulCapacity;
    tag.ulWord2 = 0xEEFFAABBu;
    tag.ulWord3 = 0xAABBCCDDu;
    if (ULONG rc = TagWriteTag(pf, &tag)) return rc;
    UCHAR b[kInfoSize];
    PackInfo(info, b);
    if (SeekTo(pf, info.ulInfoPos)) return RNG_ERR_SEEK;
    if (std::fwrite(b, 1, kInfoSize, pf) != kInfoSize) return RNG_ERR_WRITE;
    return f.Close() == 0 ? 0 : RNG_ERR_WRITE;
}

// Opens a ring, reads and checks its information record and hands out a handle: a writer's
// stream is unbuffered and its handle has the saved-index buffer.
ULONG OpenHandle(PCSZ pszPath, bool fWriter, HRNG* phrng)
{
    qel::File f(pszPath, fWriter ? "r+b" : "rb");
    if (!f) return RNG_ERR_OPEN;
    if (fWriter) std::setvbuf(f.get(), nullptr, _IONBF, 0);
    RNGINFO info;
    if (ULONG rc = ReadInfoOf(f.get(), &info)) return rc;
    RNGBUFFER* p = NewHandle(pszPath, f.get(), info, fWriter);
    if (!p) return RNG_ERR_OPEN;
    f.release();
    *phrng = p;
    return 0;
}

}  // namespace

extern "C" QEL_API ULONG RngCreateRingBuffer(PCSZ pszPath, ULONG ulFileSize, YFILE* pyf, HRNG* phrng)
{
    if (!phrng) return RNG_ERR_NULL;
    *phrng = nullptr;
    if (!pszPath || !pyf) return RNG_ERR_OPEN;
    ULONG ulSize = ulFileSize & ~1u;
    // A size that leaves no slot would make a ring that can hold nothing.
    if (ulSize != 0 && ulSize < 2 * kSlotCost) return RNG_ERR_OPEN;

    bool fReuse = false;
    if (FILE* pfOld = std::fopen(pszPath, "rb")) {
        RNGINFO old;
        fReuse = ReadInfoOf(pfOld, &old) == 0 && (ulSize == 0 || CapacityFor(ulSize) == old.ulCapacity);
        std::fclose(pfOld);
        if (!fReuse && std::remove(pszPath) != 0) return RNG_ERR_REMOVE;
    }
    if (ulSize == 0) ulSize = RNG_DEFAULT_SIZE;
    if (!fReuse)
        if (ULONG rc = CreateFile(pszPath, ulSize, CapacityFor(ulSize), pyf)) return rc;

    return OpenHandle(pszPath, true, phrng);
}

extern "C" QEL_API ULONG RngOpenRingBuffer(PCSZ pszPath, HRNG* phrng)
{
    if (!phrng) return RNG_ERR_NULL;
    *phrng = nullptr;
    return OpenHandle(pszPath, false, phrng);
}

extern "C" QEL_API ULONG RngCloseRingBuffer(HRNG hrng)
{
    if (!hrng) return 0;
    if (hrng->pbSaved) {
        (void)RngFlushSavedIndex(hrng);
        MemFreeMem_(hrng->pbSaved);
    }
    if (hrng->pf) std::fclose(hrng->pf);
    if (hrng->prtIndex) MemFreeMem_(hrng->prtIndex);
    if (hrng->pbAhead) MemFreeMem_(hrng->pbAhead);
    if (hrng->pyf) {
        YflFree(hrng->pyf);
        MemFreeMem_(hrng->pyf);
    }
    MemFreeString_(hrng->pszPath);
    MemFreeMem_(hrng);
    return 0;
}

extern "C" QEL_API void RngResetRingBuffer(HRNG hrng)
{
    if (!hrng) return;
    hrng->info.ulOldest = hrng->info.ulNewest = hrng->info.ulCapacity;
    hrng->usSaved = 0;
    (void)RngUpdateInfo(hrng);
}

extern "C" QEL_API ULONG RngAddXBlock(HRNG hrng, const void* pXBlock, BOOL fWrap)
{
    if (!hrng) return RNG_ERR_NULL;
    if (!pXBlock || !hrng->pbSaved) return RNG_ERR_WRITE;
    RNGINFO& r = hrng->info;
    if (hrng->usSaved >= RNG_SAVED_INDEX || r.ulNewest == r.ulCapacity - 1)
        if (ULONG rc = RngFlushSavedIndex(hrng)) return rc;

    const RNGINFO before = r;
    if (IsEmpty(r)) {
        r.ulOldest = r.ulNewest = 0;
    } else {
        if (r.ulNewest == r.ulCapacity - 1 && !fWrap) return RNG_ERR_FULL;
        r.ulNewest = (r.ulNewest + 1) % r.ulCapacity;
        if (r.ulNewest == r.ulOldest) r.ulOldest = (r.ulOldest + 1) % r.ulCapacity;
    }
    // Overwriting a block that readers are told about: first tell them that the ring now starts
    // after it and ends at the last block written, so that no announced block is ever torn.
    if (Announced(hrng->infoFile, r.ulNewest)) {
        RNGINFO announce = r;
        announce.ulNewest = before.ulNewest;
        if (announce.ulOldest == r.ulNewest) announce.ulOldest = announce.ulNewest = r.ulCapacity;
        if (ULONG rc = FlushSaved(hrng, before.ulNewest, announce)) {
            r = before;
            return rc;
        }
    }
    if (ULONG rc = RngWriteXBlock(hrng, pXBlock)) {
        r = before;  // a slot whose block was not written is never announced
        return rc;
    }
    std::memcpy(hrng->pbSaved + 8 * hrng->usSaved, static_cast<const UCHAR*>(pXBlock) + kBlockStartOffset, 8);
    // A full buffer of waiting entries reaches the file at once, so that readers see the
    // hundredth block without waiting for the next one.
    if (++hrng->usSaved >= RNG_SAVED_INDEX) return RngFlushSavedIndex(hrng);
    return 0;
}

extern "C" QEL_API ULONG RngGetRingBufferHeaderInfo(HRNG hrng, RNGINFO* pInfo, YFILE** ppyf)
{
    if (ppyf) *ppyf = nullptr;
    if (!hrng) return RNG_ERR_NULL;
    if (!hrng->pyf) {
        if (ULONG rc = SeekTo(hrng->pf, 0)) return rc;
        auto* pyf = static_cast<YFILE*>(MemAllocMem_(sizeof(YFILE), __LINE__, __FILE__));
        if (!pyf) return RNG_ERR_READ;
        if (ULONG rc = YflReadFilePart(hrng->pf, hrng->pszPath, pyf, kYFileFlagNoHeader, 0, 0)) {
            YflFree(pyf);
            MemFreeMem_(pyf);
            return rc;
        }
        hrng->pyf = pyf;
    }
    if (pInfo) *pInfo = hrng->info;
    if (ppyf) *ppyf = hrng->pyf;
    return 0;
}

namespace {

// Reads the whole index into pb (8 x capacity bytes, as stored).
bool ReadIndexEntries(const RNGBUFFER* p, UCHAR* pb)
{
    return ReadFileAt(p->pf, pb, 8ull * p->info.ulCapacity, p->info.ulIndexPos);
}

// A reader's index: read it between two reads of the record. The slots that the record announced
// before the index was read, and still announces after it, have in the index the times of the
// blocks they hold; of them the handle keeps those up to the newest announced when it was opened.
ULONG LoadReaderIndex(RNGBUFFER* p, UCHAR* pb)
{
    RNGINFO& r = p->info;
    const ULONG cap = r.ulCapacity;
    if (IsEmpty(r)) return ReadIndexEntries(p, pb) ? 0 : RNG_ERR_READ;
    for (int tries = 0; tries < kIndexLoadTries; ++tries) {
        RNGINFO before, after;
        if (ULONG rc = ReadFreshInfo(p, &before)) return rc;
        if (!ReadIndexEntries(p, pb)) return RNG_ERR_READ;
        if (ULONG rc = ReadFreshInfo(p, &after)) return rc;
        if (IsEmpty(before) || IsEmpty(after)) {
            r.ulOldest = r.ulNewest = cap;  // reset by the writer: what the open saw is gone
            return 0;
        }
        if (!Announced(after, before.ulNewest)) continue;  // the writer came round during the read
        // Both records announce after.oldest .. before.newest; the open's newest must lie in it.
        if (Distance(after.ulOldest, r.ulNewest, cap) <= Distance(after.ulOldest, before.ulNewest, cap)) {
            r.ulOldest = after.ulOldest;
        } else {
            r.ulOldest = r.ulNewest = cap;  // the writer has taken back every block the open saw
        }
        return 0;
    }
    r.ulOldest = r.ulNewest = cap;
    return 0;
}

}  // namespace

extern "C" QEL_API ULONG RngGetRingBufferIndex(HRNG hrng, REALTIME** pprtIndex)
{
    if (!hrng) return RNG_ERR_NULL;
    if (!hrng->prtIndex) {
        if (ULONG rc = SeekTo(hrng->pf, 0)) return rc;
        TAG tag;
        if (ULONG rc = TagGetTag(hrng->pf, kTypeIndex, &tag)) return rc;
        // The index of a ring holds one entry per slot where its record says, whatever its tag
        // claims.
        const ULONG cap = hrng->info.ulCapacity;
        if (tag.ulLength != 8 * cap || ftello(hrng->pf) != off_t(hrng->info.ulIndexPos)) return RNG_ERR_NOTRING;
        auto* pb = static_cast<UCHAR*>(MemAllocMem_(8 * cap, __LINE__, __FILE__));
        if (!pb) return RNG_ERR_READ;
        const ULONG rc = hrng->pbSaved ? (ReadIndexEntries(hrng, pb) ? 0 : ULONG(RNG_ERR_READ))
                                       : LoadReaderIndex(hrng, pb);
        if (rc) {
            MemFreeMem_(pb);
            return rc;
        }
        // Convert in place: entry i's eight stored bytes become a host-order REALTIME.
        for (ULONG i = 0; i < cap; ++i) {
            const REALTIME rt = qel::DoubleFromBits(qel::LoadBE64(pb + 8 * i));
            std::memcpy(pb + 8 * i, &rt, 8);
        }
        hrng->prtIndex = reinterpret_cast<REALTIME*>(pb);
    }
    if (pprtIndex) *pprtIndex = hrng->prtIndex;
    return 0;
}

extern "C" QEL_API ULONG RngExtractXBlockFirst(HRNG hrng, REALTIME rtStart, REALTIME rtEnd, void* pXBlock)
{
    if (!hrng) return RNG_ERR_NULL;
    if (ULONG rc = RngGetRingBufferIndex(hrng, nullptr)) return rc;
    const RNGINFO& r = hrng->info;
    if (IsEmpty(r)) return RNG_ERR_NOBLOCK;
    const REALTIME* t = hrng->prtIndex;
    auto after = [&](ULONG i) { return i + 1 == r.ulCapacity ? 0 : i + 1; };

    ULONG i = r.ulOldest;
    // Each round moves forward; a ring is walked at most once, whatever its index holds.
    for (ULONG rounds = 0; rounds <= r.ulCapacity; ++rounds) {
        // The blocks from here on start after the window, wherever the slot lies in the ring.
        if (t[i] > rtEnd) return RNG_ERR_NOBLOCK;
        if (!(t[i] >= rtStart)) {
            for (ULONG steps = 0; steps < r.ulCapacity; ++steps) {
                ULONG next = after(i);
                if (t[i] <= rtStart && rtStart < t[next]) break;
                i = next;
                if (i == r.ulNewest) break;
            }
        }
        bool fHeld;
        if (ULONG rc = FetchBlock(hrng, i, rtEnd, pXBlock, &fHeld)) return rc;
        // A block the writer has taken back since is passed over like one that ends too early.
        if (fHeld) {
            // A block that starts after the window's end is never handed out, however the walk
            // arrived at it (the newest slot, or the last slot before a gap in the times).
            if (BlockTime(pXBlock, kBlockStartOffset) > rtEnd) return RNG_ERR_NOBLOCK;
            if (!(rtStart > BlockTime(pXBlock, kBlockEndOffset))) {
                hrng->ulCurrent = i;
                return 0;
            }
        }
        if (i == r.ulNewest) return RNG_ERR_NOBLOCK;
        i = after(i);
    }
    return RNG_ERR_NOBLOCK;
}

// The block after the current one while it starts no later than the window's end. Blocks the
// writer has taken back since the index was loaded, and blocks that end before the window's start
// (the stream went back in time), are passed over.
extern "C" QEL_API ULONG RngExtractXBlockNext(HRNG hrng, REALTIME rtStart, REALTIME rtEnd, void* pXBlock)
{
    if (!hrng) return RNG_ERR_NULL;
    const RNGINFO& r = hrng->info;
    if (IsEmpty(r) || hrng->ulCurrent >= r.ulCapacity) return RNG_ERR_NOBLOCK;
    if (ULONG rc = RngGetRingBufferIndex(hrng, nullptr)) return rc;
    for (ULONG steps = 0; steps < r.ulCapacity && hrng->ulCurrent != r.ulNewest; ++steps) {
        const ULONG next = hrng->ulCurrent + 1 == r.ulCapacity ? 0 : hrng->ulCurrent + 1;
        if (hrng->prtIndex[next] > rtEnd) return RNG_ERR_NOBLOCK;
        bool fHeld;
        if (ULONG rc = FetchBlock(hrng, next, rtEnd, pXBlock, &fHeld)) return rc;
        if (fHeld) {
            if (BlockTime(pXBlock, kBlockStartOffset) > rtEnd) return RNG_ERR_NOBLOCK;
            hrng->ulCurrent = next;
            if (!(BlockTime(pXBlock, kBlockEndOffset) < rtStart)) return 0;
        } else {
            hrng->ulCurrent = next;
        }
    }
    return RNG_ERR_NOBLOCK;
}

extern "C" QEL_API ULONG RngGetXBlock(HRNG hrng, ULONG ulSlot, void* pXBlock)
{
    if (!hrng) return RNG_ERR_NULL;
    return ReadAt(hrng, ulSlot, pXBlock, RNG_BLOCK_SIZE);
}

extern "C" QEL_API ULONG RngGetXBlockHeader(HRNG hrng, ULONG ulSlot, void* pHeader72)
{
    if (!hrng) return RNG_ERR_NULL;
    return ReadAt(hrng, ulSlot, pHeader72, kBlockHeaderSize);
}
