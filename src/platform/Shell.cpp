#include "platform/Shell.h"

#include "platform/Process.h"

namespace platform {

void openWithDefaultApp(const std::string& target)
{
    runDetached({"xdg-open", target});
}

} // namespace platform
