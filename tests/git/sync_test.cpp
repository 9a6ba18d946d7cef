#include "git/git.hpp"
#include "helpers.hpp"

namespace quenfel::git {
namespace {

namespace fs = std::filesystem;
using testing::CapturedLog;
using testing::GitTest;
using testing::run_sync;

constexpr Duration limit{60, 0};

class SyncTest : public GitTest {
protected:
    Status sync(const std::string& url, const fs::path& clone, uint32_t depth = 1, const std::string& branch = "main") {
        return run_sync(sync_repo(limit, url, branch, clone, depth));
    }

    Result<bool> changed(const fs::path& clone, uint32_t depth = 1) {
        return run_sync(has_remote_changes(clone, "main", limit, depth));
    }

    // The events of the git target, in order.
    static std::vector<std::string> git_events(const CapturedLog& log) {
        std::vector<std::string> events;
        for (const auto& line : log.lines()) {
            if (line.find(" quenfel::git: ") != std::string::npos) events.push_back(line);
        }
        return events;
    }

    std::string commit_count(const fs::path& repo) {
        std::string out = git(repo, "rev-list --count HEAD");
        return out.substr(0, out.find('\n'));
    }
};

TEST_F(SyncTest, FirstSyncClonesIntoMissingParents) {
    const std::string url = make_remote();
    const fs::path clone = dir_ / "base" / "clones" / "site";
    CapturedLog log;
    const Status status = sync(url, clone);
    ASSERT_TRUE(status) << status.error().report();
    EXPECT_EQ(testing::read_file(clone / "index.html"), "first\n");
    EXPECT_EQ(head(clone), head(dir_ / "site-work"));
    // No working directory of its own, and the clone directory last.
    EXPECT_EQ(take_spied(true), std::vector<std::string>{fs::current_path().string() +
                                                         "|clone --branch main --single-branch --depth 1 " + url +
                                                         " " + clone.string()});
    const std::string path = clone.string();
    EXPECT_EQ(git_events(log), (std::vector<std::string>{
                                   "INFO quenfel::git: cloning repository repo_url=" + url + " branch=main path=" + path,
                                   "DEBUG quenfel::git: clone completed path=" + path,
                                   "DEBUG quenfel::git: no submodules configured path=" + path,
                                   "DEBUG quenfel::git: no LFS configuration found path=" + path,
                               }));
}

TEST_F(SyncTest, LaterSyncResetsToTheMovedBranchAndKeepsUntrackedFiles) {
    const std::string url = make_remote();
    const fs::path clone = dir_ / "clone";
    ASSERT_TRUE(sync(url, clone));
    take_spied();
    testing::write_file(clone / "public" / "built.html", "build output\n");
    testing::write_file(clone / "index.html", "edited locally\n");

    // The branch moves, even in a way that is not a fast-forward.
    push_commit("about.html", "about\n");
    git(dir_ / "site-work", "commit -q --amend -m rewritten");
    git(dir_ / "site-work", "push -q --force origin main");
    take_spied();

    CapturedLog log;
    const Status status = sync(url, clone);
    ASSERT_TRUE(status) << status.error().report();
    EXPECT_EQ(head(clone), head(dir_ / "site-work"));
    EXPECT_EQ(testing::read_file(clone / "index.html"), "first\n");
    EXPECT_EQ(testing::read_file(clone / "about.html"), "about\n");
    EXPECT_EQ(testing::read_file(clone / "public" / "built.html"), "build output\n");
    EXPECT_EQ(take_spied(true), (std::vector<std::string>{
                                    clone.string() + "|fetch --depth 1 origin main",
                                    clone.string() + "|reset --hard origin/main",
                                }));
    const std::string path = clone.string();
    EXPECT_EQ(git_events(log), (std::vector<std::string>{
                                   "INFO quenfel::git: pulling latest changes branch=main path=" + path,
                                   "DEBUG quenfel::git: pull completed path=" + path,
                                   "DEBUG quenfel::git: no submodules configured path=" + path,
                                   "DEBUG quenfel::git: no LFS configuration found path=" + path,
                               }));
}

TEST_F(SyncTest, DepthOneByDefaultAndFullHistoryWithZero) {
    const std::string url = make_remote();
    push_commit("a.txt", "a\n");
    push_commit("b.txt", "b\n");
    struct Case {
        uint32_t depth;
        const char* count;
        bool shallow;
        const char* depth_args;
    };
    static const Case cases[] = {
        {1, "1", true, "--depth 1 "},
        {0, "3", false, ""},
        {2, "2", true, "--depth 2 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        const fs::path clone = dir_ / ("depth" + std::to_string(c.depth));
        ASSERT_TRUE(sync(url, clone, c.depth));
        EXPECT_EQ(commit_count(clone), c.count);
        EXPECT_EQ(fs::exists(clone / ".git" / "shallow"), c.shallow);
        ASSERT_TRUE(sync(url, clone, c.depth));
        EXPECT_EQ(take_spied(), (std::vector<std::string>{
                                    "clone --branch main --single-branch " + std::string(c.depth_args) + url + " " +
                                        clone.string(),
                                    "fetch " + std::string(c.depth_args) + "origin main",
                                    "reset --hard origin/main",
                                }));
    }
}

TEST_F(SyncTest, FailedCloneLeavesNoDirectory) {
    const std::string url = make_remote();
    const fs::path clone = dir_ / "clones" / "site";
    const Status missing_branch = sync(url, clone, 1, "nope");
    ASSERT_FALSE(missing_branch);
    EXPECT_EQ(missing_branch.error().message(),
              "git clone failed: Cloning into '" + clone.string() +
                  "'...\nwarning: Could not find remote branch nope to clone.\n"
                  "fatal: Remote branch nope not found in upstream origin");
    EXPECT_FALSE(fs::exists(clone));

    // A git that leaves its directory behind: it is removed for it.
    use_fake_git("partial");
    CapturedLog log;
    const Status partial = sync(url, clone);
    ASSERT_FALSE(partial);
    EXPECT_EQ(partial.error().message(), "git clone failed: fatal: simulated failure");
    EXPECT_FALSE(fs::exists(clone));
    EXPECT_EQ(git_events(log), (std::vector<std::string>{
                                   "INFO quenfel::git: cloning repository repo_url=" + url +
                                       " branch=main path=" + clone.string(),
                                   "WARN quenfel::git: cleaning up partial clone after failure path=" + clone.string(),
                               }));
}

TEST_F(SyncTest, ParentThatCannotBeCreatedFailsTheClone) {
    const std::string url = make_remote();
    testing::write_file(dir_ / "base", "a file where a directory should be\n");
    const Status status = sync(url, dir_ / "base" / "clones" / "site");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "failed to create parent directory: " + (dir_ / "base" / "clones").string());
    EXPECT_EQ(status.error().causes(), std::vector<std::string>{"Not a directory (os error 20)"});
    EXPECT_EQ(take_spied(), std::vector<std::string>{});
}

TEST_F(SyncTest, DirectoryThatIsNotARepositoryFailsWithTheFetchMessage) {
    const std::string url = make_remote();
    const fs::path clone = dir_ / "clone";
    testing::write_file(clone / "keep.txt", "mine\n");
    const Status status = sync(url, clone);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(),
              "git fetch failed: fatal: not a git repository (or any of the parent directories): .git");
    EXPECT_EQ(testing::read_file(clone / "keep.txt"), "mine\n");
}

TEST_F(SyncTest, OptionLikeUrlOrBranchIsRefused) {
    struct Case {
        const char* url;
        const char* branch;
        const char* expected;
    };
    static const Case cases[] = {
        {"--upload-pack=touch pwned", "main", "invalid repository URL '--upload-pack=touch pwned': must not begin with '-'"},
        {"-u:secret@host/repo", "main", "invalid repository URL '-u:secret@host/repo': must not begin with '-'"},
        {"file:///srv/repo.git", "--upload-pack=touch pwned", "invalid branch name '--upload-pack=touch pwned': must not begin with '-'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const Status status = sync(c.url, dir_ / "clone", 1, c.branch);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().message(), c.expected);
    }
    EXPECT_EQ(take_spied(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir_ / "pwned"));
}

TEST_F(SyncTest, SubmodulesOverTheFileTransport) {
    const std::string lib_url = make_remote("lib");
    const std::string url = make_remote();
    const fs::path work = dir_ / "site-work";
    // The test's own set-up allows the file transport explicitly; the code
    // under test must do so on its own.
    git(work, "-c protocol.file.allow=always submodule add -q " + lib_url + " lib");
    git(work, "commit -q -m 'add lib'");
    git(work, "push -q origin main");
    take_spied();

    const fs::path clone = dir_ / "clone";
    CapturedLog log;
    const Status first = sync(url, clone);
    ASSERT_TRUE(first) << first.error().report();
    EXPECT_EQ(testing::read_file(clone / "lib" / "index.html"), "first\n");
    const std::string path = clone.string();
    EXPECT_EQ(take_spied(), (std::vector<std::string>{
                                "clone --branch main --single-branch --depth 1 " + url + " " + path,
                                "submodule update --init --recursive --depth 1",
                            }));
    EXPECT_EQ(git_events(log), (std::vector<std::string>{
                                   "INFO quenfel::git: cloning repository repo_url=" + url + " branch=main path=" + path,
                                   "DEBUG quenfel::git: clone completed path=" + path,
                                   "INFO quenfel::git: submodules detected, initializing path=" + path,
                                   "DEBUG quenfel::git: submodule initialization completed path=" + path,
                                   "DEBUG quenfel::git: no LFS configuration found path=" + path,
                               }));

    // The library moves and the site follows it.
    push_commit("index.html", "second\n", "lib");
    git(work / "lib", "pull -q origin main");
    git(work, "commit -q -am 'bump lib'");
    git(work, "push -q origin main");
    take_spied();

    const Status second = sync(url, clone);
    ASSERT_TRUE(second) << second.error().report();
    EXPECT_EQ(testing::read_file(clone / "lib" / "index.html"), "second\n");
    EXPECT_EQ(take_spied(), (std::vector<std::string>{
                                "fetch --depth 1 origin main",
                                "reset --hard origin/main",
                                "submodule sync --recursive",
                                "submodule update --init --recursive --depth 1",
                            }));
}

TEST_F(SyncTest, BlankGitmodulesMeansNoSubmodules) {
    const std::string url = make_remote();
    push_commit(".gitmodules", "\n  \t\n\n");
    const fs::path clone = dir_ / "clone";
    CapturedLog log;
    ASSERT_TRUE(sync(url, clone));
    EXPECT_EQ(take_spied(), (std::vector<std::string>{
                                "clone --branch main --single-branch --depth 1 " + url + " " + clone.string(),
                            }));
    const auto events = git_events(log);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2], "DEBUG quenfel::git: no submodules configured path=" + clone.string());
}

