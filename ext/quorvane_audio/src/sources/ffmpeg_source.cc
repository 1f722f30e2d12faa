#include "src/sources/ffmpeg_source.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "quorvane_audio.h"
#include "src/core/sync.h"
#include "src/dsp/plane_interleave.h"
#include "src/sources/lame_tag.h"
#include "src/sources/tag_list.h"

namespace qa {
namespace {

constexpr int kMaxChannels = 8;
constexpr int kMemoryIoBuffer = 32768;
// FFmpeg sizes some allocations from what a file declares (a tag entry's
// length, say) and zeroes them: no single one may exceed this.
constexpr size_t kMaxFfmpegAllocation = size_t{64} << 20;

// Frames decoded and dropped before a seek target, so that the decoder
// reaches the target in the state a decode from the start has there. Lapped
// transforms need the block before (Vorbis's reaches 4096 frames back), and
// an MP3 frame's data may begin up to 511 bytes back: 9 frames at MPEG-1's
// lowest bit rate. Lossless codecs decode each packet on its own.
constexpr int64_t kLossyPreroll = 16 * 1152;
// The MP3 decoder's own delay: FFmpeg trims it with the encoder's delay at
// the start and leaves it out of the padding it trims at the end.
constexpr int kMp3DecoderDelay = 529;
constexpr int kMaxId3v2Tags = 4;
// Frames held after a seek until a timestamp places them: more than an Ogg
// page holds in practice.
constexpr int64_t kMaxHeldSeconds = 10;
constexpr size_t kInformationFrameBytes = 256;

int64_t seek_preroll(const AVCodecParameters& parameters) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(parameters.codec_id);
  const bool lossless = descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSLESS) &&
                        !(descriptor->props & AV_CODEC_PROP_LOSSY);
  const int64_t reported = std::max(0, parameters.seek_preroll);
  return lossless ? reported : std::max(kLossyPreroll, reported);
}

void configure_ffmpeg_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(std::getenv("QUORVANE_AUDIO_DEBUG") ? AV_LOG_INFO : AV_LOG_QUIET);
    av_max_alloc(kMaxFfmpegAllocation);
  });
}

}  // namespace

std::vector<std::pair<std::string, std::string>> network_options(const NetworkSettings& settings) {
  std::vector<std::pair<std::string, std::string>> options;
  if (!settings.user_agent.empty()) options.emplace_back("user_agent", settings.user_agent);
  if (!settings.proxy.empty()) {
    std::string proxy = settings.proxy.find("://") == std::string::npos ? "http://" + settings.proxy : settings.proxy;
    if (proxy.size() > 511) proxy.resize(511);
    options.emplace_back("http_proxy", proxy);
  }
  uint32_t timeout_ms = settings.timeout_ms == 0 ? 15000 : settings.timeout_ms;
  options.emplace_back("rw_timeout", std::to_string(uint64_t{timeout_ms} * 1000));
  options.emplace_back("reconnect", "1");
  options.emplace_back("reconnect_streamed", "1");
  options.emplace_back("reconnect_on_network_error", "1");
  options.emplace_back("reconnect_delay_max", "4");
  options.emplace_back("icy", "1");
  if (!settings.ca_file.empty()) {
    options.emplace_back("ca_file", settings.ca_file);
    // FFmpeg does not verify the peer by default: a bundle alone would check nothing.
    options.emplace_back("tls_verify", "1");
  }
  return options;
}

int open_error_code(int result, bool network) {
  if (result == AVERROR_EXIT || result == AVERROR(ETIMEDOUT)) return TONIX_ERROR_TIMEOUT;
  if (result == AVERROR_PROTOCOL_NOT_FOUND) return TONIX_ERROR_PROTOCOL;
  if (result == AVERROR_INVALIDDATA) return TONIX_ERROR_FILEFORM;
  if (result == AVERROR_HTTP_NOT_FOUND || result == AVERROR_HTTP_FORBIDDEN || result == AVERROR_HTTP_UNAUTHORIZED ||
      result == AVERROR(ENOENT)) {
    return TONIX_ERROR_FILEOPEN;
  }
  return network ? TONIX_ERROR_NONET : TONIX_ERROR_FILEOPEN;
}

