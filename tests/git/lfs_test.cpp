#include <sys/inotify.h>
#include <unistd.h>

#include <set>

#include "git/git.hpp"
#include "helpers.hpp"

namespace quenfel::git {
namespace {

namespace fs = std::filesystem;
using testing::CapturedLog;
using testing::GitTest;
using testing::run_sync;

constexpr Duration limit{60, 0};
const std::string pointer_line = "version https://git-lfs.github.com/spec/v1";

std::string pointer_text(size_t size) {
    std::string text = pointer_line + "\noid sha256:" + std::string(64, 'a') + "\nsize 12\n";
    text.resize(std::max(size, text.size()), 'x');
    return text;
}

class LfsTest : public GitTest {
protected:
    // A remote whose *.bin files are stored with LFS; data.bin holds 3000
    // bytes. Smudging is configured globally, as `git lfs install` does.
    std::string make_lfs_remote() {
        git(dir_.path(), "lfs install --skip-repo >/dev/null");
        const fs::path work = dir_ / "site-work";
        fs::create_directories(work);
        git(work, "init -q");
        git(work, "lfs track '*.bin' >/dev/null");
        testing::write_file(work / "index.html", "first\n");
        testing::write_file(work / "data.bin", content_);
        git(work, "add -A");
        git(work, "commit -q -m first");
        git(dir_.path(), "init -q --bare site.git");
        git(work, "remote add origin ../site.git");
        git(work, "push -q origin main 2>/dev/null");
        take_spied();
        return "file://" + (dir_ / "site.git").string();
    }

    // A plain repository (no LFS configuration) holding `files`, each added.
    fs::path make_repo(const std::vector<std::pair<std::string, std::string>>& files) {
        const fs::path repo = dir_ / "repo";
        fs::create_directories(repo);
        git(repo, "init -q");
        for (const auto& [name, content] : files) testing::write_file(repo / name, content);
        git(repo, "add -A");
        take_spied();
        return repo;
    }

    static std::vector<std::string> lfs_commands(const std::vector<std::string>& spied) {
        std::vector<std::string> lfs;
        for (const auto& line : spied) {
            if (line.starts_with("lfs")) lfs.push_back(line);
        }
        return lfs;
    }

    std::string content_ = std::string(3000, 'D');
};

TEST_F(LfsTest, PointerIsReplacedByItsContentAfterSync) {
    const std::string url = make_lfs_remote();
    // Checkouts leave pointers, as on a host that skips smudging.
    env_.set("GIT_LFS_SKIP_SMUDGE", "1");
    const fs::path clone = dir_ / "clone";
    CapturedLog log;
    const Status status = run_sync(sync_repo(limit, url, "main", clone, 1));
    ASSERT_TRUE(status) << status.error().report();
    EXPECT_EQ(testing::read_file(clone / "data.bin"), content_);
    EXPECT_EQ(lfs_commands(take_spied()), (std::vector<std::string>{"lfs version", "lfs pull"}));
    const std::string path = clone.string();
    std::vector<std::string> lfs_events;
    for (const auto& line : log.lines()) {
        if (line.find("LFS") != std::string::npos) lfs_events.push_back(line);
    }
    EXPECT_EQ(lfs_events, (std::vector<std::string>{
                              "INFO quenfel::git: LFS configured, checking for pointers path=" + path,
                              "DEBUG quenfel::git: found LFS pointer file=data.bin",
                              "INFO quenfel::git: fetching LFS objects path=" + path,
                              "DEBUG quenfel::git: LFS pull completed path=" + path,
                          }));
}

TEST_F(LfsTest, ConfiguredButWithoutPointersRunsNoLfsCommand) {
    const std::string url = make_lfs_remote();
    const fs::path clone = dir_ / "clone";
    CapturedLog log;
    const Status status = run_sync(sync_repo(limit, url, "main", clone, 1));
    ASSERT_TRUE(status) << status.error().report();
    EXPECT_EQ(testing::read_file(clone / "data.bin"), content_);
    EXPECT_EQ(lfs_commands(take_spied()), std::vector<std::string>{});
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "DEBUG quenfel::git: no LFS pointers found path=" + clone.string()),
              lines.end());
}

TEST_F(LfsTest, MissingGitLfsFailsTheSyncWhenPointersNeedIt) {
    const std::string url = make_lfs_remote();
    // No smudge filter (a host where git-lfs was never installed), and only
    // git itself in PATH.
    testing::write_file(dir_ / "gitconfig", "[user]\n\tname = Test\n\temail = test@example.com\n");
    fs::create_directories(dir_ / "git-only");
    fs::create_symlink(real_git_, dir_ / "git-only" / "git");
    env_.set("PATH", (dir_ / "git-only").string());

    const fs::path clone = dir_ / "clone";
    const Status status = run_sync(sync_repo(limit, url, "main", clone, 1));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "repository requires git-lfs but git-lfs is not installed");
    EXPECT_TRUE(status.error().causes().empty());
    // The clone itself stays for the next attempt.
    EXPECT_TRUE(fs::exists(clone / ".git"));
}

