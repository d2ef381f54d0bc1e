// The WebSocket client against a small WebSocket server of the test's own on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "Http.h"
#include "WsTestPeer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time comes from the steady clock, so a change of the wall clock cannot upset the bounds
// tested below. The cast truncates: 299.9 ms counts as 299, one reason the lower bounds sit a
// little under the time-outs they check.
long msSince(Clock::time_point t)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// What a peer's scripts saw, read by the test once the peer is gone.
struct Seen {
    // Guards the fields while peer scripts, which run outside the test's thread, may still be
    // recording. A test that has destroyed its peer reads them without the lock; one that reads
    // while the peer lives must take it.
    std::mutex m;
    std::vector<std::string> requests;
    std::vector<int> closeStatus;
    std::vector<std::string> messages;
    // Only ever and-ed, so one connection with an unmasked frame turns it false for good. It also
    // stays true when nothing was recorded, so check the number of requests before trusting it.
    bool allMasked = true;
    // Scripts call this last, after their reading loop or wait has ended, because the close status
    // is known only once the client's closing frame has come in.
    void record(WsTestPeer::Conn& c)
    {
        std::lock_guard<std::mutex> lock(m);
        requests.push_back(c.request());
        closeStatus.push_back(c.closeStatus());
        allMasked = allMasked && c.allMasked();
    }
};

// The header of a server frame (final, unmasked) announcing `len` bytes in the 64-bit form.
std::string longHeader(int opcode, uint64_t len)
{
    // 0x80 marks the frame as final. A second byte of 127 says that the length follows in eight
    // bytes; its top bit, the mask flag, stays clear as it must in a frame from a server.
    std::string h = {static_cast<char>(0x80 | opcode), static_cast<char>(127)};
    // Most significant byte first, as the protocol wants it: 64 MiB and one byte is 0x4000001 and
    // goes out as 00 00 00 00 04 00 00 01.
    for (int shift = 56; shift >= 0; shift -= 8)
        h += static_cast<char>((len >> shift) & 0xff);
    return h;
}

// "110: Connection timed out": the system's number for the failure and its words, which are the
// same on every system.
std::string numbered(std::errc e, const std::string& words)
{
    return std::to_string(static_cast<int>(e)) + ": " + words;
}

const std::string kTimedOut =
    "WebSocket receive failed (" + numbered(std::errc::timed_out, "Connection timed out") + ")";
const std::string kTooLarge =
    "WebSocket receive failed (" + numbered(std::errc::message_size, "Message too long") + ")";
const std::string kGone =
    "WebSocket receive failed (" + numbered(std::errc::connection_reset, "Connection reset by peer") + ")";

} // namespace

TEST(WebSocketTest, FailsUntilConnectedAndAfterClose)
{
    // The script keeps the connection open until the client ends it, so the failures checked after
    // close() come from the client's own state and not from a peer that hung up.
    auto peer = std::make_unique<WsTestPeer>([](WsTestPeer::Conn& c) { c.waitForEnd(); });
    http::WebSocket ws;
    std::string error, message;
    EXPECT_FALSE(ws.send("x", error));
    EXPECT_EQ(error, "WebSocket not connected");
    // Cleared so that the next comparison cannot pass on the text left by the previous call.
    error.clear();
    EXPECT_FALSE(ws.receive(message, 100, error));
    EXPECT_EQ(error, "WebSocket not connected");
    ws.close(); // nothing to close

    ASSERT_TRUE(ws.connect(peer->wsUrl("/x"), error)) << error;
    ws.close();
    ws.close();
    error.clear();
    EXPECT_FALSE(ws.send("x", error));
    EXPECT_EQ(error, "WebSocket not connected");
}

