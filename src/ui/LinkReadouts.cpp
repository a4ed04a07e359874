/*
 * Turns link telemetry into the texts of the latency label, the connection clock and the audience
 * box, and keeps those widgets in step. LatencyReadout and AudienceReadout hold their telemetry
 * through a QPointer and re-read it on its change signal, and a missing telemetry object reads as
 * absent data. ConnectionClock redraws once a second from an injected time function while it has a
 * start. Audience counts go from audienceView into AdaptiveGrid, which keeps one AudienceCell per
 * text and re-flows the cells into columns on every resize. Each cell shortens only its isolated
 * label, never the count.
 */
#include "ui/LinkReadouts.h"

#include "link/AudienceTelemetry.h"
#include "link/LinkTelemetry.h"
#include "ui/UiKit.h"
#include "ui/WheelTurn.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QStyle>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace qv::ui {

const char* const latencyTooltip =
    "Tempo di andata e ritorno tra la regia e il server. Non misura il ritardo complessivo fino "
    "all’ascoltatore.";

QString latencyText(std::optional<double> rtt) {
    if (!rtt) return "Ritardo RTT · non disponibile";
    char buffer[64];
    // "%.0f" rounds, so 41.6 ms shows as "42".
    std::snprintf(buffer, sizeof buffer, "%.0f", *rtt);
    return "Ritardo RTT · " + QString::fromUtf8(buffer) + " ms";
}

QString clockText(std::optional<double> started, double now) {
    if (!started) return "00:00:00";
    double elapsed = now - *started;
    // A start in the future, or a NaN difference, shows as zero.
    if (!(elapsed > 0)) elapsed = 0;
    // The cap keeps the cast within long long. Hours do not wrap, so 90061 s shows as "25:01:01".
    const long long seconds = static_cast<long long>(std::min(elapsed, 9.0e15));
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", seconds / 3600, (seconds / 60) % 60, seconds % 60);
    return QString::fromUtf8(buffer);
}

namespace {
QString count(long long n) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld", n);
    return QString::fromUtf8(buffer);
}
} // namespace

AudienceView audienceView(const std::optional<AudienceSnapshot>& snapshot, const std::vector<Language>& languages) {
    AudienceView view;
    // Without a snapshot the view has no total and no cells, which AudienceReadout::sync takes as
    // the sign to show the unavailable note.
    if (!snapshot) return view;
    view.total = count(snapshot->total);
    // A language with no entry counts as 0, so every configured language still gets a cell.
    auto countOf = [&](const std::string& key) -> long long {
        auto it = snapshot->byLanguage.find(key);
        return it == snapshot->byLanguage.end() ? 0 : it->second;
    };
    auto cell = [&view](const QString& label, long long n) {
        view.cells.push_back(label + ": " + count(n));
        // labelLengths runs in parallel with cells and records how long each label is, so that
        // setNamedText can isolate it.
        view.labelLengths.push_back(label.size());
    };
    cell("Originale", countOf("floor"));
    // "floor" is the key of the original, always the first cell. The set of known keys feeds the
    // catch-all below.
    std::set<std::string> known{"floor"};
    for (const Language& language : languages) {
        known.insert(language.code);
        cell(QString::fromStdString(language.label), countOf(language.code));
    }
    long long unknown = 0;
    bool anyUnknown = false;
    // With byLanguage {floor:3, en:2, xx:1, yy:4} and one language en, the cells are "Originale:
    // 3", en's label with 2, and "Non specificata: 5".
    for (const auto& [key, n] : snapshot->byLanguage)
        if (!known.count(key)) {
            anyUnknown = true;
            unknown += n;
        }
    // The catch-all cell appears whenever any unknown key exists, even one whose count is zero.
    if (anyUnknown) cell("Non specificata", unknown);
    return view;
}

LatencyReadout::LatencyReadout(LinkTelemetry* telemetry, QWidget* parent) : QLabel(parent), telemetry_(telemetry) {
    setObjectName("LatencyReadout");
    setTextFormat(Qt::PlainText);
    setFont(textFont(TextStyle::callout));
    setTone(this, Tone::secondary);
    setToolTip(QString::fromUtf8(latencyTooltip));
    // Without telemetry no connection is made, and the label stays at "non disponibile".
    if (telemetry) connect(telemetry, &LinkTelemetry::roundTripMillisecondsChanged, this, &LatencyReadout::sync);
    sync();
}

void LatencyReadout::sync() {
    setTextIfChanged(this, latencyText(telemetry_ ? telemetry_->roundTripMilliseconds() : std::nullopt));
}

QVBoxLayout* connectionClockColumn(ConnectionClock* clock, QWidget* parent) {
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    column->addWidget(plainLabel("Tempo dal collegamento", TextStyle::caption, Tone::secondary, parent), 0, Qt::AlignRight);
    column->addWidget(clock, 0, Qt::AlignRight);
    return column;
}

