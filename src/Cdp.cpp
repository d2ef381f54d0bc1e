#include "Cdp.h"

#include "platform/Paths.h"

namespace cdp {
namespace {

// Longer values are treated as unset, as the data folder and browser lookups expect.
constexpr size_t kMaxEnvLength = 519;

std::string envVar(const char* name)
{
    std::string v = platform::getEnv(name);
    return v.size() > kMaxEnvLength ? std::string() : v;
}

// XDG_DATA_HOME when absolute, else $HOME/.local/share; "" without HOME.
std::string userDataBase()
{
    const std::string xdg = envVar("XDG_DATA_HOME");
    if (!xdg.empty() && xdg[0] == '/')
        return xdg;
    const std::string home = envVar("HOME");
    if (!home.empty())
        return platform::joinPath(home, ".local/share");
    return "";
}

} // namespace

std::string dataDir()
{
    const std::string base = userDataBase();
    const std::string dir = base.empty() ? std::string("VexaroData") : platform::joinPath(base, "Vexaro");
    platform::makeDirs(dir, 0700);
    return dir;
}

} // namespace cdp
