#include "platform/Errors.h"

#include <system_error>

namespace platform {

std::string errnoText(int code)
{
    return std::to_string(code) + ": " + std::generic_category().message(code);
}

} // namespace platform
