// The browser's start, lifetime and DevTools exchange against a fake browser: a small script that
// records its arguments and writes the port file in a chosen form, beside a scripted DevTools
// peer on 127.0.0.1. The real browser is in test_chromium.cpp.
#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "Cdp.h"
#include "TestUtil.h"
#include "WsTestPeer.h"
#include "platform/Paths.h"

using json = nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot upset the bounds below, and cuts to
// whole milliseconds.
long msSince(Clock::time_point t)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

cdp::BrowserSettings shortWaits()
{
    cdp::BrowserSettings w;
    w.portFileTries = 10;
    w.portFilePauseMs = 20;
    w.closeWaitMs = 100;
    w.pageListTries = 3;
    w.pageListPauseMs = 20;
    // Far longer than three tries need, so the count of tries ends a look-up unless a test lowers
    // this; NoPageTarget relies on that when it counts fetches.
    w.pageListTimeoutMs = 10000;
    // The floods further down last 600 ms or about 2 s, so they outlive this time-out clearly.
    w.replyTimeoutMs = 300;
    return w;
}

// Short waits for every browser these tests start.
struct ShortWaits : ::testing::Test {
    // A member of the fixture, so that a test can change a wait before it makes its browser, as
    // PageLookUpHasOneDeadline does.
    cdp::BrowserSettings waits = shortWaits();
};

// The DevTools side of the fake browser: records every request and answers through `respond`
// (an empty result unless told otherwise). "Browser.close" lets the fake process end, unless the
// fake is told to ignore it.
struct FakeDevTools {
    using Responder = std::function<void(WsTestPeer::Conn&, const json& request)>;

    // The handlers take this around their use of the lists, the counter and the responder, because
    // each connection has a thread of its own and the browser's and the page's sockets can be open
    // together.
    std::mutex m;
    std::vector<json> requests;
    std::vector<std::string> paths; // of the WebSocket connections
    // Has to name the fake browser's quit file before a close is asked for, or the script is never
    // told to end.
    std::string quitFile;
    bool honourClose = true;
    Responder respond;
    std::string targetList = "[]";
    int listFetches = 0;
    // Declared last and so destroyed first: its destructor joins the threads whose handlers use
    // the members above.
    std::unique_ptr<WsTestPeer> peer;

    FakeDevTools()
    {
        peer = std::make_unique<WsTestPeer>(
            [this](WsTestPeer::Conn& c) {
                {
                    std::lock_guard<std::mutex> lock(m);
                    paths.push_back(c.path());
                }
                std::string text;
                while (c.readMessage(text)) {
                    const json req = json::parse(text, nullptr, false);
                    Responder r;
                    {
                        std::lock_guard<std::mutex> lock(m);
                        requests.push_back(req);
                        // Copied out so that it runs without the lock. A responder may send for
                        // seconds, and the test thread and the HTTP handler need the lock
                        // meanwhile.
                        r = respond;
                    }
                    // The quit file is written before the reply is sent, so the script can already
                    // be ending when the client reads its answer.
                    if (req.value("method", "") == "Browser.close" && honourClose)
                        writeFile(quitFile, "");
                    if (r)
                        r(c, req);
                    else
                        c.sendText(json{{"id", req["id"]}, {"result", json::object()}}.dump());
                }
            },
            [this](const std::string& path, int& status) {
                std::lock_guard<std::mutex> lock(m);
                if (path == "/json/list") {
                    ++listFetches;
                    // The lambda returns a string by value, so the copy is made while the lock is
                    // still held.
                    return targetList;
                }
                status = 404;
                return std::string();
            });
    }
    std::vector<std::string> methods()
    {
        std::lock_guard<std::mutex> lock(m);
        std::vector<std::string> out;
        for (const json& r : requests)
            out.push_back(r.value("method", ""));
        return out;
    }
    std::string port() const { return std::to_string(peer->port()); }
};

// A fake browser named `name` in a folder of its own, which is all of PATH. Each start appends its
// arguments (one a line, then "---") to `args`, notes a port file already there, writes
// `portFile` (when not empty) into its profile folder, then waits for the quit file or, when
// `exitAtOnce`, ends.
struct FakeBrowser {
    // Declared first, since the members below take their values from it.
    TempDir bin;
    std::string args = bin / "args";
    std::string quit = bin / "quit";
    // With PATH cut down to this folder, the script has to call rm and sleep by their full paths;
    // the other commands it uses are built into the shell.
    ScopedEnv path{"PATH", bin.path()};

