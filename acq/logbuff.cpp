// Log buffers: a fixed-size file of fixed-size entries kept in a circular array.
//
// File layout: header tag (type 34) at 0, the header record's tag (type 35, length 40) at 16,
// the header record at 32 (38 packed little-endian bytes and two zero bytes), the entry area's
// tag (type 36) at 72 and the entry area at 88; two zero bytes close the file at E, the file
// size rounded down to even, minus 2.
//
// One writer, any number of readers, no locks: the writer's stream is unbuffered and each
// entry is written before the header that announces it.
#include "qelacq.h"

#include "base/common.h"

#include <sys/stat.h>

#include <cstring>

namespace {

constexpr USHORT kTypeHeader = 34;
constexpr USHORT kTypeRecord = 35;
constexpr USHORT kTypeEntries = 36;
constexpr ULONG kHeaderPos = 32;
constexpr ULONG kRecordSize = 40;  // 38 packed bytes and two zero bytes
constexpr ULONG kPackedSize = 38;
constexpr ULONG kEntryAreaOffset = kRecordSize + 16;  // from the header position
constexpr ULONG kFirstEntryPos = kHeaderPos + kEntryAreaOffset;  // 88
constexpr ULONG kWalkEntrySize = 16;

}  // namespace

struct LOGBUFFER {
    LOGHEADER hdr;
    FILE* pf;
    UCHAR* pbCache;      // LOG_CACHE_ENTRIES 16-byte entries; null in a writer's handle
    ULONG ulCacheFirst;  // first slot the cache holds
    ULONG ulCacheEnd;    // slot after the last one it holds
    ULONG ulCurrent;     // current slot of a walk
};

