// Shared set-up of the fuzz targets: quiet reports, bounded tracked memory, a per-process
// scratch directory for readers that take a path, and a check that every input gives back
// every tracked block it took.
#pragma once

#include <qelbase.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <unistd.h>

namespace qelfuzz {

// Tracked memory a single input may hold at once. The fuzz inputs are a few KB: a reader that
// wants more than this sized its blocks from a count or length it did not check.
constexpr ULONG kMemLimitBytes = 32u << 20;
constexpr ULONG kMemLimitBlocks = 200000;

// Reports made so far. A module that reports a failure returns the sink's result, which is 0
// for a report callback: callers of those modules tell failure from success by this count.
inline ULONG cReports = 0;

inline void Report(ULONG, PCSZ pszText)
{
    ++cReports;
    // The tracked allocator reports a limit exceeded and allocates anyway (fatal is off): stop
    // here so the input that asked for so much is kept as a crash. Damage its guards and chain
    // checks find is a fault as well.
    static const char* const apszFaults[] = {
        "Exceeded MaxAmountMemoryAllowed ", "Exceeded MaxNumBlocksAllowed ", "Top guard corrupt. ",
        "Bottom guard corrupt. ", "Size invalid. Allocated: ", "Block chain corrupt ",
        "Block not in chain (freed twice?)", "Freed address "};
    if (!pszText) return;
    for (const char* psz : apszFaults)
        if (std::strncmp(pszText, psz, std::strlen(psz)) == 0) {
            std::fprintf(stderr, "qelfuzz: tracked memory: %s\n", pszText);
            std::abort();
        }
}

inline const std::string& ScratchDir();

inline void RemoveScratch()
{
    const std::string& dir = ScratchDir();
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            unlink((dir + "/" + e->d_name).c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

inline const std::string& ScratchDir()
{
    static std::string dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qelfuzz.XXXXXX";
        if (!mkdtemp(tmpl.data())) std::abort();
        return tmpl;
    }();
    return dir;
}

// Once per process: library start-up, quiet reports, limits.
inline void Init()
{
    static bool done = [] {
        BaseInit();
        ErrInitialize(ERRTYPE_REPORT, "FUZZ", &Report);
        MemSetLimits(kMemLimitBytes, kMemLimitBlocks, FALSE);
        ScratchDir();
        std::atexit(RemoveScratch);
        return true;
    }();
    (void)done;
}

// Writes the bytes to a file of the scratch directory and returns its path.
inline std::string WriteFile(const char* pszName, const uint8_t* pb, size_t cb)
{
    std::string path = ScratchDir() + "/" + pszName;
    FILE* pf = std::fopen(path.c_str(), "wb");
    if (!pf) std::abort();
    if (cb && std::fwrite(pb, 1, cb, pf) != cb) std::abort();
    std::fclose(pf);
    return path;
}

// Checks that the tracked allocator holds as many blocks after the input as before.
class LeakCheck {
public:
    LeakCheck() { MemQueryStatus(&cbStart_, &cBlocksStart_); }
    ~LeakCheck()
    {
        ULONG cb = 0, cBlocks = 0;
        MemQueryStatus(&cb, &cBlocks);
        if (cBlocks != cBlocksStart_ || cb != cbStart_) {
            std::fprintf(stderr, "qelfuzz: tracked memory leak: %u blocks / %u bytes before, %u / %u after\n",
                         (unsigned)cBlocksStart_, (unsigned)cbStart_, (unsigned)cBlocks, (unsigned)cb);
            MemDumpMemory(stderr);
            std::abort();
        }
    }
    LeakCheck(const LeakCheck&) = delete;
    LeakCheck& operator=(const LeakCheck&) = delete;

private:
    ULONG cbStart_ = 0, cBlocksStart_ = 0;
};

}  // namespace qelfuzz
