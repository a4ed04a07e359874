#include "ui/UiKit.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPointer>
#include <QScrollBar>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qv::ui {

QColor colour(Tone tone) {
    switch (tone) {
    case Tone::primary: return QColor(255, 255, 255, 235);
    case Tone::secondary: return QColor(235, 235, 245, 150);
    case Tone::green: return QColor(48, 209, 88);
    case Tone::orange: return QColor(255, 159, 10);
    case Tone::red: return QColor(255, 69, 58);
    case Tone::yellow: return QColor(255, 214, 10);
    case Tone::cyan: return QColor(100, 210, 255);
    case Tone::gray: return QColor(142, 142, 147, 166); // gray at 65 %
    }
    return QColor(255, 255, 255);
}

QFont textFont(TextStyle style, bool bold) {
    QFont f = QApplication::font();
    switch (style) {
    // Sized so that the logo, "Quorvel / REGIA" and the link badge share one line at the entry window's
    // least width.
    case TextStyle::largeTitle: f.setPixelSize(30); break;
    case TextStyle::title2: f.setPointSizeF(17); break;
    case TextStyle::headline: f.setPointSizeF(13); f.setBold(true); break;
    case TextStyle::body: f.setPointSizeF(13); break;
    case TextStyle::callout: f.setPointSizeF(12); break;
    case TextStyle::caption: f.setPointSizeF(10); break;
    case TextStyle::clock:
        f = QFont("DejaVu Sans Mono");
        f.setStyleHint(QFont::Monospace);
        f.setPixelSize(32);
        f.setWeight(QFont::DemiBold);
        break;
    case TextStyle::audienceTotal:
        f.setPixelSize(30);
        f.setWeight(QFont::DemiBold);
        break;
    }
    if (bold) f.setBold(true);
    return f;
}

namespace {

// The text of a disabled control: dimmed, yet still legible on a button (more than 3 : 1).
QColor disabledText() { return QColor(255, 255, 255, 140); }
// The room added on either side of a button's text, beyond the style's own margin.
constexpr int buttonTextInset = 8;

void installFocusRing(QApplication& app);

// Fusion, with room around a button's text: Fusion's own margins let a long text touch the edges.
class StudioStyle : public QProxyStyle {
public:
    StudioStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override {
        QSize out = QProxyStyle::sizeFromContents(type, option, size, widget);
        if (type == CT_PushButton) out.rwidth() += 2 * buttonTextInset;
        return out;
    }
    // Fusion outlines a check box in a shade darker than the window: on the dark palette it vanishes.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (element != PE_IndicatorCheckBox) return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(option->state & State_Enabled ? colour(Tone::secondary) : disabledText(), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
        painter->restore();
    }
};

} // namespace

void applyDarkPalette(QApplication& app) {
    app.setStyle(new StudioStyle);
    // Fields, pickers, buttons and the tab picker at the size of the labels beside them.
    QFont font = app.font();
    // One family for the console's own texts, whichever the system prefers; a room language's letters it
    // lacks come from the fonts that cover them.
    font.setFamily("DejaVu Sans");
    font.setPointSizeF(textFont(TextStyle::body).pointSizeF());
    app.setFont(font);
    QPalette p;
    const QColor window(22, 30, 42), base(30, 38, 52), text = colour(Tone::primary);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(36, 46, 62));
    p.setColor(QPalette::ToolTipBase, QColor(40, 48, 60));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, colour(Tone::secondary));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(52, 62, 78));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, colour(Tone::red));
    p.setColor(QPalette::Link, colour(Tone::cyan));
    p.setColor(QPalette::Highlight, colour(Tone::cyan));
    p.setColor(QPalette::HighlightedText, QColor(0, 0, 0));
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
        p.setColor(QPalette::Disabled, role, disabledText());
    app.setPalette(p);
    installFocusRing(app);
}

void setTone(QWidget* widget, Tone tone) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, colour(tone));
    p.setColor(QPalette::Text, colour(tone));
    p.setColor(QPalette::ButtonText, colour(tone));
    widget->setPalette(p);
}