ConnectionClock::ConnectionClock(std::function<double()> now, QWidget* parent) : QLabel(parent), now_(std::move(now)) {
    setObjectName("ConnectionClock");
    setTextFormat(Qt::PlainText);
    setFont(textFont(TextStyle::clock));
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &ConnectionClock::tick);
    tick();
}

void ConnectionClock::setStarted(std::optional<double> started) {
    // The call returns early only when the start is unchanged and the timer already matches it. A
    // matching start with a stopped timer is started again.
    if (started == started_ && (started.has_value() == timer_.isActive())) return;
    started_ = started;
    if (started)
        timer_.start();
    else
        timer_.stop();
    tick();
}

void ConnectionClock::tick() {
    setTone(this, started_ ? Tone::primary : Tone::secondary);
    // now_ is called only while a start is set. Without one, the text is "00:00:00" in the
    // secondary tone.
    setTextIfChanged(this, clockText(started_, started_ ? now_() : 0));
}

namespace {
// These are Unicode FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE, which wrap the label so that
// a right-to-left name does not reorder the count.
const QChar firstStrongIsolate(0x2068), popDirectionalIsolate(0x2069);
} // namespace

AudienceCell::AudienceCell(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setFont(textFont(TextStyle::body));
    setProperty("qvElides", true);
    // The columns share the width equally, whatever the labels' lengths.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QString AudienceCell::shownText() const {
    // The label is the isolated name at the start (setNamedText), the count what follows it.
    const QString all = text();
    // Text that does not begin with an isolate is elided at the right as a whole, like a plain
    // label.
    const qsizetype close = all.startsWith(firstStrongIsolate) ? all.indexOf(popDirectionalIsolate) : -1;
    const QFontMetrics fm = fontMetrics();
    const int width = contentsRect().width();
    if (close < 0) return fm.elidedText(all, Qt::ElideRight, width);
    // name is what lies between the two isolates, and rest is the count that follows the closing
    // one.
    const QString name = all.mid(1, close - 1), rest = all.mid(close + 1);
    if (fm.horizontalAdvance(all) <= width) return all;
    // Shaped together, the cut name and the count may take more than their widths apart (a right-to-left
    // name's ellipsis, letters from a fallback font): the name gives up what the whole runs over.
    int room = width - fm.horizontalAdvance(rest);
    for (;;) {
        const QString cut = fm.elidedText(name, Qt::ElideRight, std::max(0, room));
        const QString shown =
            firstStrongIsolate + (cut.isEmpty() ? QString(QChar(0x2026)) : cut) + popDirectionalIsolate + rest;
        const int over = fm.horizontalAdvance(shown) - width;
        if (over <= 0 || room <= 0) return shown;
        room -= over;
    }
}

// The preferred size is the minimum, the ellipsis plus the count. The Ignored horizontal policy
// lets the grid give the cell its column width.
QSize AudienceCell::sizeHint() const { return minimumSizeHint(); }

QSize AudienceCell::minimumSizeHint() const {
    // Room for "…" and the count.
    const QString all = text();
    // Without a closing isolate, rest is empty and the hint is only the width of the ellipsis.
    const qsizetype close = all.indexOf(popDirectionalIsolate);
    const QString rest = close < 0 ? QString() : all.mid(close + 1);
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(QChar(0x2026) + rest) + m.left() + m.right(),
            fontMetrics().height() + m.top() + m.bottom()};
}

void AudienceCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The cell draws shownText instead of letting QLabel paint its full text.
    style()->drawItemText(&p, contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(), shownText(),
                          foregroundRole());
}

AdaptiveGrid::AdaptiveGrid(QWidget* parent) : QWidget(parent), grid_(new QGridLayout(this)) {
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(8);
    grid_->setVerticalSpacing(8);
}

void AdaptiveGrid::setTexts(const std::vector<QString>& texts, const std::vector<qsizetype>& labelLengths) {
    // Identical texts return here, before any cell is touched.
    if (texts == texts_) return;
    texts_ = texts;
    // A change in count deletes and recreates every cell. columns_ is reset to 0 so that reflow is
    // sure to place the new cells. With the same count, the cells are reused.
    if (texts.size() != cells_.size()) {
        for (QLabel* cell : cells_) delete cell;
        cells_.clear();
        for (std::size_t i = 0; i < texts.size(); ++i) cells_.push_back(new AudienceCell(this));
        columns_ = 0;
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // A text with no matching label length gets 0, meaning no isolated label.
        setNamedText(cells_[i], texts[i], i < labelLengths.size() ? labelLengths[i] : 0);
        cells_[i]->setToolTip(texts[i]);
        cells_[i]->setAccessibleName(texts[i]);
    }
    reflow();
}

