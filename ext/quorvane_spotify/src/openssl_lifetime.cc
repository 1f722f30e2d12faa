#include "src/openssl_lifetime.h"

#include <openssl/crypto.h>

namespace qs {

// Sets OpenSSL's no-atexit flag so it registers no exit cleanup.
void keep_openssl_past_exit() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

}  // namespace qs
