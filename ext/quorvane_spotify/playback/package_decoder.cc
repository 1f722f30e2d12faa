#include "playback/package_decoder.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "base/io_error.h"
#include "base/logging.h"
#include "playback/fetch/fetch_params.h"
#include "playback/ffmpeg_log.h"
#include "playback/ffmpeg_tags.h"
#include "playback/log_targets.h"

namespace qs {
namespace {

constexpr char kFormatWhitelist[] = "ogg,mp3,flac";
constexpr char kCodecWhitelist[] = "vorbis,mp1,mp1float,mp2,mp2float,mp3,mp3float,flac";
constexpr int kSampleRate = 44100;

// Frames decoded and dropped before a seek target, so that the decoder reaches
// the target in the state a decode from the start has there: a Vorbis block
// overlaps the one before (up to 4096 frames back), and an MP3 frame's data
// may begin up to 511 bytes back in earlier frames (9 frames at MPEG-1's
// lowest bit rate). FLAC frames decode on their own.
constexpr std::int64_t kLossyPrerollFrames = 16 * 1152;
// After a seek FFmpeg labels the packets of an Ogg stream's last page from
// the page's end; landing this far before the end keeps the seek off that
// page, which holds far less in practice.
constexpr std::int64_t kOggLastPageSeconds = 10;

std::string ffmpeg_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The probe weighs a file name's extension: the hint becomes one.
std::string hint_file_name(const DecoderHint& hint) {
  if (hint.extension) return "stream." + *hint.extension;
  struct MimeExtension {
    std::string_view mime;
    std::string_view extension;
  };
  static constexpr MimeExtension kMimeExtensions[] = {
      {"audio/ogg", "ogg"}, {"audio/mpeg", "mp3"}, {"audio/flac", "flac"}};
  if (hint.mime_type) {
    for (const auto& row : kMimeExtensions) {
      if (row.mime == *hint.mime_type) return "stream." + std::string(row.extension);
    }
  }
  return "";
}

bool is_unexpected_end(const Error& error) {
  const auto* io = dynamic_cast<const IoError*>(&error.error());
  return io != nullptr && io->kind() == IoKind::kUnexpectedEof;
}

template <typename Sample>
void interleave(const AVFrame& frame, bool planar, double scale, double offset, double* out) {
  const int channels = frame.ch_layout.nb_channels;
  const int frames = frame.nb_samples;
  if (planar) {
    for (int channel = 0; channel < channels; ++channel) {
      const auto* plane = reinterpret_cast<const Sample*>(frame.extended_data[channel]);
      for (int i = 0; i < frames; ++i) out[i * channels + channel] = plane[i] * scale + offset;
    }
  } else {
    const auto* samples = reinterpret_cast<const Sample*>(frame.extended_data[0]);
    for (int i = 0; i < frames * channels; ++i) out[i] = samples[i] * scale + offset;
  }
}

Result<std::vector<double>> to_interleaved_f64(const AVFrame& frame) {
  std::vector<double> out(static_cast<std::size_t>(frame.nb_samples) *
                          static_cast<std::size_t>(frame.ch_layout.nb_channels));
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      interleave<std::uint8_t>(frame, planar, 1.0 / 128.0, -1.0, out.data());
      break;
    case AV_SAMPLE_FMT_S16:
      interleave<std::int16_t>(frame, planar, 1.0 / 32768.0, 0.0, out.data());
      break;
    case AV_SAMPLE_FMT_S32:
      interleave<std::int32_t>(frame, planar, 1.0 / 2147483648.0, 0.0, out.data());
      break;
    case AV_SAMPLE_FMT_FLT:
      interleave<float>(frame, planar, 1.0, 0.0, out.data());
      break;
    case AV_SAMPLE_FMT_DBL:
      interleave<double>(frame, planar, 1.0, 0.0, out.data());
      break;
    default:
      return tl::unexpected(decoder_error(
          fmt::format("Unsupported sample format: {}", av_get_sample_fmt_name(format) ? av_get_sample_fmt_name(format) : "none")));
  }
  return out;
}

}  // namespace

struct PackageDecoder::State {
  // What the last read of the source did: FFmpeg's own I/O flags are sticky
  // and say nothing of why a read stopped.
  enum class LastRead { kData, kEnd, kFailed };

