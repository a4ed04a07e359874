/*
 * Checks that classify turns any captured exception pointer into a LinkFailure. A LinkFailure
 * passes through unchanged, and HTTP, transport and cancellation errors map to their own failures.
 * Media errors map by groups of kinds. Anything else, including a non-exception value or an empty
 * pointer, becomes unrecoverable.
 */
#include "audio/AudioFailure.h"
#include "core/StrictJson.h"
#include "link/Cancelled.h"
#include "link/Classify.h"
#include "platform/net/HttpClient.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

// Wraps a value the way catch(...) would capture it, so values that are not exceptions, such as an
// int, can be classified too.
template <class E> std::exception_ptr thrown(E e) { return std::make_exception_ptr(std::move(e)); }

TEST(Classify, EachErrorClassMapsToItsFailure) {
    LinkFailure own("QL-MAC-208", "Distribuzione interrotta. Riconnessione del flusso audio.", true);
    struct Case {
        const char* name;
        std::exception_ptr error;
        LinkFailure expected;
    };
    // For the http case, the expected failure takes code QL-MAC-103 and the given text "X" from
    // status 503, and it is recoverable.
    const Case cases[] = {
        {"link failure", thrown(own), own},
        {"http failure", thrown(LinkFailure::http(503, "token", "X")), LinkFailure("QL-MAC-103", "X", true)},
        {"transport", thrown(HttpTransportError("Connection refused")), LinkFailure::cloudUnreachable()},
        {"cancelled", thrown(Cancelled()), LinkFailure::cloudUnreachable()},
        {"decode", thrown(DecodeError("missing key token")), LinkFailure::unrecoverable()},
        {"audio", thrown(AudioFailure("Configura il server prima di collegarti.")), LinkFailure::unrecoverable()},
        {"other", thrown(std::runtime_error("x")), LinkFailure::unrecoverable()},
        {"not an exception", thrown(42), LinkFailure::unrecoverable()},
        {"none", nullptr, LinkFailure::unrecoverable()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkFailure f = classify(c.error);
        EXPECT_EQ(f, c.expected);
    }
    // Cancellation yields the same failure as a transport error, and this confirms that failure is
    // recoverable.
    EXPECT_TRUE(classify(thrown(Cancelled())).recoverable());
}

TEST(Classify, MediaErrorKindsByGroup) {
    using K = MediaErrorKind;
    // The interrupted group maps to linkInterrupted, which is recoverable. The refused group maps
    // to roomAccessRefused, which is not recoverable, as the last two checks show.
    const K interrupted[] = {K::cancelled,      K::timedOut,      K::webRTC,      K::network,
                             K::serverShutdown, K::stateMismatch, K::joinFailure, K::serverPingTimedOut};
    const K refused[] = {K::validation, K::duplicateIdentity, K::participantRemoved, K::roomDeleted,
                         K::insufficientPermissions};
    // The remaining kinds all fall to unrecoverable, like a non-media exception.
    const K other[] = {K::notInitialised, K::device, K::codec, K::other};
    for (K k : interrupted)
        EXPECT_EQ(classify(thrown(MediaError(k, "m"))), LinkFailure::linkInterrupted()) << toString(k);
    for (K k : refused)
        EXPECT_EQ(classify(thrown(MediaError(k, "m"))), LinkFailure::roomAccessRefused()) << toString(k);
    for (K k : other) EXPECT_EQ(classify(thrown(MediaError(k, "m"))), LinkFailure::unrecoverable()) << toString(k);
    EXPECT_TRUE(LinkFailure::linkInterrupted().recoverable());
    EXPECT_FALSE(LinkFailure::roomAccessRefused().recoverable());
}

} // namespace
