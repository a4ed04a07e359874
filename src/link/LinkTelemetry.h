#pragma once

#include <QObject>
#include <QVariant>

#include <optional>

namespace qv {

// The round-trip time the readouts show. roundTripMilliseconds is a double, or invalid for none.
class LinkTelemetry : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariant roundTripMilliseconds READ roundTripMillisecondsValue NOTIFY roundTripMillisecondsChanged)

public:
    explicit LinkTelemetry(QObject* parent = nullptr);

    std::optional<double> roundTripMilliseconds() const { return roundTrip_; }
    // Set on every call, changed or not; the signal fires only on a change.
    void setRoundTripMilliseconds(std::optional<double> value);

    QVariant roundTripMillisecondsValue() const;

signals:
    void roundTripMillisecondsChanged();

private:
    std::optional<double> roundTrip_;
};

} // namespace qv
