#pragma once

#include <string>

namespace qv::text {

// A double as the operator texts show it: the shortest text that reads back to the same value,
// always with a fraction ("48000.0", "0.0", "44100.5"); "nan" and "inf" as they are.
std::string decimal(double value);

} // namespace qv::text
