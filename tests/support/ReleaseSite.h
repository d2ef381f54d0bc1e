// A local stand-in for yt-dlp's release downloads: the asset "yt-dlp_linux" and its checksum list
// "SHA2-256SUMS", each served or missing as a test chooses. A downloader made with its settings
// fetches from it.
#pragma once
#include <atomic>
#include <string>

#include "Downloader.h"
#include "TestServer.h"
#include "TestUtil.h"

class ReleaseSite {
public:
    ReleaseSite();
    ~ReleaseSite(); // lets a held asset go

    // Settings that point a downloader's fetch of yt-dlp at this site.
    DownloaderSettings downloaderSettings() const;

    // The asset's SHA-256 as 64 lower-case hex digits.
    std::string assetDigest();

    std::string asset = "#!/bin/sh\necho 'yt-dlp is up to date'\n"; // answers the update check
    std::string sums;
    bool serveAsset = true;
    bool serveSums = true;
    std::atomic<bool> holdAsset{false}; // the asset's answer waits while this is set

private:
    TempDir scratch_;
    TestServer site_;
};
