// Peak memory of a container build with a large output, and completeness of
// its build log.
//
//   scripts/busybox-image.sh /tmp/qenv
//   bench_build_output_memory /tmp/qenv/podman [work-dir] [megabytes]
//
// Runs an empty build, then a build writing <megabytes> (default 500) MB to
// standard output and as much to standard error, each folded into a build
// log. Reports the peak resident memory after each, and checks that the
// capture files and then the build log hold every byte. Exits 1 when the
// large build raised the peak by more than 5 MB or a byte is missing. Needs
// about four times <megabytes> MB of free disk space under work-dir (default:
// the temporary directory).
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "bench_support.hpp"
#include "build/container_build.hpp"
#include "logs/writer.hpp"

namespace fs = std::filesystem;
using namespace quenfel;

namespace {

constexpr long kAllowedGrowthKb = 5 * 1024;
// The standard-error pattern; standard output is zero bytes.
constexpr std::string_view kPattern = "0123456789abcdef\n";

long peak_rss_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

using quenfel::bench::block_on;

double cpu_secs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

struct Run {
    double build_secs = 0;
    double build_cpu_secs = 0;
    double log_secs = 0;
    uint64_t stdout_bytes = 0;
    uint64_t stderr_bytes = 0;
    fs::path log;
    std::string header;
};

Run build_and_log(const std::string& runtime, const fs::path& work, const std::string& name, const std::string& command) {
    const fs::path logs = work / "logs";
    const fs::path clone = work / "clone";
    fs::create_directories(clone);
    fs::create_directories(logs / "bench");
    build::BuildRequest request;
    request.runtime = runtime;
    request.clone_dir = clone;
    request.repo.image = "localhost/quenfel-busybox:latest";
    request.repo.command = command;
    request.stdout_file = logs / "bench" / (name + "-stdout.tmp");
    request.stderr_file = logs / "bench" / (name + "-stderr.tmp");
    request.container_name = build::container_name("bench", name);

    Run run;
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_secs();
    const Result<build::BuildResult> built = block_on(build::run_container_build(request));
    run.build_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.build_cpu_secs = cpu_secs() - cpu_start;
    if (!built) {
        fmt::print(stderr, "{}", built.error().report());
        std::exit(1);
    }
    run.stdout_bytes = fs::file_size(built->stdout_file);
    run.stderr_bytes = fs::file_size(built->stderr_file);

    logs::BuildLogMeta meta{"bench", name, std::nullopt, request.repo.image, built->duration,
                            logs::BuildSucceeded{}, built->stdout_file, built->stderr_file};
    run.header = logs::format_build_log_header(meta);
    const auto log_start = std::chrono::steady_clock::now();
    const Result<fs::path> log = block_on(logs::save_build_log(logs, meta));
    run.log_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - log_start).count();
    if (!log) {
        fmt::print(stderr, "{}", log.error().report());
        std::exit(1);
    }
    run.log = *log;
    return run;
}

// Reads `in` and checks that the next `size` bytes repeat `pattern` (from its
// start); false at the first difference.
bool expect_pattern(std::ifstream& in, uint64_t size, std::string_view pattern) {
    std::vector<char> buf(1 << 20);
    uint64_t offset = 0;
    while (offset < size) {
        const auto want = static_cast<std::streamsize>(std::min<uint64_t>(buf.size(), size - offset));
        if (!in.read(buf.data(), want)) return false;
        for (std::streamsize i = 0; i < want; ++i) {
            if (buf[i] != pattern[(offset + i) % pattern.size()]) return false;
        }
        offset += want;
    }
    return true;
}

bool expect_text(std::ifstream& in, std::string_view text) {
    std::string got(text.size(), '\0');
    return in.read(got.data(), static_cast<std::streamsize>(got.size())) && got == text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fmt::print(stderr, "usage: {} RUNTIME [WORK_DIR] [MEGABYTES]\n", argv[0]);
        return 2;
    }
    const std::string runtime = argv[1];
    std::string templ = ((argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path()) / "quenfel-bench-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    const fs::path work = templ;
    const uint64_t bytes = (argc > 3 ? std::stoull(argv[3]) : 500) * 1'000'000;

    const Run empty = build_and_log(runtime, work, "empty", "true");
    const long empty_peak = peak_rss_kb();

    const std::string command = fmt::format(
        "head -c {0} /dev/zero & yes '{1}' | head -c {0} >&2; wait",
        bytes, kPattern.substr(0, kPattern.size() - 1));
    const Run large = build_and_log(runtime, work, "large", command);
    const long large_peak = peak_rss_kb();

    // The same container with its output redirected by the shell straight
    // into files: how fast the runtime itself delivers the output.
    const auto direct_start = std::chrono::steady_clock::now();
    const std::string direct = fmt::format(
        "'{0}' run --rm --network=none localhost/quenfel-busybox:latest sh -c \"{1}\" >'{2}/direct-out' 2>'{2}/direct-err'",
        runtime, command, work.string());
    const int direct_status = std::system(direct.c_str());
    const double direct_secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - direct_start).count();

    bool complete = large.stdout_bytes == bytes && large.stderr_bytes == bytes;
    const uint64_t expected_log = large.header.size() + 16 + bytes + 17 + bytes + 1;
    const uint64_t log_size = fs::file_size(large.log);
    std::ifstream in(large.log, std::ios::binary);
    complete = complete && log_size == expected_log && expect_text(in, large.header) &&
               expect_text(in, "\n=== STDOUT ===\n") && expect_pattern(in, bytes, std::string_view("\0", 1)) &&
               expect_text(in, "\n\n=== STDERR ===\n") && expect_pattern(in, bytes, kPattern) &&
               expect_text(in, "\n") && in.peek() == std::char_traits<char>::eof();

    const long growth = large_peak - empty_peak;
    fmt::print("empty build: {:.2f}s, log {:.3f}s, peak RSS {} kB\n", empty.build_secs, empty.log_secs, empty_peak);
    fmt::print("large build: {} + {} bytes captured in {:.2f}s ({:.0f} MB/s, {:.2f}s CPU of ours), "
               "log {} bytes in {:.2f}s\n",
               large.stdout_bytes, large.stderr_bytes, large.build_secs,
               2.0 * static_cast<double>(bytes) / 1e6 / large.build_secs, large.build_cpu_secs, log_size,
               large.log_secs);
    fmt::print("same container redirected by the shell: {:.2f}s (status {})\n", direct_secs, direct_status);
    fmt::print("peak RSS {} kB, growth {} kB (allowed {} kB)\n", large_peak, growth, kAllowedGrowthKb);
    fmt::print("build log {}\n", complete ? "complete" : "INCOMPLETE");

    std::error_code ec;
    fs::remove_all(work, ec);
    return growth <= kAllowedGrowthKb && complete ? 0 : 1;
}