    FakeBrowser(const std::string& portFile, bool exitAtOnce = false, const std::string& name = "google-chrome")
    {
        // The order of the steps matters. The arguments are recorded and a leftover port file is
        // noted before a new one is written, so once a client can read the new port, that start is
        // already in `args`.
        std::string script =
            "#!/bin/sh\n"
            "for a in \"$@\"; do case \"$a\" in --user-data-dir=*) dir=\"${a#--user-data-dir=}\";; esac; done\n"
            "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo ---; } >> '" +
            args +
            "'\n"
            "[ -e \"$dir/DevToolsActivePort\" ] && echo stale >> '" +
            args + "'\n";
        // A quit file left by the close of an earlier start would end this start at once.
        script += "/bin/rm -f '" + quit + "'\n";
        if (!portFile.empty())
            script += "printf '%s' '" + portFile + "' > \"$dir/DevToolsActivePort\"\n";
        script += exitAtOnce ? "exit 0\n" : "while [ ! -e '" + quit + "' ]; do /bin/sleep 0.02; done\n";
        writeFile(bin / name, script, 0755);
    }
    // The arguments of each start, without the program's own name.
    std::vector<std::vector<std::string>> starts()
    {
        // A "stale" note follows the "---" of its own start, so it lands at the head of the next
        // start's list and breaks the comparison with the expected arguments.
        std::vector<std::vector<std::string>> out(1);
        const std::string text = readFile(args);
        size_t pos = 0, nl;
        while ((nl = text.find('\n', pos)) != std::string::npos) {
            const std::string line = text.substr(pos, nl - pos);
            pos = nl + 1;
            if (line == "---")
                out.emplace_back();
            else
                out.back().push_back(line);
        }
        // Each "---" opens a new list, so there is always one more than there were starts: two
        // starts leave three lists, of which two are returned.
        out.pop_back();
        return out;
    }
    int live() { return liveProcessesMentioning(bin.path()); }
};

// The tests compare this list with == against what the script recorded, so an option that is
// added, dropped or moved in the launch code has to change here too.
std::vector<std::string> expectedArgs(const std::string& profile, bool headless, const std::string& url)
{
    std::vector<std::string> a = {"--remote-debugging-port=0",
                                  "--user-data-dir=" + profile,
                                  "--no-first-run",
                                  "--no-default-browser-check",
                                  "--disable-blink-features=AutomationControlled",
                                  "--password-store=basic"};
    // Chrome refuses to run as root with its sandbox on, so the expected list depends on the user
    // who runs the tests.
    if (geteuid() == 0)
        a.push_back("--no-sandbox");
    if (headless)
        a.insert(a.end(), {"--headless=new", "--disable-gpu", "--window-size=1280,900", "--mute-audio"});
    a.push_back(url);
    return a;
}

} // namespace

TEST(FindBrowserTest, ChromeThenEdgeThenBraveThenChromium)
{
    // A changed PATH does not hide a browser in one of these fixed places, so the outcome would
    // depend on the machine.
    for (const char* fixed :
         {"/opt/google/chrome/chrome", "/opt/microsoft/msedge/msedge", "/opt/brave.com/brave/brave"})
        if (access(fixed, F_OK) == 0)
            GTEST_SKIP() << fixed << " is installed here";
    // From the third row on, a less preferred name is installed beside the chosen one. The brand
    // counts first, so plain google-chrome beats microsoft-edge-stable; within Chrome the -stable
    // name beats the plain one.
    const struct {
        std::vector<std::string> installed;
        std::string chosen;
    } cases[] = {
        {{}, ""},
        {{"chromium"}, "chromium"},
        {{"chromium-browser", "chromium"}, "chromium"},
        {{"chromium", "brave-browser-stable"}, "brave-browser-stable"},
        {{"brave-browser", "microsoft-edge"}, "microsoft-edge"},
        {{"microsoft-edge", "microsoft-edge-stable", "google-chrome"}, "google-chrome"},
        {{"google-chrome", "google-chrome-stable", "chromium"}, "google-chrome-stable"},
    };
    for (const auto& c : cases) {
        TempDir bin;
        for (const std::string& name : c.installed)
            writeFile(bin / name, "#!/bin/sh\n", 0755);
        // Left out in the row that expects this name, where it would overwrite the working
        // program.
        if (c.chosen != "google-chrome-stable")
            writeFile(bin / "google-chrome-stable", "not a program", 0644); // not executable: passed over
        ScopedEnv path("PATH", bin.path());
        EXPECT_EQ(cdp::Browser::findBrowser(), c.chosen.empty() ? "" : bin / c.chosen);
    }
}

