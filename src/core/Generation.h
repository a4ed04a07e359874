#pragma once

#include <atomic>
#include <cstdint>

namespace qv {

// Identity of one capture or link operation; only (in)equality matters. Results carrying a token that
// is no longer current are dropped on arrival.
struct Generation {
    std::uint64_t value = 0;
    friend bool operator==(Generation, Generation) = default;

    // A token never handed out before in this process.
    static Generation next() {
        static std::atomic<std::uint64_t> counter{0};
        return Generation{++counter};
    }
};

} // namespace qv
