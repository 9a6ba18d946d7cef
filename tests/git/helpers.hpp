// Fixtures for the git tests: a hermetic git configuration, repositories made
// on the spot, a recording wrapper around the real git, a stand-in git for
// the cases real git cannot reach, log capture and a zombie check.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "support/async.hpp"
#include "support/test_support.hpp"

namespace quenfel::git::testing {

namespace fs = std::filesystem;
using namespace quenfel::testing;

// Sets environment variables for the life of the object.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    void set(const std::string& name, const std::string& value) {
        save(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        save(name);
        ::unsetenv(name.c_str());
    }

private:
    void save(const std::string& name) {
        if (saved_.contains(name)) return;
        const char* value = std::getenv(name.c_str());
        saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

inline void make_executable(const fs::path& path, const std::string& script) {
    write_file(path, script);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// A test with its own directory and git configuration (no system or user
// configuration leaks in), the recording wrapper first in PATH, and a check
// that no child is left a zombie.
class GitTest : public ::testing::Test {
protected:
    void SetUp() override {
        real_git_ = find_in_path("git");
        ASSERT_FALSE(real_git_.empty()) << "git not found in PATH";
        env_.set("GIT_CONFIG_GLOBAL", (dir_ / "gitconfig").string());
        env_.set("GIT_CONFIG_NOSYSTEM", "1");
        env_.set("GIT_TERMINAL_PROMPT", "0");
        for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_LFS_SKIP_SMUDGE",
                                 "GIT_CONFIG_COUNT", "QUENFEL_FAKE_GIT", "QUENFEL_SPY_NESTED"}) {
            env_.unset(name);
        }
        write_file(dir_ / "gitconfig",
                   "[user]\n\tname = Test\n\temail = test@example.com\n"
                   "[init]\n\tdefaultBranch = main\n[advice]\n\tdetachedHead = false\n");
        // Records every git command the code under test starts (not the
        // ones git starts itself), then hands over to the real git.
        make_executable(dir_ / "spy" / "git",
                        "#!/bin/sh\n"
                        "if [ -z \"$QUENFEL_SPY_NESTED\" ]; then printf '%s|%s\\n' \"$PWD\" \"$*\" >> '" +
                            (dir_ / "spy.log").string() + "'; fi\n"
                            "export QUENFEL_SPY_NESTED=1\n"
                            "exec '" + real_git_.string() + "' \"$@\"\n");
        env_.set("PATH", (dir_ / "spy").string() + ":" + std::getenv("PATH"));
    }

    void TearDown() override { EXPECT_EQ(zombie_children(), std::vector<int>{}); }

    static fs::path find_in_path(const std::string& name) {
        const char* path = std::getenv("PATH");
        std::string_view rest = path ? path : "";
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            const fs::path candidate = fs::path(rest.substr(0, colon)) / name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        return {};
    }

    // The commands recorded since the last call, as "<args>" (or
    // "<cwd>|<args>" with `with_cwd`).
    std::vector<std::string> take_spied(bool with_cwd = false) {
        std::vector<std::string> lines;
        std::ifstream in(dir_ / "spy.log");
        for (std::string line; std::getline(in, line);) {
            lines.push_back(with_cwd ? line : line.substr(line.find('|') + 1));
        }
        in.close();
        fs::remove(dir_ / "spy.log");
        return lines;
    }

    // A stand-in git, first in PATH, whose behaviour QUENFEL_FAKE_GIT picks.
    void use_fake_git(const std::string& mode) {
        make_executable(dir_ / "fake" / "git",
                        "#!/bin/sh\n"
                        "case \"$QUENFEL_FAKE_GIT\" in\n"
                        "hang) touch '" + (dir_ / "started").string() + "'\n"
                        "  while [ ! -e '" + (dir_ / "release").string() + "' ]; do sleep 0.01; done\n"
                        "  touch '" + (dir_ / "finished").string() + "' ;;\n"
                        "flood) head -c 200000 /dev/zero | tr '\\0' e >&2; exit 1 ;;\n"
                        "invalid) printf 'bad \\377 byte\\n' >&2; exit 1 ;;\n"
                        "signal) printf 'dying\\n' >&2; kill -KILL $$ ;;\n"
                        "silent-signal) kill -KILL $$ ;;\n"
                        "noisy) printf 'just a warning\\n' >&2; exit 0 ;;\n"
                        "blank-rev) printf '  abc123 \\t\\n'; exit 0 ;;\n"
                        "partial) for last; do :; done; mkdir -p \"$last/.git\"\n"
                        "  echo 'fatal: simulated failure' >&2; exit 128 ;;\n"
                        "esac\n");
        env_.set("QUENFEL_FAKE_GIT", mode);
        env_.set("PATH", (dir_ / "fake").string() + ":" + std::getenv("PATH"));
    }

    // Runs git with `args` in `cwd` (through the shell, unrecorded) and
    // returns its output.
    std::string git(const fs::path& cwd, const std::string& args) {
        return sh("QUENFEL_SPY_NESTED=1 git " + args, cwd);
    }

    // A bare repository "<name>.git" fed from the work tree "<name>-work",
    // with one commit holding index.html. Returns its file URL.
    std::string make_remote(const std::string& name = "site") {
        const fs::path work = dir_ / (name + "-work");
        fs::create_directories(work);
        git(work, "init -q");
        write_file(work / "index.html", "first\n");
        git(work, "add -A");
        git(work, "commit -q -m first");
        git(dir_.path(), "init -q --bare " + name + ".git");
        git(work, "remote add origin ../" + name + ".git");
        git(work, "push -q origin main");
        take_spied();
        return "file://" + (dir_ / (name + ".git")).string();
    }

    // Commits `content` as `file` in the work tree of `name` and pushes it.
    void push_commit(const std::string& file, const std::string& content, const std::string& name = "site") {
        const fs::path work = dir_ / (name + "-work");
        write_file(work / file, content);
        git(work, "add -A");
        git(work, "commit -q -m 'change " + file + "'");
        git(work, "push -q origin main");
        take_spied();
    }

    std::string head(const fs::path& repo) {
        std::string out = git(repo, "rev-parse HEAD");
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    TempDir dir_;
    ScopedEnv env_;
    fs::path real_git_;
};

}  // namespace quenfel::git::testing
