/*
 * Implements scripted engine media objects: audio sources that validate and record captured
 * frames, rooms that record connects, publishes and disconnects, and a client that creates both
 * and keeps them. Each operation either completes inline with its scripted outcome or parks its
 * completion in a FakeHeld queue until the test releases it. State sits behind a mutex per object,
 * and scripted outcomes complete after that mutex is released.
 */
#include "fakes/FakeEngineMedia.h"

#include <utility>

namespace qv {

void FakeHeld::hold(std::function<void(std::optional<MediaError>)> finish) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(finish));
}

// The oldest completion is removed under the lock and called after unlocking, so it may hold or
// release again without deadlocking. The default nullopt releases it as a success.
bool FakeHeld::release(std::optional<MediaError> error) {
    std::function<void(std::optional<MediaError>)> finish;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return false;
        finish = std::move(queue_.front());
        queue_.pop_front();
    }
    finish(std::move(error));
    return true;
}

std::size_t FakeHeld::size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

// An empty error completes with success through done({}); otherwise done receives the error.
static void finishWith(const Completion<void>& done, const std::optional<MediaError>& error) {
    if (error)
        done(*error);
    else
        done({});
}

void FakeEngineAudioSource::captureFrame(std::span<const std::int16_t> samples, int sampleRate, int channels,
                                         Completion<void> done) {
    FakeEngineOutcome outcome;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            done(MediaError(MediaErrorKind::other, "source closed"));
            return;
        }
        // The checks run in order (closed, format, then frame length), and the first one that
        // fails decides the error.
        if (sampleRate != options.sampleRate || channels != options.channels) {
            done(MediaError(MediaErrorKind::other, "sample_rate and num_channels don't match"));
            return;
        }
        // As the core: a source without a queue takes exactly 10 ms at a time.
        if (options.queueMilliseconds == 0 &&
            samples.size() != std::size_t(sampleRate / 100) * std::size_t(channels)) {
            done(MediaError(MediaErrorKind::other, "direct capture requires 10ms frames"));
            return;
        }
        // The outcome is copied under the lock, so a concurrent setCaptureOutcome() cannot change
        // it while this call completes.
        outcome = outcome_;
        // A held capture has no error, so its samples are recorded at once, even if the test later
        // releases it with an error.
        if (!outcome.error) {
            samples_.insert(samples_.end(), samples.begin(), samples.end());
            ++frames_;
        }
    }
    // A held capture completes with the error passed to release(), not with the scripted one.
    if (outcome.hold)
        captures.hold([done = std::move(done)](std::optional<MediaError> e) { finishWith(done, e); });
    else
        finishWith(done, outcome.error);
}

void FakeEngineAudioSource::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

void FakeEngineAudioSource::setCaptureOutcome(FakeEngineOutcome outcome) {
    std::lock_guard lock(mutex_);
    outcome_ = std::move(outcome);
}

std::vector<std::int16_t> FakeEngineAudioSource::samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
}

int FakeEngineAudioSource::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

bool FakeEngineAudioSource::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void FakeEngineRoom::settle(const FakeEngineOutcome& outcome, Completion<void> done) {
    if (outcome.hold)
        heldOps.hold([done = std::move(done)](std::optional<MediaError> e) { finishWith(done, e); });
    else
        finishWith(done, outcome.error);
}

void FakeEngineRoom::connect(const std::string& url, const std::string& token, const EngineConnectOptions& options,
                             Completion<void> done) {
    {
        std::lock_guard lock(mutex_);
        // The call is recorded before its completion runs, so the completion already sees it in
        // connects().
        connects_.push_back({url, token, options});
    }
    settle(connectOutcome, std::move(done));
}

void FakeEngineRoom::publishAudioTrack(const std::string& name, const std::shared_ptr<EngineAudioSource>& source,
                                       const EnginePublishOptions& options, Completion<void> done) {
    FakeEngineOutcome outcome;
    {
        std::lock_guard lock(mutex_);
        publishes_.push_back({name, source, options});
        // A track name with no entry keeps the default outcome, which is success. The publish is
        // recorded whatever the outcome.
        if (auto it = publishOutcomes.find(name); it != publishOutcomes.end()) outcome = it->second;
    }
    settle(outcome, std::move(done));
}

std::vector<ParticipantInfo> FakeEngineRoom::remoteParticipants() const {
    std::lock_guard lock(mutex_);
    return participants_;
}

void FakeEngineRoom::disconnect(Completion<void> done) {
    {
        std::lock_guard lock(mutex_);
        ++disconnects_;
    }
    settle(disconnectOutcome, std::move(done));
}

std::vector<FakeEngineRoom::ConnectCall> FakeEngineRoom::connects() const {
    std::lock_guard lock(mutex_);
    return connects_;
}

std::vector<FakeEngineRoom::Publish> FakeEngineRoom::publishes() const {
    std::lock_guard lock(mutex_);
    return publishes_;
}

int FakeEngineRoom::disconnects() const {
    std::lock_guard lock(mutex_);
    return disconnects_;
}

std::shared_ptr<FakeEngineAudioSource> FakeEngineRoom::sourceOf(const std::string& name) const {
    std::lock_guard lock(mutex_);
    // When a name was published more than once, the first publish wins. dynamic_pointer_cast gives
    // nullptr if that source is not a FakeEngineAudioSource.
    for (auto& p : publishes_)
        if (p.name == name) return std::dynamic_pointer_cast<FakeEngineAudioSource>(p.source);
    return nullptr;
}

void FakeEngineRoom::setParticipants(std::vector<ParticipantInfo> participants) {
    std::lock_guard lock(mutex_);
    participants_ = std::move(participants);
}

void FakeEngineRoom::emitDisconnected(std::optional<MediaError> reason) {
    // If the listener has already been destroyed, the event is dropped. Otherwise it is delivered
    // on the caller's thread.
    if (auto l = listener_.lock()) l->disconnected(reason);
}

void FakeEngineRoom::emitReconnecting() {
    if (auto l = listener_.lock()) l->reconnecting();
}

std::shared_ptr<EngineAudioSource> FakeEngineMediaClient::createAudioSource(const EngineAudioSourceOptions& options) {
    std::lock_guard lock(mutex_);
    // The error is thrown before anything is created, so the next source keeps the same index.
    if (sourceError) throw *sourceError;
    // The index equals the number of sources created before this one.
    auto source = std::make_shared<FakeEngineAudioSource>(static_cast<int>(sources_.size()), options);
    sources_.push_back(source);
    return source;
}

std::shared_ptr<EngineRoom> FakeEngineMediaClient::createRoom(std::weak_ptr<EngineRoomListener> listener) {
    auto room = std::make_shared<FakeEngineRoom>(std::move(listener));
    // The hook runs before the lock is taken, so it may call sources() or rooms() safely, but the
    // new room is not yet in rooms() at that point.
    if (onCreateRoom) onCreateRoom(*room);
    std::lock_guard lock(mutex_);
    rooms_.push_back(room);
    return room;
}

std::vector<std::shared_ptr<FakeEngineAudioSource>> FakeEngineMediaClient::sources() const {
    std::lock_guard lock(mutex_);
    return sources_;
}

std::vector<std::shared_ptr<FakeEngineRoom>> FakeEngineMediaClient::rooms() const {
    std::lock_guard lock(mutex_);
    return rooms_;
}

} // namespace qv
