// The outside programs' names and the texts that name them, which differ between the systems.
#pragma once
#include <string>

namespace platform {

#ifdef _WIN32
inline constexpr const char* kYtDlpProgram = "yt-dlp.exe";
// A hit in the working folder, as a path that is not looked up on the search path.
inline constexpr const char* kYtDlpInWorkingFolder = "yt-dlp.exe";
// The release asset for this system and the name it waits under until its digest is checked.
inline constexpr const char* kYtDlpReleaseAsset = "yt-dlp.exe";
inline constexpr const char* kYtDlpFetchedPart = "yt-dlp.exe.part";
inline constexpr const char* kFfmpegProgram = "ffmpeg.exe";
inline constexpr const char* kUninstallerName = "unins000.exe";
inline constexpr const char* kNoFfmpegWarning =
    "WARNING: ffmpeg.exe not found next to the app or in PATH. Video and audio will be saved separately.";
inline constexpr const char* kYtDlpFetchFailed = "ERROR: yt-dlp.exe download failed: ";
inline constexpr const char* kYtDlpNotVerified =
    "ERROR: yt-dlp.exe could not be verified against the published SHA-256 checksum and was removed.";
inline constexpr const char* kYtDlpFetched = "yt-dlp.exe downloaded to the local directory.";
inline constexpr const char* kResetFolderLabel = "Reset to Default (Videos\\ttdownloads)";
inline constexpr const char* kShowInFolderLabel = "Show in Explorer##exp";
inline constexpr const char* kNoBrowserInstalled = "No Chrome, Edge or Brave installation found";
inline constexpr const char* kBrowserNeededToLogIn = "ERROR: Chrome, Edge or Brave is needed to log in. ";
inline constexpr const char* kNoBrowserForScan =
    "No Chrome/Edge found: using yt-dlp's listing only (photo posts may be missed).";
#else
inline constexpr const char* kYtDlpProgram = "yt-dlp";
inline constexpr const char* kYtDlpInWorkingFolder = "./yt-dlp";
inline constexpr const char* kYtDlpReleaseAsset = "yt-dlp_linux";
inline constexpr const char* kYtDlpFetchedPart = "yt-dlp.part";
inline constexpr const char* kFfmpegProgram = "ffmpeg";
inline constexpr const char* kUninstallerName = "vexaro-uninstall";
inline constexpr const char* kNoFfmpegWarning =
    "WARNING: ffmpeg not found next to the app or in PATH. Video and audio will be saved separately.";
inline constexpr const char* kYtDlpFetchFailed = "ERROR: yt-dlp download failed: ";
inline constexpr const char* kYtDlpNotVerified =
    "ERROR: yt-dlp could not be verified against the published SHA-256 checksum and was removed.";
inline constexpr const char* kYtDlpFetched = "yt-dlp downloaded to the local directory.";
inline constexpr const char* kResetFolderLabel = "Reset to Default (Videos/ttdownloads)";
inline constexpr const char* kShowInFolderLabel = "Show in Folder##exp";
inline constexpr const char* kNoBrowserInstalled = "No Chrome, Edge, Brave or Chromium installation found";
inline constexpr const char* kBrowserNeededToLogIn = "ERROR: Chrome, Edge, Brave or Chromium is needed to log in. ";
inline constexpr const char* kNoBrowserForScan =
    "No Chrome, Edge, Brave or Chromium found: using yt-dlp's listing only (photo posts may be missed).";
#endif

// The first Chromium-family browser installed where this system keeps it; "" when none.
std::string findBrowser();

} // namespace platform
