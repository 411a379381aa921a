// The pictures of one PipeWire video node (a compositor's window stream), as tightly packed
// BGRA. The source connects to the node on a given PipeWire connection, asks for
// shared-memory buffers only (MemFd or MemPtr; never DMA-BUF), BGRx or BGRA, applies the
// producer's crop rectangle, skips empty buffers and follows format and size changes.
//
// Compositors send a picture only when the window changes, so the first one may come before
// anyone listens: the source keeps the last picture and hands it out again on request.
//
//   auto source = PipeWireFrameSource::start({.nodeId = node}, {
//       .frame = [](const PipeWireFrame& frame) { ... },   // copy what you keep
//       .ended = [](const PipeWireStreamEnd& end) { ... },
//   });
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace tw::platform::pipewire {

struct FrameSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// One picture: rows from top to bottom, size.width * 4 bytes each with no gap, every pixel
// the bytes B, G, R, A (A is 0xFF when the producer sends BGRx). The bytes belong to the
// source and are valid only during the callback; it reuses them for the next picture.
struct PipeWireFrame {
  FrameSize size;
  std::span<const std::uint8_t> pixels;
};

enum class PipeWireStreamEndReason : std::uint8_t {
  sourceRemoved,  // the node went away: the window closed or its producer stopped streaming
  streamFailed,   // the stream reported an error, e.g. a format nobody can convert
  disconnected,   // the connection to PipeWire broke, or the stream was taken off the graph
};

struct PipeWireStreamEnd {
  PipeWireStreamEndReason reason = PipeWireStreamEndReason::streamFailed;
  std::string detail;  // PipeWire's own words where it gave any, for the log
};

enum class PipeWireStartError : std::uint8_t {
  connectionFailed,  // no PipeWire on that connection
  nodeNotFound,      // no video node of that id
  streamFailed,      // the stream could not be created, linked or agreed on a format
  timedOut,          // the node did not start streaming to us in time
};

struct PipeWireStartFailure {
  PipeWireStartError error = PipeWireStartError::streamFailed;
  std::string detail;
};

struct PipeWireFrameSourceOptions {
  std::uint32_t nodeId = 0;
  // A socket connected to PipeWire (as a screen-cast portal hands out), or -1 for the
  // session's default one (PIPEWIRE_REMOTE, PIPEWIRE_RUNTIME_DIR, XDG_RUNTIME_DIR). The
  // source owns it from the call on, whether start succeeds or not.
  int remoteFd = -1;
  // How long start waits for the node to be linked to us and streaming.
  std::chrono::milliseconds startTimeout{5000};
};

// Both run on the source's own thread, one at a time; repeatLatestFrame calls `frame` on the
// caller's thread, still one at a time with the source's thread. Neither may call stop or
// destroy the source.
struct PipeWireFrameCallbacks {
  std::function<void(const PipeWireFrame&)> frame;
  // Once, when the stream ends by itself (never after stop); no frame follows.
  std::function<void(const PipeWireStreamEnd&)> ended;
};

// Counters for tests and benchmarks.
struct PipeWireFrameStatistics {
  std::uint64_t framesDelivered = 0;  // pictures taken from the stream (repeats not counted)
  std::uint64_t emptyBuffersSkipped = 0;
  std::uint64_t unusableBuffersSkipped = 0;  // not mapped, corrupted, or not fitting its format
  std::uint64_t formatChanges = 0;           // formats agreed, the first one included
  FrameSize bufferSize;                      // of the format agreed last
  bool sharedMemory = false;                 // the last buffer was MemFd or MemPtr
};

class PipeWireFrameSource {
 public:
  // Returns once the node streams to us; a picture may already have been delivered by then.
  [[nodiscard]] static std::expected<std::unique_ptr<PipeWireFrameSource>, PipeWireStartFailure>
  start(const PipeWireFrameSourceOptions& options, PipeWireFrameCallbacks callbacks);

  // Stops and disconnects; no callback runs once it has returned. Idempotent.
  void stop();
  ~PipeWireFrameSource();

  // Delivers the last picture again through `frame` (before returning), so a consumer that
  // starts listening after the stream did still gets the current picture of a window that
  // does not change. False when no picture has arrived yet (the first one will come through
  // `frame` as usual) or the source has stopped.
  bool repeatLatestFrame();

  [[nodiscard]] PipeWireFrameStatistics statistics() const;

  PipeWireFrameSource(const PipeWireFrameSource&) = delete;
  PipeWireFrameSource& operator=(const PipeWireFrameSource&) = delete;

  struct State;  // everything the source's thread touches

 private:
  explicit PipeWireFrameSource(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tw::platform::pipewire
