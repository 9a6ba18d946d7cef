/*
 * Runs one deployment of one site as a fixed sequence of steps: clone sync, build-description
 * load, cache and log directories, container build, build log, publish, post-deploy hook and
 * old-build cleanup. Every blocking filesystem step goes through run_blocking, so the coroutine
 * never blocks the runtime's threads. One timestamp, taken at the start, names the capture files,
 * the container, the build log, the build directory and the hook log. Failures before the build go
 * through save_failure_log, which creates empty captures so a log can still be written. Capture
 * files are deleted by the log writer on success and explicitly here when saving fails.
 */
#include "pipeline/pipeline.hpp"

#include <system_error>
#include <vector>

#include "build/build_failure.hpp"
#include "build/container_build.hpp"
#include "cleanup/cleanup.hpp"
#include "config/layout.hpp"
#include "core/capture_file.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "git/git.hpp"
#include "hook/hook.hpp"
#include "logs/writer.hpp"
#include "publish/publish.hpp"
#include "repo_config/repo_config.hpp"

namespace quenfel::pipeline {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kTarget = "quenfel::pipeline";

// Measured on the steady clock, so changes to the wall clock do not distort durations.
Duration since(Clock::time_point start) { return Duration::from_chrono(Clock::now() - start); }

// Blocking: creates `dir` with its missing parents; the OS message on failure.
Status create_dirs(const fs::path& dir) {
    // An existing directory counts as success; only the bare OS message is returned, and callers
    // add their own prefix.
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(os_message(ec));
    return ok();
}

void remove_quietly(const fs::path& path) {
    // Errors are discarded; a missing file is not an error for fs::remove.
    std::error_code ec;
    fs::remove(path, ec);
}

// Renders items for a log field, each passed through debug_quote and separated by ", "; an empty
// vector gives "[]".
std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += debug_quote(items[i]);
    }
    return out + "]";
}

// Runs the hook and writes its log; only logs what happened.
awaitable<void> run_hook(const PipelineRequest& request, const std::string& timestamp, const fs::path& build_dir,
                         const std::map<std::string, std::string>& env) {
    const std::string& site = request.site_name;
    QLOG(log::Level::info, kTarget, "running post-deploy hook", F("site_name", site));
    hook::HookRequest hook_request;
    // Dereferenced without a check; run_pipeline calls run_hook only when post_deploy is set.
    hook_request.command = *request.site.post_deploy;
    hook_request.site_name = site;
    hook_request.build_dir = build_dir;
    // The hook is told the `current` link, which publish has already switched to build_dir by the
    // time it runs.
    hook_request.public_dir = layout::current_link(request.base_dir, site);
    hook_request.timestamp = timestamp;
    hook_request.env = env;
    hook_request.stdout_file = layout::hook_stdout_capture(request.log_dir, site, timestamp);
    hook_request.stderr_file = layout::hook_stderr_capture(request.log_dir, site, timestamp);
    hook_request.time_limit = request.hook_time_limit;
    hook::HookResult result = co_await hook::run_post_deploy_hook(hook_request);

    // On success save_hook_log has already unlinked the captures; only on failure must they be
    // removed here.
    auto saved = co_await logs::save_hook_log(request.log_dir, site, timestamp, result);
    if (!saved) {
        QLOG(log::Level::error, kTarget, "failed to save hook log", F("site_name", site),
             F("error", saved.error().message()));
        auto job = [&result] {
            remove_quietly(result.stdout_file);
            remove_quietly(result.stderr_file);
        };
        co_await run_blocking(std::move(job));
    }
    // There are three outcomes: success, an exit with a code, or no exit code, in which case
    // result.error carries the reason. None of them changes the deployment's result.
    if (result.success) {
        QLOG(log::Level::info, kTarget, "post-deploy hook completed", F("site_name", site));
    } else if (result.exit_code) {
        QLOG(log::Level::warn, kTarget, "post-deploy hook failed (non-fatal)", F("site_name", site),
             F("exit_code", *result.exit_code));
    } else {
        QLOG(log::Level::warn, kTarget, "post-deploy hook failed (non-fatal)", F("site_name", site),
             F("error", result.error));
    }
}

}  // namespace

