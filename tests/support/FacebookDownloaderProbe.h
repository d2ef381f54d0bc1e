// Reaches the Facebook engine's private job frame and item list, so that tests need not race a
// real job and can name exactly the items a download works on.
#pragma once
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Cdp.h"
#include "FacebookDownloader.h"

class FacebookDownloaderProbe {
public:
    explicit FacebookDownloaderProbe(FacebookDownloader& d) : d(d) {}
    bool beginJob(const std::string& status) { return d.beginJob(status); }
    void endJob() { d.job.endJob(); }
    void addLog(const std::string& s) { d.addLog(s); }
    void applyParsed(const std::string& html, const std::string& targetId) { d.applyParsed(html, targetId); }
    bool cancelRequested() const { return d.cancelRequested(); }
    bool loggedIn(const std::vector<cdp::Cookie>& cookies) const { return d.loggedIn(cookies); }
    // Records a saved sign-in at `path`, as a sign-in job does before it ends.
    void recordLogin(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(d.job.mutex());
        d.savedCookieFile = path;
    }
    // Publishes `items` as if a page had listed them, its version raised after it.
    void publish(std::vector<FbVideo> items)
    {
        {
            std::lock_guard<std::mutex> lock(d.job.mutex());
            d.videosList = std::move(items);
        }
        ++d.version;
    }

private:
    FacebookDownloader& d;
};