Result<std::unique_ptr<FfmpegSource>> FfmpegSource::open(SourceRequest request) {
  configure_ffmpeg_once();
  std::unique_ptr<FfmpegSource> source(new (std::nothrow) FfmpegSource());
  if (!source) return fail(TONIX_ERROR_MEM);
  // No other thread sees the source yet: the lock is uncontended.
  quorvane::MutexLock io(source->io_lock_);
  if (int error = source->open_input(request); error != 0) return fail(error);
  if (int error = source->open_decoder(); error != 0) return fail(error);
  if (int error = source->setup_resampler(source->codec_->ch_layout, source->codec_->sample_fmt, source->rate_);
      error != 0) {
    return fail(error);
  }
  source->packet_ = av_packet_alloc();
  source->frame_ = av_frame_alloc();
  if (source->packet_ == nullptr || source->frame_ == nullptr) return fail(TONIX_ERROR_MEM);
  for (unsigned i = 0; i < source->format_->nb_streams; ++i) {
    if (static_cast<int>(i) != source->stream_index_) source->format_->streams[i]->discard = AVDISCARD_ALL;
  }
  source->refresh_snapshot(true);
  return source;
}

int FfmpegSource::open_input(SourceRequest& request) {
  network_ = request.kind == SourceRequest::Kind::kNetwork;
  single_pass_ = request.single_pass;
  format_ = avformat_alloc_context();
  if (format_ == nullptr) return TONIX_ERROR_MEM;
  format_->interrupt_callback.callback = &FfmpegSource::interrupt;
  format_->interrupt_callback.opaque = this;

  if (request.kind == SourceRequest::Kind::kMemory) {
    memory_ = std::move(request.bytes);
    auto* buffer = static_cast<unsigned char*>(av_malloc(kMemoryIoBuffer));
    if (buffer == nullptr) return TONIX_ERROR_MEM;
    memory_io_ = avio_alloc_context(buffer, kMemoryIoBuffer, 0, this, &FfmpegSource::read_memory, nullptr,
                                    &FfmpegSource::seek_memory);
    if (memory_io_ == nullptr) {
      av_free(buffer);
      return TONIX_ERROR_MEM;
    }
    format_->pb = memory_io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  }

  AVDictionary* options = nullptr;
  if (network_) {
    for (const auto& [key, value] : network_options(request.network)) {
      av_dict_set(&options, key.c_str(), value.c_str(), 0);
    }
    uint32_t timeout_ms = request.network.timeout_ms == 0 ? 15000 : request.network.timeout_ms;
    stall_seconds_ = timeout_ms / 1000.0 + 5.0;
    open_deadline_.store(clock_seconds() + stall_seconds_);
  }
  const char* name = request.kind == SourceRequest::Kind::kMemory ? nullptr : request.name.c_str();
  int result = avformat_open_input(&format_, name, nullptr, &options);
  av_dict_free(&options);
  if (result < 0) return open_error_code(result, network_);  // the context is already freed

  if (!single_pass_) format_->flags |= AVFMT_FLAG_GENPTS;
  result = avformat_find_stream_info(format_, nullptr);
  if (result < 0) return open_error_code(result, network_);
  open_deadline_.store(0.0);
  if (format_->bit_rate > 0) bitrate_kbps_ = static_cast<int>(format_->bit_rate / 1000);
  return 0;
}

int FfmpegSource::open_decoder() {
  const AVCodec* decoder = nullptr;
  int index = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (index < 0) return index == AVERROR_DECODER_NOT_FOUND ? TONIX_ERROR_CODEC : TONIX_ERROR_FILEFORM;
  stream_index_ = index;
  AVStream* stream = format_->streams[index];
  codec_ = avcodec_alloc_context3(decoder);
  if (codec_ == nullptr) return TONIX_ERROR_MEM;
  if (avcodec_parameters_to_context(codec_, stream->codecpar) < 0) return TONIX_ERROR_CODEC;
  codec_->pkt_timebase = stream->time_base;
  if (avcodec_open2(codec_, decoder, nullptr) < 0) return TONIX_ERROR_CODEC;
  rate_ = codec_->sample_rate;
  channel_count_ = codec_->ch_layout.nb_channels;
  if (rate_ <= 0 || channel_count_ <= 0) return TONIX_ERROR_FORMAT;
  channel_count_ = std::min(channel_count_, kMaxChannels);

  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    length_ = av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate_});
    length_ = std::max<int64_t>(0, length_ - mp3_trimmed_frames());
  } else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0) {
    length_ = av_rescale(format_->duration, rate_, AV_TIME_BASE);
  }
  preroll_ = seek_preroll(*stream->codecpar);
  return 0;
}

