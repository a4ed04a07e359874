// The real window on fakes, driven with the mouse and the keyboard as the operator drives it: a click on a
// tab leaves the keyboard on the tab bar, so a stray Space or Return never stops a source or the link; the
// entry card fits the entry window whole with every message it can show; the header, the tabs and the
// link's buttons keep their places. Pictures of the states go to ui-shots/.

#include "StudioOnFakes.h"

#include "platform/net/QtHttpClient.h"
#include "ui/Presenters.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>

#include <cstdio>

inline void PrintTo(const QSize& s, std::ostream* os) { *os << s.width() << "×" << s.height(); }

namespace qv::ui {
namespace {

QRect inWindow(const QWidget* w, const QWidget* window) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); }

QString nameOf(const QWidget* w) {
    if (!w) return "nothing";
    if (!w->objectName().isEmpty()) return w->objectName();
    return QString(w->metaObject()->className()) + " \"" + w->property("text").toString() + "\"";
}

class WindowFocus : public StudioOnFakes {
protected:
    void shoot(const QString& name) {
        settle();
        QDir().mkpath(QV_SHOTS_DIR);
        view->grab().save(QString(QV_SHOTS_DIR) + "/" + name + ".png");
    }

    // The window as the program shows it: with its logo.
    void makeActive() {
        QFile::copy(QV_APP_ICON, resources.locator().resource("app-icon", "png"));
        make();
        ASSERT_TRUE(view->header()->hasLogo());
        QApplication::setActiveWindow(view.get());
        settle();
    }

    QAbstractButton* tab(int i) const { return view->tabPicker()->button(i); }

    // A press and release of the left button in the middle of the widget, as the operator clicks.
    void clickOn(QWidget* w) {
        ASSERT_TRUE(w->isVisible()) << nameOf(w).toStdString();
        ASSERT_TRUE(w->isEnabled()) << nameOf(w).toStdString();
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        settle();
    }

    void press(Qt::Key key) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : view.get();
        QTest::keyClick(target, key);
        settle();
    }

    // The code typed, "Entra" clicked.
    void enterWithTheMouse() {
        QTest::keyClicks(view->entryCard()->field(), "abc-1");
        settle();
        clickOn(view->entryCard()->enterButton());
        ASSERT_TRUE(view->navigation().admitted()) << view->network().message().toStdString();
    }

    // Linked as an operator links: cards chosen, a row routed, then clicks on the tabs and on "Avvia
    // ingresso", "Avvia video" and "Collega sala".
    void goLiveWithTheMouse() {
        enterWithTheMouse();
        choose(view->inputsPanel()->cardPicker(), 1);
        choose(view->outputsPanel()->cardPicker(), 1);
        settle();
        clickOn(tab(1));
        clickOn(view->outputsPanel()->rows()[0].channels[0]);
        clickOn(tab(0));
        clickOn(view->inputsPanel()->startStop());
        ASSERT_TRUE(console->capturing());
        clickOn(tab(2));
        choose(view->videoPanel()->sourcePicker(), 1);
        settle();
        clickOn(view->videoPanel()->startStop());
        ASSERT_TRUE(view->video().active());
        clickOn(tab(3));
        clickOn(view->networkPanel()->mainButton());
        ASSERT_TRUE(view->network().connected()) << view->network().message().toStdString();
    }

    void expectLive(const std::string& when) {
        SCOPED_TRACE(when);
        EXPECT_TRUE(view->network().sessionActive());
        EXPECT_TRUE(view->network().connected());
        EXPECT_EQ(view->networkPanel()->mainButton()->text(), "Ferma collegamento");
        EXPECT_TRUE(console->capturing());
        EXPECT_TRUE(view->video().active());
        EXPECT_TRUE(view->navigation().admitted());
    }
};