TEST_F(ShortWaits, LaunchWithoutABrowser)
{
    TempDir bin, data;
    ScopedEnv path("PATH", bin.path());
    // An empty PATH folder alone does not rule out a browser, so the look-up itself is asked
    // before the error text is tested.
    if (!cdp::Browser::findBrowser().empty())
        GTEST_SKIP() << "a browser is installed in a fixed folder";
    cdp::Browser b(waits);
    std::string error;
    EXPECT_FALSE(b.launch(data / "profile", true, "about:blank", error));
    EXPECT_EQ(error, "No Chrome, Edge, Brave or Chromium installation found");
    EXPECT_FALSE(b.running());
    // Closing has to be allowed after a start that failed, when there is neither a process nor a
    // connection.
    b.close();
}

TEST_F(ShortWaits, LaunchArgumentsProfileAndRequestIds)
{
    FakeDevTools dev;
    // The peer has to exist first, since its port goes into the script. The quit file then ties
    // the peer's answer to "Browser.close" to the end of this script.
    FakeBrowser fake(dev.port() + "\n/devtools/browser/fake-id");
    dev.quitFile = fake.quit;
    TempDir work;
    // The first launch names its profile relative to this folder, while the expected arguments
    // hold the full path: the browser must be given an absolute one.
    ScopedCwd cwd(work.path());
    // A port file of an earlier run names a port where nothing listens; it must not be read.
    ASSERT_TRUE(platform::makeDirs(work / "profiles/fb", 0700));
    writeFile(work / "profiles/fb/DevToolsActivePort", "1\n/devtools/browser/old\n");

    auto b = std::make_unique<cdp::Browser>(waits);
    std::string error;
    ASSERT_TRUE(b->launch("profiles/fb", true, "https://start.example/", error)) << error;
    EXPECT_TRUE(b->running());
    std::vector<cdp::Cookie> cookies;
    ASSERT_TRUE(b->getCookies(cookies, error)) << error;
    // Launching again closes the running browser first.
    ASSERT_TRUE(b->launch(work / "tt", false, "about:blank", error)) << error;
    ASSERT_TRUE(b->getCookies(cookies, error)) << error;
    EXPECT_TRUE(b->running());
    // The destructor has to close the browser as well; the last "Browser.close" in the list below
    // comes from here.
    b.reset();

    const auto starts = fake.starts();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0], expectedArgs(work / "profiles/fb", true, "https://start.example/"));
    EXPECT_EQ(starts[1], expectedArgs(work / "tt", false, "about:blank"));
    // Nothing in the test made this folder, so the launch did, and it must be open to its owner
    // alone.
    EXPECT_EQ(fileMode(work / "tt"), 0700u);
    EXPECT_EQ(dev.methods(),
              (std::vector<std::string>{"Storage.getCookies", "Browser.close", "Storage.getCookies", "Browser.close"}));
    std::vector<int> ids;
    for (const json& r : dev.requests) {
        ids.push_back(r["id"].get<int>());
        EXPECT_TRUE(r["params"].is_object());
        // The three members are id, method and params; params is sent as an object even when the
        // call has nothing to put in it.
        EXPECT_EQ(r.size(), 3u);
    }
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4})); // never reset by a new start
    EXPECT_EQ(dev.paths, (std::vector<std::string>{"/devtools/browser/fake-id", "/devtools/browser/fake-id"}));
    EXPECT_EQ(fake.live(), 0);
}