  std::unique_ptr<ByteSource> source;
  LastRead last_read = LastRead::kData;
  std::optional<Error> read_error;

  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream_index = -1;
  AVRational time_base{1, kSampleRate};
  std::int64_t start_time = 0;               // the MP3 encoder delay, in time_base
  std::optional<std::int64_t> duration;      // from start_time on; never a bitrate guess
  std::int64_t preroll = 0;                  // in time_base
  std::int64_t next_timestamp = 0;           // where the next frame starts when it carries none
  std::uint32_t last_packet_ms = 0;
  bool ogg = false;
  bool drained = false;                      // the decoder was told the input has ended
  bool frame_pending = false;                // `frame` holds the frame a seek reached

  ~State() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    if (io != nullptr) av_freep(&io->buffer);
    avio_context_free(&io);
  }

  static int read_source(void* opaque, std::uint8_t* buffer, int size) {
    auto& state = *static_cast<State*>(opaque);
    Result<std::size_t> read = state.source->read({buffer, static_cast<std::size_t>(size)});
    if (!read) {
      state.last_read = LastRead::kFailed;
      state.read_error = std::move(read.error());
      return AVERROR(EIO);
    }
    if (*read == 0) {
      state.last_read = LastRead::kEnd;
      return AVERROR_EOF;
    }
    state.last_read = LastRead::kData;
    return static_cast<int>(*read);
  }

  static std::int64_t seek_source(void* opaque, std::int64_t offset, int whence) {
    auto& state = *static_cast<State*>(opaque);
    whence &= ~AVSEEK_FORCE;
    Result<std::uint64_t> result = tl::unexpected(io_error(IoKind::kInvalidInput));
    if (whence == AVSEEK_SIZE) {
      result = state.source->length();
    } else if (whence == SEEK_SET) {
      if (offset < 0) return AVERROR(EINVAL);
      result = state.source->seek(SeekFrom::start(static_cast<std::uint64_t>(offset)));
    } else if (whence == SEEK_CUR) {
      result = state.source->seek(SeekFrom::current(offset));
    } else if (whence == SEEK_END) {
      result = state.source->seek(SeekFrom::end(offset));
    } else {
      return AVERROR(EINVAL);
    }
    if (!result) {
      state.last_read = LastRead::kFailed;
      state.read_error = std::move(result.error());
      return AVERROR(EIO);
    }
    if (*result > static_cast<std::uint64_t>(INT64_MAX)) return AVERROR(EINVAL);
    return static_cast<std::int64_t>(*result);
  }

  // FFmpeg's text, or the source's when a read or seek failed on the way.
  Error failure(int code) {
    if (last_read == LastRead::kFailed && read_error) return decoder_error(read_error->error().text());
    return decoder_error(ffmpeg_text(code));
  }

  void clear_io_flags() {
    io->eof_reached = 0;
    io->error = 0;
    last_read = LastRead::kData;
    read_error.reset();
  }

  std::uint32_t position_ms(std::int64_t timestamp) const {
    const std::int64_t from_start = std::max<std::int64_t>(0, timestamp - start_time);
    const std::int64_t ms = av_rescale_rnd(from_start, std::int64_t{time_base.num} * 1000, time_base.den,
                                           AV_ROUND_DOWN);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
  }

  void warn_skipped(bool& skipped) {
    QS_LOG_WARN(kDecoderLogTarget, "Skipping malformed audio packet at {} ms", last_packet_ms);
    skipped = true;
  }

  // The next decoded frame into `frame`; false at the end of the stream.
  Result<bool> decode_frame(bool& skipped) {
    for (;;) {
      int result = avcodec_receive_frame(codec, frame);
      if (result >= 0) {
        std::int64_t timestamp = frame->best_effort_timestamp;
        if (timestamp == AV_NOPTS_VALUE) timestamp = next_timestamp;
        frame->pts = timestamp;
        next_timestamp = timestamp + av_rescale_q(frame->nb_samples, AVRational{1, kSampleRate}, time_base);
        return true;
      }
      if (result == AVERROR_EOF) return false;
      if (result == AVERROR_INVALIDDATA) {
        warn_skipped(skipped);
        continue;
      }
      if (result != AVERROR(EAGAIN)) return tl::unexpected(decoder_error(ffmpeg_text(result)));

      result = av_read_frame(format, packet);
      if (result < 0) {
        if (last_read == LastRead::kFailed && read_error && !is_unexpected_end(*read_error)) {
          return tl::unexpected(decoder_error(read_error->error().text()));
        }
        const bool ended = result == AVERROR_EOF || last_read != LastRead::kData;
        if (!ended) return tl::unexpected(decoder_error(ffmpeg_text(result)));
        if (drained) return false;
        drained = true;
        avcodec_send_packet(codec, nullptr);
        continue;
      }
      if (packet->stream_index != stream_index) {
        av_packet_unref(packet);
        continue;
      }
      const std::int64_t timestamp = packet->pts != AV_NOPTS_VALUE ? packet->pts
                                     : packet->dts != AV_NOPTS_VALUE ? packet->dts
                                                                      : next_timestamp;
      last_packet_ms = position_ms(timestamp);
      result = avcodec_send_packet(codec, packet);
      av_packet_unref(packet);
      if (result == AVERROR_INVALIDDATA) {
        warn_skipped(skipped);
        continue;
      }
      if (result < 0 && result != AVERROR(EAGAIN)) return tl::unexpected(decoder_error(ffmpeg_text(result)));
    }
  }

  Result<void> open(const DecoderHint& hint) {
    const int size = static_cast<int>(AudioFetchParams{}.minimum_request_size);
    auto* buffer = static_cast<unsigned char*>(av_malloc(static_cast<std::size_t>(size)));
    if (buffer == nullptr) return tl::unexpected(decoder_error(ffmpeg_text(AVERROR(ENOMEM))));
    io = avio_alloc_context(buffer, size, 0, this, &State::read_source, nullptr, &State::seek_source);
    if (io == nullptr) {
      av_free(buffer);
      return tl::unexpected(decoder_error(ffmpeg_text(AVERROR(ENOMEM))));
    }
    format = avformat_alloc_context();
    if (format == nullptr) return tl::unexpected(decoder_error(ffmpeg_text(AVERROR(ENOMEM))));
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->format_whitelist = av_strdup(kFormatWhitelist);
    format->codec_whitelist = av_strdup(kCodecWhitelist);

    const std::string name = hint_file_name(hint);
    int result = avformat_open_input(&format, name.c_str(), nullptr, nullptr);
    if (result < 0) return tl::unexpected(failure(result));  // the context is already freed
    result = avformat_find_stream_info(format, nullptr);
    if (result < 0) return tl::unexpected(failure(result));
    clear_io_flags();

    const AVCodec* decoder = nullptr;
    result = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (result == AVERROR_STREAM_NOT_FOUND) return tl::unexpected(decoder_error("Could not retrieve default track"));
    if (result < 0) return tl::unexpected(decoder_error(ffmpeg_text(result)));
    stream_index = result;
    AVStream* stream = format->streams[stream_index];
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      if (static_cast<int>(i) != stream_index) format->streams[i]->discard = AVDISCARD_ALL;
    }

    codec = avcodec_alloc_context3(decoder);
    if (codec == nullptr) return tl::unexpected(decoder_error(ffmpeg_text(AVERROR(ENOMEM))));
    result = avcodec_parameters_to_context(codec, stream->codecpar);
    if (result < 0) return tl::unexpected(decoder_error(ffmpeg_text(result)));
    codec->pkt_timebase = stream->time_base;
    codec->codec_whitelist = av_strdup(kCodecWhitelist);
    result = avcodec_open2(codec, decoder, nullptr);
    if (result < 0) return tl::unexpected(decoder_error(ffmpeg_text(result)));

    if (codec->sample_rate <= 0) return tl::unexpected(decoder_error("Could not retrieve sample rate"));
    if (codec->sample_rate != kSampleRate) {
      return tl::unexpected(decoder_error(fmt::format("Unsupported sample rate: {}", codec->sample_rate)));
    }
    if (codec->ch_layout.order != AV_CHANNEL_ORDER_NATIVE || codec->ch_layout.u.mask == 0) {
      return tl::unexpected(decoder_error("Could not retrieve channel configuration"));
    }
    const auto mask = static_cast<std::uint32_t>(codec->ch_layout.u.mask);
    if (std::popcount(codec->ch_layout.u.mask) != 2) {
      return tl::unexpected(decoder_error(fmt::format("Unsupported number of channels: {:#032b}", mask)));
    }

    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (packet == nullptr || frame == nullptr) return tl::unexpected(decoder_error(ffmpeg_text(AVERROR(ENOMEM))));

    time_base = stream->time_base;
    if (time_base.num <= 0 || time_base.den <= 0) time_base = AVRational{1, kSampleRate};
    start_time = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    next_timestamp = start_time;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 &&
        format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
      duration = stream->duration;
    }
    ogg = std::string_view(format->iformat->name) == "ogg";
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->codec_id);
    const bool lossless = descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSLESS) != 0 &&
                          (descriptor->props & AV_CODEC_PROP_LOSSY) == 0;
    const std::int64_t preroll_frames =
        std::max<std::int64_t>(lossless ? 0 : kLossyPrerollFrames, stream->codecpar->seek_preroll);
    preroll = av_rescale_q(preroll_frames, AVRational{1, kSampleRate}, time_base);
    return {};
  }
};

