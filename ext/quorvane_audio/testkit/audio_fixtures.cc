/*
 * Builds audio test fixtures. The ffmpeg and lame programs run as child processes, each limited to
 * 60 seconds and counted as a success only on a normal exit with status 0, and turn WAV files into
 * other formats. write_matroska_with_chapters instead remuxes in-process through libavformat into
 * a memory buffer, and writes the file only when every step has succeeded. Seeded random bytes and
 * the process's peak resident memory complete the kit.
 */
#include "audio_fixtures.h"

#include <sys/resource.h>

#include <fstream>
#include <random>

#include "child_process.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace qa::testing {

// The fixed options come first and the caller's arguments follow them. The child's standard error
// is copied into *errors whether or not the run succeeded.
bool run_ffmpeg(const std::vector<std::string>& arguments, std::string* errors) {
  quorvane::testing::ChildOptions options;
  options.argv = {"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  auto result = quorvane::testing::run_child(options, {}, quorvane::testing::Milliseconds(60000));
  if (errors != nullptr) *errors = result.err;
  return result.status.exited && result.status.code == 0;
}

// ffmpeg applies options that come after the input to the output named last, so codec_options
// apply to output.
bool encode(const std::string& wav, const std::string& output, const std::vector<std::string>& codec_options) {
  std::vector<std::string> arguments = {"-i", wav};
  arguments.insert(arguments.end(), codec_options.begin(), codec_options.end());
  arguments.push_back(output);
  return run_ffmpeg(arguments);
}

// lame takes its options, then the input, then the output; its messages are not returned.
bool encode_with_lame(const std::string& wav, const std::string& output, const std::vector<std::string>& options) {
  quorvane::testing::ChildOptions child;
  child.argv = {"/usr/bin/lame", "--quiet"};
  child.argv.insert(child.argv.end(), options.begin(), options.end());
  child.argv.push_back(wav);
  child.argv.push_back(output);
  auto result = quorvane::testing::run_child(child, {}, quorvane::testing::Milliseconds(60000));
  return result.status.exited && result.status.code == 0;
}

namespace {

// The AVIO write callback appends every byte to the vector passed as opaque and reports all size
// bytes as written.
int append_output(void* opaque, uint8_t* buffer, int size) {  // FFmpeg 5.1 passes a non-const buffer
  auto* bytes = static_cast<std::vector<uint8_t>*>(opaque);
  bytes->insert(bytes->end(), buffer, buffer + size);
  return size;
}

}  // namespace

// Remuxed here rather than by the ffmpeg program, which adds ENCODER items
// of its own; the output is not seekable, so the muxer adds no DURATION item.
bool write_matroska_with_chapters(const std::string& wav, const std::string& output, const std::string& title,
                                  const std::vector<int64_t>& chapter_starts_ms, int64_t end_ms) {
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, wav.c_str(), nullptr, nullptr) < 0) return false;
  std::vector<uint8_t> bytes;
  AVFormatContext* muxer = nullptr;
  AVIOContext* io = nullptr;
  AVPacket* packet = av_packet_alloc();
  bool ok = avformat_find_stream_info(input, nullptr) >= 0 &&
            avformat_alloc_output_context2(&muxer, nullptr, "matroska", nullptr) >= 0;
  if (ok) {
    AVStream* stream = avformat_new_stream(muxer, nullptr);
    ok = stream != nullptr && avcodec_parameters_copy(stream->codecpar, input->streams[0]->codecpar) >= 0;
    if (ok) {
      // Clearing the WAV container's codec tag lets the Matroska muxer pick its own.
      stream->codecpar->codec_tag = 0;
      stream->time_base = input->streams[0]->time_base;
    }
    // Asks the muxer for output that does not vary with library build details.
    muxer->flags |= AVFMT_FLAG_BITEXACT;
    av_dict_set(&muxer->metadata, "title", title.c_str(), 0);
    // Chapter ids count from 1 in a millisecond time base, and each chapter ends where the next
    // begins. Starts {0, 5000} with end_ms 9000 give [0, 5000) and [5000, 9000).
    for (size_t i = 0; ok && i < chapter_starts_ms.size(); ++i) {
      auto* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
      chapter->id = static_cast<int64_t>(i + 1);
      chapter->time_base = AVRational{1, 1000};
      chapter->start = chapter_starts_ms[i];
      chapter->end = i + 1 < chapter_starts_ms.size() ? chapter_starts_ms[i + 1] : end_ms;
      ok = av_dynarray_add_nofree(&muxer->chapters, reinterpret_cast<int*>(&muxer->nb_chapters), chapter) >= 0;
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(65536));
    // Only a write callback is given, so the output is not seekable. The 65536-byte buffer belongs
    // to io and is freed through io->buffer below, because avio_context_free does not free it.
    io = avio_alloc_context(buffer, 65536, 1, &bytes, nullptr, &append_output, nullptr);
    muxer->pb = io;
    ok = ok && io != nullptr && avformat_write_header(muxer, nullptr) >= 0;
    // avformat_write_header may change the stream's time base, so each packet is rescaled from the
    // input's time base to the one the muxer settled on. Packets are written to the single output
    // stream.
    while (ok && av_read_frame(input, packet) >= 0) {
      av_packet_rescale_ts(packet, input->streams[0]->time_base, muxer->streams[0]->time_base);
      packet->stream_index = 0;
      ok = av_interleaved_write_frame(muxer, packet) >= 0;
      av_packet_unref(packet);
    }
    ok = ok && av_write_trailer(muxer) >= 0;
    // Flushing pushes the bytes still buffered in io through append_output before io is freed.
    if (io != nullptr) avio_flush(io);
  }
  av_packet_free(&packet);
  if (io != nullptr) {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
  avformat_free_context(muxer);
  avformat_close_input(&input);
  // The output file is created only after the whole remux succeeded, and the result reflects the
  // stream state after the write.
  if (!ok) return false;
  std::ofstream file(output, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

bool write_two_stream_matroska(const std::string& first_wav, const std::string& second_wav,
                               const std::string& output) {
  // Both inputs are encoded as FLAC; the first stream's disposition is cleared and the second's is
  // set to default.
  return run_ffmpeg({"-i", first_wav, "-i", second_wav, "-map", "0:a", "-map", "1:a", "-c:a", "flac",
                     "-disposition:a:0", "0", "-disposition:a:1", "default", output});
}

// Each byte is the low 8 bits of one mt19937 draw, so the same seed always gives the same bytes.
std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

int64_t peak_resident_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is taken as kilobytes and turned into bytes.
  return int64_t{usage.ru_maxrss} * 1024;
}

}  // namespace qa::testing
