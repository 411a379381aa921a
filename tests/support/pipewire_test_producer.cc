/*
 * Runs a PipeWire video source stream on its own thread loop: it offers one raw
 * four-byte-per-pixel format, drives the graph itself, and on request fills one buffer with
 * pipewireTestPixel pictures and crop metadata. The calling thread and the loop thread share State
 * under the loop's lock. send, sendEmpty and changeFormat take the lock, post their work, then
 * sleep in waitFor until a callback signals the condition they need. A picture is only delivered
 * once the consumer has agreed to the format currently offered. A 10 ms timer retriggers
 * processing, so a job that is waiting for a buffer still goes out.
 */
#include "tests/support/pipewire_test_producer.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cstring>
#include <mutex>
#include <optional>

#include "tests/support/pipewire_session.h"

namespace tw::test {
namespace {

void initialisePipeWire() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// RAII holder of the thread loop's lock; the timed wait inside waitFor releases it while sleeping.
class LoopLock {
 public:
  explicit LoopLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
  ~LoopLock() { pw_thread_loop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pw_thread_loop* loop_;
};

// One EnumFormat pod with a fixed size, a 0/1 framerate and the layout picked by rgbOrder and
// alpha (rgbOrder true with alpha false gives RGBx); it lives in the caller's builder buffer.
const spa_pod* buildFormat(spa_pod_builder& builder, const PipeWireTestFormat& format) {
  spa_rectangle size{static_cast<std::uint32_t>(format.width),
                     static_cast<std::uint32_t>(format.height)};
  spa_fraction rate{0, 1};
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format,
      SPA_POD_Id(format.rgbOrder ? (format.alpha ? SPA_VIDEO_FORMAT_RGBA : SPA_VIDEO_FORMAT_RGBx)
                                 : (format.alpha ? SPA_VIDEO_FORMAT_BGRA : SPA_VIDEO_FORMAT_BGRx)),
      SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
      SPA_POD_Fraction(&rate)));
}

}  // namespace

struct PipeWireTestProducer::State {
  // One picture request: empty sends a zero-size chunk, index picks the picture, and crop goes
  // into the VideoCrop meta.
  struct Job {
    bool empty = false;
    int index = 0;
    PipeWireTestCrop crop;
  };

  PipeWireTestProducerOptions options;
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook streamListener{};
  spa_source* tick = nullptr;

  // Guarded by the loop's lock.
  PipeWireTestFormat offered;
  // The format the consumer last fixed; pictures are held back until it equals offered.
  std::optional<PipeWireTestFormat> agreed;
  bool streaming = false;
  // Makes sendOnStart fire on the first STREAMING state only, not again after each renegotiation.
  bool sentOnStart = false;
  // At most one job at a time; run waits for this to clear before posting another.
  std::optional<Job> pending;
  // run compares this with its value from before posting to see its own job go out.
  int sent = 0;

  // Stopping the loop thread first means no callback runs while the timer, stream, core and
  // context are torn down in turn.
  ~State() {
    if (loop != nullptr) pw_thread_loop_stop(loop);
    if (tick != nullptr) pw_loop_destroy_source(pw_thread_loop_get_loop(loop), tick);
    if (stream != nullptr) pw_stream_destroy(stream);
    if (core != nullptr) pw_core_disconnect(core);
    if (context != nullptr) pw_context_destroy(context);
    if (loop != nullptr) pw_thread_loop_destroy(loop);
  }

  // Four bytes per pixel of the offered width plus padding: width 320 with rowPadding 16 gives
  // 1296.
  int stride() const { return offered.width * 4 + options.rowPadding; }

