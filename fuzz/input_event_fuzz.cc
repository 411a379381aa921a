// Feeds arbitrary bytes to the decoder of the live host's input event documents. A decoded
// event must hold only values the decoder promises, and decode the same way again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "host/kit/input/live_input_event.h"

namespace {

constexpr std::string_view kSession = "0123456789abcdef0123456789abcdef";

void check(const tw::host::LiveInputEvent& event) {
  using namespace tw::host;
  if (const auto* pointer = std::get_if<PointerInputEvent>(&event.value)) {
    if (pointer->button.has_value() != pointer->pressed.has_value()) std::abort();
  } else if (const auto* scroll = std::get_if<ScrollInputEvent>(&event.value)) {
    if (scroll->deltaXMillipoints < -1000000 || scroll->deltaXMillipoints > 1000000 ||
        scroll->deltaYMillipoints < -1000000 || scroll->deltaYMillipoints > 1000000) {
      std::abort();
    }
  } else if (std::get<KeyboardInputEvent>(event.value).usbHIDUsage == 0) {
    std::abort();
  }
}

}  // namespace

// GCC traces floating-point comparisons (the JSON reader has some); clang 14's libFuzzer
// has no hooks for them, so they count for nothing here.
extern "C" __attribute__((weak)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((weak)) void __sanitizer_cov_trace_cmpd(double, double) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  auto event = tw::host::LiveInputEvent::decodeText(document, kSession);
  if (event) {
    check(*event);
    auto again = tw::host::LiveInputEvent::decodeText(document, kSession);
    if (!again || !(*again == *event)) std::abort();
  }
  return 0;
}
