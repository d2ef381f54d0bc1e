// A stand-in ffmpeg.exe for the merge of a video track with an audio track: each input must come as
// the program restricts it (MP4 from a plain file, no references), and the output is the first
// input's bytes followed by the second's, cut at -fs as ffmpeg cuts a file at its size bound, so a
// test can tell that both tracks went in. Any other command line fails as an unknown one would.
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include <windows.h>

#include <shellapi.h>

namespace {

struct Merge {
    std::vector<std::wstring> inputs;
    std::wstring output;
    long long sizeBound = -1;
    bool overwrite = false;
};

// The restrictions the program puts before each input, in its order.
const std::vector<std::wstring> kInputRestrictions = {L"-f",   L"mp4",           L"-protocol_whitelist",
                                                      L"file", L"-enable_drefs", L"0"};

bool restrictedInputAt(const std::vector<std::wstring>& args, size_t i)
{
    if (i < kInputRestrictions.size())
        return false;
    for (size_t k = 0; k < kInputRestrictions.size(); ++k)
        if (args[i - kInputRestrictions.size() + k] != kInputRestrictions[k])
            return false;
    return true;
}

// The merge the command line asks for; false when it is not one the program runs.
bool readMerge(const std::vector<std::wstring>& args, Merge& m)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == L"-i" && hasValue) {
            if (!restrictedInputAt(args, i)) {
                std::fprintf(stderr, "an input without the program's restrictions\n");
                return false;
            }
            m.inputs.push_back(args[++i]);
        } else if (a == L"-fs" && hasValue) {
            m.sizeBound = std::wcstoll(args[++i].c_str(), nullptr, 10);
        } else if (a == L"-y") {
            m.overwrite = true;
        } else if (a == L"-f" || a == L"-protocol_whitelist" || a == L"-enable_drefs" || a == L"-c" ||
                   a == L"-loglevel") {
            ++i;
        } else if (a != L"-hide_banner") {
            if (!m.output.empty() || a.empty() || a[0] == L'-' || i + 1 != args.size()) {
                std::fprintf(stderr, "unknown argument\n");
                return false;
            }
            m.output = a;
        }
    }
    return m.inputs.size() == 2 && !m.output.empty() && m.sizeBound > 0;
}

bool readWhole(const std::wstring& path, std::string& out)
{
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f)
        return false;
    char buf[65536];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return true;
}

} // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::wstring> args;
    for (int i = 1; argv && i < argc; ++i)
        args.emplace_back(argv[i]);
    LocalFree(argv);
    Merge m;
    if (!readMerge(args, m))
        return 1;
    std::string merged;
    for (const std::wstring& input : m.inputs)
        if (!readWhole(input, merged)) {
            std::fprintf(stderr, "an input cannot be read\n");
            return 1;
        }
    if (!m.overwrite && GetFileAttributesW(m.output.c_str()) != INVALID_FILE_ATTRIBUTES) {
        std::fprintf(stderr, "the output exists; not overwriting\n");
        return 1;
    }
    if (static_cast<long long>(merged.size()) > m.sizeBound)
        merged.resize(static_cast<size_t>(m.sizeBound));
    FILE* f = _wfopen(m.output.c_str(), L"wb");
    if (!f)
        return 1;
    const bool written = std::fwrite(merged.data(), 1, merged.size(), f) == merged.size();
    return std::fclose(f) == 0 && written ? 0 : 1;
}
