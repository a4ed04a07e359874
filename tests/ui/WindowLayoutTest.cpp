// Every text of the window is shown whole, in every state: no label is squeezed below the size its text
// needs, cut by the widget around it, or drawn over another label of its panel. Long platform messages,
// long titles and many languages wrap and scroll instead. A picture of each state goes to ui-shots/.

#include "StudioOnFakes.h"
#include "WindowProbes.h"

#include "ui/Cards.h"
#include "ui/FrozenGrid.h"
#include "ui/MonitoringPanel.h"
#include "ui/Presenters.h"
#include "ui/VideoPanel.h"
#include "video/VideoSurface.h"

#include <QAbstractScrollArea>
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>

#include <cstdio>
#include <initializer_list>
#include <sstream>
#include <utility>

// Window sizes as the test names show them.
inline void PrintTo(const QSize& s, std::ostream* os) { *os << s.width() << "×" << s.height(); }

namespace qv::ui {
namespace {

// A room of 32 languages with 60-character labels under a 120-character title.
std::string manyLanguages() {
    std::string json = "[";
    for (int i = 0; i < 32; ++i) {
        QString label = QString("Lingua numero %1 della sala con un nome lungo e descrittivo").arg(i + 1, 2, 10, QChar('0'));
        label = label.leftJustified(60, QChar('x'), true);
        if (i) json += ",";
        json += R"({"code":"l)" + std::to_string(i) + R"(","label":")" + label.toStdString() + R"("})";
    }
    return json + "]";
}
const std::string longTitle =
    QString("Assemblea generale della conferenza internazionale sulla traduzione simultanea e sulle lingue d’Europa")
        .leftJustified(120, QChar('.'), true)
        .toStdString();

// Whether inner lies wholly within outer, top to bottom.
bool withinHeight(const QRect& inner, const QRect& outer) {
    return inner.top() >= outer.top() && inner.bottom() <= outer.bottom();
}

// A widget's rectangle in the window's coordinates.
QRect inWindow(const QWidget* w, const QWidget* window) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); }

// The scrolling area whose viewport holds w, if any.
const QAbstractScrollArea* scrolledBy(const QWidget* w) {
    const QWidget* parent = w->parentWidget();
    auto* area = parent ? qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()) : nullptr;
    return area && area->viewport() == parent ? area : nullptr;
}

// Whether child lies inside parent, in the directions parent does not scroll.
bool inside(const QWidget* child, const QWidget* parent) {
    if (child->property("qvScrollLayer").toBool()) return true; // a strip of a grid that scrolls both ways
    const QRect r(child->pos(), child->size());
    const QRect bounds(QPoint(0, 0), parent->size());
    const QAbstractScrollArea* area = scrolledBy(child);
    const bool acrossScrolls = area && area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
    const bool downScrolls = area && area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
    const bool across = acrossScrolls || (r.left() >= bounds.left() && r.right() <= bounds.right());
    const bool down = downScrolls || (r.top() >= bounds.top() && r.bottom() <= bounds.bottom());
    return across && down;
}

QString describe(const QLabel* label) {
    QString path;
    for (const QWidget* w = label; w; w = w->parentWidget())
        if (!w->objectName().isEmpty()) {
            path = w->objectName();
            break;
        }
    return path + "/" + label->metaObject()->className();
}

QString sizeText(const QSize& s) { return QString("%1×%2").arg(s.width()).arg(s.height()); }

