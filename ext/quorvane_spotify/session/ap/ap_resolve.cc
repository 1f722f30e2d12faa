/*
 * Turns the resolve endpoint's JSON answer into three lists of host:port texts, splits those texts
 * into endpoints, and fills the three endpoint queues. parse_resolve_answer checks the shape,
 * parse_endpoints drops entries it cannot use, and apply_answer joins them, adding a fallback set
 * when the answer failed or left a queue empty. Every step handles the kinds in the fixed order
 * accesspoint, dealer, spclient.
 */
#include "session/ap/ap_resolve.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "base/decimal_text.h"
#include "base/json_reader.h"
#include "base/logging.h"
#include "base/parse_error.h"
#include "session/ap/log_targets.h"

namespace qs {
namespace {

// Each name's index here is its index into seen and lists in parse_resolve_answer, so the three
// must stay in step.
constexpr std::array<std::string_view, 3> kKinds = {"accesspoint", "dealer", "spclient"};

// Fails at the first element that is not a string; key only names the field in the message.
Result<std::vector<std::string>> string_list(const JsonNode& value, std::string_view key) {
  if (!value.IsArray()) return fail(json_error(fmt::format("`{}` is not an array of strings", key)));
  std::vector<std::string> list;
  list.reserve(value.Size());
  for (const JsonNode& entry : value.GetArray()) {
    if (!entry.IsString()) return fail(json_error(fmt::format("`{}` is not an array of strings", key)));
    list.emplace_back(json_string_view(entry));
  }
  return list;
}

}  // namespace

Result<ApResolveData> parse_resolve_answer(std::string_view body) {
  JsonDocument answer;
  if (const auto read = read_json(answer, body); !read) return fail(json_error(json_failure_text(read)));
  if (!answer.IsObject()) return fail(json_error("the answer is not an object"));
  // A name given twice makes the answer invalid.
  std::array<int, 3> seen{};
  // Only top-level members are counted, so a nested "dealer" key is ignored. json_member below
  // yields a single member for each name, so duplicates can only be caught by this separate pass.
  for (const auto& member : std::as_const(answer).GetObject()) {
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
      if (json_string_view(member.name) == kKinds[i] && ++seen[i] == 2) {
        return fail(json_error(fmt::format("duplicate field `{}`", kKinds[i])));
      }
    }
  }
  ApResolveData data;
  // The lists are filled in kKinds order, and the first missing or malformed field returns at
  // once, so only that one is reported.
  std::vector<std::string>* lists[] = {&data.accesspoint, &data.dealer, &data.spclient};
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    const JsonNode* found = json_member(answer, kKinds[i]);
    if (found == nullptr) return fail(json_error(fmt::format("missing field `{}`", kKinds[i])));
    *lists[i] = QS_TRY(string_list(*found, kKinds[i]));
  }
  return data;
}

std::deque<ApEndpoint> parse_endpoints(const std::vector<std::string>& entries,
                                       std::optional<std::uint16_t> port_filter) {
  std::deque<ApEndpoint> endpoints;
  for (const std::string& entry : entries) {
    // Splitting at the last colon lets the host keep its own colons: "a:b:7" gives host "a:b" and
    // port 7, and "[::1]:443" gives host "[::1]".
    const std::size_t colon = entry.rfind(':');
    if (colon == std::string::npos) continue;
    // An empty, negative, non-digit or over-range port makes this fail, and the entry is skipped;
    // 65535 is the inclusive limit.
    const auto port = parse_unsigned_decimal(std::string_view(entry).substr(colon + 1), 65535);
    if (!port) continue;
    // With a filter of 443, "a:4070" is dropped even though it parsed.
    if (port_filter && *port != *port_filter) continue;
    endpoints.push_back({entry.substr(0, colon), static_cast<std::uint16_t>(*port)});
  }
  return endpoints;
}

// Matches the whole text exactly; a prefix or a trailing space yields null.
std::deque<ApEndpoint>* ApQueues::find(std::string_view kind) {
  if (kind == "accesspoint") return &accesspoint;
  if (kind == "dealer") return &dealer;
  if (kind == "spclient") return &spclient;
  return nullptr;
}

void apply_answer(ApQueues& queues, const Result<ApResolveData>& answer, const ApResolveData& fallback,
                  std::optional<std::uint16_t> port_filter) {
  // A failed answer acts as three empty lists, so the queues are cleared, not left holding stale
  // entries.
  const ApResolveData empty;
  const ApResolveData& data = answer ? *answer : empty;
  queues.accesspoint = parse_endpoints(data.accesspoint, port_filter);
  queues.dealer = parse_endpoints(data.dealer, port_filter);
  queues.spclient = parse_endpoints(data.spclient, port_filter);
  // Only a successful answer that leaves all three queues non-empty skips the fallback.
  if (answer && !queues.any_empty()) return;

  QS_LOG_WARN(kApResolveLogTarget, "Failed to resolve all access points, using fallbacks");
  if (!answer) QS_LOG_WARN(kApResolveLogTarget, "Resolve access points error: {}", answer.error().text());
  // Fallbacks are appended to every queue, even one the answer filled, so the answer's endpoints
  // stay first; if the port filter also drops every fallback, a queue stays empty.
  for (auto [queue, list] : {std::pair{&queues.accesspoint, &fallback.accesspoint},
                             std::pair{&queues.dealer, &fallback.dealer},
                             std::pair{&queues.spclient, &fallback.spclient}}) {
    for (ApEndpoint& endpoint : parse_endpoints(*list, port_filter)) queue->push_back(std::move(endpoint));
  }
}

}  // namespace qs
