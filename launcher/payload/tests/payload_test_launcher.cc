// A test-only launcher build: the real start-up sequence with the fixture payload,
// evaluating the program in the file named by QUORVANE_TEST_PROGRAM instead of
// the bootstrap. QUORVANE_TEST_PAYLOAD_VARIANT changes the payload it registers:
// "no-list" declares no load-order list, "corrupt" cuts the manifest short.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "payload/embedded_assets.h"
#include "platform/linux/platform_linux.h"
#include "platform/platform.h"
#include "src/launcher_main.h"

namespace {

using namespace quorvane::launcher;

std::string ReadProgram() {
  const char* file = std::getenv("QUORVANE_TEST_PROGRAM");
  if (file == nullptr) return "nil\n";
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void RegisterTestPayload(Platform& platform, const RuntimeEntryTable& table) {
  const char* variant_text = std::getenv("QUORVANE_TEST_PAYLOAD_VARIANT");
  const std::string_view variant = variant_text != nullptr ? variant_text : "";
  static std::vector<unsigned char> bytes(kEmbeddedPayload.bytes, kEmbeddedPayload.bytes + kEmbeddedPayload.length);
  EmbeddedPayload payload = kEmbeddedPayload;
  payload.bytes = bytes.data();
  const auto trailer_end = static_cast<long>(payload.manifest_position + payload.manifest_size);
  if (variant == "no-list") std::fill(bytes.begin() + trailer_end - 8, bytes.begin() + trailer_end, 0);
  if (variant == "corrupt") payload.manifest_size -= 9;
  RegisterEmbeddedAssets(platform, table, payload);
}

}  // namespace

int main(int argc, char** argv) {
  RememberProcessArguments(argc, argv);
  LauncherSteps steps;
  steps.register_embedded_assets = RegisterTestPayload;
  steps.build_bootstrap = [](const LauncherContext&) { return ReadProgram(); };
  return RunLauncher(SystemPlatform(), steps);
}
