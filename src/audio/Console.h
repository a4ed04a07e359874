#pragma once

#include "audio/AudioDevice.h"
#include "audio/Configuration.h"
#include "audio/ConsoleLevels.h"
#include "audio/InputCapture.h"
#include "audio/RoomRouting.h"
#include "audio/TestTone.h"
#include "core/Executor.h"
#include "core/Generation.h"
#include "core/Task.h"
#include "platform/audio/AudioHardware.h"
#include "platform/audio/MicrophonePermission.h"
#include "platform/store/PreferenceStore.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// The audio side of the control room: devices, the live configuration and its persistence, the floor
// capture, the test tone and the live meters. Main thread only.
class Console : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::vector<qv::AudioDevice> devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(qv::Configuration config READ config WRITE setConfig NOTIFY configChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool testing READ testing NOTIFY testingChanged)
    Q_PROPERTY(bool capturing READ capturing NOTIFY capturingChanged)
    Q_PROPERTY(bool startingInput READ startingInput NOTIFY startingInputChanged)
    Q_PROPERTY(QString inputMessage READ inputMessage NOTIFY inputMessageChanged)
    Q_PROPERTY(bool clipHold READ clipHold WRITE setClipHold NOTIFY clipHoldChanged)

public:
    static constexpr const char* storageKey = "zrv.routing.v1";
    static constexpr const char* roomKeyPrefix = "quorvel.routing.room.";

    // What the console runs on. Everything here outlives the console.
    struct Services {
        Executor& executor; // the main thread
        AudioHardware& devices;
        PreferenceStore& preferences;
        CaptureHardware& capture;
        OutputHardware& output;
        MicrophonePermission& microphone;
        // The application's microphone usage description; our own build always carries it.
        bool usageDescriptionPresent = true;
    };

    explicit Console(Services services, QObject* parent = nullptr);
    ~Console() override;

    const std::vector<AudioDevice>& devices() const { return devices_; }
    const Configuration& config() const { return config_; }
    void setConfig(const Configuration& config);
    QString message() const { return QString::fromStdString(message_); }
    bool testing() const { return testing_; }
    bool capturing() const { return capturing_; }
    bool startingInput() const { return startingInput_; }
    QString inputMessage() const { return QString::fromStdString(inputMessage_); }
    bool clipHold() const { return clipHold_; }
    void setClipHold(bool on);

    ConsoleLevels& levels() { return levels_; }
    InputCapture& capture() { return capture_; }
    TestTone& tone() { return tone_; }
    Generation inputGeneration() const { return inputGeneration_; }
    const std::optional<std::string>& roomStorageKey() const { return roomStorageKey_; }

    // Derived: the chosen cards when they are listed with channels in that direction.
    std::optional<AudioDevice> output() const;
    std::optional<AudioDevice> input() const;
    bool inputValid() const;

    // Stops capture and test, then lists the devices again.
    void refresh();
    // Adopts a room: its stored configuration if any, then external inputs and routes for its languages.
    void prepare(const std::vector<RoomRouting::Language>& languages, const std::string& meetingCode);
    // Stores the configuration under the general key and, after prepare, under the room's key.
    void save();
    void setDistribution(bool on);
    // Ends any test tone and its tasks.
    void stop();
    // Ends the floor capture and its meter loop.
    void stopInput();

    // Opens the floor capture (and the external inputs in external mode) and runs the input meter loop.
    // The returned handle finishes when the start has settled.
    TaskHandle<void> startInput();
    // Plays the test tone on the route's channel for about a second.
    void test(const Route& route);

    // "quorvel.routing.room." and the lower-case hex SHA-256 of the code's UTF-8 bytes, as given.
    static std::string roomKey(const std::string& meetingCode);

signals:
    void devicesChanged();
    void configChanged();
    void messageChanged();
    void testingChanged();
    void capturingChanged();
    void startingInputChanged();
    void inputMessageChanged();
    void clipHoldChanged();

private:
    // Writes a published field and notifies only when it changed.
    template <class T> void publish(T& field, T value, void (Console::*changed)()) {
        if (field == value)
            return;
        field = std::move(value);
        emit(this->*changed)();
    }
    void setMessage(std::string text);
    void setInputMessage(std::string text);
    void setTesting(bool on);
    void setCapturing(bool on);
    void setStartingInput(bool on);
    void setDevices(std::vector<AudioDevice> devices);

    // The console behind a task's weak hold, or null once it is gone.
    static Console* alive(const std::weak_ptr<Console*>& weak);
    void startMeterLoop(Generation token);

    Services services_;
    std::vector<AudioDevice> devices_;
    Configuration config_;
    std::string message_;
    bool testing_ = false;
    ConsoleLevels levels_;
    TaskHandle<void> outputMeterTask_;
    bool capturing_ = false;
    bool startingInput_ = false;
    std::string inputMessage_;
    bool clipHold_ = false;
    InputCapture capture_;
    TaskHandle<void> meterTask_;
    Generation inputGeneration_;
    TestTone tone_;
    TaskHandle<void> stopTask_;
    std::optional<std::string> roomStorageKey_;
    // Tasks hold this weakly: once it is gone, so is the console.
    std::shared_ptr<Console*> self_;
};

} // namespace qv
