#include "platform/win/WinText.h"

#include <windows.h>

namespace platform::win {

std::wstring widen(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), (int)utf8.size(), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring out((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), (int)utf8.size(), out.data(), n);
    return out;
}

std::string narrow(const wchar_t* utf16, size_t count)
{
    if (count == 0)
        return {};
    int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16, (int)count, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string out((size_t)n, '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16, (int)count, out.data(), n, nullptr, nullptr);
    return out;
}

std::string narrow(const std::wstring& utf16)
{
    return narrow(utf16.data(), utf16.size());
}

} // namespace platform::win
