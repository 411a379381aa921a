// Injects the tablet's input into the selected window of one live session.
#pragma once

#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "host/kit/capture/window_discovery.h"
#include "host/kit/capture/window_reference.h"
#include "host/kit/input/input_clock.h"
#include "host/kit/input/input_injection_error.h"
#include "host/kit/input/native_input_injecting.h"
#include "host/kit/permissions/permission_gate.h"

namespace tw::host {

// One per selected window. Its operations run one at a time (its own serialising lock,
// held while it calls the discovery and the injector, which never call back into it); any
// thread may call them. Events are injected in the order handle is called.
//
// Each event is checked (session, strictly growing sequence), the accessibility permission
// is asked, and the window, resolved through the discovery once per session, is re-checked
// and placed through the injector (a constant cost, however many windows are open). Keys
// and clicks then need the window focused and verified (retrying for up to 500 ms, 50
// attempts, 10 ms apart); pointer moves, scrolls and the release of a held button never
// take the focus. A scroll goes where the tablet's pointer last was in the window (its
// centre before that). The service remembers the buttons and keys it holds down; releaseAll
// and the destructor let them go, so an ended session never leaves a key pressed on the
// desktop. A press the injector drops is not remembered as held.
class InputInjectionService {
 public:
  InputInjectionService(PermissionGate permissionGate,
                        std::shared_ptr<LiveWindowDiscovering> discovery,
                        std::shared_ptr<NativeInputInjecting> injector, std::string descriptorID,
                        std::string sessionID,
                        std::shared_ptr<InputClock> clock = steadyInputClock());
  InputInjectionService(const InputInjectionService&) = delete;
  InputInjectionService& operator=(const InputInjectionService&) = delete;
  // Releases whatever is still held.
  ~InputInjectionService();

  // Brings the selected window to the front, verifies its focus and returns it.
  [[nodiscard]] std::expected<CaptureWindowReferenceRef, InputInjectionError> activateTarget();

  // One "pointer_input", "scroll_input" or "keyboard_input" event document of the live
  // host. A failed event changes nothing and posts nothing.
  [[nodiscard]] std::expected<void, InputInjectionError> handle(const nlohmann::json& event);

  // Releases every held button and key; never fails.
  void releaseAll();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tw::host
