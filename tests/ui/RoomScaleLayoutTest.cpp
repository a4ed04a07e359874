// A large event's room on the real window (Qt offscreen): 32 languages whose labels run from 41 to 60
// characters in six scripts, an audience of 57. The returns stay within reach under the audience, the
// output matrix keeps two whole rows in view, is crossed from the keyboard as one stop and keeps the wheel
// to itself, and its marks stay legible while the link is live. Pictures of the states go to ui-shots/.

#include "StudioOnFakes.h"
#include "WindowProbes.h"

#include "ui/Cards.h"
#include "ui/FrozenGrid.h"
#include "ui/LinkReadouts.h"
#include "ui/MonitoringPanel.h"

#include <QAccessible>
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QWheelEvent>

#include <cmath>
#include <cstdio>
#include <map>

inline void PrintTo(const QSize& s, std::ostream* os) { *os << s.width() << "×" << s.height(); }

namespace qv::ui {
namespace {

// Labels of 41 to 60 characters: Latin, Arabic, Persian, Hebrew, Chinese and Cyrillic.
std::vector<QString> eventLabels() {
    const QString names[] = {
        "Italiano con interpretazione simultanea dalla cabina principale della sala plenaria",
        "العربية الفصحى المعاصرة للمؤتمرات الدولية والترجمة الفورية في القاعة الكبرى",
        "فارسی برای ترجمه همزمان در نشست عمومی و جلسات جانبی همایش بین‌المللی امروز",
        "עברית לתרגום סימולטני במליאה ובמושבים הצדדיים של הכנס הבינלאומי השנתי הגדול",
        "中文普通话同声传译频道国际会议和大型活动现场直播服务听众席位专用接收设备后台工作人员技术支持团队翻译",
        "Русский язык синхронного перевода для международной конференции и пленарного заседания",
    };
    std::vector<QString> labels;
    for (int i = 0; i < 32; ++i) {
        const int length = 41 + (i * 7) % 20; // 41 … 60
        labels.push_back((QString::number(i + 1) + " " + names[i % 6]).left(length).trimmed());
    }
    return labels;
}

std::string eventLanguagesJson() {
    std::string json = "[";
    const std::vector<QString> labels = eventLabels();
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i) json += ",";
        json += R"({"code":"e)" + std::to_string(i) + R"(","label":")" + labels[i].toStdString() + R"("})";
    }
    return json + "]";
}

// 57 listeners: 3 on the floor, the rest over the languages.
AudienceSnapshot audienceOf57() {
    AudienceSnapshot a{57, {{"floor", 3}}};
    int left = 54;
    for (int i = 0; i < 32 && left > 0; ++i) {
        const int n = std::min(left, i % 4 == 0 ? 5 : 1);
        a.byLanguage["e" + std::to_string(i)] = n;
        left -= n;
    }
    return a;
}

using probe::contrast;
using probe::inWindow;
using probe::withinHeight;