namespace {

void PackHeader(const LOGHEADER& h, UCHAR* b)
{
    std::memset(b, 0, kRecordSize);
    qel::StoreLE32(b + 0, h.ulIdent);
    std::memcpy(b + 4, h.szName, LOG_NAME_SIZE);
    b[4 + LOG_NAME_SIZE - 1] = '\0';
    qel::StoreLE32(b + 16, h.ulHeaderPos);
    qel::StoreLE32(b + 20, h.ulEntryPos);
    qel::StoreLE16(b + 24, h.usEntrySize);
    qel::StoreLE32(b + 26, h.ulCapacity);
    qel::StoreLE32(b + 30, h.ulNewest);
    qel::StoreLE32(b + 34, h.ulOldest);
}

void UnpackHeader(const UCHAR* b, LOGHEADER& h)
{
    h = LOGHEADER{};
    h.ulIdent = qel::LoadLE32(b + 0);
    std::memcpy(h.szName, b + 4, LOG_NAME_SIZE);
    h.szName[LOG_NAME_SIZE - 1] = '\0';
    h.ulHeaderPos = qel::LoadLE32(b + 16);
    h.ulEntryPos = qel::LoadLE32(b + 20);
    h.usEntrySize = qel::LoadLE16(b + 24);
    h.ulCapacity = qel::LoadLE32(b + 26);
    h.ulNewest = qel::LoadLE32(b + 30);
    h.ulOldest = qel::LoadLE32(b + 34);
}

// Reads the packed header at the current file position; TRUE when the read succeeded.
BOOL LogReadHeader(FILE* pf, LOGHEADER* ph)
{
    UCHAR b[kPackedSize];
    if (std::fread(b, 1, kPackedSize, pf) != kPackedSize) return FALSE;
    UnpackHeader(b, *ph);
    return TRUE;
}

bool IsEmpty(const LOGHEADER& h) { return h.ulNewest == h.ulCapacity && h.ulOldest == h.ulCapacity; }

// A header read from a file is trusted only when it describes an entry area that lies inside
// the file and slots that lie inside the area.
bool HeaderFitsFile(const LOGHEADER& h, FILE* pf)
{
    struct stat st;
    if (fstat(fileno(pf), &st) != 0) return false;
    if (h.usEntrySize == 0 || h.ulCapacity == 0) return false;
    if (h.ulEntryPos < h.ulHeaderPos + kRecordSize) return false;
    uint64_t end = uint64_t(h.ulEntryPos) + uint64_t(h.ulCapacity) * h.usEntrySize;
    if (end > uint64_t(st.st_size)) return false;
    if (IsEmpty(h)) return true;
    return h.ulNewest < h.ulCapacity && h.ulOldest < h.ulCapacity;
}

// Positions a file at its header record and reads it: the header tag must be type 34 and the
// next one type 35.
ULONG ReadHeaderOf(FILE* pf, LOGHEADER* ph)
{
    TAG tag;
    if (std::fseek(pf, 0, SEEK_SET) != 0) return LOG_ERR_SEEK;
    if (TagReadTag(pf, &tag) != 0 || tag.usType != kTypeHeader) return LOG_ERR_NOTLOG;
    if (TagReadTag(pf, &tag) != 0 || tag.usType != kTypeRecord) return LOG_ERR_NOTLOG;
    if (!LogReadHeader(pf, ph)) return LOG_ERR_READ;
    if (!HeaderFitsFile(*ph, pf)) return LOG_ERR_NOTLOG;
    return 0;
}

ULONG SeekTo(FILE* pf, uint64_t pos)
{
    return fseeko(pf, off_t(pos), SEEK_SET) == 0 ? 0 : LOG_ERR_SEEK;
}

ULONG WriteHeader(LOGBUFFER* p, const LOGHEADER& h)
{
    UCHAR b[kRecordSize];
    PackHeader(h, b);
    if (ULONG rc = SeekTo(p->pf, h.ulHeaderPos)) return rc;
    return std::fwrite(b, 1, kRecordSize, p->pf) == kRecordSize ? 0 : LOG_ERR_WRITE;
}

LOGBUFFER* NewHandle(FILE* pf, const LOGHEADER& h, bool fCache)
{
    auto* p = static_cast<LOGBUFFER*>(MemAllocMem_(sizeof(LOGBUFFER), __LINE__, __FILE__));
    if (!p) return nullptr;
    if (fCache) {
        p->pbCache = static_cast<UCHAR*>(
            MemAllocMem_(LOG_CACHE_ENTRIES * kWalkEntrySize, __LINE__, __FILE__));
        if (!p->pbCache) {
            MemFreeMem_(p);
            return nullptr;
        }
    }
    p->hdr = h;
    p->pf = pf;
    p->ulCacheFirst = 0;
    p->ulCacheEnd = 0;
    p->ulCurrent = h.ulCapacity;
    return p;
}

// Reads the entries of slots first..last (wrapping at the end of the area when first > last)
// into the caller's buffer.
ULONG ReadRun(FILE* pf, const LOGHEADER& h, ULONG ulFirst, ULONG ulLast, void* pBuffer)
{
    if (ulFirst >= h.ulCapacity || ulLast >= h.ulCapacity || !pBuffer) return LOG_ERR_READ;
    UCHAR* out = static_cast<UCHAR*>(pBuffer);
    auto readSlots = [&](ULONG slot, ULONG count) -> ULONG {
        if (ULONG rc = SeekTo(pf, uint64_t(h.ulEntryPos) + uint64_t(slot) * h.usEntrySize)) return rc;
        size_t cb = size_t(count) * h.usEntrySize;
        if (std::fread(out, 1, cb, pf) != cb) return LOG_ERR_READ;
        out += cb;
        return 0;
    };
    if (ulFirst <= ulLast) return readSlots(ulFirst, ulLast - ulFirst + 1);
    if (ULONG rc = readSlots(ulFirst, h.ulCapacity - ulFirst)) return rc;
    return readSlots(0, ulLast + 1);
}

// Opens a log buffer, reads and checks its header and hands out a handle: a writer's stream is
// unbuffered, a reader's handle has the entry cache.
ULONG OpenHandle(PCSZ pszPath, bool fWriter, bool fCache, HLOG* phlog)
{
    qel::File f(pszPath, fWriter ? "r+b" : "rb");
    if (!f) return LOG_ERR_OPEN;
    if (fWriter) std::setvbuf(f.get(), nullptr, _IONBF, 0);
    LOGHEADER h;
    if (ULONG rc = ReadHeaderOf(f.get(), &h)) return rc;
    LOGBUFFER* p = NewHandle(f.get(), h, fCache);
    if (!p) return LOG_ERR_OPEN;
    f.release();
    *phlog = p;
    return 0;
}

}  // namespace

