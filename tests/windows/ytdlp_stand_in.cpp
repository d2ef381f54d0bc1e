// A stand-in yt-dlp.exe: its help lists every option the program's command lines use, as a current
// copy's does, and its self-update finds nothing newer, so no test reaches the internet. A post's
// address is looked up on the test's site (VEXARO_STAND_IN_SITE, an origin such as
// "http://127.0.0.1:8080") under the address's own path, which answers with the post's information
// as yt-dlp's JSON describes it ("id", "title", "thumbnail", "url" of the video). Its --print
// templates print those fields; a run with -o saves the video under that name in the working
// folder with yt-dlp's progress lines.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include "Http.h"
#include "WideArgs.h"

namespace {

int fail(const std::string& reason)
{
    std::fprintf(stderr, "ERROR: %s\n", reason.c_str());
    return 1;
}

// The post's information from the test's site, at the path of `address`.
bool lookUp(const std::string& address, nlohmann::json& info, std::string& error)
{
    const char* site = std::getenv("VEXARO_STAND_IN_SITE");
    const size_t scheme = address.find("://");
    const size_t path = scheme == std::string::npos ? scheme : address.find('/', scheme + 3);
    if (!site || path == std::string::npos) {
        error = "Unsupported URL: " + address;
        return false;
    }
    const http::Response page = http::get(site + address.substr(path));
    if (!page.ok) {
        error = "Unable to download webpage: " + page.error;
        return false;
    }
    info = nlohmann::json::parse(page.body, nullptr, false);
    if (!info.is_object()) {
        error = "Unable to extract video data";
        return false;
    }
    return true;
}

// "%(field)s" filled from `info`; "NA" for a field it lacks, as yt-dlp prints.
std::string filled(const std::string& format, const nlohmann::json& info)
{
    if (!format.starts_with("%(") || !format.ends_with(")s"))
        return format;
    const auto field = info.find(format.substr(2, format.size() - 4));
    return field != info.end() && field->is_string() ? field->get<std::string>() : "NA";
}

int save(const nlohmann::json& info, const std::string& name)
{
    const std::string url = info.value("url", "");
    std::printf("[download] Destination: %s\n", name.c_str());
    std::string error;
    const bool ok = http::downloadToFile(
        url, name,
        [](uint64_t done, uint64_t total) {
            if (total > 0)
                std::printf("[download] %5.1f%% of %llu bytes\n", 100.0 * static_cast<double>(done) / total,
                            static_cast<unsigned long long>(total));
        },
        nullptr, error);
    return ok ? 0 : fail("unable to download video data: " + error);
}

} // namespace

int main()
{
    // yt-dlp's lines end in LF alone when it is told to write UTF-8.
    _setmode(_fileno(stdout), _O_BINARY);
    const std::vector<std::string> args = utf8Arguments();
    if (!args.empty() && args[0] == "--help") {
        for (const char* option : {"--impersonate", "--update-to", "--no-playlist", "--no-warnings", "--encoding",
                                   "--print", "--flat-playlist", "--ffmpeg-location"})
            std::printf("    %s VALUE\n", option);
        return 0;
    }
    if (!args.empty() && args[0] == "--update-to") {
        std::printf("yt-dlp is up to date (stable)\n");
        return 0;
    }
    std::vector<std::string> prints;
    std::string output, address;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--print" && i + 1 < args.size())
            prints.push_back(args[++i]);
        else if (args[i] == "-o" && i + 1 < args.size())
            output = args[++i];
        else if (args[i] == "--" && i + 1 < args.size())
            address = args[++i];
    }
    if (address.empty())
        return fail("You must provide at least one URL.");
    nlohmann::json info;
    std::string error;
    if (!lookUp(address, info, error))
        return fail(error);
    for (const std::string& format : prints)
        std::printf("%s\n", filled(format, info).c_str());
    std::fflush(stdout);
    return prints.empty() && !output.empty() ? save(info, output) : 0;
}