// Every visible, non-empty label of one panel: at least the size its text needs, inside the widgets that
// hold it up to the nearest scrolling area, and over no other label of the panel.
std::vector<std::string> layoutFaults(const QWidget* panel, const QWidget* window) {
    std::vector<std::string> faults;
    struct Shown {
        const QLabel* label;
        QRect visible;
    };
    std::vector<Shown> shown;
    for (const QLabel* label : panel->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(window) || label->text().isEmpty()) continue;
        const QString name = describe(label) + " \"" + label->text() + "\"";
        const QSize size = label->size();
        if (label->wordWrap()) {
            const int need = label->heightForWidth(size.width());
            if (size.height() < need)
                faults.push_back((name + " wraps at " + sizeText(size) + " but needs " +
                                  sizeText(QSize(size.width(), need)))
                                     .toStdString());
        } else if (!label->property("qvElides").toBool()) {
            const QSize hint = label->sizeHint();
            if (size.width() < hint.width() || size.height() < hint.height())
                faults.push_back((name + " is " + sizeText(size) + " but needs " + sizeText(hint)).toStdString());
        }
        QRect visible = inWindow(label, window);
        bool cut = false;
        const QWidget* child = label;
        for (const QWidget* w = label->parentWidget(); w && child != window; child = w, w = w->parentWidget()) {
            if (!inside(child, w)) cut = true;
            visible &= inWindow(w, window);
        }
        if (cut)
            faults.push_back((name + " at " + sizeText(size) + " is cut by the widget around it").toStdString());
        if (!visible.isEmpty()) shown.push_back({label, visible});
    }
    for (std::size_t i = 0; i < shown.size(); ++i)
        for (std::size_t j = i + 1; j < shown.size(); ++j)
            if (shown[i].visible.intersects(shown[j].visible))
                faults.push_back((describe(shown[i].label) + " \"" + shown[i].label->text() + "\" " +
                                  sizeText(shown[i].label->size()) + " overlaps " + describe(shown[j].label) + " \"" +
                                  shown[j].label->text() + "\" " + sizeText(shown[j].label->size()))
                                     .toStdString());
    return faults;
}

class WindowLayout : public StudioOnFakes {
protected:
    // Checks every panel on screen and keeps a picture of the state.
    void check(const QString& state) {
        settle();
        SCOPED_TRACE(state.toStdString());
        std::vector<const QWidget*> panels{view->header(), view->statusRow()};
        if (view->navigation().admitted())
            panels.push_back(view->tabs()->currentWidget());
        else
            panels.push_back(view->entryCard());
        std::ostringstream all;
        for (const QWidget* panel : panels)
            for (const std::string& fault : layoutFaults(panel, view.get())) all << "\n  " << fault;
        EXPECT_TRUE(all.str().empty()) << state.toStdString() << ":" << all.str();
        QDir().mkpath(QV_SHOTS_DIR);
        view->grab().save(QString(QV_SHOTS_DIR) + "/" + state + ".png");
    }

    void everyTab(const QString& room) {
        for (std::size_t i = 0; i < tabNames().size(); ++i) {
            view->tabPicker()->button(static_cast<int>(i))->click();
            check(QString("%1-tab-%2").arg(room).arg(i + 1));
        }
    }

    // Linked, with an audience for every language, as the platform's heartbeat reports it.
    void everyTabLinkedAndNot(const QString& room, const std::vector<std::string>& codes) {
        make();
        admit();
        everyTab(room + "-local");
        goLive();
        AudienceSnapshot audience{99, {{"floor", 3}}};
        for (const std::string& code : codes) audience.byLanguage[code] = 7;
        view->network().audience().update(audience);
        everyTab(room + "-linked");
    }
};

TEST_F(WindowLayout, EntryCardWithoutAMessage) {
    make();
    check("entry");
}

TEST_F(WindowLayout, EntryCardAfterChangingRoom) {
    make();
    goLive();
    view->header()->changeRoom()->click();
    settle();
    ASSERT_FALSE(view->navigation().admitted());
    ASSERT_EQ(view->entryCard()->message()->text(), "Collegamento chiuso. Acquisizioni locali disponibili.");
    check("entry-after-change-room");
}

TEST_F(WindowLayout, EntryCardWithALongPlatformError) {
    QString error;
    while (error.size() < 400) error += "Il servizio della piattaforma non risponde, riprova tra qualche minuto. ";
    error.truncate(400);
    platform.resolveStatus = 503;
    platform.resolve = R"({"error":")" + error.toStdString() + R"("})";
    make();
    QTest::keyClicks(view->entryCard()->field(), "abc-1");
    settle();
    view->entryCard()->enterButton()->click();
    settle();
    ASSERT_TRUE(view->entryCard()->message()->text().startsWith("QL-MAC-103 · "))
        << view->entryCard()->message()->text().toStdString();
    check("entry-platform-error");
}

