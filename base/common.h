// Private helpers shared by the qel libraries: byte-order loads and stores, bounded string
// copies, the report pattern and file handles. Header-only, so libqelacq and libqelpm use the
// same code without exporting it.
#pragma once

#include "qelbase.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdarg>
#include <utility>

namespace qel {

// ----- byte order ------------------------------------------------------------------------------
// Fixed-order fields of files go through these; never through a cast of the buffer.

inline bool HostIsBigEndian()
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return true;
#else
    return false;
#endif
}

inline uint16_t LoadLE16(const void* p)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t LoadLE32(const void* p)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
inline uint64_t LoadLE64(const void* p)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return uint64_t(LoadLE32(b)) | (uint64_t(LoadLE32(b + 4)) << 32);
}
inline uint16_t LoadBE16(const void* p)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline uint32_t LoadBE32(const void* p)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}
inline uint64_t LoadBE64(const void* p)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return (uint64_t(LoadBE32(b)) << 32) | uint64_t(LoadBE32(b + 4));
}
inline void StoreLE16(void* p, uint16_t v)
{
    uint8_t* b = static_cast<uint8_t*>(p);
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
}
inline void StoreLE32(void* p, uint32_t v)
{
    uint8_t* b = static_cast<uint8_t*>(p);
    for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
}
inline void StoreLE64(void* p, uint64_t v)
{
    StoreLE32(p, uint32_t(v));
    StoreLE32(static_cast<uint8_t*>(p) + 4, uint32_t(v >> 32));
}
inline void StoreBE16(void* p, uint16_t v)
{
    uint8_t* b = static_cast<uint8_t*>(p);
    b[0] = uint8_t(v >> 8);
    b[1] = uint8_t(v);
}
inline void StoreBE32(void* p, uint32_t v)
{
    uint8_t* b = static_cast<uint8_t*>(p);
    for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (24 - 8 * i));
}
inline void StoreBE64(void* p, uint64_t v)
{
    StoreBE32(p, uint32_t(v >> 32));
    StoreBE32(static_cast<uint8_t*>(p) + 4, uint32_t(v));
}
inline float FloatFromBits(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
inline uint32_t BitsFromFloat(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline double DoubleFromBits(uint64_t u)
{
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}
inline uint64_t BitsFromDouble(double d)
{
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return u;
}
inline uint16_t Swap16(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t Swap64(uint64_t v) { return __builtin_bswap64(v); }

// ----- strings ----------------------------------------------------------------------------------

// Copies at most cbDst-1 characters and always terminates (when cbDst > 0). Returns dst.
inline char* CopyBounded(char* dst, size_t cbDst, const char* src)
{
    if (!dst || cbDst == 0) return dst;
    size_t i = 0;
    if (src)
        for (; i + 1 < cbDst && src[i]; ++i) dst[i] = src[i];
    dst[i] = '\0';
    return dst;
}

// Copies into a fixed field of cbField bytes, NUL-padded, with no terminator when it fills.
inline void CopyField(char* dst, size_t cbField, const char* src)
{
    size_t i = 0;
    if (src)
        for (; i < cbField && src[i]; ++i) dst[i] = src[i];
    for (; i < cbField; ++i) dst[i] = '\0';
}

// snprintf that never overruns and returns the text length actually stored.
inline size_t FormatBounded(char* dst, size_t cbDst, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
inline size_t FormatBounded(char* dst, size_t cbDst, const char* fmt, ...)
{
    if (!dst || cbDst == 0) return 0;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(dst, cbDst, fmt, ap);
    va_end(ap);
    if (n < 0) {
        dst[0] = '\0';
        return 0;
    }
    return size_t(n) < cbDst ? size_t(n) : cbDst - 1;
}

// The base name of a path: everything after the last '/'.
inline const char* BaseName(const char* path)
{
    if (!path) return path;
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// ----- files ------------------------------------------------------------------------------------

// Owns a FILE*; closes it on every path.
class File {
public:
    File() = default;
    explicit File(FILE* f) : f_(f) {}
    File(const char* path, const char* mode) : f_(path ? std::fopen(path, mode) : nullptr) {}
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& o) noexcept : f_(std::exchange(o.f_, nullptr)) {}
    File& operator=(File&& o) noexcept
    {
        if (this != &o) {
            Close();
            f_ = std::exchange(o.f_, nullptr);
        }
        return *this;
    }
    ~File() { Close(); }

    explicit operator bool() const { return f_ != nullptr; }
    FILE* get() const { return f_; }
    FILE* release() { return std::exchange(f_, nullptr); }
    int Close()
    {
        int rc = 0;
        if (f_) rc = std::fclose(f_);
        f_ = nullptr;
        return rc;
    }

private:
    FILE* f_ = nullptr;
};

}  // namespace qel

// ----- reports ----------------------------------------------------------------------------------
// The report pattern of the libraries: test every bit of the severity against flVerbosity, then
// report with a null task, time 0.0, this source file and line, and the status word as the link;
// the status then holds the sink's result.
#define QEL_REPORT(status, sev, err, ...)                                                        \
    do {                                                                                          \
        if ((flVerbosity & (ULONG)(sev)) == (ULONG)(sev))                                         \
            ErrPutError(nullptr, 0.0, (ULONG)(sev), (ULONG)(err), __FILE__, (ULONG)__LINE__,      \
                        &(status), __VA_ARGS__);                                                  \
    } while (0)

// ----- semaphores -------------------------------------------------------------------------------
// The handle of the memory manager's mutex, which exists from the start of the process (base/semc
// makes it, base/init stores it in mtxsemMemory), so the allocator is guarded before BaseInit.
namespace qel {
inline constexpr ULONG kSemIndexBits = 20;
inline constexpr ULONG kSemMemoryHandle = (1u << kSemIndexBits) | 1u;
}  // namespace qel
