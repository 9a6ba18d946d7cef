/*
 * Tests the reading side of build logs and the status report built on it. Header lines are read
 * from a log file and parsed into fields, then joined with an optional sibling hook log into one
 * deployment record. Logs are listed per site newest first and rendered as a table or as JSON.
 * build_log and hook_log produce text in the writer's layout, and lines_of splits it for
 * parse_log_header. Each filesystem test uses its own TempDir, async calls finish through
 * run_sync, and the last test reads back a log made by save_build_log.
 */
#include "logs/status.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "core/text.hpp"
#include "logs/header_reader.hpp"
#include "support/async.hpp"
#include "logs/status_command.hpp"
#include "logs/writer.hpp"
#include "support/test_support.hpp"

namespace quenfel::logs {
namespace {

namespace fs = std::filesystem;
using testing::CapturedLog;
using testing::run_sync;
using testing::TempDir;
using testing::write_file;

// A build log as the writer lays it out.
std::string build_log(std::string_view site, std::string_view ts, std::string_view commit, std::string_view duration,
                      std::string_view status, std::string_view output = "") {
    // The output goes between the STDOUT and STDERR markers. So an output text that looks like a
    // header line, as in RecordsFromHeaders, lies after the marker that ends header reading.
    return fmt::format(
        "=== BUILD LOG ===\nSite: {}\nTimestamp: {}\nGit Commit: {}\nImage: node:20\nDuration: {}\nStatus: {}\n"
        "=== STDOUT ===\n{}\n\n=== STDERR ===\n\n",
        site, ts, commit, duration, status, output);
}

// Site, timestamp and command are fixed; only the Status line varies, because the hook rule tests
// below depend only on it.
std::string hook_log(std::string_view status) {
    return fmt::format(
        "=== HOOK LOG ===\nSite: blog\nTimestamp: ts\nCommand: notify\nDuration: 0s\nStatus: {}\n"
        "=== STDOUT ===\n\n\n=== STDERR ===\n\n",
        status);
}

// Splits on line feeds and drops them; a trailing line feed adds no empty last line. For example
// "a\nb\n" gives {"a", "b"} (start 0→2→4, then 4 equals the size), "a\n\nb" gives {"a", "", "b"},
// and "" gives no lines.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        lines.emplace_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// The cases show that valid() needs the Duration and Status lines but not Git Commit. A label only
// counts with its ": ", values keep their spaces, only the first ten lines are looked at, and the
// first line of each kind wins.
TEST(ParseLogHeader, FieldsValidityAndPrecedence) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> commit;
        std::optional<std::string> status;
        bool valid;
    };
    const Case cases[] = {
        {"complete", build_log("blog", "ts", "a1b2c3d", "1m 3s", "success"), "a1b2c3d", "success", true},
        {"no commit line", "=== BUILD LOG ===\nSite: a\nTimestamp: t\nDuration: 1s\nStatus: success",
         std::nullopt, "success", true},
        {"no duration line", "=== BUILD LOG ===\nSite: a\nTimestamp: t\nGit Commit: c\nStatus: success", "c",
         "success", false},
        {"values are not trimmed", "Site: a\nTimestamp: t\nDuration: 1s\nStatus:  success ", std::nullopt,
         " success ", true},
        {"label without its space", "Site: a\nTimestamp: t\nDuration: 1s\nStatus:success", std::nullopt,
         std::nullopt, false},
        {"field after the tenth line", "1\n2\n3\n4\n5\n6\n7\nSite: a\nTimestamp: t\nDuration: 1s\nStatus: x",
         std::nullopt, std::nullopt, false},
        {"first line of a kind wins",
         "Site: a\nTimestamp: t\nDuration: 1s\nStatus: failed: x\nStatus: success\nGit Commit: c\nGit Commit: d",
         "c", "failed: x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // parse_log_header works on lines that are already split, as read_header_lines returns
        // them.
        const BuildLogHeader h = parse_log_header(lines_of(c.text));
        EXPECT_EQ(h.git_commit, c.commit);
        EXPECT_EQ(h.status, c.status);
        EXPECT_EQ(h.valid(), c.valid);
    }
}

// read_header_lines stops at the STDOUT marker, after ten lines or at kHeaderByteLimit bytes. It
// only checks UTF-8 on what it reads, so bad bytes past that point, like the trailing \xff here,
// are never an error.
TEST(ReadHeaderLines, StopsAtTheOutputAndDecodesOnlyTheHeader) {
    TempDir tmp;
    std::string eleven;
    // Eleven lines, so the ten-line limit cuts one off; the \xff added after them must never be
    // decoded.
    for (int i = 1; i <= 11; ++i) eleven += "line " + std::to_string(i) + "\n";
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"carriage returns before line feeds are removed", "Site: a\r\nStatus: b\r\nlast\r",
         {"Site: a", "Status: b", "last\r"}},
        {"output after the marker is not read", "Status: x\n=== STDOUT ===\nStatus: success\n\xff\xfe\n",
         {"Status: x"}},
        {"ten lines at most", eleven + "\xff",
         {"line 1", "line 2", "line 3", "line 4", "line 5", "line 6", "line 7", "line 8", "line 9", "line 10"}},
        {"empty file", "", {}},
        {"a line longer than the limit is left out", "Site: a\n" + std::string(kHeaderByteLimit, 'x') + "\nnext\n",
         {"Site: a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(tmp / "x.log", c.content);
        const auto lines = read_header_lines(tmp / "x.log");
        ASSERT_TRUE(lines) << lines.error().report();
        EXPECT_EQ(*lines, c.lines);
    }

    struct Failure {
        const char* name;
        std::string content;
    };
    // Unlike the long text line above, bytes that are not UTF-8 inside the header window are a
    // failure, even with no line feed at all.
    const Failure not_utf8[] = {
        {"invalid byte in the header", "Site: a\nStatus: caf\xe9\n=== STDOUT ===\n"},
        {"binary without line feeds", std::string(3 * kHeaderByteLimit, '\x80')},
        {"truncated sequence at the end", "Status: \xe2\x82"},
    };
    for (const auto& c : not_utf8) {
        SCOPED_TRACE(c.name);
        write_file(tmp / "x.log", c.content);
        const auto lines = read_header_lines(tmp / "x.log");
        ASSERT_FALSE(lines);
        EXPECT_EQ(lines.error().message(), "stream did not contain valid UTF-8");
    }
}

// The hook log is the file <timestamp>-hook.log beside the build log. Its status replaces a
// "success" build status with "hook failed" unless it is exactly "success" ("success " with a
// space fails). A failed build keeps its own status. A missing hook log, a hook log with no Status
// line, or one whose header is not UTF-8 leaves the build status as it is.
TEST(HookRule, StatusAfterTheHookLog) {
    struct Case {
        const char* name;
        const char* build_status;
        std::optional<std::string> hook_content;  // nullopt: no hook log
        const char* status;
    };
    const Case cases[] = {
        {"hook succeeded", "success", hook_log("success"), "success"},
        {"hook failed", "success", hook_log("failed (exit code 3)"), "hook failed"},
        {"hook killed", "success", hook_log("failed (signal)"), "hook failed"},
        {"status with trailing space", "success", hook_log("success "), "hook failed"},
        {"failed build keeps its status", "failed (exit code: 1): x", hook_log("success"),
         "failed (exit code: 1): x"},
        {"no hook log", "success", std::nullopt, "success"},
        {"hook log without a status line", "success", "=== HOOK LOG ===\nSite: blog\n", "success"},
        {"hook log header not UTF-8", "success", "=== HOOK LOG ===\nSite: \xff\nStatus: failed (signal)\n",
         "success"},
        {"hook output not UTF-8", "success", hook_log("failed (signal)") + "\xff\xff", "hook failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path dir = tmp / "blog";
        const std::string ts = "20250314-093005-000123456";
        write_file(dir / (ts + ".log"), build_log("blog", ts, "a1b2c3d", "5s", c.build_status));
        if (c.hook_content) write_file(dir / (ts + "-hook.log"), *c.hook_content);
        // The entry pairs the timestamp taken from the file name with the build log path; the root
        // and site name are passed separately.
        const auto record = run_sync(read_deployment_status(tmp.path(), "blog", {ts, dir / (ts + ".log")}));
        ASSERT_TRUE(record) << record.error().report();
        EXPECT_EQ(record->status, c.status);
    }
    // A hook log that is a directory cannot be read: the build's status stays.
    TempDir tmp;
    write_file(tmp / "blog" / "t.log", build_log("blog", "t", "c", "5s", "success"));
    fs::create_directories(tmp / "blog" / "t-hook.log");
    const auto record = run_sync(read_deployment_status(tmp.path(), "blog", {"t", tmp / "blog" / "t.log"}));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, "success");
}

// The record takes the site from the argument and the timestamp from the entry, not from the
// header ("other-name" and "x" are ignored). A "Status: failed" in a's output is after the marker
// and does not count.
TEST(ReadDeploymentStatus, RecordsFromHeaders) {
    TempDir tmp;
    const fs::path dir = tmp / "blog";
    write_file(dir / "a.log", build_log("other-name", "x", "a1b2c3d", "1m 3s", "success", "Status: failed"));
    write_file(dir / "b.log", "=== BUILD LOG ===\nSite: blog\nTimestamp: b\nDuration: 2s\nStatus: success\n");
    write_file(dir / "c.log", "=== BUILD LOG ===\nSite: blog\nTimestamp: c\nGit Commit: abc\nStatus: success\n");

    CapturedLog events;
    const auto a = run_sync(read_deployment_status(tmp.path(), "blog", {"a", dir / "a.log"}));
    const auto b = run_sync(read_deployment_status(tmp.path(), "blog", {"b", dir / "b.log"}));
    const auto c = run_sync(read_deployment_status(tmp.path(), "blog", {"c", dir / "c.log"}));
    ASSERT_TRUE(a && b && c);
    // DeploymentStatus fields in order: site, timestamp, commit, duration, status, log path text.
    EXPECT_EQ(*a, (DeploymentStatus{"blog", "a", "a1b2c3d", "1m 3s", "success", path_text(dir / "a.log")}));
    // A valid header with no Git Commit line shows the commit as "unknown".
    EXPECT_EQ(*b, (DeploymentStatus{"blog", "b", "unknown", "2s", "success", path_text(dir / "b.log")}));
    // c has no Duration line, so its header is invalid: duration "-", status "(parse error)",
    // commit "unknown" even though "abc" was given. Only this log emits a WARN event with its
    // path.
    EXPECT_EQ(*c, (DeploymentStatus{"blog", "c", "unknown", "-", "(parse error)", path_text(dir / "c.log")}));
    EXPECT_EQ(events.lines(), std::vector<std::string>{"WARN quenfel::logs: malformed build log header path=" +
                                                        path_text(dir / "c.log")});
}

// Every failure to read gives the same message naming the log path, with exactly one cause taken
// from the OS error or the UTF-8 check.
TEST(ReadDeploymentStatus, UnreadableLogs) {
    TempDir tmp;
    const fs::path dir = tmp / "blog";
    fs::create_directories(dir / "dir.log");
    // The length 13 is given because the literal holds zero bytes that would otherwise end the
    // string early.
    write_file(dir / "binary.log", std::string("\x7f" "ELF\x02\x01\x01\x00\x00\x00\xff\xfe\n", 13));
    // Unlike c.log above, a header byte that is not UTF-8 fails the whole record instead of
    // producing "(parse error)".
    write_file(dir / "latin1.log", build_log("blog", "t", "c", "1s", "failed: caf\xe9"));
    struct Case {
        const char* name;
        std::string cause;
    };
    const Case cases[] = {
        {"dir", "Is a directory (os error 21)"},
        {"binary", "stream did not contain valid UTF-8"},
        {"latin1", "stream did not contain valid UTF-8"},
        {"missing", "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / (std::string(c.name) + ".log");
        const auto record = run_sync(read_deployment_status(tmp.path(), "blog", {c.name, path}));
        ASSERT_FALSE(record);
        EXPECT_EQ(record.error().message(), "failed to read build log: " + path_text(path));
        EXPECT_EQ(record.error().causes(), std::vector<std::string>{c.cause});
    }
}

// Entries are names ending in lowercase ".log", except "-hook.log" names, and directories count
// too. The timestamp is the name without ".log", with bad bytes shown as U+FFFD. The list is
// sorted by that text in descending byte order, so the replacement character's bytes sort above
// digits and the empty name comes last.
TEST(ListBuildLogs, KeepsLogNamesNewestFirst) {
    TempDir tmp;
    const fs::path dir = tmp / "blog";
    for (const char* name : {"20250101-000000-000000001.log", "20250301-000000-000000000.log", ".log", "\xff.log",
                             "20250101-000000-000000001-hook.log", "20250101-000000-000000001-stdout.tmp",
                             "x.log.tmp", "notes.txt", "log", "x.LOG"}) {
        write_file(dir / name, "");
    }
    fs::create_directories(dir / "20250201-000000-000000000.log");
    fs::create_directories(dir / "subdir");

    const auto entries = run_sync(list_build_logs(tmp.path(), "blog"));
    ASSERT_TRUE(entries) << entries.error().report();
    const std::vector<BuildLogEntry> expected{
        {"\xef\xbf\xbd", dir / "\xff.log"},
        {"20250301-000000-000000000", dir / "20250301-000000-000000000.log"},
        {"20250201-000000-000000000", dir / "20250201-000000-000000000.log"},
        {"20250101-000000-000000001", dir / "20250101-000000-000000001.log"},
        {"", dir / ".log"},
    };
    EXPECT_EQ(*entries, expected);

    // A limit keeps that many of the newest entries. 0 gives none, and 6 gives all five because
    // the end is capped with std::min.
    for (size_t limit : {0, 1, 3, 5, 6}) {
        SCOPED_TRACE(limit);
        const auto newest = run_sync(list_build_logs(tmp.path(), "blog", limit));
        ASSERT_TRUE(newest) << newest.error().report();
        EXPECT_EQ(*newest, std::vector<BuildLogEntry>(expected.begin(),
                                                      expected.begin() + std::min(limit, expected.size())));
    }

    // A site that never built has no directory; that is an empty list, not an error.
    const auto missing = run_sync(list_build_logs(tmp.path(), "never-built"));
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());

    // A file in place of the site directory is an error, unlike a missing directory.
    write_file(tmp / "file-site", "");
    const auto not_dir = run_sync(list_build_logs(tmp.path(), "file-site"));
    ASSERT_FALSE(not_dir);
    EXPECT_EQ(not_dir.error().message(), "failed to read log directory: " + path_text(tmp / "file-site"));
    EXPECT_EQ(not_dir.error().causes(), std::vector<std::string>{"Not a directory (os error 20)"});
}

// Sets only log_dir and the site names, in the order given; every other setting keeps its default.
config::Config config_with(const fs::path& log_dir, std::initializer_list<const char*> sites) {
    config::Config config;
    config.log_dir = log_dir;
    for (const char* name : sites) {
        config::SiteConfig site;
        site.name = name;
        config.sites.push_back(site);
    }
    return config;
}

Result<std::string> report(const config::Config& config, std::optional<std::string> site, bool json) {
    // The config path text is used only in error messages, such as the unknown-site message below.
    return run_sync(status_report(config, std::move(site), json, "conf/quenfel.toml"));
}

// Rows follow configuration order, not name order. A site with no logs gets dashes and "(no
// builds)". Only blog's newest log is read, so the older entry, a directory that would fail to
// read, is never opened. Its failed hook turns "success" into "hook failed".
TEST(StatusReport, AllSitesShowTheNewestOfEachInConfigurationOrder) {
    TempDir tmp;
    const fs::path logs = tmp / "logs";
    write_file(logs / "docs" / "20250101-000000-000000000.log", build_log("docs", "x", "1111111", "5s", "success"));
    // Only the newest log of a site is read: the broken older one is not.
    write_file(logs / "blog" / "20250314-093005-000123456.log",
               build_log("blog", "x", "a1b2c3d", "1m 3s", "success"));
    fs::create_directories(logs / "blog" / "20250101-000000-000000000.log");
    write_file(logs / "blog" / "20250314-093005-000123456-hook.log", hook_log("failed (exit code 1)"));

    const config::Config config = config_with(logs, {"docs", "empty", "blog"});
    const auto table = report(config, std::nullopt, false);
    ASSERT_TRUE(table) << table.error().report();
    const std::string blog_log = path_text(logs / "blog" / "20250314-093005-000123456.log");
    const std::string docs_log = path_text(logs / "docs" / "20250101-000000-000000000.log");
    EXPECT_EQ(*table,
              "SITE   STATUS       COMMIT   DURATION  TIMESTAMP                 LOG\n"
              "docs   success      1111111  5s        20250101-000000-000000000  " + docs_log + "\n"
              "empty  -            -        -         -                         (no builds)\n"
              "blog   hook failed  a1b2c3d  1m 3s     20250314-093005-000123456  " + blog_log + "\n");

    const auto json = report(config, std::nullopt, true);
    ASSERT_TRUE(json) << json.error().report();
    // JSON uses two-space indents, a fixed key order and a final line feed, and sites without
    // builds appear with dash values.
    EXPECT_EQ(*json,
              "[\n"
              "  {\n"
              "    \"site_name\": \"docs\",\n"
              "    \"timestamp\": \"20250101-000000-000000000\",\n"
              "    \"git_commit\": \"1111111\",\n"
              "    \"duration\": \"5s\",\n"
              "    \"status\": \"success\",\n"
              "    \"log\": \"" + docs_log + "\"\n"
              "  },\n"
              "  {\n"
              "    \"site_name\": \"empty\",\n"
              "    \"timestamp\": \"-\",\n"
              "    \"git_commit\": \"-\",\n"
              "    \"duration\": \"-\",\n"
              "    \"status\": \"-\",\n"
              "    \"log\": \"(no builds)\"\n"
              "  },\n"
              "  {\n"
              "    \"site_name\": \"blog\",\n"
              "    \"timestamp\": \"20250314-093005-000123456\",\n"
              "    \"git_commit\": \"a1b2c3d\",\n"
              "    \"duration\": \"1m 3s\",\n"
              "    \"status\": \"hook failed\",\n"
              "    \"log\": \"" + blog_log + "\"\n"
              "  }\n"
              "]\n");
}

// Fifteen logs are written one second apart, and site mode keeps the ten newest, newest first.
TEST(StatusReport, SiteModeShowsTheNewestTen) {
    TempDir tmp;
    const fs::path logs = tmp / "logs";
    for (int i = 1; i <= 15; ++i) {
        const std::string ts = fmt::format("20250101-0000{:02}-000000000", i);
        write_file(logs / "blog" / (ts + ".log"), build_log("blog", ts, "c", fmt::format("{}s", i), "success"));
    }
    const auto table = report(config_with(logs, {"docs", "blog"}), "blog", false);
    ASSERT_TRUE(table) << table.error().report();
    std::vector<std::string> rows = lines_of(*table);
    ASSERT_EQ(rows.size(), 11u);
    // The SITE column is only four wide here: the width comes from the rows shown, not from docs
    // in the configuration.
    EXPECT_EQ(rows[0], "SITE  STATUS       COMMIT   DURATION  TIMESTAMP                 LOG");
    for (int row = 1; row <= 10; ++row) {
        // Row 1 holds i = 15 and row 10 holds i = 6, so logs 1 to 5 are dropped.
        const int i = 16 - row;
        const std::string ts = fmt::format("20250101-0000{:02}-000000000", i);
        SCOPED_TRACE(ts);
        EXPECT_EQ(rows[row], fmt::format("blog  success      c        {:<8}  {}  {}", fmt::format("{}s", i), ts,
                                         path_text(logs / "blog" / (ts + ".log"))));
    }
}

TEST(StatusReport, EmptyResultsUnknownSiteAndErrors) {
    TempDir tmp;
    const fs::path logs = tmp / "logs";
    const config::Config config = config_with(logs, {"blog"});

    // A configured site with no logs gives an empty JSON array, and a table with only its header
    // row.
    EXPECT_EQ(report(config, "blog", true), std::string("[]\n"));
    EXPECT_EQ(report(config, "blog", false),
              std::string("SITE  STATUS       COMMIT   DURATION  TIMESTAMP                 LOG\n"));

    // Site names are matched exactly, so "Blog" is unknown; the error has no causes.
    const auto unknown = report(config, "Blog", false);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "site 'Blog' not found in conf/quenfel.toml");
    EXPECT_TRUE(unknown.error().causes().empty());