extern "C" QEL_API ULONG LogCreateLogBuffer(PCSZ pszPath, ULONG ulFileSize, ULONG ulIdent,
                                            PCSZ pszName, USHORT usEntrySize, HLOG* phlog)
{
    if (!pszPath || !phlog) return LOG_ERR_OPEN;
    *phlog = nullptr;
    const ULONG ulSize = ulFileSize ? ulFileSize : LOG_DEFAULT_SIZE;
    // A file too small for one entry, or entries of no size, cannot make a log buffer.
    if (usEntrySize == 0 || ulSize < kFirstEntryPos + 2 + ULONG(usEntrySize) + 1) return LOG_ERR_OPEN;
    const ULONG ulE = (ulSize & ~1u) - 2;
    const ULONG ulCapacity = (ulE - kFirstEntryPos) / usEntrySize;
    if (ulCapacity == 0) return LOG_ERR_OPEN;

    char szName[LOG_NAME_SIZE] = {};  // the bytes after the name are written as zeros
    qel::CopyBounded(szName, sizeof szName, pszName);  // longer names are cut to 11

    bool fReuse = false;
    if (FILE* pfOld = std::fopen(pszPath, "rb")) {
        LOGHEADER old;
        TAG tag;
        if (TagGetTag(pfOld, kTypeRecord, &tag) == 0 && LogReadHeader(pfOld, &old) &&
            HeaderFitsFile(old, pfOld)) {
            // The entry size is never left to the stored file: entries of another size would be
            // cut or run into the next slot.
            fReuse = old.usEntrySize == usEntrySize &&
                     (ulFileSize == 0 || old.ulCapacity == ulCapacity) &&
                     (ulIdent == 0 || old.ulIdent == ulIdent) &&
                     (szName[0] == '\0' || std::strcmp(old.szName, szName) == 0);
        }
        std::fclose(pfOld);
        if (!fReuse && std::remove(pszPath) != 0) return LOG_ERR_REMOVE;
    }

    if (!fReuse) {
        qel::File f(pszPath, "w+b");
        if (!f) return LOG_ERR_OPEN;
        static const UCHAR zeros[kRecordSize] = {};
        if (SeekTo(f.get(), ulE)) return LOG_ERR_SEEK;
        if (std::fwrite(zeros, 1, 2, f.get()) != 2) return LOG_ERR_WRITE;
        if (SeekTo(f.get(), 0)) return LOG_ERR_SEEK;
        TAG tag{};
        tag.usType = kTypeHeader;
        tag.ulWord2 = ulE;
        if (ULONG rc = TagWriteTag(f.get(), &tag)) return rc;
        if (ULONG rc = TagWriteRecord(f.get(), kTypeRecord, kRecordSize, 0, 0, zeros)) return rc;

        LOGHEADER h{};
        h.ulIdent = ulIdent;
        std::memcpy(h.szName, szName, sizeof szName);
        h.ulHeaderPos = kHeaderPos;
        h.ulEntryPos = kHeaderPos + kEntryAreaOffset;
        h.usEntrySize = usEntrySize;
        h.ulCapacity = ulCapacity;
        h.ulNewest = h.ulOldest = ulCapacity;

        tag = TAG{};
        tag.usType = kTypeEntries;
        tag.ulLength = ULONG(usEntrySize) * ulCapacity;
        if (ULONG rc = TagWriteTag(f.get(), &tag)) return rc;
        UCHAR b[kRecordSize];
        PackHeader(h, b);
        if (SeekTo(f.get(), h.ulHeaderPos)) return LOG_ERR_SEEK;
        if (std::fwrite(b, 1, kRecordSize, f.get()) != kRecordSize) return LOG_ERR_WRITE;
        if (f.Close() != 0) return LOG_ERR_WRITE;
    }

    return OpenHandle(pszPath, true, false, phlog);
}

extern "C" QEL_API ULONG LogOpenLogBuffer(PCSZ pszPath, HLOG* phlog)
{
    if (!phlog) return LOG_ERR_NULL;
    *phlog = nullptr;
    return OpenHandle(pszPath, false, true, phlog);
}

extern "C" QEL_API ULONG LogCloseLogBuffer(HLOG hlog)
{
    if (!hlog) return 0;
    if (hlog->pbCache) MemFreeMem_(hlog->pbCache);
    if (hlog->pf) std::fclose(hlog->pf);
    MemFreeMem_(hlog);
    return 0;
}

extern "C" QEL_API ULONG LogAddEntry(HLOG hlog, const void* pEntry)
{
    if (!hlog) return LOG_ERR_NULL;
    if (!pEntry || !hlog->pf) return LOG_ERR_WRITE;
    LOGHEADER h = hlog->hdr;
    if (IsEmpty(h)) {
        h.ulNewest = h.ulOldest = 0;
    } else {
        h.ulNewest = (h.ulNewest + 1) % h.ulCapacity;
        if (h.ulNewest == h.ulOldest) h.ulOldest = (h.ulOldest + 1) % h.ulCapacity;
    }
    if (ULONG rc = SeekTo(hlog->pf, uint64_t(h.ulEntryPos) + uint64_t(h.ulNewest) * h.usEntrySize))
        return rc;
    if (std::fwrite(pEntry, 1, h.usEntrySize, hlog->pf) != h.usEntrySize) return LOG_ERR_WRITE;
    if (ULONG rc = WriteHeader(hlog, h)) return rc;
    hlog->hdr = h;
    return 0;
}

extern "C" QEL_API ULONG LogGetLogBufferHeaderInfo(PCSZ pszPath, LOGHEADER* pHeader)
{
    if (!pHeader) return LOG_ERR_READ;
    qel::File f(pszPath, "rb");
    if (!f) return LOG_ERR_OPEN;
    LOGHEADER h;
    if (ULONG rc = ReadHeaderOf(f.get(), &h)) return rc;
    *pHeader = h;
    return 0;
}

