/*
 * Builds the objects both modes share and reads two settings from them. Settings live in a JSON
 * file when a configuration directory is found, and in memory otherwise. The permission request
 * history is stored through those same settings. The two X11 probes are shared by the coordinator
 * and the gate. encoderBackend and liveCodec map setting strings to enum values, logging an
 * unknown string and falling back instead of failing.
 */
#include "host/app/host_environment.h"

#include "host/kit/stores/memory_host_settings.h"
#include "host/platform/linux/json_file_host_settings.h"
#include "host/platform/x11/permissions/x11_permission_probes.h"

namespace tw::app {

HostEnvironment makeHostEnvironment(std::shared_ptr<host::ConsoleHostLogger> logger) {
  auto directories = platform::linux_::XdgDirectories::fromEnvironment();
  std::shared_ptr<host::HostSettings> settings;
  // Without a directory the run continues, but the settings are only in memory, so anything saved
  // now is gone after this run.
  if (directories) {
    settings = std::make_shared<platform::linux_::JsonFileHostSettings>(directories->settingsFile(),
                                                                        logger);
  } else {
    logger->error(
        "Kein Konfigurationsverzeichnis gefunden (weder XDG_CONFIG_HOME noch HOME); "
        "Einstellungen gelten nur für diesen Lauf");
    settings = std::make_shared<host::MemoryHostSettings>();
  }
  auto screenRecording = std::make_shared<platform::x11::X11ScreenRecordingPermissionProbe>(logger);
  auto accessibility = std::make_shared<platform::x11::X11AccessibilityPermissionProbe>(logger);
  // The request history keeps its entries in the settings under kPermissionRequestedPrefix, so it
  // lasts exactly as long as the settings do.
  auto history = std::make_shared<host::UserDefaultsPermissionRequestHistory>(
      settings, std::string(host::kPermissionRequestedPrefix), logger);
  auto permissions = std::make_shared<host::HostPermissionCoordinator>(
      screenRecording, accessibility, history, logger);
  return HostEnvironment{
      .logger = logger,
      .directories = std::move(directories),
      .settings = std::move(settings),
      .screenRecording = screenRecording,
      .accessibility = accessibility,
      .permissions = std::move(permissions),
      .gate = host::PermissionGate(screenRecording, accessibility),
  };
}

host::VideoEncoderBackend encoderBackend(HostEnvironment& environment) {
  const auto text = environment.settings->string(host::kEncoderBackendSetting);
  // Unset and "auto" both give automatic; matching is exact, so "VAAPI" takes the logged unknown
  // branch.
  if (!text || *text == "auto") return host::VideoEncoderBackend::automatic;
  if (*text == "software") return host::VideoEncoderBackend::software;
  if (*text == "vaapi") return host::VideoEncoderBackend::vaapi;
  environment.logger->error("Unbekannte Einstellung " + std::string(host::kEncoderBackendSetting) +
                            "=\"" + *text + "\"; der Encoder wird automatisch gewählt");
  return host::VideoEncoderBackend::automatic;
}

host::HardwareVideoCodec liveCodec(HostEnvironment& environment,
                                   host::HardwareVideoCodec preferred) {
  auto codec = preferred;
  const auto text = environment.settings->string(host::kLiveCodecSetting);
  // Comparing an empty optional with a string is false, so an unset setting keeps preferred and
  // logs no error.
  if (text == "h264") {
    codec = host::HardwareVideoCodec::h264;
  } else if (text == "hevc") {
    codec = host::HardwareVideoCodec::hevc;
  } else if (text) {
    environment.logger->error("Unbekannte Einstellung " + std::string(host::kLiveCodecSetting) +
                              "=\"" + *text + "\"; es gilt der bevorzugte Codec");
  }
  // Logs the codec finally chosen, each time this function runs.
  environment.logger->info(std::string("Live-Codec: ") +
                           (codec == host::HardwareVideoCodec::hevc ? "hevc" : "h264"));
  return codec;
}

}  // namespace tw::app
