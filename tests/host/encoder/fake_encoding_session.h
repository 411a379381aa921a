// A scripted compressor for the encoder's and the consumer's rules: it records what it was
// given and answers with a small fixed H.264 stream.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/kit/encoder/bgra_image.h"
#include "host/kit/encoder/video_encoding_session.h"

namespace tw::host::testing {

// The same SPS and PPS bytes that the bitstream test accepts as a complete H.264 pair.
inline const std::vector<std::uint8_t> kFakeSps = {0x67, 0x42, 0xC0, 0x1E, 0x80};
inline const std::vector<std::uint8_t> kFakePps = {0x68, 0xCE, 0x38, 0x80};
// Headers 0x65 (IDR slice) and 0x41 (slice) are both classified as pictures.
inline const std::vector<std::uint8_t> kFakeIdrSlice = {0x65, 0x88, 0x84, 0x21};
inline const std::vector<std::uint8_t> kFakeSlice = {0x41, 0x9A, 0x02};

// Header: SPS, PPS and an SEI banner (dropped), with mixed start code lengths.
inline std::vector<std::uint8_t> fakeHeader() {
  // The SPS sits behind a four-byte start code and the later units behind three-byte ones, so that
  // splitting sees both lengths.
  std::vector<std::uint8_t> out = {0, 0, 0, 1};
  out.insert(out.end(), kFakeSps.begin(), kFakeSps.end());
  out.insert(out.end(), {0, 0, 1});
  out.insert(out.end(), kFakePps.begin(), kFakePps.end());
  // A unit with header 0x06 is an SEI, which the encoder is expected to drop.
  out.insert(out.end(), {0, 0, 1, 0x06, 0x05, 0x01, 0xAA, 0x80});
  return out;
}

// Packet: delimiter and SEI (both dropped), then the slice.
inline std::vector<std::uint8_t> fakePacket(bool key) {
  // An access unit delimiter (0x09) and an SEI (0x06) come first, and both are dropped. The slice
  // follows behind a four-byte start code.
  std::vector<std::uint8_t> out = {0,    0,    0,    1,    0x09, 0xF0, 0, 0, 1,
                                   0x06, 0x05, 0x01, 0xBB, 0x80, 0,    0, 0, 1};
  const auto& slice = key ? kFakeIdrSlice : kFakeSlice;
  out.insert(out.end(), slice.begin(), slice.end());
  return out;
}

// width and height come from the picture handed to loadPicture. They differ from image's size when
// the session is asked to scale.
struct FakeEncodeCall {
  std::int32_t width = 0;  // the picture's size
  std::int32_t height = 0;
  std::uint64_t presentationTime = 0;
  bool forceKeyFrame = false;
  BgraImage image;  // a copy of what was handed in, before any scaling
  std::thread::id thread;
};

// Shared between the factory, its sessions and the test.
struct FakeScript {
  // The mutex is taken by makeSession, compress and finish, which the consumer calls on its worker
  // thread.
  std::mutex mutex;
  std::vector<std::pair<std::int32_t, std::int32_t>> opened;
  std::vector<FakeEncodeCall> encodes;
  int finishes = 0;
  std::optional<HardwareVideoEncoderError> openFailure;
  std::optional<HardwareVideoEncoderError> encodeFailure;  // for every encode from now on
  // When set, this exact byte stream is returned from every compress and marked as a key frame.
  std::optional<std::vector<std::uint8_t>> packetOverride;
  // Each session copies the header when it is constructed. Changing it later only affects sessions
  // opened afterwards.
  std::vector<std::uint8_t> header = fakeHeader();
  bool finishFails = false;
};

class FakeSession final : public VideoEncodingSession {
 public:
  FakeSession(std::shared_ptr<FakeScript> script, std::int32_t width, std::int32_t height)
      : script_(std::move(script)), width_(width), height_(height) {
    header_ = script_->header;
  }
  const std::vector<std::uint8_t>& headerData() const override { return header_; }
  bool isHardwareAccelerated() const override { return false; }
  std::int32_t pictureWidth() const override { return width_; }
  std::int32_t pictureHeight() const override { return height_; }
  // The copy goes row by row because the source stride may exceed width × 4. The target size is
  // stored apart from the image, so the recorded image stays unscaled.
  std::expected<void, HardwareVideoEncoderError> loadPicture(
      const ScaledImageView& picture) override {
    const BgraImageView& image = picture.image;
    loaded_ = BgraImage(image.width, image.height);
    for (std::int32_t y = 0; y < image.height; ++y) {
      std::copy_n(image.pixels + y * image.stride, image.width * 4,
                  loaded_.data() + y * loaded_.stride());
    }
    loadedWidth_ = picture.width;
    loadedHeight_ = picture.height;
    return {};
  }
  std::expected<VideoEncoderPacket, HardwareVideoEncoderError> compress(
      std::uint64_t time, bool forceKeyFrame) override {
    std::lock_guard guard(script_->mutex);
    script_->encodes.push_back({loadedWidth_, loadedHeight_, time, forceKeyFrame,
                                std::move(loaded_), std::this_thread::get_id()});
    if (script_->encodeFailure) return std::unexpected(*script_->encodeFailure);
    if (script_->packetOverride) return VideoEncoderPacket{*script_->packetOverride, true};
    return VideoEncoderPacket{fakePacket(forceKeyFrame), forceKeyFrame};
  }
  // Only the first call counts and can fail. Later calls return success without touching the
  // script.
  std::expected<void, HardwareVideoEncoderError> finish() override {
    if (finished_) return {};
    finished_ = true;
    std::lock_guard guard(script_->mutex);
    ++script_->finishes;
    if (script_->finishFails) return std::unexpected(HardwareVideoEncoderError::encodingFailed);
    return {};
  }

 private:
  std::shared_ptr<FakeScript> script_;
  std::vector<std::uint8_t> header_;
  std::int32_t width_;
  std::int32_t height_;
  bool finished_ = false;
  BgraImage loaded_;
  std::int32_t loadedWidth_ = 0;
  std::int32_t loadedHeight_ = 0;
};

class FakeFactory final : public VideoEncodingSessionFactory {
 public:
  explicit FakeFactory(std::shared_ptr<FakeScript> script) : script_(std::move(script)) {}
  std::expected<std::unique_ptr<VideoEncodingSession>, HardwareVideoEncoderError> makeSession(
      const HardwareVideoEncoderConfiguration& configuration) override {
    {
      std::lock_guard guard(script_->mutex);
      script_->opened.emplace_back(configuration.width, configuration.height);
      if (script_->openFailure) return std::unexpected(*script_->openFailure);
    }
    return std::make_unique<FakeSession>(script_, configuration.width, configuration.height);
  }
  HardwareVideoCodec preferredLiveCodec() override { return HardwareVideoCodec::h264; }

 private:
  std::shared_ptr<FakeScript> script_;
};

}  // namespace tw::host::testing
