#include "ReleaseSite.h"

#include <chrono>
#include <thread>

#include "platform/Crypto.h"

namespace downloadertest {
extern std::string releaseBase;
}

ReleaseSite::ReleaseSite() : oldBase_(downloadertest::releaseBase)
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
    downloadertest::releaseBase = site_.url("/dl/");
}

ReleaseSite::~ReleaseSite()
{
    holdAsset = false;
    downloadertest::releaseBase = oldBase_;
}

std::string ReleaseSite::assetDigest()
{
    writeFile(scratch_ / "asset", asset);
    return platform::sha256FileHex(scratch_ / "asset");
}
