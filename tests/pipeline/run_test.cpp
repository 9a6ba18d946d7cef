// `quenfel run` end to end: the real binary, a local bare repository, real
// git and real podman with the offline busybox image.
#include <regex>

#include <gtest/gtest.h>

#include "support/podman/podman_env.hpp"
#include "support/test_support.hpp"

namespace quenfel::testing {
namespace {

namespace fs = std::filesystem;

// Each test gets a temporary directory holding the source repository src (index.html and
// quenfel.yaml), its bare clone repo.git that the configuration points at, and the srv and logs
// trees. SetUp commits before cloning, so that first push fails and is ignored; repo.git gets the
// commit from the clone instead.
class RunTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_ = PodmanEnv::get().runtime();
        sh("git init -q -b main src", dir_.path());
        write_file(dir_ / "src/index.html", "<h1>hello</h1>\n");
        set_build("mkdir -p public && cp index.html public/ && echo built && echo warning >&2");
        commit("first");
        sh("git clone -q --bare src repo.git", dir_.path());
    }

    // The command is written in single quotes in the YAML, so shell syntax such as >&2 passes
    // through unchanged.
    void set_build(const std::string& command, const std::string& public_dir = "public") {
        write_file(dir_ / "src/quenfel.yaml",
                   "image: " + PodmanEnv::image() + "\ncommand: '" + command + "'\npublic: " + public_dir + "\n");
    }
    // The push error is hidden and ignored so this also works before repo.git exists, as in SetUp.
    void commit(const std::string& message) {
        sh("git add -A && git -c user.name=t -c user.email=t@example.com commit -q -m '" + message +
               "' && (git push -q ../repo.git main 2>/dev/null || true)",
           dir_ / "src");
    }
    // global_extra goes before [[sites]] so its keys are top-level. site_extra goes after the
    // site's keys, so it can add site keys or a [sites.env] table. An empty repo_url means the
    // local bare repository.
    void write_config(const std::string& site_extra = "", const std::string& global_extra = "",
                      const std::string& repo_url = "") {
        write_file(dir_ / "quenfel.toml",
                   "listen_address = \"127.0.0.1:8080\"\ncontainer_runtime = \"" + runtime_ + "\"\nbase_dir = \"" +
                       (dir_ / "srv").string() + "\"\nlog_dir = \"" + (dir_ / "logs").string() +
                       "\"\nlog_level = \"info\"\n" + global_extra + "[[sites]]\nname = \"blog\"\nrepo_url = \"" +
                       (repo_url.empty() ? (dir_ / "repo.git").string() : repo_url) +
                       "\"\nbranch = \"main\"\nwebhook_token = \"t\"\n" + site_extra);
    }
    RunResult quenfel(std::vector<std::string> args) {
        args.insert(args.begin(), quenfel_binary().string());
        RunOptions options;
        options.cwd = dir_.path();
        // NO_COLOR keeps colour codes out of the output, so the exact-text checks on stderr can
        // match.
        options.env = {{"NO_COLOR", "1"}, {"QUENFEL_LOG", std::nullopt}};
        return run_process(args, options);
    }
    fs::path builds() const { return dir_ / "srv/builds/blog"; }
    // A missing directory gives an empty list, and an empty suffix matches every entry. Sorting
    // puts timestamp-named entries oldest first.
    std::vector<fs::path> files_in(const fs::path& dir, std::string_view suffix) const {
        std::vector<fs::path> out;
        if (!fs::exists(dir)) return out;
        for (const auto& e : fs::directory_iterator(dir)) {
            if (e.path().filename().string().ends_with(suffix)) out.push_back(e.path());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    TempDir dir_;
    std::string runtime_;
};

// The hook sees QUENFEL_SITE, LANG=C.UTF-8 and the new build directory as its working directory,
// and it prints all three so the hook log can be checked. The build's timestamp names both the
// build directory and its logs.
TEST_F(RunTest, DeploysPublishesAndRunsTheHook) {
    write_config("post_deploy = [\"sh\", \"-c\", \"echo site=$QUENFEL_SITE lang=$LANG; pwd; echo hook-err >&2\"]\n"
                 "[sites.env]\nGREETING = \"hi\"\n");
    const RunResult r = quenfel({"run", "blog"});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    ASSERT_TRUE(fs::is_symlink(builds() / "current"));
    const fs::path build_dir = fs::read_symlink(builds() / "current");
    EXPECT_EQ(build_dir.parent_path(), builds());
    const std::string ts = build_dir.filename().string();
    EXPECT_EQ(read_file(build_dir / "index.html"), "<h1>hello</h1>\n");

    EXPECT_TRUE(r.err.starts_with("Building site: blog (repo: " + (dir_ / "repo.git").string() + ", branch: main)\n"))
        << r.err;
    const fs::path log = dir_ / "logs/blog" / (ts + ".log");
    const std::regex tail("Build succeeded in [0-9]+s \xE2\x80\x94 " + build_dir.string() + "\nLog: " +
                          log.string() + "\n$");
    EXPECT_TRUE(std::regex_search(r.err, tail)) << r.err;
    // At log_level info, INFO events appear on stderr but DEBUG ones do not.
    EXPECT_NE(r.err.find(" INFO quenfel::pipeline: post-deploy hook completed site_name=blog\n"), std::string::npos);
    EXPECT_EQ(r.err.find("DEBUG"), std::string::npos);

    const std::string build_log = read_file(log);
    std::string commit = sh("git rev-parse --short HEAD", dir_ / "src");
    // Removes the line feed that git prints after the hash.
    commit.pop_back();
    EXPECT_TRUE(build_log.starts_with("=== BUILD LOG ===\nSite: blog\nTimestamp: " + ts + "\nGit Commit: " + commit +
                                      "\nImage: " + PodmanEnv::image() + "\nDuration: "))
        << build_log;
    EXPECT_NE(build_log.find("Status: success\n=== STDOUT ===\nbuilt\n"), std::string::npos) << build_log;
    EXPECT_NE(build_log.find("=== STDERR ===\nwarning\n"), std::string::npos) << build_log;

    const std::string hook_log = read_file(dir_ / "logs/blog" / (ts + "-hook.log"));
    EXPECT_NE(hook_log.find("Status: success\n"), std::string::npos) << hook_log;
    EXPECT_NE(hook_log.find("site=blog lang=C.UTF-8\n" + build_dir.string() + "\n"), std::string::npos) << hook_log;
    EXPECT_NE(hook_log.find("hook-err\n"), std::string::npos);
    // No capture .tmp files are left in the log directory after a successful run.
    EXPECT_TRUE(files_in(dir_ / "logs/blog", ".tmp").empty());
}

// A failed build exits with 1 and leaves "current" pointing at the earlier build. Its log is the
// newer of the two, so it sorts last.
TEST_F(RunTest, FailingBuildKeepsTheLiveSite) {
    write_config();
    ASSERT_EQ(quenfel({"run", "blog"}).exit_code, 0);
    const fs::path live = fs::read_symlink(builds() / "current");

    set_build("echo partial; echo boom >&2; exit 3");
    commit("break the build");
    const RunResult r = quenfel({"run", "blog", "-v"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.ends_with("Error: build failed with exit code 3: boom\n")) << r.err;
    // -v streams the build's output and debug events.
    EXPECT_NE(r.err.find("partial\n"), std::string::npos);
    EXPECT_NE(r.err.find("DEBUG "), std::string::npos);
    EXPECT_EQ(fs::read_symlink(builds() / "current"), live);

    const auto logs = files_in(dir_ / "logs/blog", ".log");
    ASSERT_EQ(logs.size(), 2u);
    const std::string failed_log = read_file(logs.back());
    EXPECT_NE(failed_log.find("Status: failed (exit code: 3): build failed with exit code 3: boom\n"),
              std::string::npos)
        << failed_log;
    EXPECT_NE(failed_log.find("=== STDOUT ===\npartial\n"), std::string::npos);
    // The failed build's directory is not kept: the builds directory holds only the first build
    // and current.
    EXPECT_EQ(files_in(builds(), "").size(), 2u);  // one build and current
}

// Failures before the build still write exactly one log. Its Image line names the failed step, and
// its status uses the "failed: " form with no exit code. Nothing is published. The cases run in
// order and the log directory is cleared before each run.
TEST_F(RunTest, EarlyFailuresLeaveAFailureLog) {
    struct Case {
        const char* label;
        std::string repo_url;
        bool remove_build_file;
        std::string report_start;
        std::string image_line;
    } cases[] = {
        {"sync", (dir_ / "missing.git").string(), false, "Error: git sync failed\n\nCaused by:\n    git clone failed: ",
         "Image: (failed at git-sync)\n"},
        {"config", "", true,
         "Error: failed to load repo config\n\nCaused by:\n    no quenfel.yaml or quenfel.yml found in " +
             (dir_ / "srv/clones/blog").string() + "\n",
         "Image: (failed at config-load)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.remove_build_file) {
            fs::remove(dir_ / "src/quenfel.yaml");
            commit("no build file");
        }
        write_config("", "", c.repo_url);
        fs::remove_all(dir_ / "logs");
        const RunResult r = quenfel({"run", "blog"});
        EXPECT_EQ(r.exit_code, 1);
        const size_t at = r.err.find("Error: ");
        ASSERT_NE(at, std::string::npos) << r.err;
        EXPECT_TRUE(r.err.substr(at).starts_with(c.report_start)) << r.err;
        const auto logs = files_in(dir_ / "logs/blog", ".log");
        ASSERT_EQ(logs.size(), 1u);
        const std::string log = read_file(logs[0]);
        EXPECT_NE(log.find(c.image_line), std::string::npos) << log;
        EXPECT_NE(log.find("Status: failed: "), std::string::npos) << log;
        EXPECT_TRUE(files_in(dir_ / "logs/blog", ".tmp").empty());
        EXPECT_FALSE(fs::exists(builds() / "current"));
    }
    // Since logs are cleared before each run, the remaining log is the one from the config case;
    // it still has a Git Commit line.
    const std::string sync_log = read_file(files_in(dir_ / "logs/blog", ".log")[0]);
    EXPECT_NE(sync_log.find("Git Commit: "), std::string::npos);
}

// With max_builds_to_keep = 2, three runs leave two builds plus current, and only two build logs.
// current points at kept[1], the newer build in sorted order.
TEST_F(RunTest, KeepsTheNewestBuildsAndStatusListsThem) {
    write_config("", "max_builds_to_keep = 2\n");
    for (int i = 0; i < 3; ++i) ASSERT_EQ(quenfel({"run", "blog"}).exit_code, 0);
    const auto kept = files_in(builds(), "");
    ASSERT_EQ(kept.size(), 3u);  // two builds and current
    EXPECT_EQ(fs::read_symlink(builds() / "current"), kept[1]);
    EXPECT_EQ(files_in(dir_ / "logs/blog", ".log").size(), 2u);

    const RunResult status = quenfel({"status", "--json"});
    ASSERT_EQ(status.exit_code, 0) << status.err;
    EXPECT_NE(status.out.find("\"site_name\": \"blog\""), std::string::npos) << status.out;
    EXPECT_NE(status.out.find(kept[1].filename().string()), std::string::npos) << status.out;
}

// The build log cannot be written (its name is taken by a directory, made by
// the build through a cache volume that holds the log directory): the site
// is still published and the would-be log path is reported.
TEST_F(RunTest, UnwritableBuildLogStillPublishes) {
    write_file(dir_ / "quenfel.toml", "");
    // The build creates a directory at each <timestamp>.log beside the stdout capture. It sees
    // those captures through the /tmp/logs cache volume, which the config below makes the log
    // directory.
    set_build("for f in /tmp/logs/blog/*-stdout.tmp; do mkdir \"${f%-stdout.tmp}.log\"; done; mkdir -p public; "
              "cp index.html public/");
    commit("sabotage the log");
    // The cache host directory of /tmp/logs is <base>/cache/blog/tmp%2Flogs.
    const fs::path log_dir = dir_ / "srv/cache/blog/tmp%2Flogs";
    write_file(dir_ / "quenfel.toml",
               "listen_address = \"127.0.0.1:8080\"\ncontainer_runtime = \"" + runtime_ + "\"\nbase_dir = \"" +
                   (dir_ / "srv").string() + "\"\nlog_dir = \"" + log_dir.string() +
                   "\"\nlog_level = \"info\"\n[[sites]]\nname = \"blog\"\nrepo_url = \"" +
                   (dir_ / "repo.git").string() +
                   "\"\nbranch = \"main\"\nwebhook_token = \"t\"\ncache_dirs = [\"/tmp/logs\"]\n");
    // Failing to save the build log is logged as an ERROR, but the run still succeeds and the site
    // is published.
    const RunResult r = quenfel({"run", "blog"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("ERROR quenfel::pipeline: failed to save build log site_name=blog"), std::string::npos)
        << r.err;
    const fs::path build_dir = fs::read_symlink(builds() / "current");
    const fs::path would_be = log_dir / "blog" / (build_dir.filename().string() + ".log");
    // The report's final line gives the path where the log would have been, which is the directory
    // the build made.
    EXPECT_TRUE(r.err.ends_with("Log: " + would_be.string() + "\n")) << r.err;
    EXPECT_TRUE(fs::is_directory(would_be));
}

// A failing cleanup (the hook replaced the builds directory by a file) is
// only a warning.
TEST_F(RunTest, FailingCleanupIsAWarning) {
    // The hook moves the builds directory away and leaves a plain file in its place. Reading the
    // builds directory during cleanup then fails, which gives a WARN while the run still exits
    // with 0.
    write_config("post_deploy = [\"sh\", \"-c\", \"d=$(dirname \\\"$QUENFEL_BUILD_DIR\\\"); mv \\\"$d\\\" "
                 "\\\"$d.moved\\\" && touch \\\"$d\\\"\"]\n");
    const RunResult r = quenfel({"run", "blog"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find(" WARN quenfel::pipeline: cleanup failed (non-fatal) site_name=blog "
                         "error=failed to read builds directory: " +
                         builds().string() + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Build succeeded in "), std::string::npos);
}

}  // namespace
}  // namespace quenfel::testing
