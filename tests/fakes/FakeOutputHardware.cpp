/*
 * Simulates an output-unit backend in memory. createUnit hands out a Unit that points back at its
 * owner; each Unit call logs its name in the owner's calls, runs the duringStep hook and returns
 * the scripted status for that name, or 0. The owner tracks only the newest live unit in current_,
 * so render can drive that unit's stored callback, and the Unit destructor clears it again.
 */
#include "fakes/FakeOutputHardware.h"

namespace qv::test {

int FakeOutputHardware::outputChannels(const std::string& uid) {
    auto it = channels.find(uid);
    return it == channels.end() ? 0 : it->second;
}

std::int32_t FakeOutputHardware::createUnit(std::unique_ptr<OutputUnit>& unit) {
    calls.push_back("create");
    // A scripted creation failure is checked before yieldNoInstance, so it wins; with
    // yieldNoInstance the call reports 0 but leaves unit untouched and creates nothing.
    if (auto it = failures.find("Creazione uscita"); it != failures.end())
        return it->second;
    if (yieldNoInstance)
        return 0;
    auto u = std::make_unique<Unit>();
    u->owner = this;
    current_ = u.get();
    ++unitsCreated;
    ++unitsAlive;
    unit = std::move(u);
    return 0;
}

std::int32_t FakeOutputHardware::render(std::uint32_t frames, std::vector<std::vector<float>>& buffers) {
    if (!current_ || !current_->running || !current_->callback)
        return -1;
    std::vector<OutputBuffer> list(buffers.size());
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        // Only empty buffers are filled, with frames zeros; each byte size is element count times
        // sizeof(float), so 256 frames give 1024 bytes.
        if (buffers[i].empty())
            buffers[i].assign(frames, 0.0f);
        list[i] = OutputBuffer{buffers[i].data(), static_cast<std::uint32_t>(buffers[i].size() * sizeof(float))};
    }
    OutputBufferList l{list.data(), static_cast<std::uint32_t>(list.size())};
    return current_->callback(current_->context, frames, &l);
}

FakeOutputHardware::Unit::~Unit() {
    owner->calls.push_back("dispose");
    --owner->unitsAlive;
    // Cleared only when this unit is still the current one, so destroying an older unit leaves a
    // newer one renderable.
    if (owner->current_ == this)
        owner->current_ = nullptr;
}

std::int32_t FakeOutputHardware::Unit::step(const char* name) {
    owner->calls.push_back(name);
    if (owner->duringStep)
        owner->duringStep(name);
    auto it = owner->failures.find(name);
    return it == owner->failures.end() ? 0 : it->second;
}

std::int32_t FakeOutputHardware::Unit::selectDevice(const std::string& u, int c) {
    uid = u;
    channel = c;
    return step("Selezione scheda");
}

std::int32_t FakeOutputHardware::Unit::readPhysicalFormat(OutputPhysicalFormat& format) {
    format = owner->physical;
    return step("Lettura formato fisico");
}

std::int32_t FakeOutputHardware::Unit::setClientFormat(double rate, int n) {
    clientRate = rate;
    clientChannels = n;
    return step("Configurazione formato uscita");
}

std::int32_t FakeOutputHardware::Unit::setChannelMap(const std::vector<std::int32_t>& m) {
    map = m;
    return step("Mappatura uscite fisiche");
}

std::int32_t FakeOutputHardware::Unit::setRenderCallback(OutputRenderCallback cb, void* ctx) {
    // The step is logged and its hook run before the running check, so calls records the attempt
    // even when it is refused with -1.
    const std::int32_t status = step("Configurazione callback");
    if (running)
        return -1; // as JACK refuses a process callback on an active client
    callback = cb;
    context = ctx;
    return status;
}

std::int32_t FakeOutputHardware::Unit::start() {
    const std::int32_t status = step("Avvio uscita");
    // A scripted failure of the start step leaves running false, so render then returns -1.
    running = status == 0;
    return status;
}

std::int32_t FakeOutputHardware::Unit::stop() {
    // stop and uninitialize skip step, so they never consult failures or duringStep and always
    // return 0.
    owner->calls.push_back("stop");
    running = false;
    return 0;
}

std::int32_t FakeOutputHardware::Unit::uninitialize() {
    owner->calls.push_back("uninitialize");
    return 0;
}

} // namespace qv::test
