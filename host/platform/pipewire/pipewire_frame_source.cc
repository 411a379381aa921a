/*
 * Receives a video stream from one PipeWire node on a dedicated thread loop and hands the newest
 * frame, cropped and packed as BGRA, to callbacks. start builds the loop and context, then, under
 * the loop lock, connects the core, syncs once to learn from the registry whether the node exists,
 * and connects an input stream targeting it. It waits until the stream plays or ends, all within
 * one deadline. After that, PipeWire's callbacks on the loop thread negotiate format and buffers,
 * copy frames and report ends through finish. stop, repeatLatestFrame and statistics take the
 * lifecycle mutex and then the loop lock, so shutDown cannot destroy handles while another caller
 * uses them.
 */
#include "host/platform/pipewire/pipewire_frame_source.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "host/platform/pipewire/pipewire_frame_copy.h"

namespace tw::platform::pipewire {

namespace {

// Larger pictures are refused as a producer's nonsense rather than allocated.
constexpr std::int32_t kMaxSide = 16384;

// Turns a free function into a unique_ptr deleter, so each handle type is released by its own
// PipeWire call. The registry is a proxy and goes through destroyRegistry.
template <auto Free>
struct PipeWireDeleter {
  template <class T>
  void operator()(T* handle) const {
    Free(handle);
  }
};
void disconnectCore(pw_core* core) { pw_core_disconnect(core); }
void destroyRegistry(pw_registry* registry) {
  pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
}
using ThreadLoopHandle = std::unique_ptr<pw_thread_loop, PipeWireDeleter<pw_thread_loop_destroy>>;
using ContextHandle = std::unique_ptr<pw_context, PipeWireDeleter<pw_context_destroy>>;
using CoreHandle = std::unique_ptr<pw_core, PipeWireDeleter<disconnectCore>>;
using RegistryHandle = std::unique_ptr<pw_registry, PipeWireDeleter<destroyRegistry>>;
using StreamHandle = std::unique_ptr<pw_stream, PipeWireDeleter<pw_stream_destroy>>;

// pw_init runs once per process, however many sources are started and from whichever thread starts
// first.
void initialisePipeWire() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// Callbacks run on the loop thread with this same lock held, so state guarded by it is touched
// only inside a LoopLock or a callback.
class LoopLock {
 public:
  explicit LoopLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
  ~LoopLock() { pw_thread_loop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pw_thread_loop* loop_;
};

// PipeWire results are negative errno values; a non-negative result carries no error text, so the
// fallback is used.
std::string describe(int result, const char* fallback) {
  return result < 0 ? spa_strerror(result) : fallback;
}

// What we accept: raw BGRx or BGRA of any size, at any rate (compositors announce 0/1,
// "as the window changes"). Without a modifier property the format means plain memory.
const spa_pod* buildEnumFormat(spa_pod_builder& builder) {
  // The size default is only a preference. The 1..kMaxSide range is enforced again in takeFormat,
  // since a producer may still announce something else.
  spa_rectangle defaultSize{1280, 720};
  spa_rectangle minSize{1, 1};
  spa_rectangle maxSize{kMaxSide, kMaxSide};
  spa_fraction noRate{0, 1};
  spa_fraction maxRate{1000, 1};
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                             SPA_VIDEO_FORMAT_BGRA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&noRate, &noRate, &maxRate)));
}

}  // namespace

// Everything the callbacks reach. Its address is registered as user data with every listener and
// with the restart event, so shutDown removes those hooks before the handles go away.
struct PipeWireFrameSource::State {
  PipeWireFrameCallbacks callbacks;
  std::uint32_t nodeId = 0;

  // Guards the handles' lifetime against stop; taken before the loop's lock.
  std::mutex lifecycle;
  ThreadLoopHandle loop;
  ContextHandle context;
  CoreHandle core;
  RegistryHandle registry;
  StreamHandle stream;
  spa_hook coreListener{};
  spa_hook registryListener{};
  spa_hook streamListener{};
  // Created in connectStream, signalled from onAddBuffer, destroyed in shutDown.
  spa_source* restart = nullptr;  // an event of the loop

