/*
 * Runs one external-distribution attempt as a coroutine: it starts the publisher engine and waits
 * up to 25 seconds for it to report live. It then marks the link connected and polls every 100 ms,
 * sending a heartbeat every 5 seconds, until a check throws.
 */
#include "link/Cancelled.h"
#include "link/NetworkLink.h"

using namespace std::chrono_literals;

namespace qv {

Task<void> NetworkLink::attemptExternal(Access access, std::vector<ExternalInput> inputs, const Routes& routes,
                                        const SourcesReady& sourcesReady, QUuid token) {
    std::map<std::string, std::string> modes;
    std::vector<std::string> codes;
    for (const auto& input : inputs) {
        modes[input.code] = input.mode;
        codes.push_back(input.code);
    }
    externalPublisher_->start(access.url, access.token, modes, codes, externalThreshold_, externalHold_);
    const double started = env_.executor.now();

    // check ends the attempt on cancellation, a newer generation or stopping, a stored attempt
    // failure, or sources no longer ready.
    auto check = [this, token, &sourcesReady] {
        if (isCancelled()) throw Cancelled();
        if (generation_ != token || stopping_) throw Cancelled();
        if (attemptFailure_) throw *attemptFailure_;
        if (!sourcesReady()) throw LinkFailure::inputInterrupted();
    };

    for (;;) {
        // Live is tested first, so reaching it wins over the 25-second limit on that pass.
        if (externalPublisher_->state() == "live") break;
        check();
        if (externalPublisher_->state() == "error" || env_.executor.now() - started > 25.0)
            throw LinkFailure::distributionFailed();
        if (!co_await sleepFor(100ms)) throw Cancelled();
    }

    setConnected(true);
    setBusy(false);
    // Live clears the previous failure's code, as the standard attempt does.
    setErrorCode(std::nullopt);
    setStatus("Distribuzione collegata");
    double now = env_.executor.now();
    setConnectionStarted(now);
    setMessage(QString("Originale + %1 lingue inviati · video spento · uscite NO OUT").arg(inputs.size()));
    // Starting five seconds back makes the first pass of the loop below send a heartbeat at once.
    double lastHeartbeat = now - 5.0;
    co_await sleepFor(100ms);

    for (;;) {
        check();
        if (externalPublisher_->state() != "live") throw LinkFailure::distributionInterrupted();
        if (env_.executor.now() - lastHeartbeat >= 5.0) {
            co_await heartbeat(routes, nullptr);
            lastHeartbeat = env_.executor.now();
        }
        if (!co_await sleepFor(100ms)) throw Cancelled();
    }
}

} // namespace qv