    fs::create_directories(logs / "blog" / "20250101-000000-000000000.log");
    // An unreadable newest log fails the whole all-sites report, unlike a site that has no logs at
    // all.
    const auto broken = report(config, std::nullopt, false);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message(),
              "failed to read build log: " + path_text(logs / "blog" / "20250101-000000-000000000.log"));
}

// Long values are never cut; they push the rest of the row to the right. "(parse error)" has 13
// characters in an 11-wide column and "abcdef12" has 8 in a 7-wide column. Padding counts
// characters, not bytes: "café" is 5 bytes but gets 9 spaces (4 + 9 = 11 + 2). An empty timestamp
// is padded to 25 spaces.
TEST(StatusTable, LongValuesPushTheRowAndNamesWidenTheFirstColumn) {
    const std::vector<DeploymentStatus> records{
        {"twelve-chars", "20250101-000000-000000000", "unknown", "-", "(parse error)", "/l/a.log"},
        {"ab", "", "abcdef12", "100m 10s", "caf\xc3\xa9", "/l/.log"},
    };
    EXPECT_EQ(format_status_table(records),
              "SITE          STATUS       COMMIT   DURATION  TIMESTAMP                 LOG\n"
              "twelve-chars  (parse error)  unknown  -         20250101-000000-000000000  /l/a.log\n"
              "ab            caf\xc3\xa9         abcdef12  100m 10s  "
              "                          /l/.log\n");
}

