// The server configuration: the records every subsystem reads (`Config`,
// `SiteConfig`, `BuildOverrides`) and the loader that turns a TOML file into
// a checked `Config`.
//
// A `Config` returned by `load_config_sync` / `load_config` has had its
// webhook tokens resolved and has passed every validation rule; other
// subsystems rely on that. Records are plain values: copy them freely.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/duration.hpp"
#include "core/result.hpp"
#include "repo_config/repo_config.hpp"

namespace quenfel::config {

using repo_config::BuildOverrides;

// One [[sites]] entry.
struct SiteConfig {
    std::string name;
    std::string repo_url;
    std::string branch;
    std::string webhook_token;  // resolved token after loading
    std::optional<std::filesystem::path> webhook_token_file;
    BuildOverrides overrides;
    std::optional<Duration> poll_interval;
    std::optional<Duration> build_timeout;
    std::optional<std::vector<std::string>> cache_dirs;
    std::optional<std::vector<std::string>> post_deploy;
    std::optional<std::map<std::string, std::string>> env;
    std::optional<std::string> container_memory;
    std::optional<double> container_cpus;
    std::optional<uint32_t> container_pids_limit;
    std::string container_network = "none";
    std::optional<uint32_t> git_depth;
};

// The whole configuration file.
struct Config {
    std::string listen_address;
    std::string container_runtime;
    std::filesystem::path base_dir;
    std::filesystem::path log_dir = "/var/log/quenfel";
    std::string log_level;
    uint32_t rate_limit_per_minute = 10;
    uint32_t max_builds_to_keep = 5;
    std::optional<Duration> git_timeout;
    std::vector<SiteConfig> sites;
};

// The git time limit the pipeline's callers use when none is configured.
inline constexpr Duration kDefaultGitTimeout{60, 0};

// Parses TOML text into a Config with defaults applied (no token resolution,
// no validation). The error is the reader's description, naming line and
// column ("TOML parse error at line 1, column 1" ... "missing field `sites`").
Result<Config> parse_config(std::string_view text);

// Reads, parses, resolves tokens and validates. Errors: "failed to read
// config file: <path>" (cause: the OS error or invalid UTF-8), "failed to
// parse config file" (cause: the reader's description), or the first token
// or validation failure. Blocking; see loader.hpp for the awaitable form.
Result<Config> load_config_sync(const std::filesystem::path& path);

// Resolves every site's webhook token from its literal, ${VAR} reference or
// token file, sites in file order; stops at the first failure.
Status resolve_tokens(Config& config);

// Applies every validation rule in order; returns the first violation.
Status validate_config(const Config& config);

// The first site whose name equals `name` byte for byte.
const SiteConfig* find_site(const Config& config, std::string_view name);

}  // namespace quenfel::config
