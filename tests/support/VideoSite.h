// Pieces of a local stand-in for the video site: a clip to serve and a video page that describes
// it the way the site's pages do, with a schema.org VideoObject that yt-dlp reads.
#pragma once
#include <string>

// A one-second MP4 made by ffmpeg at `path`; its bytes, or "" when ffmpeg failed.
std::string makeClip(const std::string& path);

// An HTML page whose VideoObject has the name `nameJson` (a JSON string, quotes included), the
// preview image `thumbUrl` and the video `contentUrl`.
std::string videoObjectPage(const std::string& nameJson, const std::string& thumbUrl, const std::string& contentUrl);
