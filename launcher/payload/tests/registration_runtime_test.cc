// Registration in the real script runtime: the payload test launcher runs the
// assertion program over the fixture payload.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "child_process.h"
#include "temporary_folder.h"

namespace quorvane::launcher::testing {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::ChildOptions;
using quorvane::testing::run_child;

// Each test runs the payload test launcher as a child process, with its trace file in a temporary
// folder owned by the fixture.
class RegistrationInRuntime : public ::testing::Test {
 protected:
  quorvane::testing::ChildResult Run(const std::string& variant) {
    ChildOptions options;
    // The launcher writes its start-up trace to Trace(), and LastTraceRecord reads that file once
    // the child has finished.
    options.argv = {QUORVANE_PAYLOAD_TEST_LAUNCHER, "--launcher-trace=" + Trace().string()};
    options.env["SKELV_ROOT"] = QUORVANE_STAGE_DIR;
    options.env["QUORVANE_TEST_PROGRAM"] = QUORVANE_REGISTRATION_ASSERTIONS;
    options.env["QUORVANE_PAYLOAD_FIXTURES"] = QUORVANE_PAYLOAD_FIXTURES;
    // An empty variant registers the fixture payload unchanged; "no-list" and "corrupt" alter it
    // before registration.
    options.env["QUORVANE_TEST_PAYLOAD_VARIANT"] = variant;
    return run_child(options);
  }

  fs::path Trace() const { return folder_.path() / "trace.txt"; }
  // Keeps only the final line; the result is empty when the file is missing or has no lines.
  std::string LastTraceRecord() const {
    std::ifstream in(Trace());
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return last;
  }

  quorvane::testing::TemporaryFolder folder_;
};

TEST_F(RegistrationInRuntime, GlobalsHoldTheFixturePayload) {
  // With or without a load-order list, the assertion program must finish with status 0 and print
  // exactly its one success line.
  for (const char* variant : {"", "no-list"}) {
    SCOPED_TRACE(variant);
    const auto result = Run(variant);
    EXPECT_TRUE(result.status.exited);
    EXPECT_EQ(result.status.code, 0) << result.err;
    EXPECT_EQ(result.out, "registration checks passed\n");
  }
}

TEST_F(RegistrationInRuntime, CorruptPayloadStopsStartUp) {
  const auto result = Run("corrupt");
  EXPECT_TRUE(result.status.exited);
  EXPECT_EQ(result.status.code, 1);
  // Removing 9 bytes from the manifest's size cuts off part of its final integer, so registration
  // fails with status 1 and this single error line.
  EXPECT_EQ(result.err, "Quorvane: embedded Ruby manifest integer is truncated\n");
  const std::string last = LastTraceRecord();
  // The last trace record shows start-up reached RegisterEmbeddedAssets and recorded nothing after
  // it.
  EXPECT_TRUE(last.ends_with("ms before RegisterEmbeddedAssets")) << last;
}

}  // namespace
}  // namespace quorvane::launcher::testing
