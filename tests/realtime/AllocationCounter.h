#pragma once

#include <cstddef>

// Counts heap traffic (allocations and frees) made by the calling thread while a
// CountedRegion is alive. Other threads and code outside a region are not counted.
//
// In ordinary builds this executable replaces every form of operator new/delete and
// interposes the malloc family; under AddressSanitizer or ThreadSanitizer, whose
// allocator must stay in charge, it counts through the sanitizer's allocation hooks instead.
namespace rt
{
struct HeapTraffic
{
    std::size_t allocations = 0;
    std::size_t frees = 0;
    std::size_t bytes = 0;

    bool none() const { return allocations == 0 && frees == 0; }
};

class CountedRegion
{
public:
    CountedRegion();
    ~CountedRegion();

    CountedRegion (const CountedRegion&) = delete;
    CountedRegion& operator= (const CountedRegion&) = delete;
};

// Traffic counted on this thread since the last reset.
HeapTraffic trafficOnThisThread();
void resetTrafficOnThisThread();

// Writes the call stack of the first counted allocation or free since the last reset
// to stderr (a diagnostic for a failing test). Does nothing when there was none.
void printFirstOffender();
} // namespace rt
