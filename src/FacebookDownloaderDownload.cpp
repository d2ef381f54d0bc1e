// The Facebook engine's download job: the picked items saved in HD or SD, as merged video, video
// only or audio only, with separate tracks joined by ffmpeg.
#include "FacebookDownloader.h"

#include "Http.h"
#include "Runner.h"
#include "platform/Programs.h"
#include "platform/Text.h"

namespace {

// The photo's file extension from its address: that of the last path segment, query left out,
// when it names a kind of picture. The page chooses it, and any other kind (".html", ".sh") would
// make the saved file open as something else, so those give ".jpg".
std::string photoExtension(const std::string& url)
{
    const std::string path = url.substr(0, url.find('?'));
    const std::string segment = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    const size_t dot = segment.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return ".jpg";
    const std::string ext = segment.substr(dot);
    const std::string lower = platform::asciiLower(ext);
    for (const char* kind : {".jpg", ".jpeg", ".png", ".webp", ".gif", ".heic", ".avif", ".bmp"})
        if (lower == kind)
            return ext;
    return ".jpg";
}

// Whether the file begins with a box of the ISO media format (MP4, M4A): the only kind the merge
// hands to ffmpeg, which would otherwise follow a playlist or a list of files written in it.
bool startsWithMediaBox(const std::string& path)
{
    std::string head;
    if (!platform::readFileStart(path, 8, head) || head.size() < 8)
        return false;
    const std::string type = head.substr(4);
    for (const char* box : {"ftyp", "styp", "moov", "mdat", "free", "skip", "wide"})
        if (type == box)
            return true;
    return false;
}

// The names the job writes while it works, left behind only by a job that was killed: "fb_", the
// item's plain id and name, ".part".
bool isLeftoverPart(const std::string& name)
{
    std::string plain = name;
    std::erase(plain, '.');
    return name.starts_with("fb_") && name.ends_with(".part") && runner::isSafeName(plain);
}

void removeLeftoverParts(const std::string& dir)
{
    for (const std::string& name : platform::listFolder(dir))
        if (isLeftoverPart(name))
            platform::removeFile(platform::joinPath(dir, name));
}

} // namespace

// Lives on the worker's stack for one job and is touched by that thread alone, so it needs no
// lock. `stepsDone` and `totalSteps` drive the progress bar, while `okCount` and `n` count items
// for the summary.
struct FacebookDownloader::DownloadRun {
    bool hd = false;
    FbMode mode = FbMode::Merged;
    std::string dir;
    std::vector<std::string> ffmpegs; // merged mode only
    int totalSteps = 0;
    int stepsDone = 0;
    int okCount = 0;
    size_t n = 0;

    // Download steps of one item: the two tracks of a pair to merge count apart.
    int stepsOf(const FbVideo& v) const { return mode == FbMode::Merged && !v.photo && !v.audioUrl.empty() ? 2 : 1; }
};

std::vector<std::string> FacebookDownloader::findFfmpegs(const std::string& programFolder, const std::string& pathText)
{
    std::vector<std::string> found;
    const std::string beside = programFolder.empty() ? "" : platform::joinPath(programFolder, platform::kFfmpegProgram);
    if (platform::isRegularFile(beside))
        found.push_back(beside);
    const std::string onPath = platform::findOnPath(platform::kFfmpegProgram, pathText);
    if (!onPath.empty() && (found.empty() || !platform::sameFile(found.front(), onPath)))
        found.push_back(onPath);
    return found;
}

void FacebookDownloader::download(const std::vector<int>& indices, bool hd, FbMode mode)
{
    // Indices are resolved against this one copy, so a list published later cannot shift them. An
    // index given twice is picked twice.
    const std::vector<FbVideo> all = videos();
    std::vector<FbVideo> picked;
    for (int i : indices)
        if (i >= 0 && static_cast<size_t>(i) < all.size())
            picked.push_back(all[static_cast<size_t>(i)]);
    // The empty check comes first, so a call with nothing to save does not claim the job slot.
    if (picked.empty() || !beginJob("Starting download..."))
        return;
    // The folder is taken now, so a later change does not move the running job.
    startWorker(
        [this, picked = std::move(picked), hd, mode, dir = outputDir()] { downloadWorker(picked, hd, mode, dir); });
}

void FacebookDownloader::downloadWorker(std::vector<FbVideo> picked, bool hd, FbMode mode, std::string dir)
{
    std::string error;
    if (!platform::makeDirs(dir, 0777, error)) {
        addLog("ERROR: cannot create output folder: " + error);
        setStatus("Cannot create output folder");
        return;
    }
    // No other job of this engine writes here now, so every such name is a leftover.
    removeLeftoverParts(dir);
    DownloadRun run;
    run.hd = hd;
    run.mode = mode;
    run.dir = dir;
    if (mode == FbMode::Merged) {
        run.ffmpegs = findFfmpegs(settings.programFolder, platform::getEnv("PATH"));
        if (run.ffmpegs.empty())
            addLog(platform::kNoFfmpegWarning);
    }
    for (const FbVideo& v : picked)
        run.totalSteps += run.stepsOf(v);
    run.n = picked.size();

    for (size_t i = 0; i < run.n && !cancelRequested(); ++i)
        if (saveItem(run, picked[i], i))
            ++run.okCount;

    const std::string counts = std::to_string(run.okCount) + "/" + std::to_string(run.n);
    std::string summary;
    if (cancelRequested()) {
        summary = "Cancelled (" + counts + " done)";
    } else {
        job.setProgress(1.0f);
        summary = "Done: " + counts + " saved to " + dir;
    }
    setStatus(summary);
    addLog(summary);
}

