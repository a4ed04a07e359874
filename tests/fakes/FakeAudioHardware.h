#pragma once

#include "platform/audio/AudioHardware.h"

namespace qv::fakes {

// A scripted device table. `status` other than 0 makes every snapshot fail with it.
class FakeAudioHardware : public AudioHardware {
public:
    std::int32_t snapshot(std::vector<HardwareDevice>& out) override {
        ++snapshots;
        out.clear();
        if (status != 0)
            return status;
        out = devices;
        return 0;
    }

    // A device with one stream per direction (none when the count is 0).
    static HardwareDevice device(std::uint32_t id, std::string name, int inputs, int outputs) {
        HardwareDevice d;
        d.id = id;
        d.uid = "uid-" + name;
        d.name = std::move(name);
        d.inputStreams = inputs > 0 ? std::vector<int>{inputs} : std::vector<int>{};
        d.outputStreams = outputs > 0 ? std::vector<int>{outputs} : std::vector<int>{};
        return d;
    }

    std::vector<HardwareDevice> devices;
    std::int32_t status = 0;
    int snapshots = 0;
};

} // namespace qv::fakes