awaitable<void> save_failure_log(std::optional<std::string> git_commit, Clock::time_point start, fs::path log_dir,
                                 std::string site, std::string timestamp, std::string stage, std::string error_text) {
    logs::BuildLogMeta meta;
    meta.site = site;
    meta.timestamp = timestamp;
    meta.git_commit = std::move(git_commit);
    // The stage goes into the Image field, so stage "git-sync" gives "(failed at git-sync)".
    meta.image = "(failed at " + stage + ")";
    meta.duration = since(start);
    // There is no exit code because no build ran.
    meta.status = logs::BuildFailed{std::move(error_text), std::nullopt};
    // These are the same capture paths a build with this timestamp would use, so the log writer
    // finds the empty files created below.
    meta.stdout_file = layout::build_stdout_capture(log_dir, site, timestamp);
    meta.stderr_file = layout::build_stderr_capture(log_dir, site, timestamp);
    auto prepare = [&] {
        // The empty captures are attempted only when the site's log directory could be made; if
        // they are missing, save_build_log fails and that failure is only logged.
        if (create_dirs(layout::site_log_dir(log_dir, site))) {
            (void)create_empty_file(meta.stdout_file);
            (void)create_empty_file(meta.stderr_file);
        }
    };
    co_await run_blocking(std::move(prepare));
    auto saved = co_await logs::save_build_log(log_dir, meta);
    if (!saved) {
        QLOG(log::Level::error, kTarget, "failed to save build log", F("site_name", site),
             F("error", saved.error().message()));
    }
    // Runs on both outcomes: after a successful save the captures are already gone and the removal
    // is a no-op, and after a failed save it clears what was left.
    auto tidy = [&] {
        remove_quietly(meta.stdout_file);
        remove_quietly(meta.stderr_file);
    };
    co_await run_blocking(std::move(tidy));
}

