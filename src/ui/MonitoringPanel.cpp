/*
 * Builds the monitoring page: a pinned header with the link status, latency, quality and
 * connection clock, and a scrolling body below it. The body holds the audience box, the original
 * input level, either the external-input cards or the language-output cards, and a fixed-width
 * stage video column. sync derives a MonitoringState from each snapshot and pushes it into every
 * child, reconciling the two card lists, then refreshes their meters. Between snapshots, MeterHub
 * signals update the levels. meters_ is a reference, so the hub must outlive the panel.
 */
#include "ui/MonitoringPanel.h"

#include "ui/AudioReadouts.h"
#include "ui/Cards.h"
#include "ui/LinkReadouts.h"
#include "ui/VideoPanel.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace qv::ui {

MonitoringPanel::MonitoringPanel(MeterHub& meters, LinkReadoutSources sources, PreviewLayer* preview,
                                 VideoLevels* levels, QWidget* parent)
    : QWidget(parent), meters_(meters) {
    setObjectName("MonitoringPanel");
    // The link's status and clock stay in view; a full room's audience and cards scroll under them, clear
    // of the scroll bar.
    const PinnedPage page = pinnedPage(this, "Monitoring", 16);
    QWidget* top = page.top;
    QVBoxLayout* headerColumn = page.topColumn;
    QWidget* content = page.rest;
    QVBoxLayout* column = page.restColumn;

    auto* header = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->setSpacing(6);
    status_ = new SymbolLabel(Symbol::network, TextStyle::title2, top);
    status_->setObjectName("MonitoringStatus");
    status_->setBold(true);
    left->addWidget(status_);
    auto* sub = new QHBoxLayout;
    sub->setSpacing(16);
    // The latency label is not kept as a member, because it updates itself from the telemetry.
    sub->addWidget(new LatencyReadout(sources.telemetry, top));
    quality_ = plainLabel({}, TextStyle::callout, Tone::secondary, top);
    sub->addWidget(quality_);
    sub->addStretch(1);
    left->addLayout(sub);
    header->addLayout(left);
    header->addStretch(1);
    clock_ = new ConnectionClock(sources.uptime, top);
    header->addLayout(connectionClockColumn(clock_, top));
    headerColumn->addLayout(header);

    audience_ = new AudienceReadout(sources.audience, content);
    column->addWidget(audience_);

    auto* columns = new QHBoxLayout;
    columns->setSpacing(20);
    auto* leftHost = new QWidget(content);
    leftHost->setAutoFillBackground(false);
    auto* leftColumn = new QVBoxLayout(leftHost);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->setSpacing(14);
    auto* floorBox = new QGroupBox("Ingresso originale", leftHost);
    auto* floorLayout = new QVBoxLayout(floorBox);
    floorLayout->setContentsMargins(8, 8, 8, 8);
    floorLevel_ = new InputLevelReadout(floorBox);
    floorLayout->addWidget(floorLevel_);
    leftColumn->addWidget(floorBox);

    // Both sections are always built. sync shows exactly one of them, chosen by externalMode.
    externalSection_ = new QWidget(leftHost);
    {
        auto* v = new QVBoxLayout(externalSection_);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(14);
        v->addWidget(plainLabel("Ingressi lingue · dalla scheda audio", TextStyle::headline, Tone::primary,
                                externalSection_));
        externalCardsLayout_ = new QVBoxLayout;
        externalCardsLayout_->setSpacing(14);
        v->addLayout(externalCardsLayout_);
        auto* note = plainLabel("Distribuzione al pubblico · ritorni alla scheda disattivati (NO OUT)",
                                TextStyle::caption, Tone::secondary, externalSection_);
        note->setWordWrap(true);
        v->addWidget(note);
    }
    leftColumn->addWidget(externalSection_);
    outputsSection_ = new QWidget(leftHost);
    {
        auto* v = new QVBoxLayout(outputsSection_);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(14);
        v->addWidget(plainLabel("Uscite delle lingue", TextStyle::headline, Tone::primary, outputsSection_));
        routeCardsLayout_ = new QVBoxLayout;
        routeCardsLayout_->setSpacing(12);
        v->addLayout(routeCardsLayout_);
    }
    leftColumn->addWidget(outputsSection_);
    leftColumn->addStretch(1);
    columns->addWidget(leftHost, 1, Qt::AlignTop);

    auto* rightHost = new QWidget(content);
    // The fixed 320 px width matches the 320 × 180 stage preview below.
    rightHost->setFixedWidth(320);
    auto* rightColumn = new QVBoxLayout(rightHost);
    rightColumn->setContentsMargins(0, 0, 0, 0);
    rightColumn->setSpacing(12);
    rightColumn->addWidget(plainLabel("Video palco", TextStyle::headline, Tone::primary, rightHost));
    stage_ = new StagePreview(preview, rightHost);
    stage_->setFixedSize(320, 180); // the column's whole width, at 16:9
    rightColumn->addWidget(stage_);
    rightColumn->addWidget(new VideoReadout(levels, rightHost));
    videoMessage_ = plainLabel({}, TextStyle::caption, Tone::secondary, rightHost);
    videoMessage_->setWordWrap(true);
    rightColumn->addWidget(videoMessage_);
    auto* divider = new QFrame(rightHost);
    divider->setFrameShape(QFrame::HLine);
    rightColumn->addWidget(divider);
    audio_ = new SymbolLabel(Symbol::waveform, TextStyle::body, rightHost);
    video_ = new SymbolLabel(Symbol::video, TextStyle::body, rightHost);
    rightColumn->addWidget(audio_);
    rightColumn->addWidget(video_);
    rightColumn->addStretch(1);
    columns->addWidget(rightHost, 0, Qt::AlignTop);
    column->addLayout(columns);
    // Space left over goes below the columns: a layout aligned to the top would lay the cards out at
    // their preferred heights, not at the heights their wrapped titles need.
    column->addStretch(1);

    // The original input level follows the hub directly. External and output levels go through
    // updateMeters, which visits whatever cards exist at that moment.
    connect(&meters_, &MeterHub::inputChanged, this, [this] { floorLevel_->setReading(meters_.input()); });
    connect(&meters_, &MeterHub::externalChanged, this, &MonitoringPanel::updateMeters);
    connect(&meters_, &MeterHub::outputsChanged, this, &MonitoringPanel::updateMeters);
}

