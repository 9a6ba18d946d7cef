/*
 * Turns log header lines back into deployment records and prints records as a table or as JSON.
 * parse_log_header and hook_log_status look only at the first kHeaderLines lines.
 * apply_hook_status folds a hook's outcome into the build's status string. The two formatters
 * render the resulting records in DeploymentStatus member order.
 */
#include "logs/status.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <nlohmann/json.hpp>

namespace quenfel::logs {

DeploymentStatus no_builds_placeholder(std::string site_name) {
    // In member order this is timestamp, commit, duration and status as "-", with the log column
    // carrying "(no builds)".
    return DeploymentStatus{std::move(site_name), "-", "-", "-", "-", "(no builds)"};
}

BuildLogHeader parse_log_header(const std::vector<std::string>& lines) {
    BuildLogHeader header;
    // Each label points at the field it fills. No prefix is a prefix of another, so at most one
    // label matches a line, and the loop stops at the first match.
    const std::array<std::pair<std::string_view, std::optional<std::string>*>, 6> labels{{
        {"Site: ", &header.site},
        {"Timestamp: ", &header.timestamp},
        {"Git Commit: ", &header.git_commit},
        {"Image: ", &header.image},
        {"Duration: ", &header.duration},
        {"Status: ", &header.status},
    }};
    // The cap holds even when a caller passes more lines than read_header_lines would return.
    const size_t count = std::min(lines.size(), kHeaderLines);
    for (size_t i = 0; i < count; ++i) {
        const std::string_view line = lines[i];
        for (const auto& [prefix, field] : labels) {
            if (line.starts_with(prefix)) {
                if (!*field) *field = std::string(line.substr(prefix.size()));
                break;
            }
        }
    }
    return header;
}

std::optional<std::string> hook_log_status(const std::vector<std::string>& lines) {
    constexpr std::string_view prefix = "Status: ";
    const size_t count = std::min(lines.size(), kHeaderLines);
    for (size_t i = 0; i < count; ++i) {
        if (lines[i].starts_with(prefix)) return lines[i].substr(prefix.size());
    }
    return std::nullopt;
}

std::string apply_hook_status(std::string build_status, const std::optional<std::string>& hook_status) {
    // For example, build "success" with hook "failed (signal)" becomes "hook failed". A missing
    // hook status leaves the build status unchanged.
    if (!hook_status || build_status.starts_with("failed")) return build_status;
    return *hook_status == "success" ? "success" : "hook failed";
}

namespace {

// Characters, not bytes, so that a non-ASCII value still lines up.
size_t display_length(std::string_view text) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é", which is two
    // bytes, counts as 1.
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void append_padded(std::string& out, std::string_view value, size_t width) {
    out += value;
    const size_t length = display_length(value);
    // A value longer than its width is not cut, so the columns after it shift right.
    if (length < width) out.append(width - length, ' ');
}

void append_row(std::string& out, size_t site_width, std::string_view site, std::string_view status,
                std::string_view commit, std::string_view duration, std::string_view timestamp,
                std::string_view log) {
    append_padded(out, site, site_width);
    out += "  ";
    // A width of 11 fits "hook failed" exactly.
    append_padded(out, status, 11);
    out += "  ";
    append_padded(out, commit, 7);
    out += "  ";
    append_padded(out, duration, 8);
    out += "  ";
    append_padded(out, timestamp, 24);
    out += "  ";
    out += log;
    out += '\n';
}

}  // namespace

std::string format_status_table(const std::vector<DeploymentStatus>& records) {
    size_t site_width = 4;
    // Starts at 4 so the "SITE" heading always fits.
    for (const auto& r : records) site_width = std::max(site_width, r.site_name.size());
    std::string out;
    append_row(out, site_width, "SITE", "STATUS", "COMMIT", "DURATION", "TIMESTAMP", "LOG");
    for (const auto& r : records) {
        append_row(out, site_width, r.site_name, r.status, r.git_commit, r.duration, r.timestamp, r.log);
    }
    return out;
}

std::string format_status_json(const std::vector<DeploymentStatus>& records) {
    // ordered_json keeps insertion order, so keys appear as assigned below. With no records, the
    // output is "[]".
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& r : records) {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        object["site_name"] = r.site_name;
        object["timestamp"] = r.timestamp;
        object["git_commit"] = r.git_commit;
        object["duration"] = r.duration;
        object["status"] = r.status;
        object["log"] = r.log;
        array.push_back(std::move(object));
    }
    // Every value is valid UTF-8 by construction; replace rather than throw
    // should one ever not be.
    return array.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace quenfel::logs
