/*
 * Runs a scripted access point on an io_context of its own thread: accept_loop spawns serve for
 * each connection. serve reads the framed hello, performs the server's Diffie-Hellman step and
 * writes the signed (or deliberately broken) answer. It then derives keys from the exact hello and
 * answer bytes and checks the client's challenge HMAC. serve_frames answers the first frame as the
 * script's login mode says, after which after_welcome writes the scripted frames while read_client
 * records the client's frames. Every coroutine shares one State through shared_ptr, and every
 * change to its observations goes through the mutex and wakes wait_until callers on the condition
 * variable.
 */
#include "testkit/fake_access_point.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "ap_handshake.pb.h"
#include "ap_login.pb.h"
#include "base/no_throw_awaitable.h"
#include "common/compiler_warnings.h"
#include "common/mutex.h"
#include "session/ap/ap_frame_codec.h"
#include "session/ap/ap_transport.h"

namespace qs::testkit {

using asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;

// Shared by the coroutines of the fake's thread and the test's thread.
struct FakeAccessPoint::State {
  // The acceptor binds to port 0 on the loopback address, so the system picks a free port, which
  // the constructor reads back through local_endpoint.
  State(asio::io_context& io, FakeApScript s, const TestRsaKey& k)
      : acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)), script(std::move(s)), key(k) {}

  // Changes the observations under the lock and wakes the waiters.
  template <typename Change>
  auto update(Change change) {
    quorvane::MutexLock lock(mutex);
    // The lock is taken first and the notifier second, so the notifier's destructor calls
    // notify_all after change has returned (or thrown) but while the lock is still held; waiters
    // see the new observations once they reacquire it.
    struct Notify {
      quorvane::CondVar& changed;
      ~Notify() { changed.notify_all(); }
    } notify{changed};
    return change(seen);
  }

  tcp::acceptor acceptor;  // the fake's thread only
  const FakeApScript script;
  // Held by reference: the TestRsaKey passed to the constructor must outlive this fake.
  const TestRsaKey& key;
  quorvane::Mutex mutex;
  quorvane::CondVar changed;
  FakeApObservations seen QUORVANE_GUARDED_BY(mutex);
  // Both counters span every connection, which is what lets refused_logins and the welcomes list
  // apply across reconnects.
  std::size_t logins QUORVANE_GUARDED_BY(mutex) = 0;
  std::size_t welcomes QUORVANE_GUARDED_BY(mutex) = 0;
};

