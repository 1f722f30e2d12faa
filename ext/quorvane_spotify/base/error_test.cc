/*
 * Checks the error layer end to end: each kind's value, name, text and mask bit, and the fallback
 * for bytes that name no kind. It also checks an Error's text and diagnostic forms for each cause
 * type, and the cause chain. Small helpers that fail on chosen inputs show how QS_TRY and the
 * coroutine forms return early, both in plain functions and in asio coroutines run on one
 * io_context.
 */
#include "base/error.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace qs {
namespace {

struct KindCase {
  ErrorKind kind;
  int value;
  std::string_view name;
  std::string_view text;
};
const KindCase kKindCases[] = {
    {ErrorKind::kCancelled, 1, "Cancelled", "The operation was cancelled by the caller"},
    {ErrorKind::kUnknown, 2, "Unknown", "Unknown error"},
    {ErrorKind::kInvalidArgument, 3, "InvalidArgument", "Client specified an invalid argument"},
    {ErrorKind::kDeadlineExceeded, 4, "DeadlineExceeded", "Deadline expired before operation could complete"},
    {ErrorKind::kNotFound, 5, "NotFound", "Requested entity was not found"},
    {ErrorKind::kAlreadyExists, 6, "AlreadyExists", "Attempt to create entity that already exists"},
    {ErrorKind::kPermissionDenied, 7, "PermissionDenied", "Permission denied"},
    {ErrorKind::kResourceExhausted, 8, "ResourceExhausted", "Resource has been exhausted"},
    {ErrorKind::kFailedPrecondition, 9, "FailedPrecondition", "Invalid state"},
    {ErrorKind::kAborted, 10, "Aborted", "Operation aborted"},
    {ErrorKind::kOutOfRange, 11, "OutOfRange", "Operation attempted past the valid range"},
    {ErrorKind::kUnimplemented, 12, "Unimplemented", "Not implemented"},
    {ErrorKind::kInternal, 13, "Internal", "Internal error"},
    {ErrorKind::kUnavailable, 14, "Unavailable", "Service unavailable"},
    {ErrorKind::kDataLoss, 15, "DataLoss", "Unrecoverable data loss or corruption"},
    {ErrorKind::kUnauthenticated, 16, "Unauthenticated", "No valid authentication credentials"},
    {ErrorKind::kDoNotUse, -1, "DoNotUse", "Operation must not be used"},
};

TEST(ErrorKindTest, ValuesNamesAndTexts) {
  for (const auto& c : kKindCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_kind_value(c.kind), c.value);
    EXPECT_EQ(error_kind_name(c.kind), c.name);
    EXPECT_EQ(error_kind_text(c.kind), c.text);
    // Kinds with a positive value get bit 1 << value, so Cancelled gives 2 and Unauthenticated
    // gives 65536; DoNotUse gives 0.
    EXPECT_EQ(error_kind_bit(c.kind), c.value > 0 ? (1u << c.value) : 0u);
  }
  // The signed byte -1 is stored as 0xFF in two's complement, so reading it unsigned proves the
  // enum's one-byte storage.
  EXPECT_EQ(static_cast<std::uint8_t>(ErrorKind::kDoNotUse), 0xFF);
}

TEST(ErrorKindTest, BytesThatAreNoKindReadAsDoNotUse) {
  // Zero, values past 16, and negatives other than -1 all reach the DoNotUse fallback in both text
  // and bit lookups.
  for (int byte : {0, 17, 100, 127, -2, -128}) {
    const auto kind = static_cast<ErrorKind>(static_cast<std::int8_t>(byte));
    EXPECT_EQ(error_kind_text(kind), "Operation must not be used") << byte;
    EXPECT_EQ(error_kind_bit(kind), 0u) << byte;
  }
}

TEST(ErrorTest, TextAndDiagnosticForms) {
  const Error plain(ErrorKind::kUnavailable, "Session is not connected");
  EXPECT_EQ(plain.text(), "Service unavailable { Session is not connected }");
  EXPECT_EQ(plain.diagnostic(),
            R"(Error { kind: Unavailable, error: "Session is not connected" })");

  // The text form keeps the quote and the newline as they are; only the diagnostic form escapes
  // them.
  const Error message = Error::message(ErrorKind::kInternal, "say \"hi\"\n");
  EXPECT_EQ(message.text(), "Internal error { say \"hi\"\n }");
  EXPECT_EQ(message.diagnostic(), R"(Error { kind: Internal, error: ErrorMessage("say \"hi\"\n") })");

  // The payload diagnostic "503" appears in parentheses after the variant name, while "Upstream:
  // 503" is only the text form.
  const Error component(ErrorKind::kUnavailable,
                        std::make_unique<ComponentError>("StatusCode", "Upstream: 503", "503"));
  EXPECT_EQ(component.diagnostic(), "Error { kind: Unavailable, error: StatusCode(503) }");
  const Error bare(ErrorKind::kUnavailable,
                   std::make_unique<ComponentError>("NotConnected", "Session is not connected"));
  EXPECT_EQ(bare.diagnostic(), "Error { kind: Unavailable, error: NotConnected }");
}

