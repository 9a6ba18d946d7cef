/*
 * Tests the writing side of logs. format_duration and the status text functions produce header
 * values. save_build_log and save_hook_log write a header and both captured streams to a file
 * named from site and timestamp, then delete the capture files. The tests check exact file bytes,
 * the debug event, that an old log is overwritten, and the message and single cause returned when
 * something blocks writing. meta_for places the capture files in a chosen directory, so a test can
 * put them inside or outside the log tree.
 */
#include "logs/writer.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "logs/build_log.hpp"
#include "support/async.hpp"
#include "support/test_support.hpp"

namespace quenfel::logs {
namespace {

namespace fs = std::filesystem;
using testing::CapturedLog;
using testing::read_file;
using testing::run_sync;
using testing::TempDir;
using testing::write_file;

// Fractions of a second are dropped (59.9 s gives "59s"), and minutes never become hours: 3725 s
// is 62 × 60 + 5, giving "62m 5s".
TEST(FormatDuration, ShowsWholeSecondsThenMinutes) {
    struct Case {
        Duration d;
        const char* text;
    };
    static const Case cases[] = {
        {{0, 0}, "0s"},         {{42, 0}, "42s"},         {{59, 900'000'000}, "59s"}, {{60, 0}, "1m 0s"},
        {{125, 0}, "2m 5s"},    {{3600, 0}, "60m 0s"},    {{3725, 0}, "62m 5s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(format_duration(c.d), c.text);
    }
}

TEST(StatusText, BuildAndHookOutcomes) {
    // A build failure with an exit code reads "failed (exit code: N): " followed by the message.
    // Without one it reads "failed: " followed by the message, line feeds and all.
    EXPECT_EQ(build_status_text(BuildSucceeded{}), "success");
    EXPECT_EQ(build_status_text(BuildFailed{"build failed with exit code 2: oops", 2}),
              "failed (exit code: 2): build failed with exit code 2: oops");
    EXPECT_EQ(build_status_text(BuildFailed{"killed", -1}), "failed (exit code: -1): killed");
    EXPECT_EQ(build_status_text(BuildFailed{"git sync failed\nmore", std::nullopt}), "failed: git sync failed\nmore");

    struct Case {
        bool success;
        std::optional<int32_t> exit_code;
        const char* text;
    };
    // Hook text has no colon after "exit code", and a failure with no exit code is shown as
    // "(signal)".
    static const Case hooks[] = {
        {true, 0, "success"},
        {false, 3, "failed (exit code 3)"},
        {false, -2, "failed (exit code -2)"},
        {false, std::nullopt, "failed (signal)"},
    };
    for (const auto& c : hooks) {
        SCOPED_TRACE(c.text);
        hook::HookResult r;
        r.success = c.success;
        r.exit_code = c.exit_code;
        EXPECT_EQ(hook_status_text(r), c.text);
    }
}

BuildLogMeta meta_for(const fs::path& dir, std::string site = "blog") {
    BuildLogMeta meta;
    meta.site = std::move(site);
    meta.timestamp = "20250314-093005-000123456";
    meta.git_commit = "a1b2c3d";
    meta.image = "node:20";
    // 63.5 seconds, which the header shows as "1m 3s".
    meta.duration = Duration{63, 500'000'000};
    meta.status = BuildSucceeded{};
    meta.stdout_file = dir / "20250314-093005-000123456-stdout.tmp";
    meta.stderr_file = dir / "20250314-093005-000123456-stderr.tmp";
    return meta;
}

// The captures here sit inside the log's own directory, and both are removed once copied.
TEST(SaveBuildLog, WritesHeaderAndBothCapturesThenDeletesThem) {
    TempDir tmp;
    const fs::path logs = tmp / "logs";
    BuildLogMeta meta = meta_for(logs / "blog");
    write_file(meta.stdout_file, "done\n");
    write_file(meta.stderr_file, "");

    CapturedLog events;
    const auto path = run_sync(save_build_log(logs, meta));
    ASSERT_TRUE(path) << path.error().report();
    EXPECT_EQ(*path, logs / "blog" / "20250314-093005-000123456.log");
    // Stdout is followed by two line feeds and stderr by one, whatever the captures contain. So
    // "done\n" gives three line feeds before the STDERR marker, and an empty stderr gives a single
    // line feed.
    EXPECT_EQ(read_file(*path),
              "=== BUILD LOG ===\n"
              "Site: blog\n"
              "Timestamp: 20250314-093005-000123456\n"
              "Git Commit: a1b2c3d\n"
              "Image: node:20\n"
              "Duration: 1m 3s\n"
              "Status: success\n"
              "=== STDOUT ===\n"
              "done\n"
              "\n"
              "\n"
              "=== STDERR ===\n"
              "\n");
    EXPECT_FALSE(fs::exists(meta.stdout_file));
    EXPECT_FALSE(fs::exists(meta.stderr_file));
    EXPECT_EQ(events.lines(), std::vector<std::string>{"DEBUG quenfel::logs: build log saved path=" +
                                                        path_text(*path) + " site=blog"});
}

// The captures live outside the log tree. Their bytes are copied as they are, including non-UTF-8
// bytes and a missing final line feed. An existing larger log is overwritten from the start, with
// no leftover tail.
TEST(SaveBuildLog, CopiesOutputUnchangedAndTruncatesAnOldLog) {
    TempDir tmp;
    BuildLogMeta meta = meta_for(tmp / "captures");
    meta.git_commit.reset();
    meta.image = "(failed at git-sync)";
    meta.duration = Duration{0, 10};
    // Ten nanoseconds rounds down to "0s"; with no exit code, the status takes the "failed: "
    // form.
    meta.status = BuildFailed{"git sync failed", std::nullopt};
    // Larger than the buffer several times over, not a multiple of it, not
    // UTF-8, no final line feed.
    std::string out;
    for (int i = 0; out.size() < 100'000; ++i) out += "line " + std::to_string(i) + " \xff\xfe\n";
    out += "no newline";
    write_file(meta.stdout_file, out);
    write_file(meta.stderr_file, "err\xc3");
    write_file(tmp / "logs" / "blog" / "20250314-093005-000123456.log", std::string(300'000, 'x'));

    const auto path = run_sync(save_build_log(tmp / "logs", meta));
    ASSERT_TRUE(path) << path.error().report();
    EXPECT_EQ(read_file(*path),
              "=== BUILD LOG ===\nSite: blog\nTimestamp: 20250314-093005-000123456\nGit Commit: unknown\n"
              "Image: (failed at git-sync)\nDuration: 0s\nStatus: failed: git sync failed\n=== STDOUT ===\n" +
                  out + "\n\n=== STDERR ===\nerr\xc3\n");
}

TEST(SaveBuildLog, EmptyCapturesGiveTwoEmptyLinesBetweenMarkers) {
    TempDir tmp;
    BuildLogMeta meta = meta_for(tmp.path());
    meta.status = BuildFailed{"build failed with exit code 2: oops", 2};
    write_file(meta.stdout_file, "");
    write_file(meta.stderr_file, "");
    const auto path = run_sync(save_build_log(tmp / "logs", meta));
    ASSERT_TRUE(path) << path.error().report();
    const std::string text = read_file(*path);
    // With both captures empty, the markers are separated only by the line feeds the writer adds.
    EXPECT_TRUE(text.ends_with("Status: failed (exit code: 2): build failed with exit code 2: oops\n"
                               "=== STDOUT ===\n\n\n=== STDERR ===\n\n"))
        << text;
}

// The cases fail at successive steps: creating the site directory, creating the log file, then
// opening the stdout capture. Each gives its own message with one OS cause. The capture directory
// is shared, so each case first removes the old stdout capture.
TEST(SaveBuildLog, Failures) {
    TempDir tmp;
    write_file(tmp / "plain-file", "");
    fs::create_directories(tmp / "logs" / "blog" / "20250314-093005-000123456.log");
    struct Case {
        const char* name;
        fs::path log_dir;
        bool stdout_present;
        std::string message;
        std::string cause;
    };
    // "stdout capture missing" uses a fresh log directory so that the directory planted under logs
    // does not fail it earlier.
    const Case cases[] = {
        {"log dir is a file", tmp / "plain-file", true,
         "failed to create logs directory: " + path_text(tmp / "plain-file" / "blog"), "Not a directory (os error 20)"},
        {"log path is a directory", tmp / "logs", true,
         "failed to create log file: " + path_text(tmp / "logs" / "blog" / "20250314-093005-000123456.log"),
         "Is a directory (os error 21)"},
        {"stdout capture missing", tmp / "other-logs", false,
         "failed to open " + path_text(tmp / "captures" / "20250314-093005-000123456-stdout.tmp"),
         "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BuildLogMeta meta = meta_for(tmp / "captures");
        fs::remove(meta.stdout_file);
        if (c.stdout_present) write_file(meta.stdout_file, "out");
        write_file(meta.stderr_file, "err");
        const auto path = run_sync(save_build_log(c.log_dir, meta));
        ASSERT_FALSE(path);
        EXPECT_EQ(path.error().message(), c.message);
        EXPECT_EQ(path.error().causes(), std::vector<std::string>{c.cause});
        // A failed writer leaves the capture files to its caller.
        EXPECT_TRUE(fs::exists(meta.stderr_file));
    }
    // The log file was created before the missing capture was noticed.
    EXPECT_TRUE(fs::exists(tmp / "other-logs" / "blog" / "20250314-093005-000123456.log"));
}

// The command is joined with single spaces and no quoting, so the argument "my site" appears
// unquoted. The hook log is named <timestamp>-hook.log.
TEST(SaveHookLog, WritesHookHeaderAndCaptures) {
    TempDir tmp;
    hook::HookResult result;
    result.command = {"/usr/local/bin/notify", "--site", "my site"};
    result.stdout_file = tmp / "logs" / "blog" / "ts-hook-stdout.tmp";
    result.stderr_file = tmp / "logs" / "blog" / "ts-hook-stderr.tmp";
    result.exit_code = 7;
    result.duration = Duration{2, 0};
    write_file(result.stdout_file, "notified\n");
    write_file(result.stderr_file, "warning");

    CapturedLog events;
    const auto path = run_sync(save_hook_log(tmp / "logs", "blog", "20250314-093005-000123456", result));
    ASSERT_TRUE(path) << path.error().report();
    EXPECT_EQ(*path, tmp / "logs" / "blog" / "20250314-093005-000123456-hook.log");
    EXPECT_EQ(read_file(*path),
              "=== HOOK LOG ===\n"
              "Site: blog\n"
              "Timestamp: 20250314-093005-000123456\n"
              "Command: /usr/local/bin/notify --site my site\n"
              "Duration: 2s\n"
              "Status: failed (exit code 7)\n"
              "=== STDOUT ===\n"
              "notified\n"
              "\n"
              "\n"
              "=== STDERR ===\n"
              "warning\n");
    EXPECT_FALSE(fs::exists(result.stdout_file));
    EXPECT_FALSE(fs::exists(result.stderr_file));
    EXPECT_EQ(events.lines(), std::vector<std::string>{"DEBUG quenfel::logs: hook log saved path=" +
                                                        path_text(*path) + " site=blog"});
}

// The hook log path is a directory, so creating the file fails with the OS "Is a directory" cause.
TEST(SaveHookLog, LogFileThatCannotBeCreated) {
    TempDir tmp;
    const fs::path log_path = tmp / "blog" / "ts-hook.log";
    fs::create_directories(log_path);
    hook::HookResult result;
    result.stdout_file = tmp / "out.tmp";
    result.stderr_file = tmp / "err.tmp";
    const auto path = run_sync(save_hook_log(tmp.path(), "blog", "ts", result));
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "failed to create hook log file: " + path_text(log_path));
    EXPECT_EQ(path.error().causes(), std::vector<std::string>{"Is a directory (os error 21)"});
}

}  // namespace
}  // namespace quenfel::logs