awaitable<Result<PipelineResult>> run_pipeline(PipelineRequest request) {
    // Taken once so that every artefact of this run shares the same name component.
    const std::string timestamp = layout::build_timestamp();
    const Clock::time_point start = Clock::now();
    const std::string& site_name = request.site_name;
    const config::SiteConfig& site = request.site;

    // 1. Repository.
    const fs::path clone_dir = layout::clone_dir(request.base_dir, site_name);
    QLOG(log::Level::info, kTarget, "syncing repository", F("site_name", site_name));
    // With no git_depth set, the clone is synced at depth 1.
    const Status synced =
        co_await git::sync_repo(request.git_timeout, site.repo_url, site.branch, clone_dir, site.git_depth.value_or(1));
    if (!synced) {
        QLOG(log::Level::error, kTarget, "git sync failed", F("site_name", site_name),
             F("error", synced.error().message()));
        // No commit is passed because the sync failed before one could be read.
        co_await save_failure_log(std::nullopt, start, request.log_dir, site_name, timestamp, "git-sync",
                                  synced.error().message());
        co_return fail(synced.error().wrap("git sync failed"));
    }
    // May be empty; the build log is still written with whatever this holds.
    const std::optional<std::string> commit = co_await git::short_commit(clone_dir);

    // 2. Build description.
    auto load_job = [&] { return repo_config::load_repo_config(clone_dir, site.overrides); };
    auto repo = co_await run_blocking(std::move(load_job));
    if (!repo) {
        QLOG(log::Level::error, kTarget, "failed to load repo config", F("site_name", site_name),
             F("error", repo.error().message()));
        co_await save_failure_log(commit, start, request.log_dir, site_name, timestamp, "config-load",
                                  repo.error().message());
        co_return fail(repo.error().wrap("failed to load repo config"));
    }

    // 3. Cache volumes and the site's log directory.
    std::vector<build::CacheVolume> volumes;
    // An absent or empty cache_dirs list mounts nothing. A failure in this block or in the log
    // directory below returns without writing any build log.
    if (site.cache_dirs && !site.cache_dirs->empty()) {
        std::vector<std::string> mounts;
        for (const std::string& container_path : *site.cache_dirs) {
            const fs::path host = layout::cache_dir(request.base_dir, site_name, container_path);
            auto mkdir_job = [&host] { return create_dirs(host); };
            const Status made = co_await run_blocking(std::move(mkdir_job));
            if (!made) {
                QLOG(log::Level::error, kTarget, "failed to create cache directory", F("site_name", site_name),
                     F("path", host), F("error", made.error().message()));
                co_return fail("failed to create cache directory: " + made.error().message());
            }
            volumes.push_back({container_path, host});
            // Used only for the log message, in the form "<host path>:<container path>"; the build
            // gets the structured pairs in volumes.
            mounts.push_back(path_text(host) + ":" + container_path);
        }
        QLOG(log::Level::info, kTarget, "mounting cache volumes", F("site_name", site_name),
             F("mounts", debug_list(mounts)));
    }
    const fs::path site_logs = layout::site_log_dir(request.log_dir, site_name);
    auto logs_job = [&site_logs] { return create_dirs(site_logs); };
    const Status logs_made = co_await run_blocking(std::move(logs_job));
    if (!logs_made) {
        QLOG(log::Level::error, kTarget, "failed to create log directory", F("site_name", site_name),
             F("error", logs_made.error().message()));
        co_return fail("failed to create log directory: " + logs_made.error().message());
    }

    // 4. The container build.
    const std::map<std::string, std::string> env = site.env.value_or(std::map<std::string, std::string>{});
    build::BuildRequest build_request;
    // Without a site setting, the limit is kDefaultBuildTimeout, 600 seconds.
    build_request.time_limit = site.build_timeout.value_or(kDefaultBuildTimeout);
    build_request.runtime = request.container_runtime;
    build_request.clone_dir = clone_dir;
    build_request.repo = *repo;
    build_request.cache_volumes = volumes;
    build_request.env = env;
    build_request.limits = {site.container_memory, site.container_cpus, site.container_pids_limit,
                            site.container_network};
    build_request.stdout_file = layout::build_stdout_capture(request.log_dir, site_name, timestamp);
    build_request.stderr_file = layout::build_stderr_capture(request.log_dir, site_name, timestamp);
    build_request.verbose = request.verbose;
    build_request.container_name = build::container_name(site_name, timestamp);
    QLOG(log::Level::info, kTarget, "running container build", F("site_name", site_name), F("image", repo->image));
    auto built = co_await build::run_container_build(build_request);

    // 5. The build log, whatever the build's outcome.
    logs::BuildLogMeta meta;
    meta.site = site_name;
    meta.timestamp = timestamp;
    meta.git_commit = commit;
    meta.image = repo->image;
    // Chooses the log's details by outcome. Success uses the build's own capture paths and
    // duration. A BuildFailure supplies its own exit code, duration and captures. Any other error
    // gets no exit code, the pipeline's elapsed time and the requested capture paths.
    if (built) {
        meta.status = logs::BuildSucceeded{};
        meta.duration = built->duration;
        meta.stdout_file = built->stdout_file;
        meta.stderr_file = built->stderr_file;
    } else if (const auto* failure = built.error().find<build::BuildFailure>()) {
        meta.status = logs::BuildFailed{build::display(*failure), failure->exit_code};
        meta.duration = failure->duration;
        meta.stdout_file = failure->stdout_file;
        meta.stderr_file = failure->stderr_file;
    } else {
        meta.status = logs::BuildFailed{built.error().message(), std::nullopt};
        meta.duration = since(start);
        meta.stdout_file = build_request.stdout_file;
        meta.stderr_file = build_request.stderr_file;
    }
    // A build that never started may have left no capture files; an empty one is created where one
    // is missing, so the writer's open succeeds, and existing output is left untouched.
    auto ensure_captures = [&meta] {
        for (const fs::path* p : {&meta.stdout_file, &meta.stderr_file}) {
            std::error_code ec;
            if (!fs::exists(*p, ec)) (void)create_empty_file(*p);
        }
    };
    co_await run_blocking(std::move(ensure_captures));
    // Kept as the reported path even when saving fails, so the result always names the log's
    // intended location.
    fs::path log_file = layout::build_log(request.log_dir, site_name, timestamp);
    auto saved = co_await logs::save_build_log(request.log_dir, meta);
    if (saved) {
        log_file = *saved;
    } else {
        QLOG(log::Level::error, kTarget, "failed to save build log", F("site_name", site_name),
             F("error", saved.error().message()));
        // The writer removes captures only after a successful save, so a failed save leaves them
        // to be cleared here.
        auto tidy = [&meta] {
            remove_quietly(meta.stdout_file);
            remove_quietly(meta.stderr_file);
        };
        co_await run_blocking(std::move(tidy));
    }
    if (!built) {
        QLOG(log::Level::error, kTarget, "build failed", F("site_name", site_name));
        // Returned only after the log is written, and passed on unchanged so callers can still
        // find the BuildFailure in it.
        co_return fail(std::move(built).error());
    }

    // 6. Publish and switch `current`.
    QLOG(log::Level::info, kTarget, "publishing assets", F("site_name", site_name), F("public", repo->public_dir));
    auto published =
        co_await publish::publish_assets(request.base_dir, site_name, timestamp, clone_dir, repo->public_dir);
    // The build log has already been saved, so a publish failure returns at once.
    if (!published) co_return fail(std::move(published).error());
    const fs::path build_dir = *published;
    QLOG(log::Level::info, kTarget, "deployment completed successfully", F("site_name", site_name),
         F("build_dir", build_dir), F("timestamp", timestamp));

    // 7. Hook and retention: reported, never fatal.
    if (site.post_deploy) co_await run_hook(request, timestamp, build_dir, env);
    const Status cleaned =
        co_await cleanup::cleanup_old_builds(request.base_dir, request.log_dir, site_name, request.max_builds_to_keep);
    if (!cleaned) {
        QLOG(log::Level::warn, kTarget, "cleanup failed (non-fatal)", F("site_name", site_name),
             F("error", cleaned.error().message()));
    }
    co_return PipelineResult{build_dir, log_file, timestamp, since(start)};
}

}  // namespace quenfel::pipeline
