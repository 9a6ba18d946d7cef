// The git building blocks: the base command, the timed run and rev-parse.
#include "core/text.hpp"
#include "git/git.hpp"

// g++ 12 pairs Asio's aligned coroutine-frame allocation with the frame's
// sized delete and warns wrongly.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace quenfel::git {

namespace fs = std::filesystem;

namespace {

std::string decoded(std::string_view bytes) { return std::string(trim(utf8_lossy(bytes))); }

}  // namespace

process::Command git_command() {
    process::Command command;
    command.program = "git";
    command.remove_env("GIT_DIR").remove_env("GIT_WORK_TREE").remove_env("GIT_INDEX_FILE");
    command.on_abandon = process::Abandon::leave;
    return command;
}

awaitable<Status> run_git(process::Command command, Duration time_limit, std::vector<std::string> args,
                          std::string label, std::optional<fs::path> cwd) {
    for (auto& arg : args) command.args.push_back(std::move(arg));
    if (cwd) command.cwd = std::move(cwd);
    process::WaitOptions options;
    options.time_limit = time_limit.to_chrono();
    options.out = process::Output::discard();
    auto running = process::run(std::move(command), std::move(options));
    auto outcome = co_await std::move(running);
    if (!outcome) co_return fail(std::move(outcome).error().wrap("failed to execute " + label));
    if (outcome->timed_out) co_return fail(label + " timed out");
    if (!outcome->out_stream) co_return fail(outcome->out_stream.error().wrap("failed to execute " + label));
    if (!outcome->err_stream) co_return fail(outcome->err_stream.error().wrap("failed to execute " + label));
    if (!outcome->status.success()) co_return fail(label + " failed: " + decoded(outcome->err));
    co_return ok();
}

awaitable<Result<std::string>> rev_parse(fs::path dir, std::string revision) {
    process::Command command = git_command();
    command.arg("rev-parse").arg(revision);
    command.cwd = std::move(dir);
    auto running = process::run(std::move(command), process::WaitOptions{});
    auto outcome = co_await std::move(running);
    if (!outcome) co_return fail(std::move(outcome).error().wrap("failed to execute git rev-parse"));
    if (!outcome->out_stream) co_return fail(outcome->out_stream.error().wrap("failed to execute git rev-parse"));
    if (!outcome->status.success()) {
        co_return fail("git rev-parse " + revision + " failed: " + decoded(outcome->err));
    }
    co_return decoded(outcome->out);
}

awaitable<std::optional<std::string>> short_commit(fs::path clone_dir) {
    process::Command command = git_command();
    command.arg("rev-parse").arg("--short").arg("HEAD");
    command.cwd = std::move(clone_dir);
    auto running = process::run(std::move(command), process::WaitOptions{});
    auto outcome = co_await std::move(running);
    if (!outcome || !outcome->out_stream || !outcome->status.success()) co_return std::nullopt;
    std::string commit = decoded(outcome->out);
    if (commit.empty()) co_return std::nullopt;
    co_return commit;
}

}  // namespace quenfel::git
