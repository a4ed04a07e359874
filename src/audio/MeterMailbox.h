#pragma once

#include "audio/MeterReading.h"

#include <cstdint>
#include <mutex>

namespace qv {

// Hands the levels of a real-time render callback to the main thread. The producer only try-locks and
// drops its block on contention; the consumer holds the lock just to copy and reset three numbers.
class MeterMailbox {
public:
    MeterMailbox() = default;
    MeterMailbox(const MeterMailbox&) = delete;
    MeterMailbox& operator=(const MeterMailbox&) = delete;

    // Real-time side: never waits, never allocates. A busy lock drops this block's values.
    void accumulate(double blockPeak, double blockSquareSum, std::int64_t frames) noexcept;

    // Main-thread side: drains the mailbox. `nowSeconds` is the current uptime (the executor's clock),
    // stamped as receivedAt when any frame arrived since the last drain.
    MeterReading consume(double nowSeconds);

    // The lock itself, so tests can hold it and observe a dropped block.
    std::mutex& lock() { return lock_; }

private:
    std::mutex lock_;
    double peak_ = 0.0;
    double squareSum_ = 0.0;
    std::int64_t count_ = 0;
};

} // namespace qv