extern "C" QEL_API ULONG LogExtractNextEntry(HLOG hlog, void* pEntry16)
{
    if (!hlog) return LOG_ERR_NULL;
    const LOGHEADER& h = hlog->hdr;
    if (IsEmpty(h) || hlog->ulCurrent == h.ulNewest) return LOG_ERR_NOENTRY;
    if (!pEntry16 || !hlog->pf) return LOG_ERR_READ;

    UCHAR local[kWalkEntrySize];
    ULONG cur = hlog->ulCurrent + 1;
    if (!(cur >= hlog->ulCacheFirst && cur < hlog->ulCacheEnd)) {
        ULONG first = hlog->ulCacheEnd != 0 ? hlog->ulCacheEnd : h.ulOldest;
        if (first >= h.ulCapacity) first = 0;
        ULONG end = first + (hlog->pbCache ? LOG_CACHE_ENTRIES : 1);
        if (end > h.ulCapacity) end = h.ulCapacity;
        if (h.ulNewest > h.ulOldest && end > h.ulNewest + 1) end = h.ulNewest + 1;
        cur = first;
        if (ULONG rc = SeekTo(hlog->pf, uint64_t(h.ulEntryPos) + uint64_t(kWalkEntrySize) * first))
            return rc;
        UCHAR* dst = hlog->pbCache ? hlog->pbCache : local;
        size_t cb = size_t(end - first) * kWalkEntrySize;
        if (std::fread(dst, 1, cb, hlog->pf) != cb) {
            hlog->ulCacheEnd = 0;  // nothing valid is cached
            return LOG_ERR_READ;
        }
        hlog->ulCacheFirst = first;
        hlog->ulCacheEnd = end;
    }
    hlog->ulCurrent = cur;
    const UCHAR* src = hlog->pbCache ? hlog->pbCache + size_t(cur - hlog->ulCacheFirst) * kWalkEntrySize
                                     : local;
    std::memcpy(pEntry16, src, kWalkEntrySize);
    return 0;
}

extern "C" QEL_API ULONG LogExtractFirstEntry(HLOG hlog, void* pEntry16)
{
    if (!hlog) return LOG_ERR_NULL;
    hlog->ulCurrent = hlog->hdr.ulCapacity;
    hlog->ulCacheFirst = 0;
    hlog->ulCacheEnd = 0;
    return LogExtractNextEntry(hlog, pEntry16);
}

extern "C" QEL_API ULONG LogGetEntry(HLOG hlog, ULONG ulSlot, void* pEntry16)
{
    if (!hlog) return LOG_ERR_NULL;
    if (!pEntry16 || !hlog->pf || ulSlot >= hlog->hdr.ulCapacity) return LOG_ERR_READ;
    if (ULONG rc = SeekTo(hlog->pf, uint64_t(hlog->hdr.ulEntryPos) + uint64_t(kWalkEntrySize) * ulSlot))
        return rc;
    return std::fread(pEntry16, 1, kWalkEntrySize, hlog->pf) == kWalkEntrySize ? 0 : LOG_ERR_READ;
}

extern "C" QEL_API ULONG LogExtractLogEntriesFirst(PCSZ pszPath, ULONG ulFirst, ULONG ulLast,
                                                   void* pBuffer, HLOG* phlog)
{
    if (!phlog) return LOG_ERR_NULL;
    *phlog = nullptr;
    HLOG h = nullptr;
    if (ULONG rc = OpenHandle(pszPath, false, false, &h)) return rc;
    if (ULONG rc = ReadRun(h->pf, h->hdr, ulFirst, ulLast, pBuffer)) {
        LogCloseLogBuffer(h);
        return rc;
    }
    *phlog = h;
    return 0;
}

extern "C" QEL_API ULONG LogExtractLogEntriesNext(HLOG hlog, ULONG ulFirst, ULONG ulLast, void* pBuffer)
{
    if (!hlog) return LOG_ERR_NULL;
    if (!hlog->pf || ulFirst >= hlog->hdr.ulCapacity || ulLast >= hlog->hdr.ulCapacity) return LOG_ERR_READ;
    ULONG rc = ReadRun(hlog->pf, hlog->hdr, ulFirst, ulLast, pBuffer);
    if (rc == LOG_ERR_READ) {
        std::fclose(hlog->pf);
        hlog->pf = nullptr;
    }
    return rc;
}

extern "C" QEL_API const LOGHEADER* LogQueryHeader(HLOG hlog) { return hlog ? &hlog->hdr : nullptr; }
