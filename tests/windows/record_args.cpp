// A stand-in program for the shell's tests: writes its arguments, one a line in UTF-8, to the file
// VEXARO_RECORD_FILE names, through a temporary name so that a reader never sees half of it.
#include <cstdio>
#include <string>

#include <windows.h>

#include <shellapi.h>

namespace {

std::string utf8(const wchar_t* text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

} // namespace

int main()
{
    wchar_t target[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"VEXARO_RECORD_FILE", target, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return 2;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::string lines;
    for (int i = 1; argv && i < argc; ++i)
        lines += utf8(argv[i]) + "\n";
    LocalFree(argv);
    const std::wstring part = std::wstring(target) + L".part";
    FILE* f = _wfopen(part.c_str(), L"wb");
    if (!f)
        return 3;
    fwrite(lines.data(), 1, lines.size(), f);
    fclose(f);
    return MoveFileExW(part.c_str(), target, MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
