// The configuration file: the output folders and whether the first-run screen is done.
#pragma once
#include <string>

class Downloader;
struct ProgramState;

struct AppConfig {
    std::string downloadDir;   // TikTok output folder; empty keeps the downloader's default
    std::string fbDownloadDir; // Facebook output folder; empty keeps the tab's default
    bool setupDone = false;    // the first-run screen is finished
};

std::string ConfigPath();
AppConfig LoadConfig();
// False with a one-line reason that names the file when the settings could not be written.
bool SaveConfig(const AppConfig& config, std::string& error);

// Hands the loaded configuration to the folders' owners, the downloader and the state's "Facebook"
// tab (a non-empty folder replaces the owner's default), and the first-run flag to the state.
void ApplyConfig(const AppConfig& config, Downloader& downloader, ProgramState& state);

// The configuration written at exit: the folders as their owners hold them now and the flags;
// without a "Facebook" tab, the loaded Facebook folder.
AppConfig ConfigToSave(const AppConfig& loaded, const ProgramState& state, const Downloader& downloader);
