/*
 * Opens encoding sessions for the configured backend. makeSession tries VAAPI unless the backend
 * is software, walking the sorted render nodes until one opens. Only a backend other than software
 * or vaapi falls back to libx264/libx265. The first VAAPI result per codec is kept under the
 * mutex, so a codec that never opened is not tried again. preferredLiveCodec probes hevc_vaapi
 * once and caches the answer.
 */
#include "host/platform/ffmpeg/ffmpeg_session_factory.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "host/platform/ffmpeg/ffmpeg_encoding_session.h"

extern "C" {
#include <libavutil/log.h>
}

namespace tw::platform::ffmpeg {
namespace {

using tw::host::HardwareVideoCodec;
using tw::host::HardwareVideoEncoderError;
using tw::host::VideoEncoderBackend;
using SessionResult =
    std::expected<std::unique_ptr<tw::host::VideoEncodingSession>, HardwareVideoEncoderError>;

// Tries each render node in name order and returns the first session that opens. An empty or
// unreadable directory, or every node failing, gives hardwareUnavailable, and the per-node errors
// are dropped.
std::expected<std::unique_ptr<FfmpegEncodingSession>, HardwareVideoEncoderError> openVaapiOnAny(
    const tw::host::HardwareVideoEncoderConfiguration& configuration, const std::string& directory,
    tw::host::HostLogging& logger) {
  for (const std::string& node : renderNodes(directory)) {
    auto session = FfmpegEncodingSession::openVaapi(configuration, node, logger);
    if (session) return session;
  }
  return std::unexpected(HardwareVideoEncoderError::hardwareUnavailable);
}

}  // namespace

std::vector<std::string> renderNodes(const std::string& directory) {
  std::vector<std::string> nodes;
  std::error_code error;
  // The error_code overload keeps a missing or unreadable directory from throwing; the loop then
  // sees the end iterator and the result is empty.
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("renderD")) nodes.push_back(entry.path().string());
  }
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

FfmpegSessionFactory::FfmpegSessionFactory(VideoEncoderBackend backend,
                                           tw::host::HostLogging& logger,
                                           std::string renderNodeDirectory,
                                           SoftwareH264Profile softwareH264Profile)
    : backend_(backend),
      logger_(logger),
      renderNodeDirectory_(std::move(renderNodeDirectory)),
      softwareH264Profile_(softwareH264Profile) {
  // libavcodec and libx264 report every opened encoder at info level on standard error; the
  // host logs its own line per encoder, and FFmpeg's errors still come through.
  av_log_set_level(AV_LOG_ERROR);
}

std::expected<std::unique_ptr<FfmpegEncodingSession>, HardwareVideoEncoderError>
FfmpegSessionFactory::openVaapi(const tw::host::HardwareVideoEncoderConfiguration& configuration) {
  // Index 1 for hevc, 0 for any other codec; `known` stays a reference into the array and is read
  // and written only under the mutex.
  auto& known = vaapiOpens_[configuration.codec == HardwareVideoCodec::hevc ? 1 : 0];
  {
    std::lock_guard guard(mutex_);
    // Only a recorded false stops here; an unset entry, never tried yet, lets the attempt go
    // ahead.
    if (known == false) return std::unexpected(HardwareVideoEncoderError::hardwareUnavailable);
    ++vaapiAttempts_;
  }
  // The device open runs outside the lock, so two threads may both try before either records an
  // answer; the first to finish sets it.
  auto session = openVaapiOnAny(configuration, renderNodeDirectory_, logger_);
  std::lock_guard guard(mutex_);
  // Once it opened, a later failure (a size the driver refuses) says nothing about the next.
  if (!known) known = session.has_value();
  return session;
}

std::size_t FfmpegSessionFactory::vaapiAttempts() {
  std::lock_guard guard(mutex_);
  return vaapiAttempts_;
}

SessionResult FfmpegSessionFactory::makeSession(
    const tw::host::HardwareVideoEncoderConfiguration& configuration) {
  if (backend_ != VideoEncoderBackend::software) {
    auto hardware = openVaapi(configuration);
    if (hardware) return std::move(*hardware);
    if (backend_ == VideoEncoderBackend::vaapi) return std::unexpected(hardware.error());
  }
  auto software = FfmpegEncodingSession::openSoftware(configuration, logger_, softwareH264Profile_);
  if (!software) return std::unexpected(software.error());
  return std::move(*software);
}

HardwareVideoCodec FfmpegSessionFactory::preferredLiveCodec() {
  {
    std::lock_guard guard(mutex_);
    if (preferred_) return *preferred_;
  }
  auto codec = HardwareVideoCodec::h264;
  if (backend_ != VideoEncoderBackend::software) {
    // A render node alone proves nothing: the driver may lack an HEVC encoder.
    const tw::host::HardwareVideoEncoderConfiguration probe{
        HardwareVideoCodec::hevc, 256, 256, 60, 6'000'000, 60};
    auto session = openVaapi(probe);
    if (session) {
      (void)(*session)->finish();
      codec = HardwareVideoCodec::hevc;
    }
  }
  std::lock_guard guard(mutex_);
  // A concurrent caller may have cached first; its answer wins, so every caller gets the same
  // codec.
  if (!preferred_) preferred_ = codec;
  return *preferred_;
}

HardwareVideoCodec preferredLiveCodec(VideoEncoderBackend backend, tw::host::HostLogging& logger) {
  FfmpegSessionFactory factory(backend, logger);
  return factory.preferredLiveCodec();
}

}  // namespace tw::platform::ffmpeg
