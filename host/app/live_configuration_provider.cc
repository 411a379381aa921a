/*
 * Builds the closure the live host calls for each session's configuration document. The closure
 * passes four gates in order: permissions, a readable device list, at least one unrevoked device,
 * and a buildable document. At the first gate that fails it reports the reason to a StateChangeLog
 * and returns invalidConfiguration.
 */
#include "host/app/live_configuration_provider.h"

#include <algorithm>

#include "host/kit/stores/live_host_configuration.h"

namespace tw::app {

host::LiveConfigurationProvider makeLiveConfigurationProvider(
    std::shared_ptr<host::HostPermissionCoordinator> permissions,
    std::shared_ptr<host::TrustedDeviceStoring> devices,
    host::HostNetworkConfiguration configuration, std::string codec,
    std::shared_ptr<host::HostLogging> logger, host::StateChangeLog::Clock now,
    UnreadableDevicesDescriber describeUnreadable) {
  // One log per provider, shared by every call through the capture, so its state lasts from one
  // attempt to the next.
  auto waiting = std::make_shared<host::StateChangeLog>(std::move(logger), std::move(now));
  return [permissions = std::move(permissions), devices = std::move(devices),
          configuration = std::move(configuration), codec = std::move(codec),
          describeUnreadable = std::move(describeUnreadable),
          waiting]() -> std::expected<std::vector<std::uint8_t>, host::LiveSessionError> {
    // Every waiting reason returns the same error kind; the reason itself reaches only the log.
    const auto fail = [&](host::HostLogLevel level, std::string_view reason) {
      waiting->report(level, reason);
      return std::unexpected(host::LiveVideoHostError::invalidConfiguration);
    };
    const auto report = permissions->inspect();
    if (!report.screenRecording.isGranted() || !report.accessibility.isGranted()) {
      std::string missing;
      // With both permissions missing, the reason ends in "Bildschirmaufnahme und
      // Bedienungshilfen".
      if (!report.screenRecording.isGranted()) missing = "Bildschirmaufnahme";
      if (!report.accessibility.isGranted()) {
        missing += missing.empty() ? "Bedienungshilfen" : " und Bedienungshilfen";
      }
      return fail(host::HostLogLevel::info, "Live-Host wartet auf die Berechtigung: " + missing);
    }
    const auto listed = devices->list();
    if (!listed) {
      std::string line = "Live-Host wartet: die gekoppelten Geräte sind nicht lesbar";
      if (describeUnreadable) line += ". " + describeUnreadable(listed.error());
      return fail(host::HostLogLevel::error, line);
    }
    // all_of is true for an empty list too, so a list with no devices at all and one with only
    // revoked devices both wait.
    if (std::all_of(listed->begin(), listed->end(),
                    [](const host::TrustedDeviceRecord& record) { return record.isRevoked(); })) {
      return fail(host::HostLogLevel::info,
                  "Live-Host wartet auf ein gekoppeltes Tablet (im Menü: iPad koppeln …)");
    }
    const auto document = host::liveHostConfiguration(configuration, *listed, codec,
                                                      host::projectBundleInformation());
    if (!document) {
      return fail(host::HostLogLevel::error,
                  "Live-Host wartet: seine Konfiguration konnte nicht erstellt werden");
    }
    // Reached only after every gate has passed, which ends the waiting state in the log.
    waiting->end(host::HostLogLevel::info,
                 "Live-Host nimmt gekoppelte Tablets an unter " + configuration.socketAddress());
    return std::vector<std::uint8_t>(document->begin(), document->end());
  };
}

}  // namespace tw::app