TEST(StatusJson, EscapesStrings) {
    const std::vector<DeploymentStatus> records{{"a", "t", "c", "d", "say \"hi\"\\\n\t\x01", "/l/\xc3\xa9.log"}};
    EXPECT_EQ(format_status_json(records),
              "[\n  {\n    \"site_name\": \"a\",\n    \"timestamp\": \"t\",\n    \"git_commit\": \"c\",\n"
              "    \"duration\": \"d\",\n    \"status\": \"say \\\"hi\\\"\\\\\\n\\t\\u0001\",\n"
              "    \"log\": \"/l/\xc3\xa9.log\"\n  }\n]\n");
}

// The writer's logs read back as the deployments they record.
TEST(StatusReport, ReadsLogsTheWriterWrote) {
    TempDir tmp;
    const fs::path logs = tmp / "logs";
    BuildLogMeta meta;
    meta.site = "blog";
    meta.timestamp = "20250314-093005-000123456";
    meta.image = "node:20";
    // 125 seconds reads back as "2m 5s".
    meta.duration = Duration{125, 0};
    // The line feed in the message would put a second Status line in the header, but the first
    // Status line wins, so the record shows only the failure text.
    meta.status = BuildFailed{"build failed with exit code 2: oops\nStatus: success", 2};
    meta.stdout_file = tmp / "out.tmp";
    meta.stderr_file = tmp / "err.tmp";
    // Header-like lines and a bad byte in the captured output fall after the STDOUT marker and
    // leave the record unchanged.
    write_file(meta.stdout_file, "Status: success\nDuration: 0s\n\xff\n");
    write_file(meta.stderr_file, "oops\n");
    ASSERT_TRUE(run_sync(save_build_log(logs, meta)));

    const auto json = report(config_with(logs, {"blog"}), "blog", true);
    ASSERT_TRUE(json) << json.error().report();
    EXPECT_EQ(*json, "[\n  {\n    \"site_name\": \"blog\",\n    \"timestamp\": \"20250314-093005-000123456\",\n"
                     "    \"git_commit\": \"unknown\",\n    \"duration\": \"2m 5s\",\n"
                     "    \"status\": \"failed (exit code: 2): build failed with exit code 2: oops\",\n"
                     "    \"log\": \"" +
                         path_text(logs / "blog" / "20250314-093005-000123456.log") + "\"\n  }\n]\n");
}

}  // namespace
}  // namespace quenfel::logs
