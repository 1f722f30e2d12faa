// A file, memory block or network address decoded through FFmpeg into
// interleaved 32-bit float frames at the source's own rate (at most 8
// channels).
//
// Threads: open, read and seek run on one thread at a time (the owner's
// channel lock serialises them; io_lock_ guards the FFmpeg contexts and the
// decoding state). length(), tags(), file_position() and the bit rate come
// from any thread and never wait for a read in progress: the reading thread
// refreshes a snapshot of them, guarded by snapshot_lock_. abort() may be
// called from any thread to make a blocked read give up.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/mutex.h"
#include "src/core/errors.h"

struct AVChannelLayout;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct SwrContext;

namespace qa {

struct LameTag;

// Settings of a network open, taken from the option tables by the caller.
struct NetworkSettings {
  std::string user_agent;
  std::string proxy;
  std::string ca_file;
  uint32_t timeout_ms = 15000;  // open and socket time-out
};

struct SourceRequest {
  enum class Kind { kFile, kMemory, kNetwork };
  Kind kind = Kind::kFile;
  std::string name;              // file name or address (UTF-8)
  std::vector<uint8_t> bytes;    // the engine's own copy, for kMemory
  NetworkSettings network;
  // Read once from the start to the end into a large buffer, never sought
  // (a sample's decode): the demuxer fills in no missing timestamps (only
  // placing a seek uses them, and they cost a look-ahead over the packets),
  // and the output's stores bypass the cache where they can.
  bool single_pass = false;
};

// The FFmpeg options dictionary of a network open, in the order given.
std::vector<std::pair<std::string, std::string>> network_options(const NetworkSettings& settings);

// Maps FFmpeg's open result to the engine's error code.
int open_error_code(int ffmpeg_result, bool network);

class FfmpegSource {
 public:
  // The opened source, or the engine's error code.
  static Result<std::unique_ptr<FfmpegSource>> open(SourceRequest request);
  ~FfmpegSource();
  FfmpegSource(const FfmpegSource&) = delete;
  FfmpegSource& operator=(const FfmpegSource&) = delete;

  int rate() const { return rate_; }
  int channel_count() const { return channel_count_; }
  // The container's bit rate in kbit/s, 0 when it reports none.
  int bitrate_kbps() const { return bitrate_kbps_; }

  // Up to `frames` frames into `out`; *ended once nothing more will come.
  // Damaged packets are skipped; only the input's end ends the stream.
  int64_t read(float* out, int64_t frames, bool* ended);
  // Frame-exact: the next read starts at `frame` with the samples a read
  // from the start has there. False (for a frame past the end, an input
  // that cannot seek there, or a single-pass source) leaves the source as it was.
  bool seek(int64_t frame);
  // Frames a read from the start yields (the encoder's delay and padding
  // left out), or -1 when unknown.
  int64_t length() const { return length_; }
  // Packets skipped as damaged so far; the reading thread's count.
  int64_t damaged_packets() const { return damaged_packets_; }
  // Engine-owned text valid until the next tags() call, or null (types of the interface).
  const char* tags(uint32_t type);
  int64_t file_position(uint32_t mode) const;
  // Makes a blocked or future read give up; the source then reports its end.
  void abort() { abort_.store(true); }

 private:
  FfmpegSource() = default;
  int open_input(SourceRequest& request) QUORVANE_REQUIRES(io_lock_);
  int open_decoder() QUORVANE_REQUIRES(io_lock_);
  int64_t mp3_trimmed_frames() QUORVANE_REQUIRES(io_lock_);
  std::optional<LameTag> read_lame_tag() QUORVANE_REQUIRES(io_lock_);
  // Moves the demuxer to a key point at or before `frame` (the input's start
  // when `frame` is not positive).
  bool seek_input(int64_t frame) QUORVANE_REQUIRES(io_lock_);
  bool seek_before_last_stretch() QUORVANE_REQUIRES(io_lock_);
  // Empties the decoder and the pending frames after the demuxer moved to `start`.
  void restart_decode(int64_t start) QUORVANE_REQUIRES(io_lock_);
  void note_damaged_packet() QUORVANE_REQUIRES(io_lock_);
  // (Re)builds the resampler for input of this layout, format and rate; the
  // output stays the source's channel count and rate.
  int setup_resampler(const AVChannelLayout& layout, int format, int rate) QUORVANE_REQUIRES(io_lock_);
  bool resampler_fits(const AVFrame& frame) const QUORVANE_REQUIRES(io_lock_);
  static int interrupt(void* opaque);
  static int read_memory(void* opaque, uint8_t* buffer, int size);
  static int64_t seek_memory(void* opaque, int64_t offset, int whence);
  // Converts the decoded frame: into `out` (room for `room` frames) when it
  // fits there, else into the pending buffer. Returns the frames put in `out`.
  int64_t convert_frame(float* out, int64_t room) QUORVANE_REQUIRES(io_lock_);
  // Hands out up to `frames` ready frames from the pending buffer.
  int64_t take_pending(float* out, int64_t frames) QUORVANE_REQUIRES(io_lock_);
  void place_by_frame(int64_t converted) QUORVANE_REQUIRES(io_lock_);
  void place_by_guess() QUORVANE_REQUIRES(io_lock_);
  void place_by_end() QUORVANE_REQUIRES(io_lock_);
  void place(int64_t start) QUORVANE_REQUIRES(io_lock_);
  void drop_before_target() QUORVANE_REQUIRES(io_lock_);
  int64_t pending() const QUORVANE_REQUIRES(io_lock_) { return pending_frames_ - pending_read_; }
  // Frames a read may hand out: none while a seek target is pending.
  int64_t ready() const QUORVANE_REQUIRES(io_lock_) { return seek_target_ >= 0 ? 0 : pending(); }
  void refresh_snapshot(bool force) QUORVANE_REQUIRES(io_lock_);
  std::string build_tag_list() const QUORVANE_REQUIRES(io_lock_);