PackageDecoder::PackageDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
PackageDecoder::~PackageDecoder() = default;

Result<std::unique_ptr<PackageDecoder>> PackageDecoder::open(std::unique_ptr<ByteSource> source,
                                                             DecoderHint hint) {
  quiet_ffmpeg_once();
  auto state = std::make_unique<State>();
  state->source = std::move(source);
  Result<void> opened = state->open(hint);
  if (!opened) return tl::unexpected(std::move(opened.error()));
  return std::unique_ptr<PackageDecoder>(new PackageDecoder(std::move(state)));
}

Result<std::optional<DecodedPacket>> PackageDecoder::next_packet() {
  State& state = *state_;
  bool skipped = false;
  if (!state.frame_pending) {
    Result<bool> decoded = state.decode_frame(skipped);
    if (!decoded) return tl::unexpected(std::move(decoded.error()));
    if (!*decoded) return std::nullopt;
  }
  state.frame_pending = false;
  const std::uint32_t position = state.position_ms(state.frame->pts);
  Result<std::vector<double>> samples = to_interleaved_f64(*state.frame);
  av_frame_unref(state.frame);
  if (!samples) return tl::unexpected(std::move(samples.error()));
  return DecodedPacket{PacketPosition{position, skipped}, AudioPacket{std::move(*samples)}};
}

