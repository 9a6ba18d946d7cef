// Git: every interaction with a site's repository goes through the `git`
// program (and its `git lfs` extension); nothing here reads Git's object
// store itself.
//
// Building blocks: `git_command` (the base command every invocation starts
// from), `run_git` (a timed run whose failures read "<label> timed out",
// "failed to execute <label>" or "<label> failed: <stderr>"), `rev_parse` and
// the commit lookup `short_commit`. On top of them: `sync_repo` brings a
// clone directory to the tip of a remote branch (clone or fetch and hard
// reset, submodules, LFS objects), `has_remote_changes` tells the poller
// whether the remote branch moved, and `maybe_fetch_lfs` / `has_lfs_pointers`
// replace LFS pointer files by their content when there are any.
//
// All operations are awaitable and suspend the calling task, never a thread;
// blocking file-system work goes to the blocking pool. A git child that
// outlives its time limit is not killed: it runs on and is reaped in the
// background. Nothing is shared between calls, so calls for different
// directories may run at the same time; the callers make sure that one
// clone directory is used by one operation at a time. Events are logged
// under the target "quenfel::git"; repository URLs are shown with their
// password hidden.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/duration.hpp"
#include "core/process.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

namespace quenfel::git {

// The fixed time limit of `git lfs pull`.
inline constexpr Duration lfs_pull_time_limit{300, 0};

// A fresh base command: `git` looked up through our PATH, our environment
// without GIT_DIR, GIT_WORK_TREE and GIT_INDEX_FILE, standard input
// inherited, and a child that is left running when its wait is given up.
process::Command git_command();

// Runs `command` with `args` appended, in `cwd` when given, within
// `time_limit` (start, run and collection of all output). `label` names the
// operation in errors ("git fetch"): "<label> timed out"; "failed to execute
// <label>" caused by the operating system's error; "<label> failed: <stderr>"
// for a non-zero exit or a death by signal, with standard error decoded
// lossily and trimmed. Standard output is discarded.
awaitable<Status> run_git(process::Command command, Duration time_limit, std::vector<std::string> args,
                          std::string label, std::optional<std::filesystem::path> cwd = std::nullopt);

// `git rev-parse <revision>` in `dir`, without time limit: the trimmed
// output (possibly empty). Fails with "failed to execute git rev-parse"
// (caused by the operating system's error) or "git rev-parse <revision>
// failed: <stderr>".
awaitable<Result<std::string>> rev_parse(std::filesystem::path dir, std::string revision);

// The commit lookup of a deployment: `git rev-parse --short HEAD` in
// `clone_dir`. Nullopt when git cannot be started, fails or prints nothing.
awaitable<std::optional<std::string>> short_commit(std::filesystem::path clone_dir);

// Brings `clone_dir` to the tip of `branch` of `repo_url`: clones it (with
// its missing parents) when it does not exist, else fetches and resets hard;
// then initialises submodules and fetches LFS objects. `depth` 0 means full
// history, otherwise `--depth <depth>` for clone, fetch and submodule update.
// `time_limit` applies to each git command. A failed clone removes what it
// left behind. Errors are those of `run_git`, "failed to create parent
// directory: <path>", or those of `maybe_fetch_lfs`; a URL or branch that
// begins with "-" is refused before git runs.
awaitable<Status> sync_repo(Duration time_limit, std::string repo_url, std::string branch,
                            std::filesystem::path clone_dir, uint32_t depth);

// Whether `origin/<branch>` differs from HEAD after a fetch into
// `clone_dir`; true without running git when `clone_dir` does not exist.
// The work tree is left as it is.
awaitable<Result<bool>> has_remote_changes(std::filesystem::path clone_dir, std::string branch, Duration time_limit,
                                           uint32_t depth);

// Runs `git lfs pull` (300 s limit) when the top-level .gitattributes
// mentions "filter=lfs" and a tracked LFS pointer file is present (or the
// scan for one fails). Fails with "repository requires git-lfs but git-lfs
// is not installed" when `git lfs version` cannot run, or with the pull's
// `run_git` error.
awaitable<Status> maybe_fetch_lfs(std::filesystem::path clone_dir);

// Whether a file listed by `git ls-files -z` is an LFS pointer: a regular
// file (symbolic links followed) of at most 1023 bytes, valid UTF-8, that
// starts with the 42-byte pointer version line. Larger files are never
// opened, and the scan stops at the first pointer. True when ls-files
// fails; an error ("failed to list git files") only when git cannot start.
awaitable<Result<bool>> has_lfs_pointers(std::filesystem::path clone_dir);

}  // namespace quenfel::git
