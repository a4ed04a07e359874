#include "platform/audio/JackOutputHardware.h"

#include "platform/audio/JackPorts.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace qv {

namespace {

void serverLost(void* arg) { static_cast<std::atomic<bool>*>(arg)->store(true); }

// The one client of one card. Its slots are the units' ports; the main thread fills a slot while the
// process callback does not read it, and publishes it through the slot's state.
class CardClient {
public:
    // `lost` is the flag the client's shutdown callback sets; it must live as long as the client.
    CardClient(jack_client_t* client, std::shared_ptr<std::atomic<bool>> lost)
        : client_(client), lost_(std::move(lost)), slots_(JackOutputHardware::maxUnitsPerCard),
          scratch_(new float[JackOutputHardware::maxFrames]) {
        jack_set_process_callback(client_, &CardClient::process, this);
    }
    ~CardClient() {
        // jack_deactivate returns only once the process callback has finished and will not run again.
        if (active_)
            jack::deactivateClient(client_);
        jack::closeClient(client_);
    }
    CardClient(const CardClient&) = delete;
    CardClient& operator=(const CardClient&) = delete;

    jack_client_t* client() const { return client_; }
    bool lost() const { return lost_->load(); }

    // Registers a silent port for a new unit: its slot, or −1 when there is no room or no port.
    int openSlot() {
        std::lock_guard guard(mutex_);
        const auto slot = std::find_if(slots_.begin(), slots_.end(), [](const Slot& s) { return !s.port; });
        if (slot == slots_.end())
            return -1;
        const int k = static_cast<int>(slot - slots_.begin());
        jack_port_t* port = jack_port_register(client_, ("out_" + std::to_string(k + 1)).c_str(),
                                               JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (!port)
            return -1;
        slot->port = port;
        used_.store(std::max(used_.load(), static_cast<std::size_t>(k) + 1));
        slot->state.store(silent); // zeros until it plays
        return k;
    }

    std::int32_t activate() {
        std::lock_guard guard(mutex_);
        if (!active_) {
            if (const int status = jack::activateClient(client_); status != 0)
                return status;
            active_ = true;
        }
        return 0;
    }

    // Publishes the unit's callback and buffers, then connects its port to the physical one.
    std::int32_t play(int k, OutputRenderCallback callback, void* context, OutputBufferList list,
                      std::uint32_t index, const std::string& target) {
        std::lock_guard guard(mutex_);
        Slot& slot = slots_[static_cast<std::size_t>(k)];
        slot.callback = callback;
        slot.context = context;
        slot.list = list;
        slot.index = index;
        slot.state.store(playing);
        const int status = jack_connect(client_, jack_port_name(slot.port), target.c_str());
        return status == EEXIST ? 0 : status;
    }

    // Returns once the slot's callback can no longer run; the port plays zeros until it is closed.
    void silence(int k) {
        std::lock_guard guard(mutex_);
        Slot& slot = slots_[static_cast<std::size_t>(k)];
        slot.state.store(silent);
        waitForCycle();
        jack_port_disconnect(client_, slot.port);
    }

    void closeSlot(int k) {
        std::lock_guard guard(mutex_);
        Slot& slot = slots_[static_cast<std::size_t>(k)];
        slot.state.store(empty);
        waitForCycle();
        jack_port_unregister(client_, slot.port);
        slot.port = nullptr;
    }

private:
    enum State { empty, silent, playing };
    struct Slot {
        std::atomic<int> state{empty};
        jack_port_t* port = nullptr; // set while the state is empty, and only by the main thread
        OutputRenderCallback callback = nullptr;
        void* context = nullptr;
        OutputBufferList list;
        std::uint32_t index = 0;
    };

    // A state stored before this call is seen by every cycle that begins after it; a cycle already
    // running may still hold the old one, so wait for it to end. The callback never blocks, so the wait
    // is short; it has no time limit, since giving up could free what a running callback still uses.
    void waitForCycle() const {
        const std::uint64_t c = cycle_.load();
        if (c % 2 == 0)
            return;
        while (cycle_.load() == c)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }

    // Real-time thread: no allocation, no lock, no log.
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<CardClient*>(arg);
        self->cycle_.fetch_add(1); // odd while a cycle runs
        const std::size_t used = self->used_.load();
        const std::uint32_t bytes = frames * sizeof(float);
        for (std::size_t k = 0; k < used; ++k) {
            Slot& slot = self->slots_[k];
            const int state = slot.state.load();
            if (state == empty)
                continue;
            auto* out = static_cast<float*>(jack_port_get_buffer(slot.port, frames));
            if (!out)
                continue;
            if (state != playing || frames > JackOutputHardware::maxFrames) {
                std::memset(out, 0, bytes);
                continue;
            }
            // The chosen channel is the unit's port; every other channel writes into one discarded scratch.
            for (std::uint32_t i = 0; i < slot.list.count; ++i)
                slot.list.buffers[i] = OutputBuffer{i == slot.index ? out : self->scratch_.get(), bytes};
            slot.callback(slot.context, frames, &slot.list);
        }
        self->cycle_.fetch_add(1);
        return 0; // a non-zero return would make JACK drop the client
    }

