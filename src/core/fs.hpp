// Small blocking file helpers. Run them on the blocking pool from coroutines.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace quenfel {

// The largest file read whole into memory (configuration, tokens, YAML).
inline constexpr size_t kMaxWholeFile = 16 * 1024 * 1024;

// True when the metadata of `path` can be read, following symbolic links
// (a dangling link does not exist; an unreadable parent hides the entry).
bool exists_following_links(const std::filesystem::path& path);

// Reads a whole file as UTF-8 text. The error's message is the operating
// system's message, "stream did not contain valid UTF-8", or "file is too
// large (N bytes, max M)"; callers wrap it with their context.
Result<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace quenfel
