/*
 * Counts heap allocations and frees made on the calling thread while an rt::CountedRegion is
 * alive, and keeps the call stack of the first one. Every path ends in note, which reads and
 * updates the per-thread ThreadState; CountedRegion's constructor turns counting on and its
 * destructor turns it off. When AddressSanitizer or ThreadSanitizer is detected, note is fed by
 * the sanitizer's malloc and free hooks. Otherwise this file defines the malloc family and every
 * form of operator new and delete; each one calls note and forwards to glibc's __libc_ entry
 * points. A test resets, runs code inside a region, then reads the traffic and may print the first
 * offender.
 */
#include "AllocationCounter.h"

#include <cerrno>
#include <cstdint>
#include <new>

#include <execinfo.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC's macros or Clang's __has_feature select the hook path; otherwise the macro stays undefined
// and the #if below treats it as 0.
#define TALVO_COUNT_WITH_SANITIZER_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TALVO_COUNT_WITH_SANITIZER_HOOKS 1
#endif
#endif

namespace
{
// Depth of the one stored stack; backtrace keeps only the innermost frames when the stack is
// deeper.
constexpr int maxFrames = 48;

struct ThreadState
{
    bool counting = false;
    bool capturing = false; // capturing a stack may itself touch the heap
    rt::HeapTraffic traffic;
    // numFrames being 0 means no stack has been stored since the last reset; it is the gate that
    // lets only the first counted call capture a stack.
    void* frames[maxFrames] {};
    int numFrames = 0;
};

// Constant-initialised, so reaching it from inside malloc never allocates.
thread_local ThreadState threadState;

// Returns at once outside a region or while a stack is being captured. That way, heap calls made
// by backtrace itself are neither counted nor able to start a second capture. bytes sums the
// requested sizes, and frees add nothing to it.
void note (bool isAllocation, std::size_t bytes) noexcept
{
    auto& s = threadState;
    if (! s.counting || s.capturing)
        return;

    if (isAllocation)
    {
        ++s.traffic.allocations;
        s.traffic.bytes += bytes;
    }
    else
    {
        ++s.traffic.frees;
    }

    // capturing is set around backtrace because backtrace may call malloc, which would re-enter
    // note.
    if (s.numFrames == 0)
    {
        s.capturing = true;
        s.numFrames = backtrace (s.frames, maxFrames);
        s.capturing = false;
    }
}

// The first backtrace() loads the unwinder, which allocates: do it before counting.
void warmUpBacktrace()
{
    // The function-local static runs the lambda once per process, so regions after the first pay
    // nothing for the warm-up.
    static const bool done = [] {
        void* frames[4];
        backtrace (frames, 4);
        return true;
    }();
    (void) done;
}
} // namespace

namespace rt
{
// Warms up before setting counting, so the unwinder's own allocation falls outside the region.
CountedRegion::CountedRegion()
{
    warmUpBacktrace();
    threadState.counting = true;
}

// Simply clears the flag, so the end of any region stops counting on this thread even if another
// region object is still alive.
CountedRegion::~CountedRegion() { threadState.counting = false; }

HeapTraffic trafficOnThisThread() { return threadState.traffic; }

// Clearing numFrames lets the next counted call capture a fresh stack.
void resetTrafficOnThisThread()
{
    threadState.traffic = {};
    threadState.numFrames = 0;
}

void printFirstOffender()
{
    if (threadState.numFrames == 0)
        return;
    // sizeof minus 1 leaves the terminating null out of what is written; the result of write is
    // discarded on purpose.
    static const char header[] = "First heap call inside the counted region (resolve with addr2line -Cfe):\n";
    (void) ! write (STDERR_FILENO, header, sizeof (header) - 1);
    backtrace_symbols_fd (threadState.frames, threadState.numFrames, STDERR_FILENO);
}
} // namespace rt

#if TALVO_COUNT_WITH_SANITIZER_HOOKS

// AddressSanitizer (or ThreadSanitizer) owns malloc and operator new; it reports every
// allocation and free (of a non-null pointer) to these hooks.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*mallocHook) (const volatile void*, std::size_t),
                                                          void (*freeHook) (const volatile void*));

