// Synchronising an unchanged clone whose work tree holds 10,000 files: how the
// time splits between git and this program, and what the LFS pointer scan
// opens.
//
// Build with -DQUENFEL_BENCH=ON and run ./bench_git_sync_bench [files] [runs].
// It makes a repository with `files` files (a tenth of them 1024 bytes or
// larger, the rest small text) and a .gitattributes that mentions
// "filter=lfs", clones it with sync_repo, then times `runs` further syncs with
// nothing changed. CPU time is split with getrusage: our own process against
// the git processes it reaped. The pointer scan is then watched with inotify:
// with no pointer present it must open only the small files, never a large
// one; with a pointer among the files it must stop there.
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "git/git.hpp"

namespace fs = std::filesystem;
using namespace quenfel;

namespace {

template <class T>
T run_sync(awaitable<T> task) {
    asio::io_context ctx;
    auto result = asio::co_spawn(ctx, std::move(task), asio::use_future);
    ctx.run();
    return result.get();
}

void shell(const std::string& script) {
    if (std::system(script.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", script.c_str());
        std::exit(1);
    }
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

struct Cpu {
    double self = 0;
    double children = 0;
};

Cpu cpu_now() {
    rusage self{};
    rusage children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    return {seconds(self.ru_utime) + seconds(self.ru_stime), seconds(children.ru_utime) + seconds(children.ru_stime)};
}

void write(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Watches every directory below `root` (except .git) for opened files.
class OpenWatch {
public:
    explicit OpenWatch(const fs::path& root) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        add(root);
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            if (it->path().filename() == ".git") {
                it.disable_recursion_pending();
                continue;
            }
            if (it->is_directory()) add(it->path());
        }
    }
    ~OpenWatch() { close(fd_); }

    // Opened files as paths, read from the queue.
    std::vector<fs::path> drain() {
        std::vector<fs::path> opened;
        alignas(inotify_event) char buffer[65536];
        for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if (event->mask & IN_Q_OVERFLOW) std::fprintf(stderr, "inotify queue overflowed\n");
                if (event->len > 0 && !(event->mask & IN_ISDIR)) opened.push_back(dirs_[event->wd] / event->name);
                p += sizeof(inotify_event) + event->len;
            }
        }
        return opened;
    }

private:
    void add(const fs::path& dir) { dirs_[inotify_add_watch(fd_, dir.c_str(), IN_OPEN)] = dir; }
    int fd_;
    std::map<int, fs::path> dirs_;
};

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    char templ[] = "/tmp/quenfel-bench-XXXXXX";
    const fs::path root = mkdtemp(templ);
    const fs::path work = root / "work";
    fs::create_directories(work);

    // 100 directories; every tenth file is 4 KiB, the others small text of
    // 100 to 999 bytes, so the scan has to open each of them.
    for (int i = 0; i < files; ++i) {
        const fs::path dir = work / ("d" + std::to_string(i % 100));
        fs::create_directories(dir);
        const std::string name = "f" + std::to_string(i) + ".txt";
        const size_t size = i % 10 == 0 ? 4096 : 100 + static_cast<size_t>(i * 37) % 900;
        write(dir / name, "file " + std::to_string(i) + "\n" + std::string(size, 'x').substr(0, size - 6));
    }
    write(work / ".gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n");
    const std::string git = "GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git -c user.name=b -c user.email=b@b ";
    shell("cd " + work.string() + " && " + git + "init -q -b main && " + git + "add -A && " + git +
          "commit -q -m all && " + git + "clone -q --bare . ../remote.git");
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);

    const std::string url = "file://" + (root / "remote.git").string();
    const fs::path clone = root / "clone";
    const Duration limit{60, 0};
    auto start = std::chrono::steady_clock::now();
    if (auto s = run_sync(git::sync_repo(limit, url, "main", clone, 1)); !s) {
        std::fprintf(stderr, "%s", s.error().report().c_str());
        return 1;
    }
    const double clone_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const Cpu before = cpu_now();
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) {
        if (auto s = run_sync(git::sync_repo(limit, url, "main", clone, 1)); !s) {
            std::fprintf(stderr, "%s", s.error().report().c_str());
            return 1;
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
    const Cpu after = cpu_now();
    const double self_cpu = (after.self - before.self) / runs;
    const double git_cpu = (after.children - before.children) / runs;

    // The scan alone, watched.
    size_t large_opened = 0;
    size_t opened_count = 0;
    double scan_secs = 0;
    {
        OpenWatch watch(clone);
        start = std::chrono::steady_clock::now();
        const auto found = run_sync(git::has_lfs_pointers(clone));
        scan_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!found || *found) {
            std::fprintf(stderr, "unexpected scan result\n");
            return 1;
        }
        for (const auto& path : watch.drain()) {
            ++opened_count;
            if (fs::file_size(path) >= 1024) ++large_opened;
        }
    }

    // A pointer placed in the listing's middle: the scan stops there.
    const fs::path pointer = clone / "d50" / "f5050.txt";
    write(pointer, "version https://git-lfs.github.com/spec/v1\noid sha256:" + std::string(64, 'a') + "\nsize 1\n");
    size_t opened_with_pointer = 0;
    {
        OpenWatch watch(clone);
        const auto found = run_sync(git::has_lfs_pointers(clone));
        if (!found || !*found) {
            std::fprintf(stderr, "pointer not found\n");
            return 1;
        }
        opened_with_pointer = watch.drain().size();
    }

    std::printf("files in work tree:                 %d (%d of 4096 bytes, the rest 100 to 999)\n", files,
                (files + 9) / 10);
    std::printf("first sync (clone):                 %.3f s\n", clone_secs);
    std::printf("unchanged sync, mean of %d:          %.3f s wall\n", runs, wall);
    std::printf("  CPU in git children:              %.3f s\n", git_cpu);
    std::printf("  CPU in this program:              %.3f s\n", self_cpu);
    std::printf("pointer scan alone (no pointer):    %.3f s, %zu files opened, %zu of them >= 1024 bytes\n", scan_secs,
                opened_count, large_opened);
    std::printf("pointer scan with one pointer:      %zu files opened before stopping\n", opened_with_pointer);
    fs::remove_all(root);
    return large_opened == 0 ? 0 : 1;
}
