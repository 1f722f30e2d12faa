/*
 * Stretches interleaved audio in time by overlap-add. Before the first window, with a stretch of
 * 1, fill pulls the source straight into the output; otherwise it repeats step. step buffers input
 * in input_, picks an offset near read_position_ by a coarse then a fine search against
 * reference_, cross-fades with overlap_ and advances read_position_. Once the source has ended and
 * less than a window remains, finish flushes the rest. reset restores the constructor's state and
 * keeps the buffers.
 */
#include "wsola_stretcher.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>

namespace qa {

// The window is always even and exactly twice the overlap, because floor(floor(r/25)/2) equals
// floor(r/50); rates under 8000 count as 8000. At 44100 this gives window 1764, overlap 882 and
// search 529 (44100 × 12 / 1000, rounded down).
WsolaSizes WsolaSizes::for_rate(int rate) {
  const int r = std::max(rate, 8000);
  return {r / 25 / 2 * 2, r / 50, r * 12 / 1000};
}

WsolaStretcher::WsolaStretcher(int rate, int channels)
    : channels_(channels),
      sizes_(WsolaSizes::for_rate(rate)),
      window_(static_cast<size_t>(sizes_.window)),
      overlap_(static_cast<size_t>(sizes_.overlap * channels), 0.0f),
      reference_(static_cast<size_t>(sizes_.overlap), 0.0f),
      input_(channels),
      search_mono_(static_cast<size_t>(2 * sizes_.search + sizes_.overlap + 1)),
      coarse_search_(sizes_.overlap, sizes_.search),
      fine_search_(sizes_.overlap) {
  // A periodic Hann curve over N frames. Because N = 2L, w[i] + w[i + L] = 1 for every i, so a
  // window's rising half and the previous window's falling half sum to unit gain in the
  // cross-fade.
  for (int i = 0; i < sizes_.window; ++i) {
    window_[static_cast<size_t>(i)] =
        static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / sizes_.window));
  }
}

void WsolaStretcher::reset() {
  first_segment_ = true;
  read_position_ = 0;
  input_.clear();
  source_ended_ = false;
  finished_ = false;
  std::fill(overlap_.begin(), overlap_.end(), 0.0f);
}

void WsolaStretcher::fill(double stretch, FrameSource& source, FrameBuffer& output, int64_t wanted) {
  while (output.held() < wanted && !finished_) {
    // Pass-through never touches input_ and leaves first_segment_ set, so a later change of
    // stretch starts overlap-add from an empty buffer at read position 0. The 1e-6 tolerance lets
    // a stretch such as 1.0000001 count as 1.
    if (first_segment_ && std::fabs(stretch - 1) < 1e-6) {
      const int64_t missing = wanted - output.held();
      float* tail = output.tail(missing);
      if (tail == nullptr) return;
      FrameSource::Pull pull = source.pull(tail, missing);
      output.commit(pull.frames);
      if (pull.gone) finished_ = true;
      if (pull.ended) {
        // Nothing more will come: finish, so the end is reported.
        if (pull.frames == 0) finished_ = true;
        source_ended_ = true;
      }
      // A zero-frame pull that has not ended means the source has nothing now, so control returns
      // to the caller. An ended pull that still carried frames loops once more, and the empty pull
      // that follows finishes the stretch.
      if (pull.frames == 0) return;
      continue;
    }
    // step returns false when it cannot go on yet, and that ends this call.
    if (!step(stretch, source, output)) return;
  }
}

