/*
 * Tests RoomRouting's three functions over lists of Route rows. valid decides whether a table can
 * be played on a card with a given number of outputs. reconcile rebuilds the table for the room's
 * languages, given as code and label pairs, with two slots per language (the autofloor slot
 * first), adopting old rows by code or by label and resolving channel clashes. assign moves one
 * row to a channel and settles the row it displaces, keeping order and ids.
 */
#include "audio/RoomRouting.h"

#include "audio/Configuration.h"

#include <gtest/gtest.h>

#include <set>

namespace qv {
namespace {

using RoomRouting::Language;

// Each row gets a fresh random id; a row with `enabled` left unset still counts as enabled, as the
// validity cases show.
Route row(std::string language, int channel, std::optional<bool> enabled = std::nullopt,
          std::optional<std::string> code = std::nullopt, std::optional<bool> autofloor = std::nullopt) {
    return Route{QUuid::createUuid(), std::move(code), std::move(language), channel, autofloor, enabled};
}

void expectUniqueIds(const std::vector<Route>& routes) {
    // insert reports false for an id already seen.
    std::set<QUuid> ids;
    for (const auto& r : routes)
        EXPECT_TRUE(ids.insert(r.id).second) << "repeated id " << uuidText(r.id);
}

TEST(RoomRoutingTest, ValidTable) {
    struct Case {
        const char* name;
        std::vector<Route> routes;
        std::optional<int> outputs;
        bool expected;
    };
    // The cases give the rules: at least one row; every label has visible characters, even on NO
    // OUT rows; enabled rows need a card whose outputs cover channels 1 to its count, with no two
    // enabled rows on one channel; disabled rows are exempt from the channel rules.
    const std::vector<Case> cases = {
        {"empty", {}, 8, false},
        {"label of spaces on a NO OUT row", {row("Italiano", 1), row("   ", 2, false)}, 8, false},
        {"label of NBSP", {row("\u00a0", 1, false)}, std::nullopt, false},
        {"label of a newline and tab", {row("\n\t", 1)}, 8, false},
        {"all NO OUT, no card", {row("Italiano", 1, false), row("Inglese", 1, false)}, std::nullopt, true},
        {"enabled row, no card", {row("Italiano", 1)}, std::nullopt, false},
        {"enabled row, card of 0 channels", {row("Italiano", 1)}, 0, false},
        {"duplicate enabled channels", {row("Italiano", 1), row("Inglese", 1, true)}, 8, false},
        {"duplicate disabled channels", {row("Italiano", 1), row("Inglese", 1, false), row("Francese", 1, false)}, 8, true},
        {"channel 0", {row("Italiano", 0)}, 8, false},
        {"channel past the card", {row("Italiano", 9)}, 8, false},
        {"last channel", {row("Italiano", 8), row("Inglese", 1)}, 8, true},
        {"disabled row beyond the card", {row("Italiano", 2), row("Inglese", -4, false)}, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RoomRouting::valid(c.routes, c.outputs), c.expected);
    }
}

TEST(RoomRoutingTest, ReconcileDefaultForTwoLanguages) {
    const Configuration def = Configuration::defaultConfiguration();
    // Two languages give four rows, each language's autofloor slot before its plain one.
    const auto out = RoomRouting::reconcile(def.routes, {{"it", "Italiano"}, {"en", "Inglese"}});
    ASSERT_EQ(out.size(), 4u);
    struct Expect {
        const char* language;
        const char* code;
        bool autofloor;
        int channel;
        bool enabled;
        std::optional<QUuid> id;
    };
    // The autofloor slots are new rows, disabled on channel 0; the plain slots adopt the default
    // routes' ids and keep channels 1 and 2.
    const Expect expected[] = {
        {"Italiano", "it", true, 0, false, std::nullopt},
        {"Italiano", "it", false, 1, true, def.routes[0].id},
        {"Inglese", "en", true, 0, false, std::nullopt},
        {"Inglese", "en", false, 2, true, def.routes[1].id},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[i].language, expected[i].language);
        EXPECT_EQ(out[i].code, expected[i].code);
        EXPECT_EQ(out[i].autofloor, expected[i].autofloor);
        EXPECT_EQ(out[i].channel, expected[i].channel);
        EXPECT_EQ(out[i].enabled(), expected[i].enabled);
        if (expected[i].id)
            EXPECT_EQ(out[i].id, *expected[i].id);
        else
            EXPECT_NE(out[i].id, def.routes[0].id);
    }
    expectUniqueIds(out);
    EXPECT_EQ(out[1].outputEnabled, std::nullopt); // adopted rows keep their flag as it was
}

TEST(RoomRoutingTest, ReconcileMatchesByCodeOrLegacyLabelAndAutofloor) {
    const Route legacy = row("Francese", 3);
    // Its code differs from the room's `fr`, so it is not adopted even though the label matches.
    const Route otherCode = row("Francese", 4, true, "fr-CA");
    const Route floorRow = row("Tedesco", 5, true, "de", true);
    // It has no autofloor value, so it can only fill a language's plain slot.
    const Route plainRow = row("Tedesco", 6, std::nullopt, "de");
    const std::vector<Route> old = {otherCode, legacy, floorRow, plainRow};
    const std::vector<Route> input = old;
    const auto out = RoomRouting::reconcile(old, {{"fr", "Francese"}, {"de", "Deutsch"}});
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].channel, 0); // no old autofloor row for fr
    EXPECT_FALSE(out[0].enabled());
    EXPECT_EQ(out[1].id, legacy.id); // legacy row adopted by label, not the row with another code
    EXPECT_EQ(out[1].code, "fr");
    EXPECT_EQ(out[1].channel, 3);
    EXPECT_EQ(out[2].id, floorRow.id);
    EXPECT_EQ(out[2].language, "Deutsch"); // the room's label wins
    EXPECT_EQ(out[2].channel, 5);
    EXPECT_EQ(out[3].id, plainRow.id); // autofloor absent matches only the off slot
    EXPECT_EQ(out[3].autofloor, false);
    EXPECT_EQ(old, input); // the old list is never changed
    // With no languages, every old row is dropped.
    EXPECT_TRUE(RoomRouting::reconcile(old, {}).empty());
}

