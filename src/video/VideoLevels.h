#pragma once

#include "video/VideoReading.h"

#include <QObject>

namespace qv {

// The published video reading for the readouts. Main thread only.
class VideoLevels : public QObject {
    Q_OBJECT
    Q_PROPERTY(qv::VideoReading reading READ reading NOTIFY readingChanged)
public:
    using QObject::QObject;
    const VideoReading& reading() const { return reading_; }
    // Publishes on every call, changed or not: the monitor republishes on each tick.
    void setReading(const VideoReading& r) {
        reading_ = r;
        emit readingChanged();
    }

signals:
    void readingChanged();

private:
    VideoReading reading_;
};

} // namespace qv