// FFmpeg trims the delay and padding that an MP3's information frame
// declares while decoding, yet counts them in the stream's duration.
int64_t FfmpegSource::mp3_trimmed_frames() {
  const AVStream* stream = format_->streams[stream_index_];
  if (codec_->codec_id != AV_CODEC_ID_MP3 || network_ || stream->start_time == AV_NOPTS_VALUE ||
      stream->start_time <= 0) {
    return 0;
  }
  std::optional<LameTag> tag = read_lame_tag();
  if (!tag) return 0;
  // FFmpeg starts the stream after the delay it read from the same tag.
  const int64_t start = av_rescale_q(stream->start_time, stream->time_base, AVRational{1, rate_});
  if (start != tag->delay + kMp3DecoderDelay) return 0;
  return start + std::max(0, tag->padding - kMp3DecoderDelay);
}

// Reads the information frame behind any ID3v2 tags, then puts the input
// back where the demuxer left it.
std::optional<LameTag> FfmpegSource::read_lame_tag() {
  AVIOContext* io = format_->pb;
  if (io == nullptr || !(io->seekable & AVIO_SEEKABLE_NORMAL)) return std::nullopt;
  const int64_t resume = avio_tell(io);
  if (resume < 0) return std::nullopt;
  int64_t frame_start = 0;
  for (int i = 0; i < kMaxId3v2Tags; ++i) {
    std::array<uint8_t, 10> header{};
    if (avio_seek(io, frame_start, SEEK_SET) < 0 || avio_read(io, header.data(), header.size()) != 10) break;
    const int64_t size = id3v2_tag_size(header);
    if (size == 0) break;
    frame_start += size;
  }
  std::optional<LameTag> tag;
  std::array<uint8_t, kInformationFrameBytes> frame{};
  if (avio_seek(io, frame_start, SEEK_SET) >= 0) {
    const int got = avio_read(io, frame.data(), frame.size());
    if (got > 0) tag = parse_lame_tag({frame.data(), static_cast<size_t>(got)});
  }
  if (avio_seek(io, resume, SEEK_SET) < 0) return std::nullopt;
  return tag;
}

void FfmpegSource::LayoutDeleter::operator()(AVChannelLayout* layout) const {
  av_channel_layout_uninit(layout);
  delete layout;
}

int FfmpegSource::setup_resampler(const AVChannelLayout& input, int format, int rate) {
  swr_free(&resampler_);
  resampler_layout_.reset();
  AVChannelLayout output;
  av_channel_layout_default(&output, channel_count_);
  // swresample only reads the input layout; this FFmpeg does not say so.
  int result = swr_alloc_set_opts2(&resampler_, &output, AV_SAMPLE_FMT_FLT, rate_, const_cast<AVChannelLayout*>(&input),
                                   static_cast<AVSampleFormat>(format), rate, 0, nullptr);
  av_channel_layout_uninit(&output);
  if (result < 0 || resampler_ == nullptr) return TONIX_ERROR_FORMAT;
  // swresample cannot build a mix for an unordered layout of another count
  // (a 10-channel file without a channel mask): keep its first 8 channels.
  if (input.order == AV_CHANNEL_ORDER_UNSPEC && input.nb_channels != channel_count_) {
    std::vector<double> matrix(static_cast<size_t>(channel_count_) * input.nb_channels, 0.0);
    for (int i = 0; i < std::min(channel_count_, input.nb_channels); ++i) {
      matrix[static_cast<size_t>(i) * input.nb_channels + i] = 1.0;
    }
    if (swr_set_matrix(resampler_, matrix.data(), input.nb_channels) < 0) return TONIX_ERROR_FORMAT;
  }
  if (swr_init(resampler_) < 0) return TONIX_ERROR_FORMAT;
  resampler_layout_.reset(new AVChannelLayout{});
  if (av_channel_layout_copy(resampler_layout_.get(), &input) < 0) return TONIX_ERROR_MEM;
  resampler_format_ = format;
  resampler_rate_ = rate;
  // Same layout and rate: swresample neither mixes nor resamples, and float
  // samples pass unchanged.
  AVChannelLayout own;
  av_channel_layout_default(&own, channel_count_);
  resampler_copies_ = (format == AV_SAMPLE_FMT_FLTP || format == AV_SAMPLE_FMT_FLT) && rate == rate_ &&
                      av_channel_layout_compare(&own, &input) == 0;
  av_channel_layout_uninit(&own);
  return 0;
}

