#include "config/config.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace quenfel::config {
namespace {

using quenfel::testing::TempDir;
using quenfel::testing::write_file;

constexpr const char* kGlobal =
    "listen_address = \"127.0.0.1:8080\"\n"
    "container_runtime = \"podman\"\n"
    "base_dir = \"/srv/quenfel\"\n"
    "log_level = \"info\"\n";

constexpr const char* kSite =
    "[[sites]]\n"
    "name = \"blog\"\n"
    "repo_url = \"https://example.com/blog.git\"\n"
    "branch = \"main\"\n"
    "webhook_token = \"s3cret\"\n";

// Loads `text` from a temporary file; the error report or "ok".
std::string load_report(const std::string& text) {
    TempDir dir;
    write_file(dir / "quenfel.toml", text);
    auto config = load_config_sync(dir / "quenfel.toml");
    return config ? "ok" : config.error().report();
}

TEST(ParseConfig, AppliesDefaults) {
    auto config = parse_config(std::string(kGlobal) + "sites = []\n");
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->log_dir, "/var/log/quenfel");
    EXPECT_EQ(config->rate_limit_per_minute, 10u);
    EXPECT_EQ(config->max_builds_to_keep, 5u);
    EXPECT_FALSE(config->git_timeout);
    EXPECT_TRUE(config->sites.empty());

    auto with_site = parse_config(std::string(kGlobal) + kSite + "mystery_option = true\n");
    ASSERT_TRUE(with_site) << with_site.error().message();
    const SiteConfig& site = with_site->sites.at(0);
    EXPECT_EQ(site.container_network, "none");
    EXPECT_FALSE(site.webhook_token_file);
    EXPECT_FALSE(site.poll_interval);
    EXPECT_FALSE(site.cache_dirs);
    EXPECT_FALSE(site.git_depth);
}

TEST(ParseConfig, ReadsEveryKey) {
    auto config = parse_config(std::string(kGlobal) +
                               "log_dir = \"/logs\"\nrate_limit_per_minute = 3\nmax_builds_to_keep = 0\n"
                               "git_timeout = \"1.5m\"\n" + kSite +
                               "image = \"node:20\"\ncommand = \"make\"\npublic = \"out\"\n"
                               "poll_interval = \"1M\"\nbuild_timeout = \"10m\"\n"
                               "cache_dirs = [\"/cache\"]\npost_deploy = [\"/bin/true\", \"x\"]\n"
                               "container_memory = \"512m\"\ncontainer_cpus = 2\ncontainer_pids_limit = 100\n"
                               "container_network = \"bridge\"\ngit_depth = 0\n"
                               "[sites.env]\nA = \"1\"\n");
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->log_dir, "/logs");
    EXPECT_EQ(config->git_timeout, (Duration{90, 0}));
    const SiteConfig& s = config->sites.at(0);
    EXPECT_EQ(s.overrides.image, "node:20");
    EXPECT_EQ(s.overrides.public_dir, "out");
    EXPECT_EQ(s.poll_interval, (Duration{2'630'016, 0}));
    EXPECT_EQ(s.container_cpus, 2.0);
    EXPECT_EQ(s.container_pids_limit, 100u);
    EXPECT_EQ(s.git_depth, 0u);
    EXPECT_EQ(s.env->at("A"), "1");
    EXPECT_EQ(s.post_deploy->size(), 2u);
}