// Live after the operator's own clicks, and with each page's stop last focused from the keyboard: a click
// on each tab, then Space, then Return, leave the link, the capture and the camera running, and the
// keyboard on the tab clicked.
TEST_F(WindowFocus, AClickOnATabThenSpaceOrReturnStopsNothing) {
    makeActive();
    goLiveWithTheMouse();
    expectLive("after linking");
    // The source and link buttons keep no focus from their clicks.
    for (QWidget* b : std::initializer_list<QWidget*>{view->inputsPanel()->startStop(), view->videoPanel()->startStop(),
                                                      view->networkPanel()->mainButton(),
                                                      view->header()->changeRoom()}) {
        SCOPED_TRACE(nameOf(b).toStdString());
        EXPECT_FALSE(b->hasFocus());
        EXPECT_EQ(b->focusPolicy(), Qt::TabFocus);
    }
    // A page a keyboard user left from one of those buttons must not hand it back when shown again.
    const std::pair<int, QWidget*> visited[] = {{0, view->inputsPanel()->startStop()},
                                                {2, view->videoPanel()->startStop()},
                                                {3, view->networkPanel()->mainButton()}};
    for (auto [page, button] : visited) {
        clickOn(tab(page));
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button->hasFocus());
    }
    view->header()->changeRoom()->setFocus(Qt::TabFocusReason);
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < static_cast<int>(tabNames().size()); ++i) {
            const std::string name = tabNames()[i].toStdString();
            SCOPED_TRACE(name);
            clickOn(tab(i));
            EXPECT_EQ(view->navigation().selectedTab(), tabNames()[i]);
            EXPECT_EQ(QApplication::focusWidget(), tab(i)) << nameOf(QApplication::focusWidget()).toStdString();
            if (round == 0 && i == 1) shoot("focus-after-tab-click");
            press(Qt::Key_Space);
            expectLive(name + ", Space");
            EXPECT_EQ(QApplication::focusWidget(), tab(i)) << nameOf(QApplication::focusWidget()).toStdString();
            press(Qt::Key_Return);
            expectLive(name + ", Return");
            EXPECT_EQ(QApplication::focusWidget(), tab(i)) << nameOf(QApplication::focusWidget()).toStdString();
            EXPECT_EQ(view->navigation().selectedTab(), tabNames()[i]);
        }
    EXPECT_EQ(platform.count("release"), 0);
}

// The tab bar is one keyboard stop, on the chosen tab, and its arrows choose the tab beside it.
TEST_F(WindowFocus, TheTabBarTakesTheKeyboardOnTheChosenTab) {
    makeActive();
    enterWithTheMouse();
    for (int chosen : {3, 0, 4}) {
        SCOPED_TRACE(chosen);
        clickOn(tab(chosen));
        view->header()->changeRoom()->setFocus(Qt::TabFocusReason); // the stop just before the tab bar
        press(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), tab(chosen)) << nameOf(QApplication::focusWidget()).toStdString();
        press(Qt::Key_Tab);
        EXPECT_TRUE(view->tabs()->currentWidget()->isAncestorOf(QApplication::focusWidget()))
            << nameOf(QApplication::focusWidget()).toStdString(); // the next stop is in the page
        press(Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), tab(chosen)) << nameOf(QApplication::focusWidget()).toStdString();
    }
    press(Qt::Key_Left);
    EXPECT_EQ(view->navigation().selectedTab(), tabNames()[3]);
    EXPECT_EQ(QApplication::focusWidget(), tab(3));
    press(Qt::Key_Right);
    press(Qt::Key_Right); // past the last tab: nothing
    EXPECT_EQ(view->navigation().selectedTab(), tabNames()[4]);
    EXPECT_EQ(QApplication::focusWidget(), tab(4));
    EXPECT_EQ(view->tabs()->currentIndex(), 4);
}

