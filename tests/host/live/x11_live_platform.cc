/*
 * Builds a maker for the X11 live platform. Each call with a permission gate wires a fresh set of
 * services, all checked against that gate. Within one set, capture and the resize service share
 * the same discovery service, so they work from the same window listing. The input injector and
 * the resizer log through the caller's logger. The software FFmpeg session factory is created
 * once, outside the returned callable. Every service set the maker produces hands that same
 * factory to its encoder consumers.
 */
#include "tests/host/live/x11_live_platform.h"

#include <unistd.h>

#include "host/kit/capture/single_window_capture_service.h"
#include "host/kit/capture/window_discovery_service.h"
#include "host/kit/input/display_scale_viewport_sizer.h"
#include "host/kit/input/window_resize_service.h"
#include "host/kit/live/hardware_encoder_consumers.h"
#include "host/platform/ffmpeg/ffmpeg_session_factory.h"
#include "host/platform/x11/capture/x11_capture_stream.h"
#include "host/platform/x11/capture/x11_window_binder.h"
#include "host/platform/x11/capture/x11_window_source.h"
#include "host/platform/x11/input/x11_display_listing.h"
#include "host/platform/x11/input/x11_input_injector.h"
#include "host/platform/x11/input/x11_window_size_changer.h"

namespace tw::host::testing {

LivePlatformServicesMaker x11LivePlatform(
    std::shared_ptr<HostLogging> logger,
    std::shared_ptr<const NativePermissionChecking> accessibility) {
  namespace x11 = tw::platform::x11;
  auto sessions = std::make_shared<tw::platform::ffmpeg::FfmpegSessionFactory>(
      VideoEncoderBackend::software, *logger);
  return [logger, accessibility, sessions](const PermissionGate& gate) {
    auto discovery = std::make_shared<WindowDiscoveryService>(
        gate, std::make_shared<x11::X11WindowSource>(), static_cast<std::int32_t>(getpid()),
        std::make_shared<x11::X11WindowBinder>(accessibility));
    auto capture = SingleWindowCaptureService::create(
        gate, discovery, std::make_shared<x11::X11CaptureStreamFactory>());
    auto resizer = std::make_shared<WindowResizeService>(
        gate, discovery, std::make_shared<x11::X11WindowSizeChanger>(),
        std::make_shared<DisplayScaleViewportSizer>(std::make_shared<x11::X11DisplayListing>()),
        logger);
    return LivePlatformServices{
        .discovery = discovery,
        .capture = capture,
        .encoders = std::make_shared<HardwareEncoderConsumers>(sessions),
        .inputInjector = std::make_shared<x11::X11InputInjector>(logger),
        .resizer = resizer,
    };
  };
}

}  // namespace tw::host::testing
