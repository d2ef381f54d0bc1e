// The "TikTok" tab and the address helpers it shares with the rest of the program.
#pragma once
#include <string>

struct ImGuiIO;
class Downloader;
class ThumbLoader;

// The "TikTok" tab. `url` and `filename` are the entry point's buffers of 1024 and 256 bytes;
// `lastDownloadedFile` is the file of the last download (or the last one opened elsewhere).
void RenderDownloaderTab(ImGuiIO& io, Downloader& downloader, char* url, char* filename,
                         std::string& lastDownloadedFile, ThumbLoader& thumbs);

// The digits after the first "/video/" or "/photo/" of an address; "" when there are none.
std::string VideoIdFromUrl(const std::string& url);

// A TikTok address without its query (from the first '?'); any other text unchanged.
std::string StripTikTokURL(const std::string& url);
