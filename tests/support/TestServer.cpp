#include "TestServer.h"

TestServer::TestServer() = default;

TestServer::~TestServer()
{
    server_.stop();
    if (thread_.joinable())
        thread_.join();
}

void TestServer::start()
{
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The socket already listens, so requests made before the thread runs simply wait.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
}

std::string TestServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}
