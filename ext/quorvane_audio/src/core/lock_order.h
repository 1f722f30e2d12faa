// The order of the engine's locks, outermost first: a thread holding one of
// them takes only locks further down the list.
//
//   recorder_lock                 recording's device, capture and session (recorder.h)
//   devices_lock                  the device slots, contexts and lists (devices.h)
//   Channel::lock                 a channel's source; a mixer's or tempo channel's
//                                 before its source channel's (channel.h)
//   FfmpegSource::io_lock_        the FFmpeg contexts of a stream being read
//   FfmpegSource::snapshot_lock_  what other threads see of that stream (ffmpeg_source.h)
//   Channel::effects_lock         a decoding channel's effects while its reader
//                                 runs them (effect_chain.h)
//   NullDevice::lock_             a null device's timer; held around its callbacks
//   mix_lock                      every device's playing list, each channel's effects
//                                 and encoder; the mix callback only tries it
//   Mp3Encoder::finish_lock_      an encoder's one finish
//   Mp3Encoder::lock_             an encoder's LAME state and file (mp3_encoder.h)
//   handle_lock                   the handle table (handle_table.h); innermost
//
// Leaves, taken with any of these held and holding none: WakeEvent's lock
// (sync.h) and the options' text lock (options.cc).
//
// The engine-wide locks are declared here, each after the one above it; a
// lock inside an object marks its place against its neighbours where it is
// declared. Clang checks the marks (-Wthread-safety-beta).
#pragma once

#include "common/mutex.h"

namespace qa {

inline quorvane::Mutex recorder_lock{quorvane::Mutex::kNeverDestroyed};
inline quorvane::Mutex devices_lock QUORVANE_ACQUIRED_AFTER(recorder_lock){quorvane::Mutex::kNeverDestroyed};
inline quorvane::Mutex mix_lock QUORVANE_ACQUIRED_AFTER(devices_lock){quorvane::Mutex::kNeverDestroyed};
inline quorvane::Mutex handle_lock QUORVANE_ACQUIRED_AFTER(mix_lock){quorvane::Mutex::kNeverDestroyed};

}  // namespace qa
