// The desktop's own programs: default applications for files and addresses.
#pragma once
#include <string>

namespace platform {

// Opens a file, folder or web address in the user's default program (xdg-open); not waited for.
void openWithDefaultApp(const std::string& target);

} // namespace platform
