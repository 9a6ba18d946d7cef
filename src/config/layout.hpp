// The on-disk layout: the build timestamp that names every deployment, the
// cache key that names a cache volume's host directory, and every path below
// `base_dir` and `log_dir`.
//
//   <base_dir>/clones/<site>                         the site's Git working copy
//   <base_dir>/cache/<site>/<cache key>              host side of one cache volume
//   <base_dir>/builds/<site>[/<timestamp>|/current|/current.tmp]
//   <log_dir>/<site>/<timestamp>.log                 build log
//   <log_dir>/<site>/<timestamp>-hook.log            hook log
//   <log_dir>/<site>/<timestamp>-{stdout,stderr}.tmp          build captures
//   <log_dir>/<site>/<timestamp>-hook-{stdout,stderr}.tmp     hook captures
//
// Paths are the configured directories with components appended, exactly as
// configured: a relative base gives relative paths. Pure functions (apart
// from `build_timestamp`, which reads the clock), thread-safe.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace quenfel::layout {

namespace fs = std::filesystem;

// The current UTC wall-clock time as a build timestamp.
std::string build_timestamp();

// `time` as "%Y%m%d-%H%M%S-%f" in UTC with the nanoseconds as nine digits,
// for example "20250314-093005-000123456". Always 25 characters for years
// 1000 to 9999, so the texts sort by time.
std::string format_timestamp(std::chrono::system_clock::time_point time);

// The host directory name of a cache_dirs entry: "_" becomes "%5F", then "/"
// becomes "%2F", then one leading "%2F" is dropped ("/root/.npm" gives
// "root%2F.npm").
std::string cache_key(std::string_view container_path);

fs::path clone_dir(const fs::path& base_dir, std::string_view site);
fs::path cache_dir(const fs::path& base_dir, std::string_view site, std::string_view container_path);
fs::path builds_dir(const fs::path& base_dir, std::string_view site);
fs::path build_dir(const fs::path& base_dir, std::string_view site, std::string_view timestamp);
fs::path current_link(const fs::path& base_dir, std::string_view site);
fs::path current_tmp_link(const fs::path& base_dir, std::string_view site);

fs::path site_log_dir(const fs::path& log_dir, std::string_view site);
fs::path build_log(const fs::path& log_dir, std::string_view site, std::string_view timestamp);
fs::path hook_log(const fs::path& log_dir, std::string_view site, std::string_view timestamp);
fs::path build_stdout_capture(const fs::path& log_dir, std::string_view site, std::string_view timestamp);
fs::path build_stderr_capture(const fs::path& log_dir, std::string_view site, std::string_view timestamp);
fs::path hook_stdout_capture(const fs::path& log_dir, std::string_view site, std::string_view timestamp);
fs::path hook_stderr_capture(const fs::path& log_dir, std::string_view site, std::string_view timestamp);

}  // namespace quenfel::layout
