// Retention cleanup: after a successful deployment, keep the newest
// `keep` build directories of a site and remove the older ones with their
// build and hook logs, then remove every capture file (".tmp") left in the
// site's log directory. Never touches `current`, the clone, the caches or
// other sites. Must not run while another deployment of the same site is
// writing capture files (one pipeline per site is the callers' duty).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace quenfel::cleanup {

// A directory name made by the build timestamp: at least three "-"
// separated parts, eight digits, six digits, then one or more digits.
bool is_build_timestamp(std::string_view name);

// Blocking form of cleanup_old_builds. Errors: "failed to read builds
// directory: <dir>" (cause: OS error), or the OS error of reading an entry
// (nothing is removed then). Failed removals are only logged.
Status cleanup_old_builds_blocking(const std::filesystem::path& base_dir, const std::filesystem::path& log_dir,
                                   const std::string& site, uint32_t keep);

// cleanup_old_builds_blocking on the blocking pool.
awaitable<Status> cleanup_old_builds(std::filesystem::path base_dir, std::filesystem::path log_dir, std::string site,
                                     uint32_t keep);

}  // namespace quenfel::cleanup
