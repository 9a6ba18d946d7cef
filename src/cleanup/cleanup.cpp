/*
 * Lists a site's builds directory, keeps entries that are real directories with timestamp names,
 * sorts them newest first and removes every one past the first `keep`, together with its build and
 * hook log. The listing finishes before anything is removed, so a read error returns with the disk
 * untouched. Then the site log directory is swept of ".tmp" files; individual removal failures are
 * only logged and never change the returned Status.
 */
#include "cleanup/cleanup.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "config/layout.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace quenfel::cleanup {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "quenfel::cleanup";

bool all_digits(std::string_view s) {
    // An empty string counts as all digits, so callers check the length first.
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Removes `path` when its metadata can be read, logging the outcome.
// Returns true when a file was removed.
bool remove_log_file(const fs::path& path, const char* removed_event, const char* failed_event) {
    if (!exists_following_links(path)) return false;
    std::error_code ec;
    // remove returns false with no error when the file disappeared after the existence check; that
    // is the vanished case logged below.
    if (fs::remove(path, ec) && !ec) {
        QLOG(log::Level::debug, kTarget, removed_event, F("path", path));
        return true;
    }
    QLOG(log::Level::warn, kTarget, failed_event, F("path", path),
         F("error", ec ? os_message(ec) : std::string("file vanished before removal")));
    return false;
}

void remove_orphaned_captures(const fs::path& site_logs) {
    if (!exists_following_links(site_logs)) return;
    std::error_code ec;
    fs::directory_iterator it(site_logs, ec);
    // An unreadable log directory or entry ends the sweep silently; this step never fails the
    // cleanup.
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::path& path = it->path();
        // The name is compared after lossy UTF-8 conversion; any entry with the suffix is tried,
        // and one that cannot be removed is logged.
        if (!utf8_lossy(path.filename().native()).ends_with(".tmp")) continue;
        std::error_code rm;
        if (fs::remove(path, rm) && !rm) {
            QLOG(log::Level::debug, kTarget, "removed orphaned temp file", F("path", path));
        } else {
            QLOG(log::Level::warn, kTarget, "failed to remove orphaned temp file", F("path", path),
                 F("error", rm ? os_message(rm) : std::string("file vanished before removal")));
        }
    }
}

}  // namespace

bool is_build_timestamp(std::string_view name) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    // Splits at most three parts, and the third stops at the next dash, so "20240101-120000-7-x"
    // passes with "-x" unchecked, while "20240101-120000" has two parts and fails.
    while (parts.size() < 3) {
        const size_t dash = name.find('-', start);
        parts.push_back(name.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    return parts.size() == 3 && parts[0].size() == 8 && all_digits(parts[0]) && parts[1].size() == 6 &&
           all_digits(parts[1]) && !parts[2].empty() && all_digits(parts[2]);
}

Status cleanup_old_builds_blocking(const fs::path& base_dir, const fs::path& log_dir, const std::string& site,
                                   uint32_t keep) {
    // Zero disables cleanup rather than removing every build.
    if (keep == 0) {
        QLOG(log::Level::debug, kTarget, "max_builds_to_keep is 0, skipping cleanup", F("site_name", site));
        return ok();
    }
    const fs::path builds = layout::builds_dir(base_dir, site);
    if (!exists_following_links(builds)) {
        QLOG(log::Level::debug, kTarget, "builds directory does not exist, skipping cleanup", F("site_name", site));
        return ok();
    }
    std::error_code ec;
    fs::directory_iterator it(builds, ec);
    if (ec) return fail(os_error("failed to read builds directory: " + path_text(builds), ec));
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(os_message(ec));
        const std::string name = utf8_lossy(it->path().filename().native());
        if (name == "current") continue;
        // symlink_status is used so a symbolic link to a directory is not counted as a build.
        const fs::file_status type = it->symlink_status(ec);
        if (ec) return fail(os_message(ec));
        if (fs::is_directory(type) && is_build_timestamp(name)) names.push_back(name);
    }
    if (ec) return fail(os_message(ec));
    // Descending byte order; the fixed-width date and time parts put later timestamps first, so
    // indices from keep onward are the oldest. With keep 2 and five names, the last three are
    // removed.
    std::sort(names.begin(), names.end(), std::greater<>());

    uint32_t builds_removed = 0;
    uint32_t logs_removed = 0;
    if (names.size() <= keep) {
        QLOG(log::Level::debug, kTarget, "no builds to remove", F("site_name", site), F("count", names.size()),
             F("max", keep));
    } else {
        for (size_t i = keep; i < names.size(); ++i) {
            const fs::path dir = builds / names[i];
            std::error_code rm;
            fs::remove_all(dir, rm);
            if (!rm) {
                QLOG(log::Level::debug, kTarget, "removed old build", F("path", dir));
                ++builds_removed;
            } else {
                QLOG(log::Level::warn, kTarget, "failed to remove old build", F("path", dir),
                     F("error", os_message(rm)));
            }
            // The logs are removed even when the build directory could not be, and each is counted
            // only when actually removed.
            if (remove_log_file(layout::build_log(log_dir, site, names[i]), "removed old log",
                                "failed to remove old log")) {
                ++logs_removed;
            }
            if (remove_log_file(layout::hook_log(log_dir, site, names[i]), "removed old hook log",
                                "failed to remove old hook log")) {
                ++logs_removed;
            }
        }
    }
    remove_orphaned_captures(layout::site_log_dir(log_dir, site));
    if (builds_removed != 0 || logs_removed != 0) {
        QLOG(log::Level::info, kTarget, "cleanup completed", F("site_name", site), F("builds_removed", builds_removed),
             F("logs_removed", logs_removed));
    }
    return ok();
}

awaitable<Status> cleanup_old_builds(fs::path base_dir, fs::path log_dir, std::string site, uint32_t keep) {
    // The lambda captures by reference; the parameters are held by value in the coroutine frame,
    // which stays alive until the awaited job completes.
    auto job = [&] { return cleanup_old_builds_blocking(base_dir, log_dir, site, keep); };
    auto result = co_await run_blocking(std::move(job));
    co_return result;
}

}  // namespace quenfel::cleanup
