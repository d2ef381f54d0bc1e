// The system's words for its error numbers.
#pragma once
#include <string>

namespace platform {

// "110: Connection timed out": the number and the system's text for it.
std::string errnoText(int code);

} // namespace platform
