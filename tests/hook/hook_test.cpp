#include "hook/hook.hpp"

#include <gtest/gtest.h>

#include "support/async.hpp"
#include "support/test_support.hpp"

namespace quenfel::hook {
namespace {

namespace fs = std::filesystem;
using namespace quenfel::testing;

class HookTest : public ::testing::Test {
protected:
    HookRequest request(std::vector<std::string> command) {
        fs::create_directories(dir_ / "build");
        HookRequest r;
        r.command = std::move(command);
        r.site_name = "blog";
        r.build_dir = dir_ / "build";
        r.public_dir = dir_ / "current";
        r.timestamp = "20250314-093005-000123456";
        r.stdout_file = dir_ / "out.tmp";
        r.stderr_file = dir_ / "err.tmp";
        return r;
    }
    TempDir dir_;
};

TEST_F(HookTest, SeesExactlyItsOwnEnvironmentInTheBuildDirectory) {
    HookRequest r = request({"sh", "-c", "env | sort; pwd; echo oops >&2"});
    r.env = {{"SITE_VAR", "1"}, {"PATH", "/site/path"}, {"LANG", "fr"}};
    ::setenv("QUENFEL_TEST_LEAK", "must not reach the hook", 1);
    const HookResult result = run_sync(run_post_deploy_hook(r));
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.error, "");
    const std::string out = read_file(r.stdout_file);
    const std::string expected_env =
        "HOME=" + std::string(std::getenv("HOME")) + "\nLANG=C.UTF-8\nPATH=" + std::getenv("PATH") +
        "\nPWD=" + r.build_dir.string() + "\nQUENFEL_BUILD_DIR=" + r.build_dir.string() +
        "\nQUENFEL_BUILD_TIMESTAMP=20250314-093005-000123456\nQUENFEL_PUBLIC_DIR=" + r.public_dir.string() +
        "\nQUENFEL_SITE=blog\nSITE_VAR=1\n";
    // sh adds PWD (and may add SHLVL); nothing else of ours leaks in.
    std::string filtered;
    for (size_t start = 0; start < out.size();) {
        const size_t nl = out.find('\n', start);
        const std::string line = out.substr(start, nl - start + 1);
        if (!line.starts_with("SHLVL=") && !line.starts_with("_=")) filtered += line;
        start = nl + 1;
    }
    EXPECT_EQ(filtered, expected_env + r.build_dir.string() + "\n");
    EXPECT_EQ(read_file(r.stderr_file), "oops\n");
}

TEST_F(HookTest, MissingPathAndHomeGetFallbacks) {
    HookRequest r = request({"/usr/bin/env"});
    const std::string saved_path = std::getenv("PATH");
    const std::string saved_home = std::getenv("HOME");
    ::unsetenv("PATH");
    ::unsetenv("HOME");
    const HookResult result = run_sync(run_post_deploy_hook(r));
    ::setenv("PATH", saved_path.c_str(), 1);
    ::setenv("HOME", saved_home.c_str(), 1);
    EXPECT_TRUE(result.success);
    const std::string out = read_file(r.stdout_file);
    EXPECT_NE(out.find("PATH=/usr/bin:/bin\n"), std::string::npos) << out;
    EXPECT_NE(out.find("HOME=/nonexistent\n"), std::string::npos) << out;
}

TEST_F(HookTest, FailuresBecomeResults) {
    struct Case {
        const char* label;
        std::vector<std::string> command;
        std::optional<int32_t> exit_code;
        std::string error;
        std::string out, err;
    } cases[] = {
        {"exit 7", {"sh", "-c", "echo to-out; echo to-err >&2; exit 7"}, 7, "", "to-out\n", "to-err\n"},
        {"signal", {"sh", "-c", "kill -TERM $$"}, std::nullopt, "hook was killed by signal 15", "", ""},
        {"missing program", {"no-such-hook-program"}, std::nullopt,
         "failed to spawn hook: No such file or directory (os error 2)", "", ""},
        {"empty command", {}, std::nullopt, "empty command", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        HookRequest r = request(c.command);
        const HookResult result = run_sync(run_post_deploy_hook(r));
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.command, c.command);
        EXPECT_EQ(read_file(r.stdout_file), c.out);
        EXPECT_EQ(read_file(r.stderr_file), c.err);
    }
}

TEST_F(HookTest, IsKilledAtItsTimeLimit) {
    HookRequest r = request({"sh", "-c", "echo started; exec sleep 60"});
    r.time_limit = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    const HookResult result = run_sync(run_post_deploy_hook(r));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_FALSE(result.success);
    EXPECT_FALSE(result.exit_code);
    EXPECT_EQ(result.error, "hook timed out after 300ms");
    EXPECT_EQ(read_file(r.stdout_file), "started\n");
}

TEST_F(HookTest, WritesLargeOutputOnBothStreamsWithoutStalling) {
    HookRequest r = request({"sh", "-c", "head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2"});
    const HookResult result = run_sync(run_post_deploy_hook(r));
    EXPECT_TRUE(result.success);
    EXPECT_EQ(fs::file_size(r.stdout_file), 3000000u);
    EXPECT_EQ(fs::file_size(r.stderr_file), 2000000u);
}

}  // namespace
}  // namespace quenfel::hook
