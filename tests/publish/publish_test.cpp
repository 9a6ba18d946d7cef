/*
 * Tests publish_assets and copy_dir_recursive against a throwaway clone whose dist tree mixes file
 * modes, nested directories and, in some tests, links and a FIFO. Each test builds a fresh Site,
 * runs the coroutine to completion with run_sync, and then checks several things: the tree under
 * builds/blog/<kTs>, the builds/blog/current link and its current.tmp staging name, the captured
 * log lines, and each error's message and cause list. The failure tests also check which paths
 * were left behind, which shows how far publishing got before it stopped.
 */
#include "publish/publish.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "support/async.hpp"
#include "support/test_support.hpp"

namespace quenfel::publish {
namespace {

namespace fs = std::filesystem;
using testing::CapturedLog;
using testing::read_file;
using testing::run_sync;
using testing::TempDir;
using testing::write_file;

// Passed as the build name; every successful publish is expected to land in builds/blog/<kTs>.
constexpr const char* kTs = "20250314-093005-000123456";

// lstat does not follow a link, so this reports a link's own mode. Masking with 07777 keeps the
// permission, setuid, setgid and sticky bits and drops the file-type bits. On failure it records a
// non-fatal failure and returns 0 from the zeroed stat.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) ADD_FAILURE() << "lstat " << p;
    return st.st_mode & 07777;
}

// A fatal gtest assertion in a void helper returns only from this helper, so the Site constructor
// keeps going after a failed chmod.
void chmod_or_fail(const fs::path& p, mode_t mode) { ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p; }

// A clone directory under `<base>/clones/blog`, whose `dist` holds files
// and directories of assorted modes.
struct Site {
    // Must stay the first member: the path members are initialised in declaration order and are
    // all built from tmp.
    TempDir tmp;
    fs::path base = tmp / "base";
    fs::path clone = base / "clones" / "blog";
    fs::path builds = base / "builds" / "blog";

