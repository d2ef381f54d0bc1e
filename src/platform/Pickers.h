// Modal dialogs that choose a folder or a file: zenity, else kdialog; on Windows the shell's folder
// dialog and the common open-file dialog.
#pragma once
#include <string>

namespace platform {

// The chosen output folder as an absolute path to an existing folder; "" when the dialog was
// cancelled, no dialog program is installed, or the answer is not such a path.
std::string OpenFolderPicker();

// The chosen page-source file as an absolute path; "" when the dialog was cancelled, no dialog
// program is installed, or the answer is not an absolute path on one line.
std::string OpenFilePicker();

} // namespace platform
