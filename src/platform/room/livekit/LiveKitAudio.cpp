/*
 * Feeds 16-bit audio to the media core's native audio sources, and cuts the console's float mono
 * audio into 10 ms frames for whichever source is the current target. LkAudioSource::create asks
 * the core for a source and wraps its handle. captureFrame copies each block and sends it as an
 * async request, and every shown path ends in a call to done, either from the core's answer or
 * posted on the client. FloorAudio::push resamples to 48 kHz when needed, converts to int16, keeps
 * leftovers in carry_ and sends 480-sample chunks. A shared atomic counts chunks still in flight,
 * so a stalled core drops audio instead of building a backlog. setTarget, clearTarget and push
 * share one mutex, and retargeting resets the conversion state.
 */
#include "platform/room/livekit/LiveKitAudio.h"

#include "core/Int16Samples.h"

namespace qv::lk {

// Sends the request synchronously. A missing new_audio_source reply or a zero handle id counts as
// refusal. For example, createAudioTrack passes 48000 Hz, 1 channel and a 100 ms queue, and the
// core holds that format for the source's whole life.
std::shared_ptr<LkAudioSource> LkAudioSource::create(FfiClient& client, int sampleRate, int channels,
                                                     int queueMilliseconds, const AudioCaptureOptions& options) {
    proto::FfiRequest req;
    auto* r = req.mutable_new_audio_source();
    r->set_type(proto::AUDIO_SOURCE_NATIVE);
    r->mutable_options()->set_echo_cancellation(options.echoCancellation);
    r->mutable_options()->set_noise_suppression(options.noiseSuppression);
    r->mutable_options()->set_auto_gain_control(options.autoGainControl);
    r->set_sample_rate(static_cast<std::uint32_t>(sampleRate));
    r->set_num_channels(static_cast<std::uint32_t>(channels));
    r->set_queue_size_ms(static_cast<std::uint32_t>(queueMilliseconds));
    auto res = client.request(req);
    if (!res.has_new_audio_source() || res.new_audio_source().source().handle().id() == 0)
        throw MediaError(MediaErrorKind::other, "the media core made no audio source");
    return std::make_shared<LkAudioSource>(client, FfiHandle(client, res.new_audio_source().source().handle().id()),
                                           sampleRate, channels);
}

// The rate and channel count must match the ones the source was created with, and the length must
// be a whole number of frames. For example, 961 samples with 2 channels fails, because 961 % 2 ==
// 1. These failures are posted instead of called inline, so done does not run on the caller's
// stack.
void LkAudioSource::captureFrame(std::span<const std::int16_t> samples, int sampleRate, int channels,
                                 Completion<void> done) {
    if (sampleRate != sampleRate_ || channels != channels_ || channels <= 0 || samples.empty() ||
        samples.size() % std::size_t(channels) != 0) {
        client_.post([done] { done(MediaError(MediaErrorKind::other, "sample_rate and num_channels don't match")); });
        return;
    }
    // Kept alive until the core answers (or is disposed): it reads the samples asynchronously.
    auto buffer = std::make_shared<std::vector<std::int16_t>>(samples.begin(), samples.end());
    // The lock stays held through the request, so close() cannot drop the handle between the check
    // below and its use in the request.
    std::lock_guard lock(mutex_);
    if (!handle_) {
        client_.post([done] { done(MediaError(MediaErrorKind::other, "the audio source is closed")); });
        return;
    }
    proto::FfiRequest req;
    auto* r = req.mutable_capture_audio_frame();
    r->set_source_handle(handle_.id());
    auto* info = r->mutable_buffer();
    // The core gets a raw address into the copied vector, not into the caller's span. Both
    // completion lambdas capture buffer so that address stays valid.
    info->set_data_ptr(reinterpret_cast<std::uint64_t>(buffer->data()));
    info->set_num_channels(static_cast<std::uint32_t>(channels));
    info->set_sample_rate(static_cast<std::uint32_t>(sampleRate));
    // Samples per channel is the sample count divided by the channel count: 480 mono samples give
    // 480, and 960 stereo samples also give 480.
    info->set_samples_per_channel(static_cast<std::uint32_t>(buffer->size() / std::size_t(channels)));
    try {
        // The first lambda writes the async id that the client assigns into the request; r points
        // into req, which is being sent.
        client_.requestAsync(
            req, [r](std::uint64_t id) { r->set_request_async_id(id); },
            [buffer, done](const proto::FfiEvent& e) {
                const auto& cb = e.capture_audio_frame();
                // An error field that is present but empty still counts as success.
                if (cb.has_error() && !cb.error().empty())
                    done(MediaError(MediaErrorKind::other, cb.error()));
                else
                    done({});
            },
            [buffer, done](const MediaError& error) { done(error); });
    } catch (const MediaError& error) {
        // If requestAsync throws, the error still reaches done, posted later like the early
        // failures.
        client_.post([done, error] { done(error); });
    }
}

// After this, handle() returns the reset handle's id, and every later captureFrame reports the
// source as closed.
void LkAudioSource::close() {
    std::lock_guard lock(mutex_);
    handle_.reset();
}

std::uint64_t LkAudioSource::handle() const {
    std::lock_guard lock(mutex_);
    return handle_.id();
}

FloorAudio::~FloorAudio() { resetConversion(); }

void FloorAudio::resetConversion() {
    resampler_.reset();
    resamplerRate_ = 0;
    carry_.clear();
}

// Any leftover samples and the resampler belonging to the previous target are discarded, so they
// never reach the new source.
void FloorAudio::setTarget(const std::shared_ptr<LkAudioSource>& source) {
    std::lock_guard lock(mutex_);
    target_ = source;
    resetConversion();
}

// Clears only when source is still the target or the target has already expired. A room that lost
// the target to a newer one leaves that newer target in place.
void FloorAudio::clearTarget(const LkAudioSource* source) {
    std::lock_guard lock(mutex_);
    auto current = target_.lock();
    if (current && current.get() != source) return;
    target_.reset();
    resetConversion();
}

// Null input, zero frames or a non-positive rate are ignored. Without a live target the block is
// dropped before conversion, so carry_ does not grow.
void FloorAudio::push(const float* samples, std::size_t frames, int sampleRate) {
    if (!samples || frames == 0 || sampleRate <= 0) return;
    std::lock_guard lock(mutex_);
    auto target = target_.lock();
    if (!target) return;
    const float* input = samples;
    std::size_t count = frames;
    if (sampleRate != kRate) {
        // The resampler is rebuilt whenever the input rate changes. If creation fails,
        // resamplerRate_ stays 0 and the block is dropped, so the next push tries again.
        if (!resampler_ || resamplerRate_ != sampleRate) {
            resampler_ = Resampler::create(sampleRate, kRate, Resampler::Samples::float32, Resampler::Quality::high);
            resamplerRate_ = resampler_ ? sampleRate : 0;
            if (!resampler_) return;
        }
        // resampled_ receives the converted block. If the resampler rejects the block, the block
        // is dropped.
        if (!resampler_->push(samples, frames, resampled_)) return;
        input = resampled_.data();
        count = resampled_.size();
    }
    carry_.reserve(carry_.size() + count);
    for (std::size_t i = 0; i < count; ++i) carry_.push_back(toInt16(input[i]));
    std::size_t offset = 0;
    // Sends every whole 480-sample chunk. For example, a carry of 300 plus 700 new samples gives
    // 1000: two chunks go out, offset ends at 960, and 40 samples wait for the next push.
    while (carry_.size() - offset >= kChunk) {
        std::span<const std::int16_t> chunk(carry_.data() + offset, kChunk);
        offset += kChunk;
        // A skipped chunk still advances offset, so it is discarded rather than kept for later.
        if (inFlight_->load() >= kMaxInFlight) continue; // the core is not keeping up: drop, never queue
        ++*inFlight_;
        // The completion captures the shared counter, not this object, so the decrement still has
        // a target after FloorAudio is gone. captureFrame copies the chunk first, so erasing
        // carry_ below does not affect what is sent.
        target->captureFrame(chunk, kRate, 1, [inFlight = inFlight_](MediaResult<void>) { --*inFlight; });
    }
    // Only the consumed prefix is removed; fewer than kChunk samples stay for the next call.
    carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(offset));
}

} // namespace qv::lk
