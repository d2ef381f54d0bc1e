// The desktop's own programs: default applications for files and addresses.
#pragma once
#include <string>

namespace platform {

// Opens a file, folder or web address in the user's default program (xdg-open); not waited for.
void openWithDefaultApp(const std::string& target);

// Shows the file selected in its folder: the file manager's ShowItems over the session bus,
// bounded to 2 s; else the folder opened in its default program.
void showInFolder(const std::string& path);

} // namespace platform
