#include "logs/status_command.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "config/layout.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "logs/header_reader.hpp"

namespace quenfel::logs {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "quenfel::logs";
constexpr size_t kSiteHistory = 10;

Result<std::vector<BuildLogEntry>> list_build_logs_blocking(const fs::path& log_dir, const std::string& site) {
    const fs::path dir = layout::site_log_dir(log_dir, site);
    std::error_code ec;
    const fs::file_status st = fs::status(dir, ec);
    if (st.type() == fs::file_type::not_found) return std::vector<BuildLogEntry>{};

    const auto read_failure = [&dir](const std::error_code& e) {
        return fail(os_error("failed to read log directory: " + path_text(dir), e));
    };
    fs::directory_iterator it(dir, ec);
    if (ec) return read_failure(ec);

    std::vector<BuildLogEntry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& entry_path = it->path();
        std::string name = utf8_lossy(entry_path.filename().native());
        if (name.ends_with("-hook.log") || name.ends_with(".tmp") || !name.ends_with(".log")) continue;
        name.resize(name.size() - 4);
        entries.push_back(BuildLogEntry{std::move(name), entry_path});
    }
    if (ec) return read_failure(ec);

    std::sort(entries.begin(), entries.end(),
              [](const BuildLogEntry& a, const BuildLogEntry& b) { return a.timestamp > b.timestamp; });
    return entries;
}

Result<DeploymentStatus> read_deployment_status_blocking(const fs::path& log_dir, const std::string& site,
                                                         const BuildLogEntry& entry) {
    const std::string log_text = path_text(entry.path);
    auto lines = read_header_lines(entry.path);
    if (!lines) return fail(lines.error().wrap("failed to read build log: " + log_text));

    const BuildLogHeader header = parse_log_header(*lines);
    DeploymentStatus record{site, entry.timestamp, "unknown", "-", "(parse error)", log_text};
    if (header.valid()) {
        record.git_commit = header.git_commit.value_or("unknown");
        record.duration = *header.duration;
        record.status = *header.status;
    } else {
        QLOG(log::Level::warn, kTarget, "malformed build log header", F("path", entry.path));
    }

    // The hook's outcome counts only when its log can be read; otherwise the
    // build's status stands.
    const auto hook_lines = read_header_lines(layout::hook_log(log_dir, site, entry.timestamp));
    if (hook_lines) record.status = apply_hook_status(std::move(record.status), hook_log_status(*hook_lines));
    return record;
}

}  // namespace

awaitable<Result<std::vector<BuildLogEntry>>> list_build_logs(fs::path log_dir, std::string site) {
    co_return co_await run_blocking([&] { return list_build_logs_blocking(log_dir, site); });
}

awaitable<Result<DeploymentStatus>> read_deployment_status(fs::path log_dir, std::string site, BuildLogEntry entry) {
    co_return co_await run_blocking([&] { return read_deployment_status_blocking(log_dir, site, entry); });
}

awaitable<Result<std::string>> status_report(config::Config config, std::optional<std::string> site, bool json,
                                             fs::path config_path) {
    std::vector<DeploymentStatus> records;
    if (site) {
        const config::SiteConfig* found = config::find_site(config, *site);
        if (found == nullptr) {
            co_return fail(fmt::format("site '{}' not found in {}", *site, path_text(config_path)));
        }
        CO_TRY_ASSIGN(std::vector<BuildLogEntry> entries, co_await list_build_logs(config.log_dir, found->name));
        if (entries.size() > kSiteHistory) entries.resize(kSiteHistory);
        for (BuildLogEntry& entry : entries) {
            CO_TRY_ASSIGN(DeploymentStatus record,
                          co_await read_deployment_status(config.log_dir, found->name, std::move(entry)));
            records.push_back(std::move(record));
        }
    } else {
        for (const config::SiteConfig& s : config.sites) {
            CO_TRY_ASSIGN(std::vector<BuildLogEntry> entries, co_await list_build_logs(config.log_dir, s.name));
            if (entries.empty()) {
                records.push_back(no_builds_placeholder(s.name));
                continue;
            }
            CO_TRY_ASSIGN(DeploymentStatus record,
                          co_await read_deployment_status(config.log_dir, s.name, std::move(entries.front())));
            records.push_back(std::move(record));
        }
    }
    co_return json ? format_status_json(records) : format_status_table(records);
}

awaitable<Status> status_command(config::Config config, std::optional<std::string> site, bool json,
                                 fs::path config_path) {
    CO_TRY_ASSIGN(const std::string text,
                  co_await status_report(std::move(config), std::move(site), json, std::move(config_path)));
    co_return co_await run_blocking([&text]() -> Status {
        std::string_view rest = text;
        while (!rest.empty()) {
            const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(os_error("failed to write to standard output", errno));
            }
            rest.remove_prefix(static_cast<size_t>(n));
        }
        return ok();
    });
}

}  // namespace quenfel::logs
