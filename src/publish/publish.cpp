#include "publish/publish.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "config/layout.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace quenfel::publish {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "quenfel::publish";

// True when `path` is `root` or lies below it (both already resolved).
bool is_within(const fs::path& path, const fs::path& root) {
    return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

// The public directory, resolved through every link, once it is known to be
// a directory inside the clone. The public path is chosen by the repository
// and the build (repository code) may have made it a link, so it must not
// lead the copy to host files outside the clone.
Result<fs::path> resolve_public_dir(const fs::path& source, const fs::path& clone_dir) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return fail("public directory does not exist");
    std::error_code ec;
    const fs::path resolved = fs::canonical(source, ec);
    if (ec) return fail("public directory does not exist");
    const fs::path clone = fs::canonical(clone_dir, ec);
    if (ec || !is_within(resolved, clone)) return fail("public directory resolves outside the repository");
    if (!fs::is_directory(resolved, ec)) return fail("public path is not a directory");
    return resolved;
}

// Points `current` at `build_dir`: a fresh link under the temporary name,
// renamed over the old one in one step.
Status switch_current(const fs::path& build_dir, const fs::path& current, const fs::path& temporary) {
    // Left over by an interrupted switch, if anything.
    ::unlink(temporary.c_str());
    // A relative target would be resolved against the link's own directory,
    // not against the directory the build path is relative to.
    std::error_code ec;
    const fs::path target = build_dir.is_absolute() ? build_dir : fs::absolute(build_dir, ec);
    if (ec) return fail(os_error("failed to create temporary symlink", ec));
    if (::symlink(target.c_str(), temporary.c_str()) != 0) {
        return fail(os_error("failed to create temporary symlink", errno));
    }
    if (::rename(temporary.c_str(), current.c_str()) != 0) {
        return fail(os_error("failed to atomically update symlink", errno));
    }
    return ok();
}

}  // namespace

awaitable<Result<fs::path>> publish_assets(fs::path base_dir, std::string site, std::string timestamp,
                                           fs::path clone_dir, std::string public_dir) {
    const fs::path source = clone_dir / public_dir;
    CO_TRY_ASSIGN(const fs::path resolved, co_await run_blocking([&] { return resolve_public_dir(source, clone_dir); }));

    const fs::path builds_dir = layout::builds_dir(base_dir, site);
    const fs::path build_dir = layout::build_dir(base_dir, site, timestamp);
    const fs::path current = layout::current_link(base_dir, site);
    const fs::path temporary = layout::current_tmp_link(base_dir, site);
    QLOG(log::Level::info, kTarget, "publishing assets", F("source", source), F("destination", build_dir));

    CO_TRY(co_await run_blocking([&]() -> Status {
        std::error_code ec;
        fs::create_directories(builds_dir, ec);
        if (ec) return fail(os_error("failed to create builds directory: " + path_text(builds_dir), ec));
        return ok();
    }));

    Status copied = co_await copy_dir_recursive(resolved, build_dir);
    if (!copied) co_return fail(std::move(copied).error().wrap("failed to copy assets"));

    CO_TRY(co_await run_blocking([&] { return switch_current(build_dir, current, temporary); }));
    QLOG(log::Level::debug, kTarget, "publish completed", F("build_dir", build_dir), F("symlink", current));
    co_return build_dir;
}

}  // namespace quenfel::publish
