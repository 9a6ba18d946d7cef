#include "config/layout.hpp"

#include <gtest/gtest.h>

namespace quenfel::layout {
namespace {

using namespace std::chrono;

sys_time<nanoseconds> utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int64_t ns) {
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{ns};
}

TEST(BuildTimestamp, FormatsUtcWithNineDigitNanoseconds) {
    struct Case {
        sys_time<nanoseconds> time;
        const char* expected;
    };
    const Case cases[] = {
        {utc(2025, 3, 14, 9, 30, 5, 123456), "20250314-093005-000123456"},
        {utc(2030, 1, 1, 0, 0, 0, 5), "20300101-000000-000000005"},
        {utc(1999, 12, 31, 23, 59, 59, 999999999), "19991231-235959-999999999"},
        {utc(1969, 12, 31, 23, 59, 59, 500000000), "19691231-235959-500000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(format_timestamp(system_clock::time_point(duration_cast<system_clock::duration>(
                      c.time.time_since_epoch()))),
                  c.expected);
    }
}

TEST(BuildTimestamp, NowHasTheFixedShapeAndSortsByTime) {
    const std::string first = build_timestamp();
    const std::string second = build_timestamp();
    ASSERT_EQ(first.size(), 25u);
    EXPECT_EQ(first[8], '-');
    EXPECT_EQ(first[15], '-');
    EXPECT_LE(first, second);
}

TEST(CacheKey, EscapesUnderscoresThenSlashesAndDropsOneLeadingSlash) {
    struct Case {
        const char* entry;
        const char* key;
    };
    static const Case cases[] = {
        {"/root/.npm", "root%2F.npm"},
        {"/var/my_cache", "var%2Fmy%5Fcache"},
        {"/a_b/c_d", "a%5Fb%2Fc%5Fd"},
        {"//twice", "%2Ftwice"},
        {"/", ""},
        {"/%2F", "%2F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(cache_key(c.entry), c.key);
    }
}

TEST(Layout, FormsEveryPathFromTheConfiguredDirectories) {
    const fs::path base = "/srv/q";
    const fs::path logs = "/var/log/q";
    const std::string ts = "20250314-093005-000123456";
    EXPECT_EQ(clone_dir(base, "blog"), "/srv/q/clones/blog");
    EXPECT_EQ(cache_dir(base, "blog", "/root/.npm"), "/srv/q/cache/blog/root%2F.npm");
    EXPECT_EQ(builds_dir(base, "blog"), "/srv/q/builds/blog");
    EXPECT_EQ(build_dir(base, "blog", ts), "/srv/q/builds/blog/20250314-093005-000123456");
    EXPECT_EQ(current_link(base, "blog"), "/srv/q/builds/blog/current");
    EXPECT_EQ(current_tmp_link(base, "blog"), "/srv/q/builds/blog/current.tmp");
    EXPECT_EQ(site_log_dir(logs, "blog"), "/var/log/q/blog");
    EXPECT_EQ(build_log(logs, "blog", ts), "/var/log/q/blog/20250314-093005-000123456.log");
    EXPECT_EQ(hook_log(logs, "blog", ts), "/var/log/q/blog/20250314-093005-000123456-hook.log");
    EXPECT_EQ(build_stdout_capture(logs, "blog", ts), "/var/log/q/blog/20250314-093005-000123456-stdout.tmp");
    EXPECT_EQ(build_stderr_capture(logs, "blog", ts), "/var/log/q/blog/20250314-093005-000123456-stderr.tmp");
    EXPECT_EQ(hook_stdout_capture(logs, "blog", ts), "/var/log/q/blog/20250314-093005-000123456-hook-stdout.tmp");
    EXPECT_EQ(hook_stderr_capture(logs, "blog", ts), "/var/log/q/blog/20250314-093005-000123456-hook-stderr.tmp");
}

TEST(Layout, RelativeBaseStaysRelative) {
    EXPECT_EQ(clone_dir("data", "blog"), "data/clones/blog");
    EXPECT_EQ(current_link("./data", "blog"), "./data/builds/blog/current");
    EXPECT_TRUE(build_dir("data", "blog", "20250314-093005-000123456").is_relative());
}

}  // namespace
}  // namespace quenfel::layout
