/*
 * Runs real container builds through run_container_build against the test environment's runtime
 * and offline image. The tests check the captured stdout and stderr files, the mounted clone,
 * limits, environment, cache volumes, time limits and logged events. Each test gets a fresh
 * temporary clone and log directory, a container name made from the test name and a counter, and a
 * captured log at debug level. Some tests change process state (PATH, an environment variable,
 * file descriptor 2) around one build and restore it afterwards, while RuntimeDouble cases use a
 * missing program or a shell script as the runtime.
 */
#include "build/container_build.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "support/async.hpp"
#include "support/podman/podman_env.hpp"
#include "support/test_support.hpp"

namespace quenfel::build {
namespace {

namespace fs = std::filesystem;
using quenfel::testing::PodmanEnv;
using quenfel::testing::read_file;
using quenfel::testing::TempDir;
using quenfel::testing::write_file;

// Drives the build coroutine to completion on the calling thread.
Result<BuildResult> build(BuildRequest request) {
    return quenfel::testing::run_sync(run_container_build(std::move(request)));
}

std::string repeat(std::string_view piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

class ContainerBuild : public ::testing::Test {
protected:
    // The clone and log directories must exist before a build, since the capture files are created
    // inside logs_.
    void SetUp() override {
        fs::create_directories(clone_);
        fs::create_directories(logs_);
    }

    // A request for the real runtime and the offline image.
    BuildRequest request(std::string command) { return request_for(PodmanEnv::get().runtime(), std::move(command)); }

    // Names combine the test name with a counter that rises on each request, so repeated builds
    // within one test get distinct container names.
    BuildRequest request_for(std::string runtime, std::string command) {
        BuildRequest r;
        r.time_limit = Duration::from_secs(120);
        r.runtime = std::move(runtime);
        r.clone_dir = clone_;
        r.repo.image = PodmanEnv::image();
        r.repo.command = std::move(command);
        r.stdout_file = logs_ / "t-stdout.tmp";
        r.stderr_file = logs_ / "t-stderr.tmp";
        r.container_name = container_name(::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                          std::to_string(++builds_));
        return r;
    }

    std::vector<std::string> events() const { return log_.lines(); }

    // Every container the test environment knows, running or not.
    std::string containers() { return PodmanEnv::get().podman({"ps", "-a", "-q"}).out; }

    // Declared first because the paths below are derived from it, and members initialise in
    // declaration order.
    TempDir tmp_;
    fs::path clone_ = tmp_ / "clones/site";
    fs::path logs_ = tmp_ / "logs/site";
    int builds_ = 0;
    // Captures debug and above, so the completion events show up in events().
    quenfel::testing::CapturedLog log_{log::Level::debug};
};

TEST_F(ContainerBuild, SucceedsWithBothStreamsCapturedAndTheCloneMounted) {
    write_file(clone_ / "input.txt", "from the host\n");
    // Covers input read from the host, the working directory, both streams and a final line with
    // no newline; stdout must be kept byte for byte.
    const Result<BuildResult> r =
        build(request("cat input.txt; pwd; echo 'to stderr' >&2; echo built > output.txt; printf 'no newline'"));
    ASSERT_TRUE(r) << r.error().report();
    EXPECT_EQ(r->stdout_file, logs_ / "t-stdout.tmp");
    EXPECT_EQ(r->stderr_file, logs_ / "t-stderr.tmp");
    EXPECT_EQ(read_file(r->stdout_file), "from the host\n/workspace\nno newline");
    EXPECT_EQ(read_file(r->stderr_file), "to stderr\n");
    EXPECT_EQ(read_file(clone_ / "output.txt"), "built\n");
    EXPECT_GT(r->duration, Duration{});
    // No container remains once the build returns.
    EXPECT_EQ(containers(), "");

    const std::vector<std::string> logged = events();
    ASSERT_EQ(logged.size(), 2u);
    // The INFO event carries the image, command and clone path, and the DEBUG completion event
    // follows with the duration in its short form.
    EXPECT_EQ(logged[0], "INFO quenfel::build: executing container build image=localhost/quenfel-busybox:latest "
                         "command=cat input.txt; pwd; echo 'to stderr' >&2; echo built > output.txt; "
                         "printf 'no newline' path=" + clone_.string());
    EXPECT_EQ(logged[1], "DEBUG quenfel::build: container build completed path=" + clone_.string() +
                             " duration=" + format_duration_short(r->duration));
}

TEST_F(ContainerBuild, PlainPodmanNameWorksForRootThroughPath) {
    // The runtime text "podman" is looked up in PATH; as root it must not ask
    // for a user namespace podman refuses there.
    const fs::path wrapper_dir = fs::path(PodmanEnv::get().runtime()).parent_path();
    // Prepending the runtime's directory makes the bare name "podman" resolve to the test's
    // runtime; PATH is restored before any assertion can return early.
    const std::string old_path = std::getenv("PATH");
    ::setenv("PATH", (wrapper_dir.string() + ":" + old_path).c_str(), 1);
    BuildRequest r = request("id -u; touch written-by-build");
    r.runtime = "podman";
    const Result<BuildResult> result = build(std::move(r));
    ::setenv("PATH", old_path.c_str(), 1);
    ASSERT_TRUE(result) << result.error().report() << read_file(logs_ / "t-stderr.tmp");
    // The build ran as the test's effective user and could write into the mounted clone.
    EXPECT_EQ(read_file(result->stdout_file), std::to_string(::geteuid()) + "\n");
    EXPECT_TRUE(fs::exists(clone_ / "written-by-build"));
}

TEST_F(ContainerBuild, FailingCommandKeepsTheLastKilobyteOfStderr) {
    // 3799 ASCII bytes, then 600 two-byte characters and "x": 5000 bytes whose
    // last 1024 start in the middle of a character.
    const std::string command =
        "head -c 3799 /dev/zero | tr '\\0' a >&2; i=0; while [ $i -lt 600 ]; do printf '\\303\\251' >&2; "
        "i=$((i+1)); done; printf x >&2; echo partial; exit 2";
    const Result<BuildResult> r = build(request(command));
    ASSERT_FALSE(r);
    // The last 1024 of the 5000 bytes start at offset 3976. Characters start at 3799 + 2k, and
    // 3976 − 3799 = 177 is odd, so that byte is the second half of a character and becomes one
    // replacement character. What remains is 511 whole characters and "x" (1 + 1022 + 1 = 1024).
    const std::string written = repeat("a", 3799) + repeat("\xC3\xA9", 600) + "x";
    ASSERT_EQ(written.size(), 5000u);
    const std::string tail = "\xEF\xBF\xBD" + repeat("\xC3\xA9", 511) + "x";
    EXPECT_EQ(r.error().message(), "build failed with exit code 2: " + tail);
    // No causes, because the failure record is the error itself rather than something it wraps.
    EXPECT_TRUE(r.error().causes().empty());
    const BuildFailure* failure = r.error().find<BuildFailure>();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->exit_code, 2);
    EXPECT_EQ(failure->last_stderr, tail);
    EXPECT_EQ(failure->stdout_file, logs_ / "t-stdout.tmp");
    EXPECT_EQ(failure->stderr_file, logs_ / "t-stderr.tmp");
    EXPECT_GT(failure->duration, Duration{});
    EXPECT_EQ(read_file(failure->stdout_file), "partial\n");
    EXPECT_EQ(read_file(failure->stderr_file), written);
    EXPECT_EQ(events().back(), "DEBUG quenfel::build: container build failed exit_code=2");
}

TEST_F(ContainerBuild, MemoryLimitKillsALargeAllocation) {
    // Holding 200 MB in a shell variable cannot fit under a 64m limit.
    BuildRequest r = request("x=$(head -c 200000000 /dev/zero | tr '\\0' a); echo ${#x}");
    r.limits.memory = "64m";
    const Result<BuildResult> result = build(std::move(r));
    ASSERT_FALSE(result);
    const BuildFailure* failure = result.error().find<BuildFailure>();
    ASSERT_NE(failure, nullptr) << result.error().report();
    EXPECT_EQ(failure->exit_code, 137);  // the shell inside died by SIGKILL
    EXPECT_EQ(read_file(failure->stdout_file), "");
}

TEST_F(ContainerBuild, LimitsAndEnvironmentReachTheBuild) {
    // The limits as the container's cgroup (v2 or v1) shows them.
    BuildRequest r = request(
        "echo \"$GREETING|$QUOTED|${HOST_ONLY-unset}\"; "
        "{ cat /sys/fs/cgroup/pids.max || cat /sys/fs/cgroup/pids/pids.max; } 2>/dev/null; "
        "{ cut -d' ' -f1 /sys/fs/cgroup/cpu.max || cat /sys/fs/cgroup/cpu/cpu.cfs_quota_us; } 2>/dev/null");
    r.env = {{"GREETING", "hello world"}, {"QUOTED", "it's \"x\" && y"}};
    r.limits.pids_limit = 77;
    r.limits.cpus = 0.5;
    ::setenv("HOST_ONLY", "leak", 1);
    const Result<BuildResult> result = build(std::move(r));
    ::unsetenv("HOST_ONLY");
    ASSERT_TRUE(result) << result.error().report() << read_file(logs_ / "t-stderr.tmp");
    // HOST_ONLY is set on the host but must not reach the container, so the build prints "unset";
    // 77 is the pids limit, and 0.5 CPUs appears as a quota of 50000.
    EXPECT_EQ(read_file(result->stdout_file), "hello world|it's \"x\" && y|unset\n77\n50000\n");
}

// The same host directory is mounted in two builds: the first finds no file, and the second sees
// the line the first one wrote.
TEST_F(ContainerBuild, CacheVolumePersistsBetweenBuilds) {
    const fs::path cache = tmp_ / "cache/site/root%2F.cache";
    fs::create_directories(cache);
    const std::string command = "cat /root/.cache/runs 2>/dev/null; echo run >> /root/.cache/runs";
    for (const char* expected : {"", "run\n"}) {
        SCOPED_TRACE(expected);
        BuildRequest r = request(command);
        r.cache_volumes = {{"/root/.cache", cache}};
        const Result<BuildResult> result = build(std::move(r));
        ASSERT_TRUE(result) << result.error().report() << read_file(logs_ / "t-stderr.tmp");
        EXPECT_EQ(read_file(result->stdout_file), expected);
    }
    EXPECT_EQ(read_file(cache / "runs"), "run\nrun\n");
}

// After 2s the client is killed and the container removed; the timeout is a plain error, not a
// BuildFailure, and no WARN is logged along the way.
TEST_F(ContainerBuild, TimeLimitKillsTheClientAndRemovesTheContainer) {
    BuildRequest r = request("echo started; sleep 300");
    r.time_limit = Duration::from_secs(2);
    const Result<BuildResult> result = build(std::move(r));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "container build timed out after 2s");
    EXPECT_TRUE(result.error().causes().empty());
    EXPECT_EQ(result.error().find<BuildFailure>(), nullptr);
    EXPECT_EQ(containers(), "");
    for (const std::string& event : events()) EXPECT_EQ(event.find("WARN"), std::string::npos) << event;
}

// A capture path whose parent directory is missing fails the build with the OS error as cause: the
// stderr file is never created and no container is left.
TEST_F(ContainerBuild, UnwritableCaptureFileStopsTheBuild) {
    BuildRequest r = request("sleep 300");
    r.stdout_file = tmp_ / "missing/t-stdout.tmp";
    const Result<BuildResult> result = build(std::move(r));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "failed to create " + (tmp_ / "missing/t-stdout.tmp").string());
    EXPECT_EQ(result.error().causes(), std::vector<std::string>{"No such file or directory (os error 2)"});
    EXPECT_FALSE(fs::exists(logs_ / "t-stderr.tmp"));
    EXPECT_EQ(containers(), "");
}

