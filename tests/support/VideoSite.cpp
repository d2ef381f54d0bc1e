/*
 * Makes a one-second test clip with ffmpeg and builds a page that describes a video as JSON-LD.
 */
#include "VideoSite.h"

#include <cstdlib>

#include "TestUtil.h"

std::string makeClip(const std::string& path)
{
    // The path stands in single quotes in a shell command, so it must not contain one. A failing
    // ffmpeg gives an empty string.
    const int rc =
        std::system(("/usr/bin/ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v libx264 "
                     "-pix_fmt yuv420p '" +
                     path + "'")
                        .c_str());
    return rc == 0 ? readFile(path) : std::string();
}

std::string videoObjectPage(const std::string& nameJson, const std::string& thumbUrl, const std::string& contentUrl)
{
    // `nameJson` brings its own quotes, while the two addresses are put between quotes unescaped.
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>ignored</title>"
           "<script type=\"application/ld+json\">{\"@context\":\"https://schema.org\",\"@type\":\"VideoObject\","
           "\"name\":" +
           nameJson +
           ",\"uploadDate\":\"2024-01-01\","
           "\"thumbnailUrl\":\"" +
           thumbUrl + "\",\"contentUrl\":\"" + contentUrl +
           "\"}</script>"
           "</head><body></body></html>";
}