TEST(LoadConfig, ReportsReadAndParseFailures) {
    TempDir dir;
    auto missing = load_config_sync(dir / "missing.toml");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "failed to read config file: " + (dir / "missing.toml").string());
    EXPECT_EQ(missing.error().causes(), std::vector<std::string>{"No such file or directory (os error 2)"});

    struct Case {
        std::string text;
        std::string report;
    } cases[] = {
        {std::string(kGlobal),
         "Error: failed to parse config file\n\nCaused by:\n"
         "    TOML parse error at line 1, column 1\n      |\n    1 | listen_address = \"127.0.0.1:8080\"\n"
         "      | ^\n    missing field `sites`\n"},
        {std::string(kGlobal) + "git_timeout = \"90\"\nsites = []\n",
         "Error: failed to parse config file\n\nCaused by:\n"
         "    TOML parse error at line 5, column 15\n      |\n    5 | git_timeout = \"90\"\n"
         "      |               ^\n    time unit needed, for example 90sec or 90ms\n"},
        {std::string(kGlobal) + "rate_limit_per_minute = -1\nsites = []\n",
         "Error: failed to parse config file\n\nCaused by:\n"
         "    TOML parse error at line 5, column 25\n      |\n    5 | rate_limit_per_minute = -1\n"
         "      |                         ^\n    invalid value: integer `-1`, expected u32\n"},
        {std::string(kGlobal) + "max_builds_to_keep = 4294967296\nsites = []\n",
         "Error: failed to parse config file\n\nCaused by:\n"
         "    TOML parse error at line 5, column 22\n      |\n    5 | max_builds_to_keep = 4294967296\n"
         "      |                      ^\n    invalid value: integer `4294967296`, expected u32\n"},
        {std::string(kGlobal) + "git_timeout = 30\nsites = []\n",
         "Error: failed to parse config file\n\nCaused by:\n"
         "    TOML parse error at line 5, column 15\n      |\n    5 | git_timeout = 30\n"
         "      |               ^\n    invalid type: integer `30`, expected a string\n"},
        {"[[sites]]\nname = \"a\"\n",
         "Error: failed to parse config file\n\nCaused by:\n"
         "    TOML parse error at line 1, column 1\n      |\n    1 | [[sites]]\n"
         "      | ^\n    missing field `listen_address`\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(load_report(c.text), c.report);
    }
}

TEST(LoadConfig, BadInputGivesAnErrorNotACrash) {
    const std::string site_missing_branch = std::string(kGlobal) +
                                            "[[sites]]\nname = \"a\"\nrepo_url = \"r\"\nwebhook_token = \"t\"\n";
    const std::string cases[] = {
        std::string(kGlobal).substr(0, 40),                        // truncated
        std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10),          // binary
        std::string(kGlobal) + "x = \"\xff\xfe\"\nsites = []\n",   // invalid UTF-8
        std::string(kGlobal) + "a = " + std::string(5000, '[') + std::string(5000, ']') + "\nsites = []\n",
        std::string(kGlobal) + "log_level = \"debug\"\nsites = []\n",  // key given twice
        site_missing_branch,
        std::string(kGlobal) + "sites = 5\n",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text.substr(0, 60));
        const std::string report = load_report(text);
        EXPECT_TRUE(report.starts_with("Error: failed to")) << report;
    }
    EXPECT_NE(load_report(site_missing_branch).find("missing field `branch`"), std::string::npos);
    EXPECT_NE(load_report(cases[2]).find("stream did not contain valid UTF-8"), std::string::npos);

    TempDir dir;
    write_file(dir / "huge.toml", std::string(kGlobal) + "sites = []\n" + std::string(20 << 20, '#'));
    auto huge = load_config_sync(dir / "huge.toml");
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().causes().at(0),
              "file is too large (" + std::to_string(std::filesystem::file_size(dir / "huge.toml")) +
                  " bytes, max 16777216)");
}

