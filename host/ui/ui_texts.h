// Every German text the tray user interface shows, in one place, exactly as the user reads it.
#pragma once

namespace tw::ui::texts {

// All texts are UTF-8 bytes (umlauts, „“, …) and are converted with QString::fromUtf8, as
// statusText does; another conversion would garble them. This name is also the application display
// name set at start-up. The quit item and the window-closed text repeat it literally, so a rename
// must touch them too.
inline constexpr const char* productName = "morvik Tellwind Host";

// The menu.
inline constexpr const char* statusSetupRequired = "Einrichtung erforderlich";
inline constexpr const char* statusReady = "Bereit";
inline constexpr const char* statusPairing = "Pairing aktiv";
inline constexpr const char* statusConnected = "Verbunden";
// statusText appends the failure's message directly after this prefix, so the trailing space is
// the only separator.
inline constexpr const char* statusFailedPrefix = "Fehler: ";
inline constexpr const char* menuPermissions = "Berechtigungen einrichten …";
inline constexpr const char* menuPairing = "iPad koppeln …";
inline constexpr const char* menuDevices = "Gekoppelte Geräte …";
inline constexpr const char* menuLaunchAtLogin = "Beim Anmelden starten";
inline constexpr const char* menuRefresh = "Status erneut prüfen";
// windowClosedInformative quotes this label word for word inside „“; change both together.
inline constexpr const char* menuQuit = "morvik Tellwind Host beenden";

// The error alert.
inline constexpr const char* errorMessage =
    "morvik Tellwind Host konnte die Aktion nicht ausführen";
// A prefix: the failure's description follows directly after the colon and space.
inline constexpr const char* launchAtLoginFailedPrefix =
    "Start bei Anmeldung konnte nicht geändert werden: ";

// The setup alert.
inline constexpr const char* setupMessage = "morvik Tellwind Host einrichten";
// The two newlines leave an empty line before the current status, which follows "Aktueller Status:
// " in the wording statusText produces.
inline constexpr const char* setupInformativePrefix =
    "morvik Tellwind Host benötigt Bildschirmaufnahme für einzelne Fenster und Bedienungshilfen "
    "für Maus und Tastatur.\n\n"
    "Aktueller Status: ";
inline constexpr const char* setupAllowScreenRecording = "Bildschirmaufnahme erlauben";
inline constexpr const char* setupAllowAccessibility = "Bedienungshilfen erlauben";
inline constexpr const char* setupLater = "Später";

// The pairing window.
inline constexpr const char* pairingTitle = "iPad koppeln";
// Together with pairingValidUntilSuffix this wraps an inserted point in time: "Pairing-Code ist
// bis <Zeit> gültig."; each half carries its own space.
inline constexpr const char* pairingValidUntilPrefix = "Pairing-Code ist bis ";
inline constexpr const char* pairingValidUntilSuffix = " gültig.";
inline constexpr const char* pairingQRAccessibilityLabel = "morvik Tellwind Host Pairing-QR-Code";
inline constexpr const char* pairingCopy = "Pairing-Code kopieren";
inline constexpr const char* pairingClose = "Schließen";
inline constexpr const char* pairingCopied =
    "Pairing-Code wurde kopiert. Füge ihn auf dem iPad oder im Tellwind Viewer ein.";
inline constexpr const char* pairingCopyFailed = "Pairing-Code konnte nicht kopiert werden.";

// The paired devices.
inline constexpr const char* devicesMessage = "Gekoppelte Geräte";
inline constexpr const char* devicesNone = "Keine Geräte gekoppelt.";
inline constexpr const char* devicesChoose =
    "Wähle ein Gerät aus. Widerrufene Geräte bleiben zur Diagnose sichtbar.";
// Starts with a space because it is appended after other text; it marks the revoked devices that,
// as devicesChoose tells the user, stay listed.
inline constexpr const char* devicesRevokedSuffix = " (widerrufen)";
inline constexpr const char* devicesRename = "Umbenennen …";
inline constexpr const char* devicesRevoke = "Widerrufen …";
inline constexpr const char* devicesClose = "Schließen";
inline constexpr const char* renameMessage = "Gerät umbenennen";
inline constexpr const char* renameInformative =
    "Der Name dient nur zur Anzeige auf diesem Computer.";
inline constexpr const char* renameSave = "Sichern";
inline constexpr const char* cancel = "Abbrechen";
// Completes a question that begins with text placed before it, hence the leading space.
inline constexpr const char* revokeMessageSuffix = " widerrufen?";
inline constexpr const char* revokeInformative =
    "Das Gerät wird sofort getrennt und kann sich danach nicht erneut verbinden. Für eine erneute "
    "Nutzung ist ein neues Pairing erforderlich.";
inline constexpr const char* revokeConfirm = "Widerrufen";

// The network choice at start-up.
inline constexpr const char* networkMessage = "Netzwerk für morvik Tellwind Host auswählen";
// The wording assumes that several private network addresses are active at once.
inline constexpr const char* networkInformative =
    "Mehrere private Netzwerkadressen sind aktiv. Wähle das LAN oder VPN, über das sich das iPad "
    "verbindet.";
inline constexpr const char* networkUse = "Verwenden";

// A desktop without a system tray: the host's window stands in for the icon.
inline constexpr const char* noTrayLog =
    "Kein Infobereich (System Tray) verfügbar; morvik Tellwind Host läuft ohne Tray-Symbol weiter";
inline constexpr const char* trayIconMissingLog = "Tray-Symbol konnte nicht geladen werden";
inline constexpr const char* windowClosedMessage = "morvik Tellwind Host läuft weiter";
// Names the command tellwind-host and repeats menuQuit's label; keep both in step with those.
inline constexpr const char* windowClosedInformative =
    "Das Fenster ist nur ausgeblendet: Der Host bedient gekoppelte iPads weiter. Ein erneuter "
    "Start von morvik Tellwind Host (im Anwendungsmenü oder mit tellwind-host) zeigt es wieder. "
    "Beenden: „morvik Tellwind Host beenden“.";

// The autostart entry.
inline constexpr const char* autostartNoConfigDir =
    "Kein Konfigurationsordner bekannt (XDG_CONFIG_HOME und HOME fehlen).";
// %1 marks where the folder or entry named in the sentence is inserted; any rewording of these
// three formats must keep the placeholder.
inline constexpr const char* autostartDirFailedFormat =
    "Der Ordner %1 konnte nicht angelegt werden.";
inline constexpr const char* autostartWriteFailedFormat =
    "Der Autostart-Eintrag %1 konnte nicht geschrieben werden.";
inline constexpr const char* autostartRemoveFailedFormat =
    "Der Autostart-Eintrag %1 konnte nicht entfernt werden.";
inline constexpr const char* autostartComment =
    "Fenster dieses Rechners auf einem gekoppelten iPad";

}  // namespace tw::ui::texts
