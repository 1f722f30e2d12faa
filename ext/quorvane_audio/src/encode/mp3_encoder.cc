/*
 * Drives LAME for one output file. open configures the encoder and writes the version 2 tag at the
 * start of the file. Frames then arrive in one of two ways: through encode from a caller, or
 * through tap into a ring that run_thread drains 4096 frames at a time. finish stops the thread,
 * flushes LAME, appends the version 1 tag, writes the information frame and closes everything.
 * LAME calls and file writes happen under lock_, and close_locked is the only place where the file
 * and the LAME state are released.
 */
#include "src/encode/mp3_encoder.h"

#include <lame/lame.h>

#include <algorithm>

#include "platform/utf8_file.h"

namespace qa {
namespace {

constexpr int64_t kThreadChunkFrames = 4096;
constexpr int kFlushBytes = 7200;
constexpr int kMaxId3v2Bytes = 16384;

void apply_tags(lame_t lame, const EncodeOptions& options) {
  if (options.add_id3v2) id3tag_add_v2(lame);
  if (options.title) id3tag_set_title(lame, options.title->c_str());
  if (options.artist) id3tag_set_artist(lame, options.artist->c_str());
  if (options.album) id3tag_set_album(lame, options.album->c_str());
  if (options.year) id3tag_set_year(lame, options.year->c_str());
  if (options.comment) id3tag_set_comment(lame, options.comment->c_str());
  if (options.track) id3tag_set_track(lame, options.track->c_str());
  if (options.genre) id3tag_set_genre(lame, options.genre->c_str());
}

}  // namespace

Result<std::shared_ptr<Mp3Encoder>> Mp3Encoder::open(const Format& format, const EncodeOptions& options,
                                                     const std::string& file_name) {
  // The constructor is private, so std::make_shared cannot be used here.
  std::shared_ptr<Mp3Encoder> encoder(new Mp3Encoder(format));
  // No other thread sees the encoder yet; the lock is for the analysis.
  quorvane::MutexLock guard(encoder->lock_);
  lame_t lame = lame_init();
  // On any early return the shared pointer destroys the encoder, and its destructor runs
  // close_locked on whatever lame_ and file_ were already set.
  if (lame == nullptr) return fail(TONIX_ERROR_MEM);
  encoder->lame_ = lame;

  // Formats wider than two channels are encoded from their first two samples per frame (see
  // encode_locked).
  const int lame_channels = std::min(format.channel_count, 2);
  lame_set_in_samplerate(lame, format.rate);
  lame_set_num_channels(lame, lame_channels);
  lame_set_mode(lame, lame_channels == 1 ? MONO : JOINT_STEREO);
  lame_set_VBR(lame, vbr_off);
  // Constant bitrate of 128 kbps unless -b supplied a value.
  lame_set_brate(lame, options.bitrate_kbps.value_or(128));
  lame_set_quality(lame, 5);
  // The engine writes both tags itself: version 2 now, version 1 at the end.
  lame_set_write_id3tag_automatic(lame, 0);
  id3tag_init(lame);
  apply_tags(lame, options);
  if (lame_init_params(lame) < 0) return fail(TONIX_ERROR_FORMAT);

  // Read access too: the information frame is written back over the first frame.
  encoder->file_ = open_utf8_file(file_name, "w+b");
  if (encoder->file_ == nullptr) return fail(TONIX_ERROR_CREATE);

  unsigned char tag[kMaxId3v2Bytes];
  size_t tag_bytes = lame_get_id3v2_tag(lame, tag, sizeof tag);
  // A size above 16384 bytes is not written, so an oversized tag is left out of the file.
  if (tag_bytes >= 1 && tag_bytes <= sizeof tag) {
    if (std::fwrite(tag, 1, tag_bytes, encoder->file_) != tag_bytes) return fail(TONIX_ERROR_CREATE);
  }
  return encoder;
}

// A running thread is stopped first; it drains the ring before leaving. The file is then closed
// without flushing, so only finish completes it.
Mp3Encoder::~Mp3Encoder() {
  if (thread_.joinable()) {
    stop_.store(true);
    wake_.signal();
    thread_.join();
  }
  quorvane::MutexLock guard(lock_);
  close_locked();
}

void Mp3Encoder::close_locked() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (lame_ != nullptr) lame_close(lame_);
  lame_ = nullptr;
}

bool Mp3Encoder::start_thread() {
  // Five seconds of frames at the stream rate; for example, 48000 Hz makes a ring of 240000
  // frames.
  ring_ = FloatRing::create(int64_t{format_.rate} * 5, format_.channel_count);
  if (!ring_) return false;
  try {
    // A thread that cannot be created is reported as false instead of letting the exception
    // escape.
    thread_ = std::thread([this] { run_thread(); });
  } catch (...) {
    return false;
  }
  return true;
}