Result<std::uint32_t> PackageDecoder::seek(std::uint32_t position_ms) {
  State& state = *state_;
  const AVRational time_base = state.time_base;
  std::int64_t target = av_rescale_rnd(position_ms, time_base.den, std::int64_t{time_base.num} * 1000,
                                       AV_ROUND_DOWN);
  if (state.duration && target > *state.duration) target = *state.duration;
  // Land before the target by the preroll, then decode up to it.
  std::int64_t back = target - state.preroll;
  if (state.ogg && state.duration) {
    back = std::min(back, *state.duration - av_rescale_q(kOggLastPageSeconds, AVRational{1, 1}, time_base));
  }
  const std::int64_t landing = state.start_time + std::max<std::int64_t>(0, back);
  const int result = avformat_seek_file(state.format, state.stream_index, INT64_MIN, landing, landing, 0);
  if (result < 0) {
    Error error = state.failure(result);
    state.clear_io_flags();
    return tl::unexpected(std::move(error));
  }
  state.clear_io_flags();
  avcodec_flush_buffers(state.codec);
  av_frame_unref(state.frame);
  state.frame_pending = false;
  state.drained = false;
  state.next_timestamp = landing;

  bool skipped = false;
  for (;;) {
    Result<bool> decoded = state.decode_frame(skipped);
    if (!decoded) return tl::unexpected(std::move(decoded.error()));
    // The stream ended before the target: it lands on the stream's end.
    if (!*decoded) return state.position_ms(std::min(state.next_timestamp, state.start_time + target));
    const std::int64_t end = state.next_timestamp - state.start_time;
    if (end > target) {
      state.frame_pending = true;
      return state.position_ms(state.frame->pts);
    }
    av_frame_unref(state.frame);
  }
}

std::uint64_t PackageDecoder::buffered_bytes() const {
  const AVIOContext* io = state_->io;
  if (io == nullptr || io->buf_end <= io->buf_ptr) return 0;
  return static_cast<std::uint64_t>(io->buf_end - io->buf_ptr);
}

std::optional<TagRevision> PackageDecoder::newest_tags() const {
  return newest_tag_revision(*state_->format, state_->stream_index);
}

}  // namespace qs
