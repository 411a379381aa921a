// Live encoding cost per picture: BGRA conversion, compression, and the whole encode
// (conversion + compression + the three output forms), as p50/p99 and CPU per picture, beside
// ffmpeg's own libx264 ultrafast/zerolatency run on the same pattern.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/bench_measures.h"
#include "host/kit/encoder/hardware_video_encoder.h"
#include "host/platform/ffmpeg/bgra_converter.h"
#include "host/platform/ffmpeg/ffmpeg_session_factory.h"
#include "tests/support/video_pattern.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace {

using tw::bench::percentile;
using tw::bench::processCpuSeconds;
using tw::bench::QuietLogger;

using tw::host::HardwareVideoCodec;
using Clock = std::chrono::steady_clock;

// The pattern moves every picture; 60 distinct pictures are cycled.
struct PatternCycle {
  // All 60 pictures are painted up front, so painting stays out of the timed loops that cycle
  // through them.
  PatternCycle(int width, int height) {
    for (int i = 0; i < 60; ++i) {
      frames.emplace_back(width, height);
      frames.back().paint(i);
    }
  }
  std::vector<tw::test::VideoPattern> frames;
};

// Adds "<name>_p50_ms" and "<name>_p99_ms"; percentile takes the vector by value, so the caller's
// order is kept.
void addPercentiles(benchmark::State& state, const char* name, const std::vector<double>& ms) {
  state.counters[std::string(name) + "_p50_ms"] = percentile(ms, 0.50);
  state.counters[std::string(name) + "_p99_ms"] = percentile(ms, 0.99);
}

