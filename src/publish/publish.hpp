// Publishing a build: copy the repository's public directory into a fresh
// build directory named by the deployment's timestamp, then switch the
// site's `current` link to it with one rename, so a reader of `current`
// sees the old build or the new one, never a mix. File contents are copied
// inside the kernel; symbolic links in the output are skipped. All file work
// runs on the blocking pool. One publish per site at a time (the caller's
// duty); different sites may publish concurrently.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace quenfel::publish {

// Copies `<clone_dir>/<public_dir>` into `<base_dir>/builds/<site>/<timestamp>`
// and points `<base_dir>/builds/<site>/current` at it; returns the build
// directory. The public directory must resolve (through any links) to a
// directory inside the resolved clone directory. Errors: "public directory
// does not exist", "public directory resolves outside the repository",
// "public path is not a directory", "failed to create builds directory:
// <dir>", "failed to copy assets" (cause: the copy's error), "failed to
// create temporary symlink" and "failed to atomically update symlink" (cause:
// the OS error). Nothing is rolled back: `current` changes only when the
// final rename succeeds.
awaitable<Result<std::filesystem::path>> publish_assets(std::filesystem::path base_dir, std::string site,
                                                        std::string timestamp, std::filesystem::path clone_dir,
                                                        std::string public_dir);

// Copies the directory tree `source` into `destination` (created with its
// missing parents), depth first, entries in directory order. Directories and
// regular files keep their permission bits; symbolic links and special
// files are skipped with a WARN. The first failure ends the copy and is
// returned ("failed to create directory: <dst>", "failed to read directory:
// <src>", "failed to copy <src> to <dst>", "failed to set permissions on
// <dst>", or a bare OS error); what was copied stays.
awaitable<Status> copy_dir_recursive(std::filesystem::path source, std::filesystem::path destination);

// The blocking form of copy_dir_recursive, for callers already on the
// blocking pool.
Status copy_dir_recursive_blocking(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace quenfel::publish