  // Below: the loop's lock guards everything.
  int syncSequence = -1;
  bool synced = false;
  bool nodeFound = false;
  std::string nodeSerial;
  bool streaming = false;
  bool restartAfterBuffers = false;
  bool started = false;  // start has returned; ends are reported from then on
  bool stopped = false;
  std::optional<PipeWireStreamEnd> end;

  std::optional<PixelFormat> format;
  FrameSize bufferSize;
  // Reused as copyPackedBgra's target for every frame, so its capacity carries over. latestSize
  // and hasLatest change only after a copy succeeds.
  std::vector<std::uint8_t> latest;
  FrameSize latestSize;
  bool hasLatest = false;
  PipeWireFrameStatistics statistics;

  // The first end wins; later ends, and ends after stop, are dropped. The signal wakes a start
  // blocked in waitFor. Before start returns, the end is reported as the start's failure instead
  // of through ended.
  void finish(PipeWireStreamEndReason reason, std::string detail) {
    if (end || stopped) return;
    end = PipeWireStreamEnd{reason, std::move(detail)};
    pw_thread_loop_signal(loop.get(), false);
    if (started && callbacks.ended) callbacks.ended(*end);
  }

  // Runs with the loop lock held: on the loop thread for new frames, on the caller's thread for
  // repeatLatestFrame.
  void deliverLatest() {
    if (callbacks.frame) callbacks.frame(PipeWireFrame{latestSize, latest});
  }

  // --- core and registry ---

  static void onCoreDone(void* data, std::uint32_t id, int sequence) {
    auto* self = static_cast<State*>(data);
    // Only the answer to start's own sync counts; done events for other sequences are ignored.
    if (id == PW_ID_CORE && sequence == self->syncSequence) {
      self->synced = true;
      pw_thread_loop_signal(self->loop.get(), false);
    }
  }

  static void onCoreError(void* data, std::uint32_t id, int /*sequence*/, int result,
                          const char* message) {
    // Errors of other objects (our stream's node among them) reach the stream's state.
    if (id != PW_ID_CORE) return;
    // A missing message falls back to the error text of result.
    static_cast<State*>(data)->finish(PipeWireStreamEndReason::disconnected,
                                      message != nullptr ? message : describe(result, "error"));
  }

  static void onGlobal(void* data, std::uint32_t id, std::uint32_t /*permissions*/,
                       const char* type, std::uint32_t /*version*/, const spa_dict* props) {
    auto* self = static_cast<State*>(data);
    // The registry announces every global; only a Node with our id matters. Its serial, when
    // present, targets the stream in connectStream.
    if (id != self->nodeId || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) return;
    self->nodeFound = true;
    const char* serial = props != nullptr ? spa_dict_lookup(props, PW_KEY_OBJECT_SERIAL) : nullptr;
    if (serial != nullptr) self->nodeSerial = serial;
  }

  static void onGlobalRemove(void* data, std::uint32_t id) {
    auto* self = static_cast<State*>(data);
    // Requiring nodeFound ignores a removal of this id for an object that was never seen as our
    // node.
    if (id != self->nodeId || !self->nodeFound) return;
    self->finish(PipeWireStreamEndReason::sourceRemoved, "the node was removed");
  }

  // --- the stream ---

  static void onStateChanged(void* data, pw_stream_state /*old*/, pw_stream_state state,
                             const char* error) {
    auto* self = static_cast<State*>(data);
    // STREAMING wakes start's second wait; PAUSED clears the flag without ending anything.
    switch (state) {
      case PW_STREAM_STATE_STREAMING:
        self->streaming = true;
        pw_thread_loop_signal(self->loop.get(), false);
        break;
      case PW_STREAM_STATE_PAUSED:
        // An idle producer may pause the stream; it is not over.
        self->streaming = false;
        break;
      case PW_STREAM_STATE_ERROR:
        self->finish(PipeWireStreamEndReason::streamFailed,
                     error != nullptr ? error : "the stream failed");
        break;
      case PW_STREAM_STATE_UNCONNECTED:
        self->finish(PipeWireStreamEndReason::disconnected, "the stream was disconnected");
        break;
      case PW_STREAM_STATE_CONNECTING:
        break;
    }
  }