bool FacebookDownloader::saveItem(DownloadRun& run, const FbVideo& v, size_t i)
{
    setStatus("Downloading video " + std::to_string(i + 1) + "/" + std::to_string(run.n) + " (" +
              (run.hd ? "HD" : "SD") + ")...");
    const bool audioOnly = run.mode == FbMode::AudioOnly;
    if (v.photo && audioOnly) {
        addLog("Item " + v.id + " is a photo, skipped (audio only).");
        ++run.stepsDone;
        return false;
    }
    if (audioOnly && v.audioUrl.empty()) {
        addLog(v.muxed ? "Video " + v.id + " has no separate audio file, skipped."
                       : "Video " + v.id + " has no audio track, skipped.");
        ++run.stepsDone;
        return false;
    }
    if (!runner::isSafeName(v.id)) {
        addLog("ERROR: item " + v.id + " skipped: its id cannot be used in a file name.");
        run.stepsDone += run.stepsOf(v);
        return false;
    }
    if (v.photo)
        return fetchInto(run, v.sdUrl, platform::joinPath(run.dir, "fb_" + v.id + photoExtension(v.sdUrl)),
                         http::imageLimits(settings.maxImageBytes));

    const std::string stem = "fb_" + v.id + (run.hd ? "_hd" : "_sd");
    const std::string& preferred = run.hd ? v.hdUrl : v.sdUrl;
    const std::string& vurl = preferred.empty() ? (run.hd ? v.sdUrl : v.hdUrl) : preferred;
    if (audioOnly)
        return fetchInto(run, v.audioUrl, platform::joinPath(run.dir, stem + ".m4a"));
    if (run.mode == FbMode::Merged && !v.audioUrl.empty())
        return mergeItem(run, v, vurl, stem, i);
    if (run.mode == FbMode::Merged && !v.muxed)
        addLog("Video " + v.id + " has no audio track, saving video only.");
    return fetchInto(run, vurl, platform::joinPath(run.dir, stem + ".mp4"));
}

bool FacebookDownloader::fetchInto(DownloadRun& run, const std::string& url, const std::string& path,
                                   const http::DownloadLimits& limits)
{
    addLog("Downloading -> " + path);
    const http::Progress progress = [&](uint64_t done, uint64_t total) {
        const float f = total > 0 ? static_cast<float>(static_cast<double>(done) / static_cast<double>(total)) : 0.0f;
        job.setProgress((static_cast<float>(run.stepsDone) + f) / static_cast<float>(run.totalSteps));
    };
    std::string error;
    const bool ok = http::downloadToFile(url, path, progress, &job.cancelFlag(), error, "", {}, limits);
    if (!ok)
        addLog("ERROR: " + error);
    ++run.stepsDone;
    return ok;
}

bool FacebookDownloader::mergeItem(DownloadRun& run, const FbVideo& v, const std::string& vurl, const std::string& stem,
                                   size_t i)
{
    const std::string vtmp = platform::joinPath(run.dir, stem + "_video.tmp.mp4");
    const std::string atmp = platform::joinPath(run.dir, stem + "_audio.tmp.m4a");
    // Tracks an earlier failed merge kept stay: a failed download leaves its file as it was, and
    // only a video this attempt added goes with a failed audio track.
    const bool videoWasThere = platform::fileSize(vtmp) >= 0;
    // The audio is fetched only after the video, so a failed video costs one step.
    if (!fetchInto(run, vurl, vtmp))
        return false;
    if (!fetchInto(run, v.audioUrl, atmp)) {
        if (!videoWasThere)
            platform::removeFile(vtmp);
        return false;
    }
    if (run.ffmpegs.empty())
        return keepSeparate(vtmp, atmp, stem, run.dir);
    if (!tracksAreMedia(v, vtmp, atmp))
        return false;

    setStatus("Merging video " + std::to_string(i + 1) + "/" + std::to_string(run.n) + "...");
    const std::string out = platform::joinPath(run.dir, stem + ".mp4");
    // Absolute paths never begin with '-' or a protocol name, which ffmpeg would read as such.
    std::string qv, qa, qo;
    const char* refused = !runner::quoteArg(platform::absolutePath(vtmp), qv)            ? "the video track path"
                          : !runner::quoteArg(platform::absolutePath(atmp), qa)          ? "the audio track path"
                          : !runner::quoteArg(platform::absolutePath(out + ".part"), qo) ? "the merged file path"
                                                                                         : nullptr;
    if (refused) {
        addLog(std::string("ERROR: ") + refused + " contains a double quote or a line break; not run.");
        return false;
    }
    // Each track is read as MP4 from a plain file only, and the output can hold no more than they
    // do: no playlist, list of files or address in a track can bring anything else in.
    const auto input = [](const std::string& track) {
        return runner::Args{"-f", "mp4", "-protocol_whitelist", "file", "-enable_drefs", "0", "-i", track};
    };
    const long long maxOutput =
        platform::fileSize(vtmp) + platform::fileSize(atmp) + static_cast<long long>(settings.mergeMarginBytes);
    const runner::Args output = {"-c", "copy", "-fs", std::to_string(maxOutput), "-f", "mp4", qo};
    const bool merged = runFfmpegs(run, runner::joined(runner::joined(input(qv), input(qa)), output), out, maxOutput);
    if (!merged && cancelRequested()) {
        // As for a cancel during the downloads: nothing of the item stays.
        addLog("ERROR: Cancelled");
        platform::removeFile(vtmp);
        platform::removeFile(atmp);
        return false;
    }
    if (!merged) {
        addLog("ERROR: could not merge video " + v.id + " with any ffmpeg. The separate files were kept: " + vtmp +
               " and " + atmp);
        return false;
    }
    platform::removeFile(vtmp);
    platform::removeFile(atmp);
    addLog("Merged -> " + out);
    return true;
}

