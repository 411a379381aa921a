/*
 * Turns the frames a tablet session received into printed figures and two files. reportAndRecord
 * checks that video and a configuration arrived, sums the bytes and the gaps between arrivals,
 * prints codec, size, frame rate, bit rate and gap percentiles, and then keeps only the frames
 * from the last configuration on. writeStream muxes those into an MP4, and writeFirstPicture
 * decodes them until one yields a picture and writes that as PNG. Each failure is reported on
 * standard error and becomes false.
 */
#include "tools/tablet/tablet_recording.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <iostream>
#include <span>
#include <vector>

#include "client/video/frame_decoder.h"
#include "client/viewer/mp4_recorder.h"
#include "host/app/probes/png_writer.h"

namespace tw::tools {
namespace {

using Clock = std::chrono::steady_clock;

// The decoder's 32-bit pixels 0xffRRGGBB lie in memory as B, G, R, A on this byte order, which
// is the PNG writer's BGRA.
static_assert(std::endian::native == std::endian::little);

double milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// Takes the values by copy, so sorting leaves the caller's vector as it was; an empty vector gives
// 0.
double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Truncating rank: with 5 values and 0.99, 0.99 × 4 = 3.96 gives index 3, the second largest,
  // and 0.5 gives index 2, the middle one.
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  return values[index];
}

bool writeStream(const std::filesystem::path& path, const client::VideoConfiguration& config,
                 std::span<const client::EncodedFrame> frames) {
  // The first step that fails stops the recording and is reported; later frames are not written.
  auto recorder = client::Mp4Recorder::open(path.string(), config);
  if (!recorder) {
    std::cerr << "stream.mp4: " << recorder.error() << "\n";
    return false;
  }
  for (const auto& frame : frames) {
    if (auto written = (*recorder)->write(frame); !written) {
      std::cerr << "stream.mp4: " << written.error() << "\n";
      return false;
    }
  }
  if (auto finished = (*recorder)->finish(); !finished) {
    std::cerr << "stream.mp4: " << finished.error() << "\n";
    return false;
  }
  return true;
}

// The first picture the stream decodes to, written as PNG.
bool writeFirstPicture(const std::filesystem::path& path, const client::VideoConfiguration& config,
                       std::span<const client::EncodedFrame> frames) {
  auto decoder = client::FrameDecoder::create(
      config.codec, config.codecConfig, client::AnnouncedPictureSize{config.width, config.height});
  if (!decoder) {
    std::cerr << "Decoder: " << decoder.error() << "\n";
    return false;
  }
  std::shared_ptr<const client::DecodedFrame> picture;
  // Stops at the first call that yields any picture, so frames that give nothing or fail to decode
  // are passed over.
  for (const auto& frame : frames) {
    auto pictures = (*decoder)->decode(frame.data, frame.presentationTimeMicroseconds);
    if (pictures && !pictures->empty()) {
      picture = pictures->front();
      break;
    }
  }
  if (!picture) {
    std::cerr << "Das erste Bild ließ sich nicht dekodieren\n";
    return false;
  }
  // The stride is bytes per row, so the pixel span covers stride × height bytes, row padding
  // included.
  const auto stride = static_cast<std::size_t>(picture->stride());
  const auto png = app::writePng(
      path, {picture->width(),
             picture->height(),
             stride,
             {picture->pixels(), stride * static_cast<std::size_t>(picture->height())}});
  if (!png) {
    std::cerr << png.error() << "\n";
    return false;
  }
  return true;
}

}  // namespace

bool reportAndRecord(const TabletSessionResult& result, std::chrono::milliseconds receivedFor,
                     const std::filesystem::path& out) {
  const auto& frames = result.frames;
  // Without a configuration neither the recorder nor the decoder can be set up.
  if (frames.empty() || !result.config) {
    std::cerr << "Es kam kein Video an.\n";
    return false;
  }
  std::uint64_t bytes = 0;
  std::vector<double> gaps;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    bytes += frames[i].data.size();
    // n frames give n − 1 gaps, so a single frame leaves the gaps empty and both percentiles print
    // 0.
    if (i > 0) gaps.push_back(milliseconds(frames[i].arrival - frames[i - 1].arrival));
  }
  const double seconds = std::chrono::duration<double>(receivedFor).count();
  const double span = milliseconds(frames.back().arrival - frames.front().arrival) / 1000.0;
  std::printf("Codec %s, %ux%u\n", result.codec == client::ViewerCodec::hevc ? "HEVC" : "H.264",
              result.config->width, result.config->height);
  // The frame rate uses the time between first and last arrival: 11 frames over 2 s give 10 / 2 =
  // 5 per second. The bit rate divides by the whole receive time: 2,500,000 bytes over 10 s give
  // 2.00 Mbit/s.
  std::printf("Bilder: %zu in %.1f s (%.1f pro Sekunde über die Zeit mit Bildern), %.2f Mbit/s\n",
              frames.size(), seconds,
              span > 0 ? static_cast<double>(frames.size() - 1) / span : 0.0,
              static_cast<double>(bytes) * 8 / seconds / 1e6);
  std::printf("Abstand zwischen Bildern: Median %.1f ms, 99. Perzentil %.1f ms\n",
              percentile(gaps, 0.5), percentile(gaps, 0.99));
  std::printf("Klick gesendet: %s, Sitzungsende bestätigt: %s\n", result.clickSent ? "ja" : "nein",
              result.sessionEnded ? "ja" : "nein");

  // The stream from its last configuration on: earlier frames belong to an earlier size.
  const std::span<const client::EncodedFrame> current =
      std::span(frames).subspan(std::min(result.configFrom, frames.size()));
  // std::min keeps the offset within the frames; an offset equal to their count gives this empty
  // span.
  if (current.empty()) {
    std::cerr << "Nach der letzten Videokonfiguration kam kein Bild mehr an.\n";
    return false;
  }
  std::error_code error;
  // The non-throwing overload; an existing directory is not an error, and the result is not
  // checked.
  std::filesystem::create_directories(out, error);
  if (!writeStream(out / "stream.mp4", *result.config, current) ||
      !writeFirstPicture(out / "first-frame.png", *result.config, current)) {
    return false;
  }
  std::printf("Geschrieben: %s, %s\n", (out / "stream.mp4").c_str(),
              (out / "first-frame.png").c_str());
  return true;
}

}  // namespace tw::tools
