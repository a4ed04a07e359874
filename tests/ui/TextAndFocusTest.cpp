// The real window on fakes, measured from its rendered pixels: texts that join a right-to-left room
// language with the console's own words keep their written order; every keyboard stop shows that it
// has the focus; disabled buttons stay legible; controls are at the labels' size with room around their
// texts. Pictures of the states go to ui-shots/.

#include "StudioOnFakes.h"
#include "WindowProbes.h"

#include "ui/Cards.h"
#include "ui/FrozenGrid.h"
#include "ui/LinkReadouts.h"
#include "ui/MonitoringPanel.h"

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QDir>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QTextLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <climits>
#include <iostream>
#include <cmath>
#include <map>

namespace qv::ui {
namespace {

const QString arabic = QString::fromUtf8("العربية");
const QString hebrew = QString::fromUtf8("עברית");

QRect inWindow(const QWidget* w, const QWidget* window) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); }

// Columns of a picture where it differs from the same spot without the text.
std::vector<bool> inkColumns(const QImage& shot, const QImage& blank) {
    std::vector<bool> ink(shot.width(), false);
    for (int x = 0; x < shot.width(); ++x)
        for (int y = 0; y < shot.height() && !ink[x]; ++y) {
            const QRgb a = shot.pixel(x, y), b = blank.pixel(x, y);
            ink[x] = std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 60;
        }
    return ink;
}

int firstInk(const std::vector<bool>& ink) {
    for (std::size_t x = 0; x < ink.size(); ++x)
        if (ink[x]) return static_cast<int>(x);
    return INT_MAX;
}

using probe::contrast;

class TextAndFocus : public StudioOnFakes {
protected:
    void shoot(const QString& name) {
        settle();
        QDir().mkpath(QV_SHOTS_DIR);
        view->grab().save(QString(QV_SHOTS_DIR) + "/" + name + ".png");
    }

    // The label as the window draws it showing text instead of its own, for an instant.
    QImage drawnWith(QLabel* label, const QString& text) {
        const QString kept = label->text();
        label->setText(text);
        const QImage shot = view->grab(inWindow(label, view.get())).toImage();
        label->setText(kept);
        return shot;
    }

    void openTab(int tab) {
        view->tabPicker()->button(tab)->click();
        settle();
    }

    // The room of two right-to-left languages, on the card, linked, with an audience.
    void linkedRightToLeftRoom() {
        meeting("Assemblea", R"([{"code":"ar","label":")" + arabic.toStdString() + R"("},{"code":"he","label":")" +
                                 hebrew.toStdString() + R"("}])");
        make();
        goLive();
        view->network().audience().update(AudienceSnapshot{40, {{"floor", 2}, {"ar", 28}, {"he", 5}}});
        settle();
    }
};

// The label that shows name, found among the labels of a panel.
QLabel* labelNaming(QWidget* panel, const QString& name) {
    for (QLabel* l : panel->findChildren<QLabel*>())
        if (l->isVisible() && l->text().contains(name)) return l;
    return nullptr;
}

