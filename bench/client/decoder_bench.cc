// What the viewer spends on one picture of the host's stream: libavcodec's decode and the
// conversion to the RGB32 rows its video widget draws, at 720p and 1080p, H.264 and HEVC. The
// stream is the host's own software encoding of a moving pattern (a key frame every 60
// pictures, as live), decoded in a loop. A viewer keeps up with 60 pictures a second while p99
// stays below 16.7 ms and the CPU per picture leaves room for drawing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench/bench_measures.h"
#include "client/video/frame_decoder.h"
#include "host/kit/encoder/hardware_video_encoder.h"
#include "host/platform/ffmpeg/ffmpeg_session_factory.h"
#include "tests/support/video_pattern.h"

namespace {

using tw::bench::percentile;
using tw::bench::processCpuSeconds;
using tw::bench::QuietLogger;

using tw::host::HardwareVideoCodec;
using Clock = std::chrono::steady_clock;

constexpr int kPictures = 120;

struct EncodedStream {
  std::vector<std::uint8_t> codecConfiguration;
  std::vector<std::vector<std::uint8_t>> units;
};

// The host's encoding of kPictures moving pictures; empty when the encoder cannot open.
EncodedStream encodeStream(HardwareVideoCodec codec, int width, int height) {
  QuietLogger logger;
  tw::platform::ffmpeg::FfmpegSessionFactory factory(tw::host::VideoEncoderBackend::software,
                                                     logger, "/dev/dri");
  auto encoder =
      tw::host::HardwareVideoEncoder::create({codec, width, height, 60, 6'000'000, 60}, factory);
  EncodedStream stream;
  if (!encoder) return stream;
  tw::test::VideoPattern pattern(width, height);
  for (int i = 0; i < kPictures; ++i) {
    pattern.paint(i);
    auto frame = (*encoder)->encode({pattern.data(), width, height, pattern.stride()},
                                    1 + static_cast<std::uint64_t>(i) * 16'667);
    if (!frame) return {};
    stream.codecConfiguration = frame->codecConfiguration;
    stream.units.push_back(std::move(frame->lengthPrefixedData));
  }
  return stream;
}

// args: codec (0 H.264, 1 HEVC), height (720 / 1080)
void BM_DecodeToRgb(benchmark::State& state) {
  const auto codec = static_cast<HardwareVideoCodec>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const int width = height == 720 ? 1280 : 1920;
  const EncodedStream stream = encodeStream(codec, width, height);
  if (stream.units.empty()) {
    state.SkipWithError("the encoder did not open");
    return;
  }
  auto decoder = tw::client::FrameDecoder::create(codec == HardwareVideoCodec::hevc
                                                      ? tw::client::ViewerCodec::hevc
                                                      : tw::client::ViewerCodec::h264,
                                                  stream.codecConfiguration);
  if (!decoder) {
    state.SkipWithError("the decoder did not open");
    return;
  }
  std::vector<double> milliseconds;
  std::size_t index = 0;
  std::uint64_t time = 1;
  const double cpuStart = processCpuSeconds();
  for (auto _ : state) {
    // The loop starts again at the first picture, a key frame.
    const auto& unit = stream.units[index++ % stream.units.size()];
    const auto start = Clock::now();
    auto pictures = (*decoder)->decode(unit, time);
    milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    time += 16'667;
    if (!pictures || pictures->size() != 1 || (*pictures)[0]->width() != width) {
      state.SkipWithError("a unit did not decode to one picture of the stream's size");
      return;
    }
    benchmark::DoNotOptimize(pictures);
  }
  const double cpu = processCpuSeconds() - cpuStart;
  state.counters["p50_ms"] = percentile(milliseconds, 0.50);
  state.counters["p99_ms"] = percentile(milliseconds, 0.99);
  state.counters["cpu_ms_per_picture"] =
      milliseconds.empty() ? 0 : cpu * 1000.0 / static_cast<double>(milliseconds.size());
}
BENCHMARK(BM_DecodeToRgb)
    ->ArgsProduct({{0, 1}, {720, 1080}})
    ->ArgNames({"hevc", "height"})
    ->Iterations(600)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
