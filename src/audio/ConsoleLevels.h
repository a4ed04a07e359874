#pragma once

#include "audio/MeterReading.h"

#include <QObject>
#include <QUuid>

#include <map>
#include <string>

namespace qv {

using ReadingsByCode = std::map<std::string, MeterReading>;
using ReadingsByRoute = std::map<QUuid, MeterReading>;

// The console's live meters: the floor input, each external language input, and the test tone on the
// tested row. Main thread only.
class ConsoleLevels : public QObject {
    Q_OBJECT
    Q_PROPERTY(qv::MeterReading input READ input WRITE setInput NOTIFY inputChanged)
    Q_PROPERTY(qv::ReadingsByCode external READ external WRITE setExternal NOTIFY externalChanged)
    Q_PROPERTY(qv::ReadingsByRoute outputs READ outputs WRITE setOutputs NOTIFY outputsChanged)

public:
    using QObject::QObject;

    const MeterReading& input() const { return input_; }
    const ReadingsByCode& external() const { return external_; }
    const ReadingsByRoute& outputs() const { return outputs_; }

    // Readings are not compared: every write notifies.
    void setInput(const MeterReading& reading);
    void setExternal(const ReadingsByCode& readings);
    void setOutputs(const ReadingsByRoute& readings);

signals:
    void inputChanged();
    void externalChanged();
    void outputsChanged();

private:
    MeterReading input_;
    ReadingsByCode external_;
    ReadingsByRoute outputs_;
};

} // namespace qv
