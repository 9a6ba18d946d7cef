/*
 * Implements `status`. list_build_logs_blocking scans a site's log directory and keeps only the
 * newest build log names. read_deployment_status_blocking reads one log's header and its hook
 * log's header into a record. status_report runs both through run_blocking, taking up to ten logs
 * for one site or the newest log of each configured site, then formats the records. status_command
 * writes the text only after the whole report has succeeded.
 */
#include "logs/status_command.hpp"

#include <dirent.h>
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
// How many deployments a single-site report lists.
constexpr size_t kSiteHistory = 10;

Result<std::vector<BuildLogEntry>> list_build_logs_blocking(const fs::path& log_dir, const std::string& site,
                                                            size_t limit) {
    const fs::path dir = layout::site_log_dir(log_dir, site);
    std::error_code ec;
    // Status errors other than not_found are ignored here; opendir below then fails and reports
    // errno.
    const fs::file_status st = fs::status(dir, ec);
    // A limit of 0 returns before the directory is opened.
    if (st.type() == fs::file_type::not_found || limit == 0) return std::vector<BuildLogEntry>{};

    // readdir rather than directory_iterator: a site may have a great many
    // logs, and only names are needed until the newest are chosen.
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) return fail(os_error("failed to read log directory: " + path_text(dir), errno));
    struct Closer {
        DIR* d;
        ~Closer() { ::closedir(d); }
    } closer{listing};

    struct Kept {
        std::string timestamp;
        std::string name;
    };
    // The same comparator makes the final sort newest first.
    const auto newer = [](const Kept& a, const Kept& b) { return a.timestamp > b.timestamp; };
    // While `limit` is not reached, `kept` collects every name; after that it
    // is a heap of the newest `limit` names whose front is the oldest of them.
    std::vector<Kept> kept;
    bool is_heap = false;
    // Owns the replaced text that `stem` may point into, so it must live through the rest of the
    // iteration.
    std::string lossy;
    while (true) {
        // readdir returns null both at the end and on error; only a reset errno tells the two
        // apart.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            if (errno != 0) return fail(os_error("failed to read log directory: " + path_text(dir), errno));
            break;
        }
        // The endings are ASCII, which replacing invalid UTF-8 never changes,
        // so the raw name can be tested.
        const std::string_view name = entry->d_name;
        // "-hook.log" must be excluded first because it also ends in ".log". For example,
        // "a-hook.log" is skipped and "a.log" is kept with stem "a".
        if (name.ends_with("-hook.log") || name.ends_with(".tmp") || !name.ends_with(".log")) continue;
        std::string_view stem = name.substr(0, name.size() - 4);
        if (!is_valid_utf8(stem)) {
            lossy = utf8_lossy(stem);
            stem = lossy;
        }
        if (kept.size() < limit) {
            kept.push_back(Kept{std::string(stem), std::string(name)});
            continue;
        }
        // The heap is built only once a name arrives beyond `limit`, so with fewer logs no heap
        // work is done.
        if (!is_heap) {
            std::make_heap(kept.begin(), kept.end(), newer);
            is_heap = true;
        }
        // A stem equal to the oldest kept one is dropped. For example, with limit 1 and "b" kept,
        // "a" is skipped and "c" replaces "b".
        if (stem <= kept.front().timestamp) continue;
        std::pop_heap(kept.begin(), kept.end(), newer);
        // pop_heap moved the oldest to the back; it is overwritten there, and push_heap restores
        // the heap.
        kept.back() = Kept{std::string(stem), std::string(name)};
        std::push_heap(kept.begin(), kept.end(), newer);
    }

    // Comparison is on the text, so "9" sorts before "10".
    std::sort(kept.begin(), kept.end(), newer);
    std::vector<BuildLogEntry> entries;
    entries.reserve(kept.size());
    // The path uses the raw name, not the lossy stem, so the file can still be opened.
    for (Kept& k : kept) entries.push_back(BuildLogEntry{std::move(k.timestamp), dir / k.name});
    return entries;
}

Result<DeploymentStatus> read_deployment_status_blocking(const fs::path& log_dir, const std::string& site,
                                                         const BuildLogEntry& entry) {
    const std::string log_text = path_text(entry.path);
    auto lines = read_header_lines(entry.path);
    // Any read failure of the build log, including non-UTF-8 header lines, fails the whole record.
    if (!lines) return fail(lines.error().wrap("failed to read build log: " + log_text));

    const BuildLogHeader header = parse_log_header(*lines);
    // These defaults stay when the header lacks Site, Timestamp, Duration or Status.
    DeploymentStatus record{site, entry.timestamp, "unknown", "-", "(parse error)", log_text};
    if (header.valid()) {
        // The header's Site, Timestamp and Image are not used; site and timestamp come from the
        // configuration and the file name.
        record.git_commit = header.git_commit.value_or("unknown");
        record.duration = *header.duration;
        record.status = *header.status;
    } else {
        QLOG(log::Level::warn, kTarget, "malformed build log header", F("path", entry.path));
    }

    // The hook's outcome counts only when its log can be read; otherwise the
    // build's status stands.
    const auto hook_lines = read_header_lines(layout::hook_log(log_dir, site, entry.timestamp));
    // A hook log without a "Status: " line gives nullopt, which leaves the status unchanged.
    if (hook_lines) record.status = apply_hook_status(std::move(record.status), hook_log_status(*hook_lines));
    return record;
}

}  // namespace

awaitable<Result<std::vector<BuildLogEntry>>> list_build_logs(fs::path log_dir, std::string site, size_t limit) {
    // The lambda captures the coroutine's parameters by reference; they live in the coroutine
    // frame until the awaited work finishes.
    co_return co_await run_blocking([&] { return list_build_logs_blocking(log_dir, site, limit); });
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
        CO_TRY_ASSIGN(std::vector<BuildLogEntry> entries,
                      co_await list_build_logs(config.log_dir, found->name, kSiteHistory));
        for (BuildLogEntry& entry : entries) {
            CO_TRY_ASSIGN(DeploymentStatus record,
                          co_await read_deployment_status(config.log_dir, found->name, std::move(entry)));
            records.push_back(std::move(record));
        }
    } else {
        // Configuration order is kept. A site without logs gets the placeholder row rather than an
        // error.
        for (const config::SiteConfig& s : config.sites) {
            CO_TRY_ASSIGN(std::vector<BuildLogEntry> entries, co_await list_build_logs(config.log_dir, s.name, 1));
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
    // `text` is captured by reference and stays alive in the frame across the await. The loop
    // retries on EINTR and advances past partial writes until every byte is written.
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