    jack_client_t* client_;
    std::shared_ptr<std::atomic<bool>> lost_;
    std::mutex mutex_;
    bool active_ = false;
    std::vector<Slot> slots_;
    std::atomic<std::size_t> used_{0}; // slots the callback scans: one past the highest ever opened
    std::atomic<std::uint64_t> cycle_{0};
    std::unique_ptr<float[]> scratch_;
};

} // namespace

// The clients of every card, and the client opened early to count ports and to tell whether a server
// runs, which becomes the first card's client.
class JackOutputHardware::Clients {
public:
    explicit Clients(std::string name) : name_(std::move(name)) {}
    ~Clients() {
        if (pending_)
            jack::closeClient(pending_);
    }

    // Calls `use` with a client that can read the server's ports (null when none can be opened).
    template <typename Use>
    auto withReader(int& status, Use use) {
        std::lock_guard guard(mutex_);
        status = 0;
        for (auto& [device, weak] : cards_)
            if (auto card = weak.lock(); card && !card->lost())
                return use(card->client());
        return use(pendingClient(status));
    }

    // The card's live client, or a new one when it has none or its server went away.
    std::shared_ptr<CardClient> card(const std::string& device, int& status) {
        std::lock_guard guard(mutex_);
        status = 0;
        if (auto card = cards_[device].lock(); card && !card->lost())
            return card;
        if (!pendingClient(status))
            return nullptr;
        auto card = std::make_shared<CardClient>(std::exchange(pending_, nullptr), std::move(pendingLost_));
        cards_[device] = card;
        return card;
    }

private:
    // Replaces a pending client whose server went away rather than reuse it.
    jack_client_t* pendingClient(int& status) {
        if (pending_ && pendingLost_->load()) {
            jack::closeClient(pending_);
            pending_ = nullptr;
        }
        if (!pending_) {
            pending_ = jack::openClient(name_, status);
            if (pending_) {
                pendingLost_ = std::make_shared<std::atomic<bool>>(false);
                jack_on_shutdown(pending_, serverLost, pendingLost_.get());
            }
        }
        return pending_;
    }

    std::string name_;
    std::mutex mutex_;
    jack_client_t* pending_ = nullptr;
    std::shared_ptr<std::atomic<bool>> pendingLost_;
    std::map<std::string, std::weak_ptr<CardClient>> cards_;
};

namespace {

class JackOutputUnit : public OutputUnit {
public:
    explicit JackOutputUnit(std::shared_ptr<JackOutputHardware::Clients> clients)
        : clients_(std::move(clients)) {}
    ~JackOutputUnit() override {
        stop();
        uninitialize();
        // The last unit of a card closes its client as `card_` goes.
    }

