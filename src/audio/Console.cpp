/*
 * Implements the audio console: it loads the stored configuration or the default, lists devices,
 * and updates each published field through publish, which notifies only on a real change. Capture
 * start, the input meter loop, the test meter and the test stop run as coroutines on the main
 * executor. They hold the console only through a weak pointer to self_, and the input tasks also
 * compare inputGeneration_, so stopInput, a newer start or destruction makes them end without
 * touching it. save writes the general key and, after prepare, the room key in one store call.
 */
#include "audio/Console.h"

#include "audio/AudioDevices.h"
#include "audio/AudioFailure.h"
#include "audio/ConsoleTexts.h"

#include <QCryptographicHash>

#include <algorithm>
#include <chrono>
#include <set>

namespace qv {

using namespace std::chrono_literals;

namespace {

// Both meter loops poll at this period.
constexpr auto meterPeriod = 100ms;
// Capture is stopped once the newest reading, or the start time if later, is older than this many
// seconds.
constexpr double noDataSeconds = 3.0;
constexpr auto testLength = 1100ms;

} // namespace

Console* Console::alive(const std::weak_ptr<Console*>& weak) {
    // Only a check: the console's life is never extended across a suspension.
    const auto self = weak.lock();
    return self ? *self : nullptr;
}

Console::Console(Services services, QObject* parent)
    : QObject(parent),
      services_(services),
      message_(ConsoleTexts::initialMessage),
      inputMessage_(ConsoleTexts::inputStopped),
      // Readings carry the main executor's clock, which the no-data check compares them with.
      capture_(services.capture, [&executor = services.executor] { return executor.now(); }),
      inputGeneration_(Generation::next()),
      tone_(services.output),
      self_(std::make_shared<Console*>(this)) {
    // A stored text that does not parse falls back to the default, just as if nothing were stored;
    // the default is not written back here.
    std::optional<Configuration> stored;
    if (const auto text = services_.preferences.get(storageKey))
        stored = Configuration::fromJson(*text);
    config_ = stored ? *stored : Configuration::defaultConfiguration();
    // refresh replaces the initial message at once with either the device count or the listing
    // failure.
    refresh();
}

Console::~Console() {
    // Pending tasks find the console gone and end without touching it.
    self_.reset();
    meterTask_.cancel();
    outputMeterTask_.cancel();
    stopTask_.cancel();
}

void Console::setConfig(const Configuration& config) {
    publish(config_, config, &Console::configChanged);
}

void Console::setClipHold(bool on) {
    publish(clipHold_, on, &Console::clipHoldChanged);
}

void Console::setMessage(std::string text) {
    publish(message_, std::move(text), &Console::messageChanged);
}

void Console::setInputMessage(std::string text) {
    publish(inputMessage_, std::move(text), &Console::inputMessageChanged);
}

void Console::setTesting(bool on) {
    publish(testing_, on, &Console::testingChanged);
}

void Console::setCapturing(bool on) {
    publish(capturing_, on, &Console::capturingChanged);
}

void Console::setStartingInput(bool on) {
    publish(startingInput_, on, &Console::startingInputChanged);
}

void Console::setDevices(std::vector<AudioDevice> devices) {
    publish(devices_, std::move(devices), &Console::devicesChanged);
}

// A card counts as chosen only when its uid matches and it lists at least one channel in that
// direction.
std::optional<AudioDevice> Console::output() const {
    for (const auto& d : devices_)
        if (d.uid == config_.outputUID && d.outputs > 0)
            return d;
    return std::nullopt;
}

std::optional<AudioDevice> Console::input() const {
    for (const auto& d : devices_)
        if (d.uid == config_.inputUID && d.inputs > 0)
            return d;
    return std::nullopt;
}

// Requires the floor channel within 1..inputs. In external mode it also needs at least one
// external input, each within range and distinct from the floor and from each other. For example,
// a 4-input card with floor 1 and externals 2 and 3 passes, but an external on 1 fails.
bool Console::inputValid() const {
    const auto device = input();
    if (!device)
        return false;
    const int floor = config_.floorChannel();
    if (floor < 1 || floor > device->inputs)
        return false;
    if (!config_.externalModeOn())
        return true;
    if (!config_.externalInputs || config_.externalInputs->empty())
        return false;
    std::set<int> used{floor};
    for (const auto& e : *config_.externalInputs) {
        if (e.channel < 1 || e.channel > device->inputs || !used.insert(e.channel).second)
            return false;
    }
    return true;
}

void Console::refresh() {
    // Capture and tone are stopped before the list is read again, so nothing keeps running on the
    // card being replaced.
    stopInput();
    stop();
    try {
        auto devices = AudioDevices::list(services_.devices);
        const std::size_t count = devices.size();
        setDevices(std::move(devices));
        // For example, three devices give "3" followed by the suffix.
        setMessage(std::to_string(count) + ConsoleTexts::devicesFoundSuffix);
    } catch (const AudioFailure& failure) {
        // An empty list makes output() and input() find nothing until the next successful refresh.
        setDevices({});
        setMessage(failure.message());
    }
}

std::string Console::roomKey(const std::string& meetingCode) {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(meetingCode), QCryptographicHash::Sha256).toHex();
    return roomKeyPrefix + digest.toStdString();
}