// A focused widget that hides or is disabled hands the keyboard to the chosen tab, not to the next button;
// on the entry card, after "Cambia sala" pressed from the keyboard, to the meeting-code field.
TEST_F(WindowFocus, AWidgetThatLeavesGivesTheKeyboardToNoButton) {
    makeActive();
    enterWithTheMouse();
    clickOn(tab(2));
    QPushButton* refresh = view->videoPanel()->refreshButton();
    struct Case {
        const char* what;
        std::function<void()> leave, back;
    } cases[] = {
        {"hidden", [&] { refresh->hide(); }, [&] { refresh->show(); }},
        {"disabled", [&] { refresh->setEnabled(false); }, [&] { refresh->setEnabled(true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        refresh->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(refresh->hasFocus());
        c.leave();
        EXPECT_EQ(QApplication::focusWidget(), tab(2)) << nameOf(QApplication::focusWidget()).toStdString();
        c.back();
    }
    view->header()->changeRoom()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    ASSERT_FALSE(view->navigation().admitted());
    EXPECT_EQ(QApplication::focusWidget(), view->entryCard()->field())
        << nameOf(QApplication::focusWidget()).toStdString();
    // A new room opens with the keyboard on its first tab, whatever was focused before.
    clickOn(view->entryCard()->enterButton());
    ASSERT_TRUE(view->navigation().admitted());
    EXPECT_EQ(QApplication::focusWidget(), tab(0)) << nameOf(QApplication::focusWidget()).toStdString();
}

// Typing goes into the meeting code with no click first: keys sent to the window at start, after a
// refused or failed code and after "Cambia sala" land in the field, which shows its ring. While the
// platform answers, the field is disabled and the keys go nowhere.
TEST_F(WindowFocus, TheEntryCardTakesTheTypingAtOnce) {
    make(); // not made active: the keyboard must be in the field when the window becomes active
    QLineEdit* field = view->entryCard()->field();
    auto typeIntoWindow = [&](const QString& keys) {
        for (QChar c : keys) QTest::keyClick(view->windowHandle(), c.toLatin1());
        settle();
    };
    auto submitFromWindow = [&] {
        QTest::keyClick(view->windowHandle(), Qt::Key_Return);
        settle();
    };
    auto ringAroundField = [&] {
        const QRect box = inWindow(field, view.get());
        for (QWidget* ring : view->findChildren<QWidget*>("FocusRing"))
            if (ring->isVisible() && inWindow(ring, view.get()).contains(box)) return true;
        return false;
    };
    // The code submitted from the keyboard, and the platform's answer once the field is seen disabled.
    auto answeredWith = [&](HttpResult result, const QString& message) {
        submitFromWindow();
        ASSERT_EQ(platform.heldResolves.size(), 1u);
        EXPECT_FALSE(field->isEnabled());
        EXPECT_NE(QApplication::focusWidget(), field);
        typeIntoWindow("zz"); // while the platform answers: lost, the field disabled
        platform.heldResolves.front()(std::move(result));
        platform.heldResolves.clear();
        settle();
        ASSERT_EQ(view->entryCard()->message()->text(), message);
    };
    struct Case {
        const char* when;
        std::function<void()> before;
        QString typed;
    } cases[] = {
        {"at start", [&] { QApplication::setActiveWindow(view.get()); }, "20261216"},
        {"after a refused code",
         [&] {
             answeredWith(HttpResult{HttpAnswer{404, R"({"error":"Sala non trovata."})"}, {}},
                          "QL-MAC-203 · Sala non trovata.");
         },
         "QL-203"},
        {"after a failed code",
         [&] {
             answeredWith(HttpResult{std::nullopt, "Connessione alla piattaforma rifiutata."},
                          "Connessione alla piattaforma rifiutata.");
         },
         "abc-1"},
        {"after \"Cambia sala\"",
         [&] {
             platform.holdResolve = false;
             submitFromWindow();
             ASSERT_TRUE(view->navigation().admitted());
             clickOn(view->header()->changeRoom());
             ASSERT_FALSE(view->navigation().admitted());
         },
         "xy-42"},
    };
    platform.holdResolve = true;
    int landed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        c.before();
        EXPECT_EQ(QApplication::focusWidget(), field) << nameOf(QApplication::focusWidget()).toStdString();
        EXPECT_TRUE(ringAroundField());
        typeIntoWindow(c.typed);
        EXPECT_EQ(view->network().meetingCode(), c.typed);
        EXPECT_EQ(field->text(), c.typed);
        landed += view->network().meetingCode() == c.typed ? 1 : 0;
        shoot(QString("focus-entry-typed-%1").arg(&c - cases));
    }
    std::printf("figures entry typing: keys landed in the field %d of %d times\n", landed,
                static_cast<int>(std::size(cases)));
}

// The entry card at the entry window's size: the whole card in view with its padding of 26 all round, no
// scroll range, at the start and with each message the card shows.
class EntryCardFits : public WindowFocus {
protected:
    static constexpr int padding = 26;

    void expectFits(const QString& state) {
        settle();
        SCOPED_TRACE(state.toStdString());
        ASSERT_EQ(view->size(), QSize(560, 480));
        EntryCard* card = view->entryCard();
        QScrollArea* scroll = card->scrollArea();
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
        EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
        const QRect box = inWindow(card, view.get());
        const QRect area = inWindow(view->mainArea(), view.get());
        EXPECT_TRUE(area.contains(box)) << box.top() << "–" << box.bottom() << " in " << area.top() << "–"
                                        << area.bottom();
        EXPECT_LT(box.bottom(), inWindow(view->statusRow(), view.get()).top());
        // The first and the last item, their padding whole and their text whole.
        QLabel* message = card->message();
        QWidget* content = scroll->widget();
        QWidget* first = content->layout()->itemAt(0)->widget();
        ASSERT_TRUE(first);
        const QRect top = inWindow(first, view.get());
        const QRect last = inWindow(message->text().isEmpty() ? static_cast<QWidget*>(card->enterButton()) : message,
                                    view.get());
        EXPECT_GE(top.top() - box.top(), padding);
        EXPECT_GE(box.bottom() - last.bottom(), padding);
        EXPECT_GE(message->height(), message->text().isEmpty() ? 0 : message->heightForWidth(message->width()));
        EXPECT_TRUE(inWindow(scroll->viewport(), view.get()).contains(last));
        std::printf("figures entry %s: card %d px high in %d px, top padding %d, bottom padding %d, message %d px\n",
                    qPrintable(state), box.height(), area.height(), top.top() - box.top(), box.bottom() - last.bottom(),
                    message->height());
        shoot("entry-fits-" + state);
    }

    // A message longer than two lines (a long text of the platform's own) cannot fit
    // beside the card's fixed items: the card fills the main area and scrolls, its padding whole at the end.
    void expectScrollsWhole(const QString& state) {
        settle();
        SCOPED_TRACE(state.toStdString());
        EntryCard* card = view->entryCard();
        QScrollBar* bar = card->scrollArea()->verticalScrollBar();
        EXPECT_GT(bar->maximum(), 0);
        EXPECT_EQ(inWindow(card, view.get()).height(), view->mainArea()->height());
        bar->setValue(bar->maximum());
        settle();
        const QRect viewport = inWindow(card->scrollArea()->viewport(), view.get());
        const QRect message = inWindow(card->message(), view.get());
        EXPECT_TRUE(viewport.contains(message));
        EXPECT_GE(inWindow(card, view.get()).bottom() - message.bottom(), padding);
        std::printf("figures entry %s: %d lines, card %d px high, scrolls %d px\n", qPrintable(state),
                    card->message()->height() / card->message()->fontMetrics().lineSpacing(),
                    inWindow(card, view.get()).height(), bar->maximum());
        shoot("entry-fits-" + state);
        bar->setValue(0);
    }

    void typeAndEnter(const QString& code) {
        QLineEdit* field = view->entryCard()->field();
        field->selectAll();
        QTest::keyClicks(field, code);
        settle();
        QTest::keyClick(field, Qt::Key_Return);
        settle();
    }
};

TEST_F(EntryCardFits, WithEveryMessageOfThePlatformClient) {
    makeActive();
    expectFits("start");

    typeAndEnter("a b");
    ASSERT_EQ(view->entryCard()->message()->text(), "Inserisci un codice riunione valido.");
    expectFits("invalid-code");

    const QString platformFile = resources.locator().platformResource();
    QFile::rename(platformFile, platformFile + ".away");
    typeAndEnter("abc-1");
    ASSERT_EQ(view->entryCard()->message()->text(), "Configurazione della piattaforma mancante o non valida.");
    expectFits("no-platform");
    QFile::rename(platformFile + ".away", platformFile);

    // Every answer the platform's client turns into a message, the request under way first.
    const auto answer = [](int status, std::string body) {
        return HttpResult{HttpAnswer{status, std::move(body)}, {}};
    };
    const auto failed = [](const char* why) { return HttpResult{std::nullopt, why}; };
    struct Answer {
        const char* state;
        HttpResult result;
        QString message; // empty: the text is the system's own, not checked here
        bool fits = true;
    } answers[] = {
        {"unavailable", answer(503, ""), "QL-MAC-103 · Servizio non disponibile."},
        {"refused-by-platform",
         answer(404, R"({"error":"Codice riunione non trovato oppure sala già chiusa dall’organizzatore."})"),
         "QL-MAC-203 · Codice riunione non trovato oppure sala già chiusa dall’organizzatore."},
        {"incomplete", answer(200, R"({"meeting":{"title":" ","languages":[]}})"), "Dati della sala incompleti."},
        {"not-json", answer(200, "<html><body>Bad gateway</body></html>"), "Risposta della piattaforma non valida."},
        {"undecodable", answer(200, R"({"meeting":{"title":"Sala","languages":[{"code":1}]}})"),
         "Risposta della piattaforma non valida."},
        {"long-platform-text",
         answer(404, R"({"error":"La riunione indicata non è stata trovata: controlla il codice ricevuto )"
                     R"(dall’organizzatore, verifica che la sala sia ancora aperta e riprova tra qualche minuto."})"),
         {}, false},
        {"refused", failed("Connessione alla piattaforma rifiutata."), "Connessione alla piattaforma rifiutata."},
        {"closed", failed("La piattaforma ha chiuso la connessione senza rispondere."), {}},
        {"host", failed("Indirizzo della piattaforma non trovato."), {}},
        {"timeout", failed(QtHttpClient::kTimedOut), {}},
        {"tls", failed("Connessione sicura con la piattaforma non riuscita."), {}},
        {"proxy", failed("Proxy di rete non raggiungibile o non autorizzato."), {}},
        {"cut", failed(QtHttpClient::kCutOff), {}},
        {"encoded", failed(QtHttpClient::kEncoded), {}},
        {"too-large", failed(QtHttpClient::kTooLarge), {}},
    };
    platform.holdResolve = true;
    bool waitingShown = false;
    for (Answer& a : answers) {
        SCOPED_TRACE(a.state);
        typeAndEnter("abc-1");
        ASSERT_EQ(platform.heldResolves.size(), 1u);
        ASSERT_EQ(view->entryCard()->message()->text(), "Verifica sala e caricamento lingue…");
        EXPECT_TRUE(view->entryCard()->spinner()->isVisible());
        if (!waitingShown) expectFits("waiting");
        waitingShown = true;
        platform.heldResolves.front()(a.result);
        platform.heldResolves.clear();
        settle();
        ASSERT_FALSE(view->navigation().admitted());
        if (!a.message.isEmpty()) {
            EXPECT_EQ(view->entryCard()->message()->text(), a.message);
        }
        ASSERT_FALSE(view->entryCard()->message()->text().isEmpty());
        if (a.fits)
            expectFits(a.state);
        else
            expectScrollsWhole(a.state);
    }
    platform.holdResolve = false;

    // The room's own verdict, shown again after leaving a room that was never linked.
    typeAndEnter("abc-1");
    ASSERT_TRUE(view->navigation().admitted());
    view->header()->changeRoom()->click();
    settle();
    ASSERT_EQ(view->entryCard()->message()->text(),
              "Sala verificata. Prepara gli ingressi e le uscite, poi collega la regia.");
    expectFits("admitted-and-left");

    // After a live link, "Cambia sala" leaves the closing message.
    goLive();
    view->header()->changeRoom()->click();
    settle();
    ASSERT_EQ(view->entryCard()->message()->text(), "Collegamento chiuso. Acquisizioni locali disponibili.");
    expectFits("after-change-room");
}

