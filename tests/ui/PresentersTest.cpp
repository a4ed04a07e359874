/*
 * Feeds `StudioSnapshot` values to the presenter functions and checks the display state each
 * returns for the header, entry card, tabs and panels. Every presenter here is a pure function of
 * the snapshot, so each test builds a snapshot, changes one or more fields and reads the new
 * state. Cases cover choice lists and selected indexes, enable and lock rules, tones and texts,
 * and how stale or missing data shows up, such as unknown UIDs, unrouted languages and missing
 * cards.
 */
#include "link/Platform.h"
#include "ui/Presenters.h"

#include <gtest/gtest.h>

namespace qv::ui {
namespace {

// Each optional field is left unset unless it is given. Route cards read an unset autofloor as
// "Senza autofloor".
Route route(const std::string& language, int channel, std::optional<bool> enabled = std::nullopt,
            std::optional<std::string> code = std::nullopt, std::optional<bool> autofloor = std::nullopt) {
    Route r;
    r.id = QUuid::createUuid();
    r.language = language;
    r.channel = channel;
    r.outputEnabled = enabled;
    r.code = code;
    r.autofloor = autofloor;
    return r;
}

AudioDevice card(const std::string& name, int inputs, int outputs) {
    // The static counter gives every device built in this test program a different numeric ID. The
    // UID is the name plus "-uid".
    static std::uint32_t next = 1;
    return AudioDevice{next++, name + "-uid", name, inputs, outputs};
}

TEST(Tabs, UnknownValueShowsTheFirstPage) {
    EXPECT_EQ(tabNames().size(), 5u);
    EXPECT_EQ(tabPage("Ingressi audio"), 0);
    EXPECT_EQ(tabPage("Uscite audio"), 1);
    EXPECT_EQ(tabPage("Video palco"), 2);
    EXPECT_EQ(tabPage("Collegamento"), 3);
    EXPECT_EQ(tabPage("Monitoraggio"), 4);
    // Tab names match exactly and case-sensitively. A lower-case name or an empty string falls
    // back to page 0.
    EXPECT_EQ(tabPage("monitoraggio"), 0);
    EXPECT_EQ(tabPage(""), 0);
}

TEST(RouteIDs, KeysAreUpperCaseText) {
    Route r = route("English", 1);
    auto ids = routeIDMap({r});
    ASSERT_EQ(ids.size(), 1u);
    // Keys are UUID text without braces, in upper case, and map back to the same `QUuid`.
    EXPECT_EQ(ids.begin()->first, r.id.toString(QUuid::WithoutBraces).toUpper().toStdString());
    EXPECT_EQ(ids.begin()->second, r.id);
}

TEST(Header, TitleBadgeAndChangeRoom) {
    StudioSnapshot s;
    s.link.meetingTitle = "Assemblea <b>x</b>";
    HeaderState h = headerState(s);
    EXPECT_EQ(h.title, "Quorvel / REGIA");
    // Before admission the header shows the product title and a local-only badge, whatever meeting
    // title is stored.
    EXPECT_EQ(h.badge, (TextTone{"Solo locale", Tone::secondary}));
    EXPECT_FALSE(h.changeRoomVisible);
    s.admitted = true;
    s.link.connected = true;
    s.link.busy = true;
    h = headerState(s);
    // Once admitted, the meeting title is shown as it is, markup included.
    EXPECT_EQ(h.title, "Assemblea <b>x</b>");
    EXPECT_EQ(h.badge, (TextTone{"Sala collegata", Tone::green}));
    EXPECT_TRUE(h.changeRoomVisible);
    // The change-room button stays visible but is disabled while the link is busy.
    EXPECT_FALSE(h.changeRoomEnabled);
}

TEST(EntryCard, EnterNeedsACodeAndAnIdleLink) {
    struct Case {
        const char* code;
        bool busy;
        bool enter;
    } cases[] = {{"", false, false}, {"   \n", false, false}, {"abc", false, true}, {"abc", true, false}};
    for (const Case& c : cases) {
        StudioSnapshot s;
        s.link.meetingCode = c.code;
        s.link.busy = c.busy;
        EntryCardState e = entryCardState(s);
        EXPECT_EQ(e.enterEnabled, c.enter) << c.code;
        EXPECT_EQ(e.fieldEnabled, !c.busy);
        EXPECT_EQ(e.spinnerVisible, c.busy);
    }
}

TEST(StatusRow, FollowsCaptureAndVideo) {
    StudioSnapshot s;
    EXPECT_EQ(statusRowState(s).audio, "Audio fermo");
    EXPECT_EQ(statusRowState(s).video, "Video fermo");
    s.console.capturing = true;
    s.video.active = true;
    EXPECT_EQ(statusRowState(s).audio, "Audio acquisito");
    EXPECT_EQ(statusRowState(s).video, "Video acquisito");
}

TEST(InputsTab, EachFlagAloneLocksTheSetUp) {
    // Flag 0 sets nothing and must leave the set-up unlocked. Flags 1 to 4 each set exactly one of
    // the four lock conditions.
    for (int flag = 0; flag < 5; ++flag) {
        StudioSnapshot s;
        s.link.sessionActive = flag == 1;
        s.link.busy = flag == 2;
        s.console.capturing = flag == 3;
        s.console.startingInput = flag == 4;
        EXPECT_EQ(inputsState(s).locked, flag != 0) << flag;
    }
}

TEST(InputsTab, CardPickerListsOnlyCardsWithInputs) {
    StudioSnapshot s;
    AudioDevice a = card("Card", 2, 2), b = card("Out", 0, 8);
    s.console.devices = {a, b};
    s.console.config.inputUID = "gone";
    InputsState st = inputsState(s);
    // The output-only card is left out because it has no inputs. Index 0 is always the empty
    // placeholder.
    EXPECT_EQ(st.cards, (std::vector<Choice<std::string>>{{"Seleziona ingresso", ""}, {"Card · 2 ingressi", a.uid}}));
    // A stored UID matching no card gives -1, not the placeholder index 0.
    EXPECT_EQ(st.cardIndex, -1);
    s.console.config.inputUID = a.uid;
    EXPECT_EQ(inputsState(s).cardIndex, 1);
}

TEST(InputsTab, FloorChannelChoices) {
    struct Case {
        std::optional<int> inputs; // the resolved card's inputs
        std::optional<int> stored;
        std::vector<QString> labels;
        int selected;
    } cases[] = {
        {std::nullopt, std::nullopt, {"Seleziona canale", "IN 1 · seleziona scheda"}, 1},
        {std::nullopt, 0, {"Seleziona canale"}, 0},
        {std::nullopt, 5, {"Seleziona canale", "IN 5 · seleziona scheda"}, 1},
        {4, 6, {"Seleziona canale", "IN 1", "IN 2", "IN 3", "IN 4"}, -1},
        {2, 2, {"Seleziona canale", "IN 1", "IN 2"}, 2},
    };
    for (const Case& c : cases) {
        StudioSnapshot s;
        if (c.inputs) s.console.input = card("In", *c.inputs, 0);
        s.console.config.inputChannel = c.stored;
        InputsState st = inputsState(s);
        std::vector<QString> labels;
        for (const auto& ch : st.floorChannels) labels.push_back(ch.label);
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(st.floorIndex, c.selected);
    }
}

TEST(InputsTab, LanguageRows) {
    StudioSnapshot s;
    s.link.languages = {{"en", "English"}};
    s.console.config.externalMode = true;
    s.console.config.externalInputs = std::vector<ExternalInput>{{"en", 2, "dry"}, {"xx", 9, "quorvel"}};
    InputsState st = inputsState(s);
    ASSERT_EQ(st.rows.size(), 2u);
    EXPECT_EQ(st.rows[0].label, "English");
    EXPECT_EQ(st.rows[1].label, "xx");
    // Without a card the row lists the placeholder and inputs 1 to 3.
    EXPECT_EQ(st.rows[0].channels.size(), 4u); // "Seleziona" and IN 1…3 without a card
    EXPECT_EQ(st.rows[0].channelIndex, 2);
    // The "xx" row is on input 9, which is not among the listed channels, so nothing is selected.
    // Its label falls back to the code because no language has that code.
    EXPECT_EQ(st.rows[1].channelIndex, -1);
    // Mode "dry" is index 2 and "quorvel" is index 1.
    EXPECT_EQ(st.rows[0].modeIndex, 2);
    EXPECT_EQ(st.rows[1].modeIndex, 1);
    EXPECT_TRUE(st.autofloorVisible);
    EXPECT_TRUE(st.warningVisible); // inputValid is false
    s.console.input = card("Big", 8, 0);
    EXPECT_EQ(inputsState(s).rows[0].channels.back().label, "IN 8");
    s.console.input = card("Small", 2, 0);
    // A two-input card still lists up to IN 3, the same as with no card, while an eight-input card
    // lists up to IN 8.
    EXPECT_EQ(inputsState(s).rows[0].channels.back().label, "IN 3");
    s.console.config.externalInputs = std::vector<ExternalInput>{{"en", 2, "system"}};
    // The autofloor line shows only while some row uses a mode other than "system".
    EXPECT_FALSE(inputsState(s).autofloorVisible);
    EXPECT_EQ(modeChoices()[0].label, "Già gestito dall’impianto");
}

TEST(InputsTab, ThresholdAndHoldReadTheStoredValues) {
    StudioSnapshot s;
    InputsState st = inputsState(s);
    EXPECT_EQ(st.thresholdText, "-42 dBFS");
    EXPECT_EQ(st.holdText, "6 s");
    s.console.config.externalThreshold = -42.7;
    // The text drops the fraction: -42.7 reads as "-42 dBFS".
    EXPECT_EQ(inputsState(s).thresholdText, "-42 dBFS");
    s.console.config.externalThreshold = -70;
    s.console.config.externalHold = 40;
    st = inputsState(s);
    EXPECT_EQ(st.thresholdText, "-70 dBFS");
    // The stored values are out of the slider ranges. The text shows -70 dBFS and 40 s, while the
    // sliders stop at -60 and 15.
    EXPECT_EQ(st.thresholdSlider, -60);
    EXPECT_EQ(st.holdText, "40 s");
    EXPECT_EQ(st.holdSlider, 15);
    // Very large values are still written as whole numbers, without an exponent.
    EXPECT_EQ(thresholdText(1e300), "9000000000000000 dBFS");
}

TEST(InputsTab, StartStopClipSaveAndStopTest) {
    struct Case {
        bool capturing, starting, valid;
        const char* text;
        bool enabled;
    } cases[] = {{false, false, false, "Avvia ingresso", false},
                 {false, false, true, "Avvia ingresso", true},
                 {false, true, false, "Ferma ingresso", true},
                 {true, false, false, "Ferma ingresso", true}};
    for (const Case& c : cases) {
        StudioSnapshot s;
        s.console.capturing = c.capturing;
        s.console.startingInput = c.starting;
        s.console.inputValid = c.valid;
        InputsState st = inputsState(s);
        EXPECT_EQ(st.startStopText, c.text);
        EXPECT_EQ(st.startStopEnabled, c.enabled);
    }
    StudioSnapshot s;
    EXPECT_EQ(inputsState(s).clip, (TextTone{"Nessun clip", Tone::secondary}));
    s.console.clipHold = true;
    EXPECT_EQ(inputsState(s).clip, (TextTone{"CLIP · azzera", Tone::red}));
    EXPECT_FALSE(inputsState(s).stopTestEnabled);
    s.console.testing = true;
    EXPECT_TRUE(inputsState(s).stopTestEnabled);
    s.console.config.routes = {route("English", 6)};
    s.console.output = card("Four", 0, 4);
    // A route on output 6 does not fit a four-output card, so saving is disabled. On an
    // eight-output card saving is enabled again.
    EXPECT_FALSE(inputsState(s).saveEnabled);
    s.console.output = card("Eight", 0, 8);
    EXPECT_TRUE(inputsState(s).saveEnabled);
}

TEST(OutputsTab, HeadersFollowTheCard) {
    StudioSnapshot s;
    // With no output card a single "1 · L" column is shown. Two outputs are named L and R, and
    // wider cards name columns 3 and up "OUT n".
    EXPECT_EQ(outputsState(s).headers, std::vector<QString>{"1 · L"});
    s.console.output = card("Two", 0, 2);
    EXPECT_EQ(outputsState(s).headers, (std::vector<QString>{"1 · L", "2 · R"}));
    s.console.output = card("Eight", 0, 8);
    auto h = outputsState(s).headers;
    ASSERT_EQ(h.size(), 8u);
    EXPECT_EQ(h[2], "OUT 3");
    EXPECT_EQ(h[7], "OUT 8");
}

TEST(OutputsTab, SelectionAndEnabling) {
    StudioSnapshot s;
    AudioDevice four = card("Four", 0, 4);
    s.console.devices = {four, card("InOnly", 2, 0)};
    s.console.output = four;
    s.console.config.outputUID = four.uid;
    s.console.config.routes = {route("English", 2), route("French", 3, false), route("German", 6)};
    OutputsState st = outputsState(s);
    EXPECT_EQ(st.cards, (std::vector<Choice<std::string>>{{"Seleziona uscita", ""}, {"Four · 4 uscite", four.uid}}));
    EXPECT_EQ(st.cardIndex, 1);
    EXPECT_EQ(st.rows[0].selectedChannel, 2);
    EXPECT_FALSE(st.rows[0].noOutSelected);
    EXPECT_TRUE(st.rows[1].noOutSelected);
    // The French route has output disabled, so it is marked NO OUT with no channel selected.
    EXPECT_EQ(st.rows[1].selectedChannel, 0);
    EXPECT_EQ(st.rows[2].selectedChannel, 0);
    // German on output 6 does not exist on the four-output card. It shows no selected channel and
    // an unavailable note, and the warning is shown.
    EXPECT_EQ(st.rows[2].unavailable, QString("OUT 6 non disponibile"));
    EXPECT_FALSE(st.rows[0].unavailable);
    EXPECT_TRUE(st.warningVisible);
    EXPECT_FALSE(st.saveEnabled);
    // While any route points past the card, saving is disabled and no route can be tested.
    for (const auto& row : st.rows) EXPECT_FALSE(row.testEnabled);
    EXPECT_TRUE(st.rows[0].channelsEnabled);

    s.console.config.routes.pop_back();
    st = outputsState(s);
    EXPECT_TRUE(st.saveEnabled);
    EXPECT_TRUE(st.rows[0].testEnabled);
    // Once German is removed, the English route can be tested, but the NO OUT route still cannot.
    EXPECT_FALSE(st.rows[1].testEnabled); // NO OUT

    // Case 0 is external mode, case 1 an active session and case 2 a busy link. Each locks the
    // picker and cells, while Save and Stop test stay enabled.
    for (int lock = 0; lock < 3; ++lock) {
        StudioSnapshot l = s;
        l.console.config.externalMode = lock == 0;
        l.link.sessionActive = lock == 1;
        l.link.busy = lock == 2;
        l.console.testing = true;
        OutputsState ls = outputsState(l);
        EXPECT_FALSE(ls.pickerEnabled);
        EXPECT_FALSE(ls.rows[0].channelsEnabled);
        EXPECT_FALSE(ls.rows[0].noOutEnabled);
        EXPECT_TRUE(ls.saveEnabled);
        EXPECT_TRUE(ls.stopTestEnabled);
        EXPECT_EQ(ls.externalNotice, lock == 0);
        if (lock > 0) {
            // The test button is checked only for session and busy; external mode leaves it
            // unchecked here.
            EXPECT_FALSE(ls.rows[0].testEnabled);
        }
    }
}

TEST(OutputsTab, NoCardDisablesOnlyTheChannelCells) {
    StudioSnapshot s;
    s.console.config.routes = {route("English", 1, false)};
    OutputsState st = outputsState(s);
    EXPECT_FALSE(st.rows[0].channelsEnabled);
    // Without an output card the channel cells are disabled, but NO OUT can still be chosen.
    EXPECT_TRUE(st.rows[0].noOutEnabled);
    EXPECT_FALSE(st.warningVisible);
    s.console.config.routes = {route("English", 1)};
    // The warning appears only once a route wants an output the missing card cannot give.
    EXPECT_TRUE(outputsState(s).warningVisible);
}

// A snapshot in which the Connect button is enabled. Audio is capturing, video is active, and both
// routes carry the only language, "en", on a two-output card.
StudioSnapshot linkReady() {
    StudioSnapshot s;
    s.link.languages = {{"en", "English"}};
    s.console.capturing = true;
    s.video.active = true;
    s.console.output = card("Two", 0, 2);
    s.console.config.routes = {route("English", 1, std::nullopt, "en", true), route("English", 2, std::nullopt, "en")};
    return s;
}

TEST(LinkPanel, MainButtonRules) {
    struct Case {
        const char* what;
        std::function<void(StudioSnapshot&)> change;
        const char* title;
        bool enabled;
    } cases[] = {
        {"ready", [](StudioSnapshot&) {}, "Collega sala", true},
        {"busy", [](StudioSnapshot& s) { s.link.busy = true; }, "Collega sala", false},
        {"no capture", [](StudioSnapshot& s) { s.console.capturing = false; }, "Collega sala", false},
        {"no camera", [](StudioSnapshot& s) { s.video.active = false; }, "Collega sala", false},
        {"no camera, external",
         [](StudioSnapshot& s) {
             s.video.active = false;
             s.console.config.externalMode = true;
         },
         "Collega sala", true},
        {"invalid", [](StudioSnapshot& s) { s.console.output.reset(); }, "Collega sala", false},
        {"language unrouted", [](StudioSnapshot& s) { s.link.languages.push_back({"fr", "Français"}); },
         "Collega sala", false},
        {"session busy",
         [](StudioSnapshot& s) {
             s.link.sessionActive = true;
             s.link.busy = true;
             s.console.capturing = false;
         },
         "Ferma collegamento", true},
    };
    for (const Case& c : cases) {
        StudioSnapshot s = linkReady();
        c.change(s);
        NetworkState st = networkState(s);
        EXPECT_EQ(st.mainTitle, c.title) << c.what;
        EXPECT_EQ(st.mainEnabled, c.enabled) << c.what;
    }
}

TEST(LinkPanel, ReadinessLabelsAndMessage) {
    StudioSnapshot s = linkReady();
    s.video.active = false;
    NetworkState st = networkState(s);
    EXPECT_EQ(st.video, (TextTone{"Video da avviare", Tone::orange}));
    EXPECT_EQ(st.audio, (TextTone{"Audio pronto", Tone::green}));
    s.console.config.externalMode = true;
    EXPECT_EQ(networkState(s).video, (TextTone{"Video disattivato", Tone::green}));
    s.console.capturing = false;
    EXPECT_EQ(networkState(s).audio, (TextTone{"Audio da avviare", Tone::orange}));
    s.link.message = "Errore";
    // A message alone is shown in the primary tone; an error code turns it red.
    EXPECT_EQ(networkState(s).message.tone, Tone::primary);
    s.link.errorCode = "QL-MAC-202";
    EXPECT_EQ(networkState(s).message.tone, Tone::red);
    EXPECT_FALSE(networkState(s).reconnectVisible);
    s.link.retrySeconds = 7;
    // The reconnect button appears only while a retry countdown is set.
    EXPECT_TRUE(networkState(s).reconnectVisible);
}

TEST(LinkPanel, RoutesToLinkSkipStaleEntries) {
    StudioSnapshot s = linkReady();
    s.link.routeIDs = routeIDMap(s.console.config.routes);
    s.link.routeIDs.emplace("00000000-0000-0000-0000-000000000001", QUuid("{00000000-0000-0000-0000-000000000001}"));
    auto routes = routesToLink(s);
    // The extra ID matches no configured route, so only the two real routes remain, keyed by their
    // UUID text.
    EXPECT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes.at(uuidText(s.console.config.routes[0].id)), s.console.config.routes[0]);
}

TEST(LinkPanel, Sections) {
    StudioSnapshot s;
    s.link.languages = {{"en", "English"}};
    s.link.returnStatuses = {{"en", "In ascolto"}};
    s.console.config.routes = {route("English", 3, std::nullopt, "en", true), route("Italiano", 1),
                               route("English", 2, false, "en")};
    NetworkState st = networkState(s);
    EXPECT_EQ(st.routeCards[0].title, "English · Con autofloor");
    EXPECT_EQ(st.routeCards[0].out, (TextTone{"OUT 3", Tone::secondary}));
    EXPECT_EQ(st.routeCards[0].status, "In ascolto");
    // The Italian route has no code, so there is no return status for it and it shows "In attesa".
    EXPECT_EQ(st.routeCards[1].status, "In attesa");
    // A route with no code is labelled as a service route, and an unset autofloor reads "Senza
    // autofloor".
    EXPECT_EQ(st.routeCards[1].title, "Italiano · Senza autofloor · servizio");
    EXPECT_EQ(st.routeCards[2].out, (TextTone{"NO OUT", Tone::orange}));
    EXPECT_EQ(st.routeCards[2].status, "Nessuna uscita dalla scheda");
    s.console.config.externalMode = true;
    s.console.config.externalInputs = std::vector<ExternalInput>{{"en", 3, "dry"}, {"zz", 4, "dry"}};
    st = networkState(s);
    ASSERT_EQ(st.externalCards.size(), 2u);
    EXPECT_EQ(st.externalCards[0].title, "English · IN 3");
    // External cards fall back to the code when no language has it, as with "zz".
    EXPECT_EQ(st.externalCards[1].title, "zz · IN 4");
}

TEST(LinkPanel, ConsoleLinkNeedsAWebAddress) {
    EXPECT_FALSE(consoleLink(std::nullopt));
    EXPECT_FALSE(consoleLink(Platform{"http://127.0.0.1:8787/", "not a url"}));
    // Only web addresses make a link; a file URL, text that is not a URL, and an empty string give
    // none.
    EXPECT_FALSE(consoleLink(Platform{"http://127.0.0.1:8787/", "file:///etc/passwd"}));
    EXPECT_FALSE(consoleLink(Platform{"http://127.0.0.1:8787/", ""}));
    auto url = consoleLink(Platform{"http://127.0.0.1:8787/", "https://example.org/console"});
    ASSERT_TRUE(url);
    EXPECT_EQ(url->toString(), "https://example.org/console");
}

TEST(MonitoringPanel, RouteCardsAndLabels) {
    StudioSnapshot s;
    s.link.returnStatuses = {{"en", "In ascolto"}, {"", "vuoto"}};
    s.console.config.routes = {route("English", 2, std::nullopt, "en"), route("English", 1, false, "en"),
                               route("Italiano", 1)};
    MonitoringState st = monitoringState(s);
    EXPECT_EQ(st.routeCards[0].title, "English · Senza autofloor · servizio · OUT 2");
    EXPECT_EQ(st.routeCards[0].titleTone, Tone::primary);
    EXPECT_EQ(st.routeCards[0].status, "In ascolto");
    EXPECT_EQ(st.routeCards[1].title, "English · Senza autofloor · servizio · NO OUT");
    EXPECT_EQ(st.routeCards[1].titleTone, Tone::orange);
    EXPECT_EQ(st.routeCards[1].status, "Nessuna uscita");
    // A route without a code looks up its return status under the empty key.
    EXPECT_EQ(st.routeCards[2].status, "vuoto"); // no code: the empty key
    EXPECT_EQ(st.audio, (TextTone{"Audio fermo", Tone::secondary}));
    // Nothing is connected or running, so the status line uses the primary tone. It turns green
    // once the link is connected and capture and video run.
    EXPECT_EQ(st.status.tone, Tone::primary);
    s.link.connected = true;
    s.console.capturing = true;
    s.video.active = true;
    st = monitoringState(s);
    EXPECT_EQ(st.status.tone, Tone::green);
    EXPECT_EQ(st.audio, (TextTone{"Audio in acquisizione", Tone::green}));
    EXPECT_EQ(st.video, (TextTone{"Video in acquisizione", Tone::green}));
}

TEST(VideoPanel, SourcePickerAndButton) {
    StudioSnapshot s;
    VideoPanelState st = videoPanelState(s);
    ASSERT_EQ(st.sources.size(), 1u);
    // With no devices and no saved source, only the placeholder is listed. It is selected and the
    // start button is disabled.
    EXPECT_EQ(st.sourceIndex, 0);
    EXPECT_EQ(st.buttonText, "Avvia video");
    EXPECT_FALSE(st.buttonEnabled);
    s.video.selectedUID = "cam-1";
    st = videoPanelState(s);
    // A saved UID missing from the device list is added as a second entry and selected, but video
    // cannot start from it.
    EXPECT_EQ(st.sources[1], (Choice<QString>{"Sorgente salvata non collegata", "cam-1"}));
    EXPECT_EQ(st.sourceIndex, 1);
    EXPECT_FALSE(st.buttonEnabled);
    s.video.devices = {{"cam-1", "Stage"}};
    s.video.available = true;
    st = videoPanelState(s);
    // Once the device is present, the saved UID resolves to it and is not listed a second time.
    // Example: two entries, and the selected one is labelled "Stage".
    EXPECT_EQ(st.sources.size(), 2u);
    EXPECT_EQ(st.sources[st.sourceIndex].label, "Stage");
    EXPECT_TRUE(st.buttonEnabled);
    s.video.starting = true;
    st = videoPanelState(s);
    EXPECT_EQ(st.buttonText, "Ferma video");
    EXPECT_EQ(st.placeholder, "Apertura video…");
    s.video.quality = VideoQuality::automatic;
    // Automatic quality is index 2 in the quality picker.
    EXPECT_EQ(videoPanelState(s).qualityIndex, 2);
    EXPECT_EQ(qualityLabel(VideoQuality::fullHD), "Full HD · 1080p");
}

TEST(VideoPanel, Readout) {
    // A frame size of 0 × 0 means there is no signal, whatever the frame rate.
    EXPECT_EQ(videoReadoutText(0, 0, 0), (TextTone{"Nessun segnale video", Tone::secondary}));
    EXPECT_EQ(videoReadoutText(1920, 1080, 0).text, "Ingresso · 1920 × 1080 · 0.0 fps");
    // The frame rate is written with one decimal, so 29.94 becomes "29.9".
    EXPECT_EQ(videoReadoutText(1920, 1080, 29.94).text, "Ingresso · 1920 × 1080 · 29.9 fps");
}

} // namespace
} // namespace qv::ui
