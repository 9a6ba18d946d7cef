// Publishing a large build output against `cp -a` of the same tree.
//
//   bench_publish_vs_cp [work-dir] [rounds]
//
// Makes a tree of 10,000 files (200 MB in all, 100 directories of 100 files
// of 1 to 39 KB) under work-dir (default: the temporary directory), then, in
// each of <rounds> (default 5) rounds, times `cp -a` of the tree and
// `publish_assets` of it, alternating which goes first, with the page cache
// written back (sync) before each. Prints every time and the ratio of the
// medians; exits 1 when publishing takes more than 1.05 times as long as
// `cp -a`. Needs about 600 MB of free disk space.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "bench_support.hpp"
#include "publish/publish.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace quenfel;

namespace {

constexpr double kAllowedRatio = 1.05;
constexpr int kDirs = 100;
constexpr int kFilesPerDir = 100;

using quenfel::bench::block_on;

// Writes the tree and returns its total size in bytes.
uint64_t make_tree(const fs::path& root) {
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<size_t> size_of(1024, 39 * 1024);
    std::vector<char> data(40 * 1024);
    for (auto& c : data) c = static_cast<char>(rng());
    uint64_t total = 0;
    for (int d = 0; d < kDirs; ++d) {
        const fs::path dir = root / fmt::format("section-{:03}", d);
        fs::create_directories(dir);
        for (int f = 0; f < kFilesPerDir; ++f) {
            const size_t size = size_of(rng);
            std::ofstream out(dir / fmt::format("page-{:03}.html", f), std::ios::binary);
            // Vary the content so no two files are alike.
            data[f % data.size()] = static_cast<char>(d);
            out.write(data.data(), static_cast<std::streamsize>(size));
            total += size;
        }
    }
    return total;
}

double cp_a(const fs::path& source, const fs::path& destination) {
    const std::string src = source.string();
    const std::string dst = destination.string();
    char* argv[] = {const_cast<char*>("cp"), const_cast<char*>("-a"), const_cast<char*>(src.c_str()),
                    const_cast<char*>(dst.c_str()), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = 0;
    if (::posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0 || ::waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "cp -a failed\n");
        std::exit(2);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double timed_publish_assets(const fs::path& base, const fs::path& clone, const std::string& timestamp) {
    const auto start = std::chrono::steady_clock::now();
    const auto published = block_on(publish::publish_assets(base, "bench", timestamp, clone, "public"));
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!published) {
        std::fputs(published.error().report().c_str(), stderr);
        std::exit(2);
    }
    return secs;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path base_dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
    const fs::path work = fs::absolute(base_dir / fmt::format("quenfel-bench-publish-{}", ::getpid()));
    const fs::path base = work / "base";
    const fs::path clone = base / "clones" / "bench";

    const uint64_t bytes = make_tree(clone / "public");
    std::printf("tree: %d files, %.1f MB\n", kDirs * kFilesPerDir, static_cast<double>(bytes) / 1e6);

    std::vector<double> cp_times;
    std::vector<double> publish_times;
    for (int round = 0; round < rounds; ++round) {
        const std::string timestamp = fmt::format("20250101-000000-{:09}", round);
        const fs::path cp_dest = work / fmt::format("cp-{}", round);
        const auto timed_cp = [&] {
            ::sync();
            cp_times.push_back(cp_a(clone / "public", cp_dest));
        };
        const auto timed_publish = [&] {
            ::sync();
            publish_times.push_back(timed_publish_assets(base, clone, timestamp));
        };
        if (round % 2 == 0) {
            timed_cp();
            timed_publish();
        } else {
            timed_publish();
            timed_cp();
        }
        std::printf("round %d: cp -a %7.1f ms   publish %7.1f ms\n", round + 1, cp_times.back() * 1000,
                    publish_times.back() * 1000);
        fs::remove_all(cp_dest);
        fs::remove_all(base / "builds" / "bench" / timestamp);
    }

    fs::remove_all(work);
    const double ratio = median(publish_times) / median(cp_times);
    std::printf("median: cp -a %.1f ms, publish %.1f ms, ratio %.3f (allowed %.2f)\n", median(cp_times) * 1000,
                median(publish_times) * 1000, ratio, kAllowedRatio);
    std::printf("%s\n", ratio <= kAllowedRatio ? "PASS" : "FAIL");
    return ratio <= kAllowedRatio ? 0 : 1;
}
