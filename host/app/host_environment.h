// The process-wide objects both modes build first: the logger, the user's settings, the
// permission coordinator and the permission gate.
#pragma once

#include <memory>
#include <optional>

#include "host/kit/console_host_logger.h"
#include "host/kit/encoder/hardware_video_codec.h"
#include "host/kit/encoder/video_encoding_session.h"
#include "host/kit/permissions/host_permission_coordinator.h"
#include "host/kit/permissions/permission_gate.h"
#include "host/kit/stores/host_settings.h"
#include "host/platform/linux/xdg_directories.h"

namespace tw::app {

struct HostEnvironment {
  std::shared_ptr<host::ConsoleHostLogger> logger;
  // nullopt when neither the XDG variables nor $HOME name a directory; the settings then
  // live in memory for this run and the stores cannot be opened.
  std::optional<platform::linux_::XdgDirectories> directories;
  std::shared_ptr<host::HostSettings> settings;
  std::shared_ptr<const host::NativePermissionChecking> screenRecording;
  std::shared_ptr<const host::NativePermissionChecking> accessibility;
  std::shared_ptr<host::HostPermissionCoordinator> permissions;
  host::PermissionGate gate;
};

[[nodiscard]] HostEnvironment makeHostEnvironment(std::shared_ptr<host::ConsoleHostLogger> logger);

// The encoder backend the settings ask for ("software", "vaapi", "auto"; auto when unset
// or unknown, which is logged).
[[nodiscard]] host::VideoEncoderBackend encoderBackend(HostEnvironment& environment);

// The codec of the live host configuration: the settings' "h264"/"hevc" when set, else
// the encoder's preferred live codec. Logged once.
[[nodiscard]] host::HardwareVideoCodec liveCodec(HostEnvironment& environment,
                                                 host::HardwareVideoCodec preferred);

}  // namespace tw::app
