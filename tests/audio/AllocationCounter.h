#pragma once

#include <cstdint>

namespace qv::test {

// Heap allocations made so far by the calling thread (every form of operator new). Compare two
// readings around a real-time path: any difference means the path allocated.
std::uint64_t allocationsOnThisThread();

} // namespace qv::test