    std::int32_t enableOutput() override { return 0; }
    std::int32_t disableInput() override { return 0; }

    std::int32_t selectDevice(const std::string& uid, int channel) override {
        auto device = jack::clientOfUid(uid);
        if (!device)
            return JackFailure | JackNoSuchClient;
        int status = 0;
        card_ = clients_->card(*device, status);
        if (!card_)
            return status != 0 ? status : static_cast<int>(JackFailure);
        ports_ = jack::physicalPorts(card_->client(), *device, jack::Direction::playback);
        if (channel < 1 || static_cast<std::size_t>(channel) > ports_.size())
            return JackFailure | JackNoSuchClient;
        index_ = static_cast<std::uint32_t>(channel - 1);
        target_ = ports_[index_];
        return 0;
    }

    std::int32_t readPhysicalFormat(OutputPhysicalFormat& format) override {
        format.sampleRate = card_ ? static_cast<double>(jack_get_sample_rate(card_->client())) : 0.0;
        format.channels = static_cast<int>(ports_.size());
        return 0;
    }

    std::int32_t setClientFormat(double, int channels) override {
        list_.assign(static_cast<std::size_t>(channels), OutputBuffer{});
        return 0;
    }

    // JACK connects our one port to one physical port: the identity map needs no setting.
    std::int32_t setChannelMap(const std::vector<std::int32_t>&) override { return 0; }

    // Refused while playing, as JACK refuses a process callback on an active client.
    std::int32_t setRenderCallback(OutputRenderCallback callback, void* context) override {
        if (playing_)
            return -1;
        callback_ = callback;
        context_ = context;
        return 0;
    }

    std::int32_t initialize() override {
        if (!card_)
            return -1;
        if (slot_ < 0)
            slot_ = card_->openSlot();
        return slot_ < 0 ? -1 : 0;
    }

    std::int32_t start() override {
        if (slot_ < 0 || list_.empty() || !callback_ || playing_)
            return -1;
        if (const int status = card_->activate(); status != 0)
            return status;
        playing_ = true;
        return card_->play(slot_, callback_, context_,
                           OutputBufferList{list_.data(), static_cast<std::uint32_t>(list_.size())}, index_,
                           target_);
    }

    std::int32_t stop() override {
        if (playing_) {
            card_->silence(slot_);
            playing_ = false;
        }
        return 0;
    }

    std::int32_t uninitialize() override {
        if (slot_ >= 0 && !playing_) {
            card_->closeSlot(slot_);
            slot_ = -1;
        }
        return 0;
    }

private:
    std::shared_ptr<JackOutputHardware::Clients> clients_;
    std::shared_ptr<CardClient> card_;
    std::vector<std::string> ports_;
    std::string target_;
    std::uint32_t index_ = 0;
    std::vector<OutputBuffer> list_;
    OutputRenderCallback callback_ = nullptr;
    void* context_ = nullptr;
    int slot_ = -1;
    bool playing_ = false;
};

} // namespace

JackOutputHardware::JackOutputHardware(std::string clientName)
    : clients_(std::make_shared<Clients>(std::move(clientName))) {}

JackOutputHardware::~JackOutputHardware() = default;

int JackOutputHardware::outputChannels(const std::string& uid) {
    auto device = jack::clientOfUid(uid);
    if (!device)
        return 0;
    int status = 0;
    return clients_->withReader(status, [&](jack_client_t* client) {
        return static_cast<int>(jack::physicalPorts(client, *device, jack::Direction::playback).size());
    });
}

bool JackOutputHardware::hasComponent() {
    int status = 0;
    return clients_->withReader(status, [](jack_client_t* client) { return client != nullptr; });
}

std::int32_t JackOutputHardware::createUnit(std::unique_ptr<OutputUnit>& unit) {
    int status = 0;
    if (!clients_->withReader(status, [](jack_client_t* client) { return client != nullptr; }))
        return status;
    unit = std::make_unique<JackOutputUnit>(clients_);
    return 0;
}

} // namespace qv
