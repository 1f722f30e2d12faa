// Mercury packets from the access point: every packet goes through dispatch
// of one session, so assemblies carry over between inputs as they would
// between packets. The first byte picks the packet type (0xb2..0xb5).
#include <asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <span>

#include "session/core/mercury_manager.h"
#include "session/core/session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static asio::io_context* io = new asio::io_context();
  static qs::Session* session = new qs::Session(qs::Session::create(
      qs::SessionConfig::default_config(), nullptr, qs::SessionRuntime{io->get_executor(), io->get_executor()}));
  if (size == 0) return 0;
  const auto type = static_cast<std::uint8_t>(0xb2 + data[0] % 4);
  (void)session->mercury()->dispatch(type, std::span(data + 1, size - 1));
  return 0;
}