// A text that begins with a room language's name keeps it on the left, before the console's words, in a
// label whose paragraph reads left to right: the route cards of the link and monitoring panels, the
// audience entries and the external inputs' cards.
TEST_F(TextAndFocus, RightToLeftNamesComeFirstInComposedTexts) {
    linkedRightToLeftRoom();
    struct Place {
        const char* what;
        int tab;
        std::function<QWidget*()> panel;
        bool external;
    };
    const std::vector<Place> places{
        {"link route card", 3, [&] { return view->networkPanel()->standardSection(); }, false},
        {"audience entry", 3, [&] { return static_cast<QWidget*>(view->networkPanel()->audience()); }, false},
        {"monitoring route card", 4, [&] { return view->monitoringPanel()->outputsSection(); }, false},
        {"link external card", 3, [&] { return view->networkPanel()->externalSection(); }, true},
        {"monitoring external card", 4, [&] { return view->monitoringPanel()->externalSection(); }, true},
    };
    for (const bool external : {false, true}) {
        if (external) {
            view->networkPanel()->mainButton()->click(); // the distribution switch is locked while linked
            view->stopInput();
            settle();
            view->setDistribution(true);
            view->network().audience().update(AudienceSnapshot{40, {{"floor", 2}, {"ar", 28}, {"he", 5}}});
            settle();
        }
        for (const Place& place : places) {
            if (place.external != external) continue;
            openTab(place.tab);
            shoot(QString("rtl-%1-tab-%2").arg(external ? "external" : "standard").arg(place.tab + 1));
            for (const QString& name : {arabic, hebrew}) {
                SCOPED_TRACE(std::string(place.what) + " " + name.toStdString());
                QLabel* label = labelNaming(place.panel(), name);
                ASSERT_TRUE(label);
                const QString shown = label->text();
                ASSERT_LT(label->height(), 2 * label->fontMetrics().lineSpacing()) << "one line";
                // The name alone, with whatever closes its run, where the whole text puts it.
                qsizetype end = shown.indexOf(name) + name.size();
                if (end < shown.size() && shown[end] == QChar(0x2069)) ++end;
                const QImage blank = drawnWith(label, {});
                const std::vector<bool> all = inkColumns(drawnWith(label, shown), blank);
                const std::vector<bool> alone = inkColumns(drawnWith(label, shown.left(end)), blank);
                int nameRight = -1, restLeft = INT_MAX, nameColumns = 0, nameShown = 0;
                for (std::size_t x = 0; x < all.size(); ++x) {
                    if (alone[x]) {
                        nameRight = static_cast<int>(x);
                        ++nameColumns;
                        if (all[x]) ++nameShown;
                    } else if (all[x]) {
                        restLeft = std::min(restLeft, static_cast<int>(x));
                    }
                }
                ASSERT_GT(nameColumns, 10);
                ASSERT_LT(restLeft, INT_MAX);
                EXPECT_GE(nameShown * 10, nameColumns * 9) << "the name moved when the words were added";
                EXPECT_LT(nameRight, restLeft) << "the name's glyphs end at " << nameRight
                                               << " but the words start at " << restLeft;
                EXPECT_LT(firstInk(all), 6) << "the text starts at the label's left edge";
            }
        }
    }
}

// In the matrix, a language cell's name and the line under it start at one leading edge, the left; so
// does the name in its row of the inputs tab.
TEST_F(TextAndFocus, RightToLeftNamesKeepTheLeadingEdgeOfTheirCells) {
    linkedRightToLeftRoom();
    openTab(1);
    shoot("rtl-matrix");
    ASSERT_GE(view->outputsPanel()->rows().size(), 2u);
    FrozenGrid* grid = view->outputsPanel()->matrix();
    for (const MatrixRow& row : view->outputsPanel()->rows()) {
        SCOPED_TRACE(row.language->text().toStdString());
        // Scrolled until the whole cell is in view.
        const QWidget* cell = row.language->parentWidget();
        QScrollBar* bar = grid->verticalScrollBar();
        auto shown = [&] {
            return QRect(grid->mapTo(view.get(), grid->columnArea().topLeft()), grid->columnArea().size())
                .contains(inWindow(cell, view.get()));
        };
        for (int v = 0; v <= bar->maximum() && !shown(); v += 4) bar->setValue(v);
        ASSERT_TRUE(shown());
        const int nameLeft = firstInk(inkColumns(drawnWith(row.language, row.language->text()),
                                                 drawnWith(row.language, {}))) +
                             inWindow(row.language, view.get()).left();
        const int subtitleLeft = firstInk(inkColumns(drawnWith(row.autofloor, row.autofloor->text()),
                                                     drawnWith(row.autofloor, {}))) +
                                 inWindow(row.autofloor, view.get()).left();
        EXPECT_LE(std::abs(nameLeft - subtitleLeft), 3) << nameLeft << " vs " << subtitleLeft;
    }
    view->networkPanel()->mainButton()->click();
    view->stopInput();
    settle();
    view->setDistribution(true);
    openTab(0);
    shoot("rtl-inputs-external");
    ASSERT_EQ(view->inputsPanel()->rows().size(), 2u);
    for (LanguageRow* row : view->inputsPanel()->rows()) {
        SCOPED_TRACE(row->label()->text().toStdString());
        EXPECT_LT(firstInk(inkColumns(drawnWith(row->label(), row->label()->text()), drawnWith(row->label(), {}))), 6);
    }
}