namespace
{
// The pointer is ignored; a free is counted with 0 bytes.
void onMalloc (const volatile void*, std::size_t size) { note (true, size); }
void onFree (const volatile void*) { note (false, 0); }

// The hooks are installed while this constant is initialised at static initialisation; the value
// itself is never read.
[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree);
} // namespace

#else

// glibc's own allocator entry points, so the replacements below can forward to it.
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void __libc_free (void*);
void* __libc_memalign (std::size_t, std::size_t);
void* __libc_valloc (std::size_t);
void* __libc_pvalloc (std::size_t);
}

namespace
{
// Power of two and a multiple of the pointer size, as posix_memalign requires; with 8-byte
// pointers, 16 passes, 4 fails and 24 fails.
bool isValidAlignment (std::size_t alignment)
{
    return alignment != 0 && (alignment & (alignment - 1)) == 0 && alignment % sizeof (void*) == 0;
}

// Counts the request once, before the loop, so retries after a new-handler runs are not counted
// again. A size of 0 becomes 1 so the result is a distinct non-null pointer. Without a
// new-handler, a failed malloc throws std::bad_alloc.
void* newOrThrow (std::size_t size)
{
    note (true, size);
    if (size == 0)
        size = 1;
    for (;;)
    {
        if (void* p = __libc_malloc (size))
            return p;
        if (auto handler = std::get_new_handler())
            handler();
        else
            throw std::bad_alloc();
    }
}

// Same retry loop as newOrThrow, with the alignment passed to __libc_memalign.
void* alignedNewOrThrow (std::size_t size, std::align_val_t alignment)
{
    note (true, size);
    if (size == 0)
        size = 1;
    for (;;)
    {
        if (void* p = __libc_memalign ((std::size_t) alignment, size))
            return p;
        if (auto handler = std::get_new_handler())
            handler();
        else
            throw std::bad_alloc();
    }
}

// Freeing null is not counted, matching the sanitizer hook, which reports only non-null frees; the
// call is still forwarded.
void release (void* p) noexcept
{
    if (p != nullptr)
        note (false, 0);
    __libc_free (p);
}
} // namespace

extern "C"
{
// Counted even when __libc_malloc returns null.
void* malloc (std::size_t size) noexcept
{
    note (true, size);
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size) noexcept
{
    note (true, count * size);
    return __libc_calloc (count, size);
}

// Counted as one allocation of the new size; no free is recorded, even when the block moves.
void* realloc (void* p, std::size_t size) noexcept
{
    note (true, size);
    return __libc_realloc (p, size);
}

// Refuses before multiplying if count times size would overflow; for example, with size 16, any
// count above SIZE_MAX / 16 returns null with ENOMEM. A size of 0 skips the division. Otherwise it
// goes through realloc above, so it is counted once.
void* reallocarray (void* p, std::size_t count, std::size_t size) noexcept
{
    if (size != 0 && count > SIZE_MAX / size)
    {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc (p, count * size);
}

void free (void* p) noexcept { release (p); }

void* memalign (std::size_t alignment, std::size_t size) noexcept
{
    note (true, size);
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
{
    note (true, size);
    return __libc_memalign (alignment, size);
}

// A bad alignment returns EINVAL before anything is counted; on ENOMEM, *result is left untouched.
int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
{
    if (! isValidAlignment (alignment))
        return EINVAL;
    note (true, size);
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *result = p;
    return 0;
}

void* valloc (std::size_t size) noexcept
{
    note (true, size);
    return __libc_valloc (size);
}

void* pvalloc (std::size_t size) noexcept
{
    note (true, size);
    return __libc_pvalloc (size);
}
}

void* operator new (std::size_t size) { return newOrThrow (size); }
void* operator new[] (std::size_t size) { return newOrThrow (size); }

// The nothrow forms turn any exception, including one from a new-handler, into a null result.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return newOrThrow (size); }
    catch (...) { return nullptr; }
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return newOrThrow (size); }
    catch (...) { return nullptr; }
}

void* operator new (std::size_t size, std::align_val_t alignment) { return alignedNewOrThrow (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return alignedNewOrThrow (size, alignment); }

void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try { return alignedNewOrThrow (size, alignment); }
    catch (...) { return nullptr; }
}

void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try { return alignedNewOrThrow (size, alignment); }
    catch (...) { return nullptr; }
}

// Every delete form ignores size and alignment and goes through release; glibc frees memalign
// blocks with the same free.
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }

#endif
