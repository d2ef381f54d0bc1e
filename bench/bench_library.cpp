// Time of the library scan over 20,000 files in 200 account folders against `find` over the same
// tree, both with a warm cache. Target: the scan takes at most 1.2 times as long as find.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "Library.h"
#include "LibraryTree.h"
#include "platform/Process.h"

namespace {

double seconds(const std::chrono::steady_clock::time_point& t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

template <class F>
double bestOf(int runs, F f)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, seconds(t0));
    }
    return best;
}

} // namespace

int main()
{
    const std::string root = makeLibraryTree(true);
    if (root.empty())
        return 1;
    const LibraryFolders folders = {{"Account", root, true, 1}};
    size_t found = 0;
    const double scan = bestOf(7, [&] { found = ScanVideos(folders).size(); });
    const std::string findCmd = "find " + root + " -type f > /dev/null";
    // The start of find's process is not part of the walk: an empty run measures it.
    const double start = bestOf(7, [] {
        platform::runProgram({"/bin/sh", "-c", "find /nonexistent-path 2>/dev/null"});
    });
    const double find = bestOf(7, [&] { platform::runProgram({"/bin/sh", "-c", findCmd}); }) - start;
    // find that reads each file's size and time as the scan does: one status call per file.
    const std::string statCmd = "find " + root + " -type f -printf '%s %T@\\n' > /dev/null";
    const double findStat = bestOf(7, [&] { platform::runProgram({"/bin/sh", "-c", statCmd}); }) - start;
    std::printf("ScanVideos: %.2f ms for %zu media files of 20000\n", scan * 1e3, found);
    std::printf("find -type f: %.2f ms; with size and time: %.2f ms (process start %.2f ms left out)\n", find * 1e3,
                findStat * 1e3, start * 1e3);
    std::printf("ratio to find -type f: %.2f; to find with size and time: %.2f (target <= 1.2)\n", scan / find,
                scan / findStat);
    removeLibraryTree(root);
    return 0;
}
