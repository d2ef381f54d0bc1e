/*
 * Serves a few fixed pages from a local server whose routes are all registered in the constructor
 * before it starts listening. The home page hands out two cookies and the guarded routes look for
 * both, so a browser has to visit "/" before it gets the reel page. A step ahead of routing moves
 * requests for the bare host to the "www" one.
 */
#include "FbStandIn.h"

#include "TestUtil.h"

using fbstandin::kUser;
using fbstandin::kXs;

FbStandIn::FbStandIn()
{
    httplib::Server& s = server.server();
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Host").starts_with("fb.localhost:")) {
            res.set_redirect(url(req.target));
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    s.Get("/", [](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("User-Agent").find("HeadlessChrome") == std::string::npos) {
            // The headers are a multimap, so the second Set-Cookie is kept beside the first.
            res.headers.emplace("Set-Cookie",
                                "c_user=" + kUser + "; Domain=fb.localhost; Path=/; HttpOnly; Max-Age=3600");
            res.headers.emplace("Set-Cookie", "xs=" + kXs + "; Domain=fb.localhost; Path=/; HttpOnly; Max-Age=3600");
        }
        res.set_content("<html><body>home</body></html>", "text/html");
    });
    const auto guarded = [](const std::string& elsewhere, const std::string& page) {
        return [elsewhere, page](const httplib::Request& req, httplib::Response& res) {
            const std::string c = req.get_header_value("Cookie");
            // Either cookie missing counts as signed out: "/video/123" then leads to
            // "/login/?next=/video/123".
            if (c.find("c_user=" + kUser) == std::string::npos || c.find("xs=" + kXs) == std::string::npos)
                return res.set_redirect(elsewhere + "?next=" + req.path);
            res.set_content(page, "text/html");
        };
    };
    const std::string items =
        readFile(std::string(VEXARO_SOURCE_DIR) + "/tests/fixtures/facebook/progressive_reel.html");
    s.Get("/video/123", guarded("/login/", items));
    s.Get("/guarded", guarded("/checkpoint/block", items));
    s.Get("/loginhelp", guarded("/login/", items));
    for (const char* path : {"/login/", "/checkpoint/block", "/empty"})
        s.Get(path, [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body>nothing to see</body></html>", "text/html");
        });
    server.start();
}

std::string FbStandIn::url(const std::string& path, const std::string& host) const
{
    return "http://" + host + ":" + std::to_string(server.port()) + path;
}
