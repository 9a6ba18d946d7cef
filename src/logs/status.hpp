// The deployment history as `status` reports it: the records read back from
// build log headers, the header parser and the two printed forms (table and
// JSON). Reading the log directory is in logs/status_command.hpp. Pure;
// thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenfel::logs {

// One deployment as reported. The member order is also the JSON order.
struct DeploymentStatus {
    std::string site_name;  // as configured
    std::string timestamp;  // the build log's name without ".log"
    std::string git_commit;
    std::string duration;
    std::string status;
    std::string log;  // path of the build log, or "(no builds)"

    bool operator==(const DeploymentStatus&) const = default;
};

// The row of a site that has no build log yet.
DeploymentStatus no_builds_placeholder(std::string site_name);

// One build log found in a site's log directory.
struct BuildLogEntry {
    std::string timestamp;  // file name without ".log", invalid UTF-8 replaced
    std::filesystem::path path;

    bool operator==(const BuildLogEntry&) const = default;
};

// The fields of a log header; absent when the header has no such line.
struct BuildLogHeader {
    std::optional<std::string> site;
    std::optional<std::string> timestamp;
    std::optional<std::string> git_commit;
    std::optional<std::string> image;
    std::optional<std::string> duration;
    std::optional<std::string> status;

    // Site, Timestamp, Duration and Status are all present.
    bool valid() const { return site && timestamp && duration && status; }
};

// The most lines of a log that are examined for its header.
inline constexpr size_t kHeaderLines = 10;

// Parses header lines (already split, without line ends). A line starting
// with "Site: ", "Timestamp: ", "Git Commit: ", "Image: ", "Duration: " or
// "Status: " sets that field to the rest of the line; other lines are
// ignored. The first line of each kind wins: the header is written before any
// captured output, so a later line with the same label can only come from the
// build's own output (or a multi-line status message) and must not override
// the recorded outcome.
BuildLogHeader parse_log_header(const std::vector<std::string>& lines);

// The status a hook log's lines report: the rest of the first "Status: "
// line, or nullopt when there is none.
std::optional<std::string> hook_log_status(const std::vector<std::string>& lines);

// Applies a hook log's status to a deployment's status: a status starting
// with "failed" stays; otherwise it becomes "success" when the hook's status
// is exactly "success" and "hook failed" for anything else.
std::string apply_hook_status(std::string build_status, const std::optional<std::string>& hook_status);

// The aligned table: header line and one line per record, each ending in a
// line feed. The site column is as wide as the longest site name (at least
// 4); then status 11, commit 7, duration 8, timestamp 24, and the log path.
std::string format_status_table(const std::vector<DeploymentStatus>& records);

// The records as an indented JSON array followed by one line feed ("[]" when
// empty).
std::string format_status_json(const std::vector<DeploymentStatus>& records);

}  // namespace quenfel::logs
