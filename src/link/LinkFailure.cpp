/*
 * Builds every LinkFailure the link raises. The constructor composes the shown description once.
 * http turns a platform status into a code and a recoverable flag. Each named factory returns one
 * fixed row with its detail text. Rows sharing a code differ in detail, so operator== still tells
 * them apart.
 */
#include "link/LinkFailure.h"

#include <utility>

namespace qv {

// description_ is built from code_ and detail_ after they are moved in; this holds only because
// they are declared before it, so reordering the members would read moved-from strings.
LinkFailure::LinkFailure(std::string code, std::string detail, bool recoverable)
    : code_(std::move(code)), detail_(std::move(detail)), recoverable_(recoverable),
      description_(code_ + " · " + detail_) {}

// Order matters. 408 and 429 retry. A 409 retries with a fixed detail only from the heartbeat
// endpoint. Anything from 500 up retries. Every other status, a 409 from another endpoint
// included, stops the link.
LinkFailure LinkFailure::http(int status, const std::string& endpoint, const std::string& detail) {
    if (status == 408 || status == 429) return {"QL-MAC-103", detail, true};
    if (status == 409 && endpoint == "heartbeat")
        return {"QL-MAC-104", "Sessione scaduta. Verifico nuovamente la sala.", true};
    // Example: 503 gives QL-MAC-103, recoverable; 404 falls through to QL-MAC-203, not
    // recoverable.
    if (status > 499) return {"QL-MAC-103", detail, true};
    return {"QL-MAC-203", detail, false};
}

LinkFailure LinkFailure::cloudUnreachable() {
    return {"QL-MAC-101", "Cloud non raggiungibile o risposta scaduta. Controlla la rete.", true};
}
LinkFailure LinkFailure::linkInterrupted() { return {"QL-MAC-102", "Collegamento cloud interrotto.", true}; }
// Same code as inputInterrupted but not recoverable, so the supervisor stops instead of counting
// down.
LinkFailure LinkFailure::sourcesNotReady() {
    return {"QL-MAC-202", "Avvia gli ingressi audio e video prima di ricollegare.", false};
}
LinkFailure LinkFailure::inputInterrupted() {
    return {"QL-MAC-202", "Ingresso audio o video interrotto. Riavvia la sorgente prima di ricollegare.", false};
}
LinkFailure LinkFailure::roomAccessRefused() {
    return {"QL-MAC-203", "Accesso alla sala rifiutato o terminato. Verifica sala, licenza e autorizzazioni.",
            false};
}
LinkFailure LinkFailure::languagesChanged() {
    return {"QL-MAC-204",
            "Le lingue della sala sono cambiate. Rientra con il codice per aggiornare le assegnazioni.", false};
}
LinkFailure LinkFailure::routesInvalid() {
    return {"QL-MAC-205", "Controlla le uscite delle lingue oppure scegli NO OUT.", false};
}
LinkFailure LinkFailure::outputUnavailable() {
    return {"QL-MAC-205", "Uscita audio non disponibile. Controlla la scheda e le assegnazioni.", false};
}
LinkFailure LinkFailure::invalidAccess() {
    return {"QL-MAC-206", "Dati di collegamento cloud non validi. Contatta il supporto.", false};
}
LinkFailure LinkFailure::externalUnsupported() {
    return {"QL-MAC-207",
            "Il server non supporta ancora la distribuzione esterna. Aggiornamento della piattaforma necessario.",
            false};
}
// Both 208 rows are recoverable, so a distribution fault leads to a reconnect countdown, not a
// stop.
LinkFailure LinkFailure::distributionFailed() {
    return {"QL-MAC-208", "Avvio distribuzione audio non riuscito. Verifica rete e ingressi.", true};
}
LinkFailure LinkFailure::distributionInterrupted() {
    return {"QL-MAC-208", "Distribuzione interrotta. Riconnessione del flusso audio.", true};
}
// The only 299 row, not recoverable.
LinkFailure LinkFailure::unrecoverable() {
    return {"QL-MAC-299",
            "Collegamento non recuperabile. Controlla sorgenti e configurazione; se persiste, comunica questo "
            "codice al supporto.",
            false};
}

} // namespace qv
