// The configuration file: the output folders and whether the first-run screen is done.
#pragma once
#include <string>

class Downloader;
struct FrameState;

struct AppConfig {
    std::string downloadDir;   // TikTok output folder; empty keeps the downloader's default
    std::string fbDownloadDir; // Facebook output folder; empty keeps the tab's default
    bool setupDone = false;    // the first-run screen is finished
};

std::string ConfigPath();
AppConfig LoadConfig();
// False with a one-line reason that names the file when the settings could not be written.
bool SaveConfig(const AppConfig& config, std::string& error);

// Hands the loaded configuration to the engines and the frame state: a non-empty folder replaces
// the downloader's default, and the settings field shows the folder in use.
void ApplyConfig(const AppConfig& config, Downloader& downloader, FrameState& state);

// The configuration written at exit: the folders and flags as they are now.
AppConfig ConfigToSave(const AppConfig& loaded, const FrameState& state, const Downloader& downloader);
