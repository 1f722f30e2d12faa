#include "playback/package_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>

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
// What a reader takes at once when nothing better is known: FFmpeg's raw
// readers (MP3, FLAC) read 1 KiB a time.
constexpr std::uint64_t kLeastRead = 1024;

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

bool is_io_kind(const Error& error, IoKind kind) {
  const auto* io = dynamic_cast<const IoError*>(&error.error());
  return io != nullptr && io->kind() == kind;
}

// An Ogg page: "OggS", version, flags, granule, serial, sequence, checksum,
// the segment count (byte 26), then one lacing value a segment; a packet
// ends with the first lacing value below 255.
constexpr std::size_t kOggPageHeader = 27;
constexpr std::size_t kLargestOggPageHeader = kOggPageHeader + 255;

struct OggPage {
  // Header and body; while the header is not all here, what of it must come
  // before the page's size is known.
  std::uint64_t size = 0;
  bool known = false;
  int packets_ending = 0;
};

// The page at `position` of `source`; nothing when the bytes there are no
// page's.
std::optional<OggPage> peek_ogg_page(ByteSource& source, std::uint64_t position) {
  std::array<std::uint8_t, kLargestOggPageHeader> header{};
  Result<std::size_t> got = source.peek(position, header);
  if (!got) return std::nullopt;
  if (*got < kOggPageHeader) return OggPage{.size = kOggPageHeader};
  if (std::memcmp(header.data(), "OggS", 4) != 0) return std::nullopt;
  const std::size_t segments = header[26];
  if (*got < kOggPageHeader + segments) return OggPage{.size = kOggPageHeader + segments};
  OggPage page{.size = kOggPageHeader + segments, .known = true};
  for (std::size_t i = 0; i < segments; ++i) {
    const std::uint8_t lacing = header[kOggPageHeader + i];
    page.size += lacing;
    if (lacing < 255) ++page.packets_ending;
  }
  return page;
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

// Whether reads wait for bytes that have not come, or take only what is here.
enum class Reads { kWait, kPresentOnly };

// What the step under way does: decode the next packet, or land on a seek's
// target. A landing's misses are I/O errors to FFmpeg: its seeks try again
// as long as a read says "again", and the error sticks.
enum class StepKind { kDecoding, kLanding };

// How the step under way, or the one that ended last, stands with the
// source's bytes; one at a time.
enum class SourceBytes {
  // Every read found its bytes.
  kFound,
  // A read of the step met bytes that have not come: from then on the step
  // reads and seeks nothing more, so the source stays at the missing byte.
  kMissedInStep,
  // The step ended for want of bytes; FFmpeg's input is left flagged as
  // ended until the next step begins.
  kStepMissed,
};

}  // namespace

struct PackageDecoder::State {
  // What the last read of the source did: FFmpeg's own I/O flags are sticky
  // and say nothing of why a read stopped.
  enum class LastRead { kData, kEnd, kFailed };

  std::unique_ptr<ByteSource> source;
  LastRead last_read = LastRead::kData;
  std::optional<Error> read_error;
  // Wait until the decoder is told to stop waiting (package_decoder.h).
  Reads reads = Reads::kWait;
  StepKind step = StepKind::kDecoding;
  SourceBytes bytes = SourceBytes::kFound;
  // A packet skipped by a step that ended for want of bytes, told with the
  // next packet given.
  bool skip_owed = false;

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
  // A seek not done for want of bytes, or the way back to the next frame
  // after a packet's reads stopped halfway: the target, from start_time in
  // time_base, that the next step lands on first.
  std::optional<std::int64_t> landing;

  // What packets read. After a seek the reader first finds its way, which
  // is no packet's read.
  bool reads_steadily = false;
  std::uint64_t largest_read = 0;
  // Ogg: the page the last packet came from, how many packets end in it, and
  // how many of those the reader gave.
  std::int64_t ogg_page_position = -1;
  int ogg_page_packets = 0;
  int ogg_page_packets_given = 0;

