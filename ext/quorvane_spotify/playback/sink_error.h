// How an audio sink reports a failure: a kind and the sink's own text.
#pragma once

#include <cstdint>
#include <string>

namespace qs {

class SinkError {
 public:
  enum class Kind : std::uint8_t {
    kNotConnected,
    kConnectionRefused,
    kOnWrite,
    kInvalidParameters,
    kChangingState,
  };

  SinkError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind() const { return kind_; }
  const std::string& detail() const { return text_; }
  // The prefix of the kind followed by the sink's text, as the player logs it.
  std::string text() const;

  bool operator==(const SinkError&) const = default;

 private:
  Kind kind_;
  std::string text_;
};

}  // namespace qs