// The frame's own layout, format and rate, as swresample must be told them.
bool FfmpegSource::resampler_fits(const AVFrame& frame) const {
  return resampler_ != nullptr && resampler_layout_ != nullptr &&
         av_channel_layout_compare(resampler_layout_.get(), &frame.ch_layout) == 0 &&
         frame.format == resampler_format_ && frame.sample_rate == resampler_rate_;
}

FfmpegSource::~FfmpegSource() {
  abort_.store(true);
  av_packet_free(&packet_);
  avcodec_free_context(&codec_);
  avformat_close_input(&format_);  // leaves a custom I/O context alone
  if (memory_io_ != nullptr) {
    av_freep(&memory_io_->buffer);
    avio_context_free(&memory_io_);
  }
  swr_free(&resampler_);
  av_frame_free(&frame_);
}

int FfmpegSource::interrupt(void* opaque) {
  auto* source = static_cast<FfmpegSource*>(opaque);
  if (source->abort_.load()) return 1;
  double open_deadline = source->open_deadline_.load();
  double stall_deadline = source->stall_deadline_.load();
  if (open_deadline <= 0.0 && stall_deadline <= 0.0) return 0;
  double now = clock_seconds();
  return (open_deadline > 0.0 && now > open_deadline) || (stall_deadline > 0.0 && now > stall_deadline);
}

int FfmpegSource::read_memory(void* opaque, uint8_t* buffer, int size) {
  auto* source = static_cast<FfmpegSource*>(opaque);
  int64_t remaining = static_cast<int64_t>(source->memory_.size()) - source->memory_position_;
  if (remaining <= 0) return AVERROR_EOF;
  int count = static_cast<int>(std::min<int64_t>(remaining, size));
  std::memcpy(buffer, source->memory_.data() + source->memory_position_, static_cast<size_t>(count));
  source->memory_position_ += count;
  return count;
}

int64_t FfmpegSource::seek_memory(void* opaque, int64_t offset, int whence) {
  auto* source = static_cast<FfmpegSource*>(opaque);
  const auto size = static_cast<int64_t>(source->memory_.size());
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return size;
  int64_t target;
  switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = source->memory_position_ + offset; break;
    case SEEK_END: target = size + offset; break;
    default: return -1;
  }
  if (target < 0 || target > size) return -1;
  source->memory_position_ = target;
  return target;
}

int64_t FfmpegSource::read(float* out, int64_t frames, bool* ended) {
  quorvane::MutexLock io(io_lock_);
  *ended = false;
  if (network_) stall_deadline_.store(clock_seconds() + stall_seconds_);
  // What the last read decoded beyond its buffer comes first.
  int64_t delivered = take_pending(out, frames);
  // A decoder that keeps failing without new input has nothing more to give.
  bool failed_without_input = false;
  while (delivered + ready() < frames && !end_.load() && !abort_.load()) {
    int result = avcodec_receive_frame(codec_, frame_);
    if (result == AVERROR(EAGAIN)) {
      if (draining_) {
        if (seek_before_last_stretch()) continue;
        end_.store(true);
        break;
      }
      result = av_read_frame(format_, packet_);
      if (result == AVERROR(EAGAIN)) break;
      if (result < 0) {
        draining_ = true;
        avcodec_send_packet(codec_, nullptr);
        continue;
      }
      if (packet_->stream_index == stream_index_) {
        if (avcodec_send_packet(codec_, packet_) < 0) note_damaged_packet();
        failed_without_input = false;
      }
      av_packet_unref(packet_);
      continue;
    }
    if (result == AVERROR_EOF || (result < 0 && failed_without_input)) {
      if (seek_before_last_stretch()) continue;
      end_.store(true);
      break;
    }
    if (result < 0) {  // a damaged packet: skip it and go on, as ffmpeg does
      failed_without_input = true;
      note_damaged_packet();
      continue;
    }
    failed_without_input = false;
    delivered += convert_frame(out + delivered * channel_count_, frames - delivered);
    av_frame_unref(frame_);
    if (network_) stall_deadline_.store(clock_seconds() + stall_seconds_);
  }
  stall_deadline_.store(0.0);
  if (single_pass_) finish_bypassing_stores();
  refresh_snapshot(false);
  if (end_.load() && seek_target_ >= 0 && !position_placed_) {
    place_by_end();
    drop_before_target();
  }

  delivered += take_pending(out + delivered * channel_count_, frames - delivered);
  *ended = end_.load() && ready() == 0;
  return delivered;
}

