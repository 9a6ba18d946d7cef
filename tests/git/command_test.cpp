#include <chrono>

#include "git/git.hpp"
#include "helpers.hpp"

namespace quenfel::git {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::GitTest;
using testing::run_sync;

Status fetch_with(Duration limit, std::optional<fs::path> cwd = std::nullopt) {
    std::vector<std::string> args{"fetch", "origin", "main"};
    return run_sync(run_git(git_command(), limit, std::move(args), "git fetch", std::move(cwd)));
}

class GitCommandTest : public GitTest {};

TEST_F(GitCommandTest, FailuresCarryTheTrimmedLossyStandardError) {
    struct Case {
        const char* mode;
        std::string expected;  // empty: success
    };
    const Case cases[] = {
        {"flood", "git fetch failed: " + std::string(200'000, 'e')},
        {"invalid", "git fetch failed: bad \xEF\xBF\xBD byte"},
        {"signal", "git fetch failed: dying"},
        {"silent-signal", "git fetch failed: "},
        {"noisy", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        use_fake_git(c.mode);
        const Status status = fetch_with(Duration::from_secs(60));
        if (c.expected.empty()) {
            EXPECT_TRUE(status) << status.error().report();
        } else {
            ASSERT_FALSE(status);
            EXPECT_EQ(status.error().message(), c.expected);
            EXPECT_TRUE(status.error().causes().empty());
        }
    }
}

TEST_F(GitCommandTest, TimedOutGitIsLeftRunningAndReapedWhenItEnds) {
    use_fake_git("hang");
    const Status status = fetch_with(Duration{0, 200'000'000});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "git fetch timed out");
    EXPECT_TRUE(status.error().causes().empty());
    // Not killed: it finishes its work once released.
    EXPECT_TRUE(fs::exists(dir_ / "started"));
    EXPECT_FALSE(fs::exists(dir_ / "finished"));
    testing::write_file(dir_ / "release", "");
    EXPECT_TRUE(testing::eventually([&] { return fs::exists(dir_ / "finished"); }));
    EXPECT_TRUE(testing::eventually([] { return testing::zombie_children().empty(); }));
}

TEST_F(GitCommandTest, MissingGitFailsToExecute) {
    env_.set("PATH", (dir_ / "empty").string());
    const Status fetched = fetch_with(Duration::from_secs(60));
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().message(), "failed to execute git fetch");
    EXPECT_EQ(fetched.error().causes(), std::vector<std::string>{"No such file or directory (os error 2)"});

    const auto parsed = run_sync(rev_parse(dir_.path(), "HEAD"));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), "failed to execute git rev-parse");
    EXPECT_EQ(parsed.error().causes(), std::vector<std::string>{"No such file or directory (os error 2)"});

    EXPECT_EQ(run_sync(short_commit(dir_.path())), std::nullopt);
}

TEST_F(GitCommandTest, RevParseTrimsItsOutput) {
    use_fake_git("blank-rev");
    const auto parsed = run_sync(rev_parse(dir_.path(), "HEAD"));
    ASSERT_TRUE(parsed) << parsed.error().report();
    EXPECT_EQ(*parsed, "abc123");
    EXPECT_EQ(run_sync(short_commit(dir_.path())), "abc123");
}

TEST_F(GitCommandTest, RevParseAndCommitLookupOnARealRepository) {
    make_remote();
    const fs::path work = dir_ / "site-work";
    const auto parsed = run_sync(rev_parse(work, "HEAD"));
    ASSERT_TRUE(parsed) << parsed.error().report();
    EXPECT_EQ(*parsed, head(work));

    const auto commit = run_sync(short_commit(work));
    ASSERT_TRUE(commit.has_value());
    EXPECT_TRUE(head(work).starts_with(*commit));
    EXPECT_GE(commit->size(), 7u);

    const auto unknown = run_sync(rev_parse(work, "nope"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(),
              "git rev-parse nope failed: fatal: ambiguous argument 'nope': unknown revision or path not in the "
              "working tree.\nUse '--' to separate paths from revisions, like this:\n"
              "'git <command> [<revision>...] -- [<file>...]'");

    // Not a repository: no commit, not an error.
    fs::create_directories(dir_ / "plain");
    EXPECT_EQ(run_sync(short_commit(dir_ / "plain")), std::nullopt);
}

TEST_F(GitCommandTest, InheritedGitDirDoesNotRedirectGit) {
    make_remote("one");
    make_remote("two");
    push_commit("other.txt", "only in one\n", "one");
    const std::string one = head(dir_ / "one-work");
    ASSERT_NE(one, head(dir_ / "two-work"));
    const fs::path other = dir_ / "two-work";
    env_.set("GIT_DIR", (other / ".git").string());
    env_.set("GIT_WORK_TREE", other.string());
    env_.set("GIT_INDEX_FILE", (other / ".git" / "index").string());

    const auto parsed = run_sync(rev_parse(dir_ / "one-work", "HEAD"));
    ASSERT_TRUE(parsed) << parsed.error().report();
    EXPECT_EQ(*parsed, one);
}

TEST_F(GitCommandTest, RunsInTheGivenDirectory) {
    make_remote();
    const fs::path work = dir_ / "site-work";
    std::vector<std::string> args{"status", "--short"};
    const Status status = run_sync(run_git(git_command(), Duration::from_secs(60), std::move(args), "git status", work));
    EXPECT_TRUE(status) << status.error().report();
    EXPECT_EQ(take_spied(true), std::vector<std::string>{work.string() + "|status --short"});
}

}  // namespace
}  // namespace quenfel::git
