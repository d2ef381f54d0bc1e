// An in-process HTTP server on 127.0.0.1 with a port of its own, for tests that need a web peer.
#pragma once
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

class TestServer {
public:
    TestServer();
    ~TestServer(); // stops the server and joins its thread
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Add routes before start().
    httplib::Server& server() { return server_; }
    void start();
    int port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by `path`.
    std::string url(const std::string& path = "/") const;

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};
