// The platform services of a live session on X11 with the FFmpeg encoder, as the
// application wires them, for the real-display tests and the pipeline benchmark.
#pragma once

#include <memory>

#include "host/kit/host_logging.h"
#include "host/kit/live/live_platform_services.h"
#include "host/kit/permissions/native_permission_checking.h"

namespace tw::host::testing {

// Discovery (with window binding), single-window capture, encoder consumers over a
// software FFmpeg compressor, the XTest injector and the window resize service, all on
// the display named by DISPLAY. `logger` must outlive every service made.
[[nodiscard]] LivePlatformServicesMaker x11LivePlatform(
    std::shared_ptr<HostLogging> logger,
    std::shared_ptr<const NativePermissionChecking> accessibility);

}  // namespace tw::host::testing