// The lines a wrapped label breaks its shown text into at its width.
QStringList wrappedLines(const QLabel* label) {
    QTextLayout layout(label->text(), label->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(label->contentsRect().width());
        lines << label->text().mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

class RoomScale : public StudioOnFakes {
protected:
    RoomScale() { meeting("Conferenza internazionale sull’interpretazione simultanea", eventLanguagesJson()); }

    void open(QSize size) {
        make();
        admit();
        view->resize(size);
        choose(view->outputsPanel()->cardPicker(), 1); // eight channels
        settle();
        ASSERT_EQ(view->size(), size);
        size_ = size;
    }
    void linkWithAudience() {
        goLive();
        view->network().audience().update(audienceOf57());
        settle();
    }
    void select(int tab) {
        view->tabPicker()->button(tab)->click();
        settle();
    }
    QString name(const QString& state) const {
        return QString("room-scale-%1x%2-%3").arg(size_.width()).arg(size_.height()).arg(state);
    }
    void save(const QString& state) const {
        QDir().mkpath(QV_SHOTS_DIR);
        view->grab().save(QString(QV_SHOTS_DIR) + "/" + name(state) + ".png");
    }

    FrozenGrid* grid() const { return view->outputsPanel()->matrix(); }
    QScrollArea* outputsPage() const { return view->outputsPanel()->findChild<QScrollArea*>("OutputsScroll"); }
    const std::vector<MatrixRow>& rows() const { return view->outputsPanel()->rows(); }
    QRect inView(const QWidget* w) const { return inWindow(w, view.get()); }
    bool wholeRow(const MatrixRow& row) const { return probe::MatrixOnScreen{view.get()}.whole(row); }
    int wholeRows() const { return probe::MatrixOnScreen{view.get()}.wholeRows(); }
    // The matrix tab with the page brought to the matrix and the matrix at its start.
    void matrixInView() {
        select(1);
        grid()->verticalScrollBar()->setValue(0);
        grid()->horizontalScrollBar()->setValue(0);
        outputsPage()->ensureWidgetVisible(grid(), 0, 0);
        settle();
    }
    // One notch of the wheel over the matrix, delivered as the application delivers the platform's: to the
    // widget under the pointer, then to its parents in turn until one accepts it.
    bool turnWheel(int notches, qint64 at, Qt::ScrollPhase phase = Qt::NoScrollPhase, QWidget* over = nullptr) {
        QWidget* target = over ? over : grid()->viewport();
        QPointF point(target->width() / 2.0, target->height() / 2.0);
        bool accepted = false;
        for (QWidget* w = target; w && !accepted; w = w->isWindow() ? nullptr : w->parentWidget()) {
            QWheelEvent wheel(point, target->mapToGlobal(QPointF(target->width() / 2.0, target->height() / 2.0)),
                              QPoint(), QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier, phase, false);
            wheel.setTimestamp(static_cast<quint64>(at));
            wheel.setAccepted(true); // handlers that do not take it ignore it
            // Taken when handled and accepted: a scrolling area's frame passes it on unhandled.
            accepted = QApplication::sendEvent(w, &wheel) && wheel.isAccepted();
            point += w->pos();
        }
        settle();
        return accepted;
    }

    QSize size_;
};

// The first return card of "Collegamento" and "Monitoraggio" begins within one view's height of the top of
// the list that scrolls under the link's controls; the audience above it keeps one line per language,
// its count beside its label.
class RoomScaleSizes : public RoomScale, public ::testing::WithParamInterface<QSize> {};

TEST_P(RoomScaleSizes, TheReturnsBeginWithinOneViewOfTheListTop) {
    open(GetParam());
    linkWithAudience();
    struct Page {
        int tab;
        const char* scroll;
        AudienceReadout* audience;
        std::function<const std::vector<RouteCard*>&()> cards;
    };
    const Page pages[] = {
        {3, "NetworkScroll", view->networkPanel()->audience(), [&]() -> auto& { return view->networkPanel()->routeCards(); }},
        {4, "MonitoringScroll", view->monitoringPanel()->audience(),
         [&]() -> auto& { return view->monitoringPanel()->routeCards(); }},
    };
    for (const Page& page : pages) {
        SCOPED_TRACE(page.scroll);
        select(page.tab);
        auto* list = view->tabs()->currentWidget()->findChild<QScrollArea*>(page.scroll);
        ASSERT_TRUE(list);
        list->verticalScrollBar()->setValue(0);
        settle();
        ASSERT_FALSE(page.cards().empty());
        const int offset = page.cards().front()->mapTo(list->widget(), QPoint(0, 0)).y();
        const int viewHeight = list->viewport()->height();
        std::printf("figures %s: first return card at %d px of the list, view %d px (%.2f views)\n",
                    qPrintable(name(page.scroll)), offset, viewHeight, double(offset) / viewHeight);
        EXPECT_LE(offset, viewHeight);
        save(QString(page.scroll) + "-top");
        page.audience->grab().scaled(page.audience->size() * 2).save(QString(QV_SHOTS_DIR) + "/" +
                                                                       name(QString(page.scroll) + "-audience-x2") + ".png");

        // Every language has its line, label and count together; one line each, a row's cells at one height.
        const std::vector<QLabel*> cells = page.audience->cells();
        ASSERT_EQ(cells.size(), 33u); // the floor and 32 languages
        const std::vector<QString> labels = eventLabels();
        const AudienceSnapshot audience = audienceOf57();
        std::map<int, int> rowTops; // cell's top in the readout → cells at it
        for (std::size_t i = 1; i < cells.size(); ++i) {
            QLabel* cell = cells[i];
            const auto it = audience.byLanguage.find("e" + std::to_string(i - 1));
            const QString full = labels[i - 1] + ": " + QString::number(it == audience.byLanguage.end() ? 0 : it->second);
            SCOPED_TRACE(full.toStdString());
            EXPECT_EQ(cell->toolTip(), full);
            QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(cell);
            ASSERT_TRUE(spoken);
            EXPECT_EQ(spoken->text(QAccessible::Name), full);
            EXPECT_LT(cell->height(), 2 * cell->fontMetrics().lineSpacing()) << "one line";
            // What is drawn ends with the count, after the label or its elided start.
            const QString shown = static_cast<AudienceCell*>(cell)->shownText();
            EXPECT_TRUE(shown.endsWith(full.mid(full.lastIndexOf(':')))) << shown.toStdString();
            EXPECT_LE(cell->fontMetrics().horizontalAdvance(shown), cell->contentsRect().width());
        }
        for (QLabel* cell : cells) ++rowTops[cell->mapTo(page.audience, QPoint(0, 0)).y()];
        const int columns = page.audience->columns();
        EXPECT_GE(columns, 4);
        // Each row's cells start at one height: as many distinct tops as rows, each full but the last.
        ASSERT_EQ(rowTops.size(), (cells.size() + columns - 1) / columns);
        for (auto it = rowTops.begin(); std::next(it) != rowTops.end(); ++it)
            EXPECT_EQ(it->second, columns) << "cells starting at " << it->first;
        // Past the first rows the languages scroll inside the box, down to the last one.
        QScrollArea* languages = page.audience->languagesArea();
        languages->ensureWidgetVisible(cells.back(), 0, 0);
        settle();
        const QRect shownLanguages(languages->viewport()->mapTo(view.get(), QPoint(0, 0)), languages->viewport()->size());
        EXPECT_TRUE(shownLanguages.contains(inView(cells.back())));
        save(QString(page.scroll) + "-languages-end");
        languages->verticalScrollBar()->setValue(0);
    }

    // A monitoring card's output ("OUT 3", "NO OUT") is never broken across two lines, nor left alone at the
    // start of one.
    select(4);
    int noOut = 0, wrapped = 0;
    for (RouteCard* card : view->monitoringPanel()->routeCards()) {
        const QStringList lines = wrappedLines(card->title());
        SCOPED_TRACE(card->title()->text().toStdString());
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            const QString end = lines[i].trimmed(), next = lines[i + 1].trimmed();
            EXPECT_FALSE(end.endsWith("NO") && next.startsWith("OUT")) << lines.join(" | ").toStdString();
            EXPECT_FALSE(end.endsWith("OUT") && next.front().isDigit()) << lines.join(" | ").toStdString();
            EXPECT_FALSE(next.startsWith("OUT") || next.startsWith("NO")) << lines.join(" | ").toStdString();
        }
        noOut += card->title()->text().contains("NO") ? 1 : 0;
        wrapped += lines.size() > 1 ? 1 : 0;
    }
    EXPECT_GT(noOut, 0);
    std::printf("figures %s: %d of %zu monitoring titles on more than one line\n", qPrintable(name("titles")), wrapped,
                view->monitoringPanel()->routeCards().size());
}

INSTANTIATE_TEST_SUITE_P(RoomScale, RoomScaleSizes,
                         ::testing::Values(QSize(860, 720), QSize(1000, 800), QSize(1600, 1000)),
                         [](const ::testing::TestParamInfo<QSize>& info) {
                             return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });

// Two whole rows under the frozen header wherever the matrix is scrolled, with the page at its top (as the
// tab opens) and with the page brought to the matrix: set from the scroll bar at a table of positions, and
// turned there notch by notch with the wheel, down and back up.
TEST_F(RoomScale, TheMatrixShowsTwoWholeRowsAtEveryScrollPosition) {
    open({860, 720});
    struct Placement {
        const char* what;
        bool toMatrix;
    } placements[] = {{"page at its top", false}, {"page at the matrix", true}};
    for (const Placement& placement : placements) {
        SCOPED_TRACE(placement.what);
        select(1);
        QScrollBar* down = grid()->verticalScrollBar();
        QScrollBar* page = outputsPage()->verticalScrollBar();
        down->setValue(0);
        page->setValue(0);
        if (placement.toMatrix) outputsPage()->ensureWidgetVisible(grid(), 0, 0);
        settle();
        ASSERT_GT(down->maximum(), 0);
        const int pageAt = page->value(), max = down->maximum();
        int fewest = INT_MAX;
        auto count = [&](const std::string& where) {
            EXPECT_GE(wholeRows(), 2) << where << ", matrix at " << down->value();
            EXPECT_EQ(page->value(), pageAt) << where;
            fewest = std::min(fewest, wholeRows());
        };
        for (int at : {0, 1, 30, 59, 60, 119, 120, 237, 400, max / 3, max / 2, max - 237, max - 60, max - 1, max}) {
            down->setValue(at);
            settle();
            count("set to " + std::to_string(at));
        }
        down->setValue(0);
        settle();
        qint64 t = 1000;
        int notches = 0;
        for (int guard = 0; guard < 200 && down->value() < max; ++guard, ++notches) {
            turnWheel(1, t += 2000);
            count("notch " + std::to_string(notches));
        }
        EXPECT_EQ(down->value(), max);
        while (down->value() > 0) {
            turnWheel(-1, t += 2000);
            count("notch up");
        }
        std::printf("figures matrix 860x720, %s (page at %d px): rows band %d px, fewest whole rows %d, %d notches "
                    "from top to bottom\n",
                    placement.what, pageAt, probe::MatrixOnScreen{view.get()}.rowsBand().height(), fewest, notches);
        save(placement.toMatrix ? "matrix" : "matrix-page-top");
    }
}

// The matrix is one stop of Tab, between the card picker and "Salva configurazione"; inside it the arrow
// keys move between its cells, Space works the focused one, and Tab comes back to the cell last used.
TEST_F(RoomScale, TheMatrixIsOneTabStopCrossedWithTheArrows) {
    open({1000, 800});
    matrixInView();
    QApplication::setActiveWindow(view.get());
    OutputsPanel* panel = view->outputsPanel();
    auto focused = [] { return QApplication::focusWidget(); };
    auto press = [&](int key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(focused(), static_cast<Qt::Key>(key), modifiers);
        settle();
    };

    panel->cardPicker()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Tab);
    ASSERT_TRUE(grid()->isAncestorOf(focused()))
        << focused()->metaObject()->className() << " " << focused()->objectName().toStdString() << " "
        << focused()->property("text").toString().toStdString();
    EXPECT_EQ(focused(), rows()[0].noOut);
    press(Qt::Key_Tab);
    EXPECT_EQ(focused(), panel->saveButton());
    press(Qt::Key_Backtab);
    EXPECT_EQ(focused(), rows()[0].noOut);
    press(Qt::Key_Backtab);
    EXPECT_EQ(focused(), panel->cardPicker());
    press(Qt::Key_Backtab);
    QWidget* before = focused();
    EXPECT_TRUE(before == panel || panel->isAncestorOf(before)) << before->metaObject()->className();
    EXPECT_FALSE(grid()->isAncestorOf(before));
    std::printf("figures tab order: %s → card picker → matrix → Salva configurazione\n",
                qPrintable(before->objectName().isEmpty() ? before->metaObject()->className() : before->objectName()));

    // Arrows, from the first row's NO OUT cell, the row on OUT 1 so that its test button works.
    rows()[0].channels[0]->click();
    rows()[0].noOut->setFocus(Qt::TabFocusReason);
    settle();
    struct Step {
        int key;
        std::size_t row;
        int column; // 0 NO OUT, 1 … 8 the channels, 9 the test button
    } steps[] = {{Qt::Key_Right, 0, 1}, {Qt::Key_Right, 0, 2}, {Qt::Key_Down, 1, 2}, {Qt::Key_Down, 2, 2},
                 {Qt::Key_Left, 2, 1},  {Qt::Key_Up, 1, 1},    {Qt::Key_Left, 1, 0}, {Qt::Key_Left, 1, 0},
                 {Qt::Key_Up, 0, 0},    {Qt::Key_Up, 0, 0}};
    auto cellAt = [&](std::size_t row, int column) -> QWidget* {
        if (column == 0) return rows()[row].noOut;
        if (column == 9) return rows()[row].test;
        return rows()[row].channels[column - 1];
    };
    for (const Step& s : steps) {
        press(s.key);
        EXPECT_EQ(focused(), cellAt(s.row, s.column)) << "after key " << s.key << " expected " << s.row << ","
                                                       << s.column;
    }
    for (int i = 0; i < 12; ++i) press(Qt::Key_Right);
    EXPECT_EQ(focused(), rows()[0].test); // the row's last stop
    press(Qt::Key_Left);
    EXPECT_EQ(focused(), rows()[0].channels[7]);

    // Space on a channel assigns it, as a click does.
    ASSERT_FALSE(rows()[0].channels[7]->selected());
    press(Qt::Key_Space);
    EXPECT_TRUE(rows()[0].channels[7]->selected());
    EXPECT_EQ(console->config().routes[0].channel, 8);

    // Far down with the keyboard: the focused row comes in whole.
    for (int i = 0; i < 40; ++i) press(Qt::Key_Down);
    EXPECT_EQ(focused(), rows()[40].channels[7]) << focused()->accessibleName().toStdString();
    EXPECT_TRUE(wholeRow(rows()[40]));
    save("matrix-arrows-far");

    // Tab leaves the matrix and comes back to that cell.
    press(Qt::Key_Tab);
    EXPECT_EQ(focused(), panel->saveButton());
    press(Qt::Key_Backtab);
    EXPECT_EQ(focused(), rows()[40].channels[7]);

    // Each crossing is counted once in the window's Tab order.
    int matrixStops = 0;
    panel->cardPicker()->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 6; ++i) {
        press(Qt::Key_Tab);
        matrixStops += grid()->isAncestorOf(focused()) ? 1 : 0;
    }
    EXPECT_EQ(matrixStops, 1);
}

