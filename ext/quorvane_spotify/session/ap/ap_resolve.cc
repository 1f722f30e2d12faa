#include "session/ap/ap_resolve.h"

#include <array>
#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/decimal_text.h"
#include "base/logging.h"
#include "base/parse_error.h"

namespace qs {
namespace {

constexpr std::string_view kApResolveTarget = "brackmoor_core::apresolve";
constexpr std::array<std::string_view, 3> kKinds = {"accesspoint", "dealer", "spclient"};

Result<std::vector<std::string>> string_list(const nlohmann::json& value, std::string_view key) {
  if (!value.is_array()) return fail(json_error(fmt::format("`{}` is not an array of strings", key)));
  std::vector<std::string> list;
  list.reserve(value.size());
  for (const auto& entry : value) {
    if (!entry.is_string()) return fail(json_error(fmt::format("`{}` is not an array of strings", key)));
    list.push_back(entry.get<std::string>());
  }
  return list;
}

}  // namespace

Result<ApResolveData> parse_resolve_answer(std::string_view body) {
  // nlohmann keeps the last of two equal keys without a word; the answer is
  // invalid then, so the parse watches the top-level keys itself.
  std::array<int, 3> seen{};
  std::optional<std::string> duplicate;
  const auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (depth == 1 && event == nlohmann::json::parse_event_t::key) {
      for (std::size_t i = 0; i < kKinds.size(); ++i) {
        if (parsed == kKinds[i] && ++seen[i] == 2 && !duplicate) duplicate = kKinds[i];
      }
    }
    return true;
  };
  nlohmann::json answer;
  try {
    answer = nlohmann::json::parse(body.begin(), body.end(), watch);
  } catch (const std::exception& failure) {
    return fail(json_error(failure));
  }
  if (duplicate) return fail(json_error(fmt::format("duplicate field `{}`", *duplicate)));
  if (!answer.is_object()) return fail(json_error("the answer is not an object"));
  ApResolveData data;
  std::vector<std::string>* lists[] = {&data.accesspoint, &data.dealer, &data.spclient};
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    const auto found = answer.find(kKinds[i]);
    if (found == answer.end()) return fail(json_error(fmt::format("missing field `{}`", kKinds[i])));
    *lists[i] = QS_TRY(string_list(*found, kKinds[i]));
  }
  return data;
}

std::deque<ApEndpoint> parse_endpoints(const std::vector<std::string>& entries,
                                       std::optional<std::uint16_t> port_filter) {
  std::deque<ApEndpoint> endpoints;
  for (const std::string& entry : entries) {
    const std::size_t colon = entry.rfind(':');
    if (colon == std::string::npos) continue;
    const auto port = parse_unsigned_decimal(std::string_view(entry).substr(colon + 1), 65535);
    if (!port) continue;
    if (port_filter && *port != *port_filter) continue;
    endpoints.push_back({entry.substr(0, colon), static_cast<std::uint16_t>(*port)});
  }
  return endpoints;
}

std::deque<ApEndpoint>* ApQueues::find(std::string_view kind) {
  if (kind == "accesspoint") return &accesspoint;
  if (kind == "dealer") return &dealer;
  if (kind == "spclient") return &spclient;
  return nullptr;
}

void apply_answer(ApQueues& queues, const Result<ApResolveData>& answer, const ApResolveData& fallback,
                  std::optional<std::uint16_t> port_filter) {
  const ApResolveData empty;
  const ApResolveData& data = answer ? *answer : empty;
  queues.accesspoint = parse_endpoints(data.accesspoint, port_filter);
  queues.dealer = parse_endpoints(data.dealer, port_filter);
  queues.spclient = parse_endpoints(data.spclient, port_filter);
  if (answer && !queues.any_empty()) return;

  QS_LOG_WARN(kApResolveTarget, "Failed to resolve all access points, using fallbacks");
  if (!answer) QS_LOG_WARN(kApResolveTarget, "Resolve access points error: {}", answer.error().text());
  for (auto [queue, list] : {std::pair{&queues.accesspoint, &fallback.accesspoint},
                             std::pair{&queues.dealer, &fallback.dealer},
                             std::pair{&queues.spclient, &fallback.spclient}}) {
    for (ApEndpoint& endpoint : parse_endpoints(*list, port_filter)) queue->push_back(std::move(endpoint));
  }
}

}  // namespace qs