  static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    auto* self = static_cast<State*>(data);
    // Only the negotiated format matters; a null param is ignored and the previous format stays.
    if (id != SPA_PARAM_Format || param == nullptr) return;
    self->takeFormat(param);
  }

  static void onProcess(void* data) { static_cast<State*>(data)->takeBuffers(); }

  // Validates the offered format, then records pixel format and size and answers with buffer
  // requirements: 2 to 16 buffers (4 preferred), one data block, memfd or plain pointer memory,
  // plus the video-crop metadata that takePicture reads.
  void takeFormat(const spa_pod* param) {
    std::uint32_t mediaType = 0;
    std::uint32_t mediaSubtype = 0;
    spa_video_info_raw info{};
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
        mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw ||
        spa_format_video_raw_parse(param, &info) < 0) {
      refuseFormat("the producer's format is not raw video");
      return;
    }
    if (info.format != SPA_VIDEO_FORMAT_BGRx && info.format != SPA_VIDEO_FORMAT_BGRA) {
      refuseFormat("the producer's pixel format is neither BGRx nor BGRA");
      return;
    }
    if (info.size.width < 1 || info.size.height < 1 || info.size.width > kMaxSide ||
        info.size.height > kMaxSide) {
      refuseFormat("the producer's picture size is out of range");
      return;
    }
    format = info.format == SPA_VIDEO_FORMAT_BGRA ? PixelFormat::bgra : PixelFormat::bgrx;
    bufferSize = {static_cast<std::int32_t>(info.size.width),
                  static_cast<std::int32_t>(info.size.height)};
    ++statistics.formatChanges;
    statistics.bufferSize = bufferSize;

    // Shared memory only: a GPU buffer (DMA-BUF) would need importing, which we do not.
    std::uint8_t podBytes[512];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, podBytes, sizeof(podBytes));
    const spa_pod* params[2];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_VideoCrop), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
    pw_stream_update_params(stream.get(), params, 2);
    // A format changed while streaming (the window was resized) is renegotiated on the
    // running link; with a producer that allocates its own buffers (KWin) PipeWire 0.3.65
    // then leaves the link paused and no picture comes any more. Pausing and resuming our
    // side once the new buffers are in has the link started again.
    if (statistics.formatChanges > 1) restartAfterBuffers = true;
  }

  static void onAddBuffer(void* data, pw_buffer* /*buffer*/) {
    auto* self = static_cast<State*>(data);
    // The flag is cleared at once, so the several add_buffer calls of one negotiation signal the
    // event only once.
    if (!self->restartAfterBuffers) return;
    self->restartAfterBuffers = false;
    // After the buffers' hand-over has finished, on the next turn of the loop.
    pw_loop_signal_event(pw_thread_loop_get_loop(self->loop.get()), self->restart);
  }

  static void onRestart(void* data, std::uint64_t /*count*/) {
    auto* self = static_cast<State*>(data);
    // The event may fire after the stream is gone or stop has begun; both are checked under the
    // loop lock the callback holds.
    if (!self->stream || self->stopped) return;
    pw_stream_set_active(self->stream.get(), false);
    pw_stream_set_active(self->stream.get(), true);
  }

  // Clearing format makes takePicture reject buffers until a valid format arrives; the stream is
  // put into error and the source ends with streamFailed.
  void refuseFormat(const char* why) {
    format.reset();
    pw_stream_set_error(stream.get(), -EINVAL, "%s", why);
    finish(PipeWireStreamEndReason::streamFailed, why);
  }

  // Only the newest picture matters: older ones still queued go straight back.
  void takeBuffers() {
    // Empty buffers go straight back. Each newer non-empty buffer returns the one held before it,
    // so at most one is kept. Example: queued A (empty), B, C gives A back, then B back when C
    // arrives, then C is copied.
    pw_buffer* newest = nullptr;
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream.get())) {
      const spa_buffer* b = buffer->buffer;
      if (b->n_datas == 0 || b->datas[0].chunk == nullptr || b->datas[0].chunk->size == 0) {
        ++statistics.emptyBuffersSkipped;
        pw_stream_queue_buffer(stream.get(), buffer);
        continue;
      }
      if (newest != nullptr) pw_stream_queue_buffer(stream.get(), newest);
      newest = buffer;
    }
    if (newest == nullptr) return;
    const bool taken = takePicture(*newest->buffer);
    // Returned before the delivery check, so the producer gets the buffer back even when the copy
    // failed.
    pw_stream_queue_buffer(stream.get(), newest);
    if (!taken) {
      ++statistics.unusableBuffersSkipped;
      return;
    }
    ++statistics.framesDelivered;
    // After an end or stop, frames are still counted but no longer delivered.
    if (!end && !stopped) deliverLatest();
  }

  bool takePicture(const spa_buffer& buffer) {
    const spa_data& data = buffer.datas[0];
    // Set for every buffer, so the statistics show when a producer sends memory of another type.
    statistics.sharedMemory = data.type == SPA_DATA_MemFd || data.type == SPA_DATA_MemPtr;
    if (!format || !statistics.sharedMemory || data.data == nullptr) return false;
    if ((data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0) return false;

    std::optional<PixelRect> crop;
    if (const auto* region = static_cast<const spa_meta_region*>(
            spa_buffer_find_meta_data(&buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)))) {
      // A side beyond the 32-bit range turns negative here and is refused below.
      crop = PixelRect{region->region.position.x, region->region.position.y,
                       static_cast<std::int32_t>(region->region.size.width),
                       static_cast<std::int32_t>(region->region.size.height)};
    }
    const auto rect = visibleRect(bufferSize.width, bufferSize.height, crop);
    if (!rect) return false;
    // bytes spans the whole mapped area up to maxsize, offset comes from the chunk, and a stride
    // of 0 means tightly packed rows (1920 wide gives 7680).
    const BufferPicture picture{
        .bytes = {static_cast<const std::uint8_t*>(data.data), data.maxsize},
        .offset = data.chunk->offset,
        .stride = data.chunk->stride != 0 ? data.chunk->stride : bufferSize.width * 4,
        .width = bufferSize.width,
        .height = bufferSize.height,
        .format = *format,
    };
    if (!copyPackedBgra(picture, *rect, latest)) return false;
    latestSize = {rect->width, rect->height};
    hasLatest = true;
    return true;
  }

  // --- start ---

  // Waits on the loop's condition until `done` holds or the deadline passes.
  template <typename Done>
  bool waitFor(timespec deadline, Done&& done) {
    // The wait releases the loop lock so callbacks can run. After a timeout, done() is asked once
    // more so a condition met at the last moment still counts.
    while (!done()) {
      if (pw_thread_loop_timed_wait_full(loop.get(), &deadline) == -ETIMEDOUT) return done();
    }
    return true;
  }

  std::optional<PipeWireStartFailure> connect(int remoteFd, std::chrono::milliseconds timeout) {
    timespec deadline{};
    // One deadline covers the whole start: the sync wait and the streaming wait share
    // startTimeout.
    pw_thread_loop_get_time(loop.get(), &deadline, std::chrono::nanoseconds(timeout).count());

    // A remoteFd of 0 or more connects over that socket; otherwise the default daemon is used.
    core.reset(remoteFd >= 0 ? pw_context_connect_fd(context.get(), remoteFd, nullptr, 0)
                             : pw_context_connect(context.get(), nullptr, 0));
    if (!core) {
      return PipeWireStartFailure{PipeWireStartError::connectionFailed, std::strerror(errno)};
    }
    // Built once and shared by every source; each source's own State comes through the data
    // pointer.
    static const pw_core_events coreEvents = [] {
      pw_core_events events{};
      events.version = PW_VERSION_CORE_EVENTS;
      events.done = &State::onCoreDone;
      events.error = &State::onCoreError;
      return events;
    }();
    pw_core_add_listener(core.get(), &coreListener, &coreEvents, this);

    // The registry lists every global before the sync's answer: after it we know whether
    // the node exists, and from then on we hear when it goes.
    registry.reset(pw_core_get_registry(core.get(), PW_VERSION_REGISTRY, 0));
    if (!registry) {
      return PipeWireStartFailure{PipeWireStartError::connectionFailed, std::strerror(errno)};
    }
    static const pw_registry_events registryEvents = [] {
      pw_registry_events events{};
      events.version = PW_VERSION_REGISTRY_EVENTS;
      events.global = &State::onGlobal;
      events.global_remove = &State::onGlobalRemove;
      return events;
    }();
    pw_registry_add_listener(registry.get(), &registryListener, &registryEvents, this);
    syncSequence = pw_core_sync(core.get(), PW_ID_CORE, 0);
    // An end before the sync's answer means the connection failed and carries its detail;
    // otherwise it is a timeout.
    if (!waitFor(deadline, [&] { return synced || end.has_value(); }) || end) {
      return PipeWireStartFailure{
          end ? PipeWireStartError::connectionFailed : PipeWireStartError::timedOut,
          end ? end->detail : "PipeWire did not answer"};
    }
    if (!nodeFound) {
      return PipeWireStartFailure{PipeWireStartError::nodeNotFound,
                                  "no node " + std::to_string(nodeId)};
    }
    return connectStream(deadline);
  }

  std::optional<PipeWireStartFailure> connectStream(timespec deadline) {
    // Linked by the session manager to exactly this node (by its serial where the server
    // names one), and never moved to another source should this one go away.
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                             "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr);
    if (!nodeSerial.empty()) {
      pw_properties_set(props, PW_KEY_TARGET_OBJECT, nodeSerial.c_str());
    } else {
      // Without a serial, the node is named by its numeric id under node.target.
      pw_properties_setf(props, "node.target", "%u", nodeId);
    }
    stream.reset(pw_stream_new(core.get(), "tellwind-capture", props));
    if (!stream) {
      return PipeWireStartFailure{PipeWireStartError::streamFailed, std::strerror(errno)};
    }
    static const pw_stream_events streamEvents = [] {
      pw_stream_events events{};
      events.version = PW_VERSION_STREAM_EVENTS;
      events.state_changed = &State::onStateChanged;
      events.param_changed = &State::onParamChanged;
      events.process = &State::onProcess;
      events.add_buffer = &State::onAddBuffer;
      return events;
    }();
    pw_stream_add_listener(stream.get(), &streamListener, &streamEvents, this);
    // Created before connecting, so the first onAddBuffer can already signal it.
    restart = pw_loop_add_event(pw_thread_loop_get_loop(loop.get()), &State::onRestart, this);
    if (restart == nullptr) {
      return PipeWireStartFailure{PipeWireStartError::streamFailed, std::strerror(errno)};
    }

    std::uint8_t podBytes[512];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, podBytes, sizeof(podBytes));
    const spa_pod* params[1] = {buildEnumFormat(builder)};
    // AUTOCONNECT lets the session manager link the stream, MAP_BUFFERS makes data.data point at
    // the memory, and DONT_RECONNECT keeps the stream from moving elsewhere.
    const auto flags = static_cast<pw_stream_flags>(
        PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_DONT_RECONNECT);
    if (const int result =
            pw_stream_connect(stream.get(), PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1);
        result < 0) {
      return PipeWireStartFailure{PipeWireStartError::streamFailed, spa_strerror(result)};
    }
    if (!waitFor(deadline, [&] { return streaming || end.has_value(); })) {
      return PipeWireStartFailure{PipeWireStartError::timedOut,
                                  "node " + std::to_string(nodeId) + " did not start streaming"};
    }
    // A disconnected end becomes connectionFailed; any other reason becomes streamFailed.
    if (end) {
      return PipeWireStartFailure{end->reason == PipeWireStreamEndReason::disconnected
                                      ? PipeWireStartError::connectionFailed
                                      : PipeWireStartError::streamFailed,
                                  end->detail};
    }
    // From here on, finish reports ends through callbacks.ended.
    started = true;
    return std::nullopt;
  }

  // Can be called repeatedly: the second call finds loop null. Under the loop lock it sets
  // stopped, drops the restart event and unhooks each listener before destroying its object, so no
  // callback reaches freed handles. The stream and registry go before the core they depend on. The
  // loop is stopped only after the lock is released, because stopping waits for the loop thread to
  // exit. The context is destroyed before the loop it runs on.
  void shutDown() {
    std::lock_guard guard(lifecycle);
    if (!loop) return;
    {
      LoopLock lock(loop.get());
      stopped = true;
      if (restart != nullptr) {
        pw_loop_destroy_source(pw_thread_loop_get_loop(loop.get()), restart);
        restart = nullptr;
      }
      if (stream) {
        spa_hook_remove(&streamListener);
        pw_stream_disconnect(stream.get());
        stream.reset();
      }
      if (registry) {
        spa_hook_remove(&registryListener);
        registry.reset();
      }
      if (core) {
        spa_hook_remove(&coreListener);
        core.reset();
      }
    }
    pw_thread_loop_stop(loop.get());
    context.reset();
    loop.reset();
  }
};

