/*
 * Decodes a whole file with libavformat and libavcodec: opens it, picks the best audio stream,
 * then feeds that stream's packets to the decoder and collects every frame as interleaved stereo
 * float. At the end, a null packet drains the decoder's last frames. Any failure on the way, or a
 * frame in another layout, answers an empty FileDecode. as_delivered scales samples by the tone
 * track's gain.
 */
#include "file_decode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cmath>
#include <memory>

#include "fake_world/tone_file.h"

namespace qs::e2e {
namespace {

// These deleters let every early return free the contexts. The unique_ptrs go in reverse order of
// declaration: frame, packet, codec, then format.
struct FormatCloser {
  void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct CodecFreer {
  void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// Appends a decoded frame's samples, interleaved; false for a layout other
// than stereo float.
bool append_frame(const AVFrame& frame, FileDecode& decode) {
  // Only two channels are taken; mono or surround fails the whole decode.
  if (frame.ch_layout.nb_channels != 2) return false;
  const auto count = static_cast<std::size_t>(frame.nb_samples);
  // Planar frames keep one plane per channel, so they are interleaved here, left then right.
  if (frame.format == AV_SAMPLE_FMT_FLTP) {
    const auto* left = reinterpret_cast<const float*>(frame.extended_data[0]);
    const auto* right = reinterpret_cast<const float*>(frame.extended_data[1]);
    for (std::size_t i = 0; i < count; ++i) {
      decode.samples.push_back(left[i]);
      decode.samples.push_back(right[i]);
    }
  } else if (frame.format == AV_SAMPLE_FMT_FLT) {
    const auto* both = reinterpret_cast<const float*>(frame.extended_data[0]);
    decode.samples.insert(decode.samples.end(), both, both + 2 * count);
  } else {
    return false;
  }
  // Keeps the most sample frames that any single decoded frame held.
  decode.largest_packet = std::max<std::int64_t>(decode.largest_packet, frame.nb_samples);
  return true;
}

}  // namespace

FileDecode decode_file(const std::string& path) {
  // Sets the level for the whole process, not only for this decode.
  av_log_set_level(AV_LOG_ERROR);  // the decoder's notes on the stream's first packet are expected
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) != 0) return {};
  const std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return {};
  const AVCodec* decoder = nullptr;
  const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (stream < 0) return {};
  const std::unique_ptr<AVCodecContext, CodecFreer> codec(avcodec_alloc_context3(decoder));
  if (!codec || avcodec_parameters_to_context(codec.get(), format->streams[stream]->codecpar) < 0 ||
      avcodec_open2(codec.get(), decoder, nullptr) < 0) {
    return {};
  }
  const std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  const std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  FileDecode decode;
  // Takes each frame that is ready and unrefs it before the check, so the one AVFrame can be
  // reused.
  const auto take_frames = [&] {
    while (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
      const bool stereo_float = append_frame(*frame, decode);
      av_frame_unref(frame.get());
      if (!stereo_float) return false;
    }
    return true;
  };
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    // A packet of another stream, or one the decoder rejects, is skipped and not treated as a
    // failure.
    const bool ours = packet->stream_index == stream && avcodec_send_packet(codec.get(), packet.get()) == 0;
    av_packet_unref(packet.get());
    if (ours && !take_frames()) return {};
  }
  // The null packet puts the decoder into draining, so frames it still holds come out.
  avcodec_send_packet(codec.get(), nullptr);
  if (!take_frames()) return {};
  return decode;
}

std::vector<float> as_delivered(const std::vector<float>& decoded) {
  // For -6 dB the factor is 10^(-0.3), about 0.501, so a sample of 0.5 is delivered as about
  // 0.2506.
  const double factor = std::pow(10.0, static_cast<double>(world::kTrackGainDb) / 20.0);
  std::vector<float> delivered;
  delivered.reserve(decoded.size());
  for (const float sample : decoded) delivered.push_back(static_cast<float>(static_cast<double>(sample) * factor));
  return delivered;
}

}  // namespace qs::e2e
