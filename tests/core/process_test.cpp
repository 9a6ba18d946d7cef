#include "core/process.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace quenfel::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quenfel::testing::TempDir;

// Runs `body` on a two-threaded io_context until everything it started is
// done, and returns its value.
template <class T>
T run_async(std::function<awaitable<T>()> body) {
    asio::io_context ctx;
    std::optional<T> result;
    std::exception_ptr error;
    asio::co_spawn(ctx, body(), [&](std::exception_ptr e, T value) {
        error = e;
        if (!e) result = std::move(value);
    });
    std::thread second([&] { ctx.run(); });
    ctx.run();
    second.join();
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

Result<Outcome> run_sync(Command command, WaitOptions options = {}) {
    return run_async<Result<Outcome>>([&]() { return run(command, options); });
}

Command shell(std::string script) {
    Command c;
    c.program = "sh";
    c.args = {"-c", std::move(script)};
    return c;
}

// True once /proc has no entry for `pid` (it was reaped).
bool eventually_gone(pid_t pid) {
    return quenfel::testing::eventually([pid] { return !fs::exists("/proc/" + std::to_string(pid)); });
}

bool eventually_exists(const fs::path& path) {
    return quenfel::testing::eventually([&path] { return fs::exists(path); });
}

class ProcessTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(quenfel::testing::zombie_children(), std::vector<int>{}); }
};

