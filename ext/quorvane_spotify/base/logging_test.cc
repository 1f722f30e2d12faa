/*
 * Tests that records reach an installed capture only up to its level, and that disabled levels
 * neither format nor evaluate their arguments. It also tests that a sink is never written once it
 * has been removed, while another thread goes on logging. Counted records each time it is
 * formatted.
 */
#include "base/logging.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "testkit/log_capture.h"

namespace qs {
namespace {

// Each formatting increments `*formats`, so a test can tell whether a record's message was ever
// built.
struct Counted {
  int* formats;
};

}  // namespace
}  // namespace qs

template <>
struct fmt::formatter<qs::Counted> : fmt::formatter<std::string_view> {
  auto format(const qs::Counted& counted, format_context& context) const {
    ++*counted.formats;
    return fmt::formatter<std::string_view>::format("counted", context);
  }
};

namespace qs {
namespace {

TEST(LoggingTest, CaptureReceivesEnabledRecordsOnly) {
  int formats = 0;
  {
    testkit::LogCapture capture(LogLevel::kDebug);
    QS_LOG_DEBUG("brackmoor_core::session", "new {}", "SpClient");
    // Trace is above the capture's Debug level: the macro skips the call, and `log` itself returns
    // before formatting, so neither of the next two lines counts.
    QS_LOG_TRACE("brackmoor_core::session", "skipped {}", Counted{&formats});
    log(LogLevel::kTrace, "brackmoor_core::session", "skipped {}", Counted{&formats});
    QS_LOG_ERROR("brackmoor_core::spclient", "failed {}", Counted{&formats});
    const std::vector<testkit::LogRecord> expected = {
        {LogLevel::kDebug, "brackmoor_core::session", "new SpClient"},
        {LogLevel::kError, "brackmoor_core::spclient", "failed counted"},
    };
    EXPECT_EQ(capture.records(), expected);
    EXPECT_EQ(capture.messages("brackmoor_core::session"), std::vector<std::string>{"new SpClient"});
  }
  // Only the Error record was formatted, so the count is 1.
  EXPECT_EQ(formats, 1);
}

TEST(LoggingTest, WithoutSinkNothingIsFormattedOrEvaluated) {
  int formats = 0;
  int evaluated = 0;
  auto side_effect = [&] { return ++evaluated; };
  QS_LOG_ERROR("brackmoor_core::session", "{} {}", Counted{&formats}, side_effect());
  // With no sink installed the maximum level is 0, so even Error is disabled and side_effect never
  // runs.
  EXPECT_FALSE(log_enabled(LogLevel::kError));
  EXPECT_EQ(formats, 0);
  EXPECT_EQ(evaluated, 0);
}

// A sink's owner may destroy it as soon as it is removed, while other threads
// go on logging (the address sanitizer sees a write into a destroyed sink).
TEST(LoggingTest, NoRecordReachesASinkOnceItIsRemoved) {
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done.load()) QS_LOG_INFO("brackmoor_core::session", "a record with some length to it");
  });
  // Each round creates and at once destroys a capture while the writer logs, repeatedly opening
  // the window between a sink's removal and its destruction.
  for (int round = 0; round < 20000; ++round) {
    auto capture = std::make_unique<testkit::LogCapture>();
    capture.reset();
  }
  done = true;
  writer.join();
}

}  // namespace
}  // namespace qs
