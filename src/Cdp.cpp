#include "Cdp.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include <nlohmann/json.hpp>

#include "Http.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Programs.h"

using json = nlohmann::json;

namespace cdp {
namespace {

constexpr int kCloseReplyTimeoutMs = 3000;
// How often a wait looks at the stop flag.
constexpr int kStopPollMs = 100;
constexpr const char* kPortFile = "DevToolsActivePort";

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

using Deadline = std::chrono::steady_clock::time_point;

Deadline deadlineIn(int ms)
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

// Whole milliseconds left until `d`, rounded toward zero; 0 or less once it has passed.
long long msLeft(Deadline d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d - std::chrono::steady_clock::now()).count();
}

// The number at the start of a port line (blanks and a sign allowed); 0 unless it is 1 to 65535.
int portOf(const std::string& line)
{
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos)
        return 0;
    bool negative = false;
    if (line[i] == '+' || line[i] == '-')
        negative = line[i++] == '-';
    long value = 0;
    size_t digits = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i, ++digits) {
        value = value * 10 + (line[i] - '0');
        if (value > 65535)
            return 0;
    }
    return digits == 0 || negative || value < 1 ? 0 : static_cast<int>(value);
}

// Two short lines; anything larger is not the browser's.
constexpr size_t kMaxPortFileBytes = 4096;

// Reads "DevToolsActivePort": the port line and the browser target's path line. The browser ends
// the last line with the end of the file, not with a line feed. False until both lines are there.
bool readPortFile(const std::string& file, int& port, std::string& path)
{
    std::string text;
    if (!platform::readRegularFile(file, kMaxPortFileBytes, text))
        return false;
    const size_t nl = text.find('\n');
    if (nl == std::string::npos)
        return false;
    const std::string first = text.substr(0, nl);
    std::string second = text.substr(nl + 1, text.find('\n', nl + 1) - (nl + 1));
    if (!second.empty() && second.back() == '\r')
        second.pop_back();
    if (first.empty() || second.empty())
        return false;
    port = portOf(first);
    path = second;
    return true;
}

// Members read from the browser's replies, with a default when absent or of another type.
std::string textOf(const json& o, const char* key, const std::string& fallback = "")
{
    const auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : fallback;
}

double numberOf(const json& o, const char* key, double fallback)
{
    const auto it = o.find(key);
    return it != o.end() && it->is_number() ? it->get<double>() : fallback;
}