namespace {

using State = FakeAccessPoint::State;

// Reads a big-endian 32-bit value: the bytes 00 00 01 2c give 300.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Appends the value most significant byte first, the inverse of be32.
void put_be32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

Bytes to_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string to_string(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The server's side of the Diffie-Hellman exchange, straight on OpenSSL.
struct ServerDh {
  Bytes public_value;
  Bytes shared_secret;
};

// BN_num_bytes is 0 for the number zero, so that case becomes one zero byte rather than an empty
// value; other numbers lose their leading zero bytes.
Bytes minimal(const BIGNUM* number) {
  Bytes out(static_cast<std::size_t>(BN_num_bytes(number)));
  BN_bn2bin(number, out.data());
  if (out.empty()) out.push_back(0);
  return out;
}

// Returns 2 raised to a random exponent modulo the 768-bit RFC 2409 prime as the public value, and
// the client's value raised to the same exponent as the shared secret.
ServerDh server_dh(const std::string& client_public_value) {
  BN_CTX* context = BN_CTX_new();
  BIGNUM* prime = BN_get_rfc2409_prime_768(nullptr);
  BIGNUM* exponent = BN_new();
  BIGNUM* generator = BN_new();
  BIGNUM* result = BN_new();
  BIGNUM* client = BN_bin2bn(reinterpret_cast<const unsigned char*>(client_public_value.data()),
                             static_cast<int>(client_public_value.size()), nullptr);
  BN_rand(exponent, 760, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_set_word(generator, 2);
  ServerDh dh;
  BN_mod_exp(result, generator, exponent, prime, context);
  dh.public_value = minimal(result);
  BN_mod_exp(result, client, exponent, prime, context);
  dh.shared_secret = minimal(result);
  // Every BIGNUM and the context are freed here; only the byte copies in dh leave the function.
  for (BIGNUM* number : {prime, exponent, generator, result, client}) BN_free(number);
  BN_CTX_free(context);
  return dh;
}

// The output is always 20 bytes, SHA-1's digest size.
Bytes hmac_sha1(const Bytes& key, const Bytes& message) {
  Bytes out(20);
  unsigned int size = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), out.data(), &size);
  return out;
}

// The derivation as the access point does it: 5 HMACs over the accumulator
// with the counter bytes 1..5, the challenge keyed with the first 20 bytes.
struct ServerKeys {
  Bytes challenge;
  std::array<std::uint8_t, 32> send_key;     // the client's receive key
  std::array<std::uint8_t, 32> receive_key;  // the client's send key
};

// derived holds 5 × 20 = 100 bytes: bytes 0-19 key the challenge HMAC over the accumulator, 20-51
// become receive_key and 52-83 send_key; bytes 84-99 go unused.
ServerKeys server_keys(const Bytes& shared_secret, const Bytes& accumulator) {
  Bytes derived;
  for (std::uint8_t i = 1; i <= 5; ++i) {
    Bytes message = accumulator;
    message.push_back(i);
    const Bytes mac = hmac_sha1(shared_secret, message);
    derived.insert(derived.end(), mac.begin(), mac.end());
  }
  ServerKeys keys;
  keys.challenge = hmac_sha1(Bytes(derived.begin(), derived.begin() + 20), accumulator);
  std::memcpy(keys.receive_key.data(), derived.data() + 20, 32);
  std::memcpy(keys.send_key.data(), derived.data() + 52, 32);
  return keys;
}

// Frames the answer with a 4-byte big-endian length that counts itself, so a 200-byte message gets
// the prefix 204.
Bytes framed_answer(const FakeApScript& script, const TestRsaKey& key, const Bytes& server_public_value) {
  ap::APResponseMessage answer;
  if (script.handshake == FakeHandshake::kOnlyField30) {
    answer.set_unread_field_30(std::string("\x08\x01", 2));
  } else {
    Bytes signature = key.sign(server_public_value);
    if (script.handshake == FakeHandshake::kBadSignature) signature[10] ^= 0x01;
    auto* challenge = answer.mutable_challenge();
    auto* dh = challenge->mutable_key_exchange_challenge()->mutable_dh_challenge();
    dh->set_server_public_value(to_string(server_public_value));
    dh->set_server_key_index(0);
    dh->set_server_signature(to_string(signature));
    challenge->set_unread_field_20("");
    challenge->set_unread_field_30("");
    challenge->set_unread_field_40("");
    if (script.handshake != FakeHandshake::kMissingNonce) challenge->set_server_nonce(std::string(16, '\x5a'));
    challenge->set_challenge_padding(std::string(8, '\x1e'));
  }
  // SerializePartialAsString does not require every required field to be set, so answers lacking
  // such fields still serialize instead of failing.
  const std::string message = answer.SerializePartialAsString();
  Bytes framed;
  put_be32(framed, static_cast<std::uint32_t>(4 + message.size()));
  // GCC 12 -O3 false positive: the append taken for writes and reads past the vector's buffer.
  QUORVANE_GCC_IGNORE_BEGIN("-Wstringop-overflow")
  QUORVANE_GCC_IGNORE_BEGIN("-Wstringop-overread")
  framed.insert(framed.end(), message.begin(), message.end());
  QUORVANE_GCC_IGNORE_END
  QUORVANE_GCC_IGNORE_END
  return framed;
}

// Takes the next index under the lock and notifies outside it; with two entries in welcomes,
// successive welcomes use entries 0, 1, 1, 1 and so on, and with none the script's single welcome
// fields are used every time.
FakeWelcome next_welcome(State& state) {
  const FakeApScript& script = state.script;
  std::size_t index = 0;
  {
    quorvane::MutexLock lock(state.mutex);
    index = state.welcomes++;
  }
  state.changed.notify_all();
  if (script.welcomes.empty()) return FakeWelcome{script.welcome_user, script.welcome_data, script.welcome_kind};
  return script.welcomes[std::min(index, script.welcomes.size() - 1)];
}

// with_field_25 false leaves that field unset; the partial serializer still produces the message
// without it.
Bytes welcome(const FakeWelcome& answer, bool with_field_25) {
  ap::APWelcome message;
  message.set_canonical_user_name(answer.user);
  message.set_unread_field_20(0);
  if (with_field_25) message.set_unread_field_25(0);
  message.set_reusable_credential_kind(answer.kind);
  message.set_reusable_credential_data(answer.data);
  return to_bytes(message.SerializePartialAsString());
}

Bytes refusal(std::int32_t code) {
  ap::APLoginFailed message;
  message.set_failure_code(code);
  return to_bytes(message.SerializeAsString());
}

// Waits until the peer closes the connection (or it fails).
asio::awaitable<void> wait_for_close(tcp::socket& socket) {
  // Reads and drops one byte at a time; any error, including end of stream, ends the wait, so
  // whatever the client sends meanwhile is ignored.
  std::uint8_t byte;
  for (;;) {
    auto [error, count] = co_await socket.async_read_some(asio::buffer(&byte, 1), kNoThrowAwaitable);
    if (error) co_return;
  }
}

const Bytes kPingPayload = {0, 0, 0, 1};

// One connection after its handshake. Frames are read through the transport
// and written through a separate encoder onto its socket, so that a frame can
// go out one byte at a time; writes queue behind the one in progress.
struct FakeConnection {
  // Only the transport reads; every write goes through the encoder, built with the same send_key
  // the transport got.
  FakeConnection(std::shared_ptr<State> shared, ApTransport connected, std::span<const std::uint8_t, 32> send_key)
      : state(std::move(shared)), transport(std::move(connected)), encoder(send_key) {}

