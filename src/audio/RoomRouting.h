#pragma once

#include "audio/Route.h"

#include <optional>
#include <string>
#include <vector>

namespace qv {

// The stateless rules over a route list. Each returns a new list or a verdict and never fails.
namespace RoomRouting {

// One room language as the routing rules see it.
struct Language {
    std::string code;
    std::string label;
};

// Whether the list can be played or saved on a card with `outputChannels` outputs (nothing: no card).
bool valid(const std::vector<Route>& routes, std::optional<int> outputChannels);

// Two rows per language (autofloor on, then off), adopting matching old rows, then channel conflicts
// resolved in list order and free channels handed out from 1 upwards. Ids in the result are unique.
std::vector<Route> reconcile(const std::vector<Route>& routes, const std::vector<Language>& languages);

// One click of the output matrix: channel 0 is the "NO OUT" column.
std::vector<Route> assign(std::vector<Route> routes, const QUuid& routeID, int channel);

} // namespace RoomRouting
} // namespace qv