TEST_F(WindowLayout, EveryTabOfARoomOfThreeLanguages) {
    meeting("Assemblea",
            R"([{"code":"en","label":"English"},{"code":"fr","label":"Français"},{"code":"de","label":"Deutsch"}])");
    everyTabLinkedAndNot("languages-3", {"en", "fr", "de"});
}

TEST_F(WindowLayout, EveryTabOfARoomOfThirtyTwoLanguages) {
    meeting(longTitle, manyLanguages());
    std::vector<std::string> codes;
    for (int i = 0; i < 32; ++i) codes.push_back("l" + std::to_string(i));
    everyTabLinkedAndNot("languages-32", codes);
}

// The live picture fills its 16:9 box at the column's leading edge and keeps to its rounded corners; the
// monitoring column's box is the column's whole width.
TEST_F(WindowLayout, LivePreviewFillsItsRoundedBox) {
    make();
    readyToLink();
    struct Case {
        int tab;
        StagePreview* stage;
        QSize size;
    } cases[] = {{2, view->videoPanel()->stage(), {640, 360}}, {4, view->monitoringPanel()->stage(), {320, 180}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tab);
        view->tabPicker()->button(c.tab)->click();
        settle();
        ASSERT_TRUE(cameras.deliver(solidFrame(1280, 720, 0, 235, 128, 128))); // white
        settle();
        ASSERT_TRUE(c.stage->surface());
        const QRect box(c.stage->surface()->mapTo(view.get(), QPoint(0, 0)), c.stage->surface()->size());
        EXPECT_EQ(box.size(), c.size);
        // At the leading edge of the column its heading starts at.
        const QLabel* heading = nullptr;
        for (QLabel* l : c.stage->parentWidget()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
            if (l->text() == "Video del palco" || l->text() == "Video palco") heading = l;
        ASSERT_TRUE(heading);
        EXPECT_EQ(box.left(), heading->mapTo(view.get(), QPoint(0, 0)).x());
        const QImage shot = view->grab().toImage();
        EXPECT_GT(qGray(shot.pixel(box.center())), 200);
        for (QPoint corner : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()})
            EXPECT_LT(qGray(shot.pixel(corner)), 100) << corner.x() << "," << corner.y();
        view->grab().save(QString(QV_SHOTS_DIR) + QString("/preview-tab-%1.png").arg(c.tab + 1));
        // A smooth corner with no dark rim between the window and the picture: along the box's top row, from
        // the corner to the straight edge, the shade only rises, through a few pixels between the two.
        const int outside = qGray(shot.pixel(box.topLeft()));
        int previous = outside, between = 0;
        for (int x = 0; x <= 12; ++x) {
            const int shade = qGray(shot.pixel(box.topLeft() + QPoint(x, 0)));
            EXPECT_GE(shade, previous - 2) << "x " << x;
            between += shade > outside + 20 && shade < 200 ? 1 : 0;
            previous = shade;
        }
        EXPECT_GE(between, 2);
        for (QPoint edge : {QPoint(box.center().x(), box.top()), QPoint(box.left(), box.center().y()),
                            QPoint(box.center().x(), box.bottom()), QPoint(box.right(), box.center().y())})
            EXPECT_GT(qGray(shot.pixel(edge)), 200) << edge.x() << "," << edge.y(); // the picture reaches the edge
        shot.copy(QRect(box.topLeft() - QPoint(4, 4), QSize(24, 24))).scaled(192, 192)
            .save(QString(QV_SHOTS_DIR) + QString("/preview-tab-%1-corner-x8.png").arg(c.tab + 1));
    }
}

