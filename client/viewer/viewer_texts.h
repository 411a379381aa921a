// Every German text the viewer shows, in one place, in the host's voice (informal "du").
#pragma once

namespace tw::client::texts {

// The name shown for the viewer itself.
inline constexpr const char* productName = "morvik Tellwind Viewer";

// The host list.
inline constexpr const char* hostsHeading = "Gekoppelte Hosts im Netzwerk";
// Shown in place of the host list when it is empty, and points the user to the two ways of adding
// a host.
inline constexpr const char* hostsNone =
    "Kein gekoppelter Host gefunden. Kopple einen Host oder gib seine Adresse ein.";
// The suffixes start with a space because they are appended directly after a host's name or
// address in the list.
inline constexpr const char* hostTypedSuffix = " (eingegebene Adresse)";
inline constexpr const char* hostPairingCodeSuffix = " (aus dem Pairing-Code)";
inline constexpr const char* connect = "Verbinden";
inline constexpr const char* pairHost = "Host koppeln …";
inline constexpr const char* enterAddress = "Adresse eingeben …";
// Prefixes end with a space or a colon and a space because the reason or name is appended right
// after them.
inline constexpr const char* discoveryUnavailablePrefix = "Hostsuche nicht verfügbar: ";

// The window list.
inline constexpr const char* windowsHeadingPrefix = "Fenster auf ";
// Button labels for the window list.
inline constexpr const char* showWindow = "Fenster anzeigen";
inline constexpr const char* refreshWindows = "Aktualisieren";
inline constexpr const char* disconnect = "Trennen";

// The video.
inline constexpr const char* endSession = "Sitzung beenden";

// The status line.
inline constexpr const char* statusIdle = "Nicht verbunden";
// Completed by the host's name or address; statusChooseWindow starts with a space and a dash so it
// can follow the connected text.
inline constexpr const char* statusConnectingPrefix = "Verbinde mit ";
inline constexpr const char* statusConnectedPrefix = "Verbunden mit ";
inline constexpr const char* statusChooseWindow = " – wähle ein Fenster";
inline constexpr const char* statusReconnecting = "Verbindung verloren – neuer Versuch folgt";
inline constexpr const char* statusEnded = "Verbindung beendet";
inline constexpr const char* statusSelectionRefusedPrefix = "Fenster nicht verfügbar: ";
// Latency and jitter prefixes are followed by their measured values.
inline constexpr const char* statusLatencyPrefix = "Latenz ";
inline constexpr const char* statusJitterPrefix = "Jitter ";
// Shown when the typed or stored host address cannot be used.
inline constexpr const char* statusBadAddress = "Die Adresse des Hosts ist ungültig.";

// Pairing.
inline constexpr const char* pairingTitle = "Host koppeln";
// The curly opening and closing quotes around the host's menu item are part of the text.
inline constexpr const char* pairingExplanation =
    "Füge den Pairing-Code ein, den morvik Tellwind Host unter „iPad koppeln …“ zeigt, oder "
    "öffne ein Bild seines QR-Codes.";
// The placeholder shows the scheme that a pasted pairing code starts with.
inline constexpr const char* pairingPlaceholder = "tellwind://pair/…";
inline constexpr const char* pairingOpenImage = "Bild mit QR-Code öffnen …";
// Uses Qt's file dialog filter form, a label followed by glob patterns in parentheses.
inline constexpr const char* pairingImageFilter = "Bilder (*.png *.jpg *.jpeg *.bmp *.gif)";
inline constexpr const char* pairingStart = "Koppeln";
inline constexpr const char* pairingRunning = "Kopplung läuft …";
// Same sentence that pairAndRemember returns for a code it cannot decode.
inline constexpr const char* pairingInvalidCode = "Der Pairing-Code ist ungültig.";
inline constexpr const char* pairingNoQrCode = "Im Bild wurde kein QR-Code gefunden.";
inline constexpr const char* pairingFailedPrefix = "Kopplung fehlgeschlagen: ";
inline constexpr const char* cancel = "Abbrechen";

// Typing an address.
inline constexpr const char* addressTitle = "Adresse eingeben";
// The explanation includes an address-with-port example and says the typed address is checked
// against the chosen paired host's key.
inline constexpr const char* addressExplanation =
    "Adresse und Port des Hosts (zum Beispiel 192.168.1.20:47820). Die Verbindung prüft den "
    "Schlüssel des gewählten gekoppelten Hosts.";
inline constexpr const char* addressHost = "Gekoppelter Host:";
inline constexpr const char* addressField = "Adresse:";
inline constexpr const char* addressUse = "Übernehmen";
// Asks for an IPv4 address together with a port.
inline constexpr const char* addressInvalid = "Gib eine IPv4-Adresse mit Port ein.";
// Shown when an address is typed before any host has been paired.
inline constexpr const char* addressNoPairedHost = "Kopple zuerst einen Host.";

// Start-up.
inline constexpr const char* identityFailedMessage =
    "Die Identität des Viewers konnte nicht geladen werden";

}  // namespace tw::client::texts
