// The build log and hook log formats: the records a log header is written
// from, and the pure functions that render the header texts. The files
// themselves are written by `save_build_log` / `save_hook_log`
// (logs/writer.hpp). Pure; thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/duration.hpp"
#include "hook/hook_result.hpp"

namespace quenfel::logs {

// The build succeeded.
struct BuildSucceeded {
    bool operator==(const BuildSucceeded&) const = default;
};

// The build failed (or the deployment failed before the build).
struct BuildFailed {
    std::string message;
    std::optional<int32_t> exit_code;
    bool operator==(const BuildFailed&) const = default;
};

// The outcome recorded in a build log.
using BuildStatus = std::variant<BuildSucceeded, BuildFailed>;

// What a build log is written from.
struct BuildLogMeta {
    std::string site;
    std::string timestamp;
    std::optional<std::string> git_commit;  // absent: shown as "unknown"
    std::string image;                      // or "(failed at <stage>)"
    Duration duration;                      // only whole seconds are shown
    BuildStatus status;
    std::filesystem::path stdout_file;  // capture files copied into the log
    std::filesystem::path stderr_file;
};

// The line that ends every log header, and the one that ends the standard
// output section ("\n=== STDOUT ===\n" and "\n\n=== STDERR ===\n" in a file).
inline constexpr std::string_view kStdoutMarker = "=== STDOUT ===";
inline constexpr std::string_view kStderrMarker = "=== STDERR ===";

// "42s" up to 59 seconds, else "<minutes>m <seconds>s" ("1m 0s", "62m 5s");
// the fraction of a second is dropped.
std::string format_duration(Duration d);

// "success", "failed (exit code: <code>): <message>" or "failed: <message>".
std::string build_status_text(const BuildStatus& status);

// "success", "failed (exit code <code>)" or "failed (signal)".
std::string hook_status_text(const hook::HookResult& result);

// The header of a build log: "=== BUILD LOG ===" and the Site, Timestamp,
// Git Commit, Image, Duration and Status lines, without a final line feed.
std::string format_build_log_header(const BuildLogMeta& meta);

// The header of a hook log: "=== HOOK LOG ===" and the Site, Timestamp,
// Command, Duration and Status lines, without a final line feed.
std::string format_hook_log_header(std::string_view site, std::string_view timestamp,
                                   const hook::HookResult& result);

}  // namespace quenfel::logs
