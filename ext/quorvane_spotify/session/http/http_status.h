// HTTP statuses as errors of the session's HTTP client.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace qs {

// The standard reason phrase of a status ("Not Found"); empty when it has none.
std::string_view http_reason_phrase(std::uint16_t status);

// The kind that an unaccepted status converts to (404 NotFound, 503
// Unavailable, 429 ResourceExhausted, ..., Unknown for the rest).
ErrorKind http_status_error_kind(std::uint16_t status);

// HttpClientError::StatusCode: "Response status code: 404 Not Found", with
// "<unknown status code>" for a status without a phrase; diagnostic
// StatusCode(404).
Error http_status_error(std::uint16_t status);

}  // namespace qs
