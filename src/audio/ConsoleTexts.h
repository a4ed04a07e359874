#pragma once

// The audio console's operator texts, byte for byte as the operator sees them.

namespace qv::ConsoleTexts {

inline constexpr const char* initialMessage = "Seleziona una scheda e assegna le uscite.";
inline constexpr const char* devicesFoundSuffix = " dispositivi rilevati. Nessun flusso collegato.";
inline constexpr const char* routesInvalid = "Assegna uscite diverse alle lingue da inviare alla scheda, oppure scegli NO OUT.";
inline constexpr const char* saved = "Configurazione della sala salvata su questo computer.";
inline constexpr const char* inputStopped = "Originale fermo";
inline constexpr const char* usageDescriptionMissing = "Apri Quorvel Studio.app dal Finder per autorizzare l’ingresso audio.";
inline constexpr const char* inputOpening = "Apertura ingresso…";
inline constexpr const char* microphoneDenied = "Accesso negato: abilita Quorvel Studio in Impostazioni di Sistema → Privacy e sicurezza → Microfono.";
inline constexpr const char* capturingPrefix = "Acquisizione locale · IN ";
inline constexpr const char* noAudioData = "Ingresso interrotto: nessun dato audio. Controlla la scheda e riavvia l’acquisizione.";
inline constexpr const char* testRefused = "Controlla scheda e assegnazioni prima del test.";
inline constexpr const char* testSuffix = " · 440 Hz · −30 dBFS";
inline constexpr const char* testEnded = "Test terminato. Verifica fisicamente che abbia suonato solo l’uscita assegnata.";

// Ours: the store could not keep the configuration (or it could not be written as JSON).
inline constexpr const char* saveFailed = "Salvataggio della configurazione non riuscito.";

// Between the capturing prefix and the floor channel number.
inline constexpr const char* capturingSuffix = " · nessun invio in rete";

// "Test <language> → OUT <channel> · 440 Hz · −30 dBFS"
inline constexpr const char* testPrefix = "Test ";
inline constexpr const char* testOut = " → OUT ";

} // namespace qv::ConsoleTexts
