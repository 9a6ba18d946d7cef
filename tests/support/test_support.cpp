/*
 * Test helpers: a temporary directory that deletes itself, whole-file read and write, and a
 * child-process runner, plus a scan of /proc for unreaped children and a shell wrapper.
 * run_process does the main work and sh is built on it. The runner merges this process's
 * environment with per-call overrides, spawns the child with pipes on its standard streams, writes
 * stdin, then reads stdout and stderr together with poll until both reach end of file, and finally
 * reaps the child.
 */
#include "support/test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

namespace quenfel::testing {

namespace fs = std::filesystem;

// QUENFEL_BINARY and QUENFEL_SOURCE_DIR are macros, so they must be defined when this file is
// compiled.
fs::path quenfel_binary() { return QUENFEL_BINARY; }
fs::path source_dir() { return QUENFEL_SOURCE_DIR; }

TempDir::TempDir() {
    std::string templ = (fs::temp_directory_path() / "quenfel-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX of templ in place, so templ holds the created directory's name
    // afterwards.
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    // Every call here uses the error_code overloads, so the destructor never throws; on failure
    // the directory is just left behind.
    std::error_code ec;
    // Tests may leave read-only directories behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The symlink check stops is_directory, which follows links, from changing permissions on
        // targets outside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, const std::string& content) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out << content;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

RunResult run_process(const std::vector<std::string>& argv, const RunOptions& options) {
    int out_pipe[2], err_pipe[2], in_pipe[2];
    // O_CLOEXEC keeps these pipe ends out of the child; the dup2 copies on descriptors 0, 1 and 2
    // do not carry the flag.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(in_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Overrides win and nullopt deletes: with a parent PATH=/usr/bin and options.env {PATH:
    // nullopt, X: "1"}, the child gets X=1 and no PATH.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string kv = *e;
        const auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : options.env) {
        if (v) env[k] = *v; else env.erase(k);
    }
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    // The argv strings are copied because exec needs non-const char pointers.
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& s : args) argp.push_back(s.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
    // Look the program up in the PATH the child will see.
    std::string saved_path = env.count("PATH") ? env["PATH"] : "";
    pid_t pid = 0;
    const char* old_path = std::getenv("PATH");
    std::string old = old_path ? old_path : "";
    setenv("PATH", saved_path.c_str(), 1);
    const int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    setenv("PATH", old.c_str(), 1);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop the child's pipe ends, or the reads below would never see end of file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc != 0) {
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(err_pipe[0]);
        // 127 is the shell's usual code for a command that cannot be run.
        return RunResult{127, "", "spawn failed: " + std::string(strerror(rc))};
    }
    // All input is written before any output is read, and stdin is then closed so the child sees
    // end of file.
    if (!options.input.empty()) {
        (void)!write(in_pipe[1], options.input.data(), options.input.size());
    }
    close(in_pipe[1]);
    RunResult result;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_count = 2;
    char buf[65536];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            // A read of zero (end of file) or an error retires that stream; the loop ends once
            // both are retired.
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            } else {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal yields -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::vector<int> zombie_children() {
    std::vector<int> zombies;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only numeric entries in /proc are process directories.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        // The command name in parentheses may itself contain spaces or ')', so parsing starts
        // after the last ')', where the state and parent pid follow.
        const auto close_paren = stat.rfind(')');
        if (close_paren == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) != 2) continue;
        if (ppid == ::getpid() && state == 'Z') zombies.push_back(std::stoi(name));
    }
    return zombies;
}

std::string sh(const std::string& script, const std::optional<fs::path>& cwd) {
    RunOptions options;
    options.cwd = cwd;
    // stdout is returned even when the script fails; stderr only goes into the failure message.
    const RunResult r = run_process({"/bin/sh", "-c", script}, options);
    EXPECT_EQ(r.exit_code, 0) << "script failed: " << script << "\n" << r.err;
    return r.out;
}

}  // namespace quenfel::testing
