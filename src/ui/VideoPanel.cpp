/*
 * Builds the stage video page: a column of source and quality pickers, a start/stop button, a 16:9
 * preview box, a readout line and a message. VideoPanel::sync turns each studio snapshot into a
 * VideoPanelState, pushes it into the controls and hands it to StagePreview. The pickers and
 * buttons send the operator's choices to StudioActions, checked against the last snapshot and
 * state that sync stored. StagePreview paints a black rounded box with a placeholder until the
 * state says the preview is live and the widget is visible. It then hosts a surface made from the
 * PreviewLayer and clipped by RoundedClip.
 */
#include "ui/VideoPanel.h"

#include "ui/Widgets.h"
#include "video/PreviewLayer.h"
#include "video/VideoLevels.h"
#include "video/VideoSurface.h"

#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace qv::ui {

namespace {

// Draws the live picture inside the box's rounded corners with a smooth edge: a widget mask can only keep
// or drop whole pixels.
class RoundedClip : public QGraphicsEffect {
public:
    explicit RoundedClip(double radius) : radius_(radius) {}

protected:
    void draw(QPainter* painter) override {
        QPoint offset;
        // NoPad gives exactly the widget's picture; offset is where that picture sits in the
        // painter's logical coordinates.
        const QPixmap picture = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        if (picture.isNull()) return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        QBrush brush(picture);
        // The brush texture starts at the painter's origin, so it is shifted by the same offset as
        // the rectangle; without this the picture would be drawn displaced inside its rounded box.
        brush.setTransform(QTransform::fromTranslate(offset.x(), offset.y()));
        painter->setBrush(brush);
        painter->drawRoundedRect(QRectF(offset, picture.deviceIndependentSize()), radius_, radius_);
        painter->restore();
    }

private:
    double radius_;
};

constexpr double cornerRadius = 12;

} // namespace

StagePreview::StagePreview(PreviewLayer* preview, QWidget* parent)
    : QWidget(parent), preview_(preview), placeholder_(new SymbolLabel(Symbol::video, TextStyle::body, this)) {
    setObjectName("StagePreview");
    setAccessibleName("Anteprima video 16:9");
    setMaximumWidth(640);
    setMinimumSize(160, 90);
    // A fixed vertical policy with height-for-width lets the layout derive the height from the
    // width given, through heightForWidth.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    placeholder_->set("Anteprima video", Tone::secondary);
}

StagePreview::~StagePreview() {
    if (surface_) VideoPreview::dismantleView(surface_);
}

// Fits the largest 16:9 box in size, centred vertically. For 640×400: h = 360 fits, giving (0, 20,
// 640, 360). For 640×300: 360 is too tall, so h = 300, w = 533 (integer division), giving (0, 0,
// 533, 300).
QRect StagePreview::fitted(const QSize& size) {
    int w = size.width(), h = w * 9 / 16;
    if (h > size.height()) {
        h = size.height();
        w = h * 16 / 9;
    }
    // At the leading edge, as the column's other items are.
    return QRect(0, (size.height() - h) / 2, w, h);
}

// Width is capped at the maximum width first, so a column 800 px wide still asks for 640 × 9 / 16
// = 360 px.
int StagePreview::heightForWidth(int w) const { return std::min(w, maximumWidth()) * 9 / 16; }

void StagePreview::sync(const VideoPanelState& st) {
    placeholder_->set(st.placeholder, Tone::secondary);
    // The surface is only built or dropped when liveness changes; place still runs each time,
    // because new placeholder text changes its size hint.
    if (live_ != st.previewLive) {
        live_ = st.previewLive;
        updateHost();
    }
    placeholder_->setVisible(!live_);
    place();
}

void StagePreview::updateHost() {
    // All three are needed: the preview must be live, the widget shown and a PreviewLayer given.
    // Losing any one of them while a surface exists takes it down.
    const bool want = live_ && isVisible() && preview_;
    if (want && !surface_) {
        // The surface is placed right away; otherwise it would keep its default geometry until the
        // next resize or sync.
        surface_ = VideoPreview{preview_}.makeView(this);
        surface_->setGraphicsEffect(new RoundedClip(cornerRadius)); // owned by the surface
        surface_->show();
        place();
    } else if (!want && surface_) {
        VideoPreview::dismantleView(surface_);
        delete surface_.data();
        update(); // the black box again
    }
}

void StagePreview::place() {
    const QRect box = fitted(size());
    if (surface_) surface_->setGeometry(box);
    const QSize hint = placeholder_->sizeHint();
    // The placeholder keeps its own size hint and is centred on the box, not stretched over it.
    placeholder_->setGeometry(QRect(box.center() - QPoint(hint.width() / 2, hint.height() / 2), hint));
}

void StagePreview::paintEvent(QPaintEvent*) {
    // The live picture draws its own rounded box; black beneath it would show as a dark rim at the edge.
    if (surface_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRectF(fitted(size())), cornerRadius, cornerRadius);
}

void StagePreview::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void StagePreview::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A page shown again builds its surface back if the preview is still live.
    updateHost();
}

void StagePreview::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A hidden tab page gives the preview up, so the box now on screen can take it.
    if (surface_) {
        VideoPreview::dismantleView(surface_);
        delete surface_.data();
    }
}