// Every validation rule, in order, with its exact report.
TEST(ValidateConfig, EachRuleReportsItsMessage) {
    struct Case {
        const char* label;
        std::string global;  // replaces kGlobal's lines when non-empty
        std::string extra_global;
        std::string site_extra;  // appended to kSite
        std::string expected;
    };
    const std::string g(kGlobal);
    auto with = [&](const char* from, const char* to) {
        std::string s = g;
        s.replace(s.find(from), std::string(from).size(), to);
        return s;
    };
    const Case cases[] = {
        {"listen host name", with("127.0.0.1:8080", "localhost:8080"), "", "",
         "Error: invalid listen_address: localhost:8080\n\nCaused by:\n    invalid socket address syntax\n"},
        {"log level", with("\"info\"", "\"verbose\""), "", "",
         "Error: invalid log_level 'verbose': must be one of [\"trace\", \"debug\", \"info\", \"warn\", \"error\"]\n"},
        {"rate limit", "", "rate_limit_per_minute = 0\n", "", "Error: rate_limit_per_minute must be greater than 0\n"},
        {"git timeout short", "", "git_timeout = \"4.9s\"\n", "",
         "Error: git_timeout is too short (4.9s): minimum is 5s\n"},
        {"git timeout long", "", "git_timeout = \"3601s\"\n", "",
         "Error: git_timeout is too long (3601s): maximum is 1h\n"},
        {"git timeout 2h", "", "git_timeout = \"2h\"\n", "", "Error: git_timeout is too long (7200s): maximum is 1h\n"},
        {"runtime", with("\"podman\"", "\" \""), "", "", "Error: container_runtime must not be empty\n"},
        {"empty token", "", "", "webhook_token = \"  \"\n",
         "Error: site 'blog': webhook_token must not be empty or whitespace-only (use webhook_token, webhook_token = "
         "\"${VAR}\", or webhook_token_file)\n"},
        {"nul token", "", "", "webhook_token = \"a\\u0000b\"\n", "Error: site 'blog': webhook_token contains null byte\n"},
        {"image override", "", "", "image = \" \"\n",
         "Error: site 'blog': invalid image override\n\nCaused by:\n    image cannot be empty\n"},
        {"command override", "", "", "command = \"\"\n",
         "Error: site 'blog': invalid command override\n\nCaused by:\n    command cannot be empty\n"},
        {"public override", "", "", "public = \"a/../b\"\n",
         "Error: site 'blog': invalid public override\n\nCaused by:\n    invalid public directory 'a/../b': path "
         "traversal not allowed\n"},
        {"poll interval", "", "", "poll_interval = \"59s\"\n",
         "Error: poll_interval for site 'blog' is too short (59s): minimum is 1 minute\n"},
        {"build timeout short", "", "", "build_timeout = \"9500ms\"\n",
         "Error: build_timeout for site 'blog' is too short (9.5s): minimum is 10s\n"},
        {"build timeout long", "", "", "build_timeout = \"24h 1ns\"\n",
         "Error: build_timeout for site 'blog' is too long (86400.000000001s): maximum is 24h\n"},
        {"too many cache dirs", "", "",
         "cache_dirs = [\"/a\",\"/b\",\"/c\",\"/d\",\"/e\",\"/f\",\"/g\",\"/h\",\"/i\",\"/j\",\"/k\",\"/l\",\"/m\",\"/n\","
         "\"/o\",\"/p\",\"/q\",\"/r\",\"/s\",\"/t\",\"/u\"]\n",
         "Error: site 'blog': too many cache_dirs (21, max 20)\n"},
        {"empty cache dir", "", "", "cache_dirs = [\"\"]\n", "Error: site 'blog': cache_dirs[0] is empty\n"},
        {"relative cache dir", "", "", "cache_dirs = [\"/ok\", \"cache\"]\n",
         "Error: site 'blog': cache_dirs[1] ('cache') must be an absolute path\n"},
        {"cache traversal", "", "", "cache_dirs = [\"/a/../b\"]\n",
         "Error: site 'blog': cache_dirs[0] ('/a/../b') contains path traversal (..)\n"},
        {"cache duplicate", "", "", "cache_dirs = [\"/cache/npm\", \"/cache//npm/\"]\n",
         "Error: site 'blog': duplicate cache_dirs entry '/cache/npm'\n"},
        {"post deploy empty", "", "", "post_deploy = []\n", "Error: site 'blog': post_deploy must not be an empty array\n"},
        {"post deploy blank", "", "", "post_deploy = [\" \"]\n",
         "Error: site 'blog': post_deploy executable must not be empty\n"},
        {"post deploy nul", "", "", "post_deploy = [\"/bin/x\", \"a\\u0000\"]\n",
         "Error: site 'blog': post_deploy[1] contains null byte\n"},
        {"env key empty", "", "", "env = { \"\" = \"x\" }\n", "Error: site 'blog': env var key cannot be empty\n"},
        {"env key equals", "", "", "env = { \"A=B\" = \"x\" }\n",
         "Error: site 'blog': env var key 'A=B' contains '=' character\n"},
        {"env reserved", "", "", "env = { Quenfel_Build = \"x\" }\n",
         "Error: site 'blog': env var key 'Quenfel_Build' uses reserved prefix 'QUENFEL_'\n"},
        {"env value nul", "", "", "env = { A = \"\\u0000\" }\n",
         "Error: site 'blog': env var value for 'A' contains null byte\n"},
        {"memory", "", "", "container_memory = \"512 m\"\n",
         "Error: site 'blog': invalid container_memory '512 m': must be digits followed by k, m, or g\n"},
        {"cpus", "", "", "container_cpus = 0\n", "Error: site 'blog': container_cpus must be greater than 0.0\n"},
        {"pids", "", "", "container_pids_limit = 0\n", "Error: site 'blog': container_pids_limit must be greater than 0\n"},
        {"network", "", "", "container_network = \"NONE\"\n",
         "Error: site 'blog': invalid container_network 'NONE': must be one of [\"none\", \"bridge\", \"host\", "
         "\"slirp4netns\"]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string site = kSite;
        if (c.site_extra.starts_with("webhook_token")) site.erase(site.find("webhook_token"));
        const std::string text = (c.global.empty() ? g : c.global) + c.extra_global + site + c.site_extra;
        EXPECT_EQ(load_report(text), c.expected);
    }
}

TEST(ValidateConfig, AcceptsTheEdgesOfEachRule) {
    const std::string accepted[] = {
        "listen_address = \"0.0.0.0:80\"\n",
        "listen_address = \"[::]:8080\"\n",
        "listen_address = \"[::1]:8080\"\n",
        "log_level = \"Info\"\n",
        "log_level = \"WARN\"\n",
        "git_timeout = \"5.5s\"\n",
        "git_timeout = \"1h\"\n",
    };
    for (const auto& line : accepted) {
        SCOPED_TRACE(line);
        std::string text(kGlobal);
        const std::string key = line.substr(0, line.find(' '));
        const size_t at = text.find(key + " =");
        if (at != std::string::npos) text.erase(at, text.find('\n', at) - at + 1);
        EXPECT_EQ(load_report(text + line + kSite), "ok");
    }
    const std::string site_accepted[] = {
        "cache_dirs = []\n",       "container_memory = \"512m\"\n", "container_memory = \"2G\"\n",
        "container_memory = \"0k\"\n", "container_cpus = 0.5\n",     "build_timeout = \"24h\"\n",
        "env = { PATH = \"/x\", MY_VAR = \"\", QUENFEL = \"7 bytes\" }\n",
        "poll_interval = \"1m\"\n", "container_network = \"slirp4netns\"\n",
    };
    for (const auto& line : site_accepted) {
        SCOPED_TRACE(line);
        EXPECT_EQ(load_report(std::string(kGlobal) + kSite + line), "ok");
    }
    EXPECT_EQ(load_report(std::string(kGlobal) + "sites = []\n"), "ok");
}

TEST(ValidateConfig, RejectedMemoryValues) {
    for (const char* v : {"512", "m", "1.5g", "512mb", "512 m", "-1m"}) {
        SCOPED_TRACE(v);
        EXPECT_EQ(load_report(std::string(kGlobal) + kSite + "container_memory = \"" + v + "\"\n"),
                  std::string("Error: site 'blog': invalid container_memory '") + v +
                      "': must be digits followed by k, m, or g\n");
    }
}

TEST(ValidateConfig, SiteNames) {
    for (const char* good : {"my-site", "site_2", "a-_b", "A1"}) {
        EXPECT_TRUE(load_report(std::string(kGlobal) + "[[sites]]\nname = \"" + good +
                                "\"\nrepo_url = \"r\"\nbranch = \"b\"\nwebhook_token = \"t\"\n") == "ok")
            << good;
    }
    for (const char* bad : {"-site", "site_", "a--b", "a__b", "my.site", "a/b", "caf\xC3\xA9"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(load_report(std::string(kGlobal) + "[[sites]]\nname = \"" + bad +
                              "\"\nrepo_url = \"r\"\nbranch = \"b\"\nwebhook_token = \"t\"\n"),
                  std::string("Error: invalid site name '") + bad +
                      "': must contain only alphanumeric characters, hyphens, and underscores, cannot start/end with "
                      "hyphen or underscore, or contain consecutive hyphens or underscores\n");
    }
    EXPECT_EQ(load_report(std::string(kGlobal) + "[[sites]]\nname = \"\"\nrepo_url = \"r\"\nbranch = \"b\"\n"),
              "Error: site name cannot be empty\n");
}

TEST(ValidateConfig, DuplicateNameComesAfterTheSecondSitesOtherRules) {
    const std::string two = std::string(kGlobal) + kSite + kSite;
    EXPECT_EQ(load_report(two), "Error: duplicate site name: blog\n");
    EXPECT_EQ(load_report(two + "container_network = \"wifi\"\n"),
              "Error: site 'blog': invalid container_network 'wifi': must be one of [\"none\", \"bridge\", \"host\", "
              "\"slirp4netns\"]\n");
}

TEST(ResolveTokens, LiteralReferenceAndFile) {
    TempDir dir;
    write_file(dir / "token", "  from-file\n");
    write_file(dir / "blank", " \n\t");
    setenv("QUENFEL_TEST_TOKEN", " spaced value ", 1);
    unsetenv("QUENFEL_TEST_UNSET");
    const std::string base = std::string(kGlobal) + "[[sites]]\nname = \"blog\"\nrepo_url = \"r\"\nbranch = \"b\"\n";
    auto token_of = [&](const std::string& lines) -> std::string {
        write_file(dir / "q.toml", base + lines);
        auto config = load_config_sync(dir / "q.toml");
        return config ? config->sites.at(0).webhook_token : config.error().report();
    };
    EXPECT_EQ(token_of("webhook_token = \"${QUENFEL_TEST_TOKEN}\"\n"), " spaced value ");
    EXPECT_EQ(token_of("webhook_token = \"${deploy_token}\"\n"), "${deploy_token}");
    EXPECT_EQ(token_of("webhook_token = \"${}\"\n"), "${}");
    EXPECT_EQ(token_of("webhook_token = \"${1X}\"\n"), "${1X}");
    EXPECT_EQ(token_of("webhook_token = \"literal\"\nwebhook_token_file = \"" + (dir / "token").string() + "\"\n"),
              "from-file");
    EXPECT_EQ(token_of("webhook_token = \"${QUENFEL_TEST_UNSET}\"\n"),
              "Error: site 'blog': environment variable 'QUENFEL_TEST_UNSET' not set\n\nCaused by:\n"
              "    environment variable not found\n");
    EXPECT_EQ(token_of("webhook_token = \"${_X1}\"\n"),
              "Error: site 'blog': environment variable '_X1' not set\n\nCaused by:\n"
              "    environment variable not found\n");
    EXPECT_EQ(token_of("webhook_token = \"${QUENFEL_TEST_TOKEN}\"\nwebhook_token_file = \"/x\"\n"),
              "Error: site 'blog': webhook_token uses ${VAR} syntax and webhook_token_file are mutually exclusive\n");
    EXPECT_EQ(token_of("webhook_token_file = \"" + (dir / "none").string() + "\"\n"),
              "Error: site 'blog': failed to read webhook_token_file '" + (dir / "none").string() +
                  "'\n\nCaused by:\n    No such file or directory (os error 2)\n");
    EXPECT_EQ(token_of("webhook_token_file = \"" + (dir / "blank").string() + "\"\n"),
              "Error: site 'blog': webhook_token must not be empty or whitespace-only (use webhook_token, "
              "webhook_token = \"${VAR}\", or webhook_token_file)\n");
    EXPECT_EQ(token_of(""),
              "Error: site 'blog': webhook_token must not be empty or whitespace-only (use webhook_token, "
              "webhook_token = \"${VAR}\", or webhook_token_file)\n");
    // Token resolution runs before validation.
    write_file(dir / "q.toml",
               "listen_address = \"localhost:1\"\ncontainer_runtime = \"podman\"\nbase_dir = \"/b\"\n"
               "log_level = \"info\"\n[[sites]]\nname = \"b\"\nrepo_url = \"r\"\nbranch = \"b\"\n"
               "webhook_token = \"${QUENFEL_TEST_UNSET}\"\n");
    auto order = load_config_sync(dir / "q.toml");
    ASSERT_FALSE(order);
    EXPECT_EQ(order.error().message(), "site 'b': environment variable 'QUENFEL_TEST_UNSET' not set");
}

TEST(ResolveTokens, AnInvalidUnicodeValueIsNeverShown) {
    setenv("QUENFEL_TEST_BINARY", "sec\xff" "ret", 1);
    auto config = parse_config(std::string(kGlobal) + kSite);
    ASSERT_TRUE(config);
    config->sites[0].webhook_token = "${QUENFEL_TEST_BINARY}";
    auto st = resolve_tokens(*config);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().report(),
              "Error: site 'blog': environment variable 'QUENFEL_TEST_BINARY' not set\n\nCaused by:\n"
              "    environment variable was not valid unicode\n");
}

}  // namespace
}  // namespace quenfel::config
