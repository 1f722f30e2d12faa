// Session::connect: resolve, connect, sign in, then start the connection's tasks.
#include "session/core/session_connect.h"

#include <asio/error.hpp>
#include <asio/multiple_exceptions.hpp>
#include <asio/this_coro.hpp>

#include <exception>
#include <system_error>

#include "base/logging.h"
#include "session/ap/ap_connect.h"
#include "session/ap/ap_login.h"
#include "session/cache/cache.h"
#include "session/core/ap_resolver.h"
#include "session/core/packet_dispatch.h"
#include "session/core/session.h"
#include "session/core/session_error.h"
#include "session/core/session_shared.h"
#include "session/core/component_log.h"

namespace qs {
namespace {

// Further transport attempts per access point.
constexpr std::uint8_t kTransportRetries = 1;

// The outcome of a successful log_in: the transport that is signed in, and the reusable
// credentials the access point answered with, which start_session records and may store.
struct LoggedIn {
  ApTransport transport;
  Credentials reusable;
};

// Passes the session's proxy and access point settings together with kTransportRetries, so each
// endpoint gets further transport attempts before log_in sees a failure.
asio::awaitable<Result<ApTransport>> open_transport_to(const Session& session, const ApEndpoint& endpoint) {
  return open_transport_with_retry(endpoint.host, endpoint.port, session.config().proxy, kTransportRetries,
                                   session.options().access_point);
}

// Connects and authenticates once; for token credentials, that first login only yields reusable
// credentials, and a fresh transport signs in again with them, so the second answer is the one
// returned. Any failing step returns its error at once.
asio::awaitable<Result<LoggedIn>> log_in(const Session& session, ApEndpoint endpoint, Credentials credentials) {
  const std::string& device_id = session.config().device_id;
  QS_CO_TRY_ASSIGN(ApTransport transport, co_await open_transport_to(session, endpoint));
  QS_CO_TRY_ASSIGN(Credentials reusable, co_await connection::authenticate(transport, credentials, device_id));
  if (credentials.auth_type == CredentialKind::kSpotifyToken) {
    QS_LOG_TRACE(kSessionTarget, "Reconnect using stored credentials as token authed sessions cannot use keymaster.");
    QS_CO_TRY_ASSIGN(ApTransport second, co_await open_transport_to(session, endpoint));
    transport = std::move(second);  // closes the first connection
    QS_CO_TRY_ASSIGN(reusable, co_await connection::authenticate(transport, std::move(reusable), device_id));
  }
  co_return LoggedIn{std::move(transport), std::move(reusable)};
}

// With no cache nothing is written; the file is rewritten only when nothing is stored or the
// stored record differs, so an equal record leaves the file untouched.
void store_credentials(const Session& session, const Credentials& reusable) {
  const auto& cache = session.cache();
  if (!cache) return;
  const std::optional<Credentials> stored = cache->credentials();
  if (!stored || *stored != reusable) cache->save_credentials(reusable);
}

// False when the session was connected before.
bool fill_packet_sender(const Session& session, PacketQueue::Sender sender) {
  SessionShared& record = SessionAccess::record(session);
  quorvane::MutexLock lock(record.packet_sender_mutex);
  // The sending side is set once; a second connect must not replace the queue the first
  // connection's tasks are reading.
  if (record.packet_sender) return false;
  record.packet_sender.emplace(std::move(sender));
  return true;
}

// Any cancellation type other than none counts, so terminal, partial and total all end the
// connect.
bool cancellation_requested(asio::cancellation_state state) { return state.cancelled() != asio::cancellation_type::none; }

Error connect_cancelled() { return Error(ErrorKind::kCancelled, "connect was cancelled"); }

// User name and auth data are written before the cancellation and shutdown checks, so they stay
// set even when those checks fail the connect.
asio::awaitable<Result<void>> start_session(Session session, LoggedIn logged_in, bool store) {
  const std::string username = authenticated_name(logged_in.reusable);
  QS_LOG_INFO(kSessionTarget, "Authenticated as '{}' !", username);
  session.set_username(username);
  session.set_auth_data(logged_in.reusable.auth_data);
  if (store) store_credentials(session, logged_in.reusable);

  // An abandoned connect, or one that ends after its session was shut down,
  // leaves the session unconnected.
  const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
  if (cancellation_requested(cancellation)) co_return fail(connect_cancelled());
  if (session.is_invalid()) co_return fail(session_not_connected());
  // The sender goes into the shared record for send_packet; the receiver goes to the connection
  // tasks, which drain it onto the transport.
  auto [sender, receiver] = PacketQueue::create();
  if (!fill_packet_sender(session, std::move(sender))) co_return fail(session_not_connected());
  start_connection_tasks(session, std::move(logged_in.transport), std::move(receiver));
  co_return Result<void>();
}

// Each pass resolves an endpoint and logs in. A success ends in start_session. A refusal other
// than kTryAnotherAP ends at once. kTryAnotherAP, or an error with no refusal code, loops until
// kMaxAccessPointAttempts failures. With 5 refusals and then a welcome, the sixth login succeeds.
// With 6 refusals, the sixth failure returns that error.
asio::awaitable<Result<void>> connect_attempts(Session session, Credentials credentials, bool store) {
  // A cancelled wait may surface as an ordinary failure: the cancellation
  // decides, not the failure. The state is read once, outside any condition
  // (g++ 12 mishandles a co_await there).
  const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
  for (std::uint8_t attempts = 0;;) {
    // The resolver is asked again on every pass rather than reusing the previous endpoint.
    Result<ApEndpoint> endpoint = co_await session.apresolver()->resolve("accesspoint");
    if (cancellation_requested(cancellation)) co_return fail(connect_cancelled());
    if (!endpoint) co_return fail(std::move(endpoint).error());
    QS_LOG_INFO(kSessionTarget, "Connecting to AP \"{}:{}\"", endpoint->host, endpoint->port);
    Result<LoggedIn> logged_in = co_await log_in(session, std::move(*endpoint), credentials);
    if (logged_in) co_return co_await start_session(std::move(session), std::move(*logged_in), store);
    // Checked before the failure is classified, so a cancel that surfaced as a transport error is
    // neither retried nor logged as a retry.
    if (cancellation_requested(cancellation)) co_return fail(connect_cancelled());

    Error error = std::move(logged_in).error();
    // Pre-increment: attempts counts failures including this one, so the limit is reached on the
    // sixth failure, not the seventh.
    if (++attempts == kMaxAccessPointAttempts) {
      QS_LOG_ERROR(kSessionTarget, "Tried too many access points");
      co_return fail(std::move(error));
    }
    const std::optional<LoginFailureCode> refusal = login_refusal_code(error);
    if (refusal == LoginFailureCode::kTryAnotherAP) {
      QS_LOG_WARN(kSessionTarget, "Instructed to try another access point...");
    } else if (refusal) {
      co_return fail(std::move(error));
    } else {
      QS_LOG_WARN(kSessionTarget, "Try another access point...");
    }
  }
}

// asio throws operation_aborted into a cancelled coroutine at its next wait;
// a `||` time limit whose two sides were both cancelled throws it wrapped.
bool is_cancellation(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const asio::multiple_exceptions& failures) {
    // Only the first wrapped exception decides.
    return is_cancellation(failures.first_exception());
  } catch (const std::system_error& failure) {
    return failure.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

// Turns a thrown cancellation into the same kCancelled result the checks return; any other
// exception is rethrown to the caller.
asio::awaitable<Result<void>> connect_session(Session session, Credentials credentials, bool store) {
  try {
    co_return co_await connect_attempts(std::move(session), std::move(credentials), store);
  } catch (...) {
    if (!is_cancellation(std::current_exception())) throw;
  }
  // Reached only when the catch swallowed a cancellation.
  co_return fail(connect_cancelled());
}

}  // namespace

std::string authenticated_name(const Credentials& reusable) { return reusable.username.value_or("UNKNOWN"); }

asio::awaitable<Result<void>> Session::connect(Credentials credentials, bool store_credentials) const {
  // The frame takes its own copy of the session before anything runs.
  return connect_session(*this, std::move(credentials), store_credentials);
}

}  // namespace qs
