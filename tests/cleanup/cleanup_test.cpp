/*
 * Tests the name rule of is_build_timestamp and the behaviour of cleanup_old_builds on a temporary
 * base and logs tree for the site "blog". The cases cover which build directories and logs are
 * removed and what stays (symbolic links, non-timestamp names, current), orphaned capture files,
 * the keep-zero case, and missing or unreadable builds directories. The fixture sets up each case
 * by writing files, then compares sorted directory listings and captured log lines.
 */
#include "cleanup/cleanup.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/async.hpp"
#include "support/test_support.hpp"

namespace quenfel::cleanup {
namespace {

namespace fs = std::filesystem;
using namespace quenfel::testing;

// A timestamp is eight digits, '-', six digits, '-' and at least one digit, with anything further
// allowed only after another '-'.
TEST(IsBuildTimestamp, Names) {
    for (const char* yes : {"20250314-093005-000123456", "20250314-093005-1", "20250314-093005-12-extra"}) {
        EXPECT_TRUE(is_build_timestamp(yes)) << yes;
    }
    for (const char* no : {"current", "20250314-093005", "2025-0314-0930", "20250314-093005-", "backup",
                           "2025031-093005-1", "20250314-09300a-1", "20250314-093005-1a", ""}) {
        EXPECT_FALSE(is_build_timestamp(no)) << no;
    }
}

class CleanupTest : public ::testing::Test {
protected:
    fs::path builds() const { return dir_ / "base/builds/blog"; }
    fs::path logs() const { return dir_ / "logs/blog"; }

    // A build directory with its log and hook log.
    void add_build(const std::string& ts) {
        // Each build gets a directory plus "<ts>.log" and "<ts>-hook.log" in the logs tree.
        write_file(builds() / ts / "index.html", "x");
        write_file(logs() / (ts + ".log"), "log");
        write_file(logs() / (ts + "-hook.log"), "hook");
    }
    std::vector<std::string> names(const fs::path& dir) const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        // Sorted so the comparisons do not depend on directory order.
        std::sort(out.begin(), out.end());
        return out;
    }
    Status cleanup(uint32_t keep) {
        return run_sync(cleanup_old_builds(dir_ / "base", dir_ / "logs", "blog", keep));
    }
    TempDir dir_;
};

TEST_F(CleanupTest, KeepsTheNewestAndRemovesOlderBuildsWithTheirLogs) {
    // Seven builds, 20250311 through 20250317; keeping 5 leaves two to remove.
    for (int i = 1; i <= 7; ++i) add_build("2025031" + std::to_string(i) + "-093005-000000001");
    fs::remove(logs() / "20250312-093005-000000001-hook.log");  // a missing log is no event
    // current points at the oldest build, and the expected listing shows that build removed anyway
    // while the link itself stays.
    fs::create_directory_symlink(builds() / "20250311-093005-000000001", builds() / "current");
    fs::create_directories(builds() / "backup");
    write_file(builds() / "notes.txt", "keep me");
    // A symbolic link with a timestamp name is left in place, as are the non-timestamp directory
    // backup and notes.txt.
    fs::create_directory_symlink(builds() / "backup", builds() / "20250301-000000-000000001");
    write_file(logs() / "20250317-093005-000000001-stdout.tmp", "left over");
    write_file(logs() / "other-hook-stderr.tmp", "");

    CapturedLog captured;
    ASSERT_TRUE(cleanup(5));
    EXPECT_EQ(names(builds()),
              (std::vector<std::string>{"20250301-000000-000000001", "20250313-093005-000000001",
                                        "20250314-093005-000000001", "20250315-093005-000000001",
                                        "20250316-093005-000000001", "20250317-093005-000000001", "backup",
                                        "current", "notes.txt"}));
    const std::vector<std::string> remaining_logs = names(logs());
    // 13 build logs (one hook log was deleted above) plus 2 .tmp files make 15; removing 3 logs of
    // the two old builds and both .tmp files leaves 10.
    EXPECT_EQ(remaining_logs.size(), 10u);
    EXPECT_EQ(std::count_if(remaining_logs.begin(), remaining_logs.end(),
                            [](const std::string& n) { return n.ends_with(".tmp"); }),
              0);
    // logs_removed is 3 because the missing hook log is not counted.
    EXPECT_EQ(captured.matching("cleanup completed"),
              std::vector<std::string>{"INFO quenfel::cleanup: cleanup completed site_name=blog builds_removed=2 "
                                       "logs_removed=3"});
    // Newest surplus first.
    const auto removed = captured.matching("removed old build");
    ASSERT_EQ(removed.size(), 2u);
    // The first removal event names 20250312, the newer of the two removed builds.
    EXPECT_NE(removed[0].find("20250312"), std::string::npos);
    // Both .tmp files are removed, including one whose name has no build timestamp.
    EXPECT_EQ(captured.matching("removed orphaned temp file").size(), 2u);
}

// With keep 0 nothing is touched, not even capture files; with keep 5 and one build, the .tmp file
// is still removed while the build stays.
TEST_F(CleanupTest, NothingToRemoveStillClearsCaptureFilesButKeepZeroDoesNothing) {
    add_build("20250311-093005-000000001");
    write_file(logs() / "20250311-093005-000000002-stdout.tmp", "");
    {
        CapturedLog captured;
        ASSERT_TRUE(cleanup(0));
        EXPECT_TRUE(fs::exists(logs() / "20250311-093005-000000002-stdout.tmp"));
        EXPECT_EQ(captured.lines(),
                  std::vector<std::string>{
                      "DEBUG quenfel::cleanup: max_builds_to_keep is 0, skipping cleanup site_name=blog"});
    }
    CapturedLog captured;
    ASSERT_TRUE(cleanup(5));
    EXPECT_FALSE(fs::exists(logs() / "20250311-093005-000000002-stdout.tmp"));
    EXPECT_TRUE(fs::exists(builds() / "20250311-093005-000000001"));
    EXPECT_EQ(captured.matching("no builds to remove"),
              std::vector<std::string>{"DEBUG quenfel::cleanup: no builds to remove site_name=blog count=1 max=5"});
    EXPECT_TRUE(captured.matching("cleanup completed").empty());
}

// A missing builds directory is not an error; a plain file in its place fails with the OS error as
// the cause.
TEST_F(CleanupTest, MissingAndUnreadableBuildsDirectories) {
    {
        CapturedLog captured;
        ASSERT_TRUE(cleanup(5));
        EXPECT_EQ(captured.lines(), std::vector<std::string>{"DEBUG quenfel::cleanup: builds directory does not "
                                                             "exist, skipping cleanup site_name=blog"});
    }
    write_file(builds(), "a file where the directory should be");
    const Status st = cleanup(5);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().report(), "Error: failed to read builds directory: " + builds().string() +
                                       "\n\nCaused by:\n    Not a directory (os error 20)\n");
}

}  // namespace
}  // namespace quenfel::cleanup