  // Encodes a frame behind those still to be written.
  bool queue(std::uint8_t type, std::span<const std::uint8_t> payload) {
    return static_cast<bool>(encoder.encode(type, payload, pending));
  }

  // Writes what is queued, unless a write is already in progress (it takes
  // these bytes too).
  asio::awaitable<bool> flush() {
    // A second caller returns at once with the current state; the loop already running picks up
    // the bytes it queued, so writes never overlap on the socket.
    if (writing) co_return !broken;
    writing = true;
    while (!pending.empty() && !broken) {
      // In byte_by_byte mode a 10-byte frame takes 10 separate writes; otherwise everything
      // pending goes out in one write.
      const std::size_t count = byte_by_byte ? 1 : pending.size();
      // The chunk is copied and erased before the write is awaited, because queue may append to
      // pending, and so move its storage, while this coroutine is suspended.
      const Bytes chunk(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(count));
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(count));
      auto [error, written] = co_await asio::async_write(transport.socket(), asio::buffer(chunk), kNoThrowAwaitable);
      // Once broken is set it stays set, so every later flush and send returns false.
      if (error) broken = true;
    }
    writing = false;
    co_return !broken;
  }

  asio::awaitable<bool> send(std::uint8_t type, std::span<const std::uint8_t> payload) {
    if (!queue(type, payload)) co_return false;
    co_return co_await flush();
  }

  std::shared_ptr<State> state;
  ApTransport transport;
  ApFrameEncoder encoder;
  Bytes pending;
  bool writing = false;
  bool broken = false;
  bool byte_by_byte = false;
};

// Records the client's frames until it ends its side; answers Pongs when asked.
asio::awaitable<void> read_client(std::shared_ptr<FakeConnection> connection, bool after_welcome) {
  for (;;) {
    auto next = co_await connection->transport.next_frame();
    // A failed read ends the loop silently; a slot without a frame is the client ending its side,
    // counted only after a welcome.
    if (!next) co_return;
    if (!next->has_value()) {
      if (after_welcome) connection->state->update([](FakeApObservations& seen) { ++seen.client_ends; });
      co_return;
    }
    // Before a welcome, frames are read and dropped, which keeps the connection drained until the
    // client ends it.
    if (!after_welcome) continue;
    FakeApReceivedFrame frame{(*next)->packet_type, Bytes((*next)->payload.begin(), (*next)->payload.end()),
                              std::chrono::steady_clock::now()};
    // Decided before the frame is moved into the observations, since the move empties the local
    // frame.
    const bool pong = frame.type == 0x49;
    connection->state->update([&](FakeApObservations& seen) { seen.client_frames.push_back(std::move(frame)); });
    if (pong && connection->state->script.acknowledge_pongs) co_await connection->send(0x4a, {});
  }
}