// Every stop that Tab reaches paints differently with the focus than without it: the entry card, then the
// admitted window on each tab.
TEST_F(TextAndFocus, EveryKeyboardStopShowsItsFocus) {
    make();
    QApplication::setActiveWindow(view.get());
    QTest::keyClicks(view->entryCard()->field(), "abc-1");
    settle();
    auto checkStops = [&](const QString& state) {
        SCOPED_TRACE(state.toStdString());
        // The stops, as Tab visits them from the window's first.
        std::vector<QWidget*> stops;
        for (int i = 0; i < 80; ++i) {
            QWidget* from = QApplication::focusWidget() ? QApplication::focusWidget() : view.get();
            QTest::keyClick(from, Qt::Key_Tab);
            QWidget* now = QApplication::focusWidget();
            ASSERT_TRUE(now);
            if (!stops.empty() && now == stops.front()) break;
            stops.push_back(now);
        }
        ASSERT_FALSE(stops.empty());
        for (QWidget* stop : stops) {
            const QString name = stop->objectName().isEmpty() ? QString(stop->metaObject()->className()) +
                                                                     " \"" + stop->property("text").toString() + "\""
                                                               : stop->objectName();
            SCOPED_TRACE(name.toStdString());
            for (QWidget* a = stop->parentWidget(); a; a = a->parentWidget())
                if (auto* area = qobject_cast<QScrollArea*>(a)) area->ensureWidgetVisible(stop);
            const QRect around = inWindow(stop, view.get()).adjusted(-6, -6, 6, 6) & view->rect();
            stop->clearFocus();
            const QImage without = view->grab(around).toImage();
            stop->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(stop->hasFocus());
            const QImage with = view->grab(around).toImage();
            int changed = 0;
            for (int y = 0; y < with.height(); ++y)
                for (int x = 0; x < with.width(); ++x) {
                    const QRgb a = with.pixel(x, y), b = without.pixel(x, y);
                    if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                            std::abs(qBlue(a) - qBlue(b)) > 90)
                        ++changed;
                }
            // A ring all round even a small control changes well over a hundred pixels.
            EXPECT_GT(changed, 100) << "changed pixels: " << changed;
        }
    };
    checkStops("entry");
    view->entryCard()->enterButton()->setFocus(Qt::TabFocusReason);
    shoot("focus-entry-enter");
    view->entryCard()->enterButton()->click();
    settle();
    ASSERT_TRUE(view->navigation().admitted());
    for (int tab = 0; tab < static_cast<int>(tabNames().size()); ++tab) {
        openTab(tab);
        checkStops(QString("tab %1").arg(tab + 1));
    }
    openTab(0);
    view->tabPicker()->button(0)->setFocus(Qt::TabFocusReason);
    shoot("focus-tab-picker");
    view->inputsPanel()->setFocus(Qt::TabFocusReason);
    shoot("focus-inputs-page");
    view->inputsPanel()->clipButton()->setFocus(Qt::TabFocusReason);
    view->inputsPanel()->ensureWidgetVisible(view->inputsPanel()->clipButton());
    shoot("focus-no-clip");
}

// A room of 32 languages, each named in its own script, as the platform sends their labels.
struct NamedLanguage {
    const char* code;
    const char* label;
    const char* script;
};
const NamedLanguage worldLanguages[] = {
    {"it", "Italiano", "Latin"},        {"en", "English", "Latin"},         {"fr", "Français", "Latin"},
    {"pl", "Polski · łączność", "Latin"}, {"ro", "Română · știri", "Latin"}, {"vi", "Tiếng Việt", "Latin"},
    {"tr", "Türkçe", "Latin"},          {"ru", "Русский", "Cyrillic"},      {"uk", "Українська", "Cyrillic"},
    {"el", "Ελληνικά", "Greek"},        {"hy", "Հայերեն", "Armenian"},      {"ka", "ქართული", "Georgian"},
    {"ar", "العربية", "Arabic"},         {"fa", "فارسی", "Arabic"},           {"ur", "اردو", "Arabic"},
    {"he", "עברית", "Hebrew"},          {"hi", "हिन्दी", "Devanagari"},       {"bn", "বাংলা", "Bengali"},
    {"ta", "தமிழ்", "Tamil"},            {"te", "తెలుగు", "Telugu"},          {"gu", "ગુજરાતી", "Gujarati"},
    {"pa", "ਪੰਜਾਬੀ", "Gurmukhi"},        {"th", "ภาษาไทย", "Thai"},         {"lo", "ພາສາລາວ", "Lao"},
    {"km", "ភាសាខ្មែរ", "Khmer"},         {"my", "မြန်မာဘာသာ", "Myanmar"},     {"am", "አማርኛ", "Ethiopic"},
    {"si", "සිංහල", "Sinhala"},          {"zh", "中文（普通话）", "Han"},     {"ja", "日本語・にほんご", "Han and kana"},
    {"ko", "한국어", "Hangul"},          {"mn", "Монгол хэл", "Cyrillic"},
};