TEST_F(ProcessTest, ReportsExitCodesAndSignals) {
    struct Case {
        const char* script;
        std::optional<int> code;
        std::optional<int> signal;
        bool success;
    };
    static const Case cases[] = {
        {"exit 0", 0, std::nullopt, true},
        {"exit 3", 3, std::nullopt, false},
        {"exit 255", 255, std::nullopt, false},
        {"kill -TERM $$", std::nullopt, SIGTERM, false},
        {"kill -KILL $$", std::nullopt, SIGKILL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        auto outcome = run_sync(shell(c.script));
        ASSERT_TRUE(outcome) << outcome.error().report();
        EXPECT_FALSE(outcome->timed_out);
        EXPECT_EQ(outcome->status.code, c.code);
        EXPECT_EQ(outcome->status.signal, c.signal);
        EXPECT_EQ(outcome->status.success(), c.success);
    }
}

TEST_F(ProcessTest, CollectsBothStreamsByteForByte) {
    auto outcome = run_sync(shell("printf 'out\\n'; printf '\\377\\376 bad\\n' >&2; printf more"));
    ASSERT_TRUE(outcome) << outcome.error().report();
    EXPECT_EQ(outcome->out, "out\nmore");
    EXPECT_EQ(outcome->err, "\xff\xfe bad\n");
    EXPECT_TRUE(outcome->out_stream);
    EXPECT_TRUE(outcome->err_stream);
}

TEST_F(ProcessTest, LargeOutputOnBothPipesDoesNotDeadlock) {
    // Far more than a pipe buffer on each stream, interleaved, then a failure.
    auto outcome = run_sync(shell("i=0; while [ $i -lt 40 ]; do head -c 40000 /dev/zero | tr '\\0' e >&2;"
                                  " head -c 40000 /dev/zero | tr '\\0' o; i=$((i+1)); done; exit 1"));
    ASSERT_TRUE(outcome) << outcome.error().report();
    EXPECT_EQ(outcome->status.code, 1);
    EXPECT_EQ(outcome->err, std::string(1'600'000, 'e'));
    EXPECT_EQ(outcome->out, std::string(1'600'000, 'o'));
}

TEST_F(ProcessTest, StreamsChunksToSinksAndDiscards) {
    std::string streamed;
    size_t largest = 0;
    WaitOptions options;
    options.err = Output::stream([&](std::string_view chunk) -> awaitable<Status> {
        streamed.append(chunk);
        largest = std::max(largest, chunk.size());
        co_return ok();
    });
    options.out = Output::discard();
    auto outcome = run_sync(shell("head -c 300000 /dev/zero | tr '\\0' x >&2; echo dropped"), options);
    ASSERT_TRUE(outcome) << outcome.error().report();
    EXPECT_EQ(streamed, std::string(300'000, 'x'));
    EXPECT_LE(largest, 8192u);
    EXPECT_EQ(outcome->out, "");
    EXPECT_EQ(outcome->err, "");
}

TEST_F(ProcessTest, FailingSinkIsReportedAndThePipeStillDrained) {
    int calls = 0;
    WaitOptions options;
    options.out = Output::stream([&](std::string_view) -> awaitable<Status> {
        ++calls;
        co_return fail("disk full");
    });
    auto outcome = run_sync(shell("head -c 1000000 /dev/zero; echo finished >&2"), options);
    ASSERT_TRUE(outcome) << outcome.error().report();
    EXPECT_EQ(calls, 1);
    ASSERT_FALSE(outcome->out_stream);
    EXPECT_EQ(outcome->out_stream.error().message(), "disk full");
    EXPECT_EQ(outcome->err, "finished\n");
    EXPECT_EQ(outcome->status.code, 0);
}

TEST_F(ProcessTest, TimeLimitWithKillEndsTheChild) {
    Command command = shell("echo started; exec sleep 30");
    command.on_abandon = Abandon::kill;
    WaitOptions options;
    options.time_limit = 200ms;
    const auto start = std::chrono::steady_clock::now();
    auto outcome = run_sync(command, options);
    ASSERT_TRUE(outcome) << outcome.error().report();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_TRUE(outcome->timed_out);
    EXPECT_EQ(outcome->status.signal, SIGKILL);
    EXPECT_EQ(outcome->status.code, std::nullopt);
}

TEST_F(ProcessTest, TimeLimitWithLeaveAbandonsTheChildWhichIsReapedLater) {
    TempDir dir;
    // The child waits for our signal file, so the time-out is certain to
    // come first, then proves it was not killed by finishing its work.
    Command command = shell("while [ ! -e go ]; do sleep 0.01; done; echo done > finished");
    command.cwd = dir.path();
    command.on_abandon = Abandon::leave;
    WaitOptions options;
    options.time_limit = 50ms;
    pid_t pid = -1;
    auto outcome = run_async<Result<Outcome>>([&]() -> awaitable<Result<Outcome>> {
        auto child = spawn(command);
        if (!child) co_return fail(child.error());
        pid = child->pid();
        auto waiting = child->wait(options);
        co_return co_await std::move(waiting);
    });
    ASSERT_TRUE(outcome) << outcome.error().report();
    EXPECT_TRUE(outcome->timed_out);
    EXPECT_EQ(outcome->status.code, std::nullopt);
    EXPECT_EQ(outcome->status.signal, std::nullopt);
    EXPECT_FALSE(fs::exists(dir / "finished"));
    EXPECT_TRUE(fs::exists(fs::path("/proc") / std::to_string(pid)));

    quenfel::testing::write_file(dir / "go", "");
    EXPECT_TRUE(eventually_exists(dir / "finished"));
    EXPECT_TRUE(eventually_gone(pid));
}

TEST_F(ProcessTest, DroppedChildIsKilledOrLeftByItsPolicy) {
    TempDir dir;
    pid_t killed = -1;
    pid_t left = -1;
    {
        Command sleeper = shell("exec sleep 30");
        sleeper.on_abandon = Abandon::kill;
        auto child = spawn(sleeper);
        ASSERT_TRUE(child) << child.error().report();
        killed = child->pid();

        Command worker = shell("while [ ! -e go ]; do sleep 0.01; done; echo done > finished");
        worker.cwd = dir.path();
        worker.on_abandon = Abandon::leave;
        auto other = spawn(worker);
        ASSERT_TRUE(other) << other.error().report();
        left = other->pid();
    }
    EXPECT_TRUE(eventually_gone(killed));
    EXPECT_TRUE(fs::exists(fs::path("/proc") / std::to_string(left)));
    quenfel::testing::write_file(dir / "go", "");
    EXPECT_TRUE(eventually_exists(dir / "finished"));
    EXPECT_TRUE(eventually_gone(left));
}

TEST_F(ProcessTest, RunsInTheGivenWorkingDirectory) {
    TempDir dir;
    Command command;
    command.program = "pwd";
    command.cwd = dir.path();
    auto outcome = run_sync(command);
    ASSERT_TRUE(outcome) << outcome.error().report();
    EXPECT_EQ(outcome->out, fs::canonical(dir.path()).string() + "\n");

    command.cwd = dir / "missing";
    auto missing = run_sync(command);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
}

TEST_F(ProcessTest, AppliesEnvironmentEdits) {
    ::setenv("QUENFEL_TEST_KEEP", "kept", 1);
    ::setenv("QUENFEL_TEST_DROP", "dropped", 1);
    Command command = shell("echo \"${QUENFEL_TEST_KEEP-unset} ${QUENFEL_TEST_DROP-unset} ${QUENFEL_TEST_ADD-unset}\"");
    command.remove_env("QUENFEL_TEST_DROP").set_env("QUENFEL_TEST_ADD", "added");
    auto edited = run_sync(command);
    ASSERT_TRUE(edited) << edited.error().report();
    EXPECT_EQ(edited->out, "kept unset added\n");

    // An empty environment holds exactly what the command sets; the program
    // is still found through our own PATH.
    Command empty;
    empty.program = "env";
    empty.clear_env = true;
    empty.set_env("ONLY", "this");
    auto cleared = run_sync(empty);
    ASSERT_TRUE(cleared) << cleared.error().report();
    EXPECT_EQ(cleared->out, "ONLY=this\n");
    ::unsetenv("QUENFEL_TEST_KEEP");
    ::unsetenv("QUENFEL_TEST_DROP");
}

TEST_F(ProcessTest, LooksProgramsUpInThePathTheCommandSets) {
    TempDir dir;
    quenfel::testing::write_file(dir / "bin" / "greet", "#!/bin/sh\necho hello from greet\n");
    fs::permissions(dir / "bin" / "greet", fs::perms::owner_all);
    quenfel::testing::write_file(dir / "bin" / "plain", "not executable\n");

    struct Case {
        const char* program;
        std::optional<std::string> path;  // PATH set on the command
        std::string expected;             // output, or the error message
    };
    const Case cases[] = {
        {"greet", (dir / "bin").string(), "hello from greet\n"},
        {"greet", "/nonexistent:" + (dir / "bin").string(), "hello from greet\n"},
        {"greet", std::nullopt, "No such file or directory (os error 2)"},
        {"quenfel-no-such-program", std::nullopt, "No such file or directory (os error 2)"},
        {"plain", (dir / "bin").string(), "Permission denied (os error 13)"},
        {"", std::nullopt, "No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " in " + c.path.value_or("own PATH"));
        Command command;
        command.program = c.program;
        if (c.path) command.set_env("PATH", *c.path);
        auto outcome = run_sync(command);
        if (outcome) {
            EXPECT_EQ(outcome->out, c.expected);
        } else {
            EXPECT_EQ(outcome.error().message(), c.expected);
        }
    }
}

TEST_F(ProcessTest, WaitingLeavesTheThreadFreeForOtherTasks) {
    // One thread only: the child cannot end until a second task on that same
    // thread lets it, so a wait that blocked the thread would hang here.
    TempDir dir;
    asio::io_context ctx(1);
    std::optional<Result<Outcome>> outcome;
    Command command = shell("touch started; while [ ! -e go ]; do sleep 0.01; done; echo released");
    command.cwd = dir.path();
    asio::co_spawn(ctx, run(command, {}), [&](std::exception_ptr, Result<Outcome> r) { outcome = std::move(r); });
    asio::co_spawn(
        ctx,
        [&]() -> awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor);
            while (!fs::exists(dir / "started")) {
                timer.expires_after(10ms);
                co_await timer.async_wait(asio::use_awaitable);
            }
            quenfel::testing::write_file(dir / "go", "");
        },
        asio::detached);
    ctx.run();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(*outcome) << (*outcome).error().report();
    EXPECT_EQ((*outcome)->out, "released\n");
}

TEST_F(ProcessTest, ManyChildrenAtOnce) {
    constexpr int count = 24;
    auto codes = run_async<std::vector<int>>([&]() -> awaitable<std::vector<int>> {
        std::vector<int> results(count, -1);
        std::vector<Child> children;
        for (int i = 0; i < count; ++i) {
            auto child = spawn(shell("exit " + std::to_string(i)));
            if (!child) co_return results;
            children.push_back(std::move(*child));
        }
        // Wait in reverse order so that most children end before their wait.
        for (int i = count - 1; i >= 0; --i) {
            auto waiting = children[static_cast<size_t>(i)].wait(WaitOptions{});
            auto outcome = co_await std::move(waiting);
            if (outcome) results[static_cast<size_t>(i)] = outcome->status.code.value_or(-2);
        }
        co_return results;
    });
    for (int i = 0; i < count; ++i) EXPECT_EQ(codes[static_cast<size_t>(i)], i);
}

}  // namespace
}  // namespace quenfel::process