asio::awaitable<void> after_welcome(std::shared_ptr<FakeConnection> connection) {
  const FakeApScript& script = connection->state->script;
  connection->byte_by_byte = script.byte_by_byte;
  // read_client runs alongside on the same executor, so the client's frames are recorded while the
  // scripted frames are still being written.
  asio::co_spawn(co_await asio::this_coro::executor, read_client(connection, true), asio::detached);
  // Frames without a delay go out together, in as few writes as the socket takes.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::size_t queued = 0;
  // Each flush stamps every frame queued since the last one with one time: A and B without delay,
  // then C with 50 ms, give two equal stamps, a 50 ms wait, then one stamp for C.
  const auto flush = [&]() -> asio::awaitable<bool> {
    // Stamped as the write begins: the client cannot have read a frame
    // earlier, however late this coroutine runs after the write.
    const auto now = std::chrono::steady_clock::now();
    if (!co_await connection->flush()) co_return false;
    connection->state->update([&](FakeApObservations& seen) { seen.after_login_sent.insert(seen.after_login_sent.end(), queued, now); });
    queued = 0;
    co_return true;
  };
  for (const FakeApFrame& frame : script.after_login) {
    // A delay first flushes what is queued, so earlier frames are not held back by this frame's
    // wait.
    if (frame.delay.count() > 0) {
      if (!co_await flush()) co_return;
      timer.expires_after(frame.delay);
      co_await timer.async_wait(kNoThrowAwaitable);
    }
    // A frame the encoder cannot encode stops the script here, before `end` is applied.
    if (!connection->queue(frame.type, frame.payload)) co_return;
    ++queued;
  }
  if (!co_await flush()) co_return;
  asio::error_code ignored;
  tcp::socket& socket = connection->transport.socket();
  switch (script.end) {
    case FakeApEnd::kStayOpen:
      break;
    case FakeApEnd::kClose:
      // Only the sending direction ends; the reader spawned above keeps receiving the client's
      // frames.
      socket.shutdown(tcp::socket::shutdown_send, ignored);
      break;
    case FakeApEnd::kReset:
      // Linger on with a zero timeout makes close abort the connection, so the client reads a
      // reset instead of an orderly end.
      socket.set_option(asio::socket_base::linger(true, 0), ignored);
      socket.close(ignored);
      break;
  }
}

asio::awaitable<void> serve_frames(std::shared_ptr<FakeConnection> connection) {
  State& state = *connection->state;
  const FakeApScript& script = state.script;
  auto first = co_await connection->transport.next_frame();
  if (!first || !first->has_value()) co_return;
  const std::uint8_t type = (*first)->packet_type;
  Bytes payload((*first)->payload.begin(), (*first)->payload.end());
  // In echo mode login stays 0 and the request is neither recorded in login_requests nor counted.
  std::size_t login = 0;
  {
    quorvane::MutexLock lock(state.mutex);
    state.seen.first_frame_type = type;
    state.seen.first_frame_payload = payload;
    if (script.login != FakeLogin::kEcho) {
      state.seen.login_requests.push_back(payload);
      login = state.logins++;
    }
  }
  state.changed.notify_all();

  // With refused_logins 2, the first two logins across all connections are refused and the third
  // gets the scripted answer; echo mode is never refused.
  if (script.login != FakeLogin::kEcho && login < script.refused_logins) {
    co_await connection->send(0xad, refusal(script.first_refusal_code));
    // After a refusal the connection stays open, reading and dropping frames until the client ends
    // it.
    co_await read_client(connection, false);
    co_return;
  }
  switch (script.login) {
    case FakeLogin::kEcho:
      // Echo sends back the first frame, then each later one, until a read or a write fails.
      for (;;) {
        if (!co_await connection->send(type, payload)) co_return;
        auto next = co_await connection->transport.next_frame();
        if (!next || !next->has_value()) co_return;
        if (!co_await connection->send((*next)->packet_type, Bytes((*next)->payload.begin(), (*next)->payload.end()))) {
          co_return;
        }
      }
    // Sends the ping, then falls through into the welcome path below.
    case FakeLogin::kPingFirst:
      if (!co_await connection->send(0x04, kPingPayload)) co_return;
      [[fallthrough]];
    case FakeLogin::kWelcome:
      if (!co_await connection->send(0xac, welcome(next_welcome(state), true))) co_return;
      co_await after_welcome(connection);
      co_return;
    // This welcome is not followed by the after-login script; the connection only reads until it
    // ends.
    case FakeLogin::kWelcomeWithoutField25:
      co_await connection->send(0xac, welcome(next_welcome(state), false));
      break;
    case FakeLogin::kRefusal:
      co_await connection->send(0xad, refusal(script.refusal_code));
      break;
    case FakeLogin::kClose:
      // Closes without any reply and without reading anything further.
      connection->transport.socket().close();
      co_return;
    case FakeLogin::kSilence:
      break;
  }
  co_await read_client(connection, false);
}

