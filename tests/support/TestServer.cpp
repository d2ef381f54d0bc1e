#include "TestServer.h"

#include <chrono>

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
    // stop() does nothing to a server whose loop has not begun, which would then never end.
    for (int i = 0; i < 5000 && port_ > 0 && !server_.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string TestServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}