VideoReadout::VideoReadout(VideoLevels* levels, QWidget* parent) : QLabel(parent), levels_(levels) {
    setObjectName("VideoReadout");
    setTextFormat(Qt::PlainText);
    setFont(textFont(TextStyle::callout));
    // With no levels there is no signal to follow; sync then shows the text for a default
    // VideoReading.
    if (levels) connect(levels, &VideoLevels::readingChanged, this, &VideoReadout::sync);
    // Called once here so the label has its text and tone before the first reading arrives.
    sync();
}

void VideoReadout::sync() {
    const VideoReading r = levels_ ? levels_->reading() : VideoReading{};
    const TextTone t = videoReadoutText(r.width, r.height, r.fps);
    setTextIfChanged(this, t.text);
    setTone(this, t.tone);
}

VideoPanel::VideoPanel(StudioActions& actions, PreviewLayer* preview, VideoLevels* levels, QWidget* parent)
    : QWidget(parent), actions_(actions) {
    setObjectName("VideoPanel");
    // The page scrolls where the window is too short for the whole box and a long message.
    QWidget* content = scrollingPage(this, "Video");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(16);
    column->setAlignment(Qt::AlignTop);
    auto* header = new QHBoxLayout;
    auto* title = plainLabel("Video del palco", TextStyle::title2, Tone::primary, content);
    title->setFont(textFont(TextStyle::title2, true));
    refresh_ = new QPushButton("Aggiorna sorgenti", content);
    refresh_->setObjectName("RefreshSources");
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(refresh_);
    column->addLayout(header);
    auto* sourceRow = new QHBoxLayout;
    sourceRow->addWidget(plainLabel("Webcam / acquisizione", TextStyle::body, Tone::primary, content));
    source_ = new QComboBox(this);
    source_->setObjectName("VideoSource");
    guardWheel(source_);
    sourceRow->addWidget(source_, 1);
    column->addLayout(sourceRow);
    auto* qualityRow = new QHBoxLayout;
    qualityRow->addWidget(plainLabel("Qualità", TextStyle::body, Tone::primary, content));
    quality_ = new QComboBox(this);
    quality_->setObjectName("VideoQuality");
    quality_->setMaximumWidth(360);
    guardWheel(quality_);
    // Items are added in the order of allVideoQualities, so a picker index maps straight back to a
    // quality in the activated handler below.
    for (VideoQuality q : allVideoQualities) quality_->addItem(qualityLabel(q));
    startStop_ = new QPushButton("Avvia video", content);
    startStop_->setObjectName("StartStopVideo");
    keyboardFocusOnly(startStop_);
    qualityRow->addWidget(quality_, 1);
    qualityRow->addWidget(startStop_);
    qualityRow->addStretch(1);
    column->addLayout(qualityRow);
    stage_ = new StagePreview(preview, content);
    column->addWidget(stage_);
    readout_ = new VideoReadout(levels, content);
    column->addWidget(readout_);
    message_ = plainLabel({}, TextStyle::callout, Tone::primary, content);
    message_->setObjectName("VideoMessage");
    message_->setWordWrap(true);
    column->addWidget(message_);
    auto* note = plainLabel("L’audio resta quello selezionato in Ingressi audio. Audio e video vengono inviati quando "
                            "colleghi la sala.",
                            TextStyle::caption, Tone::secondary, content);
    note->setWordWrap(true);
    column->addWidget(note);

    connect(refresh_, &QPushButton::clicked, this, [this] { actions_.refreshVideo(); });
    // activated fires only on the operator's picks. The bounds check guards against an index
    // beyond the last synced sources, and an unchanged source is not sent again.
    connect(source_, &QComboBox::activated, this, [this](int i) {
        if (i >= 0 && i < static_cast<int>(state_.sources.size()) && state_.sources[i].value != last_.video.selectedUID)
            actions_.setVideoSource(state_.sources[i].value);
    });
    connect(quality_, &QComboBox::activated, this, [this](int i) {
        if (i >= 0 && i < static_cast<int>(allVideoQualities.size()) && allVideoQualities[i] != last_.video.quality)
            actions_.setVideoQuality(allVideoQualities[i]);
    });
    connect(startStop_, &QPushButton::clicked, this, [this] {
        // The action follows stopsVideo from the last sync, so a click matches the text then shown
        // on the button.
        if (state_.stopsVideo)
            actions_.stopVideo();
        else
            actions_.startVideo();
    });
}

void VideoPanel::sync(const StudioSnapshot& s) {
    // last_ and state_ are stored first because the handlers above compare against and index into
    // them.
    last_ = s;
    state_ = videoPanelState(s);
    setChoices(source_, state_.sources, state_.sourceIndex);
    {
        // Blocks the picker's signals while the index is set from the snapshot.
        QSignalBlocker block(quality_);
        quality_->setCurrentIndex(state_.qualityIndex);
    }
    startStop_->setText(state_.buttonText);
    startStop_->setEnabled(state_.buttonEnabled);
    stage_->sync(state_);
    setTextIfChanged(message_, state_.message);
}

} // namespace qv::ui
