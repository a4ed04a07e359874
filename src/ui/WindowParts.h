#pragma once

#include "ui/StudioSnapshot.h"
#include "ui/UiKit.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>

#include <optional>

namespace qv::ui {

// The application's logo, loaded at most once; none when the file is missing or not an image.
const std::optional<QPixmap>& appLogo(const QString& path);

// The window's title in at most two lines: a longer one ends in "…", and its whole text is the tooltip and
// the spoken name.
class HeaderTitle : public CappedLabel {
    Q_OBJECT
public:
    static constexpr int maxLines = 2;
    explicit HeaderTitle(QWidget* parent = nullptr);
    void setTitle(const QString& title);
    // Keeps the height of this many lines however few the text takes, so what lies below stays put.
    void setReservedLines(int lines);

    int heightForWidth(int width) const override;

private:
    int reserved_ = 1;
};

// Logo and title, version line, link badge and "Cambia sala".
class HeaderView : public QWidget {
    Q_OBJECT
public:
    HeaderView(StudioActions& actions, const std::optional<QPixmap>& logo, QWidget* parent = nullptr);
    void sync(const StudioSnapshot& s);

    HeaderTitle* title() const { return title_; }
    SymbolLabel* badge() const { return badge_; }
    QPushButton* changeRoom() const { return changeRoom_; }
    bool hasLogo() const { return logo_ != nullptr; }

private:
    QLabel* logo_ = nullptr;
    HeaderTitle* title_;
    SymbolLabel* badge_;
    QPushButton* changeRoom_;
    QWidget* rightHost_ = nullptr;
    int badgeWidth_ = 0;
};

// The card that admits a room from its meeting code.
class EntryCard : public CardFrame {
    Q_OBJECT
public:
    EntryCard(StudioActions& actions, QWidget* parent = nullptr);
    void sync(const StudioSnapshot& s);

    QLineEdit* field() const { return field_; }
    QPushButton* enterButton() const { return enter_; }
    QProgressBar* spinner() const { return spinner_; }
    QLabel* message() const { return message_; }
    QScrollArea* scrollArea() const { return scroll_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitScrollBar();

    QScrollArea* scroll_;
    QWidget* content_;
    QLineEdit* field_;
    QPushButton* enter_;
    QProgressBar* spinner_;
    QLabel* message_;
};

// "Audio acquisito"/"Audio fermo" and "Video acquisito"/"Video fermo".
class StatusRow : public QWidget {
    Q_OBJECT
public:
    explicit StatusRow(QWidget* parent = nullptr);
    void sync(const StudioSnapshot& s);
    SymbolLabel* audio() const { return audio_; }
    SymbolLabel* video() const { return video_; }

private:
    SymbolLabel* audio_;
    SymbolLabel* video_;
};

} // namespace qv::ui
