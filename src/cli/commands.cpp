/*
 * dispatch loads the configuration, routes the parsed command and turns any failure into the error
 * report on standard error with status 1. Each command installs its own logger before it logs.
 * serve passes the configured level as the fallback and writes to standard output. run passes
 * debug with -v and info otherwise, and writes to standard error. Site URLs pass through
 * redact_url wherever they are printed or logged.
 */
#include "cli/commands.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "config/loader.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "logs/status_command.hpp"
#include "pipeline/pipeline.hpp"

namespace quenfel::cli {

namespace {

void write_stderr(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void install_logger(log::Level fallback, int fd) {
    // A logger that cannot be installed aborts the process instead of running without one.
    if (!log::install(log::filter_from_env(fallback), fd, log::color_from_env())) {
        std::fputs("Unable to install global subscriber\n", stderr);
        std::abort();
    }
}

awaitable<Status> serve_command(const config::Config& config) {
    // An unparsable log_level falls back to info.
    const auto level = log::parse_level(config.log_level).value_or(log::Level::info);
    install_logger(level, STDOUT_FILENO);
    QLOG(log::Level::info, "quenfel", "loaded configuration", F("listen_address", config.listen_address),
         F("container_runtime", config.container_runtime), F("base_dir", config.base_dir),
         F("log_dir", config.log_dir), F("log_level", config.log_level), F("sites_count", config.sites.size()));
    for (const auto& site : config.sites) {
        if (site.poll_interval) {
            QLOG(log::Level::info, "quenfel", "configured site with polling", F("name", site.name),
                 F("repo_url", redact_url(site.repo_url)), F("branch", site.branch),
                 F("poll_interval_secs", site.poll_interval->secs));
        } else {
            QLOG(log::Level::info, "quenfel", "configured site (webhook-only)", F("name", site.name),
                 F("repo_url", redact_url(site.repo_url)), F("branch", site.branch));
        }
    }
    co_return fail("the deployment server is not part of this build yet");
}

awaitable<Status> run_command(const config::Config& config, const config::SiteConfig& site, bool verbose) {
    install_logger(verbose ? log::Level::debug : log::Level::info, STDERR_FILENO);
    write_stderr("Building site: " + site.name + " (repo: " + redact_url(site.repo_url) + ", branch: " + site.branch +
                 ")\n");
    pipeline::PipelineRequest request;
    // Without a configured git_timeout, the 60-second kDefaultGitTimeout is used.
    request.git_timeout = config.git_timeout.value_or(config::kDefaultGitTimeout);
    request.site_name = site.name;
    request.site = site;
    request.base_dir = config.base_dir;
    request.log_dir = config.log_dir;
    request.container_runtime = config.container_runtime;
    request.max_builds_to_keep = config.max_builds_to_keep;
    request.verbose = verbose;
    auto result = co_await pipeline::run_pipeline(std::move(request));
    if (!result) co_return fail(std::move(result).error());
    // Success prints the duration, an em dash and the build directory, e.g. "Build succeeded in 1m
    // 5s — <build dir>", then the log path on its own line.
    write_stderr("Build succeeded in " + run_duration_text(result->duration) + " \u2014 " +
                 path_text(result->build_dir) + "\n");
    write_stderr("Log: " + path_text(result->log_file) + "\n");
    co_return ok();
}

}  // namespace

std::string validate_summary(const config::Config& config, const std::filesystem::path& config_path) {
    std::string out = "Configuration valid: " + path_text(config_path) + "\n";
    out += "  Listen: " + config.listen_address + "\n";
    out += "  Runtime: " + config.container_runtime + "\n";
    out += fmt::format("  Sites: {}", config.sites.size());
    for (const auto& site : config.sites) {
        // Each site goes on its own indented line, and the last line ends with the line feed added
        // below.
        out += "\n    - " + site.name + " (" + redact_url(site.repo_url) + ", branch: " + site.branch + ")";
    }
    out += '\n';
    return out;
}

std::string run_duration_text(Duration d) {
    // Whole seconds only: 59 gives "59s", and 125 gives "2m 5s" (125 / 60 = 2, remainder 5).
    if (d.secs < 60) return fmt::format("{}s", d.secs);
    return fmt::format("{}m {}s", d.secs / 60, d.secs % 60);
}

awaitable<int> dispatch(Cli cli) {
    auto loaded = co_await config::load_config(cli.config);
    if (!loaded) {
        write_stderr(loaded.error().report());
        co_return 1;
    }
    const config::Config& config = *loaded;
    Status result = ok();
    switch (cli.command) {
        case Command::validate:
            // The summary is written to standard error, like every other message here.
            write_stderr(validate_summary(config, cli.config));
            break;
        case Command::serve:
            result = co_await serve_command(config);
            break;
        case Command::run: {
            // The parser requires SITE for run, so cli.site is set on this path.
            const config::SiteConfig* site = config::find_site(config, *cli.site);
            if (site == nullptr) {
                // An unknown site name is a command failure (status 1), and the message names the
                // configuration file.
                result = fail("site '" + *cli.site + "' not found in " + path_text(cli.config));
                break;
            }
            result = co_await run_command(config, *site, cli.verbose);
            break;
        }
        case Command::status:
            result = co_await logs::status_command(config, cli.site, cli.json, cli.config);
            break;
    }
    if (!result) {
        write_stderr(result.error().report());
        co_return 1;
    }
    co_return 0;
}

}  // namespace quenfel::cli
