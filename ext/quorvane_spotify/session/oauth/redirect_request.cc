#include "session/oauth/redirect_request.h"

namespace qs::oauth {
namespace {

bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

// Skips each run of white space, counts tokens and returns the second as a view into `line`, so
// leading blanks and tabs are allowed. Fewer than two tokens give nullopt, as for "GET" or "GET
// \r\n".
std::optional<std::string_view> request_target(std::string_view line) {
  int token = 0;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && is_white_space(line[at])) ++at;
    if (at == line.size()) break;
    const std::size_t start = at;
    while (at < line.size() && !is_white_space(line[at])) ++at;
    if (++token == 2) return line.substr(start, at - start);
  }
  return std::nullopt;
}

Result<RedirectParameters> code_from_request_line(std::string_view line) {
  const std::optional<std::string_view> target = request_target(line);
  if (!target) return fail(oauth_error(OAuthError::Kind::kListenerParseFailed));
  // The prefix turns an origin-form target such as "/login?..." into a full URL the parser
  // accepts.
  return extract_code("http://localhost" + std::string(*target));
}

}  // namespace qs::oauth
