#pragma once

#include "link/AudienceSnapshot.h"
#include "link/PlatformRecords.h"

#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QGridLayout;

namespace qv {
class LinkTelemetry;
class AudienceTelemetry;
} // namespace qv

namespace qv::ui {

extern const char* const latencyTooltip;

// "Ritardo RTT · 42 ms" ("%.0f", rounded as C does) or "Ritardo RTT · non disponibile".
QString latencyText(std::optional<double> roundTripMilliseconds);
// "%02d:%02d:%02d" of the whole seconds since started; hours not wrapped; "00:00:00" when absent or negative.
QString clockText(std::optional<double> started, double now);

// What the audience box shows; no total when there are no statistics.
struct AudienceView {
    std::optional<QString> total;
    std::vector<QString> cells;
    std::vector<qsizetype> labelLengths; // per cell: the label it begins with, shown isolated
};
AudienceView audienceView(const std::optional<AudienceSnapshot>& snapshot, const std::vector<Language>& languages);

class LatencyReadout : public QLabel {
    Q_OBJECT
public:
    explicit LatencyReadout(LinkTelemetry* telemetry, QWidget* parent = nullptr);
    void sync();

private:
    QPointer<LinkTelemetry> telemetry_;
};

// Time since the link connected, redrawn every second while it has a start.
class ConnectionClock : public QLabel {
    Q_OBJECT
public:
    // now: the same uptime clock the link stamps connectionStarted with.
    explicit ConnectionClock(std::function<double()> now, QWidget* parent = nullptr);
    void setStarted(std::optional<double> started);
    bool running() const { return timer_.isActive(); }
    void tick();

private:
    std::function<double()> now_;
    std::optional<double> started_;
    QTimer timer_;
};

// "Tempo dal collegamento" over the clock, both right-aligned: the top right of the link and monitoring
// panels.
QVBoxLayout* connectionClockColumn(ConnectionClock* clock, QWidget* parent);

// One line of the audience: a room language's label and its count. The label is cut short with "…" to fit
// the column, never the count; the whole text stays in the tooltip and the spoken name.
class AudienceCell : public QLabel {
    Q_OBJECT
public:
    explicit AudienceCell(QWidget* parent = nullptr);
    // The text as drawn at the current width.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Cells re-flowed into as many columns of at least 150 px as fit, one line each.
class AdaptiveGrid : public QWidget {
    Q_OBJECT
public:
    explicit AdaptiveGrid(QWidget* parent = nullptr);
    // labelLengths: per text, the length of the outside label it begins with (0: none).
    void setTexts(const std::vector<QString>& texts, const std::vector<qsizetype>& labelLengths = {});
    std::vector<QString> texts() const { return texts_; }
    std::vector<QLabel*> cells() const { return {cells_.begin(), cells_.end()}; }
    int columns() const { return columns_; }
    int rows() const;
    // The height of the first rows, with the spacing between them.
    int heightOfRows(int rows) const;

signals:
    void reflowed();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void reflow();
    QGridLayout* grid_;
    std::vector<QString> texts_;
    std::vector<AudienceCell*> cells_;
    int columns_ = 1;
};

// The audience box. A large room's languages scroll inside it past their first rows, so that what follows
// the box (the returns) stays within reach.
class AudienceReadout : public QGroupBox {
    Q_OBJECT
public:
    static constexpr int shownLanguageRows = 3;

    explicit AudienceReadout(AudienceTelemetry* telemetry, QWidget* parent = nullptr);
    void setLanguages(const std::vector<Language>& languages);
    void sync();
    QString totalText() const { return totalRow_->isHidden() ? QString() : total_->text(); }
    std::vector<QString> cellTexts() const { return grid_->texts(); }
    std::vector<QLabel*> cells() const { return grid_->cells(); }
    int columns() const { return grid_->columns(); }
    QScrollArea* languagesArea() const { return languagesArea_; }
    bool unavailableShown() const { return !unavailable_->isHidden(); }

private:
    QPointer<AudienceTelemetry> telemetry_;
    std::vector<Language> languages_;
    QWidget* totalRow_;
    QLabel* total_;
    AdaptiveGrid* grid_;
    QScrollArea* languagesArea_;
    QLabel* unavailable_;
};

} // namespace qv::ui
