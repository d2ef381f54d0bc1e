// The media library's data side: which folders to look in and the media files found there.
#pragma once
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

// One folder that a library view shows.
struct LibraryFolder {
    const char* tag; // shown in brackets before a file's name where a view shows tags
    std::string dir;
    bool recursive;
    int32_t minDepth; // recursive only: 0 = files directly inside dir, 1 = inside its sub-folders, ...
};

using LibraryFolders = std::vector<LibraryFolder>;

using FileTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// One media file found by a scan.
struct VideoEntry {
    std::string path;
    std::string name;
    std::string size; // FormatFileSize of its length
    const char* tag = "";
    FileTime modTime{};
};

// The extensions that count as media, lower case with the dot.
extern const std::set<std::string> kMediaExts;

// Every media file of the folders, each path once (tagged by the first folder that found it),
// newest first. Folders that cannot be read contribute nothing; a walk that fails part way keeps
// what it found.
std::vector<VideoEntry> ScanVideos(const LibraryFolders& folders);

// "1023 B", "1 KB", "5 GB": whole units of 1024, truncated.
std::string FormatFileSize(uint64_t bytes);
