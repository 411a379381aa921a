// The platform half of a live session on Linux: X11 discovery, capture, input and resize,
// and the FFmpeg encoder.
#pragma once

#include <memory>

#include "host/kit/encoder/video_encoding_session.h"
#include "host/kit/host_logging.h"
#include "host/kit/live/live_platform_services.h"
#include "host/kit/permissions/native_permission_checking.h"

namespace tw::app {

// A fresh set of services for every session, on the display named by $DISPLAY. The
// accessibility probe binds windows for focus and resize; `encoders` outlives every session.
[[nodiscard]] host::LivePlatformServicesMaker x11LivePlatform(
    std::shared_ptr<host::HostLogging> logger,
    std::shared_ptr<const host::NativePermissionChecking> accessibility,
    std::shared_ptr<host::VideoEncodingSessionFactory> encoders);

}  // namespace tw::app