TEST(WebSocketTest, HandshakeAndMessagesBothWays)
{
    Seen seen;
    // The script writes to seen through a reference, so seen is declared before the peer and
    // outlives it. The loop ends when no further message can be read, and only then is the
    // connection recorded.
    auto peer = std::make_unique<WsTestPeer>([&](WsTestPeer::Conn& c) {
        std::string m;
        while (c.readMessage(m))
            c.sendText("echo:" + m);
        seen.record(c);
    });
    http::WebSocket ws;
    std::string error;
    ASSERT_TRUE(ws.connect(peer->wsUrl("/devtools/browser/abc?q=1"), error)) << error;
    // Lengths on each side of the frame header's 7-bit and 16-bit forms; text beyond ASCII.
    const std::vector<std::string> texts = {"",
                                            "hello",
                                            std::string(125, 'a'),
                                            std::string(126, 'b'),
                                            std::string(65535, 'c'),
                                            std::string(200000, 'd'),
                                            "Grüße, 東京"};
    // 125 is the longest 7-bit length and 126 the first 16-bit one; 65535 is the longest 16-bit
    // length and 200000 needs the 64-bit form. The echo adds five bytes, so the replies cross the
    // limits too: 125 comes back as 130 in the 16-bit form, 65535 as 65540 in the 64-bit form.
    for (const std::string& t : texts) {
        ASSERT_TRUE(ws.send(t, error)) << error;
        std::string reply;
        ASSERT_TRUE(ws.receive(reply, 5000, error)) << error;
        EXPECT_EQ(reply, "echo:" + t);
    }
    ws.close();
    // Destroying the peer finishes its script, so record() has run before seen is read without its
    // lock. Closing the client first is what lets the script's loop end.
    peer.reset();

    ASSERT_EQ(seen.requests.size(), 1u);
    const std::string& req = seen.requests[0];
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(req.rfind("GET /devtools/browser/abc?q=1 HTTP/1.1\r\n", 0), 0u) << req;
    EXPECT_NE(req.find("\r\nHost: 127.0.0.1:"), std::string::npos);
    EXPECT_NE(req.find("\r\nUser-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
                       "Gecko) Chrome/120.0.0.0 Safari/537.36\r\n"),
              std::string::npos);
    EXPECT_NE(req.find("\r\nSec-WebSocket-Version: 13\r\n"), std::string::npos);
    // The browser refuses a handshake with an Origin it was not told to allow.
    EXPECT_EQ(req.find("Origin"), std::string::npos);
    EXPECT_TRUE(seen.allMasked);
    EXPECT_EQ(seen.closeStatus[0], 1000);
}

// The ping stands between two parts of one message, and the test calls nothing but receive()
// meanwhile, so the pong has to be sent from inside that call without disturbing the parts already
// joined. The result is 40000 + 40000 + 3 = 80003 bytes.
TEST(WebSocketTest, JoinsFragmentsAndAnswersPingsBetweenThem)
{
    std::string pong;
    const std::string a(40000, 'a'), b(40000, 'b');
    auto peer = std::make_unique<WsTestPeer>([&](WsTestPeer::Conn& c) {
        c.sendFrame(WsTestPeer::kText, a, false);
        c.sendFrame(WsTestPeer::kPing, "are you there");
        c.sendFrame(WsTestPeer::kContinuation, b, false);
        c.sendFrame(WsTestPeer::kContinuation, "end", true);
        int op = 0;
        std::string payload;
        if (c.readFrame(op, payload) && op == WsTestPeer::kPong)
            pong = payload;
        // The length is given because the payload holds zero bytes; built from the literal alone,
        // the string would be empty.
        c.sendFrame(WsTestPeer::kBinary, std::string("\0\x01\xff\0z", 5));
        c.waitForEnd();
    });
    http::WebSocket ws;
    std::string error, message;
    ASSERT_TRUE(ws.connect(peer->wsUrl(), error)) << error;
    ASSERT_TRUE(ws.receive(message, 5000, error)) << error;
    EXPECT_EQ(message, a + b + "end");
    ASSERT_TRUE(ws.receive(message, 5000, error)) << error;
    EXPECT_EQ(message, std::string("\0\x01\xff\0z", 5));
    ws.close();
    // The script writes pong without a lock, so the peer must be gone before the test reads it.
    peer.reset();
    EXPECT_EQ(pong, "are you there");
}

