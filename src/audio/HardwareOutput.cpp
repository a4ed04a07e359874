#include "audio/HardwareOutput.h"

#include "audio/AudioFailure.h"
#include "core/Text.h"

#include <string>

namespace qv {

namespace {

void check(std::int32_t status, const char* step) {
    if (status != 0)
        throw AudioFailure(std::string(step) + ": errore audio JACK " + std::to_string(status) + ".");
}

} // namespace

HardwareOutput::HardwareOutput(OutputHardware& hardware, const AudioDevice& device, int channel) {
    // The count is asked again: the card may have changed since it was listed.
    const int n = hardware.outputChannels(device.uid);
    if (channel < 1 || channel > n)
        throw AudioFailure("OUT " + std::to_string(channel) + " non disponibile su " + device.name +
                           ": JACK rileva " + std::to_string(n) +
                           " uscite. Aggiorna l\u2019elenco dispositivi.");
    if (!hardware.hasComponent())
        throw AudioFailure("Uscita audio JACK non disponibile.");

    std::unique_ptr<OutputUnit> unit;
    check(hardware.createUnit(unit), "Creazione uscita");
    if (!unit)
        throw AudioFailure("Creazione uscita audio non riuscita.");
    // From here on a failure disposes of the unit as `unit` goes out of scope.
    check(unit->enableOutput(), "Abilitazione uscita");
    check(unit->disableInput(), "Disabilitazione ingresso");
    check(unit->selectDevice(device.uid, channel), "Selezione scheda");
    OutputPhysicalFormat physical;
    check(unit->readPhysicalFormat(physical), "Lettura formato fisico");

    auto client = PcmFormat::make(physical.sampleRate, n, SampleType::float32, false);
    if (!(physical.sampleRate > 0.0) || n > physical.channels || !client)
        throw AudioFailure(device.name + ": formato fisico " + std::to_string(physical.channels) + " canali / " +
                           text::decimal(physical.sampleRate) + " Hz, uscite rilevate " + std::to_string(n) +
                           ".");
    check(unit->setClientFormat(client->sampleRate, client->channels), "Configurazione formato uscita");

    std::vector<std::int32_t> map(static_cast<std::size_t>(physical.channels));
    for (int i = 0; i < physical.channels; ++i)
        map[static_cast<std::size_t>(i)] = i < n ? i : -1;
    check(unit->setChannelMap(map), "Mappatura uscite fisiche");

    format_ = *client;
    unit_ = std::move(unit);
}

HardwareOutput::~HardwareOutput() { stop(); }

void HardwareOutput::start(Render render) {
    if (!unit_)
        throw AudioFailure("Uscita audio chiusa.");
    try {
        // A running unit refuses the callback; only then may the closure change, or the real-time
        // thread could be inside the closure being replaced.
        check(unit_->setRenderCallback(&HardwareOutput::callback, this), "Configurazione callback");
        render_ = std::move(render);
        check(unit_->initialize(), "Inizializzazione uscita");
        check(unit_->start(), "Avvio uscita");
    } catch (...) {
        stop();
        throw;
    }
}

void HardwareOutput::stop() {
    if (unit_) {
        unit_->stop();
        unit_->uninitialize();
        unit_.reset(); // disposes of the unit; its callback cannot run any more
    }
    // Only now may the closure and what it captured go away.
    render_ = nullptr;
}

std::int32_t HardwareOutput::callback(void* context, std::uint32_t frames, OutputBufferList* list) {
    auto* self = static_cast<HardwareOutput*>(context);
    if (!list || !self->render_)
        return 0;
    return self->render_(frames, *list);
}

} // namespace qv