// Scrolled to the last row and the last column, the matrix still names the rows and channels on screen.
TEST_F(WindowLayout, MatrixKeepsLanguagesAndChannelsInViewWhenScrolled) {
    meeting(longTitle, manyLanguages());
    make();
    admit();
    choose(view->outputsPanel()->cardPicker(), 1);
    view->tabPicker()->button(1)->click();
    settle();
    FrozenGrid* grid = view->outputsPanel()->matrix();
    ASSERT_GT(grid->horizontalScrollBar()->maximum(), 0);
    ASSERT_GT(grid->verticalScrollBar()->maximum(), 0);
    grid->horizontalScrollBar()->setValue(grid->horizontalScrollBar()->maximum());
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    settle();
    view->grab().save(QString(QV_SHOTS_DIR) + "/languages-32-matrix-scrolled.png");

    auto inGrid = [grid](const QWidget* w) { return QRect(w->mapTo(grid, QPoint(0, 0)), w->size()); };
    const QRect cells(grid->viewport()->mapTo(grid, QPoint(0, 0)), grid->viewport()->size());
    const auto& rows = view->outputsPanel()->rows();
    int shownRows = 0;
    for (const MatrixRow& row : rows) {
        const QRect cell = inGrid(row.test);
        if (cell.bottom() < cells.top() || cell.top() > cells.bottom()) continue;
        ++shownRows;
        const QRect name = inGrid(row.language);
        SCOPED_TRACE(row.language->text().toStdString());
        EXPECT_TRUE(name.intersects(grid->columnArea()));
        EXPECT_TRUE(name.top() < cell.bottom() && cell.top() < name.bottom() + 40); // beside its own cells
    }
    EXPECT_GT(shownRows, 0);
    EXPECT_TRUE(cells.contains(inGrid(rows.back().test))); // the last row and column are reached

    // The header row: every channel whose cells are on screen is named above them.
    const MatrixRow& last = rows.back();
    int shownChannels = 0;
    for (std::size_t n = 0; n < last.channels.size(); ++n) {
        const QRect cell = inGrid(last.channels[n]);
        if (!cells.contains(cell)) continue;
        ++shownChannels;
        QLabel* header = nullptr;
        for (QLabel* l : grid->headerLayer()->findChildren<QLabel*>())
            if (l->text() == channelHeader(static_cast<int>(n + 1))) header = l;
        ASSERT_TRUE(header) << n + 1;
        const QRect named = inGrid(header);
        EXPECT_TRUE(grid->headerArea().contains(named)) << header->text().toStdString();
        EXPECT_EQ(named.center().x(), cell.center().x()) << header->text().toStdString();
    }
    EXPECT_GT(shownChannels, 0);
    EXPECT_TRUE(grid->headerArea().contains(inGrid(view->outputsPanel()->testHeader())));
}

// A row taller than the matrix's view comes into view from its top, so its language name's first line
// shows; a shorter one comes in whole.
TEST_F(WindowLayout, AFocusedCellBringsItsRowInFromItsTop) {
    FrozenGrid grid({16, 18, 16});
    grid.place(new QLabel("Lingua", grid.layerFor(0, 0)), 0, 0);
    grid.place(new QLabel("OUT 1", grid.layerFor(0, 1)), 0, 1);
    std::vector<QPushButton*> cells;
    for (int row = 1; row <= 3; ++row) {
        auto* name = new QLabel(QString("Lingua %1").arg(row), grid.layerFor(row, 0));
        name->setFixedHeight(row == 2 ? 400 : 60);
        grid.place(name, row, 0);
        cells.push_back(new QPushButton("•", grid.layerFor(row, 1)));
        grid.place(cells.back(), row, 1, Qt::AlignCenter);
    }
    grid.resize(400, 260);
    grid.show();
    QApplication::setActiveWindow(&grid);
    settle();
    QScrollBar* v = grid.verticalScrollBar();
    ASSERT_GT(v->maximum(), 0);
    for (int row : {2, 3, 1, 2}) {
        SCOPED_TRACE(row);
        v->setValue(row == 2 ? v->maximum() : 0);
        cells[row - 1]->setFocus(Qt::TabFocusReason);
        settle();
        QLabel* name = nullptr;
        for (QLabel* l : grid.columnLayer()->findChildren<QLabel*>())
            if (l->text() == QString("Lingua %1").arg(row)) name = l;
        ASSERT_TRUE(name);
        const QRect shown(name->mapTo(&grid, QPoint(0, 0)), name->size());
        if (row == 2)
            EXPECT_EQ(shown.top(), grid.columnArea().top()); // its first line just under the header
        else
            EXPECT_TRUE(withinHeight(shown, grid.columnArea()));
    }
}