TEST(WebSocketTest, TimeOutLeavesTheConnectionUsable)
{
    auto peer = std::make_unique<WsTestPeer>([](WsTestPeer::Conn& c) {
        if (!c.idle(400))
            return;
        c.sendText("late");
        c.sendFrame(WsTestPeer::kText, "first-", false);
        if (!c.idle(400))
            return;
        c.sendFrame(WsTestPeer::kContinuation, "second", true);
        c.waitForEnd();
    });
    http::WebSocket ws;
    std::string error, message;
    ASSERT_TRUE(ws.connect(peer->wsUrl(), error)) << error;

    const auto t0 = Clock::now();
    EXPECT_FALSE(ws.receive(message, 150, error));
    EXPECT_EQ(error, kTimedOut);
    EXPECT_GE(msSince(t0), 140);
    EXPECT_LT(msSince(t0), 380);
    ASSERT_TRUE(ws.receive(message, 5000, error)) << error;
    EXPECT_EQ(message, "late");

    // A time-out between two parts: the parts so far come back, and the message is still whole later.
    EXPECT_FALSE(ws.receive(message, 150, error));
    EXPECT_EQ(error, kTimedOut);
    EXPECT_EQ(message, "first-");
    ASSERT_TRUE(ws.receive(message, 5000, error)) << error;
    EXPECT_EQ(message, "first-second");
}

TEST(WebSocketTest, ClosedByThePeer)
{
    Seen seen;
    auto peer = std::make_unique<WsTestPeer>([&](WsTestPeer::Conn& c) {
        // The two bytes are the status code, high byte first: 0x03e8 is 1000, a normal closure.
        c.sendFrame(WsTestPeer::kClose, std::string("\x03\xe8", 2));
        c.waitForEnd();
        seen.record(c);
    });
    http::WebSocket ws;
    std::string error, message;
    ASSERT_TRUE(ws.connect(peer->wsUrl(), error)) << error;
    EXPECT_FALSE(ws.receive(message, 5000, error));
    EXPECT_EQ(error, "WebSocket closed by peer");
    error.clear();
    // The closed state is remembered: a second receive gives the same answer although the peer
    // sends no second closing frame.
    EXPECT_FALSE(ws.receive(message, 5000, error));
    EXPECT_EQ(error, "WebSocket closed by peer");
    const auto t0 = Clock::now();
    ws.close(); // answers the peer's closing frame without waiting for another
    EXPECT_LT(msSince(t0), 1000);
    peer.reset();
    ASSERT_EQ(seen.closeStatus.size(), 1u);
    EXPECT_EQ(seen.closeStatus[0], 1000);
}

// The lower bound shows that close() does wait for the peer's closing frame, the upper one that it
// gives up near closeWaitMs instead of sitting out the peer's 10 s.
TEST(WebSocketTest, CloseIsBoundedWhenThePeerNeverAnswers)
{
    http::WebSocketSettings settings;
    settings.closeWaitMs = 300;
    auto peer = std::make_unique<WsTestPeer>([](WsTestPeer::Conn& c) { c.idle(10000); });
    http::WebSocket ws(settings);
    std::string error;
    ASSERT_TRUE(ws.connect(peer->wsUrl(), error)) << error;
    const auto t0 = Clock::now();
    ws.close();
    EXPECT_GE(msSince(t0), 250);
    EXPECT_LT(msSince(t0), 2000);
}

TEST(WebSocketTest, ConnectAgainClosesTheFirstConnection)
{
    Seen seen;
    auto peer = std::make_unique<WsTestPeer>([&](WsTestPeer::Conn& c) {
        std::string m;
        // Each reply is the path of the connection that carried the question, so "/two" proves
        // that the message went over the new connection.
        while (c.readMessage(m))
            c.sendText(c.path());
        seen.record(c);
    });
    http::WebSocket ws;
    std::string error, message;
    ASSERT_TRUE(ws.connect(peer->wsUrl("/one"), error)) << error;
    ASSERT_TRUE(ws.connect(peer->wsUrl("/two"), error)) << error;
    ASSERT_TRUE(ws.send("which", error)) << error;
    ASSERT_TRUE(ws.receive(message, 5000, error)) << error;
    EXPECT_EQ(message, "/two");
    {
        // The peer is still running and the second script will call record() later, so the lock is
        // needed here. The braces release it before ws.close(), which lets that script finish.
        std::lock_guard<std::mutex> lock(seen.m);
        ASSERT_EQ(seen.closeStatus.size(), 1u); // the first one ended before the second began
        EXPECT_EQ(seen.closeStatus[0], 1000);
    }
    ws.close();
}

