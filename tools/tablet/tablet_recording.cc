#include "tools/tablet/tablet_recording.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <vector>

#include "host/app/probes/png_writer.h"
#include "tests/support/video_decode.h"

namespace tw::tools {
namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  return values[index];
}

}  // namespace

bool reportAndRecord(const TabletSessionResult& result, std::chrono::milliseconds receivedFor,
                     const std::filesystem::path& out) {
  const auto& frames = result.frames;
  if (frames.empty() || !result.config) {
    std::cerr << "Es kam kein Video an.\n";
    return false;
  }
  std::uint64_t bytes = 0;
  std::vector<double> gaps;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    bytes += frames[i].frame.data.size();
    if (i > 0) gaps.push_back(milliseconds(frames[i].arrival - frames[i - 1].arrival));
  }
  const double seconds = std::chrono::duration<double>(receivedFor).count();
  const double span = milliseconds(frames.back().arrival - frames.front().arrival) / 1000.0;
  std::printf("Codec %s, %ux%u\n", result.codec == protocol::VideoCodec::Hevc ? "HEVC" : "H.264",
              result.config->width, result.config->height);
  std::printf("Bilder: %zu in %.1f s (%.1f pro Sekunde über die Zeit mit Bildern), %.2f Mbit/s\n",
              frames.size(), seconds, span > 0 ? static_cast<double>(frames.size() - 1) / span : 0.0,
              static_cast<double>(bytes) * 8 / seconds / 1e6);
  std::printf("Abstand zwischen Bildern: Median %.1f ms, 99. Perzentil %.1f ms\n",
              percentile(gaps, 0.5), percentile(gaps, 0.99));
  std::printf("Klick gesendet: %s, Sitzungsende bestätigt: %s\n", result.click_sent ? "ja" : "nein",
              result.session_ended ? "ja" : "nein");

  const auto codec = result.codec == protocol::VideoCodec::Hevc ? host::HardwareVideoCodec::hevc
                                                                : host::HardwareVideoCodec::h264;
  // The stream from its last configuration on: earlier frames belong to an earlier size.
  std::vector<test::AccessUnit> units;
  for (std::size_t i = result.config_from; i < frames.size(); ++i) {
    const auto& frame = frames[i].frame;
    units.push_back({frame.data, frame.presentation_time_us, frame.key_frame});
  }
  if (units.empty()) {
    std::cerr << "Nach der letzten Videokonfiguration kam kein Bild mehr an.\n";
    return false;
  }
  std::error_code error;
  std::filesystem::create_directories(out, error);
  const auto mp4 = test::writeMp4((out / "stream.mp4").string(), codec,
                                  static_cast<int>(result.config->width),
                                  static_cast<int>(result.config->height),
                                  result.config->codec_config, units);
  if (!mp4) {
    std::cerr << "stream.mp4: " << mp4.error() << "\n";
    return false;
  }
  auto decoder = test::VideoDecoder::create(codec, result.config->codec_config);
  if (!decoder) {
    std::cerr << "Decoder: " << decoder.error() << "\n";
    return false;
  }
  auto images = (*decoder)->decode(units.front().lengthPrefixedData);
  if (images && images->empty()) images = (*decoder)->flush();
  if (!images || images->empty()) {
    std::cerr << "Das erste Bild ließ sich nicht dekodieren\n";
    return false;
  }
  const auto& image = images->front();
  const auto png = app::writePng(out / "first-frame.png",
                                 {image.width, image.height,
                                  static_cast<std::size_t>(image.width) * 4, image.bgra});
  if (!png) {
    std::cerr << png.error() << "\n";
    return false;
  }
  std::printf("Geschrieben: %s, %s\n", (out / "stream.mp4").c_str(),
              (out / "first-frame.png").c_str());
  return true;
}

}  // namespace tw::tools
