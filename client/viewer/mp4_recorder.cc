/*
 * Copies already encoded frames into an MP4 file through libavformat, without decoding them.
 * open() builds a State holding the muxer, its one video stream and a reusable packet. write()
 * turns each frame into a packet timed from the first key frame, and finish() writes the trailer
 * and closes the file. State's destructor frees whatever open() got to, so each early return there
 * releases its partial work.
 */
#include "client/viewer/mp4_recorder.h"

#include <cstring>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace tw::client {
namespace {

// Frame times arrive in microseconds, and packets are stamped in this unit before conversion.
constexpr AVRational kMicroseconds{1, 1'000'000};

std::string errorText(const char* what, int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buffer, sizeof buffer);
  return std::string(what) + ": " + buffer;
}

}  // namespace

struct Mp4Recorder::State {
  AVFormatContext* output = nullptr;
  AVStream* stream = nullptr;
  AVPacket* packet = nullptr;
  bool finished = false;
  std::optional<std::uint64_t> first;
  std::optional<std::int64_t> last;
  // The trailer goes out before the file is closed, and the file is closed before the context is
  // freed, because freeing the context does not close its output.
  ~State() {
    if (output && !finished && output->pb) av_write_trailer(output);
    av_packet_free(&packet);
    if (output) {
      if (output->pb) avio_closep(&output->pb);
      avformat_free_context(output);
    }
  }
};

Mp4Recorder::Mp4Recorder(std::unique_ptr<State> state) : state_(std::move(state)) {}
Mp4Recorder::~Mp4Recorder() = default;

std::expected<std::unique_ptr<Mp4Recorder>, std::string> Mp4Recorder::open(
    const std::string& path, const VideoConfiguration& configuration) {
  if (configuration.codecConfig.empty()) return std::unexpected("the stream has no codec record");
  auto state = std::make_unique<State>();
  if (const int r = avformat_alloc_output_context2(&state->output, nullptr, "mp4", path.c_str());
      r < 0) {
    return std::unexpected(errorText("avformat_alloc_output_context2", r));
  }
  state->stream = avformat_new_stream(state->output, nullptr);
  state->packet = av_packet_alloc();
  if (!state->stream || !state->packet) return std::unexpected("no memory");
  state->stream->time_base = kMicroseconds;
  AVCodecParameters* parameters = state->stream->codecpar;
  parameters->codec_type = AVMEDIA_TYPE_VIDEO;
  const bool h264 = configuration.codec == ViewerCodec::h264;
  parameters->codec_id = h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
  parameters->codec_tag = h264 ? MKTAG('a', 'v', 'c', '1') : MKTAG('h', 'v', 'c', '1');
  parameters->width = static_cast<int>(configuration.width);
  parameters->height = static_cast<int>(configuration.height);
  const std::size_t recordSize = configuration.codecConfig.size();
  parameters->extradata =
      static_cast<std::uint8_t*>(av_mallocz(recordSize + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!parameters->extradata) return std::unexpected("no memory");
  std::memcpy(parameters->extradata, configuration.codecConfig.data(), recordSize);
  parameters->extradata_size = static_cast<int>(recordSize);
  if (const int r = avio_open(&state->output->pb, path.c_str(), AVIO_FLAG_WRITE); r < 0) {
    return std::unexpected(errorText(("cannot create " + path).c_str(), r));
  }
  if (const int r = avformat_write_header(state->output, nullptr); r < 0) {
    return std::unexpected(errorText("avformat_write_header", r));
  }
  return std::unique_ptr<Mp4Recorder>(new Mp4Recorder(std::move(state)));
}

std::expected<void, std::string> Mp4Recorder::write(const EncodedFrame& frame) {
  State& s = *state_;
  if (s.finished) return std::unexpected("the recording is finished");
  if (!s.first) {
    // The first picture of a file must be decodable on its own.
    if (!frame.keyFrame) return {};
    s.first = frame.presentationTimeMicroseconds;
  }
  // Example: with the first key frame at 1,000,000 µs, a frame at 1,033,333 gets time 33,333. One
  // stamped 900,000 is dropped here, and a second frame at 33,333 is dropped by the next check, so
  // packet times strictly rise.
  if (frame.presentationTimeMicroseconds < *s.first) return {};
  const auto time = static_cast<std::int64_t>(frame.presentationTimeMicroseconds - *s.first);
  if (s.last && time <= *s.last) return {};
  if (av_new_packet(s.packet, static_cast<int>(frame.data.size())) < 0) {
    return std::unexpected("no memory");
  }
  if (!frame.data.empty()) std::memcpy(s.packet->data, frame.data.data(), frame.data.size());
  s.packet->pts = s.packet->dts = time;
  // Writing the header may replace the stream's requested time base, so the times are converted to
  // whichever one the muxer kept.
  av_packet_rescale_ts(s.packet, kMicroseconds, s.stream->time_base);
  s.packet->stream_index = s.stream->index;
  if (frame.keyFrame) s.packet->flags |= AV_PKT_FLAG_KEY;
  const int r = av_interleaved_write_frame(s.output, s.packet);
  // Leaves the packet empty for the next write, also when writing failed.
  av_packet_unref(s.packet);
  if (r < 0) return std::unexpected(errorText("av_interleaved_write_frame", r));
  // last moves only after a successful write, so a failed frame does not block a later one with
  // the same time.
  s.last = time;
  ++frames_;
  return {};
}

std::expected<void, std::string> Mp4Recorder::finish() {
  State& s = *state_;
  if (s.finished) return {};
  // Set before the calls so the destructor never writes a second trailer, even when one of these
  // calls fails.
  s.finished = true;
  if (const int r = av_write_trailer(s.output); r < 0) {
    return std::unexpected(errorText("av_write_trailer", r));
  }
  if (const int r = avio_closep(&s.output->pb); r < 0) {
    return std::unexpected(errorText("avio_close", r));
  }
  return {};
}

}  // namespace tw::client
