#include "platform/Pickers.h"

#include <windows.h>

#include <commdlg.h>
#include <objbase.h>
#include <shlobj.h>

#include "platform/win/WinText.h"

namespace platform {

std::string OpenFolderPicker()
{
    BROWSEINFOW info{};
    info.lpszTitle = L"Select Output Folder";
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
    if (!chosen)
        return "";
    // A choice with no file-system path (a library, a device) gives "".
    wchar_t path[MAX_PATH + 1] = {};
    const bool onDisk = SHGetPathFromIDListW(chosen, path);
    CoTaskMemFree(chosen);
    return onDisk ? win::narrow(path) : "";
}

std::string OpenFilePicker()
{
    wchar_t file[MAX_PATH] = {};
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.lpstrFilter = L"Text Files (*.txt)\0*.txt\0All Files (*.*)\0*.*\0";
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file;
    dialog.nMaxFile = MAX_PATH;
    // The working folder stays where it was, whatever folder the user browsed to.
    dialog.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameW(&dialog))
        return "";
    return win::narrow(file);
}

} // namespace platform
