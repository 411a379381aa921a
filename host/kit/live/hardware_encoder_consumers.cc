/*
 * Makes one HardwareEncodingCaptureConsumer per call, built from the given configuration template
 * and sink, over the one session factory held since construction.
 */
#include "host/kit/live/hardware_encoder_consumers.h"

#include "host/kit/encoder/hardware_encoding_capture_consumer.h"

namespace tw::host {

HardwareEncoderConsumers::HardwareEncoderConsumers(
    std::shared_ptr<VideoEncodingSessionFactory> sessions)
    : sessions_(std::move(sessions)) {}

std::shared_ptr<WindowCaptureConsuming> HardwareEncoderConsumers::makeEncoderConsumer(
    const HardwareVideoEncoderConfiguration& configurationTemplate, EncodedVideoSink sink) {
  // Every consumer made here gets the same factory pointer.
  return std::make_shared<HardwareEncodingCaptureConsumer>(configurationTemplate, std::move(sink),
                                                           sessions_);
}

}  // namespace tw::host