bool WsolaStretcher::step(double stretch, FrameSource& source, FrameBuffer& output) {
  const int64_t n = sizes_.window;
  const int64_t l = sizes_.overlap;
  const int64_t s = sizes_.search;

  // i. Drop input that no later window can reach.
  const int64_t drop = static_cast<int64_t>(std::floor(read_position_)) - s - 1;
  // Frames before floor(read position) − S − 1 lie below every candidate offset, so they are
  // dropped and read_position_ shifts down by the same count. With read position 1000.4 and S =
  // 529, 470 frames are dropped and the read position becomes 530.4.
  if (drop > 0) {
    const int64_t dropped = std::min(drop, input_.held());
    input_.drop_front(dropped);
    read_position_ -= static_cast<double>(dropped);
  }
  const int64_t q = read_position_ < 0 ? 0 : static_cast<int64_t>(std::floor(read_position_));

  // ii. Top the input up.
  if (!source_ended_) {
    // Asks for enough frames to hold a full window at the furthest offset q + S, plus one. With N
    // = 1764, q = 530 and S = 529, the buffer is topped up to 2824 frames.
    const int64_t missing = n + q + s + 1 - input_.held();
    if (missing > 0) {
      float* tail = input_.tail(missing);
      if (tail == nullptr) return false;
      FrameSource::Pull pull = source.pull(tail, missing);
      input_.commit(pull.frames);
      if (pull.ended || pull.gone) source_ended_ = true;
    }
  }

  // iii. Not enough input: wait, or flush what is left.
  const int64_t held = input_.held();
  // When the full search range is not yet held, it waits while the source may still deliver. Once
  // the source has ended, it goes on with the narrower range that choose_offset clamps to, and
  // flushes only when not even one window from q remains.
  if (held < n + s + q) {
    if (!source_ended_) return false;
    if (held < n + q) {
      finish(q, output);
      return true;
    }
  }

  // iv. The offset that continues the previous window best.
  const int64_t u = first_segment_ ? q : choose_offset(q);

  // v. Cross-fade L frames into the output.
  float* out = output.tail(l);
  if (out == nullptr) return false;
  for (int64_t i = 0; i < l; ++i) {
    // The first window has no previous half to fade with (overlap_ is all zero), so its first L
    // frames go out at full gain.
    const float gain = first_segment_ ? 1.0f : window_[static_cast<size_t>(i)];
    const float* in = input_.frame(u + i);
    for (int ch = 0; ch < channels_; ++ch) {
      out[i * channels_ + ch] = in[ch] * gain + overlap_[static_cast<size_t>(i * channels_ + ch)];
    }
  }
  output.commit(l);

  // vi. Keep the falling half for the next step, and its shape to match.
  for (int64_t j = 0; j < l; ++j) {
    const float* in = input_.frame(u + l + j);
    const float gain = window_[static_cast<size_t>(l + j)];
    for (int ch = 0; ch < channels_; ++ch) overlap_[static_cast<size_t>(j * channels_ + ch)] = in[ch] * gain;
    // reference_ keeps the unwindowed mono frames that follow this window's first half. The next
    // step's search compares each candidate start against it.
    reference_[static_cast<size_t>(j)] = mono(u + l + j);
  }

  // vii.
  first_segment_ = false;
  // Each step advances by L × stretch input frames per L output frames; for example, 1323 frames
  // at stretch 1.5 with L = 882. The 0.05 floor keeps the read position moving by at least 0.05 L
  // even for a zero or negative stretch.
  read_position_ += static_cast<double>(l) * std::max(0.05, stretch);
  return true;
}

// Unless this is still the first window, the stored falling half is cross-faded with the rising
// half of the frames left at q, where frames past the end count as silence. Any input beyond that
// is then copied unwindowed. With 300 frames left and L = 882, the cross-fade emits 882 frames and
// nothing is copied.
void WsolaStretcher::finish(int64_t q, FrameBuffer& output) {
  const int64_t l = sizes_.overlap;
  const int64_t held = input_.held();
  int64_t rest = q;
  if (!first_segment_) {
    float* out = output.tail(l);
    if (out == nullptr) return;
    for (int64_t i = 0; i < l; ++i) {
      for (int ch = 0; ch < channels_; ++ch) {
        float value = overlap_[static_cast<size_t>(i * channels_ + ch)];
        if (q + i < held) value += input_.frame(q + i)[ch] * window_[static_cast<size_t>(i)];
        out[i * channels_ + ch] = value;
      }
    }
    output.commit(l);
    rest = q + l;
  }
  if (rest < held) {
    float* out = output.tail(held - rest);
    if (out == nullptr) return;
    std::copy(input_.frame(rest), input_.frame(held), out);
    output.commit(held - rest);
  }
  // Setting finished_ stops fill from calling step again.
  read_position_ = static_cast<double>(held);
  finished_ = true;
}

float WsolaStretcher::mono(int64_t input_frame) const {
  const float* frame = input_.frame(input_frame);
  return channels_ == 1 ? frame[0] : (frame[0] + frame[1]) * 0.5f;
}

int64_t WsolaStretcher::choose_offset(int64_t q) {
  const int64_t lo = std::max<int64_t>(0, q - sizes_.search);
  // Candidate offsets run from q − S to q + S, clipped so that each leaves a whole window inside
  // input_. hi never falls below lo, so there is always at least one candidate.
  const int64_t hi = std::max(lo, std::min(q + sizes_.search, input_.held() - sizes_.window));
  // Each candidate frame is read by many offsets: take its mono value once.
  const int64_t span = hi - lo + sizes_.overlap;
  assert(static_cast<size_t>(span) <= search_mono_.size());  // hi - lo <= 2 S
  float* values = search_mono_.data();
  // Stereo frames are averaged the same way mono() does for reference_, so the values and the
  // reference are comparable.
  if (channels_ == 2) {
    const float* frames = input_.frame(lo);
    for (int64_t i = 0; i < span; ++i) values[i] = (frames[2 * i] + frames[2 * i + 1]) * 0.5f;
  } else {
    std::copy(input_.frame(lo), input_.frame(lo + span), values);
  }

  const int64_t coarse = lo + coarse_search_.best_offset(values, hi - lo, reference_.data());
  // The fine pass: at most 7 offsets around the coarse choice.
  const int64_t first = std::max(lo, coarse - 3);
  // The fine pass checks offsets from coarse − 3 to coarse + 3, clipped to [lo, hi]. For example,
  // a coarse choice of lo + 1 leaves the five offsets lo to lo + 4.
  const int64_t last = std::min(coarse + 3, hi);
  return first + fine_search_.best_offset(values + (first - lo), last - first + 1, reference_.data());
}

}  // namespace qa
