/*
 * Answers the profile address in two ways: a request with a Sec-Fetch-Dest header gets an HTML
 * page built from the spec, and one without it gets an RSS feed. The page's script adds the tiles
 * itself and reports window.scrollTo calls and the closing of the dialog through small routes
 * below the same address. The routes raise atomic counters in the shared spec, which can be read
 * while the server runs. The other fields are read without a lock, so they must not change while
 * requests are served.
 */
#include "TikTokProfileSite.h"

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

namespace {

// The page's script: tiles at load, a batch after every `scrollsPerBatch`-th jump to the end, and
// the dialog. Each jump and each close is told to the server before the script goes on.
std::string profilePage(const TtProfileSpec& spec)
{
    const std::string base = "/@" + spec.user;
    std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>@" + spec.user +
                       "</title>\n<style>body{margin:0;font:14px sans-serif}.tile{height:420px;border:1px solid #ccc}"
                       "#modal{position:fixed;inset:0;background:rgba(0,0,0,.6)}</style></head><body>\n";
    // Outside every tile: a suggestion from another profile that is no post of this one.
    page += "<nav><a href=\"/@other/video/990000001\">Suggested</a> <a href=\"" + base + "\">@" + spec.user +
            "</a></nav>\n";
    // The browser's load event waits for images, so this one holds it back for as long as its
    // bytes keep coming.
    if (spec.neverLoads)
        page += "<img src=\"" + base + "/_/endless.gif\" alt=\"\">\n";
    page += "<div id=\"list\"></div>\n";
    // The script takes the dialog as open while an element with this id exists, so closing has to
    // remove it, not hide it.
    if (spec.signInModal)
        page += "<div id=\"modal\"><p>Log in to keep watching</p>"
                "<div data-e2e=\"modal-close-inner-button\" onclick=\"closeModal()\">X</div></div>\n";
    // The real scrollTo is bound before it is replaced, or the wrapper would call itself. The &&
    // keeps jumps from counting while the dialog is there. With first 4, batch 4 and per 2, jump 1
    // adds nothing and jump 2 brings tiles 5 to 8 after the delay; a keep of 6 then removes tiles
    // 1 and 2. `shown` never goes back, so removed tiles do not return.
    page += "<script>\n"
            "const base = " +
            nlohmann::json(base).dump() + ", tiles = " + nlohmann::json(spec.tiles).dump() +
            ";\n"
            "const first = " +
            std::to_string(spec.firstBatch) + ", batch = " + std::to_string(spec.batch) +
            ", per = " + std::to_string(spec.scrollsPerBatch) + ", delay = " + std::to_string(spec.appendDelayMs) +
            ", keep = " + std::to_string(spec.keepTiles) + ", noTiles = " + (spec.noTiles ? "true" : "false") +
            ";\n"
            "const robot = navigator.webdriver || navigator.userAgent.includes('HeadlessChrome');\n"
            "let shown = 0, jumps = 0;\n"
            "function tell(what) { const x = new XMLHttpRequest(); x.open('GET', base + '/_/' + what, false); "
            "x.send(); }\n"
            "function append(n) {\n"
            "  if (robot || noTiles) return;\n"
            "  const list = document.getElementById('list');\n"
            "  for (let i = 0; i < n && shown < tiles.length; ++i) {\n"
            "    const d = document.createElement('div');\n"
            "    d.className = 'tile';\n"
            "    d.setAttribute('data-e2e', 'user-post-item');\n"
            "    d.innerHTML = '<a href=\"' + base + '/' + tiles[shown++] + '\">post</a> <a href=\"' + base + "
            "'\">@</a> <a href=\"/tag/fun\">#fun</a>';\n"
            "    list.appendChild(d);\n"
            "  }\n"
            "  while (keep > 0 && list.children.length > keep) list.firstChild.remove();\n"
            "}\n"
            "function closeModal() { document.getElementById('modal').remove(); tell('modal-closed'); }\n"
            "const jump = window.scrollTo.bind(window);\n"
            "window.scrollTo = (...a) => {\n"
            "  tell('scroll');\n"
            "  if (!document.getElementById('modal') && ++jumps % per == 0) setTimeout(() => append(batch), delay);\n"
            "  return jump(...a);\n"
            "};\n"
            "append(first);\n"
            "if (robot) document.body.insertAdjacentHTML('beforeend', '<p>Something went wrong</p>');\n"
            "</script></body></html>\n";
    return page;
}

std::string feed(const TtProfileSpec& spec, const std::string& origin)
{
    // The user and the paths go in unescaped, so they must hold no & or < character. An empty list
    // gives a channel without items.
    std::string rss = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>" + spec.user +
                      "</title><link>" + origin + "/@" + spec.user + "</link><description>Posts of @" + spec.user +
                      "</description>\n";
    for (const std::string& path : spec.feed)
        rss += "<item><title>" + path + "</title><link>" + origin + "/@" + spec.user + "/" + path + "</link></item>\n";
    return rss + "</channel></rss>\n";
}

} // namespace

void addProfileRoutes(httplib::Server& server, std::shared_ptr<TtProfileSpec> spec)
{
    const std::string base = "/@" + spec->user;
    server.Get(base, [spec](const httplib::Request& req, httplib::Response& res) {
        // Browsers say what a request is for; yt-dlp does not.
        if (!req.has_header("Sec-Fetch-Dest")) {
            ++spec->feedLoads;
            res.set_content(feed(*spec, "http://" + req.get_header_value("Host")), "application/rss+xml");
            return;
        }
        // Counted before the 204 case, so the count shows that a browser asked even when it gets
        // no page.
        ++spec->pageLoads;
        if (spec->emptyAnswer) {
            res.status = 204;
            return;
        }
        res.set_content(profilePage(*spec), "text/html; charset=utf-8");
    });
    server.Get(base + "/_/scroll", [spec](const httplib::Request&, httplib::Response& res) {
        // The page's request is synchronous, so the count is up before the script goes on to the
        // scroll itself.
        ++spec->scrolls;
        res.set_content("", "text/plain");
    });
    server.Get(base + "/_/modal-closed", [spec](const httplib::Request&, httplib::Response& res) {
        ++spec->modalCloses;
        res.set_content("", "text/plain");
    });
    // Sends one byte now and then for as long as the browser reads (at most a minute), so the page
    // never finishes loading while its browser lives, and the server's stop waits for nothing more.
    server.Get(base + "/_/endless.gif", [spec](const httplib::Request&, httplib::Response& res) {
        ++spec->endlessReads;
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        res.set_chunked_content_provider("image/gif", [end](size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // The deadline was fixed when the request came in, and a failed write means the reader
            // has gone. In both cases done() ends the chunked body and false stops further calls.
            if (std::chrono::steady_clock::now() > end || !sink.write("G", 1)) {
                sink.done();
                return false;
            }
            return true;
        });
    });
}