TEST_F(ShortWaits, PortFileForms)
{
    FakeDevTools dev;
    // Its port is valid but its handshake is refused, which the last row uses to tell a bad
    // connection from a bad port file.
    WsTestPeer refusing([](WsTestPeer::Conn&) {});
    refusing.handshakeStatus = 404;
    const std::string P = dev.port();
    const std::string ok = "";
    const std::string noPort = "The browser did not open its debugging port";
    // A leading blank and a plus sign before the port are accepted, but 0, 70000, a negative
    // number and plain text are not. A port without a path on the second line counts as a file
    // that is not finished, so the launch waits and then gives up.
    const struct {
        std::string portFile; // "" writes none
        bool exitAtOnce;
        // Empty when the launch must succeed.
        std::string error;
        std::string path = "/devtools/browser/b";
    } cases[] = {
        {P + "\n/devtools/browser/b", false, ok},       // the browser's own form: no line end at the end
        {P + "\r\n/devtools/browser/b\r\n", false, ok}, // written on another system
        {" +" + P + "\n/devtools/browser/b\n", false, ok},
        {"0\n/devtools/browser/b\n", false, noPort},
        {"abc\n/devtools/browser/b\n", false, noPort},
        {"70000\n/devtools/browser/b\n", false, noPort},
        {"-" + P + "\n/devtools/browser/b\n", false, noPort},
        {P + "\n", false, noPort}, // the second line never comes
        {P + "\n\n", false, noPort},
        {"", false, noPort},
        {"", true, "The browser exited immediately"},
        {std::to_string(refusing.port()) + "\n/devtools/browser/b", false, "WebSocket handshake failed (HTTP 404)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.portFile);
        FakeBrowser fake(c.portFile, c.exitAtOnce);
        // One peer serves all the rows, so it is pointed at this row's quit file and its list of
        // paths starts afresh.
        dev.quitFile = fake.quit;
        dev.paths.clear();
        TempDir profile;
        cdp::Browser b(waits);
        std::string error;
        const auto t0 = Clock::now();
        const bool launched = b.launch(profile.path(), true, "about:blank", error);
        EXPECT_EQ(launched, c.error.empty());
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error);
            EXPECT_FALSE(b.running());
            EXPECT_EQ(fake.live(), 0); // a failed start leaves no process
        } else {
            EXPECT_TRUE(b.running());
            std::vector<cdp::Cookie> cookies;
            EXPECT_TRUE(b.getCookies(cookies, error)) << error;
            std::lock_guard<std::mutex> lock(dev.m);
            // One entry shows that the cookies came over the connection the launch had made. It is
            // sure to be there by now, because the peer stores the path before it reads a request,
            // and getCookies has already had its reply.
            EXPECT_EQ(dev.paths, std::vector<std::string>{c.path});
        }
        EXPECT_LT(msSince(t0), 3000);
    }
}

TEST_F(ShortWaits, RepliesAmongEventsLateIdsAndErrors)
{
    FakeDevTools dev;
    FakeBrowser fake(dev.port() + "\n/devtools/browser/b");
    dev.quitFile = fake.quit;
    // Counts the cookie requests alone, so the six getCookies calls below meet cases 0 to 5 in
    // turn.
    int round = 0;
    int silentId = 0;
    dev.respond = [&](WsTestPeer::Conn& c, const json& req) {
        const json id = req["id"];
        auto reply = [&](const json& body) {
            json r = body;
            r["id"] = id;
            c.sendText(r.dump());
        };
        // Other requests, such as the closing one, get an empty result and do not use up a round.
        if (req["method"] != "Storage.getCookies")
            return reply({{"result", json::object()}});
        switch (round++) {
        case 0: // events, other text and a reply to an older request come first
            c.sendText(R"({"method":"Target.targetCreated","params":{}})");
            c.sendText("not json");
            c.sendText("[1,2]");
            // Taken by mistake for the answer, this reply to the previous id would give no cookies
            // where three are expected.
            c.sendText(json{{"id", id.get<int>() - 1}, {"result", {{"cookies", json::array()}}}}.dump());
            // The right number as a string is not the right id; accepting it would also lose the
            // three cookies.
            c.sendText(json{{"id", std::to_string(id.get<int>())}, {"result", json::object()}}.dump());
            reply({{"result",
                    {{"cookies",
                      {{{"name", "a"},
                        {"value", "1"},
                        {"domain", ".example.com"},
                        {"path", "/p"},
                        {"expires", 1893456000.75},
                        {"secure", true},
                        {"httpOnly", true},
                        {"session", false}},
                       {{"name", "b"}, {"domain", "example.com"}},
                       {{"name", 5}, {"value", nullptr}, {"path", "/q"}, {"expires", "soon"}, {"secure", "yes"}}}}}}});
            break;
        case 1:
            reply({{"error", {{"code", -32000}, {"message", "boom"}}}});
            break;
        case 2:
            reply({{"error", {{"code", -32000}}}});
            break;
        case 3: // silence
            silentId = id.get<int>();
            break;
        case 4: // the silent request's reply comes late, before this one's
            // If ids were not compared, the next call would return the cookie "late" instead of
            // "after".
            c.sendText(json{{"id", silentId}, {"result", {{"cookies", {{{"name", "late"}}}}}}}.dump());
            reply({{"result", {{"cookies", {{{"name", "after"}}}}}}});
            break;
        default: { // only events, past the deadline: there is always a message to read
            // 600 ms is twice the reply time-out, so the call has to end by its own clock and not
            // because the messages stop.
            const auto end = Clock::now() + std::chrono::milliseconds(600);
            while (Clock::now() < end)
                c.sendText(R"({"method":"Network.dataReceived","params":{}})");
        }
        }
    };
    TempDir profiles; // outlives the browser, which writes into its profile
    cdp::Browser b(waits);
    std::string error;
    ASSERT_TRUE(b.launch(profiles / "p", true, "about:blank", error)) << error;

    std::vector<cdp::Cookie> cookies;
    ASSERT_TRUE(b.getCookies(cookies, error)) << error;
    ASSERT_EQ(cookies.size(), 3u);
    EXPECT_EQ(cookies[0].name, "a");
    EXPECT_EQ(cookies[0].value, "1");
    EXPECT_EQ(cookies[0].domain, ".example.com");
    EXPECT_EQ(cookies[0].path, "/p");
    EXPECT_DOUBLE_EQ(cookies[0].expires, 1893456000.75);
    EXPECT_TRUE(cookies[0].secure);
    EXPECT_TRUE(cookies[0].httpOnly);
    // Absent members, and members of another type, take their defaults.
    EXPECT_EQ(cookies[1].path, "/");
    EXPECT_EQ(cookies[1].expires, -1);
    EXPECT_FALSE(cookies[1].secure);
    EXPECT_EQ(cookies[2].name, "");
    EXPECT_EQ(cookies[2].value, "");
    EXPECT_EQ(cookies[2].path, "/q");
    EXPECT_EQ(cookies[2].expires, -1);
    EXPECT_FALSE(cookies[2].secure);

    // These match rounds 1 to 3: an error with a message, an error without one, for which the word
    // "error" stands in, and no reply at all.
    const struct {
        std::string error;
    } failures[] = {
        {"Storage.getCookies: boom"},
        {"Storage.getCookies: error"},
        {"WebSocket receive failed (110: Connection timed out)"}, // nothing at all within the time-out
    };
    for (const auto& f : failures) {
        // Starts with three cookies, so a call that cleared or refilled its output before failing
        // would show.
        std::vector<cdp::Cookie> kept = cookies;
        EXPECT_FALSE(b.getCookies(kept, error));
        EXPECT_EQ(error, f.error);
        EXPECT_EQ(kept.size(), 3u); // untouched on failure
    }
    // The late reply to the silent request is skipped by its id.
    ASSERT_TRUE(b.getCookies(cookies, error)) << error;
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_EQ(cookies[0].name, "after");
    EXPECT_GT(silentId, 0);

    // The error differs from that of the silent round, since here no single receive had to wait in
    // vain; the deadline of the whole call ended it.
    EXPECT_FALSE(b.getCookies(cookies, error));
    EXPECT_EQ(error, "Storage.getCookies timed out"); // only other messages until the deadline
}