    // The modes are set after the contents are written, and dist is narrowed to 0750 last. The
    // owner keeps write access to dist, so tests can still add links and a FIFO to it later.
    Site() {
        write_file(clone / "dist" / "index.html", "<h1>hi</h1>\n");
        write_file(clone / "dist" / "run.sh", "#!/bin/sh\n");
        write_file(clone / "dist" / "secret", "s");
        write_file(clone / "dist" / "ro.txt", "read only");
        write_file(clone / "dist" / "css" / "site.css", "body{}");
        write_file(clone / "dist" / "css" / "deep" / "x.bin", std::string(200'000, '\x01'));
        fs::create_directories(clone / "dist" / "empty");
        chmod_or_fail(clone / "dist" / "run.sh", 0755);
        chmod_or_fail(clone / "dist" / "secret", 0600);
        chmod_or_fail(clone / "dist" / "ro.txt", 0444);
        chmod_or_fail(clone / "dist" / "css", 0700);
        chmod_or_fail(clone / "dist" / "empty", 0555);
        chmod_or_fail(clone / "dist", 0750);
    }

    // The base directory, the name "blog" and kTs fix the expected output at
    // base/builds/blog/<kTs>.
    Result<fs::path> publish(const std::string& public_dir = "dist") {
        return run_sync(publish_assets(base, "blog", kTs, clone, public_dir));
    }
};

// The build directory must equal builds/<kTs> and mirror dist: the same contents and the same
// modes, including 0444, 0600, 0700 and 0555.
TEST(PublishAssets, CopiesTheTreeWithItsModesAndSwitchesCurrent) {
    Site site;
    CapturedLog events;
    const auto build_dir = site.publish();
    ASSERT_TRUE(build_dir) << build_dir.error().report();
    EXPECT_EQ(*build_dir, site.builds / kTs);

    struct Entry {
        const char* path;
        mode_t mode;
        const char* content;  // nullptr for a directory
    };
    // The empty path is the build directory itself, which must take dist's 0750.
    static const Entry entries[] = {
        {"", 0750, nullptr},
        {"index.html", 0644, "<h1>hi</h1>\n"},
        {"run.sh", 0755, "#!/bin/sh\n"},
        {"secret", 0600, "s"},
        {"ro.txt", 0444, "read only"},
        {"css", 0700, nullptr},
        {"css/site.css", 0644, "body{}"},
        {"empty", 0555, nullptr},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(e.path);
        const fs::path p = *build_dir / e.path;
        EXPECT_EQ(mode_of(p), e.mode);
        // symlink_status makes a link to a directory fail this check, so each directory must have
        // been copied as a real directory.
        if (e.content != nullptr) EXPECT_EQ(read_file(p), e.content);
        else EXPECT_TRUE(fs::is_directory(fs::symlink_status(p)));
    }
    // The 200,000-byte file sits two levels deep and is compared byte for byte.
    EXPECT_EQ(read_file(*build_dir / "css" / "deep" / "x.bin"), std::string(200'000, '\x01'));

    EXPECT_EQ(fs::read_symlink(site.builds / "current"), site.builds / kTs);
    EXPECT_FALSE(fs::exists(fs::symlink_status(site.builds / "current.tmp")));
    // A clean tree must log exactly these two events, in this order, with no warnings. The source
    // is logged as clone/dist as given, not resolved.
    EXPECT_EQ(events.lines(), (std::vector<std::string>{
                                  "INFO quenfel::publish: publishing assets source=" +
                                      path_text(site.clone / "dist") + " destination=" + path_text(*build_dir),
                                  "DEBUG quenfel::publish: publish completed build_dir=" + path_text(*build_dir) +
                                      " symlink=" + path_text(site.builds / "current"),
                              }));
}

// Links of every kind (to a file, to a directory, absolute, dangling, and one inside a
// subdirectory) and a FIFO are skipped rather than copied. Each one yields one warning that names
// its source path.
TEST(PublishAssets, SkipsLinksAndSpecialFilesWithAWarning) {
    Site site;
    const fs::path dist = site.clone / "dist";
    fs::create_symlink("index.html", dist / "to-file");
    fs::create_symlink("css", dist / "to-dir");
    fs::create_symlink("/etc", dist / "css" / "to-etc");
    fs::create_symlink("missing", dist / "dangling");
    ASSERT_EQ(::mkfifo((dist / "pipe").c_str(), 0644), 0);

    CapturedLog events;
    const auto build_dir = site.publish();
    ASSERT_TRUE(build_dir) << build_dir.error().report();
    // symlink_status is used so that a dangling link copied into the output would still be seen as
    // present.
    for (const char* name : {"to-file", "to-dir", "css/to-etc", "dangling", "pipe"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(fs::exists(fs::symlink_status(*build_dir / name)));
    }
    EXPECT_EQ(read_file(*build_dir / "index.html"), "<h1>hi</h1>\n");

    std::vector<std::string> warnings;
    for (const auto& line : events.lines()) {
        if (line.starts_with("WARN")) warnings.push_back(line);
    }
    // Both lists are sorted so the check does not depend on the order in which directories are
    // walked.
    std::sort(warnings.begin(), warnings.end());
    std::vector<std::string> expected;
    for (const char* name : {"to-file", "to-dir", "css/to-etc", "dangling"}) {
        expected.push_back("WARN quenfel::publish: skipping symlink in build output path=" +
                           path_text(dist / name));
    }
    expected.push_back("WARN quenfel::publish: skipping special file in build output path=" +
                       path_text(dist / "pipe"));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(warnings, expected);
}

// Links are followed only while resolving public_dir, and only while the resolved path stays
// inside the clone.
TEST(PublishAssets, FollowsLinksThatStayInsideTheClone) {
    struct Case {
        const char* name;
        const char* public_dir;
    };
    static const Case cases[] = {
        {"public is a link to a directory of the clone", "public-link"},
        {"public passes through a linked directory", "via/dist"},
        {"public is the clone itself", "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Site site;
        // These links sit inside the clone. When "." is published they are part of the tree, but
        // they are skipped like any other link, so "via" pointing at "." cannot make the copy
        // recurse.
        fs::create_directory_symlink("dist", site.clone / "public-link");
        fs::create_directory_symlink(".", site.clone / "via");
        const auto build_dir = site.publish(c.public_dir);
        ASSERT_TRUE(build_dir) << build_dir.error().report();
        // Publishing "." copies the whole clone, so index.html ends up under dist/.
        EXPECT_EQ(read_file(*build_dir / (std::string(c.public_dir) == "." ? "dist/index.html" : "index.html")),
                  "<h1>hi</h1>\n");
        // The build directory takes the target's mode, never a link's 0777.
        EXPECT_NE(mode_of(*build_dir), 0777);
    }

    // The clone directory may itself be reached through a link.
    Site site;
    // The clone is replaced by an absolute link to its new location. The containment check must
    // still accept dist under it.
    fs::rename(site.clone, site.tmp / "real-clone");
    fs::create_directory_symlink(site.tmp / "real-clone", site.clone);
    const auto build_dir = site.publish();
    ASSERT_TRUE(build_dir) << build_dir.error().report();
    EXPECT_EQ(read_file(*build_dir / "index.html"), "<h1>hi</h1>\n");
}

// Each bad public_dir fails with a bare message and no causes, and builds is never created. All of
// these checks run before anything is written.
TEST(PublishAssets, RefusesBadPublicDirectories) {
    struct Case {
        const char* name;
        const char* public_dir;
        const char* message;
    };
    static const Case cases[] = {
        {"missing", "nothing-here", "public directory does not exist"},
        {"dangling link", "dangling", "public directory does not exist"},
        {"regular file", "dist/index.html", "public path is not a directory"},
        {"link to a directory outside", "outside-link", "public directory resolves outside the repository"},
        {"path through a link outside", "escape/www", "public directory resolves outside the repository"},
        {"link to a file outside", "passwd", "public directory resolves outside the repository"},
        {"link to the parent of the clone", "up", "public directory resolves outside the repository"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Site site;
        write_file(site.tmp / "outside" / "www" / "private.txt", "host file");
        fs::create_symlink("missing", site.clone / "dangling");
        fs::create_directory_symlink(site.tmp / "outside", site.clone / "outside-link");
        fs::create_directory_symlink(site.tmp / "outside", site.clone / "escape");
        // ".." resolves to base/clones, which is outside the clone even though it is inside base.
        fs::create_directory_symlink("..", site.clone / "up");
        // A link to a file outside is reported as outside, not as "not a directory", so
        // containment is decided before type.
        fs::create_symlink("/etc/passwd", site.clone / "passwd");

        const auto build_dir = site.publish(c.public_dir);
        ASSERT_FALSE(build_dir);
        EXPECT_EQ(build_dir.error().message(), c.message);
        EXPECT_TRUE(build_dir.error().causes().empty());
        EXPECT_FALSE(fs::exists(site.base / "builds"));
    }
}

// A stale current.tmp, even a dangling one, must be replaced. The old build that current pointed
// at is kept, not deleted.
TEST(PublishAssets, ReplacesAStaleTemporaryLinkAndTheOldCurrent) {
    Site site;
    fs::create_directories(site.builds / "old");
    fs::create_directory_symlink(site.builds / "old", site.builds / "current");
    fs::create_symlink("/nowhere", site.builds / "current.tmp");

    const auto build_dir = site.publish();
    ASSERT_TRUE(build_dir) << build_dir.error().report();
    EXPECT_EQ(fs::read_symlink(site.builds / "current"), *build_dir);
    EXPECT_FALSE(fs::exists(fs::symlink_status(site.builds / "current.tmp")));
    EXPECT_TRUE(fs::is_directory(site.builds / "old"));
}

// rename cannot put the staged link over a real directory, so the switch fails with EISDIR. That
// directory's contents survive, and current.tmp stays behind.
TEST(PublishAssets, CurrentAsARealDirectoryIsLeftUntouched) {
    Site site;
    write_file(site.builds / "current" / "keep.html", "old site");

    const auto build_dir = site.publish();
    ASSERT_FALSE(build_dir);
    EXPECT_EQ(build_dir.error().message(), "failed to atomically update symlink");
    EXPECT_EQ(build_dir.error().causes(), std::vector<std::string>{"Is a directory (os error 21)"});
    EXPECT_EQ(read_file(site.builds / "current" / "keep.html"), "old site");
    EXPECT_TRUE(fs::is_symlink(site.builds / "current.tmp"));
    // The copy itself was complete.
    EXPECT_EQ(read_file(site.builds / kTs / "index.html"), "<h1>hi</h1>\n");
}

// An empty public directory still gives a build directory and a current link. canonical is used so
// the check holds whether the link target is stored as relative or absolute.
TEST(PublishAssets, EmptyPublicDirectory) {
    Site site;
    fs::create_directories(site.clone / "out");
    const auto build_dir = site.publish("out");
    ASSERT_TRUE(build_dir) << build_dir.error().report();
    EXPECT_TRUE(fs::is_empty(*build_dir));
    EXPECT_EQ(fs::canonical(site.builds / "current"), fs::canonical(*build_dir));
}

// The working directory is a process-wide setting. It is restored before any ASSERT can return
// early, and the existence check runs first because its path is relative.
TEST(PublishAssets, RelativeBaseDirectoryGivesAWorkingLink) {
    Site site;
    const fs::path cwd = fs::current_path();
    fs::current_path(site.tmp.path());
    const auto build_dir = run_sync(publish_assets("base", "blog", kTs, fs::path("base") / "clones" / "blog", "dist"));
    // The link made under a relative base must resolve from its own location, not only from the
    // working directory.
    const bool reachable = fs::exists("base/builds/blog/current/index.html");
    fs::current_path(cwd);
    ASSERT_TRUE(build_dir) << build_dir.error().report();
    EXPECT_EQ(*build_dir, fs::path("base") / "builds" / "blog" / kTs);
    EXPECT_TRUE(reachable);
}

// The first block makes builds a regular file, so creating builds/blog fails with ENOTDIR. The
// second block blocks one file of the copy.
TEST(PublishAssets, FailuresCarryTheirContext) {
    {
        Site site;
        write_file(site.base / "builds", "not a directory");
        const auto build_dir = site.publish();
        ASSERT_FALSE(build_dir);
        EXPECT_EQ(build_dir.error().message(), "failed to create builds directory: " + path_text(site.builds));
        EXPECT_EQ(build_dir.error().causes(), std::vector<std::string>{"Not a directory (os error 20)"});
    }
    {
        // A directory where a file must go makes that file's copy fail.
        Site site;
        fs::create_directories(site.builds / kTs / "css" / "site.css");
        const auto build_dir = site.publish();
        ASSERT_FALSE(build_dir);
        EXPECT_EQ(build_dir.error().message(), "failed to copy assets");
        // The cause names the resolved source path (the real dist) but the destination exactly as
        // it was built.
        const fs::path real_dist = fs::canonical(site.clone / "dist");
        EXPECT_EQ(build_dir.error().causes(),
                  (std::vector<std::string>{"failed to copy " + path_text(real_dist / "css" / "site.css") + " to " +
                                                path_text(site.builds / kTs / "css" / "site.css"),
                                            "Is a directory (os error 21)"}));
        // A failed copy stops before the switch, so current is never made.
        EXPECT_FALSE(fs::exists(fs::symlink_status(site.builds / "current")));
    }
}

// A missing source is reported as the bare OS error, with no context and no causes, unlike the two
// cases that wrap the error with the path involved.
TEST(CopyDirRecursive, Failures) {
    TempDir tmp;
    write_file(tmp / "src" / "a.txt", "a");
    write_file(tmp / "file", "x");
    struct Case {
        const char* name;
        fs::path source;
        fs::path destination;
        std::string message;
        std::vector<std::string> causes;
    };
    const Case cases[] = {
        {"destination is a file", tmp / "src", tmp / "file",
         "failed to create directory: " + path_text(tmp / "file"), {"Not a directory (os error 20)"}},
        {"source is a file", tmp / "file", tmp / "out1",
         "failed to read directory: " + path_text(tmp / "file"), {"Not a directory (os error 20)"}},
        {"source is missing", tmp / "missing", tmp / "out2", "No such file or directory (os error 2)", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Status copied = run_sync(copy_dir_recursive(c.source, c.destination));
        ASSERT_FALSE(copied);
        EXPECT_EQ(copied.error().message(), c.message);
        EXPECT_EQ(copied.error().causes(), c.causes);
    }
}

}  // namespace
}  // namespace quenfel::publish
