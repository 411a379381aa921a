// Sizes the selected window to the tablet's viewport and puts it back afterwards.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "host/kit/capture/window_discovery.h"
#include "host/kit/host_logging.h"
#include "host/kit/input/client_viewport_sizing.h"
#include "host/kit/input/input_clock.h"
#include "host/kit/input/live_window_resizing.h"
#include "host/kit/input/native_window_size_changing.h"
#include "host/kit/permissions/permission_gate.h"

namespace tw::host {

// One per live video host. Its operations run one at a time under its own serialising
// lock, held while it calls the discovery, the sizer and the changer (none of which call
// back into it), and across the restore's confirmation pauses; any thread may call them.
class WindowResizeService final : public LiveWindowResizing {
 public:
  WindowResizeService(PermissionGate permissionGate,
                      std::shared_ptr<LiveWindowDiscovering> discovery,
                      std::shared_ptr<NativeWindowSizeChanging> changer,
                      std::shared_ptr<ClientViewportSizing> viewportSizer,
                      std::shared_ptr<HostLogging> logger,
                      std::shared_ptr<InputClock> clock = steadyInputClock());
  WindowResizeService(const WindowResizeService&) = delete;
  WindowResizeService& operator=(const WindowResizeService&) = delete;
  ~WindowResizeService() override;

  void prepare(std::string descriptorID, const CaptureWindowReference& window) override;
  [[nodiscard]] std::expected<WindowResizeResult, WindowResizeError> resize(
      std::int64_t width, std::int64_t height) override;
  [[nodiscard]] std::expected<void, WindowResizeError> restore() override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tw::host