TEST_F(ContainerBuild, VerboseEchoesEveryByteToStandardError) {
    const std::string command = "head -c 30000 /dev/zero | tr '\\0' o; head -c 30000 /dev/zero | tr '\\0' e >&2";
    BuildRequest r = request(command);
    r.verbose = true;
    const fs::path echoed = tmp_ / "echoed";
    // Saves fd 2, points it at a file for the build, and restores it afterwards; the echoed bytes
    // from the two streams may interleave, so they are sorted before the comparison.
    const int saved = ::dup(STDERR_FILENO);
    const int fd = ::open(echoed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    const Result<BuildResult> result = build(std::move(r));
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ASSERT_TRUE(result) << result.error().report();
    EXPECT_EQ(read_file(result->stdout_file), std::string(30000, 'o'));
    EXPECT_EQ(read_file(result->stderr_file), std::string(30000, 'e'));
    std::string both = read_file(echoed);
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, std::string(30000, 'e') + std::string(30000, 'o'));
}

// The cases below need no container: a missing program, and a stand-in for
// a runtime client that dies by a signal, which podman cannot be made to do.
class RuntimeDouble : public ContainerBuild {};

// A spawn failure leaves neither capture file on disk.
TEST_F(RuntimeDouble, MissingRuntimeCreatesNoCaptureFile) {
    const Result<BuildResult> result = build(request_for((tmp_ / "no-such-runtime").string(), "true"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "failed to spawn container build");
    EXPECT_EQ(result.error().causes(), std::vector<std::string>{"No such file or directory (os error 2)"});
    EXPECT_FALSE(fs::exists(logs_ / "t-stdout.tmp"));
    EXPECT_FALSE(fs::exists(logs_ / "t-stderr.tmp"));
}

// A client killed by a signal has no exit code and reports -1; the message trims the spaces from
// the stderr tail while the record keeps them.
TEST_F(RuntimeDouble, ClientKilledBySignalGivesExitCodeMinusOne) {
    const fs::path runtime = tmp_ / "dying-runtime";
    write_file(runtime, "#!/bin/sh\necho half done\necho '  about to die  ' >&2\nkill -9 $$\n");
    // owner_all makes the script executable so it can be spawned as the runtime.
    fs::permissions(runtime, fs::perms::owner_all);
    const Result<BuildResult> result = build(request_for(runtime.string(), "true"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "build failed with exit code -1: about to die");
    const BuildFailure* failure = result.error().find<BuildFailure>();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->exit_code, -1);
    EXPECT_EQ(failure->last_stderr, "  about to die  \n");
    EXPECT_EQ(read_file(failure->stdout_file), "half done\n");
}

}  // namespace
}  // namespace quenfel::build
