#include "playback/sink_error.h"

#include <gtest/gtest.h>

namespace qs {
namespace {

TEST(SinkError, DisplaysItsPrefixAndTheSinksText) {
  struct Case {
    SinkError::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {SinkError::Kind::kNotConnected, "Audio Sink Error Not Connected: gone"},
      {SinkError::Kind::kConnectionRefused, "Audio Sink Error Connection Refused: gone"},
      {SinkError::Kind::kOnWrite, "Audio Sink Error On Write: gone"},
      {SinkError::Kind::kInvalidParameters, "Audio Sink Error Invalid Parameters: gone"},
      {SinkError::Kind::kChangingState, "Audio Sink Error Changing State: gone"},
  };
  for (const Case& c : cases) EXPECT_EQ(SinkError(c.kind, "gone").text(), c.text);
  EXPECT_EQ(SinkError(SinkError::Kind::kOnWrite, "raw passthrough is not supported").text(),
            "Audio Sink Error On Write: raw passthrough is not supported");
}

}  // namespace
}  // namespace qs