TEST_F(ShortWaits, CloseEndsABrowserThatIgnoresIt)
{
    FakeDevTools dev;
    dev.honourClose = false;
    FakeBrowser fake(dev.port() + "\n/devtools/browser/b");
    dev.quitFile = fake.quit;
    {
        TempDir profiles; // outlives the browser, which writes into its profile
        cdp::Browser b(waits);
        std::string error;
        ASSERT_TRUE(b.launch(profiles / "p", true, "about:blank", error)) << error;
        EXPECT_EQ(fake.live(), 1);
        const auto t0 = Clock::now();
        b.close();
        // The wait for a close is set to 100 ms; 90 leaves room for rounding.
        EXPECT_GE(msSince(t0), 90); // it was given its time
        EXPECT_FALSE(b.running());
        EXPECT_EQ(fake.live(), 0);
        // A second close must do nothing: the list at the end holds one "Browser.close" for the
        // first close and one for the destructor, and none for this call.
        b.close();
        std::vector<cdp::Cookie> cookies;
        EXPECT_FALSE(b.getCookies(cookies, error));
        EXPECT_EQ(error, "WebSocket not connected");

        // The same object can start a browser again after a close.
        ASSERT_TRUE(b.launch(profiles / "q", true, "about:blank", error)) << error;
        EXPECT_EQ(fake.live(), 1);
    } // the destructor ends it too
    EXPECT_EQ(fake.live(), 0);
    EXPECT_EQ(dev.methods(), (std::vector<std::string>{"Browser.close", "Browser.close"}));
}

