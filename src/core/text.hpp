// Text helpers shared by every subsystem: lossy UTF-8 decoding, trimming of
// Unicode White_Space, and the display form of repository URLs.
// All functions are pure and thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quenfel {

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// `text` without leading and trailing Unicode White_Space characters.
std::string_view trim(std::string_view text);

// True when `text` holds nothing but Unicode White_Space.
bool is_blank(std::string_view text);

// The lossy UTF-8 text of a path, for messages and log fields.
std::string path_text(const std::filesystem::path& path);

// A repository URL fit for display: the password part of its user
// information is replaced by "***" ("https://user:***@host/repo.git").
// URLs without a password are returned unchanged.
std::string redact_url(std::string_view url);

// `text` quoted and escaped the way debug-formatted log fields show it.
std::string debug_quote(std::string_view text);

}  // namespace quenfel
