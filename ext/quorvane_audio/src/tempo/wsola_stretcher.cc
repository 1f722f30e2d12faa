#include "src/tempo/wsola_stretcher.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <functional>
#include <numbers>

namespace qa {

namespace {

// The loops below go over runs of kRun values (then over the rest) through
// pointers that alias nothing: GCC vectorises the loop over a run at -O2 and,
// having unrolled it, the loop over the runs at -O3, in registers both ways.
// (Runs copied through a local array, as these loops once were, go through
// the stack at -O3.)
constexpr int64_t kRun = 8;

// The mono value of each frame: the mean of the two channels, or the one.
void mono_values(const float* __restrict frames, int channels, int64_t count, float* __restrict out) {
  if (channels == 1) {
    std::copy(frames, frames + count, out);
    return;
  }
  int64_t i = 0;
  for (; i + kRun <= count; i += kRun) {
    for (int64_t k = 0; k < kRun; ++k) out[i + k] = (frames[2 * (i + k)] + frames[2 * (i + k) + 1]) * 0.5f;
  }
  for (; i < count; ++i) out[i] = (frames[2 * i] + frames[2 * i + 1]) * 0.5f;
}

// out = in x gain + add, value by value (`add` may be null: nothing added).
void multiply_add(const float* __restrict in, const float* __restrict gain, const float* __restrict add,
                  float* __restrict out, int64_t count) {
  int64_t i = 0;
  if (add != nullptr) {
    for (; i + kRun <= count; i += kRun) {
      for (int64_t k = 0; k < kRun; ++k) out[i + k] = in[i + k] * gain[i + k] + add[i + k];
    }
    for (; i < count; ++i) out[i] = in[i] * gain[i] + add[i];
  } else {
    for (; i + kRun <= count; i += kRun) {
      for (int64_t k = 0; k < kRun; ++k) out[i + k] = in[i + k] * gain[i + k];
    }
    for (; i < count; ++i) out[i] = in[i] * gain[i];
  }
}

}  // namespace

WsolaSizes WsolaSizes::for_rate(int rate) {
  const int r = std::max(rate, 8000);
  return {r / 25 / 2 * 2, r / 50, r * 12 / 1000};
}

WsolaStretcher::WsolaStretcher(int rate, int channels)
    : channels_(channels),
      sizes_(WsolaSizes::for_rate(rate)),
      window_(static_cast<size_t>(sizes_.window * channels)),
      overlap_(static_cast<size_t>(sizes_.overlap * channels), 0.0f),
      reference_(static_cast<size_t>(sizes_.overlap), 0.0f),
      input_(channels),
      search_mono_(static_cast<size_t>(2 * sizes_.search + sizes_.overlap + 1)),
      coarse_search_(sizes_.overlap, sizes_.search),
      fine_search_(sizes_.overlap) {
  for (int i = 0; i < sizes_.window; ++i) {
    const auto value = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / sizes_.window));
    std::fill_n(window_.begin() + i * channels, channels, value);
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
      if (pull.frames == 0) return;
      continue;
    }
    if (!step(stretch, source, output)) return;
  }
}

bool WsolaStretcher::step(double stretch, FrameSource& source, FrameBuffer& output) {
  const int64_t n = sizes_.window;
  const int64_t l = sizes_.overlap;
  const int64_t s = sizes_.search;

  // i. Drop input that no later window can reach.
  const int64_t drop = static_cast<int64_t>(std::floor(read_position_)) - s - 1;
  if (drop > 0) {
    const int64_t dropped = std::min(drop, input_.held());
    input_.drop_front(dropped);
    read_position_ -= static_cast<double>(dropped);
  }
  const int64_t q = read_position_ < 0 ? 0 : static_cast<int64_t>(std::floor(read_position_));

  // ii. Top the input up.
  if (!source_ended_) {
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
  const int64_t samples = l * channels_;
  if (first_segment_) {
    std::transform(input_.frame(u), input_.frame(u + l), overlap_.begin(), out, std::plus<float>());
  } else {
    multiply_add(input_.frame(u), window_.data(), overlap_.data(), out, samples);
  }
  output.commit(l);

  // vi. Keep the falling half for the next step, and its shape to match.
  multiply_add(input_.frame(u + l), window_.data() + samples, nullptr, overlap_.data(), samples);
  mono_values(input_.frame(u + l), channels_, l, reference_.data());

  // vii.
  first_segment_ = false;
  read_position_ += static_cast<double>(l) * std::max(0.05, stretch);
  return true;
}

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
        if (q + i < held) value += input_.frame(q + i)[ch] * window_[static_cast<size_t>(i * channels_ + ch)];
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
  read_position_ = static_cast<double>(held);
  finished_ = true;
}

int64_t WsolaStretcher::choose_offset(int64_t q) {
  const int64_t lo = std::max<int64_t>(0, q - sizes_.search);
  const int64_t hi = std::max(lo, std::min(q + sizes_.search, input_.held() - sizes_.window));
  // Each candidate frame is read by many offsets: take its mono value once.
  const int64_t span = hi - lo + sizes_.overlap;
  assert(static_cast<size_t>(span) <= search_mono_.size());  // hi - lo <= 2 S
  float* values = search_mono_.data();
  mono_values(input_.frame(lo), channels_, span, values);

  const int64_t coarse = lo + coarse_search_.best_offset(values, hi - lo, reference_.data());
  // The fine pass: at most 7 offsets around the coarse choice.
  const int64_t first = std::max(lo, coarse - 3);
  const int64_t last = std::min(coarse + 3, hi);
  return first + fine_search_.best_offset(values + (first - lo), last - first + 1, reference_.data());
}

}  // namespace qa
