/*
 * Renders the text headers of build logs and hook logs. format_duration and the two status-text
 * functions produce the Duration and Status values, and the two header functions join them with
 * the other fields into fixed labelled lines. The "Site: ", "Timestamp: ", "Duration: " and
 * "Status: " labels are the prefixes that parse_log_header and hook_log_status match when status
 * reads these logs back.
 */
#include "logs/build_log.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quenfel::logs {

// Only whole seconds are used: secs 3725 gives 3725 / 60 = 62 and 3725 % 60 = 5, so "62m 5s".
std::string format_duration(Duration d) {
    const uint64_t s = d.secs;
    if (s <= 59) return fmt::format("{}s", s);
    return fmt::format("{}m {}s", s / 60, s % 60);
}

std::string build_status_text(const BuildStatus& status) {
    if (std::holds_alternative<BuildSucceeded>(status)) return "success";
    const auto& failed = std::get<BuildFailed>(status);
    if (failed.exit_code) return fmt::format("failed (exit code: {}): {}", *failed.exit_code, failed.message);
    return "failed: " + failed.message;
}

std::string hook_status_text(const hook::HookResult& result) {
    if (result.success) return "success";
    // Any unsuccessful result without an exit code reads "failed (signal)", and the result's error
    // text is not shown.
    if (result.exit_code) return fmt::format("failed (exit code {})", *result.exit_code);
    return "failed (signal)";
}

std::string format_build_log_header(const BuildLogMeta& meta) {
    return fmt::format(
        "=== BUILD LOG ===\n"
        "Site: {}\n"
        "Timestamp: {}\n"
        "Git Commit: {}\n"
        "Image: {}\n"
        "Duration: {}\n"
        "Status: {}",
        meta.site, meta.timestamp, meta.git_commit.value_or("unknown"), meta.image, format_duration(meta.duration),
        build_status_text(meta.status));
}

std::string format_hook_log_header(std::string_view site, std::string_view timestamp,
                                   const hook::HookResult& result) {
    // Command words are joined with single spaces and no quoting.
    return fmt::format(
        "=== HOOK LOG ===\n"
        "Site: {}\n"
        "Timestamp: {}\n"
        "Command: {}\n"
        "Duration: {}\n"
        "Status: {}",
        site, timestamp, fmt::join(result.command, " "), format_duration(result.duration),
        hook_status_text(result));
}

}  // namespace quenfel::logs