// The language column takes the width the window leaves free: wider maximised than at 1000 × 800, with the
// labels on fewer lines.
TEST_F(RoomScale, TheLanguageColumnTakesTheFreeWidth) {
    struct Figure {
        QSize size;
        int column = 0;
        int lines = 0;
        int rightGap = 0;
    };
    std::vector<Figure> figures{{{860, 720}}, {{1000, 800}}, {{1600, 1000}}};
    open({860, 720});
    for (Figure& f : figures) {
        view->resize(f.size);
        settle();
        size_ = f.size;
        matrixInView();
        const QLabel* label = rows()[4].language; // a 60-character Chinese label
        f.column = label->parentWidget()->width();
        f.lines = label->height() / label->fontMetrics().lineSpacing();
        const QWidget* last = rows()[0].test;
        f.rightGap = grid()->viewport()->width() - (last->mapTo(grid()->viewport(), QPoint(last->width(), 0)).x());
        std::printf("figures matrix %dx%d: language column %d px, label of row 5 on %d lines, %d px free right "
                    "of the last column\n",
                    f.size.width(), f.size.height(), f.column, f.lines, f.rightGap);
        save("matrix-width");
    }
    EXPECT_GT(figures[2].column, figures[1].column + 200);
    EXPECT_LT(figures[2].lines, figures[1].lines);
    EXPECT_GE(figures[1].column, 220);
    EXPECT_LT(figures[2].rightGap, 60);
}