TEST_F(LfsTest, PointerScanCases) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        bool expected;
    };
    const Case cases[] = {
        {"ordinary files", {{"a.txt", "hello\n"}, {"b.bin", std::string(5000, 'b')}}, false},
        {"pointer of 1023 bytes", {{"a.txt", "hello\n"}, {"p.bin", pointer_text(1023)}}, true},
        {"pointer-like file of 1024 bytes", {{"p.bin", pointer_text(1024)}}, false},
        {"prefix without anything after it", {{"p.bin", pointer_line}}, true},
        {"prefix cut short", {{"p.bin", pointer_line.substr(0, 41)}}, false},
        {"invalid UTF-8 after the prefix", {{"p.bin", pointer_line + "\n\xff\xfe\n"}}, false},
        {"pointer in a subdirectory", {{"sub/dir/p.bin", pointer_text(200)}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path repo = make_repo(c.files);
        const auto found = run_sync(has_lfs_pointers(repo));
        ASSERT_TRUE(found) << found.error().report();
        EXPECT_EQ(*found, c.expected);
        fs::remove_all(repo);
    }
}

TEST_F(LfsTest, TrackedSymlinkToAPointerCounts) {
    const fs::path repo = make_repo({{"a.txt", "hello\n"}});
    testing::write_file(dir_ / "outside.txt", pointer_text(100));
    fs::create_symlink(dir_ / "outside.txt", repo / "link.bin");
    git(repo, "add link.bin");
    const auto found = run_sync(has_lfs_pointers(repo));
    ASSERT_TRUE(found) << found.error().report();
    EXPECT_TRUE(*found);
}

TEST_F(LfsTest, ScanOpensNoLargeFileAndStopsAtTheFirstPointer) {
    // git lists names sorted: 0-tiny.txt (too short to be a pointer),
    // a.txt, b-big.bin, c-pointer.bin, d.txt.
    const std::string text(100, 't');
    const fs::path repo = make_repo({{"0-tiny.txt", "tiny\n"},
                                     {"a.txt", text},
                                     {"b-big.bin", std::string(4096, 'b')},
                                     {"c-pointer.bin", pointer_text(150)},
                                     {"d.txt", text}});
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_GE(::inotify_add_watch(fd, repo.c_str(), IN_OPEN), 0);
    const auto found = run_sync(has_lfs_pointers(repo));
    ASSERT_TRUE(found) << found.error().report();
    EXPECT_TRUE(*found);

    std::set<std::string> opened;
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            if (event->len > 0) opened.insert(event->name);
            p += sizeof(inotify_event) + event->len;
        }
    }
    ::close(fd);
    EXPECT_EQ(opened, (std::set<std::string>{"a.txt", "c-pointer.bin"}));
}

TEST_F(LfsTest, ListingFailuresAndMissingGit) {
    // Not a repository: git cannot tell, so a pull is to be attempted.
    fs::create_directories(dir_ / "plain");
    const auto unknown = run_sync(has_lfs_pointers(dir_ / "plain"));
    ASSERT_TRUE(unknown) << unknown.error().report();
    EXPECT_TRUE(*unknown);

    env_.set("PATH", (dir_ / "nothing").string());
    const auto missing = run_sync(has_lfs_pointers(dir_ / "plain"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "failed to list git files");
    EXPECT_EQ(missing.error().causes(), std::vector<std::string>{"No such file or directory (os error 2)"});

    // maybe_fetch_lfs goes on to the availability check, which fails too.
    testing::write_file(dir_ / "plain" / ".gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n");
    CapturedLog log;
    const Status status = run_sync(maybe_fetch_lfs(dir_ / "plain"));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "repository requires git-lfs but git-lfs is not installed");
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "DEBUG quenfel::git: LFS pointer scan failed, attempting fetch error=failed to list git files"),
              lines.end());
}

TEST_F(LfsTest, ConfigurationMarker) {
    struct Case {
        const char* name;
        std::string file;
        std::string content;
        bool configured;
    };
    const Case cases[] = {
        {"tracking line", ".gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n", true},
        {"marker in a comment", ".gitattributes", "# filter=lfs was used here once\n", true},
        {"other attributes", ".gitattributes", "*.txt text eol=lf\n", false},
        {"only in a subdirectory", "sub/.gitattributes", "*.bin filter=lfs\n", false},
        {"not valid UTF-8", ".gitattributes", "*.bin filter=lfs \xff\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path repo = make_repo({{c.file, c.content}, {"a.txt", "hello\n"}});
        CapturedLog log;
        const Status status = run_sync(maybe_fetch_lfs(repo));
        ASSERT_TRUE(status) << status.error().report();
        const std::string expected = c.configured ? "DEBUG quenfel::git: no LFS pointers found path=" + repo.string()
                                                  : "DEBUG quenfel::git: no LFS configuration found path=" + repo.string();
        EXPECT_EQ(log.lines().back(), expected);
        EXPECT_EQ(lfs_commands(take_spied()), std::vector<std::string>{});
        fs::remove_all(repo);
    }
}

}  // namespace
}  // namespace quenfel::git