bool flagOf(const json& o, const char* key)
{
    const auto it = o.find(key);
    return it != o.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

std::string dataDir()
{
    return platform::dataDir();
}

struct Browser::Impl {
    Impl(const BrowserSettings& s, const std::atomic<bool>* stop)
        : settings(s), stop(stop), browserWs(s.webSocket), pageWs(s.webSocket)
    {}

    const BrowserSettings settings;
    const std::atomic<bool>* const stop;
    platform::ChildProcess pid = platform::kNoChild; // the browser of the last successful start
    bool started = false;                            // a browser was started and not yet closed
    bool headless = false;
    int port = 0;
    std::string browserWsUrl;
    http::WebSocket browserWs;
    http::WebSocket pageWs;
    bool pageConnected = false;
    int nextId = 1; // one counter for both sockets, never reset

    bool running() const { return started && platform::processAlive(pid); }
    bool stopped() const { return stop && stop->load(); }

    // One DevTools request and its reply, both within `timeoutMs` in all. Events and replies to
    // other (earlier, timed-out) requests are skipped.
    bool call(http::WebSocket& ws, const std::string& method, const json& params, json& result, std::string& error,
              int timeoutMs)
    {
        const auto deadline = deadlineIn(timeoutMs);
        const int id = nextId++;
        const json request = {{"id", id}, {"method", method}, {"params", params}};
        if (!ws.send(request.dump(-1, ' ', false, json::error_handler_t::replace), error, timeoutMs))
            return false;
        bool skipped = false;
        std::string silence; // what the last slice of waiting said, while nothing came at all
        for (;;) {
            const long long left = msLeft(deadline);
            if (left <= 0) {
                // A peer that never said a word gets the connection's own text.
                error = !skipped && !silence.empty() ? silence : method + " timed out";
                return false;
            }
            if (stopped()) {
                error = method + " cancelled";
                return false;
            }
            std::string message;
            std::string receiveError;
            // A receive that times out leaves the connection usable, so the wait goes in slices.
            const int slice = static_cast<int>(std::min<long long>(left, kStopPollMs));
            if (!ws.receive(message, slice, receiveError)) {
                if (receiveError.find("(110:") != std::string::npos) {
                    silence = receiveError;
                    continue;
                }
                // Other messages kept coming until the end: the reply is what is late. A peer
                // that never said a word gets the connection's own text.
                error = skipped && msLeft(deadline) <= 0 ? method + " timed out" : receiveError;
                return false;
            }
            skipped = true;
            const json reply = json::parse(message, nullptr, false);
            if (!reply.is_object())
                continue;
            const auto rid = reply.find("id");
            if (rid == reply.end() || !rid->is_number() || rid->get<double>() != id)
                continue;
            const auto err = reply.find("error");
            if (err != reply.end()) {
                error = method + ": " + textOf(*err, "message", "error");
                return false;
            }
            const auto res = reply.find("result");
            result = res != reply.end() ? *res : json::object();
            return true;
        }
    }

    bool ensurePage(std::string& error);
};

Browser::Browser(BrowserSettings settings, const std::atomic<bool>* stop) : impl(std::make_unique<Impl>(settings, stop))
{}

Browser::~Browser()
{
    close();
}

std::string Browser::findBrowser()
{
    return platform::findBrowser();
}

bool Browser::launch(const std::string& profileDir, bool headless, const std::string& startUrl, std::string& error)
{
    close();
    Impl& s = *impl;
    const std::string exe = findBrowser();
    if (exe.empty()) {
        error = platform::kNoBrowserInstalled;
        return false;
    }
    // The debugging port is open to every local user while the browser runs; the profile (and
    // with it the port file) is at least not theirs to read.
    const std::string profile = platform::absolutePath(profileDir);
    platform::makeDirs(profile, 0700);
    const std::string portFile = platform::joinPath(profile, kPortFile);
    platform::removeFile(portFile); // a port of an earlier browser is never read

    std::vector<std::string> argv = {
        exe,
        "--remote-debugging-port=0",
        "--user-data-dir=" + profile,
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-blink-features=AutomationControlled",
        "--password-store=basic", // hidden and visible starts read the same stored cookies
    };
    if (platform::runningAsRoot())
        argv.push_back("--no-sandbox"); // the browser refuses to start its sandbox as root
    if (headless)
        argv.insert(argv.end(), {"--headless=new", "--disable-gpu", "--window-size=1280,900", "--mute-audio"});
    argv.push_back(startUrl);

    // Tied to this program: a browser left behind would keep its debugging port open on the
    // signed-in profile.
    errno = 0;
    const platform::ChildProcess pid = platform::spawnTiedToProgram(argv);
    if (pid == platform::kNoChild) {
        error = "Could not start the browser (error " + platform::errnoText(errno) + ")";
        return false;
    }
    s.pid = pid;
    s.started = true;
    s.headless = headless;
    s.pageConnected = false;

    std::string path;
    bool found = false;
    for (int i = 0; i < s.settings.portFileTries; ++i) {
        found = readPortFile(portFile, s.port, path);
        if (found)
            break;
        if (!s.running()) {
            error = "The browser exited immediately";
            close();
            return false;
        }
        if (s.stopped()) {
            error = "Cancelled";
            close();
            return false;
        }
        sleepMs(s.settings.portFilePauseMs);
    }
    if (!found || s.port == 0) {
        error = "The browser did not open its debugging port";
        close();
        return false;
    }
    s.browserWsUrl = "ws://127.0.0.1:" + std::to_string(s.port) + path;
    if (!s.browserWs.connect(s.browserWsUrl, error)) {
        close();
        return false;
    }
    return true;
}

bool Browser::running() const
{
    return impl->running();
}

void Browser::close()
{
    Impl& s = *impl;
    if (!s.started)
        return;
    if (s.running() && !s.stopped()) {
        json ignored;
        std::string closeError;
        s.call(s.browserWs, "Browser.close", json::object(), ignored, closeError, kCloseReplyTimeoutMs);
        for (int waited = 0; waited < s.settings.closeWaitMs && s.running(); waited += 20)
            sleepMs(20);
    }
    // Whatever is left of the browser's process group goes too; the browser itself is reaped.
    platform::killProcessGroup(s.pid);
    s.pageWs.close();
    s.browserWs.close();
    s.pid = platform::kNoChild;
    s.started = false;
    s.pageConnected = false;
    s.port = 0;
}

// The page target is chosen once per start: the first page of the browser's target list.
bool Browser::Impl::ensurePage(std::string& error)
{
    if (pageConnected)
        return true;
    const std::string listUrl = "http://127.0.0.1:" + std::to_string(port) + "/json/list";
    std::string pageUrl;
    const auto deadline = deadlineIn(settings.pageListTimeoutMs);
    for (int i = 0; i < settings.pageListTries && pageUrl.empty() && msLeft(deadline) > 0 && !stopped(); ++i) {
        const json targets =
            json::parse(http::getLocal(listUrl, static_cast<int>(msLeft(deadline))).body, nullptr, false);
        if (targets.is_array())
            for (const json& t : targets)
                if (textOf(t, "type") == "page" && !(pageUrl = textOf(t, "webSocketDebuggerUrl")).empty())
                    break;
        if (pageUrl.empty())
            sleepMs(static_cast<int>(std::clamp<long long>(msLeft(deadline), 0, settings.pageListPauseMs)));
    }
    if (pageUrl.empty()) {
        error = "No browser page available";
        return false;
    }
    if (!pageWs.connect(pageUrl, error))
        return false;
    pageConnected = true;
    if (headless) {
        // A hidden browser names itself "HeadlessChrome", which pages may refuse to serve.
        json version, ignored;
        std::string ignoredError;
        if (call(browserWs, "Browser.getVersion", json::object(), version, ignoredError, settings.replyTimeoutMs)) {
            std::string agent = textOf(version, "userAgent");
            const size_t at = agent.find("HeadlessChrome");
            if (at != std::string::npos)
                agent.replace(at, 14, "Chrome");
            if (!agent.empty())
                call(pageWs, "Emulation.setUserAgentOverride", {{"userAgent", agent}}, ignored, ignoredError,
                     settings.replyTimeoutMs);
        }
    }
    return true;
}

bool Browser::navigate(const std::string& url, std::string& error)
{
    Impl& s = *impl;
    if (!s.ensurePage(error))
        return false;
    json result;
    if (!s.call(s.pageWs, "Page.navigate", {{"url", url}}, result, error, s.settings.replyTimeoutMs))
        return false;
    // A navigation that failed (an address that cannot be reached, a download, a 204 page) leaves
    // the previous page in place; the browser says so only here.
    const std::string failure = textOf(result, "errorText");
    if (!failure.empty()) {
        error = "Page.navigate: " + failure;
        return false;
    }
    return true;
}

bool Browser::evaluate(const std::string& expression, std::string& result, std::string& error)
{
    Impl& s = *impl;
    if (!s.ensurePage(error))
        return false;
    json reply;
    if (!s.call(s.pageWs, "Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, reply, error,
                s.settings.replyTimeoutMs))
        return false;
    if (reply.contains("exceptionDetails")) {
        error = "Script error in page";
        return false;
    }
    const auto r = reply.find("result");
    result = r != reply.end() ? textOf(*r, "value") : "";
    return true;
}

bool Browser::waitLoaded(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // A browser that has ended loads nothing more.
    while (std::chrono::steady_clock::now() < deadline && impl->running() && !impl->stopped()) {
        std::string state, error;
        if (evaluate("document.readyState", state, error) && state == "complete")
            return true;
        sleepMs(300);
    }
    return false;
}

bool Browser::getCookies(std::vector<Cookie>& out, std::string& error)
{
    Impl& s = *impl;
    json result;
    if (!s.call(s.browserWs, "Storage.getCookies", json::object(), result, error, s.settings.replyTimeoutMs))
        return false;
    out.clear();
    const auto list = result.find("cookies");
    if (list == result.end() || !list->is_array())
        return true;
    for (const json& c : *list) {
        Cookie k;
        k.name = textOf(c, "name");
        k.value = textOf(c, "value");
        k.domain = textOf(c, "domain");
        k.path = textOf(c, "path", "/");
        k.expires = numberOf(c, "expires", -1);
        k.secure = flagOf(c, "secure");
        k.httpOnly = flagOf(c, "httpOnly");
        out.push_back(std::move(k));
    }
    return true;
}

std::string toNetscape(const std::vector<Cookie>& cookies, const std::string& domainSuffix)
{
    std::string text = "# Netscape HTTP Cookie File\n";
    for (const Cookie& c : cookies) {
        const std::string d = !c.domain.empty() && c.domain[0] == '.' ? c.domain.substr(1) : c.domain;
        if (!d.ends_with(domainSuffix))
            continue;
        // Whole seconds, cut toward zero; beyond what 64 bits hold means "far in the future".
        const int64_t expires = c.expires <= 0 ? 0 : c.expires >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(c.expires);
        if (c.httpOnly)
            text += "#HttpOnly_";
        text += c.domain + "\t" + (c.domain.starts_with('.') ? "TRUE" : "FALSE") + "\t" +
                (c.path.empty() ? "/" : c.path) + "\t" + (c.secure ? "TRUE" : "FALSE") + "\t" +
                std::to_string(expires) + "\t" + c.name + "\t" + c.value + "\n";
    }
    return text;
}

} // namespace cdp
