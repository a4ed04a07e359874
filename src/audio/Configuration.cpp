/*
 * Converts the console configuration to and from compact JSON and builds the default set-up.
 * toJson writes each optional field only when it is set, and always writes inputUID, outputUID and
 * routes. fromJson mirrors this: those three keys are required, the rest may be absent. Both the
 * live routes and the parked standardRoutes go through the same route array helpers, so they share
 * one shape.
 */
#include "audio/Configuration.h"

namespace qv {

namespace {

// Routes are written in vector order, one element each; an empty vector gives an empty array
// rather than leaving the key out.
Json routesJson(const std::vector<Route>& routes) {
    Json a = Json::array();
    for (const auto& r : routes)
        a.push_back(r.toJson());
    return a;
}

std::vector<Route> routesFrom(const Json& value) { return json::asArray(value, Route::fromJson); }

// Each call makes a new random id, so every default configuration carries its own route ids.
Route defaultRoute(const char* language, int channel) {
    Route r;
    r.id = QUuid::createUuid();
    r.language = language;
    r.channel = channel;
    return r;
}

} // namespace

Configuration Configuration::defaultConfiguration() {
    Configuration c;
    c.inputChannel = 1;
    c.routes = {defaultRoute("Italiano", 1), defaultRoute("Inglese", 2)};
    return c;
}

std::string Configuration::toJson() const {
    Json o = Json::object();
    if (standardRoutes)
        o["standardRoutes"] = routesJson(*standardRoutes);
    if (externalMode)
        o["externalMode"] = *externalMode;
    if (externalInputs) {
        Json a = Json::array();
        for (const auto& e : *externalInputs)
            a.push_back(e.toJson());
        o["externalInputs"] = a;
    }
    if (externalThreshold)
        o["externalThreshold"] = *externalThreshold;
    if (externalHold)
        o["externalHold"] = *externalHold;
    o["inputUID"] = inputUID;
    // An absent channel stays absent instead of being written as 1, so after a round-trip
    // floorChannel() still falls back to 1.
    if (inputChannel)
        o["inputChannel"] = *inputChannel;
    o["outputUID"] = outputUID;
    o["routes"] = routesJson(routes);
    return json::dump(o);
}

std::optional<Configuration> Configuration::fromJson(const std::string& text) {
    try {
        const Json o = json::parse(text);
        json::requireObject(o);
        Configuration c;
        if (const Json* v = json::optional(o, "standardRoutes"))
            c.standardRoutes = routesFrom(*v);
        c.externalMode = json::optionalBool(o, "externalMode");
        if (const Json* v = json::optional(o, "externalInputs"))
            c.externalInputs = json::asArray(*v, ExternalInput::fromJson);
        c.externalThreshold = json::optionalNumber(o, "externalThreshold");
        c.externalHold = json::optionalNumber(o, "externalHold");
        c.inputUID = json::requireString(o, "inputUID");
        c.inputChannel = json::optionalInt(o, "inputChannel");
        c.outputUID = json::requireString(o, "outputUID");
        // routes is required: an object without it fails the whole decode and yields nothing.
        c.routes = routesFrom(json::require(o, "routes"));
        return c;
    } catch (const DecodeError&) {
        return std::nullopt;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

} // namespace qv
