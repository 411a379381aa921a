// The exported input event record and the runtime's input event, field by field.
#pragma once

#include "core/runtime/records.h"
#include "tellwind/tellwind.h"

namespace tw::ffi {

// Reserved fields are neither read nor carried; a record written back has them zeroed.
[[nodiscard]] runtime::InputEvent from_record(const TwInputEvent& record);
[[nodiscard]] TwInputEvent to_record(const runtime::InputEvent& event);

}  // namespace tw::ffi