// Error::cause() skips the wrapped cause and returns that cause's own source, so a leaf has none
// and the wrapper yields "inner".
TEST(ErrorTest, CauseIsTheWrappedCausesOwnCause) {
  const Error leaf(ErrorKind::kInternal, "leaf");
  EXPECT_EQ(leaf.cause(), nullptr);
  const Error chained(ErrorKind::kUnknown,
                      std::make_unique<ComponentError>("Wrapper", "outer", std::nullopt,
                                                       std::make_unique<ErrorMessage>("inner")));
  ASSERT_NE(chained.cause(), nullptr);
  EXPECT_EQ(chained.cause()->text(), "inner");
  EXPECT_EQ(chained.error().text(), "outer");
}

TEST(ErrorTest, TaskPlumbingErrors) {
  EXPECT_EQ(channel_closed_error().kind(), ErrorKind::kInternal);
  EXPECT_EQ(channel_closed_error().error().diagnostic(), R"(ErrorMessage("channel closed"))");
  EXPECT_EQ(semaphore_closed_error().kind(), ErrorKind::kResourceExhausted);
  EXPECT_EQ(semaphore_closed_error().error().text(), "semaphore closed");
}

Result<int> parse_positive(int value) {
  if (value <= 0) return fail(Error(ErrorKind::kInvalidArgument, "not positive"));
  return value;
}

Result<void> check(int value) {
  if (value > 100) return fail(Error(ErrorKind::kOutOfRange, "too big"));
  return {};
}

Result<int> doubled(int value) {
  // The range check runs before the parse: 101 fails with OutOfRange at this line, -1 passes it
  // and fails in parse_positive, and 4 yields 8.
  QS_TRY(check(value));
  const int positive = QS_TRY(parse_positive(value));
  return positive * 2;
}

TEST(ResultTest, TryReturnsEarlyWithTheError) {
  EXPECT_EQ(*doubled(4), 8);
  EXPECT_EQ(doubled(-1).error().kind(), ErrorKind::kInvalidArgument);
  EXPECT_EQ(doubled(101).error().kind(), ErrorKind::kOutOfRange);
}

asio::awaitable<Result<int>> async_parse(int value) { co_return parse_positive(value); }

asio::awaitable<Result<void>> async_check(int value) { co_return check(value); }

asio::awaitable<Result<int>> async_doubled(int value) {
  // The awaited result goes into a variable first, because QS_CO_TRY is a statement expression and
  // cannot hold a co_await under g++ 12.
  auto parsed = co_await async_parse(value);
  const int positive = QS_CO_TRY(std::move(parsed));
  QS_CO_TRY(check(value));
  QS_CO_TRY_ASSIGN(const int again, co_await async_parse(value));
  QS_CO_TRY_VOID(co_await async_check(value));
  co_return positive + again;
}

// Three coroutines share one context, and run() returns once all have finished. For 21, both
// parses give 21 and the result is 42. For 0, the first parse fails with InvalidArgument. For 101,
// the parse succeeds and check fails with OutOfRange, because here parsing comes before checking.
TEST(ResultTest, CoroutineTryReturnsEarlyWithTheError) {
  asio::io_context context;
  std::optional<Result<int>> good, bad;
  // The handler ignores the exception pointer and only stores the Result, which the assertions
  // then read.
  asio::co_spawn(context, async_doubled(21), [&](std::exception_ptr, Result<int> r) { good = std::move(r); });
  asio::co_spawn(context, async_doubled(0), [&](std::exception_ptr, Result<int> r) { bad = std::move(r); });
  std::optional<Result<int>> too_big;
  asio::co_spawn(context, async_doubled(101), [&](std::exception_ptr, Result<int> r) { too_big = std::move(r); });
  context.run();
  ASSERT_TRUE(good && bad);
  EXPECT_EQ(**good, 42);
  EXPECT_EQ(bad->error().text(), "Client specified an invalid argument { not positive }");
  ASSERT_TRUE(too_big);
  EXPECT_EQ(too_big->error().kind(), ErrorKind::kOutOfRange);
}

}  // namespace
}  // namespace qs
