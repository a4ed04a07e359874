#pragma once

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qv::test {

// A unique client-name prefix for this test process: ctest runs test processes side by side on one
// JACK server, and each must hear only its own clients.
inline std::string jackPrefix() { return "qvt" + std::to_string(getpid()); }

// A JACK client of the test itself: records its inputs and plays a looped pattern on each output. Each
// recorded cycle is stamped with the steady clock, so a sound's arrival can be timed against another
// process's clock.
class JackProbe {
public:
    JackProbe(const std::string& name, int inputs, int outputs, std::size_t recordFrames)
        : capacity_(recordFrames), stamps_(recordFrames / 16 + 1) {
        jack_status_t status;
        client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
        if (!client_)
            return;
        for (int k = 0; k < inputs; ++k) {
            ins_.push_back(jack_port_register(client_, ("rec_" + std::to_string(k + 1)).c_str(),
                                              JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
            recorded_.emplace_back(recordFrames, 0.0f);
        }
        for (int k = 0; k < outputs; ++k) {
            outs_.push_back(jack_port_register(client_, ("play_" + std::to_string(k + 1)).c_str(),
                                               JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
            patterns_.push_back({0.0f});
            positions_.push_back(0);
        }
        jack_set_process_callback(client_, &JackProbe::process, this);
    }
    ~JackProbe() {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    JackProbe(const JackProbe&) = delete;
    JackProbe& operator=(const JackProbe&) = delete;

    bool ok() const { return client_ != nullptr; }
    // Before activate only.
    void setPattern(int output, std::vector<float> pattern) { patterns_[output] = std::move(pattern); }
    bool activate() { return jack_activate(client_) == 0; }

    std::string inputName(int k) const { return jack_port_name(ins_[k]); }
    std::string outputName(int k) const { return jack_port_name(outs_[k]); }
    jack_client_t* client() const { return client_; }
    double rate() const { return jack_get_sample_rate(client_); }

    // Connects input k to every port whose name starts with `prefix` that feeds `playback`: what that
    // physical channel receives from those clients. Returns how many were connected.
    int listenTo(const std::string& playback, int k, const std::string& prefix) {
        jack_port_t* port = jack_port_by_name(client_, playback.c_str());
        if (!port)
            return 0;
        int n = 0;
        if (const char** sources = jack_port_get_all_connections(client_, port)) {
            for (const char** s = sources; *s; ++s)
                if (std::string(*s).rfind(prefix, 0) == 0 && jack_connect(client_, *s, inputName(k).c_str()) == 0)
                    ++n;
            jack_free(sources);
        }
        return n;
    }

    void record() { armed_.store(true); }
    std::size_t recordedFrames() const { return count_.load(); }
    // Waits, in bounded steps, until `frames` have been recorded.
    bool waitFor(std::size_t frames, std::chrono::seconds limit = std::chrono::seconds(20)) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (count_.load() < frames) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    const std::vector<float>& recording(int k) const { return recorded_[k]; }

    // Steady-clock milliseconds at which recorded frame `frame` arrived.
    double arrivalMs(std::size_t frame) const {
        const std::size_t n = stampCount_.load();
        for (std::size_t i = n; i-- > 0;)
            if (stamps_[i].frame <= frame)
                return double(stamps_[i].nanoseconds) / 1e6 + double(frame - stamps_[i].frame) * 1000.0 / rate();
        return 0.0;
    }
    // The first recorded frame that arrived at or after steady-clock milliseconds `ms`.
    std::size_t frameAt(double ms) const {
        const std::size_t n = stampCount_.load();
        for (std::size_t i = 0; i < n; ++i)
            if (double(stamps_[i].nanoseconds) / 1e6 >= ms)
                return stamps_[i].frame;
        return recordedFrames();
    }

private:
    struct Stamp {
        std::size_t frame = 0;
        std::int64_t nanoseconds = 0;
    };

    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackProbe*>(arg);
        for (std::size_t k = 0; k < self->outs_.size(); ++k) {
            auto* out = static_cast<float*>(jack_port_get_buffer(self->outs_[k], frames));
            const auto& p = self->patterns_[k];
            for (jack_nframes_t i = 0; i < frames; ++i) {
                out[i] = p[self->positions_[k]];
                self->positions_[k] = (self->positions_[k] + 1) % p.size();
            }
        }
        if (!self->armed_.load())
            return 0;
        const std::size_t at = self->count_.load();
        const std::size_t n = std::min<std::size_t>(frames, self->capacity_ - at);
        if (n == 0)
            return 0;
        const std::size_t s = self->stampCount_.load();
        if (s < self->stamps_.size()) {
            self->stamps_[s] = {at, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count()};
            self->stampCount_.store(s + 1);
        }
        for (std::size_t k = 0; k < self->ins_.size(); ++k) {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(self->ins_[k], frames));
            std::copy(in, in + n, self->recorded_[k].begin() + static_cast<std::ptrdiff_t>(at));
        }
        self->count_.store(at + n);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    std::size_t capacity_;
    std::vector<jack_port_t*> ins_;
    std::vector<jack_port_t*> outs_;
    std::vector<std::vector<float>> recorded_;
    std::vector<std::vector<float>> patterns_;
    std::vector<std::size_t> positions_;
    std::vector<Stamp> stamps_;
    std::atomic<std::size_t> stampCount_{0};
    std::atomic<bool> armed_{false};
    std::atomic<std::size_t> count_{0};
};

} // namespace qv::test
