// The desktop's own programs: default applications for files and addresses.
#pragma once
#include <string>

namespace platform {

// Opens a file, folder or web address in the user's default program (xdg-open, or the Windows
// shell's "open"); not waited for.
void openWithDefaultApp(const std::string& target);

// Shows the file selected in its folder: the file manager's ShowItems over the session bus,
// bounded to 2 s, else the folder opened in its default program; on Windows, Explorer started
// with the file selected.
void showInFolder(const std::string& path);

// Starts the uninstaller as a program of its own that outlives this one; not waited for. False when
// it could not be started.
bool startUninstaller(const std::string& path);

// The shell's single-threaded apartment on the calling thread, from before the window opens until
// after it is gone; the Windows dialogs and thumbnails need it. Nothing on Linux.
void beginShellApartment();
void endShellApartment();

} // namespace platform
