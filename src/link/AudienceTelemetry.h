#pragma once

#include "link/AudienceSnapshot.h"

#include <QObject>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace qv {

// The latest listener counts; publishes only real changes. No snapshot means no statistics.
class AudienceTelemetry : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasSnapshot READ hasSnapshot NOTIFY snapshotChanged)
    Q_PROPERTY(QVariant total READ totalValue NOTIFY snapshotChanged)
    Q_PROPERTY(QVariantMap byLanguage READ byLanguageValue NOTIFY snapshotChanged)

public:
    explicit AudienceTelemetry(QObject* parent = nullptr);

    const std::optional<AudienceSnapshot>& snapshot() const { return snapshot_; }
    bool hasSnapshot() const { return snapshot_.has_value(); }
    QVariant totalValue() const; // invalid when there is no snapshot
    QVariantMap byLanguageValue() const;

    // Publishes snapshot unless it equals the current one.
    void update(const AudienceSnapshot& snapshot);
    // Sets the snapshot directly; clearing when there is none already publishes nothing.
    void setSnapshot(std::optional<AudienceSnapshot> snapshot);
    void clear() { setSnapshot(std::nullopt); }

signals:
    void snapshotChanged();

private:
    std::optional<AudienceSnapshot> snapshot_;
};

} // namespace qv
