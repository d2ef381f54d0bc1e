// The "Settings" tab: the TikTok output folder, the Facebook sign-in, notes on the library and the
// uninstaller.
#pragma once
#include <string>

struct ImGuiIO;
class Downloader;
class FacebookTab;

// The uninstaller's path beside the running program; "" when the program's folder cannot be read.
std::string UninstallerPath();

// Whether `text` may become the output folder: an existing folder whose name holds no line break,
// which would break the configuration file's lines.
bool IsUsableFolder(const std::string& text);

// The tab with its folder field's buffer; the folder itself is the downloader's, which the field
// shows outside editing.
class SettingsTab {
public:
    void render(Downloader& downloader, FacebookTab& facebookTab, bool& exitRequested);

private:
    char downloadDirBuf[512] = {};
};

// `downloadDirBuf` is the field's buffer of `bufSize` bytes; `exitRequested` becomes true once the
// uninstaller was started. `io` is not used.
void RenderSettingsTab(ImGuiIO& io, Downloader& downloader, char* downloadDirBuf, int bufSize, FacebookTab& facebookTab,
                       bool& exitRequested);

// The tab's last section over the uninstaller at `uninstaller`: its button is available only when
// that names an existing file, and its confirmation starts it and sets `exitRequested`.
void RenderUninstallSection(const std::string& uninstaller, bool& exitRequested);