QScrollArea* verticalScrollArea(QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // A stop for the keyboard only while there is something to scroll.
    scroll->setFocusPolicy(Qt::NoFocus);
    QObject::connect(scroll->verticalScrollBar(), &QScrollBar::rangeChanged, scroll,
                     [scroll](int, int max) { scroll->setFocusPolicy(max > 0 ? Qt::StrongFocus : Qt::NoFocus); });
    return scroll;
}

void setScrollContent(QScrollArea* area, QWidget* content) {
    area->setWidget(content);
    content->setAutoFillBackground(false);
}

QWidget* scrollingPage(QWidget* panel, const QString& name) {
    auto* outer = new QVBoxLayout(panel);
    outer->setContentsMargins(0, 0, 0, 0);
    QScrollArea* page = verticalScrollArea(panel);
    page->setObjectName(name + "Scroll");
    outer->addWidget(page);
    auto* content = new QWidget;
    content->setObjectName(name + "Content");
    setScrollContent(page, content);
    return content;
}

QLabel* plainLabel(const QString& text, TextStyle style, Tone tone, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(textFont(style));
    setTone(label, tone);
    return label;
}

void setTextIfChanged(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

void setNamedText(QLabel* label, const QString& text, qsizetype nameLength) {
    static const QChar firstStrongIsolate(0x2068), popDirectionalIsolate(0x2069);
    const qsizetype n = std::clamp<qsizetype>(nameLength, 0, text.size());
    setTextIfChanged(label, n == 0 ? text : firstStrongIsolate + text.left(n) + popDirectionalIsolate + text.mid(n));
}

void keyboardFocusOnly(QWidget* button) { button->setFocusPolicy(Qt::TabFocus); }

CappedLabel::CappedLabel(int lines, QWidget* parent) : QLabel(parent), lines_(lines) {
    setTextFormat(Qt::PlainText);
    setProperty("qvElides", true); // cut short on purpose: the layout checks leave its size alone
}

std::vector<CappedLabel::Line> CappedLabel::fit(int width) const {
    std::vector<Line> out;
    // Each line is laid out in the label's own direction, so an isolate around a name (setNamedText) has
    // nothing left to do; left in, it would be shaped from a fallback font with taller lines.
    QString all = text();
    all.remove(QChar(0x2068)).remove(QChar(0x2069));
    if (all.isEmpty() || width <= 0) return out;
    // The unit is a line of the label's own font, in whole pixels as the layout's lines come.
    const QFontMetricsF fm(font());
    const qreal room = lines_ * std::ceil(std::max(fm.lineSpacing(), fm.height()));
    QTextLayout layout(all, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(layoutDirection());
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        const bool more = line.textStart() + line.textLength() < all.size();
        if (!out.empty() && y + line.height() > room) {
            // The line before takes the rest, cut short.
            Line& last = out.back();
            last.text = fontMetrics().elidedText(all.mid(last.start).simplified(), Qt::ElideRight, width);
            break;
        }
        out.push_back({all.mid(line.textStart(), line.textLength()).trimmed(), line.textStart(), y, line.height()});
        y += line.height();
        if (!more) break;
    }
    layout.endLayout();
    return out;
}

QStringList CappedLabel::lines(int width) const {
    QStringList out;
    for (const Line& l : fit(width)) out << l.text;
    return out;
}

int CappedLabel::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const std::vector<Line> shown = fit(width - m.left() - m.right());
    const qreal h = shown.empty() ? fontMetrics().height() : shown.back().top + shown.back().height;
    return static_cast<int>(std::ceil(h)) + m.top() + m.bottom();
}

QSize CappedLabel::sizeHint() const {
    const int width = fontMetrics().horizontalAdvance(text()) + 1;
    return {width, heightForWidth(width)};
}

QSize CappedLabel::minimumSizeHint() const {
    return {fontMetrics().averageCharWidth() * 6, fontMetrics().lineSpacing()};
}

void CappedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    p.setFont(font());
    const QRect area = contentsRect();
    const std::vector<Line> shown = fit(area.width());
    if (shown.empty()) return;
    const qreal top = area.top() + (area.height() - (shown.back().top + shown.back().height)) / 2;
    for (const Line& l : shown)
        p.drawText(QRectF(area.left(), top + l.top, area.width(), l.height), Qt::AlignLeading | Qt::AlignVCenter,
                   l.text);
}

