// The `status` command and the reading side of the log directory it is made
// of. Logs are never read beyond their header (the first ten lines, and not
// past the "=== STDOUT ===" line), so any number of logs of any size list
// quickly. File work runs on the blocking pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "logs/status.hpp"

namespace quenfel::logs {

// The build logs of `site` under `log_dir`, newest first (by timestamp text,
// descending), at most `limit` of them: every name ending in ".log" except
// "-hook.log" (the entry's type is not examined). A missing directory gives
// an empty list; an unreadable one "failed to read log directory: <dir>"
// with the OS error as cause. With a small limit, only the chosen entries
// are ever held, however many logs there are.
awaitable<Result<std::vector<BuildLogEntry>>> list_build_logs(std::filesystem::path log_dir, std::string site,
                                                              size_t limit = SIZE_MAX);

// The deployment recorded by one build log, with its hook log's outcome
// applied. A malformed header gives the "(parse error)" record; a log that
// cannot be read, or whose header is not UTF-8, gives "failed to read build
// log: <path>" with the cause.
awaitable<Result<DeploymentStatus>> read_deployment_status(std::filesystem::path log_dir, std::string site,
                                                           BuildLogEntry entry);

// The text `status` prints: with `site`, that site's last ten deployments;
// without, the newest deployment of every configured site in configuration
// order. An unknown site fails with "site '<name>' not found in
// <config_path>"; any listing or reading error ends the report.
awaitable<Result<std::string>> status_report(config::Config config, std::optional<std::string> site, bool json,
                                             std::filesystem::path config_path);

// The `status` command: prints the report to standard output. Nothing is
// printed when it fails.
awaitable<Status> status_command(config::Config config, std::optional<std::string> site, bool json,
                                 std::filesystem::path config_path);

}  // namespace quenfel::logs