// A real event's room: 32 languages whose names run from 40 to 60 characters, in Latin, Arabic, Chinese
// and Cyrillic script, under a 130-character meeting title.
std::string eventLanguages() {
    const QString names[] = {
        "Italiano con interpretazione simultanea dalla cabina principale della sala",
        "العربية الفصحى المعاصرة للمؤتمرات الدولية والترجمة الفورية في القاعة الكبرى",
        "中文普通话同声传译频道国际会议和大型活动现场直播服务听众席位专用接收设备后台工作人员技术支持团队翻译",
        "Русский язык синхронного перевода для международной конференции и пленарного заседания",
        "English simultaneous interpretation for the plenary hall and the side sessions",
    };
    std::string json = "[";
    for (int i = 0; i < 32; ++i) {
        const QString label = (QString::number(i + 1) + " " + names[i % 5]).left(40 + (i * 7) % 21).trimmed();
        if (i) json += ",";
        json += R"({"code":"e)" + std::to_string(i) + R"(","label":")" + label.toStdString() + R"("})";
    }
    return json + "]";
}
const std::string eventTitle =
    QString("Conferenza internazionale sull’interpretazione simultanea, le tecnologie della traduzione e l’accesso "
            "alle lingue negli eventi dal vivo")
        .left(130)
        .toStdString();
const char* const demoLanguages =
    R"([{"code":"en","label":"English"},{"code":"fr","label":"Français"},{"code":"de","label":"Deutsch"},)"
    R"({"code":"es","label":"Español"},{"code":"ar","label":"العربية"},{"code":"zh","label":"中文"}])";

// Every scrolling area of a tab, the tab itself included.
std::vector<QAbstractScrollArea*> scrollAreas(QWidget* tab) {
    std::vector<QAbstractScrollArea*> areas;
    if (auto* self = qobject_cast<QAbstractScrollArea*>(tab)) areas.push_back(self);
    for (QAbstractScrollArea* area : tab->findChildren<QAbstractScrollArea*>()) areas.push_back(area);
    return areas;
}


// The 32-language room at the smallest admitted window and at the default one, local and linked.
class EventRoom : public WindowLayout, public ::testing::WithParamInterface<QSize> {
protected:
    void SetUp() override { meeting(eventTitle, eventLanguages()); }

    void open() {
        make();
        admit();
        view->resize(GetParam());
        choose(view->outputsPanel()->cardPicker(), 1); // eight channels: the matrix scrolls across too
        settle();
        ASSERT_EQ(view->size(), GetParam());
    }
    QString shot(const QString& state) const {
        return QString("event-%1x%2-%3-%4").arg(GetParam().width()).arg(GetParam().height()).arg(state_).arg(state);
    }
    void save(const QString& state) const { view->grab().save(QString(QV_SHOTS_DIR) + "/" + shot(state) + ".png"); }
    void select(int tab) {
        view->tabPicker()->button(tab)->click();
        settle();
    }

    FrozenGrid* grid() const { return view->outputsPanel()->matrix(); }
    QScrollArea* outputsPage() const { return view->outputsPanel()->findChild<QScrollArea*>("OutputsScroll"); }
    QRect inView(const QWidget* w) const { return inWindow(w, view.get()); }
    QRect rowsInView() const { return probe::MatrixOnScreen{view.get()}.rowsBand(); }
    bool wholeRow(const MatrixRow& row) const { return probe::MatrixOnScreen{view.get()}.whole(row); }
    int wholeRows() const { return probe::MatrixOnScreen{view.get()}.wholeRows(); }

