/*
 * Parses an HTTP/1.x response head byte by byte with a Cursor over the input. Each stage returns a
 * Step: monostate to go on, Partial when the bytes run out, or an error; the first stage that
 * returns anything else ends the parse. Only the status and reason are kept; header names and
 * values are checked and dropped, and the head's size is the cursor's final position.
 */
#include "session/ap/proxy_reply_parser.h"

#include <optional>

namespace qs {
namespace {

// RFC 9110 token characters (header names).
bool is_token(std::uint8_t c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower case, 'A' 0x41 to 'a' 0x61; '@' and '[' land on
  // '`' and '{', outside the range.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

// Horizontal tab, space, visible ASCII and obs-text.
bool is_field_text(std::uint8_t c) { return c == '\t' || c == ' ' || (c >= 0x21 && c != 0x7F); }

class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool at_end() const { return position_ >= bytes_.size(); }
  // peek() and take() do not check bounds; every caller tests at_end() first.
  std::uint8_t peek() const { return bytes_[position_]; }
  std::uint8_t take() { return bytes_[position_++]; }
  std::size_t position() const { return position_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

struct Partial {};
using Step = std::variant<std::monostate, Partial, ProxyReplyError>;

bool failed(const Step& step) { return step.index() != 0; }

// Called only for failed steps, so the variant holds Partial or an error.
ProxyReplyParse to_parse(Step step) {
  if (std::holds_alternative<Partial>(step)) return ProxyReplyPartial{};
  return std::get<ProxyReplyError>(std::move(step));
}

ProxyReplyError error(const char* text) { return ProxyReplyError{text}; }

// After a CR: the LF that must follow it.
Step line_feed_after_return(Cursor& cursor) {
  if (cursor.at_end()) return Partial{};
  if (cursor.take() != '\n') return error("invalid new line");
  return {};
}

Step version(Cursor& cursor) {
  static constexpr char kPrefix[] = "HTTP/1.";
  for (const char* expected = kPrefix; *expected; ++expected) {
    if (cursor.at_end()) return Partial{};
    if (cursor.take() != static_cast<std::uint8_t>(*expected)) return error("invalid HTTP version");
  }
  if (cursor.at_end()) return Partial{};
  const std::uint8_t minor = cursor.take();
  if (minor != '0' && minor != '1') return error("invalid HTTP version");
  if (cursor.at_end()) return Partial{};
  // The space must follow at once, which is why "HTTP/1.1200" fails as a version error.
  if (cursor.take() != ' ') return error("invalid HTTP version");
  return {};
}

Step status_line_rest(Cursor& cursor, ProxyReplyHead& head) {
  for (int i = 0; i < 3; ++i) {
    if (cursor.at_end()) return Partial{};
    const std::uint8_t digit = cursor.take();
    if (digit < '0' || digit > '9') return error("invalid response status");
    // Digits accumulate left to right: "407" gives 4, 40, then 407, so the status stays within 0
    // to 999.
    head.status = head.status * 10 + (digit - '0');
  }
  if (cursor.at_end()) return Partial{};
  std::uint8_t c = cursor.take();
  if (c == '\r') return line_feed_after_return(cursor);
  if (c == '\n') return {};
  // A fourth digit lands here, so "2000" is an error; a space followed at once by the line end
  // leaves the reason empty.
  if (c != ' ') return error("invalid response status");
  for (;;) {
    if (cursor.at_end()) return Partial{};
    c = cursor.take();
    if (c == '\r') return line_feed_after_return(cursor);
    if (c == '\n') return {};
    if (!is_field_text(c)) return error("invalid response status");
    head.reason.push_back(static_cast<char>(c));
  }
}

// One header line; sets `done` at the empty line that ends the head.
Step header_line(Cursor& cursor, bool& done) {
  if (cursor.at_end()) return Partial{};
  if (cursor.peek() == '\r') {
    cursor.take();
    done = true;
    return line_feed_after_return(cursor);
  }
  if (cursor.peek() == '\n') {
    cursor.take();
    done = true;
    return {};
  }
  std::size_t name_size = 0;
  for (;;) {
    if (cursor.at_end()) return Partial{};
    const std::uint8_t c = cursor.take();
    if (c == ':') break;
    if (!is_token(c)) return error("invalid header name");
    ++name_size;
  }
  // A line that starts with a colon has an empty name and is rejected.
  if (name_size == 0) return error("invalid header name");
  for (;;) {
    if (cursor.at_end()) return Partial{};
    const std::uint8_t c = cursor.take();
    if (c == '\r') return line_feed_after_return(cursor);
    if (c == '\n') return {};
    if (!is_field_text(c)) return error("invalid header value");
  }
}

}  // namespace

ProxyReplyParse parse_proxy_reply_head(std::span<const std::uint8_t> bytes) {
  Cursor cursor(bytes);
  ProxyReplyHead head;
  if (Step step = version(cursor); failed(step)) return to_parse(std::move(step));
  if (Step step = status_line_rest(cursor, head); failed(step)) return to_parse(std::move(step));
  for (std::size_t headers = 0;; ++headers) {
    bool done = false;
    // The line after the 16th header must be the empty line.
    if (headers == kProxyReplyMaxHeaders) {
      // Running out of bytes at this point is still Partial, not an error.
      if (cursor.at_end()) return ProxyReplyPartial{};
      if (cursor.peek() != '\r' && cursor.peek() != '\n') return error("too many headers");
    }
    if (Step step = header_line(cursor, done); failed(step)) return to_parse(std::move(step));
    if (done) break;
  }
  // The position is just past the empty line's line feed, so bytes after the head are left to the
  // caller.
  head.size = cursor.position();
  return head;
}

}  // namespace qs
