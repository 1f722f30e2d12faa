// Whether a request failed because its connection went down on the way: the
// server, or the way to it, is down for now, and a later try may get through.
#pragma once

#include "base/error.h"

namespace qs {

// True when the connection was refused, reset or closed before an answer, or
// gave no answer within the transfer's own time limit. False for every other
// failure: a host name that does not resolve, a TLS handshake or certificate
// that fails, a proxy that refuses the tunnel, a request the client refused
// or cancelled.
bool is_dropped_connection(const Error& error);

}  // namespace qs
