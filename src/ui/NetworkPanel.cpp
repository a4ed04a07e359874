/*
 * Builds the link tab and keeps it in step with the studio state. The constructor lays out a
 * header that stays pinned, with status, latency and clock, followed by the action buttons, a
 * message and a readiness row. Below them, in a scrolling area, sit the audience readout and two
 * alternative sections: external audio inputs, or a two-column grid of language returns. sync
 * turns each StudioSnapshot into a NetworkState, keeps it for the main button's handler, and
 * reconciles the card lists. MeterHub signals then refresh the levels between snapshots.
 */
#include "ui/NetworkPanel.h"

#include "ui/AudioReadouts.h"
#include "ui/Cards.h"
#include "ui/LinkReadouts.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

namespace qv::ui {

// Lays out the panel as a fixed top widget over a scroll area that takes all remaining height
// (stretch 1), and hands back both widgets with their columns so the caller can fill them.
PinnedPage pinnedPage(QWidget* panel, const QString& name, int spacing) {
    auto* page = new QVBoxLayout(panel);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    PinnedPage p;
    p.top = new QWidget(panel);
    p.top->setObjectName(name + "Top");
    p.topColumn = new QVBoxLayout(p.top);
    // The top column's bottom margin is the spacing, and the scrolling column has no top margin,
    // so the gap between the two parts equals the gap between items.
    p.topColumn->setContentsMargins(18, 18, 18, spacing);
    p.topColumn->setSpacing(spacing);
    page->addWidget(p.top);
    QScrollArea* scroll = verticalScrollArea(panel);
    scroll->setObjectName(name + "Scroll");
    page->addWidget(scroll, 1);
    p.rest = new QWidget;
    p.rest->setObjectName(name + "Content");
    setScrollContent(scroll, p.rest);
    p.restColumn = new QVBoxLayout(p.rest);
    p.restColumn->setContentsMargins(18, 0, 18, 18);
    p.restColumn->setSpacing(spacing);
    return p;
}

// Only builds and wires the widgets. Texts, visibility and cards stay empty until the first sync.
NetworkPanel::NetworkPanel(StudioActions& actions, MeterHub& meters, LinkReadoutSources sources, QWidget* parent)
    : QWidget(parent), actions_(actions), meters_(meters) {
    setObjectName("NetworkPanel");
    // The status, the buttons, the message and the readiness row stay in view; a full room's audience and
    // returns scroll under them.
    const PinnedPage page = pinnedPage(this, "Network", 14);
    QWidget* content = page.top;
    QVBoxLayout* column = page.topColumn;
    QWidget* returns = page.rest;
    QVBoxLayout* lower = page.restColumn;

    auto* header = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->setSpacing(6);
    status_ = new SymbolLabel(Symbol::network, TextStyle::title2, content);
    status_->setObjectName("LinkStatus");
    status_->setBold(true);
    latency_ = new LatencyReadout(sources.telemetry, content);
    left->addWidget(status_);
    left->addWidget(latency_);
    header->addLayout(left);
    header->addStretch(1);
    clock_ = new ConnectionClock(sources.uptime, content);
    auto* right = connectionClockColumn(clock_, content);
    header->addLayout(right);
    header->setAlignment(left, Qt::AlignTop);
    header->setAlignment(right, Qt::AlignTop);
    column->addLayout(header);

    auto* buttons = new QHBoxLayout;
    main_ = new QPushButton("Collega sala", content);
    main_->setObjectName("LinkMain");
    keyboardFocusOnly(main_);
    main_->setStyleSheet(prominentButtonStyle());
    // As wide as its wider title: the buttons beside it stay put when the link comes up or ends.
    int mainWidth = 0;
    // The loop measures each title's size hint and keeps the larger one. It ends on "Collega
    // sala", so that is the text left on the button until sync sets one.
    for (const char* title : {"Ferma collegamento", "Collega sala"}) {
        main_->setText(title);
        mainWidth = std::max(mainWidth, main_->sizeHint().width());
    }
    main_->setMinimumWidth(mainWidth);
    reconnect_ = new QPushButton("Riconnetti ora", content);
    reconnect_->setObjectName("ReconnectNow");
    busy_ = new QProgressBar(content);
    // A range of 0 to 0 makes QProgressBar show an indeterminate busy animation instead of a
    // value.
    busy_->setRange(0, 0);
    busy_->setFixedSize(60, 8);
    busy_->setTextVisible(false);
    web_ = new QPushButton("Apri console interprete", content);
    web_->setObjectName("InterpreterConsole");
    web_->setFlat(true);
    web_->setCursor(Qt::PointingHandCursor);
    web_->setStyleSheet("QPushButton { color: rgb(100,210,255); text-decoration: underline; border: none; }");
    buttons->addWidget(main_);
    buttons->addWidget(reconnect_);
    buttons->addWidget(busy_);
    buttons->addWidget(web_);
    buttons->addStretch(1);
    column->addLayout(buttons);

    message_ = plainLabel({}, TextStyle::callout, Tone::primary, content);
    message_->setObjectName("LinkMessage");
    message_->setWordWrap(true);
    column->addWidget(message_);

    // CardFrame's arguments are used as they stand here; the row inside is centred by the
    // stretches on both sides.
    auto* readiness = new CardFrame(10, 0.04, content);
    auto* readyRow = new QHBoxLayout(readiness);
    readyRow->setContentsMargins(12, 12, 12, 12);
    readyRow->setSpacing(20);
    audio_ = new SymbolLabel(Symbol::waveform, TextStyle::callout, readiness);
    video_ = new SymbolLabel(Symbol::video, TextStyle::callout, readiness);
    quality_ = plainLabel({}, TextStyle::callout, Tone::secondary, readiness);
    readyRow->addStretch(1);
    readyRow->addWidget(audio_);
    readyRow->addWidget(video_);
    readyRow->addWidget(quality_);
    readyRow->addStretch(1);
    column->addWidget(readiness);

    audience_ = new AudienceReadout(sources.audience, returns);
    lower->addWidget(audience_);

    // Only one of this section and standardSection_ is visible at a time; sync switches them on
    // externalMode.
    externalSection_ = new QWidget(returns);
    {
        auto* v = new QVBoxLayout(externalSection_);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(plainLabel("Ingressi audio dalla scheda", TextStyle::headline, Tone::primary, externalSection_));
        floorLevel_ = new InputLevelReadout(externalSection_);
        v->addWidget(floorLevel_);
        externalCardsLayout_ = new QVBoxLayout;
        v->addLayout(externalCardsLayout_);
        auto* note = plainLabel("Ritorni alla scheda disattivati · NO OUT", TextStyle::caption, Tone::secondary,
                                externalSection_);
        note->setWordWrap(true);
        v->addWidget(note);
    }
    lower->addWidget(externalSection_);

    standardSection_ = new QWidget(returns);
    {
        auto* v = new QVBoxLayout(standardSection_);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(plainLabel("Ritorni delle lingue", TextStyle::headline, Tone::primary, standardSection_));
        auto* gridHost = new QWidget(standardSection_);
        routeGrid_ = new QGridLayout(gridHost);
        routeGrid_->setContentsMargins(0, 0, 0, 0);
        routeGrid_->setVerticalSpacing(10);
        routeGrid_->setColumnStretch(0, 1);
        routeGrid_->setColumnStretch(1, 1);
        v->addWidget(gridHost);
    }
    lower->addWidget(standardSection_);
    // Space left over goes below the cards: a layout aligned to the top would lay them out at their
    // preferred heights, not at the heights their wrapped titles need.
    lower->addStretch(1);

    // The action is chosen from the title that the last sync stored in state_. Any other title,
    // including the one held before the first sync, connects the room.
    connect(main_, &QPushButton::clicked, this, [this] {
        if (state_.mainTitle == "Ferma collegamento")
            actions_.disconnectRoom();
        else
            actions_.connectRoom();
    });
    connect(reconnect_, &QPushButton::clicked, this, [this] { actions_.reconnectNow(); });
    connect(web_, &QPushButton::clicked, this, [this] {
        // If url_ is empty the click does nothing; sync also hides the button in that case.
        if (url_) actions_.openURL(*url_);
    });
    // The floor input level goes straight to its own readout, while external or output changes
    // refresh every card through updateMeters.
    connect(&meters_, &MeterHub::inputChanged, this, [this] { floorLevel_->setReading(meters_.input()); });
    connect(&meters_, &MeterHub::externalChanged, this, &NetworkPanel::updateMeters);
    connect(&meters_, &MeterHub::outputsChanged, this, &NetworkPanel::updateMeters);
}

// Stores the derived state first, because the main button's handler reads state_.mainTitle later.
// It then pushes every field to its widget, lets the two sync helpers add, drop or update cards
// against the stored key lists, and finally refreshes the levels.
void NetworkPanel::sync(const StudioSnapshot& s) {
    state_ = networkState(s);
    status_->set(state_.status.text, state_.status.tone);
    clock_->setStarted(s.link.connectionStarted);
    main_->setText(state_.mainTitle);
    main_->setEnabled(state_.mainEnabled);
    reconnect_->setVisible(state_.reconnectVisible);
    busy_->setVisible(state_.busyVisible);
    url_ = state_.webLink;
    // The web button is shown exactly when there is a URL to open, so its visibility and its click
    // target always come from the same value.
    web_->setVisible(url_.has_value());
    setTextIfChanged(message_, state_.message.text);
    setTone(message_, state_.message.tone);
    audio_->set(state_.audio.text, state_.audio.tone);
    video_->set(state_.video.text, state_.video.tone);
    setTextIfChanged(quality_, state_.quality);
    audience_->setLanguages(s.link.languages);

    externalSection_->setVisible(state_.externalMode);
    standardSection_->setVisible(!state_.externalMode);
    syncExternalCards(externalCards_, externalCodes_, state_.externalCards, externalSection_, externalCardsLayout_);

    syncRouteCards(routeCards_, routeIDs_, state_.routeCards, s.console.config.routes, state_.live,
                   [this](std::size_t i) {
                       auto* card = new RouteCard(RouteCard::Layout::link, routeGrid_->parentWidget());
                       // Both columns exactly equal, so each row is as tall as its titles wrap at that width.
                       QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
                       policy.setHeightForWidth(true);
                       card->setSizePolicy(policy);
                       routeGrid_->addWidget(card, static_cast<int>(i / 2), static_cast<int>(i % 2), Qt::AlignTop);
                       return card;
                   });
    // Without this call, newly created cards would show no level until MeterHub next signals.
    updateMeters();
}

// Cards in both lists are updated even when their section is hidden, so the levels are current
// when the mode switches.
void NetworkPanel::updateMeters() {
    for (ExternalCard* card : externalCards_) card->setLevels(meters_);
    for (RouteCard* card : routeCards_) card->setLevels(meters_);
}

} // namespace qv::ui
