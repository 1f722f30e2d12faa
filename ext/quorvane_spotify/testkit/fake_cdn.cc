/*
 * Serves scripted files to tests over a fake HTTP/1 or HTTP/2 server: each constructor routes
 * every request to answer, which looks up the path without its query string. Per path, a File
 * keeps the bytes, a queue of one-shot scripts, a fallback script, and outage, stall, trickle,
 * pace and delay settings; the setters change them under mutex_, the lock answer holds throughout.
 * answer applies the outage first, then the range response and the script, then body breaking,
 * pacing and the stall gate, and last the head delay, logging how many body bytes each answer lets
 * through.
 */
#include "testkit/fake_cdn.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <utility>

namespace qs::testkit {
namespace {

using quorvane::testing::FakeHttp2Server;
using quorvane::testing::FakeHttpServer;
using quorvane::testing::TestCertificates;
using quorvane::testing::RecordedRequest;
using quorvane::testing::ScriptedResponse;

// Any status not listed gets the reason "Status".
std::string reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Removes every header whose name equals this one exactly; the comparison is case-sensitive.
void drop_header(ScriptedResponse& response, std::string_view name) {
  std::erase_if(response.headers, [name](const auto& header) { return header.first == name; });
}

}  // namespace

// The default CDN is plain HTTP/1, built without certificates.
FakeCdn::FakeCdn() : http1_(std::make_unique<FakeHttpServer>()) {
  http1_->set_handler([this](const RecordedRequest& request) { return answer(request); });
}

// HTTP/2 always gets the certificates; any other protocol gets an HTTP/1 server given the same
// certificates.
FakeCdn::FakeCdn(CdnProtocol protocol, const TestCertificates& certificates) {
  auto handler = [this](const RecordedRequest& request) { return answer(request); };
  if (protocol == CdnProtocol::kHttp2) {
    http2_ = std::make_unique<FakeHttp2Server>(certificates);
    http2_->set_handler(std::move(handler));
  } else {
    http1_ = std::make_unique<FakeHttpServer>(&certificates);
    http1_->set_handler(std::move(handler));
  }
}

// Only one of the two servers exists, so each query goes to whichever was built.
std::string FakeCdn::url(std::string_view path) const { return http2_ ? http2_->url(path) : http1_->url(path); }

std::size_t FakeCdn::peak_in_flight(std::string_view path) const {
  return http2_ ? http2_->peak_in_flight(path) : http1_->peak_in_flight(path);
}

// Valid only for the HTTP/1 form; the assert catches the HTTP/2 form in debug builds.
FakeHttpServer& FakeCdn::server() {
  assert(http1_);
  return *http1_;
}

FakeHttp2Server& FakeCdn::http2_server() {
  assert(http2_);
  return *http2_;
}

// The URL is computed before taking the lock; replacing a file's bytes keeps its scripts and
// settings.
std::string FakeCdn::add_file(std::string path, std::string bytes) {
  std::string address = url(path);
  quorvane::MutexLock lock(mutex_);
  files_[std::move(path)].bytes = std::move(bytes);
  return address;
}

// Scripts queue per path, and each answered request of that path consumes the front one.
void FakeCdn::script(std::string_view path, CdnScript script) {
  quorvane::MutexLock lock(mutex_);
  files_[std::string(path)].scripts.push_back(std::move(script));
}

void FakeCdn::set_default(std::string_view path, CdnScript script) {
  quorvane::MutexLock lock(mutex_);
  // Used for every request that finds the path's script queue empty.
  files_[std::string(path)].fallback = std::move(script);
}

// Clearing outage_began makes the outage's length count from the first request that meets it, not
// from this call.
void FakeCdn::outage(std::string_view path, CdnOutage outage) {
  quorvane::MutexLock lock(mutex_);
  File& file = files_[std::string(path)];
  file.outage = outage;
  file.outage_began.reset();
}

void FakeCdn::stall(std::string_view path, CdnStall stall) {
  quorvane::MutexLock lock(mutex_);
  files_[std::string(path)].stall = std::move(stall);
}

void FakeCdn::trickle(std::string_view path, ScriptedResponse::Trickle trickle) {
  quorvane::MutexLock lock(mutex_);
  files_[std::string(path)].trickle = trickle;
}

void FakeCdn::delay_answers(std::string_view path, std::chrono::milliseconds delay, std::uint32_t answered_first) {
  quorvane::MutexLock lock(mutex_);
  File& file = files_[std::string(path)];
  file.answer_delay = delay;
  file.undelayed_answers = answered_first;
}

// A rate of 0 removes the pacing; a positive rate creates one LinkPace that every later response
// for the path is handed.
void FakeCdn::set_link_rate(std::string_view path, std::uint64_t bytes_per_second, std::size_t piece) {
  quorvane::MutexLock lock(mutex_);
  File& file = files_[std::string(path)];
  file.link.reset();
  file.link_piece = piece;
  if (bytes_per_second > 0) file.link = std::make_shared<quorvane::testing::LinkPace>(bytes_per_second, piece);
}

// Called with mutex_ held. With length 100 ms and answered_first 1: the first request passes, the
// second at t=0 starts the outage, one at t=99 ms is refused and one at t=100 ms is served and
// clears the outage.
bool FakeCdn::in_outage(File& file, std::chrono::steady_clock::time_point at) {
  if (!file.outage) return false;
  if (file.outage->answered_first > 0) {
    --file.outage->answered_first;
    return false;
  }
  if (!file.outage_began) file.outage_began = at;
  if (at - *file.outage_began < file.outage->length) return true;
  file.outage.reset();  // over: served from now on
  return false;
}

std::uint64_t FakeCdn::bytes_written(std::string_view path) {
  quorvane::MutexLock lock(mutex_);
  return files_[std::string(path)].bytes_written->load();
}

std::vector<CdnLogEntry> FakeCdn::log() const {
  quorvane::MutexLock lock(mutex_);
  return log_;
}

std::vector<CdnLogEntry> FakeCdn::log(std::string_view path) const {
  // Filters a copy of the whole log; paths compare exactly and never include a query.
  std::vector<CdnLogEntry> entries = log();
  std::erase_if(entries, [path](const CdnLogEntry& entry) { return entry.path != path; });
  return entries;
}

ScriptedResponse FakeCdn::answer(const RecordedRequest& request) {
  // The query is cut off, so "/a?x=1" looks up "/a".
  const std::string path = request.target.substr(0, request.target.find('?'));
  quorvane::MutexLock lock(mutex_);
  ScriptedResponse response;
  auto found = files_.find(path);
  // Whether the file's outage meets this request, refusing it or breaking its body off.
  const bool in_outage_now = found != files_.end() && in_outage(found->second, request.received_at);
  const bool breaks_bodies =
      in_outage_now && (found->second.outage->cut_bodies_halfway || found->second.outage->stall_bodies_halfway);
  // An unknown path gets 404 and never reaches an outage, a script or the answer delay.
  if (found == files_.end()) {
    response.status = 404;
    response.reason = reason_of(404);
  } else if (in_outage_now && !breaks_bodies) {
    const CdnOutage& outage = *found->second.outage;
    // close_connections takes precedence over silent, and silent over a status answer.
    if (outage.close_connections) {
      response.close_unanswered = true;
      response.status = 0;
    } else if (outage.silent) {
      response.hold_unanswered = true;
      response.status = 0;
    } else {
      response.status = outage.status;
      response.reason = reason_of(outage.status);
      if (outage.retry_after) response.headers.emplace_back("Retry-After", *outage.retry_after);
    }
  } else {
    File& file = found->second;
    // The asked range's first byte; 0 without a Range.
    unsigned long long first = 0;
    if (const std::optional<std::string> range = request.header("Range"))
      (void)std::sscanf(range->c_str(), "bytes=%llu-", &first);
    std::optional<CdnScript> script = file.fallback;
    // A queued script is used once and removed; without one, the fallback applies unchanged to
    // every request.
    if (!file.scripts.empty()) {
      script = std::move(file.scripts.front());
      file.scripts.pop_front();
    }
    if (script && script->whole_file) {
      response.body = file.bytes;
    } else {
      response = FakeHttpServer::range_response(file.bytes, request);
    }
    if (script) {
      // A script status that differs from the range answer replaces it with an empty body and no
      // Content-Range.
      if (!script->whole_file && script->status != response.status) {
        response.status = script->status;
        response.reason = reason_of(script->status);
        response.body.clear();
        drop_header(response, "Content-Range");
      }
      if (script->retry_after) response.headers.emplace_back("Retry-After", *script->retry_after);
      if (script->content_range) {
        drop_header(response, "Content-Range");
        // An empty content_range removes the header; a non-empty one replaces it.
        if (!script->content_range->empty()) response.headers.emplace_back("Content-Range", *script->content_range);
      }
      if (response.status == 206 && script->extra_bytes > 0 && request.header("Range")) {
        // The bytes that follow the asked range in the file.
        const std::size_t after = static_cast<std::size_t>(first) + response.body.size();
        response.body += file.bytes.substr(std::min(after, file.bytes.size()),
                                           static_cast<std::size_t>(script->extra_bytes));
      }
      if (script->body_length && response.body.size() > *script->body_length)
        response.body.resize(static_cast<std::size_t>(*script->body_length));
      response.head_delay = script->head_delay;
      if (script->bytes_per_second > 0) {
        response.piece_size = script->piece;
        // Piece 4096 at 8192 bytes per second gives 500 ms between pieces; the integer division
        // yields 0 once the rate exceeds 1000 times the piece size.
        response.piece_delay = std::chrono::milliseconds(script->piece * 1000 / script->bytes_per_second);
      }
      response.cut_after = script->cut_after;
      response.hold = script->hold;
    }
    // After the larger half: a body of one byte still comes.
    if (breaks_bodies) {
      // (size + 1) / 2 rounds up, so a 5-byte body breaks after 3 bytes; this replaces any
      // cut_after the script set.
      const std::uint64_t half = (response.body.size() + 1) / 2;
      if (found->second.outage->stall_bodies_halfway) {
        response.silent_after = half;
      } else {
        response.cut_after = half;
      }
    }
    // The file's link replaces any piece size the script set.
    if (file.trickle) response.trickle = file.trickle;
    if (file.link) {
      response.link = file.link;
      response.piece_size = file.link_piece;
    }
    response.bytes_written = file.bytes_written;
    // A range whose first byte lies in [from, to) is held on the stall gate, replacing the
    // script's hold.
    if (file.stall && first >= file.stall->from && first < file.stall->to) response.hold = file.stall->gate;
  }
  if (found != files_.end()) {
    File& file = found->second;
    // Outage answers are delayed too; with answered_first 2, the first two answers of the path
    // come without the delay.
    if (file.undelayed_answers > 0) {
      --file.undelayed_answers;
    } else {
      response.head_delay += file.answer_delay;
    }
  }
  // A 1000-byte body with cut_after 300 logs 300; an unset limit counts as no limit.
  const std::uint64_t sent = std::min<std::uint64_t>({response.body.size(), response.cut_after.value_or(UINT64_MAX),
                                                      response.silent_after.value_or(UINT64_MAX)});
  log_.push_back(CdnLogEntry{request.received_at, path, request.header("Range").value_or(""), response.status, sent});
  return response;
}

}  // namespace qs::testkit
