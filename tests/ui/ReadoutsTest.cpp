/*
 * Tests the level, link, clock and audience readouts, first through their pure formatting
 * functions and then through the widgets that show them. Tests that build a widget call
 * test::uiApp() first. The linked readouts get a telemetry object at construction and are only
 * read afterwards, so their text follows later telemetry changes with no further calls. Expected
 * figures use Italian text, with a comma as the decimal separator.
 */
#include "UiTestApp.h"

#include "link/AudienceTelemetry.h"
#include "link/LinkTelemetry.h"
#include "ui/AudioReadouts.h"
#include "ui/LevelMeter.h"
#include "ui/LinkReadouts.h"

#include <QAccessible>
#include <QImage>

#include <gtest/gtest.h>

namespace qv::ui {
namespace {

// The fraction is (dB + 80) / 80, clamped to 0…1: -20 gives 60/80 = 0.75 and -11.9 gives 68.1/80 =
// 0.85125. The band is green up to -12, yellow above -12 up to -3, and red above -3.
TEST(LevelMeter, FractionAndBandFollowTheLevel) {
    struct Case {
        double db;
        double fraction;
        MeterBand band;
    } cases[] = {
        {-100, 0, MeterBand::green}, {-80, 0, MeterBand::green},     {-20, 0.75, MeterBand::green},
        {-12, 0.85, MeterBand::green}, {-11.9, 0.85125, MeterBand::yellow}, {-6, 0.925, MeterBand::yellow},
        {-3, 0.9625, MeterBand::yellow}, {-2.9, 0.96375, MeterBand::red}, {0, 1, MeterBand::red},
        {3, 1, MeterBand::red},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(meterFraction(c.db), c.fraction, 1e-9) << c.db;
        EXPECT_EQ(meterBand(c.db), c.band) << c.db;
    }
}

TEST(LevelMeter, SpokenValueTruncatesTowardZero) {
    // -3.7 truncates to -3, and -0.4 truncates to "0" with no minus sign.
    EXPECT_EQ(meterSpokenValue(-3.7), "-3 decibel fondo scala");
    EXPECT_EQ(meterSpokenValue(-80), "-80 decibel fondo scala");
    EXPECT_EQ(meterSpokenValue(-0.4), "0 decibel fondo scala");
}

TEST(LevelMeter, AccessibleNameAndValue) {
    test::uiApp();
    LevelMeter meter("Ingresso originale");
    meter.setDecibels(-3.7);
    // The interface can be null, so the ASSERT stops the test before it is dereferenced.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&meter);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text(QAccessible::Name), "Ingresso originale");
    EXPECT_EQ(a->text(QAccessible::Value), "-3 decibel fondo scala");
}

TEST(LevelMeter, PaintsTheBarInItsBandColour) {
    test::uiApp();
    LevelMeter meter("x");
    meter.resize(200, 8);
    // On a 200 px meter a 75 % bar ends near x = 150, so x = 100 is inside it and x = 190 is
    // outside. At 0 dB the bar reaches x = 190.
    meter.setDecibels(-20); // green, 75 %
    QImage image = meter.grab().toImage();
    EXPECT_EQ(image.pixelColor(100, 4), colour(Tone::green));
    EXPECT_NE(image.pixelColor(190, 4), colour(Tone::green));
    meter.setDecibels(0);
    image = meter.grab().toImage();
    EXPECT_EQ(image.pixelColor(190, 4), colour(Tone::red));
}

TEST(InputLevelReadout, ItalianFiguresAndRateOnlyWhenKnown) {
    test::uiApp();
    InputLevelReadout readout;
    // Before any reading, both figures show the -80 floor and the rate is empty.
    EXPECT_EQ(readout.peakText(), "Picco -80,0 dBFS");
    EXPECT_EQ(readout.rmsText(), "RMS -80,0 dBFS");
    EXPECT_EQ(readout.rateText(), "");
    MeterReading r;
    r.peakDB = -6.04;
    r.rmsDB = -12.25;
    r.sampleRate = 48000;
    readout.setReading(r);
    // -6.04 is shown to one decimal, and 48000 Hz as 48,0 kHz. The meter keeps the unrounded
    // value.
    EXPECT_EQ(readout.peakText(), "Picco -6,0 dBFS");
    EXPECT_EQ(readout.rateText(), "48,0 kHz");
    EXPECT_DOUBLE_EQ(readout.meter()->decibels(), -6.04);
}

TEST(OutputLevelReadout, NoOutStaysSilentAndLivePicksTheReturn) {
    Route route;
    route.id = QUuid::createUuid();
    route.language = "English";
    route.channel = 1;
    MeterReading tone, ret;
    tone.peakDB = -10;
    ret.peakDB = -20;
    std::map<QUuid, MeterReading> outputs{{route.id, tone}};
    std::map<std::string, MeterReading> returns{{uuidText(route.id), ret}};
    std::map<std::string, MeterReading> lowerCaseKey{{route.id.toString(QUuid::WithoutBraces).toStdString(), ret}};
    // When not live, the level comes from outputs keyed by QUuid. When live, it comes from returns
    // keyed by uuidText(id).
    EXPECT_EQ(outputLevelDB(route, false, outputs, returns), -10);
    EXPECT_EQ(outputLevelDB(route, true, outputs, returns), -20);
    // A returns key built with toString(WithoutBraces) is not found, so the level falls back to
    // the -80 floor.
    EXPECT_EQ(outputLevelDB(route, true, outputs, lowerCaseKey), -80);
    EXPECT_EQ(outputLevelDB(route, false, {}, returns), -80);
    // A route with its output disabled reads -80 in both modes.
    route.outputEnabled = false;
    EXPECT_EQ(outputLevelDB(route, false, outputs, returns), -80);
    EXPECT_EQ(outputLevelDB(route, true, outputs, returns), -80);
}

TEST(ExternalInputLevel, ClipFollowsTheLatestReading) {
    test::uiApp();
    MeterReading clipped;
    clipped.peakDB = 0;
    clipped.clipped = true;
    MeterReading quiet;
    quiet.peakDB = -30;
    // A missing language gives -80 and no clip. The clip flag only looks at the reading for the
    // language asked for.
    EXPECT_EQ(externalInputLevel({}, "en").decibels, -80);
    EXPECT_FALSE(externalInputLevel({}, "en").clip);
    EXPECT_TRUE(externalInputLevel({{"en", clipped}}, "en").clip);
    EXPECT_FALSE(externalInputLevel({{"en", quiet}}, "en").clip);
    EXPECT_FALSE(externalInputLevel({{"fr", clipped}}, "en").clip);
    ExternalInputLevel view;
    // The view's clip sign follows each new level rather than latching.
    view.setLevel(externalInputLevel({{"en", clipped}}, "en"));
    EXPECT_TRUE(view.clipShown());
    view.setLevel(externalInputLevel({{"en", quiet}}, "en"));
    EXPECT_FALSE(view.clipShown());
}

TEST(LatencyReadout, RoundsAsCDoesAndCarriesTheTooltip) {
    EXPECT_EQ(latencyText(41.6), "Ritardo RTT · 42 ms");
    EXPECT_EQ(latencyText(42.5), "Ritardo RTT · 42 ms"); // half to even, not Qt's half up
    EXPECT_EQ(latencyText(std::nullopt), "Ritardo RTT · non disponibile");
    test::uiApp();
    LinkTelemetry telemetry;
    LatencyReadout readout(&telemetry);
    EXPECT_EQ(readout.text(), "Ritardo RTT · non disponibile");
    telemetry.setRoundTripMilliseconds(12.2);
    EXPECT_EQ(readout.text(), "Ritardo RTT · 12 ms");
    EXPECT_EQ(readout.toolTip(), "Tempo di andata e ritorno tra la regia e il server. Non misura il ritardo "
                                 "complessivo fino all’ascoltatore.");
}

// Elapsed seconds are floored. 159.9 - 100 = 59.9 shows 59. 3662.4 - 0.5 = 3661.9 shows 01:01:01.
// 360000 s shows 100 hours with no wrap. A start after now shows zero.
TEST(ConnectionClock, FormatsWholeSecondsWithoutWrappingHours) {
    struct Case {
        std::optional<double> started;
        double now;
        const char* text;
    } cases[] = {
        {std::nullopt, 50, "00:00:00"}, {100, 100, "00:00:00"},      {100, 159.9, "00:00:59"},
        {0.5, 3662.4, "01:01:01"},      {10, 360010, "100:00:00"}, {100, 50, "00:00:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(clockText(c.started, c.now), c.text) << c.now;
}

TEST(ConnectionClock, RunsOnlyWhileStarted) {
    test::uiApp();
    double now = 1000;
    // The clock reads time through the lambda, which captures now by reference, so the test sets
    // the time by hand.
    ConnectionClock clock([&] { return now; });
    EXPECT_EQ(clock.text(), "00:00:00");
    EXPECT_FALSE(clock.running());
    clock.setStarted(990.0);
    EXPECT_TRUE(clock.running());
    EXPECT_EQ(clock.text(), "00:00:10");
    now = 1061;
    // Text changes only on tick(): 1061 - 990 = 71 s gives 00:01:11.
    clock.tick();
    EXPECT_EQ(clock.text(), "00:01:11");
    clock.setStarted(std::nullopt);
    EXPECT_FALSE(clock.running());
    EXPECT_EQ(clock.text(), "00:00:00");
}

TEST(AudienceReadout, CellsForEachLanguageAndTheUnspecifiedRest) {
    std::vector<Language> languages{{"a", "Alfa"}, {"b", "Beta"}};
    // "floor" becomes the first cell, Originale. Each listed language follows in order, showing 0
    // when absent. Counts for codes not in the list ("zz": 4) go to the Non specificata cell,
    // which is left out when there are none.
    AudienceView v = audienceView(AudienceSnapshot{12, {{"floor", 3}, {"a", 5}, {"zz", 4}}}, languages);
    ASSERT_TRUE(v.total);
    EXPECT_EQ(*v.total, "12");
    EXPECT_EQ(v.cells, (std::vector<QString>{"Originale: 3", "Alfa: 5", "Beta: 0", "Non specificata: 4"}));
    v = audienceView(AudienceSnapshot{8, {{"floor", 3}, {"a", 5}}}, languages);
    EXPECT_EQ(v.cells, (std::vector<QString>{"Originale: 3", "Alfa: 5", "Beta: 0"}));
    v = audienceView(AudienceSnapshot{0, {}}, languages);
    EXPECT_EQ(v.cells, (std::vector<QString>{"Originale: 0", "Alfa: 0", "Beta: 0"}));
    EXPECT_FALSE(audienceView(std::nullopt, languages).total);
}

TEST(AudienceReadout, ShowsTheSnapshotOrTheUnavailableLine) {
    test::uiApp();
    AudienceTelemetry telemetry;
    AudienceReadout readout(&telemetry);
    readout.setLanguages({{"a", "Alfa"}});
    EXPECT_TRUE(readout.unavailableShown());
    EXPECT_EQ(readout.totalText(), "");
    // Only the telemetry is updated; the readout picks up the snapshot itself.
    telemetry.update(AudienceSnapshot{7, {{"a", 7}}});
    EXPECT_FALSE(readout.unavailableShown());
    EXPECT_EQ(readout.totalText(), "7");
    EXPECT_EQ(readout.cellTexts(), (std::vector<QString>{"Originale: 0", "Alfa: 7"}));
    readout.resize(500, 200);
    EXPECT_GE(readout.findChild<AdaptiveGrid*>()->columns(), 1);
    // Clearing the telemetry brings back the unavailable line.
    telemetry.clear();
    EXPECT_TRUE(readout.unavailableShown());
}

} // namespace
} // namespace qv::ui
