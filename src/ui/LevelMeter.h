#pragma once

#include <QString>
#include <QWidget>

namespace qv::ui {

enum class MeterBand { green, yellow, red };

// The fill of the bar: (dB + 80) / 80, kept within 0…1.
double meterFraction(double decibels);
// Red above −3, yellow above −12, green otherwise; each boundary belongs to the lower band.
MeterBand meterBand(double decibels);
// The spoken value: the level truncated toward zero and " decibel fondo scala".
QString meterSpokenValue(double decibels);

// The one level bar of every panel: a capsule track and a capsule bar, 8 px high.
class LevelMeter : public QWidget {
    Q_OBJECT
public:
    explicit LevelMeter(const QString& label, QWidget* parent = nullptr);

    double decibels() const { return decibels_; }
    void setDecibels(double decibels);
    const QString& label() const { return label_; }
    void setLabel(const QString& label);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double decibels_ = -80.0;
    QString label_;
};

// Registers the accessibility bridge of LevelMeter (name and value); once per application.
void installLevelMeterAccessibility();

} // namespace qv::ui
