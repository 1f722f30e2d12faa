// The first-failure check of record conversions: each spoiler breaks one
// field of a message that converts, alone and together with each later
// spoiler of another error text, and the earlier field's error must win.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"

namespace qs::testkit {

template <typename Message>
struct Spoiler {
  std::string field;
  std::function<void(Message&)> spoil;
  ErrorKind kind;
  std::string text;  // the cause's text
};

// Spoilers in the order the conversion builds their fields.
template <typename Message, typename Parse>
void expect_first_failures(const Message& valid, const std::vector<Spoiler<Message>>& spoilers, Parse parse) {
  // Each conversion gets a copy: some take their message by rvalue and move
  // its texts out.
  const auto check = [&](const Message& message, const Spoiler<Message>& expected) {
    const auto result = parse(Message(message));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), expected.kind);
    EXPECT_EQ(result.error().error().text(), expected.text);
  };
  ASSERT_TRUE(parse(Message(valid)).has_value());
  for (std::size_t i = 0; i < spoilers.size(); ++i) {
    SCOPED_TRACE(spoilers[i].field);
    Message alone = valid;
    spoilers[i].spoil(alone);
    check(alone, spoilers[i]);
    for (std::size_t j = i + 1; j < spoilers.size(); ++j) {
      if (spoilers[j].text == spoilers[i].text) continue;
      SCOPED_TRACE("with " + spoilers[j].field);
      Message both = valid;
      spoilers[j].spoil(both);
      spoilers[i].spoil(both);
      check(both, spoilers[i]);
    }
  }
}

}  // namespace qs::testkit