int64_t FfmpegSource::take_pending(float* out, int64_t frames) {
  const int64_t count = std::min(ready(), frames);
  if (count > 0) {
    std::memcpy(out, pending_buffer_.data() + pending_read_ * channel_count_,
                static_cast<size_t>(count * channel_count_) * sizeof(float));
    pending_read_ += count;
  }
  if (pending() == 0) pending_frames_ = pending_read_ = 0;  // the next overflow starts at the front
  return count;
}

void FfmpegSource::note_damaged_packet() {
  ++damaged_packets_;
  av_log(codec_, AV_LOG_INFO, "skipped a damaged packet (%lld so far)\n", static_cast<long long>(damaged_packets_));
}

int64_t FfmpegSource::convert_frame(float* out, int64_t room) {
  if (!resampler_fits(*frame_)) {
    // The decoder changed its layout, format or rate; a frame no resampler
    // can be built for is dropped.
    if (frame_->ch_layout.nb_channels <= 0 || frame_->sample_rate <= 0) return 0;
    if (setup_resampler(frame_->ch_layout, frame_->format, frame_->sample_rate) != 0) return 0;
  }
  auto** input = const_cast<const uint8_t**>(frame_->extended_data);
  int announced = swr_get_out_samples(resampler_, frame_->nb_samples);
  if (announced < 0) return 0;
  // Straight into the caller's buffer when the whole frame fits there and
  // nothing decoded earlier must come first; frames held for a seek target
  // stay pending until the target is placed.
  if (seek_target_ < 0 && pending() == 0 && announced <= room) {
    if (resampler_copies_ && announced == frame_->nb_samples) {  // swresample holds nothing back
      const auto** planes = reinterpret_cast<const float**>(input);
      if (frame_->format == AV_SAMPLE_FMT_FLT) {
        std::memcpy(out, planes[0], sizeof(float) * static_cast<size_t>(frame_->nb_samples * channel_count_));
      } else {
        interleave_planes(planes, channel_count_, frame_->nb_samples, out, single_pass_);
      }
      return frame_->nb_samples;
    }
    auto* target = reinterpret_cast<uint8_t*>(out);
    int converted = swr_convert(resampler_, &target, static_cast<int>(std::min<int64_t>(room, INT32_MAX)), input,
                                frame_->nb_samples);
    return std::max(converted, 0);
  }

  if (pending_read_ > 0) {  // drop what was handed out
    std::memmove(pending_buffer_.data(), pending_buffer_.data() + pending_read_ * channel_count_,
                 static_cast<size_t>(pending() * channel_count_) * sizeof(float));
    pending_frames_ -= pending_read_;
    pending_read_ = 0;
  }
  int64_t needed = (pending_frames_ + announced + 32) * channel_count_;
  if (static_cast<int64_t>(pending_buffer_.size()) < needed) {
    try {
      pending_buffer_.resize(static_cast<size_t>(needed));
    } catch (...) {
      return 0;
    }
  }
  auto* tail = reinterpret_cast<uint8_t*>(pending_buffer_.data() + pending_frames_ * channel_count_);
  int pending_room = static_cast<int>(static_cast<int64_t>(pending_buffer_.size()) / channel_count_ - pending_frames_);
  int converted = swr_convert(resampler_, &tail, pending_room, input, frame_->nb_samples);
  if (converted <= 0) return 0;

  pending_frames_ += converted;
  if (seek_target_ < 0) return 0;
  if (!position_placed_) place_by_frame(converted);
  if (position_placed_) drop_before_target();
  return 0;
}

// After a seek the demuxer may guess the timestamps of the stretch it lands
// in (all packets of an Ogg page share its byte position, and inside the
// last page FFmpeg takes the time of a later packet for the page's start).
// So the decode is placed by the first timestamp from another stretch, or
// from the input's end, and the frames held until then are counted back.
void FfmpegSource::place_by_frame(int64_t converted) {
  const int64_t before = pending_frames_ - converted;
  if (frame_->pts != AV_NOPTS_VALUE) {
    const AVStream* stream = format_->streams[stream_index_];
    int64_t pts = frame_->pts;
    if (stream->start_time != AV_NOPTS_VALUE) pts -= stream->start_time;
    const int64_t start = av_rescale_q(pts, stream->time_base, AVRational{1, rate_}) - before;
    if (!first_guess_) first_guess_ = start;
    if (frame_->pkt_pos < 0 || (landing_position_ >= 0 && frame_->pkt_pos != landing_position_)) {
      place(start);
      return;
    }
  }
  if (landing_position_ < 0) landing_position_ = frame_->pkt_pos;
  if (pending_frames_ > kMaxHeldSeconds * rate_) place_by_guess();
}