TEST(WebSocketTest, HandshakeFailures)
{
    WsTestPeer refusing([](WsTestPeer::Conn&) {});
    refusing.handshakeStatus = 404;
    WsTestPeer wrongAccept([](WsTestPeer::Conn&) {});
    wrongAccept.wrongAccept = true;
    int closedPort = 0;
    {
        WsTestPeer gone([](WsTestPeer::Conn&) {});
        closedPort = gone.port();
    }
    const std::string closedUrl = "ws://127.0.0.1:" + std::to_string(closedPort) + "/";
    const struct {
        std::string url;
        std::string error;
    } cases[] = {
        {refusing.wsUrl("/json/nothing"), "WebSocket handshake failed (HTTP 404)"},
        {wrongAccept.wsUrl(), "WebSocket upgrade failed (the reply does not accept this handshake)"},
        {closedUrl, "Could not connect (error " + numbered(std::errc::connection_refused, "Connection refused") + ")"},
        // No TLS, and never a peer off this machine.
        {"wss://127.0.0.1:9222/x", "Invalid URL: https://127.0.0.1:9222/x"},
        {"ws://192.0.2.1:9222/x", "Invalid URL: http://192.0.2.1:9222/x"},
        {"ws://127.0.0.1:99999/x", "Invalid URL: http://127.0.0.1:99999/x"},
        {"WS://127.0.0.1:9222/x", "Invalid URL: WS://127.0.0.1:9222/x"},
        {"ws://127.0.0.1:9222/x HTTP/1.1\r\nOrigin: evil",
         "Invalid URL: http://127.0.0.1:9222/x HTTP/1.1\r\nOrigin: evil"},
    };
    for (const auto& c : cases) {
        http::WebSocket ws;
        std::string error;
        EXPECT_FALSE(ws.connect(c.url, error)) << c.url;
        EXPECT_EQ(error, c.error) << c.url;
        EXPECT_FALSE(ws.send("x", error));
        EXPECT_EQ(error, "WebSocket not connected") << c.url;
    }
}

TEST(WebSocketTest, BrokenPeerGivesErrorsNotSignals)
{
    // A peer that hangs up at once: sends fail with an errno instead of raising SIGPIPE.
    WsTestPeer hangsUp([](WsTestPeer::Conn&) {});
    http::WebSocket ws;
    std::string error, message;
    ASSERT_TRUE(ws.connect(hangsUp.wsUrl(), error)) << error;
    EXPECT_FALSE(ws.receive(message, 5000, error));
    EXPECT_EQ(error, kGone);
    bool failed = false;
    for (int i = 0; i < 50 && !failed; ++i)
        failed = !ws.send(std::string(10000, 'x'), error);
    EXPECT_TRUE(failed);
    EXPECT_TRUE(error == "WebSocket send failed (" + numbered(std::errc::broken_pipe, "Broken pipe") + ")" ||
                error ==
                    "WebSocket send failed (" + numbered(std::errc::connection_reset, "Connection reset by peer") + ")")
        << error;

    // A masked frame from a server breaks the protocol; the stream is not read any further.
    WsTestPeer masks([](WsTestPeer::Conn& c) {
        c.sendRaw(std::string("\x81\x82\x01\x02\x03\x04\x60\x60", 8));
        c.waitForEnd();
    });
    ASSERT_TRUE(ws.connect(masks.wsUrl(), error)) << error;
    EXPECT_FALSE(ws.receive(message, 5000, error));
    EXPECT_EQ(error, "WebSocket receive failed (" + numbered(std::errc::protocol_error, "Protocol error") + ")");
    EXPECT_FALSE(ws.receive(message, 5000, error));
    ws.close();
}