CardFrame::CardFrame(double radius, double whiteAlpha, QWidget* parent)
    : QFrame(parent), radius_(radius), alpha_(whiteAlpha) {}

void CardFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, static_cast<int>(std::lround(alpha_ * 255))));
    p.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

QPixmap symbolPixmap(Symbol symbol, const QColor& c, int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    QPen pen(c, std::max(1.0, s / 12.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (symbol) {
    case Symbol::waveform: {
        p.setPen(pen);
        const double heights[] = {0.25, 0.55, 0.85, 0.45, 0.7, 0.3};
        for (int i = 0; i < 6; ++i) {
            double x = s * (0.12 + i * 0.152), h = s * heights[i];
            p.drawLine(QPointF(x, (s - h) / 2), QPointF(x, (s + h) / 2));
        }
        break;
    }
    case Symbol::video: {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(s * 0.05, s * 0.27, s * 0.6, s * 0.46), s * 0.08, s * 0.08);
        QPolygonF lens{QPointF(s * 0.7, s * 0.45), QPointF(s * 0.95, s * 0.3), QPointF(s * 0.95, s * 0.7),
                       QPointF(s * 0.7, s * 0.55)};
        p.drawPolygon(lens);
        break;
    }
    case Symbol::network: {
        p.setPen(pen);
        QRectF r(s * 0.1, s * 0.1, s * 0.8, s * 0.8);
        p.drawEllipse(r);
        p.drawEllipse(QRectF(s * 0.32, s * 0.1, s * 0.36, s * 0.8));
        p.drawLine(QPointF(s * 0.1, s * 0.5), QPointF(s * 0.9, s * 0.5));
        break;
    }
    case Symbol::circleFill:
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QRectF(s * 0.2, s * 0.2, s * 0.6, s * 0.6));
        break;
    case Symbol::circle:
        p.setPen(QPen(c, std::max(1.5, s / 14.0)));
        p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
        break;
    case Symbol::largeCircleFill:
        p.setPen(QPen(c, std::max(1.5, s / 14.0)));
        p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QRectF(s * 0.27, s * 0.27, s * 0.46, s * 0.46));
        break;
    }
    return pm;
}

SymbolLabel::SymbolLabel(Symbol symbol, TextStyle style, QWidget* parent)
    : QWidget(parent), symbol_(symbol), style_(style), icon_(new QLabel(this)),
      label_(plainLabel({}, style, Tone::primary, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // The symbol keeps its size and the text stays beside it when the label is given more room.
    icon_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(icon_);
    row->addWidget(label_);
    row->addStretch(1);
}

void SymbolLabel::set(const QString& text, Tone tone) {
    setTextIfChanged(label_, text);
    if (toneSet_ && tone == tone_) return;
    toneSet_ = true;
    tone_ = tone;
    setTone(label_, tone);
    const int size = QFontMetrics(label_->font()).height();
    icon_->setPixmap(symbolPixmap(symbol_, colour(tone), size));
}

void SymbolLabel::setBold(bool bold) { label_->setFont(textFont(style_, bold)); }

QString SymbolLabel::text() const { return label_->text(); }

namespace {

class WheelGuard : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        auto* control = qobject_cast<QWidget*>(watched);
        if (!control || control->hasFocus()) return false;
        event->ignore(); // left to the parent, so the panel scrolls instead
        return true;
    }
};

} // namespace