void FfmpegSource::place_by_guess() { place(first_guess_.value_or(decoded_position_)); }

// At the end of the input the frames held end at the length.
void FfmpegSource::place_by_end() {
  if (length_ >= 0) {
    place(length_ - pending_frames_);
  } else {
    place_by_guess();
  }
}

void FfmpegSource::place(int64_t start) {
  decoded_position_ = start;
  position_placed_ = true;
}

// Drops the pending frames before the seek target; decoded_position_ is the
// position of the first pending frame.
void FfmpegSource::drop_before_target() {
  const int64_t drop = std::clamp<int64_t>(seek_target_ - decoded_position_, 0, pending_frames_);
  if (drop > 0) {
    std::memmove(pending_buffer_.data(), pending_buffer_.data() + drop * channel_count_,
                 static_cast<size_t>((pending_frames_ - drop) * channel_count_) * sizeof(float));
    pending_frames_ -= drop;
    decoded_position_ += drop;
  }
  if (pending_frames_ > 0) seek_target_ = -1;  // reached
}

bool FfmpegSource::seek(int64_t frame) {
  quorvane::MutexLock io(io_lock_);
  if (frame < 0 || single_pass_) return false;
  if (length_ >= 0 && frame > length_) return false;  // nothing lies past the end
  if (!seek_input(frame - preroll_)) return false;
  restart_decode(frame - preroll_);
  seek_target_ = frame;
  reseeked_ = false;
  refresh_snapshot(false);
  return true;
}

// A seek target not yet placed at the input's end means the seek landed in
// the input's last stretch, where FFmpeg guesses timestamps and trims
// nothing: decode once more from before it.
bool FfmpegSource::seek_before_last_stretch() {
  if (seek_target_ < 0 || position_placed_ || length_ < 0 || reseeked_) return false;
  reseeked_ = true;
  const int64_t start = length_ - pending_frames_ - preroll_;
  if (!seek_input(start)) return false;
  restart_decode(start);
  return true;
}

void FfmpegSource::restart_decode(int64_t start) {
  avcodec_flush_buffers(codec_);
  if (resampler_ != nullptr) {
    int buffered = swr_get_out_samples(resampler_, 0);
    if (buffered > 0) swr_drop_output(resampler_, buffered);
  }
  pending_frames_ = 0;
  pending_read_ = 0;
  draining_ = false;
  end_.store(false);
  decoded_position_ = std::max<int64_t>(0, start);  // a guess until a timestamp places the decode
  position_placed_ = false;
  landing_position_ = -1;
  first_guess_.reset();
}

bool FfmpegSource::seek_input(int64_t frame) {
  const AVStream* stream = format_->streams[stream_index_];
  const bool seekable = format_->pb != nullptr && (format_->pb->seekable & AVIO_SEEKABLE_NORMAL);
  // FFmpeg misses some key points (in a FLAC file whose last, short block
  // has been read, every one inside the block before it): step further back.
  int64_t step = std::max(1, rate_ / 2);
  while (frame > 0) {
    int64_t timestamp = av_rescale_q(frame, AVRational{1, rate_}, stream->time_base);
    if (stream->start_time != AV_NOPTS_VALUE) timestamp += stream->start_time;
    if (av_seek_frame(format_, stream_index_, timestamp, AVSEEK_FLAG_BACKWARD) >= 0) return true;
    if (!seekable) return false;
    frame -= step;
    step *= 2;
  }
  // The whole input's start: the stream's first packet may lie before its
  // start time (an MP3's encoder delay), where a stream seek cannot reach.
  return avformat_seek_file(format_, -1, INT64_MIN, 0, INT64_MAX, 0) >= 0;
}

