#pragma once

#include "fakes/FakeAudioHardware.h"
#include "fakes/FakeCamera.h"
#include "fakes/FakeCaptureHardware.h"
#include "fakes/FakeMicrophonePermission.h"
#include "fakes/FakeOutputHardware.h"
#include "fakes/FakeRoomClient.h"
#include "fakes/MemoryPreferenceStore.h"

namespace qv::ui {

// The machine under the window: sound card, preferences, microphone, cameras and the media room.
struct StudioFakes {
    fakes::FakeAudioHardware devices;
    fakes::MemoryPreferenceStore store;
    test::FakeCaptureHardware capture;
    test::FakeOutputHardware output;
    fakes::FakeMicrophonePermission microphone;
    fakes::FakeCameraBackend cameras;
    fakes::FakeCameraPermission cameraPermission;
    FakeRoomClient rooms;
};

} // namespace qv::ui