namespace {

class FocusRingWidget : public QWidget {
public:
    explicit FocusRingWidget(QWidget* parent) : QWidget(parent) {
        setObjectName("FocusRing");
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }
    static constexpr int outside = 4; // the ring lies 2 to 4 px outside the widget

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(colour(Tone::cyan), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
    }
};

// Keeps the ring on the focus widget. The ring lives in the page that scrolls the widget (or its window),
// above the widgets there: the page's viewport clips it and it moves with the page.
class FocusRingTracker : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::FocusIn:
            if (watched->isWidgetType()) {
                const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
                if (reason == Qt::MouseFocusReason) keyboard_ = false;
                else if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) keyboard_ = true;
                track(static_cast<QWidget*>(watched));
            }
            break;
        case QEvent::FocusOut: {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (watched == target_ && reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
                track(nullptr);
            break;
        }
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
            for (const QPointer<QWidget>& w : chain_)
                if (w == watched) {
                    place();
                    break;
                }
            break;
        case QEvent::ChildAdded:
            // A widget added later would cover the ring.
            if (ring_ && watched == ring_->parentWidget() && static_cast<QChildEvent*>(event)->child() != ring_)
                ring_->raise();
            break;
        default: break;
        }
        return false;
    }

private:
    void track(QWidget* w) {
        // A window that holds the focus itself is no stop of its own.
        target_ = w && !w->isWindow() && !w->property("qvOwnFocusRing").toBool() ? w : nullptr;
        place();
    }

    // The scrolled page holding w (the widget set in a scrolling area), else w's window.
    static QWidget* hostOf(QWidget* w) {
        for (QWidget* a = w->parentWidget(); a; a = a->parentWidget()) {
            QWidget* viewport = a->parentWidget();
            auto* area = viewport ? qobject_cast<QAbstractScrollArea*>(viewport->parentWidget()) : nullptr;
            if ((area && area->viewport() == viewport) || a->isWindow()) return a;
        }
        return w;
    }

    void place() {
        QWidget* w = target_;
        // A text field shows where typing goes however it got the focus, a click included.
        const bool typing = qobject_cast<QLineEdit*>(w);
        if (!w || !(keyboard_ || typing) || !w->isVisible() || !w->hasFocus()) {
            if (ring_) ring_->hide();
            chain_.clear();
            return;
        }
        // A scrolling area has no room around it: its ring goes inside its edge.
        const bool inside = qobject_cast<QAbstractScrollArea*>(w);
        QWidget* host = inside ? w : hostOf(w);
        if (!ring_ || ring_->parentWidget() != host) {
            if (ring_) ring_->deleteLater(); // this may run inside an event of its old host
            ring_ = new FocusRingWidget(host);
        }
        chain_.clear();
        for (QWidget* a = w; a && a != host; a = a->parentWidget()) chain_.emplace_back(a);
        chain_.emplace_back(host);
        const int m = FocusRingWidget::outside;
        ring_->setGeometry(inside ? host->rect() : QRect(w->mapTo(host, QPoint(0, 0)), w->size()).adjusted(-m, -m, m, m));
        ring_->raise();
        ring_->show();
        ring_->update();
    }

    QPointer<QWidget> target_;
    QPointer<FocusRingWidget> ring_;
    std::vector<QPointer<QWidget>> chain_; // the target and its parents up to the ring's host
    bool keyboard_ = true;
};

void installFocusRing(QApplication& app) {
    static FocusRingTracker* tracker = nullptr;
    if (tracker) return;
    tracker = new FocusRingTracker(&app);
    app.installEventFilter(tracker);
}

} // namespace

void guardWheel(QWidget* control) {
    static WheelGuard* guard = new WheelGuard(qApp);
    control->setFocusPolicy(Qt::StrongFocus); // a wheel turn does not focus it either
    control->installEventFilter(guard);
}

namespace {
QString rgba(const QColor& c) {
    return QString("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}
} // namespace

QString prominentButtonStyle() {
    // Disabled, it looks like any disabled button: the dimmed text on the tint would not be legible.
    return "QPushButton { background-color: rgb(100,210,255); color: black; border-radius: 6px;"
           " padding: 5px 16px; outline: none; }"
           "QPushButton:disabled { background-color: rgb(52,62,78); color: " +
           rgba(disabledText()) + "; }";
}

QString segmentStyle() {
    return "QToolButton { padding: 3px 10px; }"
           "QToolButton:checked { background-color: rgb(100,210,255); color: black; border-radius: 4px; }";
}

QString destructiveButtonStyle() {
    return "QPushButton { color: rgb(255,69,58); } QPushButton:disabled { color: " + rgba(disabledText()) + "; }";
}

} // namespace qv::ui