std::string FfmpegSource::build_tag_list() const {
  std::string list;
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = av_dict_get(format_->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    append_tag_item(list, entry->key, entry->value);
  }
  entry = nullptr;
  while ((entry = av_dict_get(format_->streams[stream_index_]->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) !=
         nullptr) {
    append_tag_item(list, entry->key, entry->value);
  }
  for (unsigned i = 0; i < format_->nb_chapters; ++i) {
    const AVChapter* chapter = format_->chapters[i];
    const AVDictionaryEntry* title = av_dict_get(chapter->metadata, "title", nullptr, 0);
    append_chapter_items(list, i + 1, static_cast<double>(chapter->start) * av_q2d(chapter->time_base),
                         title != nullptr ? title->value : nullptr);
  }
  close_tag_list(list);
  return list;
}

void FfmpegSource::refresh_snapshot(bool force) {
  std::string tags;
  bool tags_changed = force || (format_->event_flags & AVFMT_EVENT_FLAG_METADATA_UPDATED);
  if (tags_changed) {
    format_->event_flags &= ~AVFMT_EVENT_FLAG_METADATA_UPDATED;
    tags = build_tag_list();
  }
  AVIOContext* io = format_->pb;
  std::string headers, title;
  bool refresh_icy = false;
  const double now = clock_seconds();
  if (network_ && io != nullptr) {
    uint8_t* value = nullptr;
    if (av_opt_get(io, "icy_metadata_headers", AV_OPT_SEARCH_CHILDREN, &value) >= 0 && value != nullptr) {
      headers = reinterpret_cast<char*>(value);
    }
    av_free(value);
    quorvane::MutexLock guard(snapshot_lock_);
    refresh_icy = force || icy_refreshed_at_ < 0.0 || now - icy_refreshed_at_ >= 1.0;
  }
  if (refresh_icy) {
    uint8_t* value = nullptr;
    if (av_opt_get(io, "icy_metadata_packet", AV_OPT_SEARCH_CHILDREN, &value) >= 0 && value != nullptr) {
      title = reinterpret_cast<char*>(value);
    }
    av_free(value);
  }
  int64_t position = -1, bytes_read = -1, size = -1, buffered = -1;
  if (io != nullptr) {
    position = avio_tell(io);
    bytes_read = io->bytes_read;
    size = avio_size(io);
    if (size < 0) size = -1;  // FFmpeg answers with a negative error code
    buffered = io->buf_end - io->buf_ptr;
  }

  quorvane::MutexLock guard(snapshot_lock_);
  if (tags_changed) tag_list_ = std::move(tags);
  if (!headers.empty()) header_list_ = header_list(headers);
  if (refresh_icy) {
    icy_refreshed_at_ = now;
    if (!title.empty()) icy_title_ = std::move(title);
  }
  has_io_ = io != nullptr;
  io_position_ = position;
  io_bytes_read_ = bytes_read;
  io_size_ = size;
  io_buffered_ = buffered;
}

const char* FfmpegSource::tags(uint32_t type) {
  if (type == TONIX_TAG_META && network_) {
    if (io_lock_.try_lock()) {  // never waits for a read in progress
      refresh_snapshot(false);
      io_lock_.unlock();
    }
  }
  quorvane::MutexLock guard(snapshot_lock_);
  switch (type) {
    case TONIX_TAG_OGG: tags_answer_ = tag_list_; break;
    case TONIX_TAG_HTTP:
    case TONIX_TAG_ICY:
      if (!network_) return nullptr;
      tags_answer_ = header_list_;
      break;
    case TONIX_TAG_META:
      if (!network_) return nullptr;
      if (icy_title_.empty()) return nullptr;
      tags_answer_ = icy_title_;
      return tags_answer_.c_str();
    default: return nullptr;
  }
  return tags_answer_.empty() ? nullptr : tags_answer_.data();
}

int64_t FfmpegSource::file_position(uint32_t mode) const {
  quorvane::MutexLock guard(snapshot_lock_);
  if (!has_io_) return -1;
  switch (mode) {
    case TONIX_FILEPOS_CURRENT: return io_position_;
    case TONIX_FILEPOS_DOWNLOAD: return io_bytes_read_ > 0 ? io_bytes_read_ : io_position_;
    case TONIX_FILEPOS_END:
    case TONIX_FILEPOS_SIZE: return io_size_;
    case TONIX_FILEPOS_START: return 0;
    case TONIX_FILEPOS_CONNECTED: return network_ ? ((end_.load() || abort_.load()) ? 0 : 1) : -1;
    case TONIX_FILEPOS_BUFFER: return io_buffered_;
    default: return -1;
  }
}

}  // namespace qa
