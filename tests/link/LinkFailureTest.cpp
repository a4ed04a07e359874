/*
 * Checks how LinkFailure maps an HTTP status and endpoint to a code, detail and recoverable flag,
 * and how its description joins code and detail. The table covers the band edges. 408, 429 and 500
 * to 599 are recoverable. A 409 on the exact endpoint heartbeat gets its own code and detail.
 * Every other status keeps the caller's detail as a non-recoverable failure.
 */
#include "link/LinkFailure.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

struct HttpCase {
    int status;
    const char* endpoint;
    const char* code;
    const char* detail;
    bool recoverable;
};

TEST(LinkFailure, HttpStatusesMapToTheirCodes) {
    const HttpCase cases[] = {
        {201, "resolve", "QL-MAC-203", "X", false},
        {204, "token", "QL-MAC-203", "X", false},
        {302, "resolve", "QL-MAC-203", "X", false},
        {404, "resolve", "QL-MAC-203", "X", false},
        {408, "token", "QL-MAC-103", "X", true},
        {429, "heartbeat", "QL-MAC-103", "X", true},
        {409, "heartbeat", "QL-MAC-104", "Sessione scaduta. Verifico nuovamente la sala.", true},
        {409, "token", "QL-MAC-203", "X", false},
        {409, "resolve", "QL-MAC-203", "X", false},
        {409, "release", "QL-MAC-203", "X", false},
        {409, "Heartbeat", "QL-MAC-203", "X", false}, // the endpoint match is case-sensitive
        {499, "token", "QL-MAC-203", "X", false},
        {500, "token", "QL-MAC-103", "X", true},
        {503, "resolve", "QL-MAC-103", "X", true},
        {599, "heartbeat", "QL-MAC-103", "X", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.endpoint);
        LinkFailure f = LinkFailure::http(c.status, c.endpoint, "X");
        EXPECT_EQ(f.code(), c.code);
        EXPECT_EQ(f.detail(), c.detail);
        EXPECT_EQ(f.recoverable(), c.recoverable);
    }
}

TEST(LinkFailure, DescriptionIsCodeMiddleDotDetail) {
    LinkFailure f("QL-MAC-206", "Dati.", false);
    // description and what() give the same text, code then a two-byte separator then detail. The
    // linktext constants are stored already joined in that form.
    EXPECT_EQ(f.description(), "QL-MAC-206 \xC2\xB7 Dati.");
    EXPECT_STREQ(f.what(), "QL-MAC-206 \xC2\xB7 Dati.");
    EXPECT_EQ(LinkFailure::cloudUnreachable().description(),
              "QL-MAC-101 \xC2\xB7 Cloud non raggiungibile o risposta scaduta. Controlla la rete.");
    EXPECT_EQ(std::string(linktext::platformInvalid),
              "QL-MAC-206 \xC2\xB7 Configurazione della piattaforma non valida.");
}

} // namespace
