#pragma once

// What a listener hears as a click: a short burst of energy above 3 kHz in a signal that has little
// there, as a waveform cut mid-cycle makes. Used by the simulated listener on what it receives and by
// the engine's tests on what it sends.

#include <cstddef>
#include <deque>
#include <span>
#include <vector>

namespace qv::sim {

// A fourth-order Butterworth high-pass (two biquads), for the energy above a corner frequency.
class HighPass {
public:
    HighPass(double sampleRate, double cornerHz);
    double push(double x);

private:
    struct Biquad {
        double b0, b1, b2, a1, a2;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        double push(double x);
    };
    Biquad stages_[2];
};

// Counts clicks in a stream: 2.5 ms windows whose energy above 3 kHz stands 20 dB or more over the median
// of the windows so far, away from silences (runs of 1 ms or more below -60 dBFS, and 20 ms either side of
// them, whose edges click by themselves). Neighbouring click windows, within 10 ms, count as one click.
// A window is decided once 20 ms of audio followed it, and only after the first second.
class ClickDetector {
public:
    explicit ClickDetector(int sampleRate);

    struct Click {
        std::size_t sample; // where its first window starts, from the first sample fed
        double overMedianDb;
    };

    void push(double x);
    // The clicks decided since the last take.
    std::vector<Click> take();
    double medianDb() const;
    // Samples fed so far.
    std::size_t position() const { return position_; }

private:
    struct Window {
        std::size_t start;
        double db;
    };
    void decide(const Window& w);
    bool nearSilence(const Window& w) const;

    const int rate_;
    const std::size_t windowSamples_, guardSamples_, silentRunSamples_;
    HighPass filter_;
    std::size_t position_ = 0;
    double energy_ = 0;
    std::size_t quietRun_ = 0;
    std::deque<std::pair<std::size_t, std::size_t>> silences_; // [start, end) of recent silent runs
    std::deque<Window> undecided_;
    std::vector<std::size_t> histogram_; // 0.25 dB bins from -200 dB
    std::size_t counted_ = 0;
    std::ptrdiff_t lastClickEnd_ = -1;
    std::vector<Click> clicks_;
};

} // namespace qv::sim