asio::awaitable<void> serve(std::shared_ptr<State> state, tcp::socket socket) {
  const FakeApScript& script = state->script;
  Bytes hello(6);
  // The first 6 bytes are a prefix whose bytes 2 to 5 hold the big-endian length of the whole
  // hello, prefix included.
  if (std::get<0>(co_await asio::async_read(socket, asio::buffer(hello), kNoThrowAwaitable))) co_return;
  const std::uint32_t hello_length = be32(hello.data() + 2);
  // Lengths outside 6..4096 end the connection; a 300-byte hello reads the remaining 294 bytes
  // after the prefix.
  if (hello_length < 6 || hello_length > 4096) co_return;
  hello.resize(hello_length);
  const auto hello_rest = asio::buffer(hello.data() + 6, hello_length - 6);
  if (std::get<0>(co_await asio::async_read(socket, hello_rest, kNoThrowAwaitable))) co_return;
  // The hello is recorded before parsing, so a test sees it even when it does not parse.
  state->update([&](FakeApObservations& seen) { seen.hello = hello; });
  ap::ClientHello parsed_hello;
  if (!parsed_hello.ParseFromArray(hello.data() + 6, static_cast<int>(hello_length - 6))) co_return;

  if (script.handshake == FakeHandshake::kSilence) {
    co_await wait_for_close(socket);
    co_return;
  }
  if (script.handshake == FakeHandshake::kAnnouncedLength) {
    // Only the 4-byte length goes out; the fake then waits for the client to close.
    Bytes length;
    put_be32(length, script.announced_length);
    co_await asio::async_write(socket, asio::buffer(length), kNoThrowAwaitable);
    co_await wait_for_close(socket);
    co_return;
  }

  const ServerDh dh = server_dh(parsed_hello.key_exchange_hello().dh_hello().client_public_value());
  const Bytes answer = framed_answer(script, state->key, dh.public_value);
  // A close_after_bytes larger than the answer sends the whole answer before closing.
  if (script.handshake == FakeHandshake::kCloseAfterBytes) {
    co_await asio::async_write(socket, asio::buffer(answer.data(), std::min(answer.size(), script.close_after_bytes)),
                               kNoThrowAwaitable);
    socket.close();
    co_return;
  }
  if (std::get<0>(co_await asio::async_write(socket, asio::buffer(answer), kNoThrowAwaitable))) co_return;
  // Set only once the whole answer was written without error.
  state->update([](FakeApObservations& seen) { seen.answer_sent = true; });

  // The accumulator is the hello and the answer exactly as they crossed the wire, length prefixes
  // included; both sides must hash the same bytes for the challenge to match.
  Bytes accumulator = hello;
  accumulator.insert(accumulator.end(), answer.begin(), answer.end());
  ServerKeys keys = server_keys(dh.shared_secret, accumulator);

  Bytes response(4);
  if (std::get<0>(co_await asio::async_read(socket, asio::buffer(response), kNoThrowAwaitable))) co_return;
  // The response's 4-byte length counts itself, like the answer's; lengths outside 4..4096 end the
  // connection.
  const std::uint32_t response_length = be32(response.data());
  if (response_length < 4 || response_length > 4096) co_return;
  response.resize(response_length);
  const auto response_rest = asio::buffer(response.data() + 4, response_length - 4);
  if (std::get<0>(co_await asio::async_read(socket, response_rest, kNoThrowAwaitable))) co_return;
  ap::ClientResponsePlaintext parsed_response;
  const bool parsed = parsed_response.ParseFromArray(response.data() + 4, static_cast<int>(response_length - 4));
  // A response that does not parse counts as not matching.
  const bool matches =
      parsed && to_bytes(parsed_response.key_exchange_answer().dh_answer().challenge_hmac()) == keys.challenge;
  state->update([&](FakeApObservations& seen) {
    seen.client_response_received = true;
    seen.challenge_answer_matches = matches;
  });
  if (!matches) co_return;  // the real service drops such a client

  // The socket moves into the transport; the shared_ptr keeps the connection alive for every
  // coroutine spawned from it.
  co_await serve_frames(std::make_shared<FakeConnection>(
      state, ApTransport(std::move(socket), keys.send_key, keys.receive_key), keys.send_key));
}