int AdaptiveGrid::rows() const {
    // This is a ceiling division: 7 cells in 3 columns make 3 rows. max(1, …) covers columns_
    // being 0 after a rebuild.
    return cells_.empty() ? 0 : (static_cast<int>(cells_.size()) + std::max(1, columns_) - 1) / std::max(1, columns_);
}

int AdaptiveGrid::heightOfRows(int rows) const {
    if (cells_.empty() || rows <= 0) return 0;
    // Every row takes the first cell's hint height. Three rows of 20 px with a spacing of 8 give
    // 76.
    return rows * cells_.front()->sizeHint().height() + (rows - 1) * grid_->verticalSpacing();
}

void AdaptiveGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    reflow();
}

void AdaptiveGrid::reflow() {
    const int spacing = 8, minimum = 150;
    // A width of 320 gives (320 + 8) / 158 = 2 columns. A width of 100 gives 0, which is raised to
    // 1.
    const int columns = std::max(1, (width() + spacing) / (minimum + spacing));
    // Nothing happens when the column count is unchanged and every cell is already in the grid.
    if (columns == columns_ && grid_->count() == static_cast<int>(cells_.size())) return;
    columns_ = columns;
    for (QLabel* cell : cells_) grid_->removeWidget(cell);
    // The stretch of the old columns is cleared so that a narrower layout does not leave empty
    // stretched columns behind.
    for (int c = 0; c < grid_->columnCount(); ++c) grid_->setColumnStretch(c, 0);
    // No horizontal alignment: a cell takes its column's whole width, to show as much of its label as fits.
    for (std::size_t i = 0; i < cells_.size(); ++i)
        grid_->addWidget(cells_[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns, Qt::AlignTop);
    for (int c = 0; c < columns; ++c) {
        grid_->setColumnStretch(c, 1);
        grid_->setColumnMinimumWidth(c, 0);
    }
    // The signal is sent only when the cells were actually re-placed.
    emit reflowed();
}

AudienceReadout::AudienceReadout(AudienceTelemetry* telemetry, QWidget* parent)
    : QGroupBox("Pubblico collegato · questa sala", parent), telemetry_(telemetry), totalRow_(new QWidget(this)),
      total_(plainLabel({}, TextStyle::audienceTotal, Tone::primary, totalRow_)), grid_(new AdaptiveGrid),
      languagesArea_(verticalScrollArea(this)),
      unavailable_(plainLabel("Statistiche non disponibili · collega la regia alla sala.", TextStyle::body,
                              Tone::secondary, this)) {
    setObjectName("AudienceReadout");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(10);
    auto* row = new QHBoxLayout(totalRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(total_, 0, Qt::AlignBottom);
    row->addWidget(plainLabel("ascolti web collegati", TextStyle::body, Tone::secondary, totalRow_), 0,
                   Qt::AlignBottom);
    row->addStretch(1);
    column->addWidget(totalRow_);
    languagesArea_->setObjectName("AudienceLanguages");
    setScrollContent(languagesArea_, grid_);
    new WheelTurnFilter(languagesArea_);
    // As tall as the first rows; the rest scroll inside.
    connect(grid_, &AdaptiveGrid::reflowed, this, [this] {
        // With 8 cells in 2 columns there are 4 rows, but the area is made 3 rows tall and the
        // fourth scrolls.
        languagesArea_->setFixedHeight(grid_->heightOfRows(std::min(grid_->rows(), shownLanguageRows)));
    });
    column->addWidget(languagesArea_);
    column->addWidget(unavailable_);
    auto* note = plainLabel("Connessioni presenti, non persone uniche né ascolto effettivo. Aggiornamento circa "
                            "ogni 5 secondi.",
                            TextStyle::caption, Tone::secondary, this);
    note->setWordWrap(true);
    column->addWidget(note);
    if (telemetry) connect(telemetry, &AudienceTelemetry::snapshotChanged, this, &AudienceReadout::sync);
    sync();
}

void AudienceReadout::setLanguages(const std::vector<Language>& languages) {
    // An unchanged list of languages skips the rebuild of the view.
    if (languages == languages_) return;
    languages_ = languages;
    sync();
}

void AudienceReadout::sync() {
    const AudienceView view = audienceView(telemetry_ ? telemetry_->snapshot() : std::nullopt, languages_);
    // Whether a total is present decides between the total and the grid on one side and the
    // unavailable note on the other.
    totalRow_->setVisible(view.total.has_value());
    languagesArea_->setVisible(view.total.has_value());
    unavailable_->setVisible(!view.total.has_value());
    if (view.total) setTextIfChanged(total_, *view.total);
    else total_->clear();
    // When statistics are unavailable, the grid gets empty vectors and drops its cells.
    grid_->setTexts(view.cells, view.labelLengths);
}

} // namespace qv::ui