TEST_F(SyncTest, PasswordIsHiddenInTheCloneEvent) {
    make_remote();
    CapturedLog log;
    const Status status = sync("https://deploy:s3cret@127.0.0.1:1/site.git", dir_ / "clone");
    ASSERT_FALSE(status);
    const auto events = git_events(log);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], "INFO quenfel::git: cloning repository repo_url=https://deploy:***@127.0.0.1:1/site.git "
                         "branch=main path=" + (dir_ / "clone").string());
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST_F(SyncTest, TimedOutFetchFailsTheSync) {
    const std::string url = make_remote();
    const fs::path clone = dir_ / "clone";
    ASSERT_TRUE(sync(url, clone));
    use_fake_git("hang");
    const Status status = run_sync(sync_repo(Duration{0, 200'000'000}, url, "main", clone, 1));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "git fetch timed out");
    testing::write_file(dir_ / "release", "");
    EXPECT_TRUE(testing::eventually([&] { return fs::exists(dir_ / "finished"); }));
    EXPECT_TRUE(testing::eventually([] { return testing::zombie_children().empty(); }));
}

TEST_F(SyncTest, ChangeCheck) {
    const std::string url = make_remote();
    const fs::path clone = dir_ / "clone";

    CapturedLog log;
    const auto missing = changed(clone);
    ASSERT_TRUE(missing) << missing.error().report();
    EXPECT_TRUE(*missing);
    EXPECT_EQ(take_spied(), std::vector<std::string>{});
    EXPECT_EQ(git_events(log), std::vector<std::string>{
                                   "DEBUG quenfel::git: clone directory does not exist, needs initial clone path=" +
                                   clone.string()});

    ASSERT_TRUE(sync(url, clone));
    take_spied();
    log.clear();
    const std::string tip = head(clone);
    const auto same = changed(clone);
    ASSERT_TRUE(same) << same.error().report();
    EXPECT_FALSE(*same);
    EXPECT_EQ(take_spied(), (std::vector<std::string>{"fetch --depth 1 origin main", "rev-parse HEAD",
                                                       "rev-parse origin/main"}));
    EXPECT_EQ(git_events(log), (std::vector<std::string>{
                                   "DEBUG quenfel::git: fetching remote refs path=" + clone.string() + " branch=main",
                                   "DEBUG quenfel::git: comparing commits path=" + clone.string() + " local=" + tip +
                                       " remote=" + tip,
                               }));

    push_commit("news.html", "news\n");
    const auto moved = changed(clone, 0);
    ASSERT_TRUE(moved) << moved.error().report();
    EXPECT_TRUE(*moved);
    // The check never touches the work tree; the next sync takes the move.
    EXPECT_EQ(head(clone), tip);
    EXPECT_FALSE(fs::exists(clone / "news.html"));
    ASSERT_TRUE(sync(url, clone));
    EXPECT_TRUE(fs::exists(clone / "news.html"));
    const auto settled = changed(clone);
    ASSERT_TRUE(settled);
    EXPECT_FALSE(*settled);

    // A directory that is not a repository: the fetch's error.
    fs::create_directories(dir_ / "plain");
    const auto broken = changed(dir_ / "plain");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message(),
              "git fetch failed: fatal: not a git repository (or any of the parent directories): .git");
}

}  // namespace
}  // namespace quenfel::git
