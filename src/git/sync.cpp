// Repository synchronisation and the poller's change check.

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "git/git.hpp"

// g++ 12 pairs Asio's aligned coroutine-frame allocation with the frame's
// sized delete and warns wrongly.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace quenfel::git {

namespace fs = std::filesystem;

namespace {

constexpr const char* target = "quenfel::git";

// `--depth <depth>` appended unless depth 0 asks for the full history.
void add_depth(std::vector<std::string>& args, uint32_t depth) {
    if (depth == 0) return;
    args.emplace_back("--depth");
    args.push_back(std::to_string(depth));
}

// Git would read a leading "-" in these positions as an option (for example
// "--upload-pack=<command>"); no valid branch name or repository URL starts
// with one.
Status check_not_option(std::string_view what, std::string_view shown, std::string_view value) {
    if (!value.starts_with('-')) return ok();
    return fail("invalid " + std::string(what) + " '" + std::string(shown) + "': must not begin with '-'");
}

awaitable<Status> fetch(const fs::path& clone_dir, const std::string& branch, Duration time_limit, uint32_t depth) {
    std::vector<std::string> args{"fetch"};
    add_depth(args, depth);
    args.emplace_back("origin");
    args.push_back(branch);
    auto run = run_git(git_command(), time_limit, std::move(args), "git fetch", clone_dir);
    co_return co_await std::move(run);
}

awaitable<Status> pull(const fs::path& clone_dir, const std::string& branch, Duration time_limit, uint32_t depth) {
    QLOG(log::Level::info, target, "pulling latest changes", F("branch", branch), F("path", clone_dir));
    auto fetching = fetch(clone_dir, branch, time_limit, depth);
    CO_TRY(co_await std::move(fetching));
    std::vector<std::string> args{"reset", "--hard", "origin/" + branch};
    auto reset = run_git(git_command(), time_limit, std::move(args), "git reset", clone_dir);
    CO_TRY(co_await std::move(reset));
    QLOG(log::Level::debug, target, "pull completed", F("path", clone_dir));
    co_return ok();
}

awaitable<Status> create_parent_and_clone(Duration time_limit, const std::string& repo_url, const std::string& branch,
                                          const fs::path& clone_dir, uint32_t depth) {
    const fs::path parent = clone_dir.parent_path();
    if (!parent.empty()) {
        auto create = [parent] {
            std::error_code ec;
            fs::create_directories(parent, ec);
            return ec;
        };
        const std::error_code ec = co_await run_blocking(std::move(create));
        if (ec) co_return fail(os_error("failed to create parent directory: " + path_text(parent), ec));
    }
    std::vector<std::string> args{"clone", "--branch", branch, "--single-branch"};
    add_depth(args, depth);
    args.push_back(repo_url);
    std::string destination = path_text(clone_dir);
    // A relative path that starts with "-" must not read as an option.
    if (destination.starts_with('-')) destination = "./" + destination;
    args.push_back(std::move(destination));
    auto clone = run_git(git_command(), time_limit, std::move(args), "git clone");
    CO_TRY(co_await std::move(clone));
    QLOG(log::Level::debug, target, "clone completed", F("path", clone_dir));
    co_return ok();
}

awaitable<Status> clone(Duration time_limit, const std::string& repo_url, const std::string& branch,
                        const fs::path& clone_dir, uint32_t depth) {
    QLOG(log::Level::info, target, "cloning repository", F("repo_url", redact_url(repo_url)), F("branch", branch),
         F("path", clone_dir));
    auto cloning = create_parent_and_clone(time_limit, repo_url, branch, clone_dir, depth);
    Status cloned = co_await std::move(cloning);
    if (cloned || !exists_following_links(clone_dir)) co_return cloned;

    QLOG(log::Level::warn, target, "cleaning up partial clone after failure", F("path", clone_dir));
    auto remove = [clone_dir] {
        std::error_code ec;
        fs::remove_all(clone_dir, ec);
        return ec;
    };
    const std::error_code ec = co_await run_blocking(std::move(remove));
    if (ec) {
        QLOG(log::Level::error, target, "failed to clean up partial clone", F("path", clone_dir),
             F("error", os_message(ec)));
    }
    co_return cloned;
}

awaitable<Status> update_submodules(const fs::path& clone_dir, bool existed, Duration time_limit, uint32_t depth) {
    auto read_modules = [path = clone_dir / ".gitmodules"] { return read_text_file(path); };
    const Result<std::string> modules = co_await run_blocking(std::move(read_modules));
    if (!modules || is_blank(*modules)) {
        QLOG(log::Level::debug, target, "no submodules configured", F("path", clone_dir));
        co_return ok();
    }
    QLOG(log::Level::info, target, "submodules detected, initializing", F("path", clone_dir));
    // A fresh clone has nothing to resynchronise.
    if (existed) {
        std::vector<std::string> args{"submodule", "sync", "--recursive"};
        auto sync = run_git(git_command(), time_limit, std::move(args), "git submodule sync", clone_dir);
        CO_TRY(co_await std::move(sync));
    }
    std::vector<std::string> args{"submodule", "update", "--init", "--recursive"};
    add_depth(args, depth);
    // Submodules on the local file transport are allowed for this one
    // command, without touching any configuration file.
    process::Command command = git_command();
    command.set_env("GIT_CONFIG_COUNT", "1")
        .set_env("GIT_CONFIG_KEY_0", "protocol.file.allow")
        .set_env("GIT_CONFIG_VALUE_0", "always");
    auto update = run_git(std::move(command), time_limit, std::move(args), "git submodule update", clone_dir);
    CO_TRY(co_await std::move(update));
    QLOG(log::Level::debug, target, "submodule initialization completed", F("path", clone_dir));
    co_return ok();
}

}  // namespace

