#include "AppConfig.h"
#include "AppFrame.h"

#include <sstream>

#include "Cdp.h"
#include "Downloader.h"
#include "FacebookTab.h"
#include "platform/Paths.h"

std::string ConfigPath()
{
    return platform::joinPath(cdp::dataDir(), "config.txt");
}

// Reads one line; a CR before the LF that ends it belongs to the line end, any other CR stays.
static bool readConfigLine(std::istream& in, std::string& line)
{
    if (!std::getline(in, line))
        return false;
    if (!in.eof() && !line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

static bool cutKey(const std::string& line, const std::string& key, std::string& value)
{
    if (!line.starts_with(key))
        return false;
    value = line.substr(key.size());
    // A NUL byte would end the value early wherever it goes next, so such a value counts as none.
    if (value.find('\0') != std::string::npos)
        value.clear();
    return true;
}

// Far above any real configuration; a larger file is not ours.
constexpr size_t kMaxConfigBytes = 1 << 20;

AppConfig LoadConfig()
{
    AppConfig config;
    std::string text;
    if (!platform::readRegularFile(ConfigPath(), kMaxConfigBytes, text))
        return config;
    std::istringstream in(text);
    std::string line, value;
    while (in && readConfigLine(in, line)) {
        if (cutKey(line, "downloadDir=", value))
            config.downloadDir = value;
        else if (cutKey(line, "fbDownloadDir=", value))
            config.fbDownloadDir = value;
        else if (cutKey(line, "setupDone=", value))
            config.setupDone = value == "1";
    }
    return config;
}

// Values are stored unescaped, so one that holds a line break would add lines of its own.
static const std::string& storableValue(const std::string& v)
{
    static const std::string empty;
    return v.find_first_of(std::string("\r\n\0", 3)) == std::string::npos ? v : empty;
}

bool SaveConfig(const AppConfig& config, std::string& error)
{
    const std::string text = "downloadDir=" + storableValue(config.downloadDir) + "\n" +
                             "fbDownloadDir=" + storableValue(config.fbDownloadDir) + "\n" +
                             "setupDone=" + (config.setupDone ? "1" : "0") + "\n";
    const std::string path = ConfigPath();
    std::string failure;
    if (platform::writeFileAtomic(path, text, 0600, failure)) {
        error.clear();
        return true;
    }
    // The platform says "cannot write PATH: REASON" in the system's words; the reason is kept.
    const std::string said = "cannot write " + path + ": ";
    error = "Cannot save the settings to " + path + ": " +
            (failure.starts_with(said) ? failure.substr(said.size()) : std::string("write failed"));
    return false;
}

void ApplyConfig(const AppConfig& config, Downloader& downloader, ProgramState& state)
{
    if (!config.downloadDir.empty())
        downloader.setDownloadDir(config.downloadDir);
    if (state.facebook)
        state.facebook->loadConfig(config.fbDownloadDir);
    state.setupDone = config.setupDone;
}

AppConfig ConfigToSave(const AppConfig& loaded, const ProgramState& state, const Downloader& downloader)
{
    AppConfig config = loaded;
    config.downloadDir = downloader.getDownloadDir();
    if (state.facebook)
        config.fbDownloadDir = state.facebook->outputDir();
    config.setupDone = state.setupDone;
    return config;
}
