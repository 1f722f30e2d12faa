/*
 * Decodes a media file with FFmpeg into one interleaved vector of float samples, along with the
 * audio stream's sample rate, channel count, bit rate and container title, and also reads a file's
 * raw bytes. decode_file opens the demuxer, picks the best audio stream, sends its packets to the
 * decoder, and hands each decoded frame to append_frame, which converts it. When any step fails,
 * the result keeps opened false and holds whatever was gathered up to that point.
 */
#include "tests/mp3_probe.h"

#include <fstream>
#include <iterator>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qa::testing {
namespace {

// Writes the frame out interleaved. Planar formats are read from extended_data[c][i] and packed
// formats from data[0][i * channels + c]. 16-bit values are divided by 32768, so -32768 becomes
// -1.0. Any other format pushes 0.0 for every sample, which keeps the sample count right.
void append_frame(const AVFrame& frame, DecodedFile& out) {
  const int channels = frame.ch_layout.nb_channels;
  for (int i = 0; i < frame.nb_samples; ++i) {
    for (int c = 0; c < channels; ++c) {
      float value = 0.0f;
      if (frame.format == AV_SAMPLE_FMT_FLTP) {
        value = reinterpret_cast<const float*>(frame.extended_data[c])[i];
      } else if (frame.format == AV_SAMPLE_FMT_S16P) {
        value = reinterpret_cast<const int16_t*>(frame.extended_data[c])[i] / 32768.0f;
      } else if (frame.format == AV_SAMPLE_FMT_FLT) {
        value = reinterpret_cast<const float*>(frame.data[0])[i * channels + c];
      } else if (frame.format == AV_SAMPLE_FMT_S16) {
        value = reinterpret_cast<const int16_t*>(frame.data[0])[i * channels + c] / 32768.0f;
      }
      out.samples.push_back(value);
    }
  }
}

}  // namespace

DecodedFile decode_file(const std::filesystem::path& path) {
  DecodedFile out;
  // Only errors are logged while decoding.
  av_log_set_level(AV_LOG_ERROR);
  AVFormatContext* format = nullptr;
  // Returns before anything is allocated, so there is nothing to free on this path.
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return out;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int stream = -1;
  if (avformat_find_stream_info(format, nullptr) >= 0) {
    stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  }
  if (stream >= 0) {
    const AVCodecParameters* parameters = format->streams[stream]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    codec = avcodec_alloc_context3(decoder);
    // avcodec_alloc_context3 accepts a null decoder, so this check also covers a codec FFmpeg
    // cannot decode.
    if (decoder != nullptr && codec != nullptr && avcodec_parameters_to_context(codec, parameters) >= 0 &&
        avcodec_open2(codec, decoder, nullptr) >= 0) {
      out.opened = true;
      out.bit_rate = parameters->bit_rate;
      out.sample_rate = parameters->sample_rate;
      out.channels = parameters->ch_layout.nb_channels;
      if (const AVDictionaryEntry* title = av_dict_get(format->metadata, "title", nullptr, 0)) out.title = title->value;
      // Packets from other streams are skipped. Every packet is unreferenced so the same packet
      // object can be reused.
      while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(codec, packet) >= 0) {
          while (avcodec_receive_frame(codec, frame) >= 0) append_frame(*frame, out);
        }
        av_packet_unref(packet);
      }
      // A null packet tells the decoder to flush, and the loop that follows drains the frames it
      // still holds.
      avcodec_send_packet(codec, nullptr);
      while (avcodec_receive_frame(codec, frame) >= 0) append_frame(*frame, out);
    }
  }
  // FFmpeg's free and close calls accept null, so this one cleanup serves every path.
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  avformat_close_input(&format);
  return out;
}

// A file that cannot be opened gives an empty vector.
std::vector<unsigned char> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace qa::testing