void Console::prepare(const std::vector<RoomRouting::Language>& languages, const std::string& meetingCode) {
    // The key is kept even when nothing is stored under it yet, so a later save also writes the
    // room copy.
    roomStorageKey_ = roomKey(meetingCode);
    // The room's stored configuration replaces the current one whole, but only when it parses;
    // otherwise the current one is the base.
    Configuration next = config_;
    if (const auto text = services_.preferences.get(*roomStorageKey_)) {
        if (auto stored = Configuration::fromJson(*text))
            next = std::move(*stored);
    }

    std::vector<ExternalInput> inputs;
    const std::vector<ExternalInput> current = next.externalInputs.value_or(std::vector<ExternalInput>{});
    // For each language in order, the first existing input with the same code is kept; otherwise a
    // new one goes on channel index + 2 in "system" mode. With languages [it, en] and nothing
    // stored, it gets channel 2 and en gets channel 3. Inputs whose codes are not listed are
    // dropped.
    for (std::size_t i = 0; i < languages.size(); ++i) {
        const auto kept = std::find_if(current.begin(), current.end(),
                                       [&](const ExternalInput& e) { return e.code == languages[i].code; });
        inputs.push_back(kept != current.end() ? *kept
                                               : ExternalInput{languages[i].code, static_cast<int>(i) + 2, "system"});
    }
    next.externalInputs = std::move(inputs);
    // The parked routes are reconciled too, so turning distribution off restores routes that match
    // the room's languages.
    if (next.standardRoutes)
        next.standardRoutes = RoomRouting::reconcile(*next.standardRoutes, languages);
    next.routes = RoomRouting::reconcile(next.routes, languages);
    setConfig(next);
}

void Console::save() {
    const auto card = output();
    // Routes are checked against the chosen card's output count, or against no card; if they are
    // invalid, nothing is written.
    if (!RoomRouting::valid(config_.routes, card ? std::optional<int>(card->outputs) : std::nullopt)) {
        setMessage(ConsoleTexts::routesInvalid);
        return;
    }
    std::string data;
    try {
        // toJson throws DecodeError for text that is not valid UTF-8.
        data = config_.toJson();
    } catch (const DecodeError&) {
        setMessage(ConsoleTexts::saveFailed);
        return;
    }
    std::vector<PreferenceStore::Entry> entries{{storageKey, data}};
    if (roomStorageKey_)
        entries.emplace_back(*roomStorageKey_, data);
    // Both keys in one atomic write; "salvata" only once the store confirms it kept them.
    if (!services_.preferences.setAll(entries)) {
        setMessage(ConsoleTexts::saveFailed);
        return;
    }
    setMessage(ConsoleTexts::saved);
}

