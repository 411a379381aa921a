// Chooses and opens the compressor for each encoder: VAAPI where a render node opens,
// otherwise libx264 / libx265, as the user's backend setting allows.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/kit/encoder/video_encoding_session.h"
#include "host/kit/host_logging.h"
#include "host/platform/ffmpeg/ffmpeg_encoding_session.h"

namespace tw::platform::ffmpeg {

// The DRM render nodes present (/dev/dri/renderD*), in name order.
[[nodiscard]] std::vector<std::string> renderNodes(const std::string& directory = "/dev/dri");

class FfmpegSessionFactory final : public tw::host::VideoEncodingSessionFactory {
 public:
  // `renderNodeDirectory` is where render nodes are looked for (tests point it elsewhere).
  // The logger must outlive the factory and every session it opened. `softwareH264Profile`
  // exists for the benchmark's comparison; the host keeps High.
  FfmpegSessionFactory(tw::host::VideoEncoderBackend backend, tw::host::HostLogging& logger,
                       std::string renderNodeDirectory = "/dev/dri",
                       SoftwareH264Profile softwareH264Profile = SoftwareH264Profile::high);

  // software: libx264/libx265 only. vaapi: VAAPI only; hardwareUnavailable without a render
  // node that opens. automatic: VAAPI when it opens, else software.
  std::expected<std::unique_ptr<tw::host::VideoEncodingSession>,
                tw::host::HardwareVideoEncoderError>
  makeSession(const tw::host::HardwareVideoEncoderConfiguration& configuration) override;

  // hevc only when hevc_vaapi really opens once (tried at the first call, then cached).
  tw::host::HardwareVideoCodec preferredLiveCodec() override;

  // How often a VAAPI device was tried so far; for tests.
  [[nodiscard]] std::size_t vaapiAttempts();

 private:
  // VAAPI for `codec` unless it is known not to open; records the answer the first time.
  std::expected<std::unique_ptr<FfmpegEncodingSession>, tw::host::HardwareVideoEncoderError>
  openVaapi(const tw::host::HardwareVideoEncoderConfiguration& configuration);

  const tw::host::VideoEncoderBackend backend_;
  tw::host::HostLogging& logger_;
  const std::string renderNodeDirectory_;
  const SoftwareH264Profile softwareH264Profile_;
  std::mutex mutex_;
  std::optional<tw::host::HardwareVideoCodec> preferred_;
  // Per codec (h264, hevc): whether VAAPI opened when first tried. One factory serves the
  // whole process, so a machine whose render node cannot encode pays the failed device
  // open once, not at every new encoder (every resize).
  std::optional<bool> vaapiOpens_[2];
  std::size_t vaapiAttempts_ = 0;
};

// The same answer as a factory with this backend would give, for callers without one.
[[nodiscard]] tw::host::HardwareVideoCodec preferredLiveCodec(tw::host::VideoEncoderBackend backend,
                                                              tw::host::HostLogging& logger);

}  // namespace tw::platform::ffmpeg