// The characters of text that font, with the fallbacks Qt takes for it, draws as an empty box (glyph 0);
// the whole text when only the text shaped together comes out with a box.
QString boxesIn(const QString& text, const QFont& font) {
    auto boxes = [&font](const QString& part) {
        QTextLayout layout(part, font);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) line.setLineWidth(1e6);
        layout.endLayout();
        int n = 0;
        for (const QGlyphRun& run : layout.glyphRuns())
            for (quint32 glyph : run.glyphIndexes()) n += glyph == 0 ? 1 : 0;
        return n;
    };
    if (boxes(text) == 0) return {};
    QString missing;
    for (const char32_t c : text.toUcs4()) {
        const QString one = QString::fromUcs4(&c, 1);
        if (boxes(one) > 0) missing += one;
    }
    return missing.isEmpty() ? text : missing;
}

// Every language name the room sends has a glyph for each of its characters, in each place the window
// names the languages: the matrix, the return cards and the audience of the link and monitoring tabs.
TEST_F(TextAndFocus, EveryLanguageNameIsDrawnInItsOwnScript) {
    for (const char* family : {"Noto Sans Thai", "Noto Sans CJK KR"})
        if (!QFontDatabase::families().contains(family))
            GTEST_SKIP() << family << " is not installed: scripts/setup installs the fonts of the world's scripts";
    // The probe sees an empty box: a private-use character no font draws.
    ASSERT_EQ(boxesIn(QString::fromUtf8("Sala \uE000"), textFont(TextStyle::headline)), QString(QChar(0xE000)));

    std::string json = "[";
    AudienceSnapshot audience{64, {{"floor", 0}}};
    for (const NamedLanguage& l : worldLanguages) {
        if (json.size() > 1) json += ",";
        json += std::string(R"({"code":")") + l.code + R"(","label":")" + l.label + R"("})";
        audience.byLanguage[l.code] = 2;
    }
    meeting("Assemblea", json + "]");
    make();
    view->resize(1000, 800);
    goLive();
    view->network().audience().update(audience);
    settle();

    struct Place {
        const char* what;
        int tab;
        std::function<std::vector<QLabel*>()> labels;
    };
    auto titles = [](const std::vector<RouteCard*>& cards) {
        std::vector<QLabel*> out;
        for (RouteCard* card : cards) out.push_back(card->title());
        return out;
    };
    const Place places[] = {
        {"matrix", 1,
         [&] {
             std::vector<QLabel*> out;
             for (const MatrixRow& row : view->outputsPanel()->rows()) out.push_back(row.language);
             return out;
         }},
        {"link return cards", 3, [&] { return titles(view->networkPanel()->routeCards()); }},
        {"link audience", 3, [&] { return view->networkPanel()->audience()->cells(); }},
        {"monitoring return cards", 4, [&] { return titles(view->monitoringPanel()->routeCards()); }},
        {"monitoring audience", 4, [&] { return view->monitoringPanel()->audience()->cells(); }},
    };
    std::map<std::string, int> scripts; // script → names checked
    int checked = 0;
    for (const Place& place : places) {
        SCOPED_TRACE(place.what);
        openTab(place.tab);
        const std::vector<QLabel*> labels = place.labels();
        EXPECT_GE(labels.size(), std::size(worldLanguages));
        for (QLabel* label : labels) {
            // What is drawn: an audience line or a matrix name may be cut short.
            QString shown = label->text();
            if (auto* cell = dynamic_cast<AudienceCell*>(label)) shown = cell->shownText();
            if (auto* capped = dynamic_cast<CappedLabel*>(label))
                shown = capped->lines(capped->contentsRect().width()).join(' ');
            EXPECT_EQ(boxesIn(shown, label->font()), QString()) << shown.toStdString();
            for (const NamedLanguage& l : worldLanguages)
                if (shown.contains(QString::fromUtf8(l.label))) ++scripts[l.script];
            ++checked;
        }
        shoot(QString("glyphs-%1").arg(QString(place.what).replace(' ', '-')));
    }
    for (const NamedLanguage& l : worldLanguages) EXPECT_GT(scripts[l.script], 0) << l.script;
    std::printf("figures glyphs: %d labels in %zu scripts checked, no empty box\n", checked, scripts.size());
}

// Disabled buttons, as drawn: their text against their own face at 3 : 1 or more.
TEST_F(TextAndFocus, DisabledButtonsStayLegible) {
    make();
    std::map<std::string, double> worst;
    auto measure = [&](const QString& state) {
        settle();
        for (QPushButton* b : view->findChildren<QPushButton*>()) {
            if (!b->isVisible() || b->isEnabled() || b->text().isEmpty()) continue;
            // Only what is drawn whole: a row of the matrix scrolled under its header shows no button.
            if (b->visibleRegion() != QRegion(b->rect())) continue;
            const QImage shot = view->grab(inWindow(b, view.get()).adjusted(3, 3, -3, -3)).toImage();
            std::map<QRgb, int> counts;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x) ++counts[shot.pixel(x, y)];
            const QRgb face = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                                  return a.second < b.second;
                              })->first;
            double best = 1;
            for (const auto& [pixel, n] : counts) best = std::max(best, contrast(pixel, face));
            const std::string key = (state + " · " + b->text()).toStdString();
            worst[key] = best;
            EXPECT_GE(best, 3.0) << key;
        }
    };
    measure("entry");
    QTest::keyClicks(view->entryCard()->field(), "abc-1");
    settle();
    view->entryCard()->enterButton()->click();
    settle();
    for (int tab = 0; tab < static_cast<int>(tabNames().size()); ++tab) {
        openTab(tab);
        measure(tabNames()[tab]);
    }
    openTab(0);
    shoot("disabled-buttons-inputs");
    openTab(1);
    shoot("disabled-buttons-outputs");
    EXPECT_TRUE(worst.count("Ingressi audio · Ferma test"));
    EXPECT_TRUE(worst.count("Collegamento · Collega sala"));
    EXPECT_TRUE(worst.count("Uscite audio · 1 s"));
    for (const auto& [key, c] : worst) std::cout << "contrast " << key << ": " << c << "\n";
}

