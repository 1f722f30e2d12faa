// The audio fetch's settings, errors and the reader's command to its task.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "playback/fetch/range_set.h"

namespace qs {

// Built once for the process by `get`; a streamed file keeps its own copy, so
// tests may shorten the waits of one file.
struct AudioFetchParams {
  // Time to first byte while none has been measured.
  std::chrono::nanoseconds initial_ping_estimate = std::chrono::milliseconds(500);
  // Upper bound of every measured time to first byte.
  std::chrono::nanoseconds maximum_ping = std::chrono::milliseconds(1500);
  // In stream mode a read asks for this much more playing time.
  std::chrono::nanoseconds playback_read_ahead = std::chrono::seconds(5);
  // One wait of a reader for downloaded bytes.
  std::chrono::nanoseconds download_timeout = std::chrono::seconds(8);
  // How long opening a file waits for the first answer of one URL, from that
  // URL's first request: no try of the URL goes out after it, and every try's
  // wait ends there.
  std::chrono::nanoseconds first_response_timeout = std::chrono::seconds(10);
  // A try of the open is silent without its head after three times the
  // link's time from a request going out to its head, at least
  // `hedge_delay`: learnt from what the link does in the open, from the
  // CDN's measured time to first byte until then (link_times.h); its
  // connection's set-up has such a limit of its own. The next try goes out
  // beside a silent one, and the first answer wins (first_range.h).
  std::chrono::nanoseconds hedge_delay = std::chrono::seconds(1);
  // A try of a range request of the download is silent without its head
  // after three times the link's time to first byte, at least
  // `head_silence`, the limit learnt from what the link does now
  // (link_times.h); its connection's set-up has such a limit of its own.
  // A body that brings no byte for `body_silence`, or fewer than
  // `body_floor` bytes within one, is silent: it is dropped as a broken one,
  // well before the reader's wait runs out. While a reader waits, a body is
  // as slow as silent below the file's byte rate divided by
  // `slowest_body_share` too: it cannot feed the reader, and the next URL
  // may. A throttled link (16 KiB pieces 2 s apart at 8 KiB/s) sends well
  // within all three, and a trickle of a byte every few seconds within none.
  std::chrono::nanoseconds head_silence = std::chrono::seconds(1);
  std::chrono::nanoseconds body_silence = std::chrono::seconds(3);
  std::uint64_t body_floor = 1024;
  std::uint64_t slowest_body_share = 8;
  // Length of a file's first request and least length of any request: what
  // a reader waits on is asked at this length from where it is wanted.
  std::uint64_t minimum_request_size = 65536;
  // The read-ahead asks about a second at the measured rate, at most this
  // much playing time at the file's rate (or the least request size): it is
  // sized to the listener, whatever one burst of the link made of a sample.
  std::chrono::nanoseconds stream_request_time = std::chrono::seconds(3);
  // Lower bound of every throughput sample, bytes per second.
  std::uint64_t minimum_throughput = 8192;
  // Prefetch threshold in units of ping time x bytes per second.
  float prefetch_factor = 4.0f;
  // A URL whose request failed may be asked again only after this wait,
  // doubled after each further failure of it in a row, up to the maximum, so
  // a server that refuses everything is not asked in a tight loop; another
  // URL of the file's list may be asked meanwhile. Nothing gives the download
  // up: a reader that gets no byte for `download_timeout` ends it. A wait
  // that would carry past twice the time to first byte (at least
  // `last_try_lead`) before a waiting reader's limit ends there instead, and
  // the last tries after that point come at once or `last_try_lead` before
  // the limit (request_failures.h), so an outage a little shorter than the
  // reader's wait is still ridden out.
  std::chrono::nanoseconds retry_delay = std::chrono::milliseconds(100);
  std::chrono::nanoseconds maximum_retry_delay = std::chrono::seconds(2);
  // While nobody listens (no reader waits, and none plays the file: a paused
  // track, a file opened ahead), the back-off doubles on up to this wait
  // instead, so a dead URL costs a few requests a minute, not one every few
  // seconds; once someone listens the cap above holds again at once.
  std::chrono::nanoseconds idle_retry_delay = std::chrono::seconds(30);
  std::chrono::nanoseconds last_try_lead = std::chrono::milliseconds(250);
  // A 429 waits at least this floor, or what the service asks for when
  // longer, even when it asks for none: at most one request a second then.
  std::chrono::nanoseconds rate_limit_floor = std::chrono::seconds(1);

  static const AudioFetchParams& get();
};

// The failures of the fetch, each an Error of its own kind.
enum class AudioFetchError { kChannel, kHeader, kNoData, kOutput, kStatusCode, kWaitTimeout };

// Every variant but kStatusCode.
Error audio_fetch_error(AudioFetchError error);
// kStatusCode: "invalid status code 404 Not Found", diagnostic StatusCode(404).
Error audio_fetch_status_error(std::uint16_t status);
// "404 Not Found", "599 <unknown status code>".
std::string http_status_text(std::uint16_t status);

// The reader side's one request: make these bytes present. A reader waits
// on them (a read, a watch or a blocking fetch that found them missing), or
// they are asked ahead of it.
struct FetchCommand {
  ByteRange range;
  bool waited_on = false;
};

// Seconds as a 32-bit float, whole seconds plus the fraction, as the
// estimates are computed.
float seconds_f32(std::chrono::nanoseconds duration);
// A float byte count as an unsigned count: negative (and NaN) gives 0, too
// large the largest value. A plain cast of such values is undefined.
std::uint64_t saturating_u64(float value);

}  // namespace qs
