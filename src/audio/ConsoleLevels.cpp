/*
 * Stores each meter snapshot as given and emits its signal on every write, without comparing
 * values, so views refresh at every poll.
 */
#include "audio/ConsoleLevels.h"

namespace qv {

void ConsoleLevels::setInput(const MeterReading& reading) {
    input_ = reading;
    emit inputChanged();
}

void ConsoleLevels::setExternal(const ReadingsByCode& readings) {
    external_ = readings;
    emit externalChanged();
}

void ConsoleLevels::setOutputs(const ReadingsByRoute& readings) {
    outputs_ = readings;
    emit outputsChanged();
}

} // namespace qv
