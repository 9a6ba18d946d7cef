// The command line, run as the real binary.
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace quenfel::testing {
namespace {

constexpr const char* kGlobal =
    "listen_address = \"127.0.0.1:8080\"\n"
    "container_runtime = \"podman\"\n"
    "base_dir = \"/srv/quenfel\"\n"
    "log_level = \"WARN\"\n";

constexpr const char* kTwoSites =
    "[[sites]]\nname = \"blog\"\nrepo_url = \"https://deploy:hunter2@git.example.com/blog.git\"\nbranch = \"main\"\n"
    "webhook_token = \"t1\"\npoll_interval = \"5m\"\n"
    "[[sites]]\nname = \"docs\"\nrepo_url = \"/srv/git/docs.git\"\nbranch = \"release\"\nwebhook_token = \"t2\"\n";

class CliTest : public ::testing::Test {
protected:
    RunResult quenfel(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env = {}) {
        args.insert(args.begin(), quenfel_binary().string());
        RunOptions options;
        options.cwd = dir_.path();
        options.env = std::move(env);
        options.env.emplace("QUENFEL_LOG", std::nullopt);
        return run_process(args, options);
    }
    TempDir dir_;
};

TEST_F(CliTest, UsageErrorsExitTwo) {
    const RunResult none = quenfel({});
    EXPECT_EQ(none.exit_code, 2);
    EXPECT_TRUE(none.out.empty());
    EXPECT_NE(none.err.find("Minimalist Git-based static site deployment orchestrator"), std::string::npos);
    EXPECT_NE(none.err.find("validate"), std::string::npos);

    const RunResult no_site = quenfel({"run"});
    EXPECT_EQ(no_site.exit_code, 2);
    EXPECT_TRUE(no_site.err.starts_with("error: the following required argument was not provided: <SITE>\n"))
        << no_site.err;

    const RunResult unknown = quenfel({"deploy"});
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_TRUE(unknown.err.starts_with("error: the subcommand 'deploy' wasn't recognized\n")) << unknown.err;

    EXPECT_EQ(quenfel({"status", "--bogus"}).exit_code, 2);
}

TEST_F(CliTest, VersionAndHelp) {
    const RunResult version = quenfel({"-V"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "quenfel 0.1.0-alpha.2\n");
    EXPECT_EQ(quenfel({"--version"}).out, "quenfel 0.1.0-alpha.2\n");

    const RunResult short_help = quenfel({"-h"});
    EXPECT_EQ(short_help.exit_code, 0);
    EXPECT_NE(short_help.out.find("Minimalist Git-based static site deployment orchestrator\n"), std::string::npos);
    EXPECT_EQ(short_help.out.find("reverse proxy"), std::string::npos);

    const RunResult long_help = quenfel({"--help"});
    EXPECT_NE(long_help.out.find("A health-check endpoint is available at GET /health (returns 200 OK).\n\n"),
              std::string::npos);
    EXPECT_NE(long_help.out.find("Path to the configuration file"), std::string::npos);

    const RunResult run_help = quenfel({"help", "run"});
    EXPECT_EQ(run_help.exit_code, 0);
    EXPECT_NE(run_help.out.find("Stream full build output to stderr in real-time"), std::string::npos);
    EXPECT_NE(quenfel({"status", "--help"}).out.find("Show last 10 deployments for a single site"),
              std::string::npos);
}

TEST_F(CliTest, ValidatePrintsTheSummaryWithPasswordsHidden) {
    write_file(dir_ / "other.toml", std::string(kGlobal) + kTwoSites);
    const std::string expected =
        "Configuration valid: other.toml\n"
        "  Listen: 127.0.0.1:8080\n"
        "  Runtime: podman\n"
        "  Sites: 2\n"
        "    - blog (https://deploy:***@git.example.com/blog.git, branch: main)\n"
        "    - docs (/srv/git/docs.git, branch: release)\n";
    for (const auto& args : {std::vector<std::string>{"validate", "--config", "other.toml"},
                             std::vector<std::string>{"--config", "other.toml", "validate"}}) {
        const RunResult r = quenfel(args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, expected);
        EXPECT_EQ(r.out, "");
    }
    // Without --config, quenfel.toml in the working directory.
    write_file(dir_ / "quenfel.toml", std::string(kGlobal) + "sites = []\n");
    const RunResult empty = quenfel({"validate"});
    EXPECT_EQ(empty.exit_code, 0);
    EXPECT_EQ(empty.err, "Configuration valid: quenfel.toml\n  Listen: 127.0.0.1:8080\n  Runtime: podman\n  Sites: 0\n");
}

TEST_F(CliTest, FailuresPrintTheErrorReportAndExitOne) {
    const RunResult missing = quenfel({"--config", "missing.toml", "validate"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err,
              "Error: failed to read config file: missing.toml\n\nCaused by:\n    No such file or directory (os error 2)\n");

    write_file(dir_ / "quenfel.toml", std::string(kGlobal) + kTwoSites + "container_memory = \"1.5g\"\n");
    const RunResult invalid = quenfel({"validate"});
    EXPECT_EQ(invalid.exit_code, 1);
    EXPECT_EQ(invalid.err, "Error: site 'docs': invalid container_memory '1.5g': must be digits followed by k, m, or g\n");

    write_file(dir_ / "quenfel.toml", std::string(kGlobal) + kTwoSites);
    const RunResult unknown = quenfel({"run", "nope"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.err, "Error: site 'nope' not found in quenfel.toml\n");
}

TEST_F(CliTest, ServeLogsStartUpEventsToStandardOutput) {
    write_file(dir_ / "quenfel.toml", std::string(kGlobal) + kTwoSites);
    // log_level WARN hides the INFO start-up events; the filter variable wins over it.
    const RunResult warn = quenfel({"serve"}, {{"NO_COLOR", "1"}});
    EXPECT_EQ(warn.out.find("loaded configuration"), std::string::npos) << warn.out;

    const RunResult info = quenfel({"serve"}, {{"NO_COLOR", "1"}, {"QUENFEL_LOG", "info"}});
    EXPECT_NE(info.out.find(" INFO quenfel: loaded configuration listen_address=127.0.0.1:8080 "
                            "container_runtime=podman base_dir=/srv/quenfel log_dir=/var/log/quenfel log_level=WARN "
                            "sites_count=2\n"),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find(" INFO quenfel: configured site with polling name=blog "
                            "repo_url=https://deploy:***@git.example.com/blog.git branch=main poll_interval_secs=300\n"),
              std::string::npos);
    EXPECT_NE(info.out.find(" INFO quenfel: configured site (webhook-only) name=docs repo_url=/srv/git/docs.git "
                            "branch=release\n"),
              std::string::npos);
    EXPECT_EQ(info.out.find("\x1b["), std::string::npos);

    const RunResult bad_filter = quenfel({"serve"}, {{"NO_COLOR", ""}, {"QUENFEL_LOG", "quenfel=loud"}});
    EXPECT_EQ(bad_filter.out.find("loaded configuration"), std::string::npos);
    const RunResult coloured = quenfel({"serve"}, {{"NO_COLOR", ""}, {"QUENFEL_LOG", "debug"}});
    EXPECT_NE(coloured.out.find("\x1b[32m INFO\x1b[0m"), std::string::npos);
}

}  // namespace
}  // namespace quenfel::testing
