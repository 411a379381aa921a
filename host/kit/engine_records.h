// Conversions between the kit's values and the records of the core runtime family.
#pragma once

#include <expected>

#include "host/kit/engine_bridge_error.h"
#include "host/kit/host_values.h"
#include "tellwind/tellwind.h"

namespace tw::host {

// The record borrows the frame's bytes; it is valid while the frame is.
[[nodiscard]] TwFrame frameRecord(const HostFrame& frame);

[[nodiscard]] TwInputEvent inputEventRecord(const HostInputEvent& event);

// invalidValue for a kind other than 1, 2 or 3; isRepeat only for the byte 1.
[[nodiscard]] std::expected<HostInputEvent, EngineBridgeError> hostInputEvent(
    const TwInputEvent& record);

[[nodiscard]] FrameCopyMetrics frameCopyMetrics(const TwFrameCopyMetrics& record);

}  // namespace tw::host