    // The title keeps to two lines, ends in "…" and keeps its whole text for the tooltip and speech.
    void checkTitle() {
        HeaderTitle* title = view->header()->title();
        const int lineHeight = title->fontMetrics().lineSpacing();
        EXPECT_LE(title->height(), 2 * lineHeight);
        const QStringList lines = title->lines(title->contentsRect().width());
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines.back().endsWith(QChar(0x2026))) << lines.back().toStdString();
        EXPECT_EQ(title->toolTip().toStdString(), eventTitle);
        EXPECT_EQ(title->accessibleName().toStdString(), eventTitle);
        std::printf("figures %s: title %d px (%d lines of %d px)\n", qPrintable(shot("title")), title->height(),
                    static_cast<int>(lines.size()), lineHeight);
    }

    // Two whole rows under the frozen header, the page brought to the matrix where the window is short;
    // every row whole at either end, and the row of a far focused cell whole too.
    void checkMatrix() {
        select(1);
        QScrollArea* page = outputsPage();
        ASSERT_TRUE(page);
        FrozenGrid* g = grid();
        const auto& rows = view->outputsPanel()->rows();
        ASSERT_EQ(rows.size(), 64u); // with and without autofloor
        ASSERT_GT(g->verticalScrollBar()->maximum(), 0);
        ASSERT_GT(g->horizontalScrollBar()->maximum(), 0);
        // From the start, wherever an earlier check left it.
        for (QAbstractScrollArea* area : scrollAreas(view->outputsPanel()))
            for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()}) bar->setValue(0);
        settle();
        const int atOpen = wholeRows();
        check(shot("outputs"));
        page->ensureWidgetVisible(g, 0, 0);
        settle();
        const int shownRows = wholeRows();
        EXPECT_GE(shownRows, 2);
        EXPECT_TRUE(wholeRow(rows[0]) && wholeRow(rows[1]));
        std::printf("figures %s: %d whole rows at open, %d with the matrix in view (page scrolled %d of %d px), "
                    "matrix viewport %d px\n",
                    qPrintable(shot("outputs")), atOpen, shownRows, page->verticalScrollBar()->value(),
                    page->verticalScrollBar()->maximum(), g->viewport()->height());
        check(shot("outputs-matrix-in-view"));

        QScrollBar* across = g->horizontalScrollBar();
        QScrollBar* down = g->verticalScrollBar();
        across->setValue(across->maximum());
        down->setValue(down->maximum());
        settle();
        EXPECT_TRUE(wholeRow(rows.back()));
        EXPECT_TRUE(withinHeight(inView(rows.back().language), rowsInView()));
        save("matrix-end");
        down->setValue(0);
        settle();
        EXPECT_TRUE(wholeRow(rows.front()));

        // While linked the cells are locked and take no focus.
        if (!rows.back().channels.back()->isEnabled()) return;
        QApplication::setActiveWindow(view.get());
        for (auto [row, cell] : {std::pair<std::size_t, std::size_t>{63, 7}, {17, 3}, {0, 0}}) {
            SCOPED_TRACE(row);
            MatrixCell* target = rows[row].channels[cell];
            target->setFocus(Qt::TabFocusReason);
            settle();
            ASSERT_TRUE(target->hasFocus());
            EXPECT_TRUE(wholeRow(rows[row]));
            const QRect cells(g->viewport()->mapTo(view.get(), QPoint(0, 0)), g->viewport()->size());
            EXPECT_TRUE(cells.contains(inView(target)));
            if (row == 63) save("matrix-focus-far");
        }
        // A test started from a far row's button, pressed from the keyboard.
        rows[40].channels[2]->click();
        settle();
        ASSERT_TRUE(rows[40].test->isEnabled());
        rows[40].test->setFocus(Qt::TabFocusReason);
        QTest::keyClick(rows[40].test, Qt::Key_Space);
        settle();
        EXPECT_TRUE(console->testing());
        EXPECT_TRUE(wholeRow(rows[40]));
        save("matrix-test-far");
        view->setFocus();
        console->stop();
        rows[40].noOut->click();
        settle();

        // A click on a row half out of view takes effect where it was made: the row does not move away
        // from under the pointer.
        g->verticalScrollBar()->setValue(0);
        settle();
        MatrixCell* half = rows[2].channels[2];
        const int below = half->mapTo(g->viewport(), QPoint(0, half->height())).y() - g->viewport()->height();
        g->verticalScrollBar()->setValue(g->verticalScrollBar()->value() + below + half->height() / 2);
        settle();
        const int scrolled = g->verticalScrollBar()->value();
        QTest::mouseClick(half, Qt::LeftButton, {}, QPoint(half->width() / 2, 4));
        settle();
        EXPECT_TRUE(half->selected());
        EXPECT_EQ(g->verticalScrollBar()->value(), scrolled);
        rows[2].noOut->click();
        settle();
    }

    // Scrolled to the end of the returns, the link's status, main button and message stay on screen.
    void checkLinkPage() {
        select(3);
        NetworkPanel* panel = view->networkPanel();
        auto* returns = panel->findChild<QScrollArea*>("NetworkScroll");
        ASSERT_TRUE(returns);
        ASSERT_GT(returns->verticalScrollBar()->maximum(), 0);
        returns->verticalScrollBar()->setValue(returns->verticalScrollBar()->maximum());
        settle();
        const QRect shown = inView(panel);
        for (const QWidget* w : std::initializer_list<const QWidget*>{panel->status(), panel->mainButton(),
                                                                       panel->message(), panel->audioLabel()}) {
            SCOPED_TRACE(w->objectName().toStdString());
            if (w == panel->message() && panel->message()->text().isEmpty()) continue;
            EXPECT_TRUE(shown.contains(inView(w)));
        }
        EXPECT_FALSE(panel->routeCards().empty());
        EXPECT_TRUE(inView(returns->viewport()).intersects(inView(panel->routeCards().back())));
        check(shot("link-end"));
        select(4);
        auto* monitoring = view->monitoringPanel()->findChild<QScrollArea*>("MonitoringScroll");
        ASSERT_TRUE(monitoring);
        monitoring->verticalScrollBar()->setValue(monitoring->verticalScrollBar()->maximum());
        settle();
        EXPECT_TRUE(inView(view->monitoringPanel()).contains(inView(view->monitoringPanel()->status())));
        check(shot("monitoring-end"));
    }

    void checkAll() {
        checkTitle();
        checkMatrix();
        checkLinkPage();
    }

    QString state_ = "local";
};

