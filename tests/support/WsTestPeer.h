// A WebSocket server on 127.0.0.1 with a port of its own: the far end of the program's WebSocket
// client and, with its plain HTTP handler, a stand-in for a browser's debugging endpoint. Each
// connection runs the script on a thread of its own and ends when the script returns.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSockets.h"

class WsTestPeer {
public:
    enum Opcode { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

    // One accepted WebSocket connection, as its script sees it.
    class Conn {
    public:
        explicit Conn(TestSocket fd) : fd_(fd) {}
        const std::string& path() const { return path_; }
        const std::string& request() const { return request_; } // the handshake request as sent

        // The next frame from the client, unmasked. False at the end of the connection.
        bool readFrame(int& opcode, std::string& payload, bool* fin = nullptr);
        // The next text or binary message; false at the end of the connection or on a closing
        // frame, whose status then is in closeStatus().
        bool readMessage(std::string& message);
        void sendFrame(int opcode, const std::string& payload, bool fin = true);
        void sendText(const std::string& text) { sendFrame(kText, text); }
        void sendRaw(const std::string& bytes);
        // Reads and drops frames until the client closes (its closing frame or the connection's end).
        void waitForEnd();
        // Waits up to `ms`; false when the connection ended meanwhile.
        bool idle(int ms);
        int closeStatus() const { return closeStatus_; }
        // True while every frame the client sent was masked, as a client must.
        bool allMasked() const { return allMasked_; }

    private:
        friend class WsTestPeer;
        bool fill();
        TestSocket fd_;
        std::string in_;
        std::string path_;
        std::string request_;
        int closeStatus_ = 0;
        bool allMasked_ = true;
    };

    using Script = std::function<void(Conn&)>;
    // Answers a plain GET (no upgrade): sets the status (200 unless changed) and returns the body.
    using HttpHandler = std::function<std::string(const std::string& path, int& status)>;

    explicit WsTestPeer(Script script, HttpHandler http = nullptr);
    ~WsTestPeer(); // ends every connection and joins its thread
    WsTestPeer(const WsTestPeer&) = delete;
    WsTestPeer& operator=(const WsTestPeer&) = delete;

    int port() const { return port_; }
    std::string wsUrl(const std::string& path = "/") const;

    // The handshake reply: a status other than 101 refuses the upgrade with that status.
    int handshakeStatus = 101;
    bool wrongAccept = false;
    // A plain GET is read and never answered (until the client hangs up).
    bool httpSilent = false;
    // The reply to a plain GET or a handshake goes out one byte at a time, this many
    // milliseconds apart.
    int replyDripMs = 0;

private:
    void acceptLoop();
    void serve(TestSocket fd);
    void talk(Conn& c);
    bool reply(Conn& c, const std::string& bytes);

    Script script_;
    HttpHandler http_;
    TestSocket listenFd_ = kNoTestSocket;
    int port_ = 0;
    bool stopping_ = false;
    std::mutex mutex_;
    std::vector<TestSocket> fds_;
    std::vector<std::thread> threads_;
    std::thread acceptThread_;
};