// args: codec (0 h264, 1 hevc), height (720 / 1080), H.264 profile (0 High, 1 Constrained
// Baseline), rows less (a resolution update: the pictures are scaled to two rows less while
// converted, to compare with the same size without one)
void BM_Encode(benchmark::State& state) {
  const auto codec = static_cast<HardwareVideoCodec>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const int width = height == 720 ? 1280 : 1920;
  // With rows less 2 at 1080 the encoder opens at 1078 rows while the source stays 1080, so each
  // encode scales the picture while converting it.
  const int pictureHeight = height - static_cast<int>(state.range(3));
  // 0 selects High, anything else Constrained Baseline; the HEVC runs are given 0.
  const auto profile = state.range(2) == 0
                           ? tw::platform::ffmpeg::SoftwareH264Profile::high
                           : tw::platform::ffmpeg::SoftwareH264Profile::constrainedBaseline;
  QuietLogger logger;
  tw::platform::ffmpeg::FfmpegSessionFactory factory(tw::host::VideoEncoderBackend::software,
                                                     logger, "/dev/dri", profile);
  auto encoder = tw::host::HardwareVideoEncoder::create(
      {codec, width, pictureHeight, 60, 6'000'000, 60}, factory);
  if (!encoder) {
    state.SkipWithError("encoder did not open");
    return;
  }
  PatternCycle cycle(width, height);
  std::vector<double> total, compress, convert;
  // Presentation times start at 1 µs and step 16,667 µs, about 60 pictures a second.
  std::uint64_t time = 1;
  std::size_t index = 0;
  std::size_t bytes = 0;
  const double cpuStart = processCpuSeconds();
  for (auto _ : state) {
    const auto& pattern = cycle.frames[index++ % cycle.frames.size()];
    // The timed span covers building the view and the whole encode call.
    const auto start = Clock::now();
    const tw::host::BgraImageView image{pattern.data(), width, height, pattern.stride()};
    auto frame = (*encoder)->encode(tw::host::ScaledImageView{image, width, pictureHeight}, time);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    time += 16'667;
    if (!frame) {
      state.SkipWithError("encode failed");
      return;
    }
    // Only the length-prefixed output is counted toward the bit rate.
    bytes += frame->lengthPrefixedData.size();
    total.push_back(ms);
    compress.push_back(static_cast<double>(frame->encodingDurationMicroseconds) / 1000.0);
    // Conversion and output forms are whatever the total leaves after compression: 5.2 ms total
    // with 3,800 µs of compression gives 1.4 ms.
    convert.push_back(ms - compress.back());
  }
  const double cpu = processCpuSeconds() - cpuStart;
  addPercentiles(state, "total", total);
  addPercentiles(state, "compress", compress);
  addPercentiles(state, "convert_and_forms", convert);
  const double frames = static_cast<double>(total.size());
  state.counters["cpu_ms_per_frame"] = frames > 0 ? cpu * 1000.0 / frames : 0;
  // Bytes per picture times 8 times 60, in kbit: 12,500 bytes per picture gives 6,000 kbit/s.
  state.counters["kbit_per_s_at_60"] = frames > 0 ? bytes * 8.0 * 60.0 / frames / 1000.0 : 0;
}
// Seven runs: High for both codecs at both heights, Constrained Baseline H.264 at both heights,
// and High H.264 at 1080 with two rows less.
BENCHMARK(BM_Encode)
    ->ArgsProduct({{0, 1}, {720, 1080}, {0}, {0}})
    ->Args({0, 720, 1, 0})
    ->Args({0, 1080, 1, 0})
    ->Args({0, 1080, 0, 2})
    ->ArgNames({"hevc", "height", "baseline", "rows_less"})
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The converter's cost per picture, and libswscale's for the same work beside it (the
// converter the encoder used before: POINT filter, BT.709, sws_scale_frame on `threads`).
// args: library (0 libyuv, 1 libswscale), destination (0 NV12, 1 I420), source height,
// target width, target height, swscale threads
void BM_Convert(benchmark::State& state) {
  const bool swscale = state.range(0) == 1;
  const auto format = state.range(1) == 0 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
  const int height = static_cast<int>(state.range(2));
  const int width = height == 720 ? 1280 : 1920;
  const int targetWidth = static_cast<int>(state.range(3));
  const int targetHeight = static_cast<int>(state.range(4));
  // The destination is allocated once at the target size and format and reused by every iteration
  // of either library.
  tw::platform::ffmpeg::FramePtr picture(av_frame_alloc());
  picture->format = format;
  picture->width = targetWidth;
  picture->height = targetHeight;
  if (av_frame_get_buffer(picture.get(), 0) < 0) {
    state.SkipWithError("no picture");
    return;
  }
  auto converter = tw::platform::ffmpeg::BgraConverter::create(format);
  tw::platform::ffmpeg::SwsContextPtr sws;
  tw::platform::ffmpeg::FramePtr source(av_frame_alloc());
  if (swscale) {
    sws.reset(sws_alloc_context());
    // BT.709 on both sides, full-range input to limited-range output; brightness 0 and contrast
    // and saturation of 1 << 16, which is 1.0 in the 16.16 fixed point libswscale uses.
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    const bool set =
        av_opt_set_int(sws.get(), "srcw", width, 0) >= 0 &&
        av_opt_set_int(sws.get(), "srch", height, 0) >= 0 &&
        av_opt_set_int(sws.get(), "src_format", AV_PIX_FMT_BGRA, 0) >= 0 &&
        av_opt_set_int(sws.get(), "dstw", targetWidth, 0) >= 0 &&
        av_opt_set_int(sws.get(), "dsth", targetHeight, 0) >= 0 &&
        av_opt_set_int(sws.get(), "dst_format", format, 0) >= 0 &&
        av_opt_set_int(sws.get(), "sws_flags", SWS_POINT, 0) >= 0 &&
        av_opt_set_int(sws.get(), "threads", state.range(5), 0) >= 0 &&
        sws_init_context(sws.get(), nullptr, nullptr) >= 0 &&
        sws_setColorspaceDetails(sws.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16) >= 0;
    if (!set) {
      state.SkipWithError("no swscale context");
      return;
    }
  }
  PatternCycle cycle(width, height);
  std::size_t index = 0;
  std::vector<double> ms;
  for (auto _ : state) {
    const auto& pattern = cycle.frames[index++ % cycle.frames.size()];
    const auto start = Clock::now();
    bool ok = false;
    if (swscale) {
      // The previous iteration's buffer reference is dropped before the frame is rewrapped around
      // the next pattern.
      av_frame_unref(source.get());
      source->format = AV_PIX_FMT_BGRA;
      source->width = width;
      source->height = height;
      source->data[0] = const_cast<std::uint8_t*>(pattern.data());
      source->linesize[0] = static_cast<int>(pattern.stride());
      // The buffer wraps the pattern's own memory without a copy; its free callback does nothing
      // because the pattern keeps ownership, and it is marked read-only.
      source->buf[0] = av_buffer_create(
          source->data[0], pattern.stride() * height, [](void*, std::uint8_t*) {}, nullptr,
          AV_BUFFER_FLAG_READONLY);
      ok = sws_scale_frame(sws.get(), picture.get(), source.get()) >= 0;
    } else {
      ok = converter->convert({pattern.data(), width, height, pattern.stride()}, targetWidth,
                              targetHeight, picture.get());
    }
    if (!ok) {
      state.SkipWithError("conversion failed");
      return;
    }
    // For libswscale the time includes wrapping the source frame, since that is part of each call.
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  addPercentiles(state, "convert", ms);
}
// Fifteen runs: both libraries and formats at 720p and at 1080p, libswscale NV12 on two threads,
// then three resolution updates to NV12 for each library. Process CPU time includes any libswscale
// worker threads.
BENCHMARK(BM_Convert)
    ->ArgsProduct({{0, 1}, {0, 1}, {720}, {1280}, {720}, {1}})
    ->ArgsProduct({{0, 1}, {0, 1}, {1080}, {1920}, {1080}, {1}})
    ->Args({1, 0, 1080, 1920, 1080, 2})
    // Resolution updates: 1080p to two rows less, 1080p to 720p, 720p to two columns more.
    ->ArgsProduct({{0, 1}, {0}, {1080}, {1920}, {1078}, {1}})
    ->ArgsProduct({{0, 1}, {0}, {1080}, {1280}, {720}, {1}})
    ->ArgsProduct({{0, 1}, {0}, {720}, {1282}, {720}, {1}})
    ->ArgNames({"swscale", "i420", "height", "to_w", "to_h", "threads"})
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// ffmpeg -c:v libx264 -preset ultrafast -tune zerolatency on the same pattern, fed through a
// pipe; its own -benchmark line gives real and CPU time for the whole run.
void BM_FfmpegBaseline(benchmark::State& state) {
  const int height = static_cast<int>(state.range(0));
  const int width = height == 720 ? 1280 : 1920;
  constexpr int kFrames = 300;
  PatternCycle cycle(width, height);
  for (auto _ : state) {
    // ffmpeg's stderr, which carries its -benchmark line, goes to a log file; the encoded output
    // is discarded by the null muxer.
    const std::string command =
        "ffmpeg -hide_banner -nostats -benchmark -f rawvideo -pix_fmt bgra -s " +
        std::to_string(width) + "x" + std::to_string(height) +
        " -r 60 -i pipe:0 -c:v libx264 -preset ultrafast -tune zerolatency -pix_fmt yuv420p -b:v "
        "6M -f null - "
        "2>/tmp/tw_bench_ffmpeg.log";
    FILE* pipe = popen(command.c_str(), "w");
    if (!pipe) {
      state.SkipWithError("no ffmpeg");
      return;
    }
    const auto start = Clock::now();
    for (int i = 0; i < kFrames; ++i) {
      const auto& pattern = cycle.frames[static_cast<std::size_t>(i) % cycle.frames.size()];
      // Each picture is written as stride times height bytes of raw BGRA through the pipe.
      std::fwrite(pattern.data(), 1, static_cast<std::size_t>(pattern.stride()) * height, pipe);
    }
    // pclose waits for ffmpeg to exit, so the wall time covers encoding every picture written.
    const int status = pclose(pipe);
    const double wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (status != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    double utime = 0, stime = 0, rtime = 0;
    // Each line is scanned and the last matching bench line sets the times; with no such line they
    // stay 0.
    if (FILE* log = std::fopen("/tmp/tw_bench_ffmpeg.log", "r")) {
      char line[512];
      while (std::fgets(line, sizeof line, log)) {
        std::sscanf(line, "bench: utime=%lfs stime=%lfs rtime=%lfs", &utime, &stime, &rtime);
      }
      std::fclose(log);
    }
    // E.g. an rtime of 1.5 s over 300 pictures is 5 ms per picture.
    state.counters["ffmpeg_ms_per_frame"] = rtime * 1000.0 / kFrames;
    state.counters["ffmpeg_cpu_ms_per_frame"] = (utime + stime) * 1000.0 / kFrames;
    state.counters["wall_ms_per_frame"] = wallMs / kFrames;
  }
}
// One iteration, because each run encodes 300 pictures and ffmpeg reports its own totals.
BENCHMARK(BM_FfmpegBaseline)
    ->Arg(720)
    ->Arg(1080)
    ->ArgNames({"height"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
