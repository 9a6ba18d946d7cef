/*
 * Runs a build's command through the container runtime client and turns how it ends into a
 * BuildResult or an error. run_container_build spawns the client, creates both capture files on
 * the blocking pool, then waits while two stream callbacks copy each chunk into its file,
 * optionally pass it to echo, and keep a 1024-byte window of standard error. A timeout, or a
 * failure to create the files, leads to remove_container, since the container outlives its killed
 * client. A non-zero exit yields a BuildFailure error carrying that window.
 */
#include "build/container_build.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/capture_file.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace quenfel::build {
namespace {

constexpr std::string_view kTarget = "quenfel::build";
constexpr std::string_view kLabel = "container";
constexpr size_t kTailBytes = 1024;
// How long the removal of a timed-out build's container may take.
constexpr std::chrono::seconds kRemoveTimeLimit{30};

// Writes `chunk` whole to our standard error. Chunks of the two streams may
// arrive at once; the lock keeps each in one piece. Errors are ignored.
void echo(std::string_view chunk) {
    // One mutex shared by every call, so chunks from the standard output and standard error
    // callbacks never interleave.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // write may accept only part of the chunk; the loop drops what was written and retries the
    // rest.
    while (!chunk.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        // An error other than EINTR, or a write of zero bytes, ends the echo and drops the rest of
        // the chunk.
        if (n <= 0) return;
        chunk.remove_prefix(static_cast<size_t>(n));
    }
}

// Removes the named container of a build that was given up. Failures are
// only logged: the build's own error is what the caller reports.
awaitable<void> remove_container(const std::string& runtime, const std::string& name) {
    process::Command command;
    command.program = runtime;
    command.args = {"rm", "-f", "-t", "0", name};
    process::WaitOptions options;
    options.time_limit = kRemoveTimeLimit;
    options.out = process::Output::discard();
    auto removing = process::run(std::move(command), std::move(options));
    const Result<process::Outcome> removed = co_await std::move(removing);
    std::string error;
    if (!removed) {
        error = removed.error().message();
    } else if (removed->timed_out) {
        error = fmt::format("timed out after {}s", kRemoveTimeLimit.count());
    } else if (!removed->status.success()) {
        // A failed status carries either an exit code or a signal; a signal death without a number
        // shows as "killed by signal 0".
        error = removed->status.code ? fmt::format("exit code {}", *removed->status.code)
                                     : fmt::format("killed by signal {}", removed->status.signal.value_or(0));
        const std::string said = utf8_lossy(removed->err);
        // A blank standard error adds nothing, so the logged error stays e.g. "exit code 1".
        if (!is_blank(said)) error += fmt::format(": {}", trim(said));
    }
    if (!error.empty()) {
        QLOG(log::Level::warn, kTarget, "failed to remove build container", F("name", name), F("error", error));
    }
}

Duration since(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // A non-positive elapsed time from the steady clock is clamped to a zero Duration rather than
    // converted.
    return elapsed.count() > 0 ? Duration::from_chrono(elapsed) : Duration{};
}

}  // namespace

awaitable<Result<BuildResult>> run_container_build(BuildRequest request) {
    QLOG(log::Level::info, kTarget, "executing container build", F("image", request.repo.image),
         F("command", request.repo.command), F("path", request.clone_dir));
    const auto start = std::chrono::steady_clock::now();

    process::Command command;
    command.program = request.runtime;
    // The client's argument list depends on whether we run with effective user id 0.
    command.args = runtime_arguments(request, ::geteuid() == 0);
    command.on_abandon = process::Abandon::kill;
    Result<process::Child> spawned = process::spawn(command);
    if (!spawned) co_return fail(Error("failed to spawn container build").caused_by(spawned.error()));
    // Held in an optional so the client can be destroyed early, before the container is removed,
    // when the capture files cannot be made.
    std::optional<process::Child> child(std::move(*spawned));

    CaptureFile out_file;
    CaptureFile err_file;
    auto create_files = [&]() -> Status {
        if (Status s = out_file.create(request.stdout_file); !s) {
            return fail(Error("failed to create " + path_text(request.stdout_file)).caused_by(s.error()));
        }
        if (Status s = err_file.create(request.stderr_file); !s) {
            return fail(Error("failed to create " + path_text(request.stderr_file)).caused_by(s.error()));
        }
        return ok();
    };
    // The files are created only after the spawn succeeds, so a spawn failure leaves nothing on
    // disk; creating them blocks, so it goes through run_blocking.
    auto creating = run_blocking(create_files);
    const Status created = co_await std::move(creating);
    if (!created) {
        // The client dies with `child`, but its container would run on.
        child.reset();
        auto removing = remove_container(request.runtime, request.container_name);
        co_await std::move(removing);
        co_return fail(created.error());
    }

    std::function<void(std::string_view)> echo_chunk;
    // Stays empty unless verbose; it is handed to each capture-file write along with the chunk.
    if (request.verbose) echo_chunk = echo;
    std::string tail;
    process::WaitOptions options;
    options.time_limit = request.time_limit.to_chrono();
    options.out = process::Output::stream([&](std::string_view chunk) { return out_file.write(chunk, echo_chunk); });
    options.err = process::Output::stream([&](std::string_view chunk) -> awaitable<Status> {
        Status written = co_await err_file.write(chunk, echo_chunk);
        tail.append(chunk);
        // Only the last kTailBytes survive: a 1000-byte tail plus a 100-byte chunk makes 1100, and
        // the first 76 bytes are erased to leave 1024. The chunk joins the tail even when writing
        // it to the file failed.
        if (tail.size() > kTailBytes) tail.erase(0, tail.size() - kTailBytes);
        co_return written;
    });
    auto waiting = child->wait(std::move(options));
    const Result<process::Outcome> outcome = co_await std::move(waiting);

    // The timeout is checked first, ahead of stream errors, so a timed-out build reports the
    // timeout after its container is removed.
    if (outcome && outcome->timed_out) {
        // Killing the client does not stop its container; remove it by name.
        auto removing = remove_container(request.runtime, request.container_name);
        co_await std::move(removing);
        co_return fail(fmt::format("{} build timed out after {}s", kLabel, request.time_limit.secs));
    }
    if (outcome && !outcome->out_stream) {
        co_return fail(Error("failed to stream stdout").caused_by(outcome->out_stream.error()));
    }
    if (outcome && !outcome->err_stream) {
        co_return fail(Error("failed to stream stderr").caused_by(outcome->err_stream.error()));
    }
    auto flush_files = [&]() -> Status {
        TRY(out_file.flush());
        return err_file.flush();
    };
    // The flush runs even when collecting the exit failed, and a flush error is reported in its
    // place.
    auto flushing = run_blocking(flush_files);
    const Status flushed = co_await std::move(flushing);
    if (!flushed) co_return fail(flushed.error());
    if (!outcome) co_return fail(Error(fmt::format("{} build I/O error", kLabel)).caused_by(outcome.error()));

    const Duration duration = since(start);
    if (outcome->status.success()) {
        QLOG(log::Level::debug, kTarget, "container build completed", F("path", request.clone_dir),
             F("duration", format_duration_short(duration)));
        co_return BuildResult{request.stdout_file, request.stderr_file, duration};
    }
    // A death by signal has no exit code, so the record gets -1.
    const int32_t exit_code = outcome->status.code.value_or(-1);
    QLOG(log::Level::debug, kTarget, "container build failed", F("exit_code", exit_code));
    co_return fail(to_error(
        BuildFailure{exit_code, request.stdout_file, request.stderr_file, utf8_lossy(tail), duration}));
}

}  // namespace quenfel::build
