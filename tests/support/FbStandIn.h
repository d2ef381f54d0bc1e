// A stand-in for the Facebook site on "www.fb.localhost" that signs in every visible browser.
#pragma once
#include <string>

#include "FacebookDownloader.h"
#include "TestServer.h"

namespace fbstandin {
// The sign-in cookies' values, which no log line or status may show.
inline const std::string kUser = "100077301";
inline const std::string kXs = "xsS3cretV4lue";
} // namespace fbstandin

// Its home page "signs in" every visible browser (a hidden one carries "HeadlessChrome" in its
// agent), so that no one types; "/video/123" and "/guarded" answer only a signed-in visitor and
// send others to a sign-in or checkpoint page; "fb.localhost" sends every request to the same
// address on "www.fb.localhost".
class FbStandIn {
public:
    FbStandIn();
    std::string url(const std::string& path, const std::string& host = "www.fb.localhost") const;
    // The site with short waits: 4 s for a hidden look, 60 s for the window.
    FacebookSite site() const { return {url("/"), "fb.localhost", 4, 60, 200, 300, 300}; }

private:
    TestServer server;
};
