#include "platform/Shell.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "platform/Paths.h"
#include "platform/win/WinShell.h"
#include "platform/win/WinText.h"

namespace platform {

namespace win {

std::wstring explorerSelectArgs(const std::string& path)
{
    std::wstring full = widen(absolutePath(path));
    // A double quote cannot be part of a Windows name, and would end the quoted path early.
    if (full.empty() || full.find(L'"') != std::wstring::npos)
        return L"";
    for (wchar_t& c : full)
        if (c == L'/')
            c = L'\\';
    return L"/select,\"" + full + L"\"";
}

} // namespace win

namespace {

// The text as the shell reads it: it replaces %NAME% by the variable's value, so a name holding
// one would open another file.
bool shellKeepsText(const std::wstring& text)
{
    const DWORD n = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (n == 0)
        return false;
    std::wstring expanded(n, L'\0');
    if (ExpandEnvironmentStringsW(text.c_str(), expanded.data(), n) != n)
        return false;
    expanded.resize(n - 1);
    return expanded == text;
}

bool isHexDigit(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

// A '%' that starts no escape in an address is written as one, which means the same to the site.
std::wstring escapeStrayPercents(const std::wstring& address)
{
    std::wstring out;
    for (size_t i = 0; i < address.size(); ++i) {
        const bool escape = i + 2 < address.size() && isHexDigit(address[i + 1]) && isHexDigit(address[i + 2]);
        out += address[i] == L'%' && !escape ? std::wstring(L"%25") : std::wstring(1, address[i]);
    }
    return out;
}

// What the shell is given for `target`: an existing file or folder as itself, or else by its short
// name, when the shell would read either unchanged; an address with its stray '%' escaped. "" when
// the shell would read it as something else.
std::wstring shellTarget(const std::string& target)
{
    const std::wstring wide = win::widen(target);
    if (wide.empty())
        return L"";
    const DWORD attrs = GetFileAttributesW(wide.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        const std::wstring address = escapeStrayPercents(wide);
        return shellKeepsText(address) ? address : L"";
    }
    if (shellKeepsText(wide))
        return wide;
    const DWORD n = GetShortPathNameW(wide.c_str(), nullptr, 0);
    std::wstring shortName(n, L'\0');
    if (n == 0 || GetShortPathNameW(wide.c_str(), shortName.data(), n) != n - 1)
        return L"";
    shortName.resize(n - 1);
    return shellKeepsText(shortName) ? shortName : L"";
}

// ShellExecuteW's result above 32 means started.
bool shellOpen(const std::wstring& file)
{
    if (file.empty())
        return false;
    const auto code =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return code > 32;
}

// Explorer from the Windows folder itself, so that no "explorer.exe" in the working folder or on
// the search path stands in for it.
std::wstring explorerPath()
{
    wchar_t dir[MAX_PATH + 1];
    const UINT n = GetWindowsDirectoryW(dir, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH)
        return L"";
    return std::wstring(dir, n) + L"\\explorer.exe";
}

// Started detached: Explorer stays when the program ends, and no handle of it is kept.
bool startDetached(const std::wstring& program, const std::wstring& args)
{
    if (program.empty() || args.empty())
        return false;
    std::wstring line = L"\"" + program + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

// Whether this thread's apartment was begun here and must be ended.
thread_local bool apartmentBegun = false;

} // namespace

void openWithDefaultApp(const std::string& target)
{
    shellOpen(shellTarget(target));
}

void showInFolder(const std::string& path)
{
    if (!startDetached(explorerPath(), win::explorerSelectArgs(path)))
        openWithDefaultApp(parentDir(absolutePath(path)));
}

bool startUninstaller(const std::string& path)
{
    return shellOpen(shellTarget(path));
}

void beginShellApartment()
{
    // S_FALSE (already begun here) must be balanced too; a thread in another apartment is left.
    apartmentBegun = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
}

void endShellApartment()
{
    if (apartmentBegun)
        CoUninitialize();
    apartmentBegun = false;
}

} // namespace platform