// A platform error of one to six lines at the entry window's size: shown whole, the card grown to it or
// scrolling, its last line whole at the end of the scroll with the padding under it.
TEST_F(EntryCardFits, WithAPlatformErrorOfAnyLength) {
    makeActive();
    QLabel* message = view->entryCard()->message();
    // The error text whose message takes this many lines at the message's width.
    auto errorOfLines = [&](int lines) {
        const QStringList words = QString("Il servizio della piattaforma non risponde in questo momento, riprova tra "
                                          "qualche minuto oppure contatta l’organizzatore della riunione.")
                                      .split(' ');
        QLabel probe;
        probe.setFont(message->font());
        probe.setWordWrap(true);
        QString error;
        for (int i = 0;; ++i) {
            error += (error.isEmpty() ? "" : " ") + words[i % words.size()];
            probe.setText("QL-MAC-103 · " + error);
            if (probe.heightForWidth(message->width()) / message->fontMetrics().lineSpacing() >= lines) return error;
        }
    };
    platform.resolveStatus = 503;
    for (int lines = 1; lines <= 6; ++lines) {
        SCOPED_TRACE(lines);
        const QString error = errorOfLines(lines);
        platform.resolve = R"({"error":")" + error.toStdString() + R"("})";
        typeAndEnter("abc-1");
        ASSERT_EQ(message->text(), "QL-MAC-103 · " + error);
        EXPECT_EQ(message->heightForWidth(message->width()) / message->fontMetrics().lineSpacing(), lines);
        const QString state = QString("platform-error-%1-lines").arg(lines);
        if (view->entryCard()->scrollArea()->verticalScrollBar()->maximum() == 0)
            expectFits(state);
        else
            expectScrollsWhole(state);
    }
}

