// Every text of the window is shown whole, in every state: no label is squeezed below the size its text
// needs, cut by the widget around it, or drawn over another label of its panel. Long platform messages,
// long titles and many languages wrap and scroll instead. A picture of each state goes to ui-shots/.

#include "StudioOnFakes.h"

#include "ui/FrozenGrid.h"
#include "ui/MonitoringPanel.h"
#include "ui/Presenters.h"
#include "ui/VideoPanel.h"
#include "video/VideoSurface.h"

#include <QAbstractScrollArea>
#include <QDir>
#include <QScrollBar>

#include <sstream>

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

} // namespace
} // namespace qv::ui