void Console::setDistribution(bool on) {
    stopInput();
    stop();
    Configuration next = config_;
    // Turning distribution on parks a copy of the routes and keeps the live ones with output
    // disabled. Turning it off restores the parked copy only if one exists. Switching it on again
    // while already on leaves the parked copy untouched.
    if (on && !next.externalModeOn()) {
        next.standardRoutes = next.routes;
        for (auto& r : next.routes)
            r.outputEnabled = false;
    } else if (!on && next.externalModeOn() && next.standardRoutes) {
        next.routes = *next.standardRoutes;
        next.standardRoutes.reset();
    }
    next.externalMode = on;
    setConfig(next);
}

void Console::stop() {
    stopTask_.cancel(); // the handle stays, cancelled
    outputMeterTask_.cancel();
    outputMeterTask_ = {};
    tone_.stop();
    setTesting(false);
    levels_.setOutputs({});
}

void Console::stopInput() {
    inputGeneration_ = Generation::next(); // a start still in flight gives up
    meterTask_.cancel();
    meterTask_ = {};
    capture_.stop();
    setCapturing(false);
    setStartingInput(false);
    // Meters return to silence and the external map empties, so the meters stop showing old
    // levels.
    levels_.setInput(MeterReading::silent());
    levels_.setExternal({});
    setInputMessage(ConsoleTexts::inputStopped);
}

TaskHandle<void> Console::startInput() {
    // Returns an empty handle without any message when a capture is already running or starting,
    // or when inputValid() fails.
    if (capturing_ || startingInput_ || !inputValid())
        return {};
    if (!services_.usageDescriptionPresent) {
        setInputMessage(ConsoleTexts::usageDescriptionMissing);
        return {};
    }
    const Generation token = Generation::next();
    inputGeneration_ = token;
    setStartingInput(true);
    setInputMessage(ConsoleTexts::inputOpening);

    MicrophonePermission& microphone = services_.microphone;
    // The lambda captures neither this nor the console; microphone refers into Services, which
    // outlives the console.
    return spawn(services_.executor, [weak = std::weak_ptr<Console*>(self_), token, &microphone]() -> Task<void> {
        const bool granted = co_await microphone.requestAccess();
        Console* console = alive(weak);
        // The console is fetched again after each suspension, because it may have been destroyed
        // or restarted while the task waited.
        if (!console || console->inputGeneration_ != token)
            co_return; // stopInput or another start took over meanwhile
        if (!granted) {
            console->setStartingInput(false);
            console->setInputMessage(ConsoleTexts::microphoneDenied);
            co_return;
        }

        // The configuration is read after permission is granted, so any edits made while waiting
        // apply; external and floor are copied before the next suspension.
        const Configuration& config = console->config_;
        std::vector<int> external;
        if (config.externalModeOn() && config.externalInputs)
            for (const auto& e : *config.externalInputs)
                external.push_back(e.channel);
        const int floor = config.floorChannel();

        std::optional<std::string> failure;
        try {
            // Failures are turned into text before the console is checked again, so an unwanted
            // outcome is dropped silently.
            co_await console->capture_.start(config.inputUID, floor, std::move(external));
        } catch (const AudioFailure& f) {
            failure = f.message();
        } catch (const std::exception& e) {
            failure = e.what();
        }

        console = alive(weak);
        if (!console || console->inputGeneration_ != token)
            co_return; // the outcome is no longer wanted
        console->setStartingInput(false);
        if (failure) {
            console->setInputMessage(*failure);
            co_return;
        }
        console->setCapturing(true);
        // Each successful start clears any clip indication left over from the previous capture.
        console->setClipHold(false);
        console->setInputMessage(ConsoleTexts::capturingPrefix + std::to_string(floor) + ConsoleTexts::capturingSuffix);
        console->startMeterLoop(token);
    });
}