// At the entry window's least size the card scrolls what is under "Entra": the code field and the button show
// whole in its view, the heading with its padding above them.
TEST_F(EntryCardFits, AtTheLeastSizeTheFieldAndEntraShowWhole) {
    makeActive();
    view->resize(520, 420);
    settle();
    ASSERT_EQ(view->size(), QSize(520, 420));
    EntryCard* card = view->entryCard();
    const QRect shown = inWindow(card->scrollArea()->viewport(), view.get());
    for (QWidget* w : std::initializer_list<QWidget*>{card->field(), card->enterButton()}) {
        SCOPED_TRACE(nameOf(w).toStdString());
        EXPECT_TRUE(shown.contains(inWindow(w, view.get())))
            << inWindow(w, view.get()).bottom() << " under " << shown.bottom();
    }
    const int headingTop = inWindow(card->scrollArea()->widget()->layout()->itemAt(0)->widget(), view.get()).top();
    EXPECT_GE(headingTop, shown.top());
    std::printf("figures entry at 520×420: card scrolls %d of %d px, heading %d px under the card's top, Entra %d px "
                "above its view's bottom\n",
                card->scrollArea()->verticalScrollBar()->value(), card->scrollArea()->verticalScrollBar()->maximum(),
                headingTop - inWindow(card, view.get()).top(),
                shown.bottom() - inWindow(card->enterButton(), view.get()).bottom());
    shoot("entry-fits-least-size");
}

