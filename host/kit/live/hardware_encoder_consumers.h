// The encoder consumers of the system: a HardwareEncodingCaptureConsumer per selected
// window, over the compressor the application chose.
#pragma once

#include <memory>

#include "host/kit/encoder/video_encoding_session.h"
#include "host/kit/live/live_platform_services.h"

namespace tw::host {

class HardwareEncoderConsumers final : public LiveEncoderConsumerMaking {
 public:
  explicit HardwareEncoderConsumers(std::shared_ptr<VideoEncodingSessionFactory> sessions);

  [[nodiscard]] std::shared_ptr<WindowCaptureConsuming> makeEncoderConsumer(
      const HardwareVideoEncoderConfiguration& configurationTemplate,
      EncodedVideoSink sink) override;

 private:
  const std::shared_ptr<VideoEncodingSessionFactory> sessions_;
};

}  // namespace tw::host