// Fields, pickers, buttons and the tab picker at the size of the labels beside them, and every button's
// text clear of its edges.
TEST_F(TextAndFocus, ControlsMatchTheLabelsAndKeepTheirTextsInside) {
    make();
    readyToLink();
    const double body = textFont(TextStyle::body).pointSizeF();
    for (int tab = 0; tab < static_cast<int>(tabNames().size()); ++tab) {
        openTab(tab);
        SCOPED_TRACE(tabNames()[tab].toStdString());
        for (QWidget* w : view->findChildren<QWidget*>()) {
            if (!w->isVisible()) continue;
            const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                                 qobject_cast<QLineEdit*>(w);
            if (!control || w->property("qvOwnFocusRing").toBool()) continue;
            const QString text = w->property("text").toString();
            SCOPED_TRACE(text.toStdString());
            EXPECT_EQ(w->font().pointSizeF(), body);
            // A link drawn as bare text has no edges to keep clear of.
            const bool bare = w->styleSheet().contains("border: none");
            if ((qobject_cast<QPushButton*>(w) || qobject_cast<QToolButton*>(w)) && !bare) {
                const int room = w->width() - w->fontMetrics().horizontalAdvance(text);
                EXPECT_GE(room, 2 * 10) << "width " << w->width();
            }
        }
    }
    openTab(0); // capture running: "Ferma ingresso"

    shoot("buttons-inputs");
}

} // namespace
} // namespace qv::ui