  ~State() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    if (io != nullptr) av_freep(&io->buffer);
    avio_context_free(&io);
  }

  // What a read that met missing bytes tells FFmpeg. Outside a landing it
  // says "again", so that a raw reader keeps what it holds.
  int miss_code() const { return step == StepKind::kLanding ? AVERROR(EIO) : AVERROR(EAGAIN); }

  bool met_missing_bytes() const { return bytes != SourceBytes::kFound; }
  bool last_step_missed() const { return bytes == SourceBytes::kStepMissed; }
  // The step ends, for want of bytes or not.
  void step_ended(bool for_want_of_bytes) {
    if (for_want_of_bytes) bytes = SourceBytes::kStepMissed;
  }

  static int read_source(void* opaque, std::uint8_t* buffer, int size) {
    auto& state = *static_cast<State*>(opaque);
    if (state.met_missing_bytes()) return state.miss_code();
    const std::span<std::uint8_t> into{buffer, static_cast<std::size_t>(size)};
    Result<std::size_t> read =
        state.reads == Reads::kWait ? state.source->read(into) : state.source->read_present(into);
    if (!read) {
      if (is_io_kind(read.error(), IoKind::kWouldBlock)) {
        state.bytes = SourceBytes::kMissedInStep;
        return state.miss_code();
      }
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
    } else if (state.met_missing_bytes()) {
      return state.miss_code();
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
    bytes = SourceBytes::kFound;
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

  // Counts the packets the reader gives of the page they come from.
  void note_ogg_packet(std::int64_t page_position) {
    if (page_position != ogg_page_position) {
      ogg_page_position = page_position;
      const std::optional<OggPage> page =
          page_position >= 0 ? peek_ogg_page(*source, static_cast<std::uint64_t>(page_position)) : std::nullopt;
      ogg_page_packets = page && page->known ? page->packets_ending : 0;
      ogg_page_packets_given = 0;
    }
    ++ogg_page_packets_given;
  }

  // What a read takes when the container does not tell: the most one
  // packet has read, and at least what a reader takes at once.
  std::uint64_t unknown_read() const { return std::max(largest_read, kLeastRead); }

  // The bytes from the reader's position that the next Ogg packet reads:
  // none while its page holds one more, else the pages up to the first in
  // which a packet ends; up to a page's header while that is not all here.
  std::uint64_t ogg_next_read() {
    if (!last_step_missed() && ogg_page_packets_given < ogg_page_packets) return 0;
    const std::int64_t position = avio_tell(io);
    if (position < 0) return unknown_read();
    std::uint64_t size = 0;
    for (;;) {
      const std::optional<OggPage> page = peek_ogg_page(*source, static_cast<std::uint64_t>(position) + size);
      if (!page) return size + unknown_read();
      size += page->size;
      if (!page->known || page->packets_ending > 0) return size;
    }
  }

  // The next decoded frame into `frame`; false at the end of the stream.
  // bytes_missing_error() when a read met bytes that have not come; then
  // `lost_place` says whether the reader had taken any of its input.
  Result<bool> decode_frame(bool& skipped, bool& lost_place) {
    const std::int64_t read_from = avio_tell(io);
    for (;;) {
      int result = avcodec_receive_frame(codec, frame);
      if (result >= 0) {
        std::int64_t timestamp = frame->best_effort_timestamp;
        if (timestamp == AV_NOPTS_VALUE) timestamp = next_timestamp;
        frame->pts = timestamp;
        next_timestamp = timestamp + av_rescale_q(frame->nb_samples, AVRational{1, kSampleRate}, time_base);
        const std::int64_t read_to = avio_tell(io);
        if (reads_steadily && read_to > read_from) {
          largest_read = std::max(largest_read, static_cast<std::uint64_t>(read_to - read_from));
        }
        reads_steadily = true;
        return true;
      }
      if (result == AVERROR_EOF) return false;
      if (result == AVERROR_INVALIDDATA) {
        warn_skipped(skipped);
        continue;
      }
      if (result != AVERROR(EAGAIN)) return tl::unexpected(decoder_error(ffmpeg_text(result)));

      const std::int64_t packet_from = avio_tell(io);
      result = av_read_frame(format, packet);
      if (result < 0) {
        if (met_missing_bytes()) {
          lost_place = avio_tell(io) != packet_from;
          return fail(bytes_missing_error());
        }
        if (last_read == LastRead::kFailed && read_error && !is_io_kind(*read_error, IoKind::kUnexpectedEof)) {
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
      if (ogg) note_ogg_packet(packet->pos);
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

  // Lands on the frame that holds `target` (from start_time, in time_base):
  // seeks before it by the preroll and decodes up to it, leaving the frame
  // in `frame` unless the stream ends first. Gives the position reached.
  // While its bytes are missing the target stays in `landing`.
  Result<std::uint32_t> land(std::int64_t target) {
    step = StepKind::kLanding;
    Result<std::uint32_t> landed = land_on(target);
    step = StepKind::kDecoding;
    return landed;
  }

  Result<std::uint32_t> land_on(std::int64_t target) {
    landing = target;
    std::int64_t back = target - preroll;
    if (ogg && duration) {
      back = std::min(back, *duration - av_rescale_q(kOggLastPageSeconds, AVRational{1, 1}, time_base));
    }
    std::int64_t start = start_time + std::max<std::int64_t>(0, back);
    int result = avformat_seek_file(format, stream_index, INT64_MIN, start, start, 0);
    if (result < 0 && !met_missing_bytes() && last_read != LastRead::kFailed) result = seek_to_indexed_frame(start, result);
    // A seek that met missing bytes may still claim to have landed somewhere.
    if (met_missing_bytes()) return fail(bytes_missing_error());
    if (result < 0) {
      landing.reset();
      Error error = failure(result);
      clear_io_flags();
      return tl::unexpected(std::move(error));
    }
    clear_io_flags();
    avcodec_flush_buffers(codec);
    av_frame_unref(frame);
    frame_pending = false;
    drained = false;
    next_timestamp = start;
    reads_steadily = false;
    ogg_page_position = -1;

    bool skipped = false;
    bool lost_place = false;
    for (;;) {
      Result<bool> decoded = decode_frame(skipped, lost_place);
      if (!decoded) {
        if (!is_bytes_missing(decoded.error())) landing.reset();
        return tl::unexpected(std::move(decoded.error()));
      }
      // A raw reader flushes what it held on an I/O error: a frame then may
      // be a broken one.
      if (met_missing_bytes()) return fail(bytes_missing_error());
      // The stream ended before the target: it lands on the stream's end.
      if (!*decoded) {
        landing.reset();
        return position_ms(std::min(next_timestamp, start_time + target));
      }
      const std::int64_t end = next_timestamp - start_time;
      if (end > target) {
        landing.reset();
        frame_pending = true;
        return position_ms(frame->pts);
      }
      av_frame_unref(frame);
    }
  }

  // A seek by time that failed, aimed again at the frame the reader's index
  // holds at or before `start`, which it reaches without a search: FFmpeg's
  // FLAC reader finds no timestamp in a stream's last frame, so once its
  // index holds the last two frames (the stream was read to its end) a search
  // between them fails. Gives the seek's result, `failed` when there is no
  // such frame; `start` becomes the frame's time.
  int seek_to_indexed_frame(std::int64_t& start, int failed) {
    AVStream* stream = format->streams[stream_index];
    const int index = av_index_search_timestamp(stream, start, AVSEEK_FLAG_BACKWARD);
    const AVIndexEntry* entry = index >= 0 ? avformat_index_get_entry(stream, index) : nullptr;
    if (entry == nullptr || entry->timestamp == start) return failed;
    clear_io_flags();
    start = entry->timestamp;
    return avformat_seek_file(format, stream_index, INT64_MIN, start, start, 0);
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

void PackageDecoder::stop_waiting_for_bytes() { state_->reads = Reads::kPresentOnly; }

void PackageDecoder::begin_step() {
  State& state = *state_;
  // A step that missed bytes left FFmpeg's input flagged as ended.
  if (state.last_step_missed()) state.clear_io_flags();
}

Result<std::optional<DecodedPacket>> PackageDecoder::next_packet() {
  begin_step();
  State& state = *state_;
  if (state.landing) {
    Result<std::uint32_t> landed = state.land(*state.landing);
    if (!landed) {
      state.step_ended(is_bytes_missing(landed.error()));
      return tl::unexpected(std::move(landed.error()));
    }
  }
  bool skipped = std::exchange(state.skip_owed, false);
  if (!state.frame_pending) {
    bool lost_place = false;
    Result<bool> decoded = state.decode_frame(skipped, lost_place);
    if (!decoded) {
      if (is_bytes_missing(decoded.error())) {
        state.step_ended(true);
        state.skip_owed = skipped;
        // The reader took part of a packet's input: the way back is to land
        // where the next frame starts, as a seek does.
        if (lost_place) state.landing = state.next_timestamp - state.start_time;
      }
      return tl::unexpected(std::move(decoded.error()));
    }
    if (!*decoded) return std::nullopt;
  }
  state.frame_pending = false;
  // A raw reader may give a whole frame and then meet missing bytes.
  state.step_ended(state.met_missing_bytes());
  const std::uint32_t position = state.position_ms(state.frame->pts);
  Result<std::vector<double>> samples = to_interleaved_f64(*state.frame);
  av_frame_unref(state.frame);
  if (!samples) return tl::unexpected(std::move(samples.error()));
  return DecodedPacket{PacketPosition{position, skipped}, AudioPacket{std::move(*samples)}};
}

Result<std::uint32_t> PackageDecoder::seek(std::uint32_t position_ms) {
  begin_step();
  State& state = *state_;
  const AVRational time_base = state.time_base;
  std::int64_t target = av_rescale_rnd(position_ms, time_base.den, std::int64_t{time_base.num} * 1000,
                                       AV_ROUND_DOWN);
  if (state.duration && target > *state.duration) target = *state.duration;
  state.skip_owed = false;
  Result<std::uint32_t> reached = state.land(target);
  if (!reached) state.step_ended(is_bytes_missing(reached.error()));
  return reached;
}

std::uint64_t PackageDecoder::next_read_size() {
  State& state = *state_;
  // The source stands at the byte that was missing, and what the landing
  // reads from there is the reader's business.
  if (state.landing) return state.unknown_read();
  if (state.frame_pending) return 0;
  const std::uint64_t needed = state.ogg      ? state.ogg_next_read()
                               : state.last_step_missed() ? state.unknown_read()
                                              : state.largest_read;
  const AVIOContext* io = state.io;
  const std::uint64_t held = io->buf_end > io->buf_ptr ? static_cast<std::uint64_t>(io->buf_end - io->buf_ptr) : 0;
  const std::uint64_t beyond = needed > held ? needed - held : 0;
  return state.last_step_missed() ? std::max<std::uint64_t>(beyond, 1) : beyond;
}

std::optional<TagRevision> PackageDecoder::newest_tags() const {
  return newest_tag_revision(*state_->format, state_->stream_index);
}

}  // namespace qs