TEST(RoomRoutingTest, ReconcileResolvesChannelConflictsInNewOrder) {
    const Route a = row("Inglese", 2, std::nullopt, "en");
    const Route b = row("Italiano", 2, std::nullopt, "it");
    const Route zero = row("Francese", 0, true, "fr");
    const Route negative = row("Spagnolo", -3, true, "es");
    const Route parked = row("Tedesco", 2, false, "de");
    // Five languages give ten rows: odd indexes are the plain slots, even ones the autofloor
    // slots.
    const auto out = RoomRouting::reconcile({a, b, zero, negative, parked},
                                            {{"it", "Italiano"}, {"en", "Inglese"}, {"fr", "Francese"},
                                             {"es", "Spagnolo"}, {"de", "Tedesco"}});
    ASSERT_EQ(out.size(), 10u);
    EXPECT_EQ(out[1].id, b.id);
    EXPECT_EQ(out[1].channel, 2); // earlier in the new order keeps the channel
    EXPECT_EQ(out[3].id, a.id);
    EXPECT_EQ(out[3].channel, 1); // smallest free
    // Once 2 and 1 are taken, the row on channel 0 gets 3 and the one on −3 gets 4.
    EXPECT_EQ(out[5].channel, 3);
    EXPECT_EQ(out[7].channel, 4);
    EXPECT_EQ(out[9].channel, 2); // a disabled row keeps its number
    EXPECT_FALSE(out[9].enabled());
    // Every new autofloor slot stays on channel 0.
    for (int i : {0, 2, 4, 6, 8})
        EXPECT_EQ(out[i].channel, 0);
}

TEST(RoomRoutingTest, ReconcileChannelsMayPassTheCard) {
    std::vector<Route> old;
    for (int i = 0; i < 3; ++i)
        old.push_back(row("L" + std::to_string(i), 1, true, "c" + std::to_string(i)));
    // Three rows all on channel 1 become 1, 2 and 3; no card limit applies inside reconcile, so
    // valid with two outputs rejects the result.
    const auto out = RoomRouting::reconcile(old, {{"c0", "L0"}, {"c1", "L1"}, {"c2", "L2"}});
    EXPECT_EQ(out[1].channel, 1);
    EXPECT_EQ(out[3].channel, 2);
    EXPECT_EQ(out[5].channel, 3);
    EXPECT_FALSE(RoomRouting::valid(out, 2));
}

