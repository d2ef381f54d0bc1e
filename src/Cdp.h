// Browser automation, and the program's data folder that it shares with the other components.
#pragma once
#include <string>

namespace cdp {

// The program's data folder ("Vexaro" in the user's data folder, else the relative "VexaroData"),
// created (mode 0700) on every call; no trailing separator.
std::string dataDir();

} // namespace cdp
