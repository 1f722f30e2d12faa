#include "session/core/product_info.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/logging.h"
#include "base/utf8_check.h"
#include "session/core/component_log.h"

namespace qs {
namespace {

// The events of the pull tokenizer. Everything the attribute rules ignore
// (references, empty-element tags, CDATA, comments, declarations, processing
// instructions, document types) is one kind.
enum class XmlEventKind { kStart, kEnd, kText, kOther, kEof, kError };

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::kEof;
  std::string_view text;  // start: the tag's text between < and >; text: the text
  std::string error;      // kError: what is wrong
};

// A small pull reader over a whole document. Every call consumes at least one
// byte unless it reports the end, so a caller that goes on after an error
// always reaches the end.
class XmlPullReader {
 public:
  explicit XmlPullReader(std::string_view document) : input_(document) {}

  std::size_t position() const { return position_; }

  XmlEvent next() {
    if (position_ >= input_.size()) return {XmlEventKind::kEof, {}, {}};
    if (input_[position_] == '<') return markup();
    if (input_[position_] == '&') return reference();
    const std::size_t end = std::min(input_.find_first_of("<&", position_), input_.size());
    const std::string_view text = input_.substr(position_, end - position_);
    position_ = end;
    return {XmlEventKind::kText, text, {}};
  }

 private:
  XmlEvent error(std::string message) { return {XmlEventKind::kError, {}, std::move(message)}; }

  // Skips to just past `terminator` when found; otherwise to the end.
  bool skip_past(std::string_view terminator) {
    const std::size_t found = input_.find(terminator, position_);
    if (found == std::string_view::npos) {
      position_ = input_.size();
      return false;
    }
    position_ = found + terminator.size();
    return true;
  }

  XmlEvent skipped(std::size_t prefix, std::string_view terminator, std::string_view what) {
    position_ += prefix;
    if (!skip_past(terminator)) return error(fmt::format("unclosed {}", what));
    return {XmlEventKind::kOther, {}, {}};
  }

  XmlEvent markup() {
    const std::string_view rest = input_.substr(position_);
    if (rest.starts_with("<?")) return skipped(2, "?>", "processing instruction");
    if (rest.starts_with("<!--")) return skipped(4, "-->", "comment");
    if (rest.starts_with("<![CDATA[")) return skipped(9, "]]>", "CDATA");
    if (rest.starts_with("<!")) return doctype();
    if (rest.starts_with("</")) return end_tag();
    return start_tag();
  }

  // <!DOCTYPE ...> with nested <...> of an internal subset.
  XmlEvent doctype() {
    position_ += 2;
    int depth = 1;
    while (position_ < input_.size()) {
      const char c = input_[position_++];
      if (c == '<') ++depth;
      if (c == '>' && --depth == 0) return {XmlEventKind::kOther, {}, {}};
    }
    return error("unclosed declaration");
  }

  XmlEvent end_tag() {
    position_ += 2;
    const std::size_t start = position_;
    if (!skip_past(">")) return error("unclosed end tag");
    std::string_view name = input_.substr(start, position_ - 1 - start);
    while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
    if (open_.empty()) return error(fmt::format("unexpected end tag `</{}>`", name));
    if (open_.back() != name) {
      // The open element stays open, so that its own end tag still matches.
      return error(fmt::format("expected `</{}>`, but `</{}>` was found", open_.back(), name));
    }
    open_.pop_back();
    return {XmlEventKind::kEnd, name, {}};
  }

  // A '>' inside a quoted attribute value does not end the tag.
  XmlEvent start_tag() {
    ++position_;
    const std::size_t start = position_;
    char quote = 0;
    while (position_ < input_.size()) {
      const char c = input_[position_++];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        const std::string_view text = input_.substr(start, position_ - 1 - start);
        if (text.ends_with('/')) return {XmlEventKind::kOther, {}, {}};
        const std::size_t name_end = std::min(text.find_first_of(" \t\r\n"), text.size());
        if (name_end == 0) return error("empty tag name");
        open_.push_back(text.substr(0, name_end));
        return {XmlEventKind::kStart, text, {}};
      }
    }
    return error("unclosed tag");
  }

  XmlEvent reference() {
    const std::size_t start = position_;
    ++position_;
    const std::size_t end = input_.find_first_of(";<&", position_);
    if (end == std::string_view::npos || input_[end] != ';') {
      // Only the '&' is consumed; what follows is read as text.
      return error(fmt::format("unterminated reference at {}", start));
    }
    position_ = end + 1;
    return {XmlEventKind::kOther, {}, {}};
  }

  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  std::string_view input_;
  std::size_t position_ = 0;
  std::vector<std::string_view> open_;
};

// CR LF and a lone CR each become LF.
std::string normalize_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

Result<UserAttributes> parse_product_info(std::string_view document) {
  // Checked whole: the reader splits the document only at ASCII bytes, so
  // every tag and text it yields is UTF-8 as well.
  QS_TRY(check_utf8(document));
  UserAttributes attributes;
  std::string current;
  XmlPullReader reader(document);
  for (;;) {
    XmlEvent event = reader.next();
    switch (event.kind) {
      case XmlEventKind::kStart:
        current.assign(event.text);
        break;
      case XmlEventKind::kEnd:
        current.clear();
        break;
      case XmlEventKind::kText:
        if (!current.empty()) attributes.insert_or_assign(current, normalize_line_ends(event.text));
        break;
      case XmlEventKind::kOther:
        break;
      case XmlEventKind::kError:
        QS_LOG_WARN(kSessionTarget, "Error parsing XML at position {}: {}", reader.position(), event.error);
        break;
      case XmlEventKind::kEof:
        return attributes;
    }
  }
}

std::string attribute_listing(const UserAttributes& attributes) {
  if (attributes.empty()) return "{}";
  std::vector<const UserAttributes::value_type*> entries;
  for (const auto& entry : attributes) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::string out = "{\n";
  for (const auto* entry : entries) {
    fmt::format_to(std::back_inserter(out), "    {}: {},\n", debug_quote(entry->first), debug_quote(entry->second));
  }
  out += "}";
  return out;
}

}  // namespace qs