  // Wakes any waiter on every state change; with sendOnStart, the first STREAMING state queues a
  // default Job (picture 0, zero crop) and processes it at once.
  static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
    auto* self = static_cast<State*>(data);
    self->streaming = state == PW_STREAM_STATE_STREAMING;
    if (self->streaming && self->options.sendOnStart && !self->sentOnStart) {
      self->sentOnStart = true;
      self->pending = Job{};
      pw_stream_trigger_process(self->stream);
    }
    pw_thread_loop_signal(self->loop, false);
  }

  // Records the format the consumer fixed and answers with buffers sized for it: 2 to 8 (4
  // preferred), each one block of stride × height bytes in memfd or mapped memory, plus room for
  // VideoCrop meta.
  static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    auto* self = static_cast<State*>(data);
    if (id != SPA_PARAM_Format || param == nullptr) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    self->agreed = PipeWireTestFormat{
        static_cast<int>(info.size.width), static_cast<int>(info.size.height),
        info.format == SPA_VIDEO_FORMAT_BGRA || info.format == SPA_VIDEO_FORMAT_RGBA,
        info.format == SPA_VIDEO_FORMAT_RGBA || info.format == SPA_VIDEO_FORMAT_RGBx};
    const int stride = self->stride();
    std::uint8_t podBytes[512];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, podBytes, sizeof(podBytes));
    const spa_pod* params[2];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * static_cast<int>(info.size.height)),
        SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_VideoCrop), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
    pw_stream_update_params(self->stream, params, 2);
    pw_thread_loop_signal(self->loop, false);
  }

  // Shared by pw_loop_invoke and the timer; it triggers only while streaming, so nothing runs
  // before the link is up or after destroy clears the stream.
  static int trigger(spa_loop*, bool, std::uint32_t, const void*, std::size_t, void* data) {
    auto* self = static_cast<State*>(data);
    if (self->stream != nullptr && self->streaming) pw_stream_trigger_process(self->stream);
    return 0;
  }

  // The graph runs every 10 ms while streaming, as under a compositor that
  // drives it: a picture queued while the consumer's side of the link was still being set
  // up (after a format change) reaches it on the next cycle instead of waiting for the next
  // picture, and a pending picture finds a free buffer once the consumer returns one.
  static void onTick(void* data, std::uint64_t) { trigger(nullptr, false, 0, nullptr, 0, data); }

  static void onProcess(void* data) {
    auto* self = static_cast<State*>(data);
    // A job waits while the agreed format differs from the offered one (for example just after
    // changeFormat), so a picture is never drawn at a size its buffers were not made for.
    if (!self->pending || !self->agreed || !(*self->agreed == self->offered)) return;
    pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream);
    if (buffer == nullptr) return;  // tried again on the next trigger
    self->fill(*buffer->buffer, *self->pending);
    pw_stream_queue_buffer(self->stream, buffer);
    // Clearing pending and bumping sent before signalling is what lets run's second wait return.
    self->pending.reset();
    ++self->sent;
    pw_thread_loop_signal(self->loop, false);
  }

  // Writes the crop when the consumer gave the buffer crop meta, then either a zero-size chunk
  // (for an empty job, unmapped memory, or a buffer smaller than stride × height) or the full
  // picture.
  void fill(spa_buffer& buffer, const Job& job) {
    spa_data& data = buffer.datas[0];
    const int width = offered.width;
    const int height = offered.height;
    const std::size_t size = static_cast<std::size_t>(stride()) * height;
    if (auto* region = static_cast<spa_meta_region*>(
            spa_buffer_find_meta_data(&buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)))) {
      region->region.position = {job.crop.x, job.crop.y};
      region->region.size = {static_cast<std::uint32_t>(job.crop.width),
                             static_cast<std::uint32_t>(job.crop.height)};
    }
    data.chunk->offset = 0;
    data.chunk->stride = stride();
    data.chunk->flags = SPA_CHUNK_FLAG_NONE;
    if (job.empty || data.data == nullptr || data.maxsize < size) {
      data.chunk->size = 0;
      return;
    }
    auto* bytes = static_cast<std::uint8_t*>(data.data);
    // This fill stays in each row's padding bytes, which the pixel loop below never writes.
    std::memset(bytes, 0xEE, size);
    for (int y = 0; y < height; ++y) {
      std::uint8_t* row = bytes + static_cast<std::size_t>(y) * stride();
      for (int x = 0; x < width; ++x) {
        const auto pixel = pipewireTestPixel(x, y, job.index);
        std::memcpy(row + static_cast<std::size_t>(x) * 4, pixel.data(), 4);
      }
    }
    data.chunk->size = static_cast<std::uint32_t>(size);
  }

  // Called with the lock held; sleeps until done() holds or kWait passes, and returns done()'s
  // final value, so a condition met right at the timeout still counts.
  template <typename Done>
  bool waitFor(Done&& done) {
    timespec deadline{};
    pw_thread_loop_get_time(loop, &deadline, std::chrono::nanoseconds(kWait).count());
    while (!done()) {
      if (pw_thread_loop_timed_wait_full(loop, &deadline) == -ETIMEDOUT) return done();
    }
    return true;
  }

  // Waits for a streaming stream with no job outstanding, posts the job, then waits for sent to
  // move; on timeout the job is withdrawn so the next call does not find it pending.
  bool run(Job job) {
    LoopLock lock(loop);
    if (stream == nullptr) return false;
    if (!waitFor([&] { return streaming && !pending; })) return false;
    const int before = sent;
    pending = job;
    // From the loop's thread, where the stream fills the buffer before the graph runs.
    pw_loop_invoke(pw_thread_loop_get_loop(loop), &State::trigger, SPA_ID_INVALID, nullptr, 0,
                   false, this);
    if (!waitFor([&] { return sent != before; })) {
      pending.reset();
      return false;
    }
    return true;
  }
};

