// Discovery and capture services over the real X11 source and stream, on the test display.
#pragma once

#include <unistd.h>

#include <memory>
#include <string>

#include "host/kit/capture/single_window_capture_service.h"
#include "host/kit/capture/window_discovery_service.h"
#include "host/platform/x11/capture/x11_capture_stream.h"
#include "host/platform/x11/capture/x11_window_binder.h"
#include "host/platform/x11/capture/x11_window_source.h"
#include "tests/host/capture/capture_fakes.h"
#include "tests/support/x11_display.h"

namespace tw::platform::x11::testing {

struct X11Services {
  X11Services() {
    tw::test::X11Display::shared();
    // Keep the pointer (and so the drawn cursor) off the windows under test.
    if (auto connection = X11Connection::open()) {
      xcb_warp_pointer((*connection)->get(), XCB_NONE, (*connection)->root(), 0, 0, 0, 0,
                       tw::test::X11Display::kWidth - 1, tw::test::X11Display::kHeight - 1);
      (*connection)->sync();
    }
  }
  host::testing::Gate gate;
  std::shared_ptr<X11WindowSource> source = std::make_shared<X11WindowSource>();
  std::shared_ptr<X11WindowBinder> binder = std::make_shared<X11WindowBinder>(gate.accessibility);
  std::shared_ptr<host::WindowDiscoveryService> discovery =
      std::make_shared<host::WindowDiscoveryService>(gate.gate(), source, ::getpid(), binder);
  std::shared_ptr<X11CaptureStreamFactory> factory = std::make_shared<X11CaptureStreamFactory>();
  std::shared_ptr<host::SingleWindowCaptureService> capture =
      host::SingleWindowCaptureService::create(gate.gate(), discovery, factory);

  // The descriptor id of the listed window whose title is `title`; empty when not listed.
  std::string idOf(const std::string& title) {
    auto listed = discovery->discover();
    if (!listed) return {};
    for (const auto& d : *listed) {
      if (d.title == title) return d.id;
    }
    return {};
  }
};

}  // namespace tw::platform::x11::testing
