// The whole program: its window, its engines and the frame loop, until the window closes.
#pragma once

#include "Downloader.h"
#include "FacebookTab.h"
#include "TikTokAccountTab.h"

// The sites and release addresses the engines use; the defaults are the real ones.
struct ProgramOptions {
    DownloaderSettings downloader;
    TikTokSite tiktok;
    FacebookSite facebook;
};

// Runs the program and ends the process: never returns after the window was made.
int RunProgram(const ProgramOptions& options = {});
