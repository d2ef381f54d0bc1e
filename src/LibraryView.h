// The "Media Player" tab's views: the list of downloaded accounts and the library view with its
// thumbnails.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

// The library's own thumbnails of local files, as textures (the "TikTok" and "Facebook" tabs' web
// previews are `ThumbLoader`'s). By thumb key; 0 = the file gave no thumbnail. Thumbnails are made on a worker,
// one at a time, so that no frame waits for a decoder or ffmpeg; textures are freed by drop only.
struct ThumbCache {
    std::map<std::string, unsigned int> tex;
    std::map<std::string, int> w; // only for keys with a texture
    std::map<std::string, int> h;

    // What the cache and its worker share; the worker keeps it alive after the cache is gone.
    struct Work {
        struct Job {
            std::string key;
            std::string path;
        };
        struct Made {
            std::string key;
            bool ok = false;
            std::vector<unsigned char> rgba;
            int w = 0;
            int h = 0;
        };
        std::mutex m;               // guards the rest
        std::optional<Job> waiting; // the latest choice, not started yet
        std::string running;        // the key being made
        bool forgetRunning = false; // its file was deleted meanwhile
        bool busy = false;          // a worker runs
        std::vector<Made> made;     // waiting for a frame to make their textures
    };

    // Interface thread: starts making the key's thumbnail unless it is there or on its way, in
    // place of a choice that has not started yet. True while it is on its way.
    bool request(const std::string& key, const std::string& path);
    // Interface thread, with the window's GL context current: the thumbnails made so far become
    // textures.
    void upload();
    // Whether a thumbnail is being made or waits for its texture.
    bool working() const;

    // Forgets the failed keys, so that they are tried again when next shown.
    void dropFailed();
    // Frees the key's texture and forgets the key, also while it is on its way.
    void drop(const std::string& key);

private:
    std::shared_ptr<Work> work_ = std::make_shared<Work>();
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

// One view of the "Media Player" tab, not the tab itself (that is `RenderMediaLibraryTab`): the
// library view of `folders`: the file list on the left, the chosen file's thumbnail and its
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

// What the "Media Player" tab keeps from frame to frame.
struct MediaLibraryState {
    bool wasMediaPlayerTab = false; // the tab was open in the previous frame
    std::string openAccount;        // the account opened in its "TikTok Account" sub-tab; "" shows the list
    MediaPlayerState player;
    AccountListState accounts;
};

// The "Media Player" tab's content: the library's sub-tabs over the two output folders, drawn
// while the tab is open; the caller records in `wasMediaPlayerTab` whether it is open.
void RenderMediaLibraryTab(MediaLibraryState& state, std::string& lastDownloadedFile, const std::string& tiktokDir,
                           const std::string& fbDir);
