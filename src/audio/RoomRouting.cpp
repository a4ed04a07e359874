/*
 * Implements the routing rules as pure functions over copies of a route list. valid judges a list
 * against an output count, reconcile rebuilds the list from the room's languages, and assign
 * applies one matrix click. Only rows whose enabled() is true take part in channel checks and
 * channel allocation; disabled rows keep whatever channel they hold.
 */
#include "audio/RoomRouting.h"

#include <QString>

#include <algorithm>
#include <set>

namespace qv::RoomRouting {

bool valid(const std::vector<Route>& routes, std::optional<int> outputChannels) {
    if (routes.empty())
        return false;
    for (const auto& r : routes) {
        if (QString::fromStdString(r.language).trimmed().isEmpty())
            return false;
    }
    // A list with every output off needs no card, so it is valid even when there are no outputs.
    if (std::none_of(routes.begin(), routes.end(), [](const Route& r) { return r.enabled(); }))
        return true;
    if (!outputChannels || *outputChannels < 1)
        return false;
    // The duplicate check runs before the range check. Both look at enabled rows only, so two
    // disabled rows may share a channel.
    std::set<int> used;
    for (const auto& r : routes) {
        if (r.enabled() && !used.insert(r.channel).second)
            return false;
    }
    for (const auto& r : routes) {
        if (r.enabled() && (r.channel < 1 || r.channel > *outputChannels))
            return false;
    }
    return true;
}

namespace {

bool matches(const Route& old, const Language& language, bool autofloor) {
    // Rows with a code match by code. Rows without one fall back to comparing their stored
    // language text with the label.
    const bool sameLanguage = old.code ? *old.code == language.code : old.language == language.label;
    return sameLanguage && old.autofloorOn() == autofloor;
}

} // namespace

std::vector<Route> reconcile(const std::vector<Route>& routes, const std::vector<Language>& languages) {
    std::vector<Route> result;
    result.reserve(languages.size() * 2);
    // Each old row is adopted at most once, and no id appears twice in the result: two languages with
    // one label, a repeated code or stored rows sharing an id would otherwise yield rows that collide.
    std::vector<bool> adopted(routes.size(), false);
    std::set<QUuid> ids;

    for (const auto& language : languages) {
        // The order is fixed: for a language L the result holds [L autofloor on, L autofloor off].
        for (const bool autofloor : {true, false}) {
            Route row;
            std::size_t i = 0;
            // The first unadopted matching old row wins. Old rows that match no language and
            // autofloor pair are left out of the result.
            while (i < routes.size() && (adopted[i] || !matches(routes[i], language, autofloor)))
                ++i;
            if (i < routes.size()) {
                adopted[i] = true;
                row = routes[i];
                // A copied old row can repeat an id already emitted, for example when stored rows
                // share an id, so it gets a fresh one.
                if (ids.count(row.id) != 0)
                    row.id = QUuid::createUuid();
            } else {
                // A new row starts switched off with no channel, so it claims no output until one
                // is assigned.
                row.id = QUuid::createUuid();
                row.channel = 0;
                row.outputEnabled = false;
            }
            row.code = language.code;
            row.language = language.label;
            row.autofloor = autofloor;
            ids.insert(row.id);
            result.push_back(std::move(row));
        }
    }

    std::set<int> used;
    for (auto& r : result) {
        if (!r.enabled())
            continue;
        // This pass keeps the first enabled holder of each channel, in result order. Later
        // holders, and channels below 1, are zeroed for the next pass.
        if (r.channel >= 1 && used.insert(r.channel).second)
            continue;
        r.channel = 0;
    }
    for (auto& r : result) {
        if (!r.enabled() || r.channel != 0)
            continue;
        // Hands out the lowest free channel from 1 upwards. With enabled channels 2, 2, 0, the
        // first pass keeps 2, the second row gets 1 and the third gets 3. No upper bound applies
        // here; valid checks against the card.
        int free = 1;
        while (used.count(free) != 0)
            ++free;
        r.channel = free;
        used.insert(free);
    }
    return result;
}

std::vector<Route> assign(std::vector<Route> routes, const QUuid& routeID, int channel) {
    // A negative channel or an unknown id returns the list unchanged.
    if (channel < 0)
        return routes;
    const auto target = std::find_if(routes.begin(), routes.end(), [&](const Route& r) { return r.id == routeID; });
    if (target == routes.end())
        return routes;
    // Column 0 only switches the row off; its stored channel is kept.
    if (channel == 0) {
        target->outputEnabled = false;
        return routes;
    }
    const auto other = std::find_if(routes.begin(), routes.end(), [&](const Route& r) {
        return &r != &*target && r.enabled() && r.channel == channel;
    });
    // If another enabled row holds the channel, an enabled target swaps with it: with A on 1 and B
    // on 2, clicking A into 2 moves B to 1. A disabled target has no channel to give, so the
    // holder is switched off instead.
    if (other != routes.end()) {
        if (target->enabled())
            other->channel = target->channel;
        else
            other->outputEnabled = false;
    }
    target->outputEnabled = true;
    target->channel = channel;
    return routes;
}

} // namespace qv::RoomRouting
