// The credentials text as read back from the application: what reads writes
// back to a text that reads the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "session/ids/credentials.h"

using namespace qs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto record = Credentials::deserialize(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!record) return 0;
  auto again = Credentials::deserialize(record->serialize());
  if (!again || *again != *record) abort();
  return 0;
}
