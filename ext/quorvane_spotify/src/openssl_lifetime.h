// How long OpenSSL's process-wide state lives.
#pragma once

namespace qs {

// Asks OpenSSL to register no exit handler: the library's threads outlive the
// host's exit handlers, and OpenSSL's would free the locks and state they may
// still be using. Only takes effect before OpenSSL's first use in the process;
// the system takes the memory back at exit.
void keep_openssl_past_exit();

}  // namespace qs