TEST_F(ShortWaits, StopEndsAWaitingCallAndTheBrowserAtOnce)
{
    waits.replyTimeoutMs = 20000;
    waits.closeWaitMs = 20000;
    FakeDevTools dev;
    dev.honourClose = false;
    dev.respond = [](WsTestPeer::Conn& c, const json& req) {
        if (req["method"] != "Storage.getCookies") // the cookies never come
            c.sendText(json{{"id", req["id"]}, {"result", json::object()}}.dump());
    };
    FakeBrowser fake(dev.port() + "\n/devtools/browser/b");
    dev.quitFile = fake.quit;
    TempDir profiles; // outlives the browser, which writes into its profile
    std::atomic<bool> stop{false};
    cdp::Browser b(waits, &stop);
    std::string error;
    ASSERT_TRUE(b.launch(profiles / "p", true, "about:blank", error)) << error;
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    auto t0 = Clock::now();
    std::vector<cdp::Cookie> cookies;
    EXPECT_FALSE(b.getCookies(cookies, error));
    stopper.join();
    EXPECT_LT(msSince(t0), 600);
    EXPECT_EQ(error, "Storage.getCookies cancelled");
    t0 = Clock::now();
    b.close(); // the browser is not asked, nor waited for
    EXPECT_LT(msSince(t0), 500);
    EXPECT_EQ(fake.live(), 0);
    EXPECT_EQ(dev.methods(), std::vector<std::string>{"Storage.getCookies"});
}