TEST_P(EventRoom, MatrixRowsTitleAndLinkControlsStayInView) {
    open();
    // The inputs tab's two pickers start at one x.
    EXPECT_EQ(inView(view->inputsPanel()->cardPicker()).left(), inView(view->inputsPanel()->floorPicker()).left());
    const int localTitle = view->header()->title()->height();
    checkAll();
    goLive();
    view->network().audience().update(AudienceSnapshot{99, {{"floor", 3}, {"e0", 7}}});
    state_ = "linked";
    settle();
    EXPECT_EQ(view->header()->title()->height(), localTitle); // the badge's change moves no line
    checkAll();
}

// After "Cambia sala" the next room opens every tab at its start, however the last one was scrolled.
TEST_P(EventRoom, ANewRoomOpensEveryTabAtItsStart) {
    open();
    goLive();
    state_ = "linked";
    for (int tab = 0; tab < 5; ++tab) {
        select(tab);
        for (QAbstractScrollArea* area : scrollAreas(view->tabs()->currentWidget()))
            for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()}) bar->setValue(bar->maximum());
    }
    ASSERT_GT(grid()->horizontalScrollBar()->value(), 0);
    ASSERT_GT(grid()->verticalScrollBar()->value(), 0);
    view->header()->changeRoom()->click();
    settle();
    ASSERT_FALSE(view->navigation().admitted());
    // The card fits the entry window whole: no scroll bar over a pixel or two.
    EXPECT_EQ(view->entryCard()->scrollArea()->verticalScrollBar()->maximum(), 0);
    check(shot("entry-after-change-room"));

    meeting("DEMO", demoLanguages);
    admit();
    view->resize(GetParam());
    settle();
    ASSERT_EQ(view->outputsPanel()->rows().size(), 12u);
    for (int tab = 0; tab < 5; ++tab) {
        SCOPED_TRACE(tab);
        select(tab);
        for (QAbstractScrollArea* area : scrollAreas(view->tabs()->currentWidget())) {
            SCOPED_TRACE(area->objectName().toStdString());
            EXPECT_EQ(area->horizontalScrollBar()->value(), area->horizontalScrollBar()->minimum());
            EXPECT_EQ(area->verticalScrollBar()->value(), area->verticalScrollBar()->minimum());
        }
        check(shot(QString("demo-tab-%1").arg(tab + 1)));
    }
    select(1);
    EXPECT_TRUE(wholeRow(view->outputsPanel()->rows().front()));
}

INSTANTIATE_TEST_SUITE_P(WindowLayout, EventRoom, ::testing::Values(QSize(860, 720), QSize(1000, 800)),
                         [](const ::testing::TestParamInfo<QSize>& info) {
                             return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });

} // namespace
} // namespace qv::ui