asio::awaitable<void> accept_loop(std::shared_ptr<State> state) {
  for (;;) {
    // Any accept error ends the loop for good; no later connection is accepted.
    auto [error, socket] = co_await state->acceptor.async_accept(kNoThrowAwaitable);
    if (error) co_return;
    // Counted as soon as the socket is accepted, before any hello byte is read.
    state->update([](FakeApObservations& seen) { ++seen.connections; });
    // Each connection runs detached on the fake's single thread, so a slow client does not hold up
    // accepting the next one.
    asio::co_spawn(state->acceptor.get_executor(), serve(state, std::move(socket)), asio::detached);
  }
}

}  // namespace

// Owned through unique_ptr so the destructor can choose when the io_context is destroyed relative
// to the state.
struct FakeAccessPoint::Runner {
  asio::io_context io;
  std::thread thread;
};

// runner_ is declared before state_, so the io_context exists when State's acceptor binds to it,
// and port_ is read from the bound acceptor after both.
FakeAccessPoint::FakeAccessPoint(FakeApScript script, const TestRsaKey& key)
    : runner_(std::make_unique<Runner>()),
      state_(std::make_shared<State>(runner_->io, std::move(script), key)),
      port_(state_->acceptor.local_endpoint().port()) {
  asio::co_spawn(runner_->io, accept_loop(state_), asio::detached);
  // The thread starts after accept_loop is spawned, so run has pending work and does not return at
  // once.
  runner_->thread = std::thread([io = &runner_->io] { io->run(); });
}

FakeAccessPoint::~FakeAccessPoint() {
  // stop makes run return on the fake's thread; join waits for it, so no handler runs during the
  // teardown below.
  runner_->io.stop();
  runner_->thread.join();
  // The pending coroutines hold the state and its sockets: they end with the
  // io_context, while its services still exist.
  state_.reset();
  // Released last: destroying the io_context destroys the pending coroutine frames, which drop the
  // last references to the state.
  runner_.reset();
}

std::uint16_t FakeAccessPoint::port() const { return port_; }

// A copy taken under the lock; later changes by the fake's thread do not affect it.
FakeApObservations FakeAccessPoint::observations() const {
  quorvane::MutexLock lock(state_->mutex);
  return state_->seen;
}

bool FakeAccessPoint::wait_until(const std::function<bool(const FakeApObservations&)>& ready,
                                 std::chrono::milliseconds limit) const {
  quorvane::MutexLock lock(state_->mutex);
  // The predicate is checked under the lock at once and after each notify; the result is its value
  // when the wait ended, so it is false only when limit passed with ready still false.
  return state_->changed.wait_for(state_->mutex, limit, [&]() QUORVANE_REQUIRES(state_->mutex) { return ready(state_->seen); });
}

}  // namespace qs::testkit
