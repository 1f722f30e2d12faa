// The generated files: the payload bytes, an assembler source that places them in
// the executable's read-only data, and a C++ source with the tables of
// embedded_payload.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "payload/generator/payload_builder.h"

namespace quorvane::launcher {

// Name of the payload bytes' symbol, shared by both generated sources.
inline constexpr std::string_view kPayloadSymbol = "quorvane_embedded_payload";

std::string AssemblerSource(const std::filesystem::path& payload_file);

std::string TablesSource(const BuiltPayload& payload, std::string_view build_id, std::int64_t build_time);

// A C++ string literal of the bytes: printable ASCII as is, everything else as
// three-digit octal escapes.
std::string CxxStringLiteral(std::string_view bytes);

// Writes `contents` to `file` unless it already holds exactly that, so an unchanged
// tree leaves the file's time alone and nothing relinks. Returns whether it wrote.
// Throws std::runtime_error when writing fails.
bool WriteFileIfChanged(const std::filesystem::path& file, std::string_view contents);

}  // namespace quorvane::launcher