void Console::startMeterLoop(Generation token) {
    // The start time gives the no-data check a grace period. With a start at 10.0 and no later
    // reading, the first poll after 13.0 stops the capture; with a reading at 11.5, the first poll
    // after 14.5 stops it.
    const double startedAt = services_.executor.now();
    meterTask_ = spawn(services_.executor, [weak = std::weak_ptr<Console*>(self_), token, startedAt]() -> Task<void> {
        if (isCancelled())
            co_return;
        while (co_await sleepFor(meterPeriod)) {
            Console* console = alive(weak);
            if (!console)
                co_return;
            if (console->inputGeneration_ != token)
                co_return;
            const InputCapture::Take take = console->capture_.takeReading();
            // stopInput resets the input message, so the error text is copied first and set
            // afterwards.
            if (take.reading.error) {
                const std::string text = *take.reading.error;
                console->stopInput();
                console->setInputMessage(text);
                co_return;
            }
            // This is the same executor clock that capture_ stamps readings with in the
            // constructor.
            const double now = currentExecutor().now();
            if (now - std::max(startedAt, take.reading.receivedAt) > noDataSeconds) {
                console->stopInput();
                console->setInputMessage(ConsoleTexts::noAudioData);
                co_return;
            }
            console->levels_.setInput(take.reading);
            if (console->config_.externalModeOn()) {
                ReadingsByCode external;
                const auto& inputs = console->config_.externalInputs;
                // Slot 0 of externalReadings is skipped; reading i + 1 pairs with external input
                // i. Three readings and two inputs give two pairs; a single reading gives none.
                const std::size_t readings = take.externalReadings.empty() ? 0 : take.externalReadings.size() - 1;
                const std::size_t pairs = std::min(inputs ? inputs->size() : 0, readings);
                // A repeated code keeps its last reading.
                for (std::size_t i = 0; i < pairs; ++i)
                    external[(*inputs)[i].code] = take.externalReadings[i + 1];
                console->levels_.setExternal(external);
            }
            // The clip indication stays set until a new start or a call to setClipHold(false)
            // clears it.
            if (take.reading.clipped && !console->clipHold_)
                console->setClipHold(true);
            if (isCancelled())
                co_return;
        }
    });
}

void Console::test(const Route& route) {
    // Any earlier test is ended first, so at most one tone and its two tasks exist at a time.
    stop();
    const auto card = output();
    if (!route.enabled() || !card ||
        !RoomRouting::valid(config_.routes, std::optional<int>(card->outputs))) {
        setMessage(ConsoleTexts::testRefused);
        return;
    }
    try {
        // A play failure returns before setTesting, so testing stays false.
        tone_.play(*card, route.channel);
    } catch (const AudioFailure& failure) {
        setMessage(failure.message());
        return;
    }
    setTesting(true);

    // Only the id is captured, because the route reference may not outlive the call.
    const QUuid routeID = route.id;
    outputMeterTask_ = spawn(services_.executor, [weak = std::weak_ptr<Console*>(self_), routeID]() -> Task<void> {
        if (isCancelled())
            co_return;
        while (co_await sleepFor(meterPeriod)) {
            Console* console = alive(weak);
            if (!console)
                co_return;
            const MeterReading reading = console->tone_.mailbox()->consume(currentExecutor().now());
            // Only readings with a positive receivedAt replace the meter; otherwise the last shown
            // reading remains.
            if (reading.receivedAt > 0)
                console->levels_.setOutputs({{routeID, reading}});
            if (isCancelled())
                co_return;
        }
    });

    setMessage(ConsoleTexts::testPrefix + route.language + ConsoleTexts::testOut + std::to_string(route.channel) +
               ConsoleTexts::testSuffix);

    // A later stop() cancels this task, so a new test or a manual stop prevents the end message
    // from the old one.
    stopTask_ = spawn(services_.executor, [weak = std::weak_ptr<Console*>(self_)]() -> Task<void> {
        if (!co_await sleepFor(testLength))
            co_return;
        Console* console = alive(weak);
        if (!console)
            co_return;
        console->stop();
        console->setMessage(ConsoleTexts::testEnded);
    });
}

} // namespace qv
