#include "platform/audio/JackOutputHardware.h"

#include "platform/audio/JackPorts.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace qv {

namespace {

class JackOutputUnit : public OutputUnit {
public:
    // `lost` is the flag the client's shutdown callback sets; it must live as long as the client.
    JackOutputUnit(jack_client_t* client, std::shared_ptr<std::atomic<bool>> lost)
        : client_(client), lost_(std::move(lost)) {}
    ~JackOutputUnit() override {
        stop();
        jack_client_close(client_);
    }

    std::int32_t enableOutput() override { return 0; }
    std::int32_t disableInput() override { return 0; }

    std::int32_t selectDevice(const std::string& uid, int channel) override {
        auto device = jack::clientOfUid(uid);
        if (!device)
            return JackFailure | JackNoSuchClient;
        device_ = *device;
        ports_ = jack::physicalPorts(client_, device_, jack::Direction::playback);
        if (channel < 1 || static_cast<std::size_t>(channel) > ports_.size())
            return JackFailure | JackNoSuchClient;
        index_ = static_cast<std::uint32_t>(channel - 1);
        target_ = ports_[index_];
        return 0;
    }

    std::int32_t readPhysicalFormat(OutputPhysicalFormat& format) override {
        format.sampleRate = static_cast<double>(jack_get_sample_rate(client_));
        format.channels = static_cast<int>(ports_.size());
        return 0;
    }

    std::int32_t setClientFormat(double, int channels) override {
        list_.assign(static_cast<std::size_t>(channels), OutputBuffer{});
        return 0;
    }

    // JACK connects our one port to one physical port: the identity map needs no setting.
    std::int32_t setChannelMap(const std::vector<std::int32_t>&) override { return 0; }

    std::int32_t setRenderCallback(OutputRenderCallback callback, void* context) override {
        if (active_)
            return -1;
        callback_ = callback;
        context_ = context;
        return jack_set_process_callback(client_, &JackOutputUnit::process, this);
    }

    std::int32_t initialize() override {
        if (!port_) {
            port_ = jack_port_register(client_, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            if (!port_)
                return -1;
        }
        if (!scratch_)
            scratch_.reset(new float[JackOutputHardware::maxFrames]);
        return 0;
    }

    std::int32_t start() override {
        if (!port_ || list_.empty())
            return -1;
        if (const int status = jack_activate(client_); status != 0)
            return status;
        active_ = true;
        const int status = jack_connect(client_, jack_port_name(port_), target_.c_str());
        return status == EEXIST ? 0 : status;
    }

    std::int32_t stop() override {
        // jack_deactivate returns only once the process callback has finished and will not run again.
        if (active_) {
            jack_deactivate(client_);
            active_ = false;
        }
        return 0;
    }

    std::int32_t uninitialize() override {
        if (port_ && !active_) {
            jack_port_unregister(client_, port_);
            port_ = nullptr;
        }
        return 0;
    }

private:
    // Real-time thread: no allocation, no lock, no log.
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackOutputUnit*>(arg);
        auto* out = static_cast<float*>(jack_port_get_buffer(self->port_, frames));
        if (!out)
            return 0;
        if (!self->callback_ || frames > JackOutputHardware::maxFrames) {
            std::memset(out, 0, sizeof(float) * frames);
            return 0;
        }
        const std::uint32_t bytes = frames * sizeof(float);
        // The chosen channel is our port; every other channel writes into one discarded scratch.
        for (std::size_t i = 0; i < self->list_.size(); ++i)
            self->list_[i] = OutputBuffer{i == self->index_ ? out : self->scratch_.get(), bytes};
        OutputBufferList list{self->list_.data(), static_cast<std::uint32_t>(self->list_.size())};
        self->callback_(self->context_, frames, &list);
        return 0; // a non-zero return would make JACK drop the client
    }

    jack_client_t* client_;
    std::shared_ptr<std::atomic<bool>> lost_;
    jack_port_t* port_ = nullptr;
    std::string device_;
    std::vector<std::string> ports_;
    std::string target_;
    std::uint32_t index_ = 0;
    std::vector<OutputBuffer> list_;
    std::unique_ptr<float[]> scratch_;
    OutputRenderCallback callback_ = nullptr;
    void* context_ = nullptr;
    bool active_ = false;
};

} // namespace

JackOutputHardware::JackOutputHardware(std::string clientName) : clientName_(std::move(clientName)) {}

JackOutputHardware::~JackOutputHardware() {
    if (pending_)
        jack_client_close(pending_);
}

namespace {
void serverLost(void* arg) { static_cast<std::atomic<bool>*>(arg)->store(true); }
} // namespace

jack_client_t* JackOutputHardware::pendingClient(int& status) {
    status = 0;
    if (pending_ && pendingLost_->load()) {
        jack_client_close(pending_);
        pending_ = nullptr;
    }
    if (!pending_) {
        pending_ = jack::openClient(clientName_, status);
        if (pending_) {
            pendingLost_ = std::make_shared<std::atomic<bool>>(false);
            jack_on_shutdown(pending_, serverLost, pendingLost_.get());
        }
    }
    return pending_;
}

int JackOutputHardware::outputChannels(const std::string& uid) {
    auto device = jack::clientOfUid(uid);
    if (!device)
        return 0;
    std::lock_guard guard(mutex_);
    int status = 0;
    jack_client_t* client = pendingClient(status);
    return static_cast<int>(jack::physicalPorts(client, *device, jack::Direction::playback).size());
}

bool JackOutputHardware::hasComponent() {
    std::lock_guard guard(mutex_);
    int status = 0;
    return pendingClient(status) != nullptr;
}

std::int32_t JackOutputHardware::createUnit(std::unique_ptr<OutputUnit>& unit) {
    std::lock_guard guard(mutex_);
    int status = 0;
    jack_client_t* client = pendingClient(status);
    if (!client)
        return status;
    pending_ = nullptr;
    unit = std::make_unique<JackOutputUnit>(client, std::move(pendingLost_));
    return 0;
}

} // namespace qv
