// A small program for the process runner's tests on either system: it runs the steps given as its
// arguments, in order, and writes nothing else.
//   args          every later argument as one line "[value]" (nothing after it is a step)
//   out:TEXT      TEXT on standard output; \n, \r and \\ are a line feed, a carriage return and a backslash
//   err:TEXT      the same on standard error
//   stdin         reads standard input to its end, then writes "eof" and a line feed
//   cwd           the working folder and a line feed
//   sleep:MS      waits MS milliseconds
//   wait:PATH     waits until PATH exists
//   exit:N        ends with exit code N
//   mark:PATH     makes an empty file at PATH
//   child:PATH    starts another copy of itself that beats into PATH, and goes on at once
//   beat:PATH     writes a rising count into PATH every 50 ms, for ever
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

std::string unescaped(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

void write(std::FILE* stream, const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

[[noreturn]] void beat(const std::filesystem::path& path)
{
    for (unsigned long count = 0;; ++count) {
        std::ofstream(path, std::ios::trunc) << count;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

#ifdef _WIN32
std::string narrow(const std::wstring& w)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::vector<std::string> arguments()
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i)
        args.push_back(narrow(wide[i]));
    LocalFree(wide);
    return args;
}

void startBeating(const std::filesystem::path& path)
{
    wchar_t self[32768];
    GetModuleFileNameW(nullptr, self, 32768);
    std::wstring line = L"\"" + std::wstring(self) + L"\" \"beat:" + path.wstring() + L"\"";
    // It holds our output as ours is held, so a run's output ends only when it is gone too.
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}
#else
std::vector<std::string> arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

void startBeating(const std::filesystem::path& path)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string step = "beat:" + path.string();
    char* args[] = {const_cast<char*>(self.c_str()), const_cast<char*>(step.c_str()), nullptr};
    pid_t pid;
    posix_spawn(&pid, self.c_str(), nullptr, nullptr, args, environ);
}
#endif

std::filesystem::path pathOf(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

} // namespace

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv)
{
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    const std::vector<std::string> args = arguments();
#else
    const std::vector<std::string> args = arguments(argc, argv);
#endif
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& step = args[i];
        const size_t colon = step.find(':');
        const std::string name = step.substr(0, colon);
        const std::string value = colon == std::string::npos ? "" : step.substr(colon + 1);
        if (name == "args") {
            for (size_t j = i + 1; j < args.size(); ++j)
                write(stdout, "[" + args[j] + "]\n");
            return 0;
        }
        if (name == "out" || name == "err") {
            write(name == "out" ? stdout : stderr, unescaped(value));
        } else if (name == "stdin") {
            while (std::fgetc(stdin) != EOF) {
            }
            write(stdout, "eof\n");
        } else if (name == "cwd") {
            const std::u8string cwd = std::filesystem::current_path().u8string();
            write(stdout, std::string(cwd.begin(), cwd.end()) + "\n");
        } else if (name == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(value.c_str())));
        } else if (name == "wait") {
            while (!std::filesystem::exists(pathOf(value)))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else if (name == "exit") {
            return std::atoi(value.c_str());
        } else if (name == "mark") {
            std::ofstream(pathOf(value), std::ios::trunc);
        } else if (name == "child") {
            startBeating(pathOf(value));
        } else if (name == "beat") {
            beat(pathOf(value));
        } else {
            write(stderr, "unknown step: " + step + "\n");
            return 100;
        }
    }
    return 0;
}
