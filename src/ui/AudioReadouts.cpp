/*
 * Turns meter readings into the texts and levels shown by the audio readouts, and drives two
 * widgets with them. Figures use one decimal in the default locale, and a missing or disabled
 * source shows -80 dB. InputLevelReadout shows the floor input's meter, peak, RMS and sample rate;
 * ExternalInputLevel shows one external input's meter and clip warning.
 */
#include "ui/AudioReadouts.h"

#include "audio/Route.h"
#include "ui/LevelMeter.h"
#include "ui/UiKit.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

namespace qv::ui {

namespace {
// The decimal separator follows the default locale, so 48.0 may show as "48,0".
QString oneDecimal(double v) { return QLocale().toString(v, 'f', 1); }
} // namespace

QString inputPeakText(const MeterReading& r) { return "Picco " + oneDecimal(r.peakDB) + " dBFS"; }
QString inputRmsText(const MeterReading& r) { return "RMS " + oneDecimal(r.rmsDB) + " dBFS"; }
QString inputRateText(const MeterReading& r) {
    // The negated test also rejects NaN, zero and negative rates; 48000 gives "48.0 kHz".
    if (!(r.sampleRate > 0)) return {};
    return oneDecimal(r.sampleRate / 1000.0) + " kHz";
}

double outputLevelDB(const Route& route, bool live, const std::map<QUuid, MeterReading>& outputs,
                     const std::map<std::string, MeterReading>& returns) {
    // A disabled route reads -80 whatever the meters report.
    if (!route.enabled()) return -80.0;
    if (live) {
        // Returns are keyed by the route id as text, outputs by the QUuid itself.
        auto it = returns.find(uuidText(route.id));
        return it == returns.end() ? -80.0 : it->second.peakDB;
    }
    auto it = outputs.find(route.id);
    return it == outputs.end() ? -80.0 : it->second.peakDB;
}

ExternalLevel externalInputLevel(const std::map<std::string, MeterReading>& external, const std::string& code) {
    auto it = external.find(code);
    // A code with no reading gives the defaults: -80 dB and no clip.
    if (it == external.end()) return {};
    return {it->second.peakDB, it->second.clipped};
}

InputLevelReadout::InputLevelReadout(QWidget* parent)
    : QWidget(parent), meter_(new LevelMeter("Ingresso originale", this)),
      peak_(plainLabel({}, TextStyle::caption, Tone::secondary, this)),
      rms_(plainLabel({}, TextStyle::caption, Tone::secondary, this)),
      rate_(plainLabel({}, TextStyle::caption, Tone::secondary, this)) {
    setObjectName("InputLevelReadout");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(meter_);
    auto* row = new QHBoxLayout;
    row->addWidget(peak_);
    row->addWidget(rms_);
    row->addStretch(1);
    row->addWidget(rate_);
    column->addLayout(row);
    // Starts from a silent reading so the labels have text before the first update.
    setReading(MeterReading::silent());
}

void InputLevelReadout::setReading(const MeterReading& reading) {
    meter_->setDecibels(reading.peakDB);
    setTextIfChanged(peak_, inputPeakText(reading));
    setTextIfChanged(rms_, inputRmsText(reading));
    const QString rate = inputRateText(reading);
    setTextIfChanged(rate_, rate);
    // The rate label hides when empty, and rateText treats a hidden label as empty.
    rate_->setHidden(rate.isEmpty());
}

ExternalInputLevel::ExternalInputLevel(QWidget* parent)
    : QWidget(parent), meter_(new LevelMeter("Ingresso", this)),
      clip_(plainLabel("CLIP", TextStyle::caption, Tone::red, this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(meter_);
    column->addWidget(clip_, 0, Qt::AlignHCenter);
    // The clip label stays hidden until setLevel reports clipping.
    clip_->hide();
}

void ExternalInputLevel::setLevel(const ExternalLevel& level) {
    meter_->setDecibels(level.decibels);
    clip_->setVisible(level.clip);
}

} // namespace qv::ui