  // Fixed once open; read from any thread.
  int rate_ = 0;
  int channel_count_ = 0;
  int bitrate_kbps_ = 0;
  int64_t length_ = -1;
  bool network_ = false;
  bool single_pass_ = false;

  // Held by open, read and seek while they use the FFmpeg contexts; a tag
  // request only tries it, to refresh the title without waiting for a read.
  // Under the owner's lock (lock_order.h).
  quorvane::Mutex io_lock_;
  AVFormatContext* format_ QUORVANE_GUARDED_BY(io_lock_) = nullptr;
  AVCodecContext* codec_ QUORVANE_GUARDED_BY(io_lock_) = nullptr;
  SwrContext* resampler_ QUORVANE_GUARDED_BY(io_lock_) = nullptr;
  // The input the resampler was built for: a decoder may change its layout,
  // format or rate between frames (a channel count change mid-stream).
  struct LayoutDeleter {
    void operator()(AVChannelLayout* layout) const;
  };
  std::unique_ptr<AVChannelLayout, LayoutDeleter> resampler_layout_ QUORVANE_GUARDED_BY(io_lock_);
  int resampler_format_ QUORVANE_GUARDED_BY(io_lock_) = -1;
  int resampler_rate_ QUORVANE_GUARDED_BY(io_lock_) = 0;
  // The decoder's frames are float in the output's layout and rate, so
  // conversion only interleaves them (done without swresample).
  bool resampler_copies_ QUORVANE_GUARDED_BY(io_lock_) = false;
  AVPacket* packet_ QUORVANE_GUARDED_BY(io_lock_) = nullptr;
  AVFrame* frame_ QUORVANE_GUARDED_BY(io_lock_) = nullptr;
  AVIOContext* memory_io_ QUORVANE_GUARDED_BY(io_lock_) = nullptr;
  int stream_index_ QUORVANE_GUARDED_BY(io_lock_) = -1;
  int64_t preroll_ QUORVANE_GUARDED_BY(io_lock_) = 0;  // frames decoded and dropped before a seek target

  // Decoded frames not yet handed out: the overflow of the last read, or
  // frames held while a seek target is pending.
  std::vector<float> pending_buffer_ QUORVANE_GUARDED_BY(io_lock_);
  int64_t pending_frames_ QUORVANE_GUARDED_BY(io_lock_) = 0;
  int64_t pending_read_ QUORVANE_GUARDED_BY(io_lock_) = 0;
  // While a seek target is pending: the position of the first pending frame
  // (a guess until the decode is placed), the byte position of the packets
  // the seek landed in, and the start the first timestamp suggested.
  int64_t seek_target_ QUORVANE_GUARDED_BY(io_lock_) = -1;
  int64_t decoded_position_ QUORVANE_GUARDED_BY(io_lock_) = 0;
  bool position_placed_ QUORVANE_GUARDED_BY(io_lock_) = false;
  int64_t landing_position_ QUORVANE_GUARDED_BY(io_lock_) = -1;
  std::optional<int64_t> first_guess_ QUORVANE_GUARDED_BY(io_lock_);
  bool reseeked_ QUORVANE_GUARDED_BY(io_lock_) = false;  // the seek has gone back before the input's last stretch
  bool draining_ QUORVANE_GUARDED_BY(io_lock_) = false;
  double stall_seconds_ QUORVANE_GUARDED_BY(io_lock_) = 0.0;
  // Written under io_lock_; damaged_packets() reads it on the reading thread.
  int64_t damaged_packets_ = 0;
  // The memory copy and its read position, used by FFmpeg's I/O callbacks
  // (read_memory, seek_memory), which run inside open, read and seek.
  std::vector<uint8_t> memory_;
  int64_t memory_position_ = 0;

  std::atomic<bool> end_{false};
  std::atomic<bool> abort_{false};
  // Read by the interrupt callback on the reading thread. The open deadline
  // bounds the open; after it, a network read gives up once no audio has
  // come for the time-out plus 5 s (reconnects to a server that keeps
  // closing would otherwise go on without end).
  std::atomic<double> open_deadline_{0.0};
  std::atomic<double> stall_deadline_{0.0};

  // What other threads see of the stream; taken inside io_lock_.
  mutable quorvane::Mutex snapshot_lock_ QUORVANE_ACQUIRED_AFTER(io_lock_);
  std::string tag_list_ QUORVANE_GUARDED_BY(snapshot_lock_);
  std::string header_list_ QUORVANE_GUARDED_BY(snapshot_lock_);
  std::string icy_title_ QUORVANE_GUARDED_BY(snapshot_lock_);
  double icy_refreshed_at_ QUORVANE_GUARDED_BY(snapshot_lock_) = -1.0;
  int64_t io_position_ QUORVANE_GUARDED_BY(snapshot_lock_) = -1;
  int64_t io_bytes_read_ QUORVANE_GUARDED_BY(snapshot_lock_) = -1;
  int64_t io_size_ QUORVANE_GUARDED_BY(snapshot_lock_) = -1;
  int64_t io_buffered_ QUORVANE_GUARDED_BY(snapshot_lock_) = -1;
  bool has_io_ QUORVANE_GUARDED_BY(snapshot_lock_) = false;
  std::string tags_answer_ QUORVANE_GUARDED_BY(snapshot_lock_);  // what the last tags() call handed out
};

}  // namespace qa
