#pragma once

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QString>

#include <vector>

class QApplication;

namespace qv::ui {

// The named colours of the window (macOS dark-scheme system colours, close enough for the operator).
enum class Tone { primary, secondary, green, orange, red, yellow, cyan, gray };
QColor colour(Tone tone);

// Text sizes standing in for the platform's text styles.
enum class TextStyle { largeTitle, title2, headline, body, callout, caption, clock, audienceTotal };
QFont textFont(TextStyle style, bool bold = false);

// Dark palette with the cyan tint as highlight; Fusion style so it looks alike everywhere; controls at
// the labels' size; a cyan ring on the widget with the keyboard focus, around it (inside the edge of a
// scrolling area), which hides after a click. A widget that draws its own ring sets the property
// "qvOwnFocusRing".
void applyDarkPalette(QApplication& app);

// A frameless scroll area for a panel's column: it scrolls vertically only and lets the panel's
// background show through.
QScrollArea* verticalScrollArea(QWidget* parent);
// Puts content in the area with the window's background showing through (setWidget fills it otherwise).
void setScrollContent(QScrollArea* area, QWidget* content);
// Fills panel with one vertically scrolling page ("<name>Scroll") and returns the page's content
// ("<name>Content"), for the panel to lay out.
QWidget* scrollingPage(QWidget* panel, const QString& name);

// A label for outside text: always plain, never auto-detected rich text.
QLabel* plainLabel(const QString& text, TextStyle style = TextStyle::body, Tone tone = Tone::primary,
                   QWidget* parent = nullptr);
void setTone(QWidget* widget, Tone tone);
// Updates a label only when the text differs, to spare relayouts.
void setTextIfChanged(QLabel* label, const QString& text);

// Shows a composed text whose leading outside name (a room language's label; nameLength characters, the
// whole text for a name alone) goes into a first-strong isolate, for display only: the stored texts keep
// their bytes. A right-to-left name still reads right to left inside its run, but no longer turns the
// whole label right-to-left (which puts the console's words before it and pushes it to the right edge)
// nor pulls a following figure into its run ("28 :العربية").
void setNamedText(QLabel* label, const QString& text, qsizetype nameLength);

// Pickers and sliders in scrolling panels take the mouse wheel only once focused (clicked or tabbed to):
// otherwise scrolling the panel past one would change a card, a channel or the live autofloor threshold.
void guardWheel(QWidget* control);

// A button that starts or stops a source or the link takes the focus from Tab only, never from a click: a
// Space meant for whatever the operator clicked next must not press it again.
void keyboardFocusOnly(QWidget* button);

// A wrapped text kept to the height of a few lines of its font: the lines past it are left out and the last
// one shown ends in "…". The whole text stays its tooltip and its spoken name. Letters from a taller
// fallback font (Chinese, Korean) make taller lines, so fewer of them show.
class CappedLabel : public QLabel {
    Q_OBJECT
public:
    CappedLabel(int lines, QWidget* parent = nullptr);
    // The lines drawn at a width, the last one cut short with "…" when the text goes on.
    QStringList lines(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // Drawn centred in the height the label is given.
    void paintEvent(QPaintEvent* event) override;

private:
    struct Line {
        QString text;
        qsizetype start; // in the whole text
        qreal top;
        qreal height;
    };
    std::vector<Line> fit(int width) const;

    int lines_;
};

// A translucent white rounded rectangle behind its children.
class CardFrame : public QFrame {
    Q_OBJECT
public:
    CardFrame(double radius, double whiteAlpha, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double radius_;
    double alpha_;
};

// The few symbols the window shows, painted since there is no symbol font.
enum class Symbol { waveform, video, network, circleFill, circle, largeCircleFill };
QPixmap symbolPixmap(Symbol symbol, const QColor& colour, int size);

// A symbol followed by a text, both in one colour.
class SymbolLabel : public QWidget {
    Q_OBJECT
public:
    SymbolLabel(Symbol symbol, TextStyle style, QWidget* parent = nullptr);
    void set(const QString& text, Tone tone);
    void setBold(bool bold);
    QString text() const;
    Tone tone() const { return tone_; }

private:
    Symbol symbol_;
    TextStyle style_;
    QLabel* icon_;
    QLabel* label_;
    Tone tone_ = Tone::primary;
    bool toneSet_ = false;
};

// The cyan prominent button style.
QString prominentButtonStyle();
// The tab picker's segments: the checked one in the tint colour.
QString segmentStyle();
// The destructive button style (red text).
QString destructiveButtonStyle();

} // namespace qv::ui
