/*
 * Serves two download routes whose handlers read the public fields at each request, so a test can
 * change the answers while the server runs.
 */
#include "ReleaseSite.h"

#include <chrono>
#include <thread>

#include "platform/Crypto.h"

ReleaseSite::ReleaseSite()
{
    site_.server().Get("/dl/yt-dlp_linux", [this](const httplib::Request&, httplib::Response& r) {
        while (holdAsset)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (serveAsset)
            r.set_content(asset, "application/octet-stream");
        else
            r.status = 404;
    });
    site_.server().Get("/dl/SHA2-256SUMS", [this](const httplib::Request&, httplib::Response& r) {
        if (serveSums)
            r.set_content(sums, "text/plain");
        else
            r.status = 404;
    });
    site_.start();
}

ReleaseSite::~ReleaseSite()
{
    // A held handler loops until this is cleared, and the server member, destroyed next, joins its
    // thread and would wait for it forever.
    holdAsset = false;
}

DownloaderSettings ReleaseSite::downloaderSettings() const
{
    DownloaderSettings s;
    s.releaseBase = site_.url("/dl/");
    return s;
}

std::string ReleaseSite::assetDigest()
{
    // The hash is taken from a file, so the asset's present content is written out first; ask
    // again after changing `asset`.
    writeFile(scratch_ / "asset", asset);
    return platform::sha256FileHex(scratch_ / "asset");
}
