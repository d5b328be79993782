#pragma once

#include <atomic>
#include <cstddef>

// Sanitizers keep their own books of the heap (and the realtime sanitizer catches allocations on
// the audio path by itself): under them the allocator is left alone and nothing is counted.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define HARLUNE_COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(realtime_sanitizer) \
     || __has_feature(memory_sanitizer)
  #define HARLUNE_COUNTS_ALLOCATIONS 0
 #endif
#endif
#ifndef HARLUNE_COUNTS_ALLOCATIONS
 #define HARLUNE_COUNTS_ALLOCATIONS 1
#endif

namespace harlune::test
{
// Counts heap allocations made on the calling thread while a scope is alive. The test executables
// replace the global operator new, so a processing call that allocates is caught, not guessed.
class AllocationCounter
{
public:
    AllocationCounter() noexcept;
    ~AllocationCounter();

    // Always 0 where allocations are not counted (see HARLUNE_COUNTS_ALLOCATIONS).
    std::size_t count() const noexcept;

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

private:
    [[maybe_unused]] std::size_t start = 0;
};
} // namespace harlune::test
