// Each control of the panels against a recording stand-in for the window: what a press calls, and which
// controls the set-up lock leaves usable.

#include "UiTestApp.h"

#include "ui/InputsPanel.h"
#include "ui/NetworkPanel.h"
#include "ui/OutputsPanel.h"
#include "ui/VideoPanel.h"
#include "ui/WindowParts.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QWheelEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace qv::ui {
namespace {

// Implements every studio operation by appending one text line per call to `calls`. The tests
// compare those lines with the expected call. Numbers are written as integers and route IDs are
// written with `uuidText`.
class RecordingActions : public StudioActions {
public:
    std::vector<std::string> calls;
    void record(std::string call) { calls.push_back(std::move(call)); }
    static std::string id(const QUuid& u) { return uuidText(u); }

    void setMeetingCode(const QString& code) override { record("setMeetingCode " + code.toStdString()); }
    void enter() override { record("enter"); }
    void changeRoom() override { record("changeRoom"); }
    void selectTab(const QString& tab) override { record("selectTab " + tab.toStdString()); }
    void setDistribution(bool on) override { record(on ? "setDistribution on" : "setDistribution off"); }
    void setInputUID(const std::string& uid) override { record("setInputUID " + uid); }
    void setInputChannel(int channel) override { record("setInputChannel " + std::to_string(channel)); }
    void setExternalChannel(std::size_t index, const std::string& code, int channel) override {
        record("setExternalChannel " + std::to_string(index) + " " + code + " " + std::to_string(channel));
    }
    void setExternalMode(std::size_t index, const std::string& code, const std::string& mode) override {
        record("setExternalMode " + std::to_string(index) + " " + code + " " + mode);
    }
    // The value is truncated with `int()`, so -41.0 is recorded as "-41". The slider steps used in
    // these tests are whole numbers.
    void setThreshold(double threshold) override { record("setThreshold " + std::to_string(int(threshold))); }
    void setHold(double hold) override { record("setHold " + std::to_string(int(hold))); }
    void startInput() override { record("startInput"); }
    void stopInput() override { record("stopInput"); }
    void clearClip() override { record("clearClip"); }
    void refreshDevices() override { record("refreshDevices"); }
    void save() override { record("save"); }
    void stopTest() override { record("stopTest"); }
    void setOutputUID(const std::string& uid) override { record("setOutputUID " + uid); }
    void assign(const QUuid& routeID, int channel) override {
        record("assign " + id(routeID) + " " + std::to_string(channel));
    }
    void testRoute(const QUuid& routeID) override { record("testRoute " + id(routeID)); }
    void connectRoom() override { record("connectRoom"); }
    void disconnectRoom() override { record("disconnectRoom"); }
    void reconnectNow() override { record("reconnectNow"); }
    void openURL(const QUrl& url) override { record("openURL " + url.toString().toStdString()); }
    void refreshVideo() override { record("refreshVideo"); }
    void setVideoSource(const QString& uid) override { record("setVideoSource " + uid.toStdString()); }
    void setVideoQuality(VideoQuality quality) override { record("setVideoQuality " + qualityLabel(quality).toStdString()); }
    void startVideo() override { record("startVideo"); }
    void stopVideo() override { record("stopVideo"); }
};

// `setCurrentIndex` alone does not emit `activated`, which Qt sends only on user interaction.
// Emitting it here makes the pick look like one the operator made, which is what the panels react
// to.
void choose(QComboBox* box, int index) {
    box->setCurrentIndex(index);
    emit box->activated(index);
}

// The language is "English" only for the "en" code; any other code is used as its own language
// name.
Route route(const std::string& code, int channel, bool enabled = true) {
    Route r;
    r.id = QUuid::createUuid();
    r.code = code;
    // Matrix accessibility names are built from this language text, as in "English, uscita 2".
    r.language = code == "en" ? "English" : code;
    r.channel = channel;
    r.outputEnabled = enabled;
    return r;
}

// A room in external mode on an 8 × 8 card, everything valid and idle.
StudioSnapshot roomOnCard() {
    StudioSnapshot s;
    // The card has 8 inputs and 8 outputs. The same card serves as both input and output device,
    // and its UID is stored in the configuration so both pickers resolve to index 1.
    AudioDevice card{7, "uid-Card", "Card", 8, 8};
    s.admitted = true;
    s.console.devices = {card};
    s.console.input = card;
    s.console.output = card;
    s.console.inputValid = true;
    // Testing is on so that both "Ferma test" buttons are enabled and can be pressed.
    s.console.testing = true;
    s.console.config.inputUID = card.uid;
    s.console.config.outputUID = card.uid;
    s.console.config.inputChannel = 1;
    s.console.config.externalMode = true;
    // One "en" row on input 2 in mode "quorvel". That mode is index 1 in the mode picker, and
    // channel 2 is index 2 in the channel picker.
    s.console.config.externalInputs = std::vector<ExternalInput>{{"en", 2, "quorvel"}};
    // Two "en" routes on outputs 1 and 2; the first route's ID is what the matrix cases expect.
    s.console.config.routes = {route("en", 1), route("en", 2)};
    s.link.meetingCode = "ABC-1";
    s.link.languages = {{"en", "English"}};
    s.video.devices = {{"cam-a", "Camera A"}, {"cam-b", "Camera B"}};
    s.video.selectedUID = "cam-a";
    s.video.available = true;
    s.consoleURL = QUrl("https://example.org/console");
    return s;
}

class PanelBinding : public ::testing::Test {
protected:
    // Makes sure the application object exists before any panel is built in a test body.
    PanelBinding() { test::uiApp(); }
    RecordingActions actions;
    ConsoleLevels levels;
    ReturnLevels returns;
    MeterHub meters{levels, returns};
};

TEST_F(PanelBinding, EveryControlCallsItsOperation) {
    StudioSnapshot s = roomOnCard();
    const Route& first = s.console.config.routes[0];
    HeaderView header(actions, std::nullopt);
    EntryCard entry(actions);
    InputsPanel inputs(actions, meters);
    OutputsPanel outputs(actions, meters);
    // The level sources are null and the clock always returns 0, so no meter readout depends on
    // time or audio.
    NetworkPanel network(actions, meters, {nullptr, nullptr, [] { return 0.0; }});
    VideoPanel video(actions, nullptr, nullptr);
    // Every panel is synced with the same snapshot, so each case starts from a consistent state
    // for the control it presses.
    auto syncAll = [&](const StudioSnapshot& snap) {
        header.sync(snap);
        entry.sync(snap);
        inputs.sync(snap);
        outputs.sync(snap);
        network.sync(snap);
        video.sync(snap);
    };

    struct Case {
        const char* control;
        // Case states add only the flag a control needs before it can be pressed. Example: the
        // output cases turn external mode off, because external mode locks the outputs.
        std::function<void(StudioSnapshot&)> state; // on top of roomOnCard()
        std::function<void()> press;
        std::string call;
    } cases[] = {
        {"Cambia sala", {}, [&] { header.changeRoom()->click(); }, "changeRoom"},
        {"code field", {}, [&] { QTest::keyClick(entry.field(), Qt::Key_2); }, "setMeetingCode ABC-12"},
        {"Return in the field", {}, [&] { QTest::keyClick(entry.field(), Qt::Key_Return); }, "enter"},
        {"Entra", {}, [&] { entry.enterButton()->click(); }, "enter"},
        {"distribution toggle", {}, [&] { inputs.distribution()->click(); }, "setDistribution off"},
        {"input card", {}, [&] { choose(inputs.cardPicker(), 0); }, "setInputUID "},
        {"floor channel", {}, [&] { choose(inputs.floorPicker(), 3); }, "setInputChannel 3"},
        {"language channel", {}, [&] { choose(inputs.rows().at(0)->channel(), 4); }, "setExternalChannel 0 en 4"},
        {"language mode", {}, [&] { choose(inputs.rows().at(0)->mode(), 2); }, "setExternalMode 0 en dry"},
        {"threshold", {}, [&] { QTest::keyClick(inputs.thresholdSlider(), Qt::Key_Right); }, "setThreshold -41"},
        {"hold", {}, [&] { QTest::keyClick(inputs.holdSlider(), Qt::Key_Left); }, "setHold 5"},
        {"Avvia ingresso", {}, [&] { inputs.startStop()->click(); }, "startInput"},
        {"Ferma ingresso", [](StudioSnapshot& x) { x.console.capturing = true; },
         [&] { inputs.startStop()->click(); }, "stopInput"},
        {"clip", [](StudioSnapshot& x) { x.console.clipHold = true; }, [&] { inputs.clipButton()->click(); },
         "clearClip"},
        {"Aggiorna dispositivi", {}, [&] { inputs.refreshButton()->click(); }, "refreshDevices"},
        {"Salva configurazione (inputs)", {}, [&] { inputs.saveButton()->click(); }, "save"},
        {"Ferma test (inputs)", {}, [&] { inputs.stopTestButton()->click(); }, "stopTest"},
        {"output card", [](StudioSnapshot& x) { x.console.config.externalMode = false; },
         [&] { choose(outputs.cardPicker(), 0); }, "setOutputUID "},
        {"matrix cell", [](StudioSnapshot& x) { x.console.config.externalMode = false; },
         [&] { outputs.rows().at(0).channels.at(4)->click(); }, "assign " + uuidText(first.id) + " 5"},
        {"NO OUT cell", [](StudioSnapshot& x) { x.console.config.externalMode = false; },
         [&] { outputs.rows().at(0).noOut->click(); }, "assign " + uuidText(first.id) + " 0"},
        {"1 s", [](StudioSnapshot& x) { x.console.config.externalMode = false; },
         [&] { outputs.rows().at(0).test->click(); }, "testRoute " + uuidText(first.id)},
        {"Salva configurazione (outputs)", {}, [&] { outputs.saveButton()->click(); }, "save"},
        {"Ferma test (outputs)", {}, [&] { outputs.stopTestButton()->click(); }, "stopTest"},
        {"Collega sala", [](StudioSnapshot& x) { x.console.capturing = true; },
         [&] { network.mainButton()->click(); }, "connectRoom"},
        {"Ferma collegamento", [](StudioSnapshot& x) { x.link.sessionActive = true; },
         [&] { network.mainButton()->click(); }, "disconnectRoom"},
        {"Riconnetti ora", [](StudioSnapshot& x) { x.link.retrySeconds = 4; },
         [&] { network.reconnectButton()->click(); }, "reconnectNow"},
        {"Apri console interprete", {}, [&] { network.webLink()->click(); }, "openURL https://example.org/console"},
        {"Aggiorna sorgenti", {}, [&] { video.refreshButton()->click(); }, "refreshVideo"},
        {"video source", {}, [&] { choose(video.sourcePicker(), 2); }, "setVideoSource cam-b"},
        {"video quality", {}, [&] { choose(video.qualityPicker(), 0); }, "setVideoQuality Full HD · 1080p"},
        {"Avvia video", {}, [&] { video.startStop()->click(); }, "startVideo"},
        {"Ferma video", [](StudioSnapshot& x) { x.video.active = true; }, [&] { video.startStop()->click(); },
         "stopVideo"},
    };
    // Each case works on its own copy of the snapshot. Calls are cleared after syncing, so any
    // call made by the sync itself does not count. The press must then produce exactly one call,
    // with the expected text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        StudioSnapshot snap = s;
        if (c.state) c.state(snap);
        syncAll(snap);
        // Expected values come from the room: "ABC-1" plus the key 2 gives "ABC-12". Picker index
        // 0 is the empty placeholder, so the input card case sends an empty UID. Threshold -42
        // steps to -41 and hold 6 steps to 5.
        actions.calls.clear();
        c.press();
        EXPECT_EQ(actions.calls, std::vector<std::string>{c.call});
    }

