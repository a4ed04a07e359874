#pragma once

#include <cstddef>

namespace qv {

// Per-language gate of the engine: the floor while the interpreter is silent, the interpretation while
// voice is present or held; a fast rise and a slow fall between the two.
class Autofloor {
public:
    explicit Autofloor(double thresholdDB = -42.0, double holdSeconds = 6.0);

    // Applies a frame's threshold (dBFS) and hold (s). Returns false, changing nothing, when either is
    // not finite or out of range. The hold already spent carries over to a new hold.
    bool configure(double thresholdDB, double holdSeconds);

    // Mixes one block: out = translated × gain + original × (1 − gain). All arrays hold n ≥ 1 samples.
    void process(const float* original, const float* translated, float* out, std::size_t n, double rate);

    double threshold() const { return threshold_; }
    double hold() const { return hold_; }
    double remaining() const { return remaining_; }
    double gain() const { return gain_; }

private:
    double threshold_; // linear amplitude
    double hold_;
    double remaining_ = 0.0;
    double gain_ = 0.0;
};

} // namespace qv
