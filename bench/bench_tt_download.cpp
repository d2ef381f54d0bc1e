// Wall time of an account download of 30 video posts served on loopback, each saved by the real
// yt-dlp (through the tests' wrapper), against the same 30 yt-dlp runs one after another. Target:
// a ratio of at most 0.45 (three run at once).
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Downloader.h"
#include "TestServer.h"
#include "TestUtil.h"
#include "TikTokAccount.h"
#include "TikTokPostSite.h"
#include "TikTokProfileSite.h"
#include "VideoSite.h"
#include "YtDlp.h"
#include "YtDlpWrapper.h"
#include "platform/Paths.h"

namespace {

// One account is scanned from a loopback site, and the posts found are then saved twice: first by
// the account's own download job, then by a plain loop that runs yt-dlp for one post at a time.
// Both passes use the same server, clip and post list, so their times differ by how the runs are
// arranged. Each pass must save all kPosts files before the ratio is printed; otherwise the run
// ends with exit code 1.
constexpr int kPosts = 30;

double secondsOf(const std::function<void()>& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Polls until the account has no work left; false means the limit of 600 passed first.
bool waitIdle(const TikTokAccount& account)
{
    return waitUntil([&] { return !account.busy(); }, 600);
}

} // namespace

int main()
{
    TempDir tmp;
    PrivateUserDirs dirs(tmp.path());
    // yt-dlp's listing alone gives the posts: no browser on PATH.
    ScopedEnv path("PATH", tmp / "bin");
    // Keeps requests to the loopback server away from a proxy set in the environment.
    ScopedEnv noProxy("no_proxy", "localhost,127.0.0.1");
    platform::makeDirs(tmp / "bin", 0755);
    if (!writeYtDlpWrapper(tmp / "bin/yt-dlp")) {
        std::fprintf(stderr, "the yt-dlp wrapper could not be written\n");
        return 1;
    }
    auto profile = std::make_shared<TtProfileSpec>();
    auto site = std::make_shared<TtPostSpec>();
    site->clip = makeClip(tmp / "clip.mp4");
    if (site->clip.empty()) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }
    for (int k = 0; k < kPosts; ++k) {
        // The ids run from 7300000000000000000 to 7300000000000000029, which fits a long long.
        // Each goes into both the feed and the post site, so that what the scan lists can also be
        // fetched.
        const std::string id = std::to_string(7300000000000000000LL + k);
        profile->feed.push_back("video/" + id);
        site->videos.insert(id);
    }
    TestServer server;
    addProfileRoutes(server.server(), profile);
    addPostRoutes(server.server(), site);
    server.start();

    TikTokAccount account(TikTokSite{.origin = server.url(""), .retryWaitMs = 0});
    account.scan(profile->user);
    // A short listing stops here, since both passes would then handle fewer posts than the figures
    // claim.
    if (!waitIdle(account) || account.posts().size() != kPosts) {
        std::fprintf(stderr, "the scan found %zu posts: %s\n", account.posts().size(), account.status().c_str());
        return 1;
    }

    // The wait belongs inside the timed part: the job is finished when the account is idle, not
    // when download() returns.
    const double job = secondsOf([&] {
        account.download(tmp / "job", 0);
        waitIdle(account);
    });
    size_t saved = listDir(tmp / "job/someone").size() - 1; // less the photos folder
    // A job that lost posts would look faster than it is, so the count must match first: 31
    // entries less the folder give 30.
    if (saved != kPosts) {
        std::fprintf(stderr, "the job saved %zu of %d posts: %s\n", saved, kPosts, account.status().c_str());
        return 1;
    }

    // Finding the program and making the folder stay outside the timed loop, which leaves only the
    // per-post work in it.
    const std::string ytdlp = ytdlp::locate();
    const std::string folder = tmp / "one-by-one";
    platform::makeDirs(folder, 0755);
    saved = 0;
    const double oneByOne = secondsOf([&] {
        for (const TtPost& p : account.posts()) {
            const std::string scratch = ytdlp::scratchVideoName(folder);
            std::string url;
            runner::quoteArg(server.url("/@someone/video/" + p.id), url);
            std::string savedPath;
            // The "--" ends yt-dlp's options, so the quoted address after it is read as an address
            // only. A post counts as saved when savedPath comes back filled.
            ytdlp::runToFile(ytdlp, runner::joined(ytdlp::kPostDownloadArgs, {scratch, "--", url}), folder, scratch,
                             platform::joinPath(folder, p.id + ".mp4"), nullptr, savedPath);
            saved += !savedPath.empty();
        }
    });
    if (saved != kPosts) {
        std::fprintf(stderr, "one by one saved %zu of %d posts\n", saved, kPosts);
        return 1;
    }
    // Three runs at once would ideally give 0.333, as with 10 s against 30 s; the target leaves
    // room above that for the job's own work.
    std::printf("%d video posts: job %.2f s, one after another %.2f s, ratio %.3f (target <= 0.45)\n", kPosts, job,
                oneByOne, job / oneByOne);
    return 0;
}