std::expected<std::unique_ptr<PipeWireTestProducer>, std::string> PipeWireTestProducer::start(
    const PipeWireSession& session, PipeWireTestProducerOptions options) {
  initialisePipeWire();
  auto state = std::make_unique<State>();
  state->options = options;
  state->offered = options.format;
  // Every stream callback runs on this loop's thread, and its lock guards State's shared fields.
  state->loop = pw_thread_loop_new("tw-test-producer", nullptr);
  if (state->loop == nullptr) return std::unexpected("cannot make a PipeWire loop");
  state->context = pw_context_new(pw_thread_loop_get_loop(state->loop), nullptr, 0);
  if (state->context == nullptr || pw_thread_loop_start(state->loop) < 0) {
    return std::unexpected("cannot start a PipeWire loop");
  }
  const int fd = session.connect();
  if (fd < 0) return std::unexpected("cannot reach PipeWire");
  // Held for the rest of start, so callbacks run only while waitFor sleeps with the lock released.
  LoopLock lock(state->loop);
  state->core = pw_context_connect_fd(state->context, fd, nullptr, 0);
  if (state->core == nullptr) return std::unexpected("cannot connect to PipeWire");
  state->stream = pw_stream_new(
      state->core, "tw-test-producer",
      pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video",
                        PW_KEY_MEDIA_CATEGORY, "Source", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (state->stream == nullptr) return std::unexpected("cannot make a stream");
  // One static events table serves every producer; each stream's own State is passed as its user
  // data.
  static const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = &State::onStateChanged;
    e.param_changed = &State::onParamChanged;
    e.process = &State::onProcess;
    return e;
  }();
  pw_stream_add_listener(state->stream, &state->streamListener, &events, state.get());
  std::uint8_t podBytes[512];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, podBytes, sizeof(podBytes));
  const spa_pod* params[1] = {buildFormat(builder, state->offered)};
  // DRIVER makes this stream pace the graph through trigger_process, hence the timer below;
  // MAP_BUFFERS makes data.data usable in fill.
  const auto flags =
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS);
  state->tick =
      pw_loop_add_timer(pw_thread_loop_get_loop(state->loop), &State::onTick, state.get());
  // 10 ms for both the first expiry and the interval.
  timespec period{0, 10'000'000};
  if (state->tick == nullptr || pw_loop_update_timer(pw_thread_loop_get_loop(state->loop),
                                                     state->tick, &period, &period, false) < 0) {
    return std::unexpected("cannot make a timer");
  }
  if (pw_stream_connect(state->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) {
    return std::unexpected("cannot connect the stream");
  }
  std::uint32_t node = SPA_ID_INVALID;
  // The node id arrives asynchronously after connect; state changes signal the loop and wake this
  // wait.
  if (!state->waitFor(
          [&] { return (node = pw_stream_get_node_id(state->stream)) != SPA_ID_INVALID; })) {
    return std::unexpected("the stream got no node");
  }
  std::unique_ptr<PipeWireTestProducer> producer(new PipeWireTestProducer(std::move(state)));
  producer->nodeId_ = node;
  return producer;
}

PipeWireTestProducer::PipeWireTestProducer(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

PipeWireTestProducer::~PipeWireTestProducer() = default;

bool PipeWireTestProducer::send(int index, PipeWireTestCrop crop) {
  return state_->run({.empty = false, .index = index, .crop = crop});
}

bool PipeWireTestProducer::sendEmpty() { return state_->run({.empty = true}); }

// offered changes first so onProcess holds pictures back until the consumer agrees; true only once
// streaming resumes with exactly this format.
bool PipeWireTestProducer::changeFormat(PipeWireTestFormat format) {
  LoopLock lock(state_->loop);
  if (state_->stream == nullptr) return false;
  state_->offered = format;
  std::uint8_t podBytes[512];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, podBytes, sizeof(podBytes));
  const spa_pod* params[1] = {buildFormat(builder, format)};
  pw_stream_update_params(state_->stream, params, 1);
  return state_->waitFor(
      [&] { return state_->streaming && state_->agreed && *state_->agreed == format; });
}

// The listener is removed first so no callback sees a half-destroyed stream; the null stream then
// makes send and changeFormat return false, and makes the destructor skip it.
void PipeWireTestProducer::destroy() {
  LoopLock lock(state_->loop);
  if (state_->stream == nullptr) return;
  spa_hook_remove(&state_->streamListener);
  pw_stream_disconnect(state_->stream);
  pw_stream_destroy(state_->stream);
  state_->stream = nullptr;
}

// Read under the lock because sent is written on the loop thread.
int PipeWireTestProducer::buffersSent() const {
  LoopLock lock(state_->loop);
  return state_->sent;
}

}  // namespace tw::test
