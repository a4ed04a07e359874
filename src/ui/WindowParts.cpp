#include "ui/WindowParts.h"

#include "ui/Presenters.h"

#include <QFile>
#include <QGridLayout>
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

// The entry card: its width, its column's width inside the frame, and the frame's top and bottom margins.
constexpr int cardWidth = 440, columnWidth = cardWidth - 4, frameHeight = 16;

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

HeaderTitle::HeaderTitle(QWidget* parent) : CappedLabel(maxLines, parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void HeaderTitle::setTitle(const QString& title) {
    if (title == text()) return;
    setText(title);
    setToolTip(title);
    setAccessibleName(title);
    updateGeometry();
}

void HeaderTitle::setReservedLines(int lines) {
    lines = std::clamp(lines, 1, maxLines);
    if (lines == reserved_) return;
    reserved_ = lines;
    updateGeometry();
}

int HeaderTitle::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const auto n = std::max<qsizetype>(reserved_, lines(width - m.left() - m.right()).size());
    return static_cast<int>(n) * fontMetrics().lineSpacing() + m.top() + m.bottom();
}

HeaderView::HeaderView(StudioActions& actions, const std::optional<QPixmap>& logo, QWidget* parent)
    : QWidget(parent), title_(new HeaderTitle(this)),
      badge_(new SymbolLabel(Symbol::circleFill, TextStyle::body, this)),
      changeRoom_(new QPushButton("Cambia sala", this)) {
    setObjectName("Header");
    title_->setObjectName("HeaderTitle");
    title_->setFont(textFont(TextStyle::largeTitle, true));
    setTone(title_, Tone::primary);
    title_->setTitle("Quorvel / REGIA");
    changeRoom_->setObjectName("ChangeRoom");
    keyboardFocusOnly(changeRoom_);
    // The title's row beside the badge and "Cambia sala"; the version line under both, so that in the narrow
    // entry window it takes the width the badge leaves free below itself.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(0, 1);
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
    // A long meeting title wraps onto a second line and is then cut short, leaving the tabs their height.
    titleRow->addWidget(title_, 1);
    grid->addLayout(titleRow, 0, 0);
    // At the callout size it fits the entry window's width on one line; it wraps where even that is too
    // narrow, instead of being cut.
    auto* version = plainLabel("Acquisizione audio e video · Linux · versione 0.21.2 · collaudo",
                               TextStyle::callout, Tone::secondary, this);
    version->setObjectName("HeaderVersion");
    version->setWordWrap(true);
    grid->addWidget(version, 1, 0, 1, 2);
    auto* right = new QVBoxLayout;
    right->setSpacing(8);
    right->addWidget(badge_, 0, Qt::AlignRight);
    right->addWidget(changeRoom_, 0, Qt::AlignRight);
    right->addStretch(1);
    // While admitted, at least as wide as the wider badge text: the title keeps its width, and so its lines,
    // when the link comes up. The entry state only ever shows "Solo locale".
    for (bool connected : {false, true}) {
        StudioSnapshot s;
        s.link.connected = connected;
        const TextTone badge = headerState(s).badge;
        badge_->set(badge.text, badge.tone);
        badgeWidth_ = std::max(badgeWidth_, badge_->sizeHint().width());
    }
    rightHost_ = new QWidget(this);
    rightHost_->setLayout(right);
    right->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(rightHost_, 0, 1, Qt::AlignTop);
    connect(changeRoom_, &QPushButton::clicked, this, [&actions] { actions.changeRoom(); });
}

void HeaderView::sync(const StudioSnapshot& s) {
    const HeaderState h = headerState(s);
    title_->setTitle(h.title);
    // The tabs under the header keep their place whether the meeting's title takes one line or two.
    title_->setReservedLines(s.admitted ? HeaderTitle::maxLines : 1);
    rightHost_->setMinimumWidth(s.admitted ? badgeWidth_ : 0);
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
    setFixedWidth(cardWidth);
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
    return {cardWidth, content_->layout()->totalHeightForWidth(columnWidth) + frameHeight};
}

void EntryCard::resizeEvent(QResizeEvent* event) {
    CardFrame::resizeEvent(event);
    fitScrollBar();
}

void EntryCard::fitScrollBar() {
    // Decided at the column's full width: a bar shown once narrows the column, which then wraps taller and
    // keeps the bar for a range of a pixel or two.
    const bool fits = content_->layout()->totalHeightForWidth(columnWidth) <= height() - frameHeight;
    scroll_->setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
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
        fitScrollBar();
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