TEST_F(ShortWaits, PageTargetAndTheHiddenUserAgent)
{
    const std::string headless = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                                 "HeadlessChrome/120.0.6099.71 Safari/537.36";
    // A hidden browser's own agent says HeadlessChrome, so the page must be given the same text
    // with Chrome in its place, before the first navigation. When the version cannot be read,
    // navigation goes on without an override, and a visible browser is not asked at all.
    const struct {
        bool headless;
        bool versionFails;
        std::vector<std::string> methods; // after the two navigations
        std::string agent;                // given to the page
    } cases[] = {
        {true,
         false,
         {"Browser.getVersion", "Emulation.setUserAgentOverride", "Page.navigate", "Page.navigate"},
         "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.6099.71 Safari/537.36"},
        {true, true, {"Browser.getVersion", "Page.navigate", "Page.navigate"}, ""},
        {false, false, {"Page.navigate", "Page.navigate"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headless ? (c.versionFails ? "hidden, no version" : "hidden") : "visible");
        FakeDevTools dev;
        // Only the last target is a page with a socket.
        dev.targetList =
            json::array({{{"type", "service_worker"}, {"webSocketDebuggerUrl", dev.peer->wsUrl("/devtools/sw")}},
                         {{"type", "page"}},
                         {{"type", "page"}, {"webSocketDebuggerUrl", dev.peer->wsUrl("/devtools/page/P1")}}})
                .dump();
        // Stays empty when no override is sent, which is what the last two rows expect.
        std::string agent;
        dev.respond = [&](WsTestPeer::Conn& conn, const json& req) {
            json r = {{"id", req["id"]}, {"result", json::object()}};
            if (req["method"] == "Browser.getVersion") {
                if (c.versionFails)
                    r = {{"id", req["id"]}, {"error", {{"message", "not here"}}}};
                else
                    r["result"]["userAgent"] = headless;
            }
            if (req["method"] == "Emulation.setUserAgentOverride")
                agent = req["params"].value("userAgent", "");
            conn.sendText(r.dump());
        };
        FakeBrowser fake(dev.port() + "\n/devtools/browser/b");
        dev.quitFile = fake.quit;
        TempDir profiles; // outlives the browser, which writes into its profile
        cdp::Browser b(waits);
        std::string error;
        ASSERT_TRUE(b.launch(profiles / "p", c.headless, "about:blank", error)) << error;
        ASSERT_TRUE(b.navigate("https://one.example/", error)) << error;
        ASSERT_TRUE(b.navigate("https://two.example/", error)) << error;
        EXPECT_EQ(dev.methods(), c.methods);
        EXPECT_EQ(agent, c.agent);
        std::lock_guard<std::mutex> lock(dev.m);
        EXPECT_EQ(dev.paths, (std::vector<std::string>{"/devtools/browser/b", "/devtools/page/P1"}));
        // Two navigations cause one fetch and one page connection, so the second navigation has to
        // reuse what the first one set up.
        EXPECT_EQ(dev.listFetches, 1);
        EXPECT_EQ(dev.requests.back()["params"], (json{{"url", "https://two.example/"}}));
    }
}

TEST_F(ShortWaits, NoPageTarget)
{
    FakeDevTools dev;
    // The first target has a socket but is not a page, and the second is a page without a socket,
    // so neither will do.
    dev.targetList = R"([{"type":"background_page","webSocketDebuggerUrl":"ws://127.0.0.1:1/x"},{"type":"page"}])";
    FakeBrowser fake(dev.port() + "\n/devtools/browser/b");
    dev.quitFile = fake.quit;
    TempDir profiles; // outlives the browser, which writes into its profile
    cdp::Browser b(waits);
    std::string error, result = "untouched";
    ASSERT_TRUE(b.launch(profiles / "p", true, "about:blank", error)) << error;
    EXPECT_FALSE(b.navigate("https://one.example/", error));
    EXPECT_EQ(error, "No browser page available");
    EXPECT_FALSE(b.evaluate("1", result, error));
    EXPECT_EQ(error, "No browser page available");
    EXPECT_EQ(result, "untouched");
    EXPECT_FALSE(b.waitLoaded(0));
    {
        std::lock_guard<std::mutex> lock(dev.m);
        // navigate and evaluate each used their three tries, which makes six fetches; waitLoaded
        // with no time to wait added none.
        EXPECT_EQ(dev.listFetches, 2 * waits.pageListTries); // each operation looks again
    }
    // A page that appears later is found by the next operation.
    {
        std::lock_guard<std::mutex> lock(dev.m);
        // Changed under the lock because the HTTP handler reads it on a connection's thread.
        dev.targetList =
            json::array({{{"type", "page"}, {"webSocketDebuggerUrl", dev.peer->wsUrl("/devtools/page/late")}}}).dump();
    }
    EXPECT_TRUE(b.navigate("https://one.example/", error)) << error;
}

// A peer that keeps sending gets no more of a call than its reply time-out.
TEST_F(ShortWaits, CallsEndAtTheirDeadlineWhateverKeepsComing)
{
    const struct {
        const char* name;
        std::function<void(WsTestPeer::Conn&)> flood; // about 2 s of it
    } floods[] = {
        {"events",
         [](WsTestPeer::Conn& c) {
             // idle both paces the flood and ends it early once the client hangs up: 200 rounds of
             // 10 ms make 2 s.
             for (int i = 0; i < 200 && c.idle(10); ++i)
                 c.sendText(R"({"method":"Network.dataReceived","params":{}})");
         }},
        {"pings",
         [](WsTestPeer::Conn& c) {
             // A ping is not a message, so a deadline checked only between whole messages would
             // not be noticed here.
             for (int i = 0; i < 200 && c.idle(10); ++i)
                 c.sendFrame(WsTestPeer::kPing, "p");
         }},
        {"an event a byte at a time",
         [](WsTestPeer::Conn& c) {
             const std::string event = R"({"method":"Network.dataReceived","params":{}})";
             // The bytes 0x81 and the length make one final, unmasked text frame. The event has 45
             // characters, so 47 bytes go out 50 ms apart and the frame takes about 2.3 s to
             // complete, though each single read soon gets something.
             for (char ch : std::string("\x81") + static_cast<char>(event.size()) + event) {
                 c.sendRaw(std::string(1, ch));
                 if (!c.idle(50))
                     return;
             }
         }},
    };
    for (const auto& f : floods) {
        SCOPED_TRACE(f.name);
        FakeDevTools dev;
        dev.targetList =
            json::array({{{"type", "page"}, {"webSocketDebuggerUrl", dev.peer->wsUrl("/devtools/page/P")}}}).dump();
        dev.respond = [&](WsTestPeer::Conn& c, const json& req) {
            // Only the two calls that are timed meet the flood; other requests are answered at
            // once.
            if (req["method"] == "Storage.getCookies" || req["method"] == "Page.navigate")
                f.flood(c);
            c.sendText(json{{"id", req["id"]}, {"result", json::object()}}.dump());
        };
        FakeBrowser fake(dev.port() + "\n/devtools/browser/b");
        dev.quitFile = fake.quit;
        TempDir profiles; // outlives the browser, which writes into its profile
        cdp::Browser b(waits);
        std::string error;
        // Started visible, so that no version request goes ahead of Page.navigate and adds its own
        // time.
        ASSERT_TRUE(b.launch(profiles / "p", false, "about:blank", error)) << error;
        std::vector<cdp::Cookie> cookies;
        auto t0 = Clock::now();
        EXPECT_FALSE(b.getCookies(cookies, error));
        // The bound is four times the 300 ms time-out but well under the 2 s flood, so a call that
        // sits the flood out fails.
        EXPECT_LT(msSince(t0), 1200);
        t0 = Clock::now();
        EXPECT_FALSE(b.navigate("https://one.example/", error));
        EXPECT_LT(msSince(t0), 1200);
    }
}

// The page look-up gives up at its own deadline however the endpoint fails to answer.
TEST_F(ShortWaits, PageLookUpHasOneDeadline)
{
    // Fifty tries with pauses of 20 ms would take 1 s in pauses alone, so the 600 ms limit and not
    // the count has to end the look-up.
    waits.pageListTries = 50;
    waits.pageListTimeoutMs = 600;
    const struct {
        const char* name;
        bool silent;
        int dripMs;
    } endpoints[] = {
        {"accepts and never answers", true, 0},
        {"answers a byte every 50 ms", false, 50},
    };
    for (const auto& e : endpoints) {
        SCOPED_TRACE(e.name);
        FakeDevTools dev;
        FakeBrowser fake(dev.port() + "\n/devtools/browser/b");
        dev.quitFile = fake.quit;
        TempDir profiles; // outlives the browser, which writes into its profile
        cdp::Browser b(waits);
        std::string error;
        ASSERT_TRUE(b.launch(profiles / "p", false, "about:blank", error)) << error;
        // Set only after the launch, because the drip would slow the browser's WebSocket handshake
        // too.
        dev.peer->httpSilent = e.silent;
        dev.peer->replyDripMs = e.dripMs;
        const auto t0 = Clock::now();
        EXPECT_FALSE(b.navigate("https://one.example/", error));
        EXPECT_EQ(error, "No browser page available");
        // The lower bound shows that the look-up used its time instead of giving up at the first
        // try. The upper one rules out waiting for the whole dripped reply, which at about 90
        // bytes and 50 ms each takes some 4.5 s.
        EXPECT_GE(msSince(t0), 550);
        EXPECT_LT(msSince(t0), 2000);
    }
}

TEST(CookieExportTest, NetscapeLines)
{
    const auto cookie = [](std::string name, std::string value, std::string domain, std::string path, double expires,
                           bool secure, bool httpOnly) {
        cdp::Cookie c;
        c.name = name;
        c.value = value;
        c.domain = domain;
        c.path = path;
        c.expires = expires;
        c.secure = secure;
        c.httpOnly = httpOnly;
        return c;
    };
    const std::vector<cdp::Cookie> list = {
        cookie("c_user", "42", ".facebook.com", "/", 1893456000.9, true, false),
        cookie("xs", "a:b", "www.facebook.com", "", -1, true, true),
        cookie("e", "", "facebook.com", "/x", 0, false, false),
        cookie("other", "1", ".notfacebook.com", "/", 5, false, false), // a plain suffix test
        cookie("caps", "1", ".FACEBOOK.com", "/", 5, false, false),
        cookie("far", "1", ".example.org", "/", 1e300, false, false),
    };
    // The heading line is written even when there are no cookies.
    EXPECT_EQ(cdp::toNetscape({}, "facebook.com"), "# Netscape HTTP Cookie File\n");
    // The domain test is a plain, case-sensitive match at the end, so ".notfacebook.com" is kept
    // and ".FACEBOOK.com" is not. In the lines, 1893456000.9 is cut to 1893456000, an expiry of -1
    // becomes 0 and an empty path becomes "/". The second column is TRUE where the domain starts
    // with a dot, and an HttpOnly cookie gets its prefix before the domain.
    EXPECT_EQ(cdp::toNetscape(list, "facebook.com"), "# Netscape HTTP Cookie File\n"
                                                     ".facebook.com\tTRUE\t/\tTRUE\t1893456000\tc_user\t42\n"
                                                     "#HttpOnly_www.facebook.com\tFALSE\t/\tTRUE\t0\txs\ta:b\n"
                                                     "facebook.com\tFALSE\t/x\tFALSE\t0\te\t\n"
                                                     ".notfacebook.com\tTRUE\t/\tFALSE\t5\tother\t1\n");
    // An empty filter keeps every cookie, including the one in capitals that the filter above left
    // out.
    const std::string all = cdp::toNetscape(list, "");
    EXPECT_NE(all.find(".FACEBOOK.com\t"), std::string::npos);
    // 1e300 does not fit in 64 bits, and converting such a double to an integer is undefined in
    // C++, so the largest value is expected instead.
    EXPECT_NE(all.find(".example.org\tTRUE\t/\tFALSE\t9223372036854775807\tfar\t1\n"), std::string::npos);
    // The filter has to match up to the end of the domain; sharing "book.com" in the middle is not
    // enough.
    EXPECT_EQ(cdp::toNetscape(list, "book.com.au"), "# Netscape HTTP Cookie File\n");
}
