/*
 * Counts the heap allocations a thread makes while it has a Scope open. Under an address or thread
 * sanitizer the count comes from a hook the sanitizer calls; otherwise the C allocation functions
 * are replaced here and forward to glibc. Either way each request reaches noteAllocation, which
 * adds to a counter of the current thread, and a Scope reports how far that counter has moved
 * since it was opened. Releases are not counted.
 */
#include "AllocationCounter.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define VIRELUNE_COUNT_VIA_SANITIZER 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define VIRELUNE_COUNT_VIA_SANITIZER 1
 #endif
#endif

namespace
{
// Both are per thread, so work on other threads does not disturb a count. A Scope must be closed
// and read on the thread that opened it.
thread_local std::size_t allocationsOnThisThread = 0;
thread_local int openScopes = 0;

inline void noteAllocation() noexcept
{
    if (openScopes > 0)
        ++allocationsOnThisThread;
}
} // namespace

namespace allocations
{
// The counter is not reset, so scopes can nest: an outer one opened at 5 with the counter now at 8
// reports 3, including what an inner one saw.
Scope::Scope() noexcept : start (allocationsOnThisThread) { ++openScopes; }
Scope::~Scope() { --openScopes; }
std::size_t Scope::count() const noexcept { return allocationsOnThisThread - start; }
} // namespace allocations

#if VIRELUNE_COUNT_VIA_SANITIZER
// The sanitizer brings its own malloc, so this build listens through its hooks instead of
// replacing the functions.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*mallocHook) (const volatile void*, std::size_t),
                                                          void (*freeHook) (const volatile void*));

namespace
{
void onSanitizerMalloc (const volatile void*, std::size_t) { noteAllocation(); }
void onSanitizerFree (const volatile void*) {}

// The hooks are installed by the initialiser of this constant, during static initialisation;
// allocations before that go unseen.
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onSanitizerMalloc, onSanitizerFree);
} // namespace

#else
// glibc's own entry points: the definitions below replace malloc and friends for the whole test
// binary and forward to them.
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);

void* malloc (std::size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, std::size_t size)
{
    // Counts as one allocation even if the block shrinks or stays where it is.
    noteAllocation();
    return __libc_realloc (pointer, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    noteAllocation();

    // The second test finds alignments that are no power of two: 24 is a multiple of 8, but 24 &
    // 23 is 16.
    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL

    *result = __libc_memalign (alignment, size);
    // A null pointer is a failure only when bytes were asked for.
    return *result != nullptr || size == 0 ? 0 : 12; // ENOMEM
}

void free (void* pointer)
{
    __libc_free (pointer);
}
}
#endif

// operator new in every form goes through malloc (counted above) or is counted here.
namespace
{
void* allocateOrThrow (std::size_t size)
{
    // malloc may return null for size 0 without having failed, while operator new must give a
    // pointer, so at least one byte is requested.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
{
    void* p = nullptr;
    // posix_memalign refuses alignments smaller than a pointer, so a smaller one is raised: 4
    // becomes 8 where pointers have 8 bytes.
    const auto a = std::max (static_cast<std::size_t> (alignment), sizeof (void*));

    if (posix_memalign (&p, a, size == 0 ? 1 : size) == 0 && p != nullptr)
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow (size, a); }

void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
// Memory from posix_memalign is released with plain free, so the aligned forms need no separate
// path.
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
