// Encoding and decoding throughput of the wire codec, beside a plain memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "core/protocol/wire.h"

namespace tw::protocol {
namespace {

// The payload size every video-frame benchmark reports as processed bytes.
constexpr std::size_t kMiB = 1 << 20;

// Each unit is a 4-byte prefix plus kUnitSize = 65532 bytes, so sixteen units fill exactly 1 MiB;
// each unit's payload bytes hold its index, 0 to 15.
VideoFrame one_mib_frame() {
  VideoFrame frame{
      .session_id = {0, 1}, .sequence = 1, .presentation_time_us = 1, .key_frame = true};
  // Sixteen 64 KiB NAL units, as an encoder would emit slices.
  constexpr std::size_t kUnits = 16, kUnitSize = kMiB / kUnits - 4;
  for (std::size_t i = 0; i < kUnits; ++i) {
    frame.data.insert(frame.data.end(), {0x00, 0x00, 0xFF, 0xFC});
    frame.data.insert(frame.data.end(), kUnitSize, static_cast<std::uint8_t>(i));
  }
  return frame;
}

// Ids and titles numbered 0 to 255 give the codec 512 short strings to write.
WindowList full_window_list() {
  WindowList list{.request_id = 1};
  for (int i = 0; i < 256; ++i) {
    list.windows.push_back({"x11-v1:org.example.app:snapshot:1234:" + std::to_string(i),
                            "Document " + std::to_string(i) + " — Editor"});
  }
  return list;
}

// A fresh vector per iteration makes the baseline pay an allocation each time, as the benchmarks
// below build a new result per iteration.
void BM_Memcpy1MiB(benchmark::State& state) {
  const std::vector<std::uint8_t> source(kMiB, 0x5A);
  for (auto _ : state) {
    std::vector<std::uint8_t> copy(source.size());
    std::memcpy(copy.data(), source.data(), source.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

void BM_EncodeVideoFrame1MiB(benchmark::State& state) {
  const Message message = one_mib_frame();
  for (auto _ : state) {
    auto frame = encode_message(message);
    benchmark::DoNotOptimize(frame->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
}

void BM_DecodeVideoFrame1MiB(benchmark::State& state) {
  // Encoded once outside the timed loop; processed bytes count the 1 MiB payload, not the encoded
  // size, so the figure lines up with BM_Memcpy1MiB.
  const auto frame = encode_message(one_mib_frame()).value();
  for (auto _ : state) {
    auto message = decode_message(frame);
    benchmark::DoNotOptimize(&message);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
}

void BM_EncodeWindowList256(benchmark::State& state) {
  const Message message = full_window_list();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto frame = encode_message(message);
    // Keeps the last encoding's size, taken as the size of every encoding of this one message.
    bytes = frame->size();
    benchmark::DoNotOptimize(frame->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_DecodeWindowList256(benchmark::State& state) {
  const auto frame = encode_message(full_window_list()).value();
  for (auto _ : state) {
    auto message = decode_message(frame);
    benchmark::DoNotOptimize(&message);
  }
  // Here the encoded frame's own size is counted, unlike the video-frame decode.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

BENCHMARK(BM_Memcpy1MiB);
BENCHMARK(BM_EncodeVideoFrame1MiB);
BENCHMARK(BM_DecodeVideoFrame1MiB);
BENCHMARK(BM_EncodeWindowList256);
BENCHMARK(BM_DecodeWindowList256);

}  // namespace
}  // namespace tw::protocol

BENCHMARK_MAIN();
