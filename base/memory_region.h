// The region allocator under the tracked blocks of base/memory.cpp.
//
// One reserved stretch of address space of at most 4 GiB, committed in steps as it fills, holds
// every block, so a block's offset from the region's base (pbMemRegionBase on 64-bit hosts) fits
// a 32-bit reference. Small blocks come from size classes carved out of spans of pages, with a
// per-thread cache of free blocks in front of per-arena class lists; large blocks are page runs
// from a page heap that coalesces free neighbours. Free memory is kept zeroed. The region is
// reserved on the first call that needs it and never released: its blocks stay valid until the
// process ends.
//
// Every call may be made from any thread at once; a block may be freed on another thread than
// the one that took it. Private to libqelbase: nothing here is exported.
#pragma once

#include <sched.h>

#include <cstddef>

namespace qel::region {

// A 16-aligned block of at least n bytes (n = 0 counts as 1). Every byte of it after its first
// word is 0; the first word is the caller's to set. Null when the region could not be reserved,
// is full, or the system refuses to commit more of it.
void* Alloc(size_t n);

// Zeroes the whole block (its rounding included) and takes it back. p: a block Alloc returned
// and not yet freed; anything else is undefined (callers check with Room first).
void Free(void* p);

// The usable size of the block starting at p, or 0 when p starts no block the region has handed
// out (unaligned, outside committed memory, inside a block, or in a free run).
size_t Room(const void* p);

// True when [p, p + n) lies in memory the region has committed (so reading it cannot fault).
bool Committed(const void* p, size_t n);

// Take and release every lock of the region, for fork (the child must find none held). Nothing
// to do before the region exists.
void LockAll();
void UnlockAll();

// Makes sure the calling thread's end is seen: when it ends, its cache goes back to the class
// lists, its arena is given up, and then OnThreadEnd runs.
void WatchThread();

// Defined by the layer above (base/memory.cpp): its part of a thread's end. Runs once per
// watched thread, after the thread's cache has gone back; the thread may still allocate and free
// afterwards (from arena 0, with no cache).
void OnThreadEnd();

// ----- waiting for a short-held lock ------------------------------------------------------------

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Waits for a short-held lock to look free: spins briefly, then yields. n counts the waits of one
// acquisition.
template <class Held>
inline void WaitWhile(Held&& held, unsigned& n)
{
    while (held()) {
        if (++n < 128)
            CpuRelax();
        else
            sched_yield();
    }
}

}  // namespace qel::region
