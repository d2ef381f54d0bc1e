// UTF-8 inside the program, UTF-16 wherever it crosses into Windows.
#pragma once
#include <string>

namespace platform::win {

// What cannot be converted (invalid UTF-8 or UTF-16) gives "".
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);
std::string narrow(const wchar_t* utf16, size_t count);

} // namespace platform::win