    // Choosing what is already chosen, and syncing itself, call nothing.
    syncAll(s);
    actions.calls.clear();
    choose(inputs.cardPicker(), 1);
    choose(inputs.floorPicker(), 1);
    choose(inputs.rows().at(0)->channel(), 2);
    choose(inputs.rows().at(0)->mode(), 1);
    choose(video.sourcePicker(), 1);
    choose(video.qualityPicker(), 1);
    StudioSnapshot moved = s;
    moved.console.config.externalThreshold = -70;
    moved.console.config.externalHold = 40;
    // Syncing new stored values moves the sliders. That move must not be sent back as
    // `setThreshold` or `setHold`.
    syncAll(moved);
    EXPECT_TRUE(actions.calls.empty()) << actions.calls.front();
}

TEST_F(PanelBinding, TheSetUpLockLeavesTheLiveControlsUsable) {
    // One panel is reused for every flag. The first sync of each case must turn the set-up
    // controls back on after the previous case locked them.
    InputsPanel inputs(actions, meters);
    struct Case {
        const char* flag;
        std::function<void(StudioSnapshot&)> set;
    } cases[] = {
        {"session", [](StudioSnapshot& x) { x.link.sessionActive = true; }},
        {"busy", [](StudioSnapshot& x) { x.link.busy = true; }},
        {"capturing", [](StudioSnapshot& x) { x.console.capturing = true; }},
        {"starting", [](StudioSnapshot& x) { x.console.startingInput = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        StudioSnapshot s = roomOnCard();
        inputs.sync(s);
        // Checked before the flag is set, so the disabled states below come from the flag and not
        // from the room itself.
        EXPECT_TRUE(inputs.distribution()->isEnabled());
        EXPECT_TRUE(inputs.devicesBox()->isEnabled());
        EXPECT_TRUE(inputs.rows().at(0)->isEnabled());
        c.set(s);
        inputs.sync(s);
        EXPECT_FALSE(inputs.distribution()->isEnabled());
        EXPECT_FALSE(inputs.devicesBox()->isEnabled());
        EXPECT_FALSE(inputs.cardPicker()->isEnabled());
        EXPECT_FALSE(inputs.floorPicker()->isEnabled());
        EXPECT_FALSE(inputs.rows().at(0)->channel()->isEnabled());
        EXPECT_FALSE(inputs.rows().at(0)->mode()->isEnabled());
        // The venue box itself, the autofloor line, the input section and the button row stay usable.
        EXPECT_TRUE(inputs.externalBox()->isEnabled());
        EXPECT_TRUE(inputs.thresholdSlider()->isEnabled());
        EXPECT_TRUE(inputs.holdSlider()->isEnabled());
        EXPECT_TRUE(inputs.startStop()->isEnabled());
        EXPECT_TRUE(inputs.clipButton()->isEnabled());
        EXPECT_TRUE(inputs.refreshButton()->isEnabled());
        EXPECT_TRUE(inputs.saveButton()->isEnabled());
        EXPECT_TRUE(inputs.stopTestButton()->isEnabled());
    }
}

TEST_F(PanelBinding, MatrixCellsSpeakTheirNameAndState) {
    OutputsPanel outputs(actions, meters);
    StudioSnapshot s = roomOnCard();
    s.console.config.externalMode = false;
    s.console.config.routes = {route("en", 2), route("fr", 3, false)};
    outputs.sync(s);
    // Reads what a screen reader would announce, as "name = value". A cell without an accessible
    // interface gives an empty string.
    auto spoken = [](QWidget* cell) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(cell);
        return a ? (a->text(QAccessible::Name) + " = " + a->text(QAccessible::Value)).toStdString() : std::string();
    };
    const MatrixRow& english = outputs.rows().at(0);
    const MatrixRow& french = outputs.rows().at(1);
    // The English route sits on output 2, which is `channels` index 1. Output 1 is index 0 and
    // reads as not assigned.
    EXPECT_EQ(spoken(english.channels.at(1)), "English, uscita 2 = Assegnata");
    EXPECT_EQ(spoken(english.channels.at(0)), "English, uscita 1 = Non assegnata");
    EXPECT_EQ(spoken(english.noOut), "English, nessuna uscita audio = Non assegnata");
    // The French route is created with output disabled, so its NO OUT cell reports "NO OUT". The
    // French language has no label in the snapshot, so its name shows as the code "fr".
    EXPECT_EQ(spoken(french.noOut), "fr, nessuna uscita audio = NO OUT");
    EXPECT_EQ(spoken(french.channels.at(2)), "fr, uscita 3 = Non assegnata"); // NO OUT keeps its channel unselected
}

TEST_F(PanelBinding, ScrollingPastAPickerOrASliderChangesNothing) {
    InputsPanel inputs(actions, meters);
    inputs.sync(roomOnCard());
    // The panel is shown and made the active window so that `setFocus` below can actually give a
    // control focus.
    inputs.resize(900, 700);
    inputs.show();
    QApplication::setActiveWindow(&inputs);
    auto turnWheel = [](QWidget* w) {
        const QPointF at(w->width() / 2.0, w->height() / 2.0);
        // A delta of -120 is one notch of the wheel turned down, sent straight to the widget under
        // the cursor position.
        QWheelEvent wheel(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &wheel);
    };
    QWidget* controls[] = {inputs.cardPicker(), inputs.floorPicker(), inputs.rows().at(0)->channel(),
                           inputs.rows().at(0)->mode(), inputs.thresholdSlider(), inputs.holdSlider()};
    // Without focus, none of the pickers or sliders may react to the wheel. Strong focus (click or
    // tab, not wheel) is what lets a scroll pass over them.
    for (QWidget* control : controls) {
        SCOPED_TRACE(control->objectName().toStdString());
        turnWheel(control);
        EXPECT_TRUE(actions.calls.empty());
        EXPECT_EQ(control->focusPolicy(), Qt::StrongFocus);
    }
    // Once the operator has focused it, the wheel works as usual.
    inputs.floorPicker()->setFocus();
    ASSERT_TRUE(inputs.floorPicker()->hasFocus());
    turnWheel(inputs.floorPicker());
    // The floor picker shows channel 1 at index 1. One notch down moves it to index 2, which is
    // recorded as channel 2.
    EXPECT_EQ(actions.calls, std::vector<std::string>{"setInputChannel 2"});
}

} // namespace
} // namespace qv::ui
