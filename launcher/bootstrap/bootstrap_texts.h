// The two fixed texts of the start-up program, compiled in from
// embedded_code_loader.rb and startup_tail.rb (printable ASCII and line feeds only).
#pragma once

#include <string_view>

namespace quorvane::launcher {

// The embedded code loader: module SkelvEmbedded and the replaced loading calls.
std::string_view EmbeddedCodeLoaderText();
// The start-up tail: load path, shims, trace method, the root script, and the
// rescue clause that closes the head's "begin".
std::string_view StartupTailText();

}  // namespace quorvane::launcher
