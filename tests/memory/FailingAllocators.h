// Allocators that fail on request, for the whole process: the engine's (installed before the
// engine initializes, since it cannot be changed afterwards) and the global operator new, which
// the library's own allocations reach. Only allocations made inside Counted() are counted, so
// the test's own bookkeeping never meets the failure. Thread rules: Arm and Counted from one
// thread; allocations on other threads are never counted while no Counted call runs.
#ifndef VAULTRY_TESTS_MEMORY_FAILINGALLOCATORS_H
#define VAULTRY_TESTS_MEMORY_FAILINGALLOCATORS_H

#include <cstdint>
#include <new>

namespace vaultry::test {

enum class Pool : int { Engine, Library };

// Whether the engine took the failing allocator; false when it was initialized too early.
bool EngineAllocatorInstalled();

// From now on the failAt-th counted allocation of the pool fails (counting from 1), once.
void ArmAllocationFailure(Pool pool, int64_t failAt);
// Whether that allocation has been made (and failed) since Arm.
bool AllocationFailureStruck();

void CountAllocations(bool counting);

// The status of a call made with counting on; kEscaped when std::bad_alloc escaped it.
constexpr int kEscaped = -1;

template <class Call>
int Counted(Call&& call) {
    CountAllocations(true);
    int status = kEscaped;
    try {
        status = call();
    } catch (const std::bad_alloc&) {
    }
    CountAllocations(false);
    return status;
}

}  // namespace vaultry::test

#endif  // VAULTRY_TESTS_MEMORY_FAILINGALLOCATORS_H
