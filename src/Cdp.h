// Browser automation: a Chromium-family browser started with a profile of its own and driven over
// its DevTools protocol; and the program's data folder that it shares with the other components.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Http.h"

namespace cdp {

// The program's data folder ("Vexaro" in the user's data folder, else the relative "VexaroData"),
// created (mode 0700) on every call; no trailing separator.
std::string dataDir();

// A cookie as the browser reports it.
struct Cookie {
    std::string name;
    std::string value;
    std::string domain; // with its leading dot when the browser gives one
    std::string path;
    double expires = 0; // seconds since 1970 UTC; -1 for a session cookie
    bool secure = false;
    bool httpOnly = false;
};

// The waits of the browser start, close and page look-up, and the reply time-out of the page and
// cookie requests.
struct BrowserSettings {
    int portFileTries = 150;           // looks for the debugging port file after the start
    int portFilePauseMs = 100;         // ms between two looks
    int closeWaitMs = 5000;            // ms the browser gets to end after it was asked to close
    int pageListTries = 50;            // fetches of the page list before there is no page
    int pageListPauseMs = 200;         // ms between two fetches
    int pageListTimeoutMs = 10000;     // ms for the whole page look-up, however the endpoint answers
    int replyTimeoutMs = 30000;        // ms for one request of a page or of the cookies and its reply
    http::WebSocketSettings webSocket; // for both debugging sockets
};

// One browser process that this object started, with its browser and page connections. Used by
// one thread at a time; every call blocks; the destructor ends the browser. Once `stop` (may be
// null) is set, every wait ends within 100 ms as a failure, and close() ends the browser at once.
class Browser {
public:
    explicit Browser(BrowserSettings settings = {}, const std::atomic<bool>* stop = nullptr);
    ~Browser(); // close()
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // The first installed browser (Chrome, Edge, Brave, then Chromium); "" when none.
    static std::string findBrowser();

    // Ends any browser still controlled, then starts one on `profileDir` (created when missing),
    // hidden or visible, showing `startUrl`, and connects to it. On false `error` says why.
    bool launch(const std::string& profileDir, bool headless, const std::string& startUrl, std::string& error);
    // True while the started browser has not ended.
    bool running() const;
    // Asks the browser to close, ends what is left of its processes and releases the connections.
    void close();

    // Asks the page to load `url`; true once the browser has started the navigation (the page
    // may still be loading).
    bool navigate(const std::string& url, std::string& error);
    // Evaluates `expression` in the page; `result` is its value when that is a string, else "".
    bool evaluate(const std::string& expression, std::string& result, std::string& error);
    // True once the page reports that it has loaded completely within `timeoutMs`; false at once
    // when the browser has ended.
    bool waitLoaded(int timeoutMs);
    // Every cookie of the browser profile, in the browser's order.
    bool getCookies(std::vector<Cookie>& out, std::string& error);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// The Netscape cookie file text of the cookies whose domain, less one leading dot, ends with
// `domainSuffix` (byte for byte; "" takes every cookie).
std::string toNetscape(const std::vector<Cookie>& cookies, const std::string& domainSuffix);

} // namespace cdp