// The header's title takes one line at the entry size and at the entry window's least size, the version
// line one at the entry size; the tabs stay where they are whether the meeting's title takes one line or two.
TEST_F(WindowFocus, HeaderLinesAndTabBarKeepTheirPlaces) {
    makeActive();
    ASSERT_EQ(view->size(), QSize(560, 480));
    HeaderTitle* title = view->header()->title();
    QLabel* version = nullptr;
    for (QLabel* l : view->header()->findChildren<QLabel*>())
        if (l->text().startsWith("Acquisizione audio e video")) version = l;
    ASSERT_TRUE(version);
    const int titleLine = title->fontMetrics().lineSpacing(), versionLine = version->fontMetrics().height();
    for (QSize size : {QSize(520, 420), QSize(560, 480)}) {
        SCOPED_TRACE(::testing::PrintToString(size));
        view->resize(size);
        settle();
        EXPECT_EQ(title->lines(title->contentsRect().width()).size(), 1);
        EXPECT_LT(title->height(), 2 * titleLine);
        std::printf("figures header at %d×%d: title %d×%d (text %d px), version %d×%d (text %d px), badge %d px, "
                    "header %d px\n",
                    size.width(), size.height(), title->width(), title->height(),
                    title->fontMetrics().horizontalAdvance(title->text()), version->width(), version->height(),
                    version->fontMetrics().horizontalAdvance(version->text()), view->header()->badge()->width(),
                    view->header()->height());
        shoot(QString("focus-header-entry-%1x%2").arg(size.width()).arg(size.height()));
    }
    EXPECT_LT(version->height(), 2 * versionLine) << "version line " << version->size().width() << "×"
                                                   << version->height();

    struct Room {
        const char* state;
        std::string title;
        int lines;
    } rooms[] = {{"short-title", "DEMO", 1},
                 {"long-title",
                  "Conferenza internazionale sull’interpretazione simultanea, le tecnologie della traduzione e "
                  "l’accesso alle lingue negli eventi dal vivo",
                  2}};
    for (QSize size : {QSize(1000, 800), QSize(860, 720), QSize(1600, 1000)}) {
        SCOPED_TRACE(::testing::PrintToString(size));
        std::optional<int> tabsAt;
        for (const Room& room : rooms) {
            SCOPED_TRACE(room.state);
            if (view->navigation().admitted()) {
                view->header()->changeRoom()->click();
                settle();
            }
            meeting(room.title, languagesJson);
            QLineEdit* field = view->entryCard()->field();
            field->selectAll();
            QTest::keyClicks(field, "abc-1");
            settle();
            clickOn(view->entryCard()->enterButton());
            ASSERT_TRUE(view->navigation().admitted());
            view->resize(size);
            settle();
            EXPECT_EQ(title->lines(title->contentsRect().width()).size(), room.lines);
            EXPECT_LT(version->height(), 2 * versionLine);
            const int y = inWindow(tab(0), view.get()).top();
            std::printf("figures tabs at %d×%d with the %s: y %d, title %d px\n", size.width(), size.height(),
                        room.state, y, title->height());
            if (!tabsAt) tabsAt = y;
            EXPECT_EQ(y, *tabsAt);
            shoot(QString("focus-header-%1x%2-%3").arg(size.width()).arg(size.height()).arg(room.state));
        }
    }
}

