// A stand-in program for the shell's tests: writes its arguments, one a line in UTF-8, to the file
// VEXARO_RECORD_FILE names, through a temporary name so that a reader never sees half of it.
#include <cstdio>
#include <string>

#include "WideArgs.h"

int main()
{
    wchar_t target[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"VEXARO_RECORD_FILE", target, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return 2;
    std::string lines;
    for (const std::string& arg : utf8Arguments())
        lines += arg + "\n";
    const std::wstring part = std::wstring(target) + L".part";
    FILE* f = _wfopen(part.c_str(), L"wb");
    if (!f)
        return 3;
    fwrite(lines.data(), 1, lines.size(), f);
    fclose(f);
    return MoveFileExW(part.c_str(), target, MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
