#pragma once

#include <atomic>
#include <cstddef>

namespace harlune::test
{
// Counts heap allocations made on the calling thread while a scope is alive. The test executables
// replace the global operator new, so a processing call that allocates is caught, not guessed.
class AllocationCounter
{
public:
    AllocationCounter() noexcept;
    ~AllocationCounter();

    std::size_t count() const noexcept;

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

private:
    std::size_t start = 0;
};
} // namespace harlune::test
