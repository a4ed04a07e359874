#pragma once

#include "ui/Presenters.h"
#include "ui/UiKit.h"

#include <QBoxLayout>
#include <QLabel>

#include <functional>

namespace qv::ui {

class ExternalInputLevel;
class LevelMeter;

// A language input from the venue's system: title, level, clip warning.
class ExternalCard : public CardFrame {
    Q_OBJECT
public:
    explicit ExternalCard(std::string code, QWidget* parent = nullptr);
    void sync(const ExternalCardState& st);
    void setLevels(const MeterHub& meters);
    QLabel* title() const { return title_; }

private:
    std::string code_;
    QLabel* title_;
    ExternalInputLevel* level_;
};

// Rebuilds the external language cards when the codes changed, then syncs each from its state.
void syncExternalCards(std::vector<ExternalCard*>& cards, std::vector<std::string>& shownCodes,
                       const std::vector<ExternalCardState>& states, QWidget* parent, QBoxLayout* layout);

// One route's return: the link panel's card (trailing OUT, status under the meter) or the monitoring
// panel's (status trailing the title).
class RouteCard : public CardFrame {
    Q_OBJECT
public:
    enum class Layout { link, monitoring };
    RouteCard(Layout layout, QWidget* parent = nullptr);
    void sync(const RouteCardState& st, const Route& route, bool live);
    void setLevels(const MeterHub& meters);
    QLabel* title() const { return title_; }
    QLabel* out() const { return out_; }
    QLabel* status() const { return status_; }
    LevelMeter* meter() const { return meter_; }

private:
    Layout layout_;
    Route route_;
    bool live_ = false;
    QLabel* title_;
    QLabel* out_ = nullptr;
    QLabel* status_;
    LevelMeter* meter_;
};

// Rebuilds the route cards when the route ids changed (`make` builds and lays out card i), then syncs
// each from its state and route.
void syncRouteCards(std::vector<RouteCard*>& cards, std::vector<QUuid>& shownIDs,
                    const std::vector<RouteCardState>& states, const std::vector<Route>& routes, bool live,
                    const std::function<RouteCard*(std::size_t)>& make);

} // namespace qv::ui
