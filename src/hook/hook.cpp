#include "hook/hook.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "core/capture_file.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace quenfel::hook {

namespace {

constexpr const char* kTarget = "quenfel::hook";

std::string own_env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && is_valid_utf8(value) ? value : fallback;
}

std::string debug_list(const std::vector<std::string>& words) {
    std::string out = "[";
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += ", ";
        out += debug_quote(words[i]);
    }
    return out + "]";
}

}  // namespace

std::map<std::string, std::string> hook_environment(const HookRequest& request) {
    std::map<std::string, std::string> env = request.env;
    env["PATH"] = own_env_or("PATH", "/usr/bin:/bin");
    env["HOME"] = own_env_or("HOME", "/nonexistent");
    env["LANG"] = "C.UTF-8";
    env["QUENFEL_SITE"] = request.site_name;
    env["QUENFEL_BUILD_DIR"] = request.build_dir.string();
    env["QUENFEL_PUBLIC_DIR"] = request.public_dir.string();
    env["QUENFEL_BUILD_TIMESTAMP"] = request.timestamp;
    return env;
}

awaitable<HookResult> run_post_deploy_hook(HookRequest request) {
    const auto start = std::chrono::steady_clock::now();
    HookResult result;
    result.command = request.command;
    result.stdout_file = request.stdout_file;
    result.stderr_file = request.stderr_file;
    auto finish = [&](std::string error) {
        result.error = std::move(error);
        result.duration = Duration::from_chrono(std::chrono::steady_clock::now() - start);
        return std::move(result);
    };
    auto create_empty_captures = [&request] {
        auto job = [&request] {
            (void)create_empty_file(request.stdout_file);
            (void)create_empty_file(request.stderr_file);
        };
        return run_blocking(std::move(job));
    };

    if (request.command.empty()) {
        co_await create_empty_captures();
        co_return finish("empty command");
    }

    process::Command command;
    command.program = request.command.front();
    command.args.assign(request.command.begin() + 1, request.command.end());
    command.clear_env = true;
    for (auto& [name, value] : hook_environment(request)) command.env.emplace(name, value);
    command.cwd = request.build_dir;
    command.on_abandon = process::Abandon::kill;

    auto child = process::spawn(command);
    if (!child) {
        co_await create_empty_captures();
        co_return finish("failed to spawn hook: " + child.error().message());
    }
    QLOG(log::Level::debug, kTarget, "hook process spawned", F("cmd", debug_list(request.command)));

    CaptureFile out_file;
    CaptureFile err_file;
    auto create_job = [&]() -> Status {
        if (auto st = out_file.create(request.stdout_file); !st) {
            return fail("failed to create stdout temp file: " + st.error().message());
        }
        if (auto st = err_file.create(request.stderr_file); !st) {
            return fail("failed to create stderr temp file: " + st.error().message());
        }
        return ok();
    };
    const Status created = co_await run_blocking(std::move(create_job));
    if (!created) co_return finish(created.error().message());

    process::WaitOptions options;
    options.time_limit = request.time_limit;
    options.out = process::Output::stream([&out_file](std::string_view chunk) { return out_file.write(chunk); });
    options.err = process::Output::stream([&err_file](std::string_view chunk) { return err_file.write(chunk); });
    auto outcome = co_await child->wait(std::move(options));

    auto flush_job = [&]() -> Status {
        Status a = out_file.flush();
        Status b = err_file.flush();
        return a ? b : a;
    };
    const Status flushed = co_await run_blocking(std::move(flush_job));

    if (!outcome) co_return finish("hook I/O error: " + outcome.error().message());
    if (outcome->timed_out) {
        co_return finish(fmt::format("hook timed out after {}", format_duration_short(Duration::from_chrono(
                                                                     request.time_limit))));
    }
    if (!outcome->out_stream) co_return finish("hook I/O error: " + outcome->out_stream.error().message());
    if (!outcome->err_stream) co_return finish("hook I/O error: " + outcome->err_stream.error().message());
    if (!flushed) co_return finish("hook I/O error: " + flushed.error().message());

    result.exit_code = outcome->status.code;
    result.success = outcome->status.success();
    if (outcome->status.signal) {
        co_return finish(fmt::format("hook was killed by signal {}", *outcome->status.signal));
    }
    co_return finish("");
}

}  // namespace quenfel::hook
