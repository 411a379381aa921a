/*
 * Wraps one VideoEncodingSession. create validates the configuration and asks the factory for a
 * session. The constructor keeps the parameter sets from the session's header data and builds the
 * avcC or hvcC record once. encode loads and compresses a picture, then repackages the packet into
 * length-prefixed and Annex B forms. lock_ serialises encode, finish and destruction. A null
 * session_ means finished: abandonSession clears it after a compressor or output failure, finish
 * moves it out, and every later encode returns finished.
 */
#include "host/kit/encoder/hardware_video_encoder.h"

#include <chrono>
#include <utility>

#include "host/kit/encoder/codec_configuration.h"
#include "host/kit/encoder/nal_units.h"

namespace tw::host {
namespace {

constexpr std::uint64_t kMaxPresentationTime = std::uint64_t{1} << 63;

// steady_clock, so the measured encoding time does not jump when the wall clock is changed.
std::uint64_t monotonicNanoseconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

std::expected<std::unique_ptr<HardwareVideoEncoder>, HardwareVideoEncoderError>
HardwareVideoEncoder::create(const Configuration& configuration,
                             VideoEncodingSessionFactory& factory) {
  if (auto valid = configuration.validate(); !valid) return std::unexpected(valid.error());
  auto session = factory.makeSession(configuration);
  if (!session) return std::unexpected(session.error());
  // A factory that succeeds but hands back a null session is reported as hardwareUnavailable.
  if (!*session) return std::unexpected(HardwareVideoEncoderError::hardwareUnavailable);
  return std::unique_ptr<HardwareVideoEncoder>(
      new HardwareVideoEncoder(configuration, std::move(*session)));
}

HardwareVideoEncoder::HardwareVideoEncoder(const Configuration& configuration,
                                           std::unique_ptr<VideoEncodingSession> session)
    : configuration_(configuration),
      isHardwareAccelerated_(session->isHardwareAccelerated()),
      session_(std::move(session)),
      headers_(std::unexpected(HardwareVideoEncoderError::invalidOutput)) {
  StreamHeaders headers;
  // Only parameter-set units are kept, in the order the header data carries them; every other unit
  // in it is ignored.
  for (NalUnit unit : splitAnnexB(session_->headerData())) {
    if (nalRole(configuration_.codec, unit) == NalRole::parameterSet) {
      headers.parameterSets.emplace_back(unit.begin(), unit.end());
    }
  }
  auto record = buildCodecConfiguration(configuration_.codec, headers.parameterSets);
  if (record && !record->empty()) {
    headers.codecConfiguration = std::move(*record);
    headers_ = std::move(headers);
  }
}

HardwareVideoEncoder::~HardwareVideoEncoder() {
  std::lock_guard guard(lock_);
  // A session still held at destruction is drained, and the result is discarded.
  if (session_) (void)session_->finish();
}

void HardwareVideoEncoder::abandonSession() {
  if (!session_) return;
  (void)session_->finish();
  session_.reset();
}

std::expected<EncodedVideoFrame, HardwareVideoEncoderError> HardwareVideoEncoder::encode(
    const ScaledImageView& image, std::uint64_t presentationTimeMicroseconds) {
  std::lock_guard guard(lock_);
  if (!session_) return std::unexpected(HardwareVideoEncoderError::finished);
  if (image.width != configuration_.width || image.height != configuration_.height ||
      !image.image.isUsable() || image.image.width > kMaxEncodedDimension ||
      image.image.height > kMaxEncodedDimension ||
      presentationTimeMicroseconds >= kMaxPresentationTime) {
    return std::unexpected(HardwareVideoEncoderError::invalidFrame);
  }
  // Timestamps must strictly increase, so a time equal to the last one is rejected too.
  // lastTimestamp_ changes only after a successful encode, so a rejected picture leaves it as it
  // was.
  if (lastTimestamp_ && presentationTimeMicroseconds <= *lastTimestamp_) {
    return std::unexpected(HardwareVideoEncoderError::nonMonotonicTimestamp);
  }

  // A picture that cannot be converted leaves the compressor untouched.
  if (auto loaded = session_->loadPicture(image); !loaded) return std::unexpected(loaded.error());
  const std::uint64_t start = monotonicNanoseconds();
  // The second argument stays true until one encode has succeeded, not merely until compress has
  // been called once.
  auto packet = session_->compress(presentationTimeMicroseconds, !lastTimestamp_);
  if (!packet) {
    // Whatever went wrong inside the compressor leaves it in an unknown state.
    abandonSession();
    return std::unexpected(HardwareVideoEncoderError::encodingFailed);
  }
  // Only the compress call is timed, and the division truncates: for example, 1,999,999 ns gives
  // 1999 µs.
  const std::uint64_t elapsedMicroseconds = (monotonicNanoseconds() - start) / 1000;

  // Header failure is checked only after compress; abandoning the session makes every later encode
  // return finished.
  if (!headers_) {
    abandonSession();
    return std::unexpected(headers_.error());
  }
  EncodedVideoFrame frame;
  frame.codec = configuration_.codec;
  // What the stream really carries, so that a decoder's picture has the announced size.
  frame.width = session_->pictureWidth();
  frame.height = session_->pictureHeight();
  frame.presentationTimeMicroseconds = presentationTimeMicroseconds;
  frame.isKeyFrame = packet->isKeyFrame;
  frame.parameterSets = headers_->parameterSets;
  frame.codecConfiguration = headers_->codecConfiguration;
  frame.encodingDurationMicroseconds = elapsedMicroseconds;
  frame.lengthPrefixedData.reserve(packet->annexB.size() + 16);
  // Only picture units reach lengthPrefixedData. For example, a packet with a delimiter, an SEI
  // and one slice yields a single 4-byte length followed by the slice.
  for (NalUnit unit : splitAnnexB(packet->annexB)) {
    if (nalRole(configuration_.codec, unit) == NalRole::picture) {
      appendLengthPrefixed(frame.lengthPrefixedData, unit);
    }
  }
  // Each unit gets a 4-byte start code. When no picture unit was found, the empty input makes this
  // return invalidOutput, and the session is abandoned.
  auto annexB = annexBFromLengthPrefixed(frame.lengthPrefixedData);
  if (!annexB) {
    abandonSession();
    return std::unexpected(annexB.error());
  }
  // A key frame's Annex B form starts with every stored parameter set. Each set adds its length
  // plus a 4-byte start code, which is what total reserves.
  if (frame.isKeyFrame) {
    std::size_t total = annexB->size();
    for (const auto& set : frame.parameterSets) total += set.size() + 4;
    frame.annexBData.reserve(total);
    for (const auto& set : frame.parameterSets) {
      frame.annexBData.insert(frame.annexBData.end(), {0, 0, 0, 1});
      frame.annexBData.insert(frame.annexBData.end(), set.begin(), set.end());
    }
    frame.annexBData.insert(frame.annexBData.end(), annexB->begin(), annexB->end());
  } else {
    frame.annexBData = std::move(*annexB);
  }
  lastTimestamp_ = presentationTimeMicroseconds;
  return frame;
}

std::expected<void, HardwareVideoEncoderError> HardwareVideoEncoder::finish() {
  std::lock_guard guard(lock_);
  if (!session_) return {};
  // The session is moved out before draining, so even a failed drain leaves the encoder finished,
  // and a second call returns success without doing anything.
  auto session = std::move(session_);
  auto drained = session->finish();
  if (!drained) return std::unexpected(HardwareVideoEncoderError::encodingFailed);
  return {};
}

}  // namespace tw::host
