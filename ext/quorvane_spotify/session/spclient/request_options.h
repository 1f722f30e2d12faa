// The per-request choices of a service API request.
#pragma once

#include <optional>
#include <string>

namespace qs {

struct RequestOptions {
  // Appends "product=0" and "country=" with the session's country code.
  bool metrics = true;
  // Appends "salt=" and a random unsigned 32-bit number.
  bool salt = true;
  // In place of the kept API access point ("https://host:port").
  std::optional<std::string> base_url;
};

inline const RequestOptions NO_METRICS_AND_SALT{false, false, std::nullopt};

}  // namespace qs
