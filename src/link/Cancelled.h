#pragma once

#include <exception>

namespace qv {

// Thrown by link work that stops because its task was cancelled.
class Cancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

} // namespace qv
