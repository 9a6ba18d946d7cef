// Shared test fixtures: temporary directories, files, running the quenfel
// binary and small shell helpers.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quenfel::testing {

// Path of the built quenfel executable.
std::filesystem::path quenfel_binary();

// Root of the source tree.
std::filesystem::path source_dir();

// A fresh directory removed (recursively) when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// Writes `content` to `path`, creating parent directories.
void write_file(const std::filesystem::path& path, const std::string& content);

// The whole content of a file (throws on failure: tests only).
std::string read_file(const std::filesystem::path& path);

// The outcome of a finished child process.
struct RunResult {
    int exit_code = -1;  // -1 when killed by a signal
    std::string out;
    std::string err;
};

struct RunOptions {
    std::optional<std::filesystem::path> cwd;
    std::map<std::string, std::optional<std::string>> env;  // nullopt removes
    std::string input;
};

// Runs `argv` (argv[0] looked up in PATH) to completion, capturing both
// streams. For tests only: blocks the calling thread.
RunResult run_process(const std::vector<std::string>& argv, const RunOptions& options = {});

// Children of this process that have ended but were not reaped.
std::vector<int> zombie_children();

// Polls `done` every 10 ms for up to 10 s; its last answer.
template <class F>
bool eventually(F done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// Runs `script` with /bin/sh -c and fails the test when it exits non-zero.
std::string sh(const std::string& script, const std::optional<std::filesystem::path>& cwd = std::nullopt);

}  // namespace quenfel::testing