// Gives the tracks their final names, video first. A failed rename stops at once, so after a
// failure on the audio the video already has its final name while the audio keeps its temporary
// one.
bool FacebookDownloader::keepSeparate(const std::string& vtmp, const std::string& atmp, const std::string& stem,
                                      const std::string& dir)
{
    for (const auto& [from, to] : {std::pair{vtmp, platform::joinPath(dir, stem + "_video.mp4")},
                                   std::pair{atmp, platform::joinPath(dir, stem + "_audio.m4a")}}) {
        std::string error;
        if (!platform::renameFile(from, to, error)) {
            addLog("ERROR: could not move " + from + " to " + to + ": " + error);
            return false;
        }
    }
    addLog("Saved " + stem + "_video.mp4 and " + stem + "_audio.m4a (ffmpeg is needed to merge them).");
    return true;
}

bool FacebookDownloader::tracksAreMedia(const FbVideo& v, const std::string& vtmp, const std::string& atmp)
{
    for (const auto& [path, name] : {std::pair{&vtmp, "video"}, std::pair{&atmp, "audio"}}) {
        if (!startsWithMediaBox(*path)) {
            addLog(std::string("ERROR: the ") + name + " track of " + v.id + " is not a media file");
            return false;
        }
    }
    return true;
}

bool FacebookDownloader::runFfmpegs(const DownloadRun& run, const std::vector<std::string>& arguments,
                                    const std::string& out, long long maxOutputBytes)
{
    // ffmpeg writes beside the final name, so a failed run never costs an earlier complete file.
    // The program makes that file new, so no link left at its name is written through.
    const std::string part = out + ".part";
    for (size_t k = 0; k < run.ffmpegs.size(); ++k) {
        const std::string& ffmpeg = run.ffmpegs[k];
        std::FILE* made = platform::createFileNew(part, 0644);
        if (!made) {
            addLog("ERROR: Cannot write " + part);
            return false;
        }
        std::fclose(made);
        std::string output;
        const auto collect = [&](const std::string& line) {
            if (output.size() >= settings.maxFfmpegOutputBytes)
                return;
            output += (output.empty() ? "" : " | ") + line;
            if (output.size() > settings.maxFfmpegOutputBytes)
                output.resize(settings.maxFfmpegOutputBytes);
        };
        // A copy that is no program (or is gone since the lookup) is never started.
        const runner::Args argv = runner::joined({ffmpeg, "-y", "-hide_banner", "-loglevel", "error"}, arguments);
        const int code =
            platform::isExecutableFile(ffmpeg) ? runner::runSilentWithOutput(argv, collect, &job.cancelFlag()) : -1;
        if (code != 0 && cancelRequested()) {
            platform::removeFile(part);
            return false;
        }
        // ffmpeg ends a run that reaches its size bound as a success; such a file is cut short.
        const long long size = code == 0 ? platform::fileSize(part) : 0;
        const char* unusable = code != 0                ? nullptr
                               : size <= 0              ? "wrote nothing"
                               : size >= maxOutputBytes ? "wrote more than the two tracks hold"
                                                        : nullptr;
        if (unusable) {
            addLog("ffmpeg (" + ffmpeg + ") " + unusable +
                   (k + 1 < run.ffmpegs.size() ? "; trying the next one." : ""));
            platform::removeFile(part);
            continue;
        }
        if (code == 0) {
            std::string error;
            if (platform::renameFile(part, out, error))
                return true;
            addLog("ERROR: could not move " + part + " to " + out + ": " + error);
            platform::removeFile(part);
            return false;
        }
        addLog("ffmpeg (" + ffmpeg + ") failed with code " + std::to_string(code) + (output.empty() ? "" : ": ") +
               output + (k + 1 < run.ffmpegs.size() ? "; trying the next one." : ""));
        platform::removeFile(part);
    }
    return false;
}