void Mp3Encoder::tap(const float* samples, int64_t frames) noexcept {
  // Inside the mix lock on the device thread: no lock, no allocation, no
  // wake-up (the thread looks every 50 ms). What does not fit is dropped.
  if (ring_) ring_->write(samples, frames);
}

void Mp3Encoder::run_thread() {
  std::vector<float> scratch;
  try {
    // If this buffer cannot be allocated, the thread exits at once.
    scratch.resize(static_cast<size_t>(kThreadChunkFrames * format_.channel_count));
  } catch (...) {
    return;
  }
  for (;;) {
    // stop_ is checked only when the ring is empty, so after a stop the thread keeps encoding
    // until the ring is drained. Otherwise it waits up to 50 ms or until signalled.
    int64_t got = ring_->read(scratch.data(), kThreadChunkFrames);
    if (got > 0) {
      (void)encode(scratch.data(), got);  // failures lose these frames, unreported
    } else if (stop_.load()) {
      return;
    } else {
      wake_.wait(50);
    }
  }
}

Status Mp3Encoder::encode(const float* samples, int64_t frames) {
  quorvane::MutexLock guard(lock_);
  return encode_locked(samples, frames);
}

Status Mp3Encoder::encode_locked(const float* samples, int64_t frames) {
  if (lame_ == nullptr || file_ == nullptr) return fail(TONIX_ERROR_HANDLE);
  if (frames <= 0) return {};
  // The output bound is frames + frames/4 + 7200 bytes; 4096 frames need 4096 + 1024 + 7200 =
  // 12320. Both buffers only ever grow.
  const size_t needed = static_cast<size_t>(frames + frames / 4 + kFlushBytes);
  const int channels = format_.channel_count;
  try {
    if (output_.size() < needed) output_.resize(needed);
    if (channels > 2 && stereo_.size() < static_cast<size_t>(frames * 2)) stereo_.resize(static_cast<size_t>(frames * 2));
  } catch (...) {
    return fail(TONIX_ERROR_MEM);
  }
  const int count = static_cast<int>(frames);
  // LAME takes an int capacity, so the buffer size is capped at INT32_MAX.
  const int capacity = static_cast<int>(std::min<size_t>(output_.size(), INT32_MAX));
  int produced;
  if (channels == 1) {
    // Mono passes the same buffer as both the left and the right input.
    produced = lame_encode_buffer_ieee_float(lame_, samples, samples, count, output_.data(), capacity);
  } else if (channels == 2) {
    produced = lame_encode_buffer_interleaved_ieee_float(lame_, samples, count, output_.data(), capacity);
  } else {
    // Only the first two samples of each wider frame are copied; the remaining channels are not
    // encoded.
    for (int64_t i = 0; i < frames; ++i) {
      stereo_[static_cast<size_t>(2 * i)] = samples[i * channels];
      stereo_[static_cast<size_t>(2 * i + 1)] = samples[i * channels + 1];
    }
    produced = lame_encode_buffer_interleaved_ieee_float(lame_, stereo_.data(), count, output_.data(), capacity);
  }
  if (produced < 0) return fail(TONIX_ERROR_CREATE);
  if (produced > 0 && std::fwrite(output_.data(), 1, static_cast<size_t>(produced), file_) != static_cast<size_t>(produced)) {
    return fail(TONIX_ERROR_CREATE);
  }
  return {};
}

void Mp3Encoder::finish() noexcept {
  // A second or concurrent call waits for the first one and then returns at once, because
  // finished_ is already true.
  quorvane::MutexLock once(finish_lock_);
  if (finished_) return;
  finished_ = true;
  if (thread_.joinable()) {
    // The thread encodes what is left in the ring before it leaves.
    stop_.store(true);
    wake_.signal();
    thread_.join();
  }
  quorvane::MutexLock guard(lock_);
  if (lame_ != nullptr && file_ != nullptr) {
    unsigned char buffer[kFlushBytes];
    int flushed = lame_encode_flush(lame_, buffer, sizeof buffer);
    if (flushed > 0) std::fwrite(buffer, 1, static_cast<size_t>(flushed), file_);
    size_t tag_bytes = lame_get_id3v1_tag(lame_, buffer, sizeof buffer);
    if (tag_bytes >= 1 && tag_bytes <= sizeof buffer) std::fwrite(buffer, 1, tag_bytes, file_);
    // Runs before close_locked because it needs the file still open.
    lame_mp3_tags_fid(lame_, file_);
  }
  // After this both pointers are null, so any later encode fails with TONIX_ERROR_HANDLE.
  close_locked();
}

}  // namespace qa