// "Apri console interprete" keeps its place beside the main button in both link states.
TEST_F(WindowFocus, TheInterpreterLinkStaysPutWhenTheLinkComesUp) {
    makeActive();
    readyToLink();
    clickOn(tab(3));
    NetworkPanel* panel = view->networkPanel();
    ASSERT_TRUE(panel->webLink()->isVisible());
    const int before = inWindow(panel->webLink(), view.get()).left();
    const int mainBefore = panel->mainButton()->width();
    shoot("focus-link-local");
    clickOn(panel->mainButton());
    ASSERT_EQ(panel->mainButton()->text(), "Ferma collegamento");
    const int live = inWindow(panel->webLink(), view.get()).left();
    shoot("focus-link-live");
    clickOn(panel->mainButton());
    ASSERT_EQ(panel->mainButton()->text(), "Collega sala");
    const int after = inWindow(panel->webLink(), view.get()).left();
    EXPECT_EQ(live, before);
    EXPECT_EQ(after, before);
    EXPECT_EQ(panel->mainButton()->width(), mainBefore);
    EXPECT_GE(panel->mainButton()->width() - panel->mainButton()->fontMetrics().horizontalAdvance("Ferma collegamento"),
              2 * 10);
    std::printf("figures interpreter link x: %d local, %d live, %d after; main button %d px\n", before, live, after,
                mainBefore);
}

} // namespace
} // namespace qv::ui
