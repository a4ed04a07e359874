#pragma once

#include <string_view>

namespace qv {

// Where the engine's status lines go. Only the main loop writes.
class StatusOutput {
public:
    virtual ~StatusOutput() = default;
    // Writes one whole line at once; throws EngineFailure when it cannot.
    virtual void write(std::string_view line) = 0;
};

// Standard output as a raw descriptor: whole lines, partial writes and EINTR retried, no stdio buffer.
class FdStatusOutput : public StatusOutput {
public:
    explicit FdStatusOutput(int fd) : fd_(fd) {}
    void write(std::string_view line) override;

private:
    int fd_;
};

// One diagnostic line on a descriptor nobody has to read (the console sends the engine's standard
// error to the null device): written only when it fits at once, so the main loop never waits on it.
void writeDiagnostic(int fd, std::string_view line);

} // namespace qv
