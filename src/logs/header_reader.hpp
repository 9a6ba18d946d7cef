// Reads the header lines of a build or hook log without touching the
// captured output after it. Blocking; run it on the blocking pool.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace quenfel::logs {

// The most bytes read from one log for its header. Headers written by this
// system are a few kilobytes at most; the cap keeps a stray huge file named
// like a log from being read whole.
inline constexpr size_t kHeaderByteLimit = 1024 * 1024;

// The first lines of the file at `path`, at most kHeaderLines of them,
// stopping before a line that is exactly "=== STDOUT ===" (what follows is
// the build's output, not header). A line ends at a line feed, and a carriage
// return before it is removed; a last line without a line feed counts. A line
// not finished within kHeaderByteLimit bytes is left out. The error's message
// is the OS error's, or "stream did not contain valid UTF-8" when a line read
// is not UTF-8; callers add their context.
Result<std::vector<std::string>> read_header_lines(const std::filesystem::path& path);

}  // namespace quenfel::logs