PipeWireFrameSource::PipeWireFrameSource(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Calling stop a second time does nothing, so an explicit stop before destruction is allowed.
PipeWireFrameSource::~PipeWireFrameSource() { stop(); }

void PipeWireFrameSource::stop() { state_->shutDown(); }

std::expected<std::unique_ptr<PipeWireFrameSource>, PipeWireStartFailure>
PipeWireFrameSource::start(const PipeWireFrameSourceOptions& options,
                           PipeWireFrameCallbacks callbacks) {
  initialisePipeWire();
  auto state = std::make_unique<State>();
  state->callbacks = std::move(callbacks);
  state->nodeId = options.nodeId;
  state->loop.reset(pw_thread_loop_new("tw-pipewire", nullptr));
  if (state->loop)
    state->context.reset(pw_context_new(pw_thread_loop_get_loop(state->loop.get()), nullptr, 0));
  if (!state->loop || !state->context || pw_thread_loop_start(state->loop.get()) < 0) {
    // The remote descriptor is closed here, because setup failed before anything could take it.
    if (options.remoteFd >= 0) ::close(options.remoteFd);
    return std::unexpected(
        PipeWireStartFailure{PipeWireStartError::streamFailed, "cannot set up PipeWire"});
  }
  // The constructor is private, hence new instead of make_unique.
  std::unique_ptr<PipeWireFrameSource> source(new PipeWireFrameSource(std::move(state)));
  State& s = *source->state_;
  std::optional<PipeWireStartFailure> failure;
  {
    // connect holds the loop lock throughout; waitFor releases it only while waiting.
    LoopLock lock(s.loop.get());
    failure = s.connect(options.remoteFd, options.startTimeout);
  }
  if (failure) {
    // Tears down whatever connect built; started is still false, so ended was never called.
    source->stop();
    return std::unexpected(std::move(*failure));
  }
  return source;
}

bool PipeWireFrameSource::repeatLatestFrame() {
  State& s = *state_;
  std::lock_guard guard(s.lifecycle);
  // After stop the loop is gone and nothing is delivered.
  if (!s.loop) return false;
  LoopLock lock(s.loop.get());
  if (!s.hasLatest || s.end || s.stopped) return false;
  s.deliverLatest();
  return true;
}

PipeWireFrameStatistics PipeWireFrameSource::statistics() const {
  State& s = *state_;
  std::lock_guard guard(s.lifecycle);
  // After stop, the statistics stay readable without a loop.
  if (!s.loop) return s.statistics;
  LoopLock lock(s.loop.get());
  return s.statistics;
}

}  // namespace tw::platform::pipewire