// The wheel over the matrix, or over the audience's languages, scrolls that area while it can still move;
// once it stops at an end, the rest of the same turn stays with it instead of scrolling the page; a new
// turn at that end scrolls the page.
TEST_F(RoomScale, TheWheelStaysWithTheInnerAreaThroughOneTurn) {
    open({860, 720});
    linkWithAudience(); // the matrix is locked, and still scrolls
    struct Area {
        const char* what;
        int tab;
        std::function<QAbstractScrollArea*()> inner;
        const char* page;
    };
    const Area areas[] = {
        {"matrix", 1, [&]() -> QAbstractScrollArea* { return grid(); }, "OutputsScroll"},
        {"audience", 3, [&]() -> QAbstractScrollArea* { return view->networkPanel()->audience()->languagesArea(); },
         "NetworkScroll"},
    };
    struct Kind {
        const char* what;
        bool phases;
    } kinds[] = {{"a mouse wheel", false}, {"a touchpad with scroll phases", true}};
    qint64 t = 10'000;
    for (const Area& area : areas) {
        view->tabPicker()->button(area.tab)->click();
        settle();
        QAbstractScrollArea* inner = area.inner();
        auto* outer = view->tabs()->currentWidget()->findChild<QScrollArea*>(area.page);
        ASSERT_TRUE(outer);
        QScrollBar* own = inner->verticalScrollBar();
        QScrollBar* page = outer->verticalScrollBar();
        ASSERT_GT(own->maximum(), 0) << area.what;
        // Room for the page to move both ways, the area still in view.
        auto placePage = [&] {
            outer->ensureWidgetVisible(inner, 0, 0);
            page->setValue(std::max(1, page->value() - 20));
            settle();
        };
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(std::string(area.what) + ", " + kind.what);
            own->setValue(0);
            placePage();
            ASSERT_GT(page->maximum(), page->value());
            ASSERT_GT(page->value(), 0);
            auto phase = [&](int i) {
                return !kind.phases ? Qt::NoScrollPhase : i == 0 ? Qt::ScrollBegin : Qt::ScrollUpdate;
            };
            // One long turn down, its notches 40 ms apart, past the area's end.
            const int pageAt = page->value();
            int moves = 0;
            for (int i = 0; i < 80; ++i) {
                const int before = own->value();
                turnWheel(1, t += 40, phase(i), inner->viewport());
                moves += own->value() != before ? 1 : 0;
                ASSERT_EQ(page->value(), pageAt) << "notch " << i << " spilled into the page";
            }
            if (kind.phases) turnWheel(0, t += 40, Qt::ScrollEnd, inner->viewport());
            EXPECT_EQ(own->value(), own->maximum());
            EXPECT_GT(moves, 0);
            // A new turn at the end moves the page.
            turnWheel(1, t += 1500, kind.phases ? Qt::ScrollBegin : Qt::NoScrollPhase, inner->viewport());
            EXPECT_GT(page->value(), pageAt);
            if (kind.phases) turnWheel(0, t += 40, Qt::ScrollEnd, inner->viewport());
            // And back up to its top, where the same turn stays.
            placePage();
            const int pageBack = page->value();
            t += 1500;
            for (int i = 0; i < 80; ++i) {
                turnWheel(-1, t += 40, phase(i), inner->viewport());
                ASSERT_EQ(page->value(), pageBack) << "notch up " << i << " spilled into the page";
            }
            if (kind.phases) turnWheel(0, t += 40, Qt::ScrollEnd, inner->viewport());
            EXPECT_EQ(own->value(), 0);
            t += 1500;
        }
    }
}