void MonitoringPanel::sync(const StudioSnapshot& s) {
    const MonitoringState st = monitoringState(s);
    status_->set(st.status.text, st.status.tone);
    setTextIfChanged(quality_, st.quality);
    // setStarted returns early when nothing has changed, so repeated syncs do not restart the
    // clock's timer.
    clock_->setStarted(s.link.connectionStarted);
    // The audience box learns the room's languages only here, and redraws only when they change.
    audience_->setLanguages(s.link.languages);
    externalSection_->setVisible(st.externalMode);
    outputsSection_->setVisible(!st.externalMode);

    syncExternalCards(externalCards_, externalCodes_, st.externalCards, externalSection_, externalCardsLayout_);

    // The factory ignores the index. Each new card is a monitoring-layout RouteCard appended to
    // the outputs section's layout.
    syncRouteCards(routeCards_, routeIDs_, st.routeCards, s.console.config.routes, st.live, [this](std::size_t) {
        auto* card = new RouteCard(RouteCard::Layout::monitoring, outputsSection_);
        routeCardsLayout_->addWidget(card);
        return card;
    });

    stage_->sync(videoPanelState(s));
    setTextIfChanged(videoMessage_, s.video.message);
    audio_->set(st.audio.text, st.audio.tone);
    video_->set(st.video.text, st.video.tone);
    // Calling this last means cards created in this sync show the current levels at once, without
    // waiting for the next hub signal.
    updateMeters();
}

void MonitoringPanel::updateMeters() {
    // Each card reads its own levels from the hub.
    for (ExternalCard* card : externalCards_) card->setLevels(meters_);
    for (RouteCard* card : routeCards_) card->setLevels(meters_);
}

} // namespace qv::ui