TEST(WebSocketTest, OneDeadlineForTheWholeReceive)
{
    // Each peer keeps something coming for about 2 s, then completes a message.
    const std::string drip(40, 'd');
    const struct {
        const char* name;
        std::function<void(WsTestPeer::Conn&)> feed;
        std::string message; // what a later receive gets
    } cases[] = {
        {"a byte every 50 ms",
         [&](WsTestPeer::Conn& c) {
             // 42 bytes, two of header and 40 of payload, take about 2.1 s. If every byte
             // restarted the 300 ms wait, the first receive would never time out.
             for (char ch : std::string("\x81") + static_cast<char>(drip.size()) + drip) {
                 c.sendRaw(std::string(1, ch));
                 if (!c.idle(50))
                     return;
             }
         },
         drip},
        {"a part every 50 ms",
         [](WsTestPeer::Conn& c) {
             c.sendFrame(WsTestPeer::kText, "p", false);
             // The opening part and 40 more make the 41 letters expected, followed by the "!" that
             // completes the message.
             for (int i = 0; i < 40 && c.idle(50); ++i)
                 c.sendFrame(WsTestPeer::kContinuation, "p", false);
             c.sendFrame(WsTestPeer::kContinuation, "!", true);
         },
         std::string(41, 'p') + "!"},
        {"a ping every 10 ms",
         [](WsTestPeer::Conn& c) {
             // Pings are handled inside receive() and complete no message, so 200 of them must not
             // extend its deadline.
             for (int i = 0; i < 200 && c.idle(10); ++i)
                 c.sendFrame(WsTestPeer::kPing, "ping");
             c.sendText("after the pings");
         },
         "after the pings"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto peer = std::make_unique<WsTestPeer>([&](WsTestPeer::Conn& c) {
            k.feed(c);
            c.waitForEnd();
        });
        http::WebSocket ws;
        std::string error, message;
        ASSERT_TRUE(ws.connect(peer->wsUrl(), error)) << error;
        const auto t0 = Clock::now();
        EXPECT_FALSE(ws.receive(message, 300, error));
        EXPECT_EQ(error, kTimedOut);
        EXPECT_GE(msSince(t0), 280);
        // Well under the 2 s of feeding, so a receive that waited for the whole message fails
        // here.
        EXPECT_LT(msSince(t0), 1200);
        // What had come of a frame cut off at the deadline is kept: the connection goes on.
        ASSERT_TRUE(ws.receive(message, 10000, error)) << error;
        EXPECT_EQ(message, k.message);
        ws.close();
    }
}

TEST(WebSocketTest, HandshakeReplyHasOneDeadline)
{
    http::WebSocketSettings settings;
    settings.handshakeTimeoutMs = 300;
    // A reply that comes a byte every 50 ms: each byte is in time, the whole is not.
    WsTestPeer slow([](WsTestPeer::Conn& c) { c.waitForEnd(); });
    slow.replyDripMs = 50;
    http::WebSocket ws(settings);
    std::string error;
    const auto t0 = Clock::now();
    EXPECT_FALSE(ws.connect(slow.wsUrl(), error));
    EXPECT_EQ(error, "No response (error " + numbered(std::errc::timed_out, "Connection timed out") + ")");
    EXPECT_LT(msSince(t0), 1500);
}

TEST(WebSocketTest, OversizeMessagesEndTheConnection)
{
    // Headers announcing more than the 64 MiB limit are refused as they arrive, before the payload.
    const struct {
        const char* name;
        std::string header;
    } announced[] = {
        {"2^62 bytes", longHeader(WsTestPeer::kBinary, uint64_t(1) << 62)},
        {"64 MiB and one byte", longHeader(WsTestPeer::kText, (uint64_t(64) << 20) + 1)},
    };
    for (const auto& a : announced) {
        SCOPED_TRACE(a.name);
        auto peer = std::make_unique<WsTestPeer>([&](WsTestPeer::Conn& c) {
            c.sendRaw(a.header + "only a little of it");
            c.waitForEnd();
        });
        http::WebSocket ws;
        std::string error, message;
        ASSERT_TRUE(ws.connect(peer->wsUrl(), error)) << error;
        const auto t0 = Clock::now();
        EXPECT_FALSE(ws.receive(message, 5000, error));
        EXPECT_EQ(error, kTooLarge);
        // Far below the 5000 ms time-out: the length in the header alone decides, as the announced
        // payload never comes.
        EXPECT_LT(msSince(t0), 2000);
        EXPECT_FALSE(ws.receive(message, 5000, error));
        EXPECT_EQ(error, kGone); // dropped
    }

    // Parts count together: a message may reach the limit, never pass it.
    http::WebSocketSettings limit;
    limit.maxMessageBytes = 100000;
    const std::string part(10000, 'x');
    auto peer = std::make_unique<WsTestPeer>([&](WsTestPeer::Conn& c) {
        // Ten parts of 10000 bytes reach the limit of 100000 exactly and are accepted. In the
        // endless message that follows, the eleventh part would make 110000 and is refused.
        for (int i = 0; i < 10; ++i)
            c.sendFrame(i == 0 ? WsTestPeer::kText : WsTestPeer::kContinuation, part, i == 9);
        // Then parts that never end.
        c.sendFrame(WsTestPeer::kText, part, false);
        // The short pause paces the parts, and the loop ends once idle() returns false.
        while (c.idle(1))
            c.sendFrame(WsTestPeer::kContinuation, part, false);
    });
    http::WebSocket ws(limit);
    std::string error, message;
    ASSERT_TRUE(ws.connect(peer->wsUrl(), error)) << error;
    ASSERT_TRUE(ws.receive(message, 5000, error)) << error;
    EXPECT_EQ(message.size(), 100000u);
    EXPECT_FALSE(ws.receive(message, 5000, error));
    EXPECT_EQ(error, kTooLarge);
    EXPECT_EQ(message.size(), 100000u); // the parts that fitted
    EXPECT_FALSE(ws.receive(message, 5000, error));
    EXPECT_EQ(error, kGone);
}

// What had arrived behind a refused message is never read as frames: the stream ends there,
// however much of it is still waiting in the socket.
TEST(WebSocketTest, NothingIsReadBehindARefusedMessage)
{
    // 100000 frames of seven bytes, each a valid "hello" message if it were ever read as one, so a
    // client that read on would return text instead of an error.
    std::string behind;
    for (int i = 0; i < 100000; ++i)
        behind += "\x81\x05hello";
    // Shared between the script and the test, hence atomic, and declared before the peer so that
    // it outlives the script.
    std::atomic<bool> sent{false};
    auto peer = std::make_unique<WsTestPeer>([&](WsTestPeer::Conn& c) {
        c.sendRaw(longHeader(WsTestPeer::kText, (uint64_t(64) << 20) + 1) + behind);
        sent = true;
        c.waitForEnd();
    });
    http::WebSocket ws;
    std::string error, message;
    ASSERT_TRUE(ws.connect(peer->wsUrl(), error)) << error;
    const auto t0 = Clock::now();
    // Waits until the script has handed everything over, so that the data behind the refused
    // header is already on its way when receive() starts. The 10 s cap makes a stuck peer fail the
    // test instead of hanging it.
    while (!sent && msSince(t0) < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(sent);
    EXPECT_FALSE(ws.receive(message, 5000, error));
    EXPECT_EQ(error, kTooLarge);
    // Repeated, because each further call must give the same error and not resume with the waiting
    // bytes.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(ws.receive(message, 5000, error)) << message;
        EXPECT_EQ(error, kGone);
    }
}

TEST(WebSocketTest, SendIsBoundedAndAFailedSendEndsTheConnection)
{
    // A peer that never reads: the socket buffers fill, and the send gives up at its time-out.
    auto peer = std::make_unique<WsTestPeer>([](WsTestPeer::Conn& c) { c.idle(20000); });
    http::WebSocket ws;
    std::string error, message;
    ASSERT_TRUE(ws.connect(peer->wsUrl(), error)) << error;
    const auto t0 = Clock::now();
    EXPECT_FALSE(ws.send(std::string(16 << 20, 'x'), error, 300));
    EXPECT_EQ(error, "WebSocket send failed (" + numbered(std::errc::timed_out, "Connection timed out") + ")");
    EXPECT_LT(msSince(t0), 5000); // masking the frame comes first
    // The frame was cut short, so nothing more can follow it.
    EXPECT_FALSE(ws.send("x", error));
    EXPECT_EQ(error, "WebSocket send failed (" + numbered(std::errc::broken_pipe, "Broken pipe") + ")");
    ws.close();
}