// The matrix's marks, as drawn, while the cells can be used and while the live link locks them: an empty
// circle at 3 : 1 or more against its cell, and the chosen output's filled mark unlike an empty cell.
TEST_F(RoomScale, TheRoutingMarksStayLegibleWhileLinked) {
    meeting("Assemblea", R"([{"code":"en","label":"English"},{"code":"fr","label":"Français"}])");
    open({1000, 800});
    readyToLink(); // the first route on OUT 1
    auto measure = [&](const QString& state) {
        matrixInView();
        const MatrixRow& row = rows()[0];
        MatrixCell* chosen = row.channels[0];
        MatrixCell* empty = row.channels[1];
        EXPECT_TRUE(chosen->selected());
        EXPECT_FALSE(empty->selected());
        struct Drawn {
            double ring = 1;   // the best contrast of the circle against the cell's face
            QRgb face = 0;     // the commonest pixel
            QRgb centre = 0;
        };
        auto drawn = [&](MatrixCell* cell) {
            const QImage shot = view->grab(inView(cell).adjusted(2, 2, -2, -2)).toImage();
            std::map<QRgb, int> counts;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x) ++counts[shot.pixel(x, y)];
            Drawn d;
            d.face = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                         return a.second < b.second;
                     })->first;
            for (const auto& [pixel, n] : counts) d.ring = std::max(d.ring, contrast(pixel, d.face));
            d.centre = shot.pixel(shot.width() / 2, shot.height() / 2);
            return d;
        };
        const Drawn e = drawn(empty), c = drawn(chosen), n = drawn(row.noOut);
        std::printf("contrast %s: empty circle %.2f : 1, NO OUT circle %.2f : 1, chosen mark %.2f : 1, chosen centre "
                    "against an empty centre %.2f : 1\n",
                    qPrintable(state), e.ring, n.ring, c.ring, contrast(c.centre, e.centre));
        EXPECT_GE(e.ring, 3.0) << state.toStdString();
        EXPECT_GE(n.ring, 3.0) << state.toStdString();
        EXPECT_GE(c.ring, 3.0) << state.toStdString();
        // The chosen output's filled dot against the hollow middle of an empty circle.
        EXPECT_GE(contrast(c.centre, e.centre), 3.0) << state.toStdString();
        save("marks-" + state);
    };
    measure("enabled");
    EXPECT_TRUE(rows()[0].channels[1]->isEnabled());
    view->networkPanel()->mainButton()->click();
    settle();
    ASSERT_TRUE(view->network().sessionActive());
    ASSERT_FALSE(rows()[0].channels[1]->isEnabled());
    measure("linked");
}

