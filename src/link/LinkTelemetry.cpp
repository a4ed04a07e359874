/*
 * Holds the optional round-trip milliseconds. It signals only on a real change, and the property
 * getter turns none into an invalid QVariant.
 */
#include "link/LinkTelemetry.h"

namespace qv {

LinkTelemetry::LinkTelemetry(QObject* parent) : QObject(parent) {}

void LinkTelemetry::setRoundTripMilliseconds(std::optional<double> value) {
    if (value == roundTrip_) return;
    roundTrip_ = value;
    emit roundTripMillisecondsChanged();
}

QVariant LinkTelemetry::roundTripMillisecondsValue() const { return roundTrip_ ? QVariant(*roundTrip_) : QVariant(); }

} // namespace qv
