/*
 * Returns a maker the live host calls once per session with that session's permission gate. Each
 * call builds new X11 services, with one window discovery shared by capture and resize so both
 * work on the windows it finds. The logger, the accessibility probe and the encoder factory are
 * captured once and shared by every session the maker serves.
 */
#include "host/app/live_platform.h"

#include <unistd.h>

#include "host/kit/capture/single_window_capture_service.h"
#include "host/kit/capture/window_discovery_service.h"
#include "host/kit/input/display_scale_viewport_sizer.h"
#include "host/kit/input/window_resize_service.h"
#include "host/kit/live/hardware_encoder_consumers.h"
#include "host/platform/x11/capture/x11_capture_stream.h"
#include "host/platform/x11/capture/x11_window_binder.h"
#include "host/platform/x11/capture/x11_window_source.h"
#include "host/platform/x11/input/x11_display_listing.h"
#include "host/platform/x11/input/x11_input_injector.h"
#include "host/platform/x11/input/x11_window_size_changer.h"

namespace tw::app {

host::LivePlatformServicesMaker x11LivePlatform(
    std::shared_ptr<host::HostLogging> logger,
    std::shared_ptr<const host::NativePermissionChecking> accessibility,
    std::shared_ptr<host::VideoEncodingSessionFactory> encoders) {
  return [logger = std::move(logger), accessibility = std::move(accessibility),
          encoders = std::move(encoders)](const host::PermissionGate& gate) {
    auto discovery = std::make_shared<host::WindowDiscoveryService>(
        gate, std::make_shared<platform::x11::X11WindowSource>(),
        static_cast<std::int32_t>(::getpid()),
        std::make_shared<platform::x11::X11WindowBinder>(accessibility));
    auto capture = host::SingleWindowCaptureService::create(
        gate, discovery, std::make_shared<platform::x11::X11CaptureStreamFactory>());
    auto resizer = std::make_shared<host::WindowResizeService>(
        gate, discovery, std::make_shared<platform::x11::X11WindowSizeChanger>(),
        std::make_shared<host::DisplayScaleViewportSizer>(
            std::make_shared<platform::x11::X11DisplayListing>()),
        logger);
    return host::LivePlatformServices{
        .discovery = discovery,
        .capture = std::move(capture),
        .encoders = std::make_shared<host::HardwareEncoderConsumers>(encoders),
        .inputInjector = std::make_shared<platform::x11::X11InputInjector>(logger),
        .resizer = std::move(resizer),
    };
  };
}

}  // namespace tw::app
