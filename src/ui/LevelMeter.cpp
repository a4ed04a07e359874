/*
 * Turns a decibel level into a bar fill, a colour band and a spoken Italian value, and draws the 8
 * px capsule meter from them. setDecibels repaints and, while accessibility is active, posts a
 * value-change event carrying the spoken text. A Qt accessibility factory presents each LevelMeter
 * as a progress bar whose name is its label and whose value is the spoken level. The factory is
 * installed the first time a meter is constructed.
 */
#include "ui/LevelMeter.h"

#include "ui/UiKit.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

#include <cmath>
#include <cstdio>

namespace qv::ui {

// −80 dB or lower gives 0, −40 gives 0.5, 0 gives 1, and +6 is clamped to 1.
double meterFraction(double decibels) {
    double f = (decibels + 80.0) / 80.0;
    // Any comparison with NaN is false, so NaN lands here as well as levels at or below −80.
    if (!(f > 0)) return 0; // also NaN
    return f > 1 ? 1 : f;
}

MeterBand meterBand(double decibels) {
    // Exactly −3 is yellow and exactly −12 is green, because both tests are strict.
    if (decibels > -3) return MeterBand::red;
    if (decibels > -12) return MeterBand::yellow;
    return MeterBand::green;
}

QString meterSpokenValue(double decibels) {
    char buffer[64];
    const double t = std::trunc(decibels);
    // Truncation is toward zero, so −12.7 is spoken as −12. The clamp keeps the cast within long
    // long, and infinities and NaN are spoken as 0.
    const long long whole = std::isfinite(t) ? static_cast<long long>(std::clamp(t, -1e18, 1e18)) : 0;
    std::snprintf(buffer, sizeof buffer, "%lld", whole);
    return QString::fromUtf8(buffer) + " decibel fondo scala";
}

LevelMeter::LevelMeter(const QString& label, QWidget* parent) : QWidget(parent), label_(label) {
    installLevelMeterAccessibility(); // whoever places a meter gets its spoken value
    setFixedHeight(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumWidth(20);
    setAccessibleName(label);
}

void LevelMeter::setDecibels(double decibels) {
    // Exact equality skips both the repaint and a repeated spoken event. NaN never equals itself,
    // so a NaN level always repaints.
    if (decibels == decibels_) return;
    decibels_ = decibels;
    update();
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, meterSpokenValue(decibels));
        QAccessible::updateAccessibility(&event);
    }
}

void LevelMeter::setLabel(const QString& label) {
    label_ = label;
    setAccessibleName(label);
}

void LevelMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double h = height(), radius = h / 2;
    // The track is white at alpha 26 of 255, drawn even when there is no fill.
    p.setBrush(QColor(255, 255, 255, 26));
    p.drawRoundedRect(QRectF(0, 0, width(), h), radius, radius);
    const double w = width() * meterFraction(decibels_);
    if (w <= 0) return;
    Tone tone = Tone::green;
    switch (meterBand(decibels_)) {
    case MeterBand::red: tone = Tone::red; break;
    case MeterBand::yellow: tone = Tone::yellow; break;
    case MeterBand::green: tone = Tone::green; break;
    }
    p.setBrush(colour(tone));
    // The x radius is capped at half the bar's width so that a short bar stays round. With a
    // height of 8 and w = 5, it is 2.5 instead of 4.
    p.drawRoundedRect(QRectF(0, 0, w, h), std::min(radius, w / 2), radius);
}

namespace {

class AccessibleLevelMeter : public QAccessibleWidget {
public:
    explicit AccessibleLevelMeter(QWidget* w) : QAccessibleWidget(w, QAccessible::ProgressBar) {}
    QString text(QAccessible::Text t) const override {
        // The cast holds because meterFactory creates this class only for the LevelMeter class
        // name.
        auto* meter = static_cast<LevelMeter*>(widget());
        if (t == QAccessible::Name) return meter->label();
        if (t == QAccessible::Value) return meterSpokenValue(meter->decibels());
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* meterFactory(const QString& className, QObject* object) {
    // Qt passes the meta-object class name, which includes the namespace. Returning nullptr leaves
    // other objects to the remaining factories.
    if (className == QLatin1String("qv::ui::LevelMeter") && object && object->isWidgetType())
        return new AccessibleLevelMeter(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

void installLevelMeterAccessibility() {
    // The static flag means later meters skip the installation, so the factory is registered at
    // most once.
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(meterFactory);
}

} // namespace qv::ui
