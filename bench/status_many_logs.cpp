// Time of the status report for a site with many build logs, some of them
// huge.
//
//   bench_status_many_logs [work-dir] [logs]
//
// Fabricates <logs> (default 100000) build logs for one site under work-dir
// (default: the temporary directory), the ten newest of them 1 GiB each
// (sparse files: a header, then a hole) with a hook log, then times the
// report of all sites (newest log of each) and of that one site (its newest
// ten), table and JSON. Exits 1 when a report takes a second or more.
#include <fcntl.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "bench_support.hpp"
#include "config/config.hpp"
#include "config/layout.hpp"
#include "logs/status_command.hpp"

namespace fs = std::filesystem;
using namespace quenfel;

namespace {

constexpr double kLimitSecs = 1.0;
constexpr off_t kHugeLog = off_t{1} << 30;

using quenfel::bench::block_on;

// Processor time of all threads of the process.
double cpu_secs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void write_log(const fs::path& path, const std::string& text, off_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        (size > 0 && ::ftruncate(fd, size) != 0)) {
        std::perror(path.c_str());
        std::exit(2);
    }
    ::close(fd);
}

// One deployment a minute from the start of 2025, in build timestamp form.
std::string timestamp(int i) {
    const std::chrono::sys_days start = std::chrono::year{2025} / 1 / 1;
    return layout::format_timestamp(start + std::chrono::minutes(i) + std::chrono::nanoseconds(i));
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const int count = argc > 2 ? std::stoi(argv[2]) : 100'000;
    const fs::path work = base / fmt::format("quenfel-bench-status-{}", ::getpid());
    const fs::path site_dir = work / "logs" / "big";
    fs::create_directories(site_dir);
    fs::create_directories(work / "logs" / "small");

    const auto made = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        const std::string ts = timestamp(i);
        const std::string header = fmt::format(
            "=== BUILD LOG ===\nSite: big\nTimestamp: {}\nGit Commit: a1b2c3d\nImage: node:20\nDuration: 1m 3s\n"
            "Status: success\n=== STDOUT ===\n",
            ts);
        const bool newest = i >= count - 10;
        write_log(site_dir / (ts + ".log"), header, newest ? kHugeLog : 0);
        if (newest) {
            write_log(site_dir / (ts + "-hook.log"),
                      "=== HOOK LOG ===\nSite: big\nTimestamp: " + ts +
                          "\nCommand: notify\nDuration: 0s\nStatus: success\n=== STDOUT ===\n",
                      kHugeLog);
        }
    }
    std::printf("fabricated %d build logs (the newest ten 1 GiB each) in %.1f s\n", count,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count());

    config::Config config;
    config.log_dir = work / "logs";
    for (const char* name : {"small", "big"}) {
        config::SiteConfig site;
        site.name = name;
        config.sites.push_back(site);
    }

    bool within = true;
    for (int round = 0; round < 2; ++round) {
        const double cpu_start = cpu_secs();
        const auto start = std::chrono::steady_clock::now();
        const auto entries = block_on(logs::list_build_logs(config.log_dir, "big"));
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-20s %8.1f ms wall %8.1f ms cpu  (%zu entries)\n", "listing, all entries", secs * 1000,
                    (cpu_secs() - cpu_start) * 1000, entries ? entries->size() : 0);
    }
    struct Mode {
        const char* name;
        std::optional<std::string> site;
        bool json;
    };
    const Mode modes[] = {
        {"all sites, table", std::nullopt, false},
        {"all sites, json", std::nullopt, true},
        {"--site big, table", "big", false},
        {"--site big, json", "big", true},
    };
    for (const auto& mode : modes) {
        const double cpu_start = cpu_secs();
        const auto start = std::chrono::steady_clock::now();
        const auto text = block_on(logs::status_report(config, mode.site, mode.json, "quenfel.toml"));
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = cpu_secs() - cpu_start;
        if (!text) {
            std::fputs(text.error().report().c_str(), stderr);
            return 2;
        }
        std::printf("%-20s %8.1f ms wall %8.1f ms cpu  (%zu bytes of output)\n", mode.name, secs * 1000,
                    cpu * 1000, text->size());
        within = within && secs < kLimitSecs;
    }

    fs::remove_all(work);
    std::printf("%s: every report under %.0f s\n", within ? "PASS" : "FAIL", kLimitSecs);
    return within ? 0 : 1;
}