// A matrix row's language name wraps to at most three lines of its font: a longer one ends in "…" on the
// last line shown, Chinese and Korean, whose lines are taller, on fewer lines; the whole name stays its text.
TEST(MatrixLanguageName, KeepsToTheHeightOfThreeLines) {
    test::uiApp();
    const QString latin = "Italiano con interpretazione simultanea dalla cabina principale";
    struct Case {
        QString name;
        int lines;
        bool cut;
    } cases[] = {
        {"English", 1, false},
        {latin.left(28), 2, false},
        {latin + " della sala plenaria e delle sessioni parallele del pomeriggio", 3, true},
        {QString::fromUtf8("中文普通话同声传译频道国际会议和大型活动现场直播服务听众席位专用接收设备后台工作人员技术支持团队翻译"), 2,
         true},
        {QString::fromUtf8("العربية الفصحى المعاصرة للمؤتمرات الدولية والترجمة الفورية في القاعة الكبرى للمؤتمر"), 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        CappedLabel label(3);
        label.setFont(textFont(TextStyle::headline));
        label.setText(c.name);
        const QStringList lines = label.lines(220);
        EXPECT_EQ(lines.size(), c.lines) << lines.join(" | ").toStdString();
        EXPECT_EQ(lines.back().endsWith(QChar(0x2026)), c.cut) << lines.back().toStdString();
        if (!c.cut) {
            EXPECT_EQ(lines.join(" "), c.name);
        }
        for (const QString& line : lines) EXPECT_LE(label.fontMetrics().horizontalAdvance(line), 220);
        EXPECT_LE(label.heightForWidth(220), 3 * label.fontMetrics().lineSpacing());
        EXPECT_EQ(label.text(), c.name);
    }
}

// An audience line at any width keeps its count whole after the label, or what fits of it; a label that
// fits is shown whole.
TEST(AudienceCellLine, TheLabelGivesWayToTheCount) {
    test::uiApp();
    const QString latin = "Italiano con interpretazione simultanea dalla cabina principale";
    const QString hebrew = QString::fromUtf8("עברית לתרגום סימולטני במליאה ובמושבים הצדדיים של הכנס");
    struct Case {
        QString label;
        QString count;
        int width;
        bool whole;
    } cases[] = {
        {latin, "12", 1000, true}, {latin, "12", 150, false}, {latin, "1234", 60, false},
        {hebrew, "3", 1000, true},  {hebrew, "3", 150, false}, {"Originale", "0", 150, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.label + " at " + QString::number(c.width)).toStdString());
        AudienceCell cell;
        setNamedText(&cell, c.label + ": " + c.count, c.label.size());
        cell.resize(std::max(c.width, cell.minimumSizeHint().width()), cell.sizeHint().height());
        const QString shown = cell.shownText();
        EXPECT_TRUE(shown.endsWith(": " + c.count)) << shown.toStdString();
        EXPECT_LE(cell.fontMetrics().horizontalAdvance(shown), cell.width());
        EXPECT_EQ(shown == cell.text(), c.whole) << shown.toStdString();
        EXPECT_EQ(shown.contains(QChar(0x2026)), !c.whole);
    }
}

} // namespace
} // namespace qv::ui