awaitable<Status> sync_repo(Duration time_limit, std::string repo_url, std::string branch, fs::path clone_dir,
                            uint32_t depth) {
    CO_TRY(check_not_option("repository URL", redact_url(repo_url), repo_url));
    CO_TRY(check_not_option("branch name", branch, branch));

    const bool existed = exists_following_links(clone_dir);
    if (existed) {
        auto pulling = pull(clone_dir, branch, time_limit, depth);
        CO_TRY(co_await std::move(pulling));
    } else {
        auto cloning = clone(time_limit, repo_url, branch, clone_dir, depth);
        CO_TRY(co_await std::move(cloning));
    }
    auto submodules = update_submodules(clone_dir, existed, time_limit, depth);
    CO_TRY(co_await std::move(submodules));
    auto lfs = maybe_fetch_lfs(clone_dir);
    CO_TRY(co_await std::move(lfs));
    co_return ok();
}

awaitable<Result<bool>> has_remote_changes(fs::path clone_dir, std::string branch, Duration time_limit,
                                           uint32_t depth) {
    if (!exists_following_links(clone_dir)) {
        QLOG(log::Level::debug, target, "clone directory does not exist, needs initial clone", F("path", clone_dir));
        co_return true;
    }
    CO_TRY(check_not_option("branch name", branch, branch));
    QLOG(log::Level::debug, target, "fetching remote refs", F("path", clone_dir), F("branch", branch));
    auto fetching = fetch(clone_dir, branch, time_limit, depth);
    CO_TRY(co_await std::move(fetching));
    auto head = rev_parse(clone_dir, "HEAD");
    CO_TRY_ASSIGN(const std::string local, co_await std::move(head));
    auto tip = rev_parse(clone_dir, "origin/" + branch);
    CO_TRY_ASSIGN(const std::string remote, co_await std::move(tip));
    QLOG(log::Level::debug, target, "comparing commits", F("path", clone_dir), F("local", local),
         F("remote", remote));
    co_return local != remote;
}

}  // namespace quenfel::git
