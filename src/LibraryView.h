// The "Media Player" tab's views: the list of downloaded accounts and the library view with its
// thumbnails.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Library.h"

// What the account list keeps from frame to frame; a new one is the list of a fresh start.
struct AccountListState {
    struct Account {
        std::string name;
        uint64_t items = 0;
    };
    std::vector<Account> accounts; // sorted by name
    std::string scannedRoot;       // "" after "Refresh##acc": the next frame rescans
};

// The sub-folders of `root` that hold media, as "@name" rows with their counts. Rescans when
// `root` changes or `forceRefresh` is set. The name of the row clicked in this frame, else "".
std::string RenderAccountList(const std::string& root, bool forceRefresh, AccountListState& state);

// Preview textures by thumb key; 0 = the file gave no thumbnail. Textures are freed by drop only.
struct ThumbCache {
    std::map<std::string, unsigned int> tex;
    std::map<std::string, int> w; // only for keys with a texture
    std::map<std::string, int> h;

    // Forgets the failed keys, so that they are tried again when next shown.
    void dropFailed();
    // Frees the key's texture and forgets the key.
    void drop(const std::string& key);
};

// The path and the last-write time: a file rewritten in place gets a new key.
std::string ThumbKey(const VideoEntry& v);

// What the library view keeps from frame to frame, one for all its views: switching views
// rescans, the textures stay.
struct MediaPlayerState {
    std::vector<VideoEntry> videos; // newest first
    std::string scannedKey;         // the folder key of the last scan
    int selectedIdx = -1;
    ThumbCache thumbs;
};

// The library view of `folders`: the file list on the left, the chosen file's thumbnail and its
// buttons on the right. Rescans when the folders change or `forceRefresh` is set; "Open" makes
// the file `lastDownloadedFile`.
void RenderMediaPlayerTab(const LibraryFolders& folders, bool showTags, std::string& lastDownloadedFile,
                          bool forceRefresh, MediaPlayerState& state);

struct PreviewSize {
    float w = 0;
    float h = 0;
};

// The preview box's height: what the panel leaves above the buttons and the details, within 90..340.
float PreviewBoxHeight(float availableHeight, float lineHeightWithSpacing, float spacing);

// A `w` by `h` thumbnail scaled to fit the box, enlarged too; the box itself without a thumbnail.
PreviewSize FitThumbnail(PreviewSize box, int w, int h);

// The file's thumbnail as RGBA pixels at most `size` wide; false when there is none.
bool GetShellThumbnail(const std::string& path, int size, std::vector<unsigned char>& rgba, int& w, int& h);
