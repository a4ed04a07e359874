#pragma once

#include "audio/MeterReading.h"
#include "audio/Route.h"

#include <QLabel>
#include <QUuid>
#include <QWidget>

#include <map>
#include <string>

namespace qv::ui {

class LevelMeter;

// The figures of the floor readout, in the user's locale (QLocale's default).
QString inputPeakText(const MeterReading& reading);
QString inputRmsText(const MeterReading& reading);
// Empty when the sample rate is not known.
QString inputRateText(const MeterReading& reading);

// One route row's level: −80 for NO OUT; the return while live, the test tone otherwise.
double outputLevelDB(const Route& route, bool live, const std::map<QUuid, MeterReading>& outputs,
                     const std::map<std::string, MeterReading>& returns);

struct ExternalLevel {
    double decibels = -80.0;
    bool clip = false;
};
// One external language input: the latest reading's peak and clip, an empty bar without a reading.
ExternalLevel externalInputLevel(const std::map<std::string, MeterReading>& external, const std::string& code);

// The floor input: meter, then peak, RMS and, when known, the sample rate.
class InputLevelReadout : public QWidget {
    Q_OBJECT
public:
    explicit InputLevelReadout(QWidget* parent = nullptr);
    void setReading(const MeterReading& reading);
    LevelMeter* meter() const { return meter_; }
    QString peakText() const { return peak_->text(); }
    QString rmsText() const { return rms_->text(); }
    QString rateText() const { return rate_->isHidden() ? QString() : rate_->text(); }

private:
    LevelMeter* meter_;
    QLabel* peak_;
    QLabel* rms_;
    QLabel* rate_;
};

// One external language input with its clip warning.
class ExternalInputLevel : public QWidget {
    Q_OBJECT
public:
    explicit ExternalInputLevel(QWidget* parent = nullptr);
    void setLevel(const ExternalLevel& level);
    LevelMeter* meter() const { return meter_; }
    bool clipShown() const { return !clip_->isHidden(); }

private:
    LevelMeter* meter_;
    QLabel* clip_;
};

} // namespace qv::ui
