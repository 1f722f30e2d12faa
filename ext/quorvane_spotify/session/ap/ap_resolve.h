// The pure side of access-point resolution: the resolve endpoint's answer,
// "host:port" texts made endpoints, and the three queues an answer (or its
// failure) leaves behind.
//
// The answer is a JSON object with the keys "accesspoint", "dealer" and
// "spclient", each an array of "host:port" strings; all three are required,
// each at most once, other keys are ignored.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qs {

struct ApEndpoint {
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const ApEndpoint&) const = default;
};

struct ApResolveData {
  std::vector<std::string> accesspoint;
  std::vector<std::string> dealer;
  std::vector<std::string> spclient;
};

// FailedPrecondition (a JSON error) for anything but the shape above.
Result<ApResolveData> parse_resolve_answer(std::string_view body);

// Each "host:port" split at its last colon; entries without a colon, with a
// port that is not a decimal 0..65535 (a leading '+' is allowed), or with a
// port other than `port_filter` are dropped. The host is taken unchanged.
std::deque<ApEndpoint> parse_endpoints(const std::vector<std::string>& entries,
                                       std::optional<std::uint16_t> port_filter);

struct ApQueues {
  std::deque<ApEndpoint> accesspoint;
  std::deque<ApEndpoint> dealer;
  std::deque<ApEndpoint> spclient;

  bool any_empty() const { return accesspoint.empty() || dealer.empty() || spclient.empty(); }
  // The queue of "accesspoint", "dealer" or "spclient" (the whole text), else null.
  std::deque<ApEndpoint>* find(std::string_view kind);
};

// Replaces `queues` with the answer's endpoints. When the answer failed or
// left a queue empty, logs why and appends the fallback endpoints to every
// queue.
void apply_answer(ApQueues& queues, const Result<ApResolveData>& answer, const ApResolveData& fallback,
                  std::optional<std::uint16_t> port_filter);

}  // namespace qs
