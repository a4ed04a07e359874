#pragma once

#include "core/SerialQueue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// The stream description of a captured buffer, in the terms the reader checks.
struct CaptureStreamDescription {
    static constexpr std::uint32_t linearPCM = 0x6c70636d; // 'lpcm'
    static constexpr std::uint32_t flagFloat = 1;
    static constexpr std::uint32_t flagBigEndian = 2;
    static constexpr std::uint32_t flagNonInterleaved = 32;

    double sampleRate = 0.0;
    std::uint32_t formatID = linearPCM;
    std::uint32_t formatFlags = flagFloat;
    std::uint32_t bitsPerChannel = 32;
    std::uint32_t channelsPerFrame = 0;
};

// One buffer of a captured block: `channels` interleaved channels in `byteSize` bytes.
struct CaptureAudioBuffer {
    std::uint32_t channels = 0;
    const void* data = nullptr;
    std::uint32_t byteSize = 0;
};

// One captured block as the capture backend hands it over. The real backend always delivers one
// interleaved float buffer with status 0; fakes can break every part of it.
struct CaptureSampleBuffer {
    std::optional<CaptureStreamDescription> format; // absent: no format description
    std::int64_t sampleCount = 0;
    // Asking for the size of the buffer list.
    std::int32_t listSizeStatus = 0;
    std::optional<std::size_t> listSize; // absent: the size of `buffers` as a buffer list
    // Reading the buffer list.
    std::int32_t listStatus = 0;
    std::vector<CaptureAudioBuffer> buffers;
    // Keeps the sample memory that `buffers` point into.
    std::shared_ptr<const void> storage;

    // Bytes of a buffer list holding n buffers: a 4-byte count, padded, and 16 bytes per buffer.
    static std::size_t listBytes(std::size_t n) { return 8 + 16 * (n == 0 ? 1 : n); }
    std::size_t bufferListSize() const { return listSize ? *listSize : listBytes(buffers.size()); }
};

// A capture session on one device. Its steps follow the order the console sets a capture up in.
class CaptureSession {
public:
    using Delivery = std::function<void(const CaptureSampleBuffer&)>;

    // Stops the session if it runs.
    virtual ~CaptureSession() = default;
    // False when the session cannot take the device input.
    virtual bool addInput() = 0;
    // Installs the delivery, which runs on `queue` with each captured block. False when the session
    // cannot take the output.
    virtual bool addOutput(SerialQueue& queue, Delivery delivery) = 0;
    // Starts capturing; returns whether the session runs afterwards.
    virtual bool startRunning() = 0;
    // Returns once no further delivery will be queued.
    virtual void stopRunning() = 0;
};

class CaptureHardware {
public:
    virtual ~CaptureHardware() = default;
    // Whether a device with this uid exists and has audio input.
    virtual bool hasAudioDevice(const std::string& uid) = 0;
    // The session with the device input made, or nothing with the platform's own error text.
    virtual std::unique_ptr<CaptureSession> createSession(const std::string& uid, std::string& error) = 0;
};

} // namespace qv
