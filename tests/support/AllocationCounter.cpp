/*
 * Replaces the global allocation functions so that heap requests on a thread are tallied while an
 * AllocationCounter lives there. Each entry point calls countOne and then goes to an underlying
 * allocator, and a counter reports the growth of the tally since its construction. When counting
 * is compiled out, the standard allocator stays in place and the counters report zero.
 */
#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

#if HARLUNE_COUNTS_ALLOCATIONS

namespace
{
// Both are per thread, so other threads' allocations never show up in a count. Constant
// initialisation means no constructor has to run inside malloc.
thread_local std::size_t allocationsOnThisThread = 0;
thread_local int countingDepth = 0;

void countOne() noexcept
{
    if (countingDepth > 0)
        ++allocationsOnThisThread;
}
} // namespace

#if defined(__GLIBC__)
// JUCE's containers (HeapBlock behind AudioBuffer, MidiBuffer, Array) allocate with malloc, not new:
// on glibc the executable's own malloc family takes precedence, so those are counted too.
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);

void* malloc (std::size_t size)
{
    countOne();
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    countOne();
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size)
{
    // Each call counts as one request, even if the block shrinks or stays in place.
    countOne();
    return __libc_realloc (p, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    countOne();
    return __libc_memalign (alignment, size);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    countOne();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** out, std::size_t alignment, std::size_t size)
{
    countOne();
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

void free (void* p) { __libc_free (p); }
}

namespace
{
// Goes past the malloc defined above; otherwise one operator new would be counted twice.
void* rawAllocate (std::size_t size) noexcept { return __libc_malloc (size); }
void* rawAllocateAligned (std::size_t alignment, std::size_t size) noexcept { return __libc_memalign (alignment, size); }
} // namespace
#else
namespace
{
void* rawAllocate (std::size_t size) noexcept { return std::malloc (size); }
void* rawAllocateAligned (std::size_t alignment, std::size_t size) noexcept
{
    // Rounds the size up to a multiple of the alignment, as aligned_alloc may require: 20 bytes at
    // alignment 16 become 32.
    return std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment);
}
} // namespace
#endif

namespace
{
void* allocate (std::size_t size)
{
    countOne();

    // A zero-size new must still return a non-null pointer, so one byte is requested.
    if (void* p = rawAllocate (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    countOne();

    if (void* p = rawAllocateAligned (static_cast<std::size_t> (alignment), size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The throwing path is reused, and its bad_alloc becomes the null that nothrow callers expect.
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
// Every form of delete ends in free, so the raw allocators must return memory that free accepts.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

namespace harlune::test
{
AllocationCounter::AllocationCounter() noexcept
{
    ++countingDepth;
    // The tally is never reset, which lets scopes nest: an outer counter starting at 0 that sees 2
    // allocations, then an inner one starting at 2 that sees 1 more, report 3 and 1.
    start = allocationsOnThisThread;
}

// Must run on the constructing thread, since the depth it lowers is thread-local.
AllocationCounter::~AllocationCounter() { --countingDepth; }

std::size_t AllocationCounter::count() const noexcept { return allocationsOnThisThread - start; }
} // namespace harlune::test
#else
namespace harlune::test
{
AllocationCounter::AllocationCounter() noexcept {}
AllocationCounter::~AllocationCounter() {}
std::size_t AllocationCounter::count() const noexcept { return 0; }
} // namespace harlune::test
#endif
