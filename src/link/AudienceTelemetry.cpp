/*
 * Holds the latest listener counts and exposes them as Qt properties; update emits snapshotChanged
 * only for a different snapshot, while setSnapshot emits for anything but clearing an empty one.
 */
#include "link/AudienceTelemetry.h"

#include <utility>

namespace qv {

AudienceTelemetry::AudienceTelemetry(QObject* parent) : QObject(parent) {}

QVariant AudienceTelemetry::totalValue() const { return snapshot_ ? QVariant(snapshot_->total) : QVariant(); }

QVariantMap AudienceTelemetry::byLanguageValue() const {
    QVariantMap counts;
    if (snapshot_)
        for (const auto& [code, n] : snapshot_->byLanguage) counts.insert(QString::fromStdString(code), n);
    return counts;
}

void AudienceTelemetry::update(const AudienceSnapshot& snapshot) {
    // An equal snapshot emits nothing, so bindings are not re-evaluated for repeated counts.
    if (snapshot_ && *snapshot_ == snapshot) return;
    snapshot_ = snapshot;
    emit snapshotChanged();
}

void AudienceTelemetry::setSnapshot(std::optional<AudienceSnapshot> snapshot) {
    if (!snapshot && !snapshot_) return;
    snapshot_ = std::move(snapshot);
    emit snapshotChanged();
}

} // namespace qv
