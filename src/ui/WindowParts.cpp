#include "ui/WindowParts.h"

#include "ui/Presenters.h"

#include <QFile>
#include <QHBoxLayout>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace qv::ui {

const std::optional<QPixmap>& appLogo(const QString& path) {
    static std::map<QString, std::optional<QPixmap>> cache;
    auto it = cache.find(path);
    if (it != cache.end()) return it->second;
    std::optional<QPixmap> logo;
    QImage image;
    if (QFile::exists(path) && image.load(path) && !image.isNull()) logo = QPixmap::fromImage(image);
    return cache.emplace(path, std::move(logo)).first->second;
}

namespace {

// The logo scaled to fit 56 × 56 and clipped to a rounded rectangle of radius 12.
QPixmap roundedLogo(const QPixmap& source) {
    QPixmap scaled = source.scaled(56, 56, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap out(scaled.size());
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(out.rect()), 12, 12);
    p.setClipPath(clip);
    p.drawPixmap(0, 0, scaled);
    return out;
}

} // namespace

HeaderView::HeaderView(StudioActions& actions, const std::optional<QPixmap>& logo, QWidget* parent)
    : QWidget(parent), title_(plainLabel("Quorvel / REGIA", TextStyle::largeTitle, Tone::primary, this)),
      badge_(new SymbolLabel(Symbol::circleFill, TextStyle::body, this)),
      changeRoom_(new QPushButton("Cambia sala", this)) {
    setObjectName("Header");
    title_->setObjectName("HeaderTitle");
    title_->setFont(textFont(TextStyle::largeTitle, true));
    changeRoom_->setObjectName("ChangeRoom");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* left = new QVBoxLayout;
    left->setSpacing(6);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(12);
    if (logo) {
        logo_ = new QLabel(this);
        logo_->setObjectName("HeaderLogo");
        logo_->setPixmap(roundedLogo(*logo));
        logo_->setFixedSize(56, 56);
        logo_->setAlignment(Qt::AlignCenter);
        titleRow->addWidget(logo_);
    }
    // A long meeting title wraps under the badge's column instead of pushing it out of the window.
    title_->setWordWrap(true);
    titleRow->addWidget(title_, 1);
    left->addLayout(titleRow);
    auto* version = plainLabel("Acquisizione audio e video · Linux · versione 0.21.2 · collaudo", TextStyle::body,
                               Tone::secondary, this);
    // Wraps in the narrow entry window instead of being cut.
    version->setWordWrap(true);
    left->addWidget(version);
    row->addLayout(left, 1);
    auto* right = new QVBoxLayout;
    right->setSpacing(8);
    right->addWidget(badge_, 0, Qt::AlignRight);
    right->addWidget(changeRoom_, 0, Qt::AlignRight);
    right->addStretch(1);
    row->addLayout(right);
    connect(changeRoom_, &QPushButton::clicked, this, [&actions] { actions.changeRoom(); });
}

void HeaderView::sync(const StudioSnapshot& s) {
    const HeaderState h = headerState(s);
    setTextIfChanged(title_, h.title);
    badge_->set(h.badge.text, h.badge.tone);
    changeRoom_->setVisible(h.changeRoomVisible);
    changeRoom_->setEnabled(h.changeRoomEnabled);
}

EntryCard::EntryCard(StudioActions& actions, QWidget* parent)
    : CardFrame(20, 0.05, parent), scroll_(verticalScrollArea(this)), content_(new QWidget),
      field_(new QLineEdit(content_)), enter_(new QPushButton("Entra", content_)),
      spinner_(new QProgressBar(content_)),
      message_(plainLabel({}, TextStyle::callout, Tone::secondary, content_)) {
    setObjectName("EntryCard");
    // Fixed rather than at most 440: the wrapped texts then get the height they need at that width.
    setFixedWidth(440);
    // As tall as its texts need, and no taller; where the window is shorter, the card scrolls inside.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
    auto* frame = new QVBoxLayout(this);
    // The scroll bar keeps clear of the rounded corners; the column's own margins make up the rest of 26.
    frame->setContentsMargins(0, 8, 4, 8);
    scroll_->setObjectName("EntryScroll");
    content_->setObjectName("EntryContent");
    setScrollContent(scroll_, content_);
    frame->addWidget(scroll_);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(26, 18, 22, 18);
    column->setSpacing(20);
    auto* heading = plainLabel("Entra nella tua sala", TextStyle::title2, Tone::primary, content_);
    heading->setFont(textFont(TextStyle::title2, true));
    heading->setWordWrap(true);
    column->addWidget(heading);
    auto* intro = plainLabel("Inserisci il codice riunione. Caricheremo le lingue e prepareremo le uscite della regia.",
                             TextStyle::body, Tone::secondary, content_);
    intro->setWordWrap(true);
    column->addWidget(intro);
    field_->setObjectName("MeetingCode");
    field_->setPlaceholderText("Codice riunione");
    column->addWidget(field_);
    auto* row = new QHBoxLayout;
    enter_->setObjectName("Enter");
    enter_->setDefault(true);
    enter_->setStyleSheet(prominentButtonStyle());
    spinner_->setRange(0, 0);
    spinner_->setFixedSize(60, 8);
    spinner_->setTextVisible(false);
    row->addWidget(enter_);
    row->addWidget(spinner_);
    row->addStretch(1);
    column->addLayout(row);
    message_->setObjectName("EntryMessage");
    message_->setWordWrap(true);
    column->addWidget(message_);
    column->addStretch(1);

    connect(field_, &QLineEdit::textEdited, this, [&actions](const QString& text) { actions.setMeetingCode(text); });
    // Return does not repeat the button's checks: a blank code reaches the platform client's own rule.
    connect(field_, &QLineEdit::returnPressed, this, [&actions] { actions.enter(); });
    connect(enter_, &QPushButton::clicked, this, [&actions] { actions.enter(); });
}

QSize EntryCard::sizeHint() const {
    // The whole column at the card's width: a longer message makes a taller card.
    return {440, content_->layout()->totalHeightForWidth(440 - 4) + 16};
}

QSize EntryCard::minimumSizeHint() const {
    // Room for a few lines at least; the rest scrolls.
    return {440, std::min(sizeHint().height(), 160)};
}

void EntryCard::sync(const StudioSnapshot& s) {
    const EntryCardState e = entryCardState(s);
    if (field_->text() != s.link.meetingCode) field_->setText(s.link.meetingCode);
    field_->setEnabled(e.fieldEnabled);
    enter_->setEnabled(e.enterEnabled);
    spinner_->setVisible(e.spinnerVisible);
    if (message_->text() != e.message) {
        message_->setText(e.message);
        updateGeometry(); // the card's height follows its message
    }
}

StatusRow::StatusRow(QWidget* parent)
    : QWidget(parent), audio_(new SymbolLabel(Symbol::waveform, TextStyle::caption, this)),
      video_(new SymbolLabel(Symbol::video, TextStyle::caption, this)) {
    setObjectName("StatusRow");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(audio_);
    row->addStretch(1);
    row->addWidget(video_);
}

void StatusRow::sync(const StudioSnapshot& s) {
    const StatusRowState st = statusRowState(s);
    audio_->set(st.audio, Tone::secondary);
    video_->set(st.video, Tone::secondary);
}

} // namespace qv::ui
