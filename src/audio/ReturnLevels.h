#pragma once

#include "audio/MeterReading.h"

#include <QObject>

#include <map>
#include <string>

namespace qv {

using ReadingsByText = std::map<std::string, MeterReading>;

// The meter of each open return, keyed by the 36-character id text of the route it plays. The room
// link owns it and writes it from its attempt loop. Main thread only.
class ReturnLevels : public QObject {
    Q_OBJECT
    Q_PROPERTY(qv::ReadingsByText values READ values WRITE setValues NOTIFY valuesChanged)

public:
    using QObject::QObject;

    const ReadingsByText& values() const { return values_; }
    void setValues(const ReadingsByText& values);

signals:
    void valuesChanged();

private:
    ReadingsByText values_;
};

} // namespace qv
