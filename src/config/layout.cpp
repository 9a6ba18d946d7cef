/*
 * Builds every on-disk name the program uses: the UTC build timestamp, the escaped cache key, and
 * paths made by appending fixed directory names, the site and the timestamp to the configured base
 * and log directories. All builds-side paths derive from builds_dir, and every log-side file goes
 * through in_site_log_dir, so each is site_log_dir plus the timestamp and a fixed suffix. No
 * function touches the filesystem; only build_timestamp reads the clock.
 */
#include "config/layout.hpp"

#include <ctime>

#include <fmt/format.h>

namespace quenfel::layout {

namespace {

// Copies text with every occurrence of one character replaced by a string, so replace_all("a_b",
// '_', "%5F") gives "a%5Fb"; the reserve is only a lower bound, since each replacement grows the
// output.
std::string replace_all(std::string_view text, char from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == from) {
            out += to;
        } else {
            out += c;
        }
    }
    return out;
}

// Timestamp and suffix form one file name: "20250314-093005-000123456" with "-hook.log" gives
// <log_dir>/<site>/20250314-093005-000123456-hook.log.
fs::path in_site_log_dir(const fs::path& log_dir, std::string_view site, std::string_view timestamp,
                         std::string_view suffix) {
    return site_log_dir(log_dir, site) / fmt::format("{}{}", timestamp, suffix);
}

}  // namespace

std::string build_timestamp() { return format_timestamp(std::chrono::system_clock::now()); }

std::string format_timestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Converting to nanoseconds first fixes the precision of the fraction whatever the clock's own
    // tick is.
    const auto since_epoch = duration_cast<nanoseconds>(time.time_since_epoch());
    // Floor division keeps the nanoseconds in [0, 1e9) before 1970 as well.
    const auto secs = floor<seconds>(since_epoch);
    // For a time 0.25 s before the epoch, secs is -1 s and nanos is 750000000, so gmtime_r sees
    // 23:59:59 of the previous day.
    const auto nanos = (since_epoch - secs).count();
    const std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    // gmtime_r fills the local tm rather than a shared static buffer, which keeps this function
    // usable from several threads.
    gmtime_r(&t, &tm);
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets; zero padding gives each field
    // a fixed width.
    return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}-{:09}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, nanos);
}

std::string cache_key(std::string_view container_path) {
    // The result contains no slash, so it is a single path component: "/root/my_cache" becomes
    // "%2Froot%2Fmy%5Fcache" and then "root%2Fmy%5Fcache".
    std::string key = replace_all(replace_all(container_path, '_', "%5F"), '/', "%2F");
    // Only one leading "%2F" is removed: "//a" gives "%2F%2Fa" and then "%2Fa".
    if (key.starts_with("%2F")) key.erase(0, 3);
    return key;
}

fs::path clone_dir(const fs::path& base_dir, std::string_view site) { return base_dir / "clones" / site; }

fs::path cache_dir(const fs::path& base_dir, std::string_view site, std::string_view container_path) {
    // cache_key escapes the slashes, so container_path adds exactly one component under
    // cache/<site>.
    return base_dir / "cache" / site / cache_key(container_path);
}

fs::path builds_dir(const fs::path& base_dir, std::string_view site) { return base_dir / "builds" / site; }

fs::path build_dir(const fs::path& base_dir, std::string_view site, std::string_view timestamp) {
    return builds_dir(base_dir, site) / timestamp;
}

fs::path current_link(const fs::path& base_dir, std::string_view site) { return builds_dir(base_dir, site) / "current"; }

// Sits next to the "current" entry in the same builds directory.
fs::path current_tmp_link(const fs::path& base_dir, std::string_view site) {
    return builds_dir(base_dir, site) / "current.tmp";
}

fs::path site_log_dir(const fs::path& log_dir, std::string_view site) { return log_dir / site; }

fs::path build_log(const fs::path& log_dir, std::string_view site, std::string_view timestamp) {
    return in_site_log_dir(log_dir, site, timestamp, ".log");
}

fs::path hook_log(const fs::path& log_dir, std::string_view site, std::string_view timestamp) {
    return in_site_log_dir(log_dir, site, timestamp, "-hook.log");
}

fs::path build_stdout_capture(const fs::path& log_dir, std::string_view site, std::string_view timestamp) {
    return in_site_log_dir(log_dir, site, timestamp, "-stdout.tmp");
}

fs::path build_stderr_capture(const fs::path& log_dir, std::string_view site, std::string_view timestamp) {
    return in_site_log_dir(log_dir, site, timestamp, "-stderr.tmp");
}

fs::path hook_stdout_capture(const fs::path& log_dir, std::string_view site, std::string_view timestamp) {
    return in_site_log_dir(log_dir, site, timestamp, "-hook-stdout.tmp");
}

fs::path hook_stderr_capture(const fs::path& log_dir, std::string_view site, std::string_view timestamp) {
    return in_site_log_dir(log_dir, site, timestamp, "-hook-stderr.tmp");
}

}  // namespace quenfel::layout