TEST(RoomRoutingTest, ReconcileNeverRepeatsAnId) {
    const Route legacy = row("Cinese", 4);
    Route twinA = row("Arabo", 5, true, "ar");
    Route twinB = row("Arabo", 6, true, "ar", true);
    twinB.id = twinA.id; // stored rows sharing an id

    // Two languages with one label both match the legacy row; only the first adopts it.
    auto out = RoomRouting::reconcile({legacy}, {{"zh", "Cinese"}, {"yue", "Cinese"}});
    expectUniqueIds(out);
    EXPECT_EQ(out[1].id, legacy.id);
    EXPECT_EQ(out[1].channel, 4);
    // The second language gets a fresh row, disabled.
    EXPECT_EQ(out[3].code, "yue");
    EXPECT_FALSE(out[3].enabled());

    // A repeated code: the second slot takes the next match, or a new row.
    const Route second = row("Arabo", 7, true, "ar");
    // Neither old row has an autofloor value, so both fill plain slots, in order.
    out = RoomRouting::reconcile({twinA, second}, {{"ar", "Arabo"}, {"ar", "Arabo"}});
    expectUniqueIds(out);
    EXPECT_EQ(out[1].id, twinA.id);
    EXPECT_EQ(out[3].id, second.id);
    EXPECT_EQ(out[3].channel, 7);

    // Stored rows sharing an id: the later one gets a fresh id but keeps its settings.
    out = RoomRouting::reconcile({twinA, twinB}, {{"ar", "Arabo"}});
    expectUniqueIds(out);
    EXPECT_EQ(out[0].id, twinB.id);
    EXPECT_NE(out[1].id, twinA.id);
    EXPECT_EQ(out[0].channel, 6);
    EXPECT_EQ(out[1].channel, 5);
}

TEST(RoomRoutingTest, AssignTable) {
    const Route a = row("Italiano", 1);
    const Route b = row("Inglese", 2);
    const Route off = row("Francese", 5, false);
    const Route alsoTwo = row("Tedesco", 2, true);
    // alsoTwo clashes with b on channel 2 from the start, so the cases show that only the first
    // clashing row is ever touched.
    const std::vector<Route> base = {a, b, off, alsoTwo};

    struct Case {
        const char* name;
        QUuid id;
        int channel;
        std::vector<std::pair<int, bool>> expected; // (channel, enabled) per row
    };
    // Moving an enabled row onto a taken channel swaps, the displaced row taking the old channel;
    // a row that had no enabled channel instead turns the displaced row NO OUT with its number
    // kept. Channel 0 disables the row but keeps its number, numbers past the card are allowed,
    // and a negative channel or an unknown id changes nothing.
    const std::vector<Case> cases = {
        {"swap with the first conflicting row", a.id, 2, {{2, true}, {1, true}, {5, false}, {2, true}}},
        {"disabled target turns the other NO OUT", off.id, 1, {{1, false}, {2, true}, {1, true}, {2, true}}},
        {"same channel just enables", b.id, 2, {{1, true}, {2, true}, {5, false}, {2, true}}},
        {"NO OUT keeps the number", a.id, 0, {{1, false}, {2, true}, {5, false}, {2, true}}},
        {"free channel beyond the card", a.id, 40, {{40, true}, {2, true}, {5, false}, {2, true}}},
        {"re-enable a NO OUT row", off.id, 5, {{1, true}, {2, true}, {5, true}, {2, true}}},
        {"negative channel", a.id, -1, {{1, true}, {2, true}, {5, false}, {2, true}}},
        {"unknown id", QUuid::createUuid(), 3, {{1, true}, {2, true}, {5, false}, {2, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = RoomRouting::assign(base, c.id, c.channel);
        ASSERT_EQ(out.size(), base.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].channel, c.expected[i].first) << "row " << i;
            EXPECT_EQ(out[i].enabled(), c.expected[i].second) << "row " << i;
            // Row order and ids are kept in every case.
            EXPECT_EQ(out[i].id, base[i].id);
        }
    }
    // An empty table stays empty.
    EXPECT_TRUE(RoomRouting::assign({}, a.id, 1).empty());
}

} // namespace
} // namespace qv
