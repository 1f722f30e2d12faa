// Process-wide values owned by the export layer. Created on first use and never
// destroyed: threads of the library may still read them while the process exits.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace qs {

// Stores the process's cache directory unless one is stored already (the first
// non-empty qs_init wins). True when this call stored it.
bool store_cache_directory(const std::filesystem::path& directory);

// The stored cache directory, or none.
std::optional<std::filesystem::path> stored_cache_directory();

// The stored cache directory, else "quorvane_spotify_cache" in the temporary
// directory: the folder the login creates when it connects.
std::filesystem::path cache_directory();

// How often the engine stored or removed the reusable credentials.
std::atomic<uint64_t>& credentials_change_counter();

}  // namespace qs
