// The Windows shell side: the apartment, programs and files opened through the shell, Explorer's
// selection, the dialogs' answers, the shell bitmap's pixels and the fallback fonts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include "TestImages.h"
#include "TestUtil.h"
#include "platform/Fonts.h"
#include "platform/Paths.h"
#include "platform/Pickers.h"
#include "platform/Shell.h"
#include "platform/Thumbnail.h"
#include "platform/win/WinShell.h"
#include "platform/win/WinText.h"

namespace fs = std::filesystem;
using platform::win::narrow;
using platform::win::widen;

namespace {

constexpr auto kStartWait = std::chrono::seconds(20);

// The stand-in program built beside this test.
std::string recorderPath()
{
    return platform::joinPath(platform::programDir(), "record_args.exe");
}

bool copyFile(const std::string& from, const std::string& to)
{
    return CopyFileW(widen(from).c_str(), widen(to).c_str(), TRUE);
}

// What the stand-in recorded once it has run; nullopt when it did not within the wait.
std::optional<std::string> waitForRecord(const std::string& file)
{
    const auto until = std::chrono::steady_clock::now() + kStartWait;
    while (std::chrono::steady_clock::now() < until) {
        if (fileExists(file))
            return readFile(file);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

TEST(WindowsShell, ApartmentIsSingleThreadedBetweenBeginAndEnd)
{
    std::thread([] {
        platform::beginShellApartment();
        // A thread in a single-threaded apartment cannot enter the multithreaded one.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        platform::endShellApartment();
        const HRESULT after = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        EXPECT_EQ(after, S_OK);
        if (SUCCEEDED(after))
            CoUninitialize();
    }).join();
}

TEST(WindowsShell, UninstallerStartsAsItsOwnProgram)
{
    TempDir tmp;
    const std::string dir = tmp / "Programs é 日";
    ASSERT_TRUE(platform::makeDirs(dir, 0755));
    const std::string uninstaller = platform::joinPath(dir, "unins000.exe");
    ASSERT_TRUE(copyFile(recorderPath(), uninstaller));
    const std::string record = tmp / "record.txt";
    ScopedEnv env("VEXARO_RECORD_FILE", record);

    ASSERT_TRUE(platform::startUninstaller(uninstaller));
    EXPECT_EQ(waitForRecord(record), std::optional<std::string>(""));
    EXPECT_FALSE(platform::startUninstaller(platform::joinPath(dir, "missing.exe")));
}

// A file type of the test's own whose "open" runs the stand-in, removed again at the end.
class RecordingFileType {
public:
    static constexpr const wchar_t* kKey = L".vxrec";
    static constexpr const wchar_t* kProgKey = L"Vexaro.TestRecord";

    RecordingFileType()
    {
        const std::wstring command = L"\"" + widen(recorderPath()) + L"\" \"%1\"";
        ok_ = setValue(kKey, L"Vexaro.TestRecord") &&
              setValue(std::wstring(kProgKey) + L"\\shell\\open\\command", command);
    }
    ~RecordingFileType()
    {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, kKey);
        RegDeleteTreeW(HKEY_CLASSES_ROOT, kProgKey);
    }
    bool ok() const { return ok_; }

private:
    static bool setValue(const std::wstring& key, const std::wstring& value)
    {
        HKEY h = nullptr;
        if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr) !=
            ERROR_SUCCESS)
            return false;
        const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
        const bool set =
            RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes) == ERROR_SUCCESS;
        RegCloseKey(h);
        return set;
    }
    bool ok_ = false;
};

// The file the stand-in was started with, once it ran; "" when it did not.
std::string openedFile(const std::string& record)
{
    std::string named = waitForRecord(record).value_or("");
    if (!named.empty() && named.back() == '\n')
        named.pop_back();
    return named;
}

TEST(WindowsShell, OpensAFileInTheProgramOfItsType)
{
    TempDir tmp;
    RecordingFileType type;
    ASSERT_TRUE(type.ok());
    const std::string record = tmp / "record.txt";
    ScopedEnv env("VEXARO_RECORD_FILE", record);
    // The shell replaces a %NAME% it knows by the variable's value: that file is never opened in
    // its place. A name holding one opens by its short name, or not at all when that holds it too.
    const std::string decoy = tmp / "a Windows_NT x.vxrec";
    ASSERT_TRUE(writeFile(decoy, "decoy"));
    const struct {
        const char* name;
        bool mayBeRefused;
    } cases[] = {{"café 日 x.vxrec", false},
                 {"100% x.vxrec", false},
                 {"a %NOT_SET_HERE% x.vxrec", false},
                 {"a %OS% x.vxrec", true}};
    for (const auto& c : cases) {
        const std::string file = tmp / c.name;
        ASSERT_TRUE(writeFile(file, "x"));
        platform::removeFile(record);
        platform::openWithDefaultApp(file);
        // The shell may hand over the short form of the name.
        const std::string opened = openedFile(record);
        if (c.mayBeRefused && opened.empty())
            continue;
        EXPECT_TRUE(platform::sameFile(opened, file)) << c.name << " opened as " << opened;
    }
}

TEST(WindowsShell, ExplorerSelectsTheAbsolutePathInQuotes)
{
    TempDir tmp;
    ScopedCwd cwd(tmp.path());
    const struct {
        std::string path;
        std::wstring args;
    } cases[] = {
        {"C:\\Videos\\a b, c.mp4", L"/select,\"C:\\Videos\\a b, c.mp4\""},
        {"C:/Videos/sub/clip.mp4", L"/select,\"C:\\Videos\\sub\\clip.mp4\""},
        {"D:\\日本\\café.jpg", L"/select,\"D:\\日本\\café.jpg\""},
        {"clip.mp4", L"/select,\"" + widen(platform::absolutePath("clip.mp4")) + L"\""},
        {"C:\\a\"b.mp4", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::win::explorerSelectArgs(c.path), c.args) << c.path;
    EXPECT_EQ(platform::win::explorerSelectArgs("clip.mp4").find(L"\"" + widen(tmp.path())), 8u);
}

TEST(WindowsShell, BitmapPixelsAreOpaqueRgbaFromTheTop)
{
    // A bottom-up bitmap, two by two, with no alpha at all.
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 2;
    info.bmiHeader.biHeight = 2;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    // Blue, green, red, unused; the last row in memory is the top one.
    const unsigned char bottomUp[16] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
    std::memcpy(bits, bottomUp, sizeof bottomUp);
    GdiFlush();

    platform::Image img;
    const bool read = platform::win::bitmapPixels(bitmap, img);
    DeleteObject(bitmap);
    ASSERT_TRUE(read);
    ASSERT_TRUE(img.ok);
    ASSERT_EQ(img.w, 2);
    ASSERT_EQ(img.h, 2);
    const unsigned char want[16] = {9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(img.rgba[i], want[i]) << "byte " << i;
}

TEST(WindowsShell, NoBitmapGivesNoPixels)
{
    platform::Image img;
    EXPECT_FALSE(platform::win::bitmapPixels(nullptr, img));
    EXPECT_FALSE(img.ok);
}

// Wine's shell gives a black bitmap for any file: the picture's own pixels must show instead.
TEST(WindowsShell, APicturesThumbnailShowsThePicture)
{
    TempDir tmp;
    const std::string picture = tmp / "grey.png";
    ASSERT_TRUE(writeFile(picture, greyPng(16, 16)));
    const platform::Image img = platform::fileThumbnail(picture, 64);
    ASSERT_TRUE(img.ok);
    const size_t centre = (static_cast<size_t>(img.h / 2) * static_cast<size_t>(img.w) + img.w / 2) * 4;
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(img.rgba[centre + c], 0x80, 2) << "channel " << c;
}

// Runs a dialog on a thread of its own and hands its window to `drive` once it is shown.
std::string runDialog(const std::function<std::string()>& dialog, const std::function<void(HWND)>& drive)
{
    std::atomic<DWORD> thread{0};
    std::string answer;
    std::thread runner([&] {
        thread = GetCurrentThreadId();
        answer = dialog();
    });
    HWND found = nullptr;
    const auto until = std::chrono::steady_clock::now() + kStartWait;
    while (!found && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const DWORD id = thread;
        EnumThreadWindows(
            id,
            [](HWND w, LPARAM out) {
                wchar_t cls[16] = {};
                GetClassNameW(w, cls, 16);
                if (std::wstring(cls) == L"#32770" && IsWindowVisible(w)) {
                    *reinterpret_cast<HWND*>(out) = w;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&found));
    }
    if (found)
        drive(found);
    runner.join();
    return answer;
}

void press(HWND dialog, int button)
{
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
}

// The file name field of the common dialog: the combo box's edit in newer dialogs, else the edit.
void typeFileName(HWND dialog, const std::string& path)
{
    HWND field = GetDlgItem(dialog, 0x47c); // cmb13
    if (!field)
        field = GetDlgItem(dialog, 0x480); // edt1
    SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(widen(path).c_str()));
}

TEST(WindowsShell, FilePickerAnswersTheChosenFileAndKeepsTheWorkingFolder)
{
    TempDir tmp;
    const std::string dir = tmp / "Seiten é 日";
    ASSERT_TRUE(platform::makeDirs(dir, 0755));
    const std::string file = platform::joinPath(dir, "quelle ü.txt");
    ASSERT_TRUE(writeFile(file, "<html>"));
    ScopedCwd cwd(tmp.path());
    const std::string before = platform::absolutePath(".");

    const std::string chosen = runDialog(platform::OpenFilePicker, [&](HWND dialog) {
        typeFileName(dialog, file);
        press(dialog, IDOK);
    });
    EXPECT_EQ(chosen, file);
    EXPECT_EQ(platform::absolutePath("."), before);

    EXPECT_EQ(runDialog(platform::OpenFilePicker, [](HWND dialog) { press(dialog, IDCANCEL); }), "");
}

TEST(WindowsShell, FolderPickerAnswersTheChosenFolder)
{
    TempDir tmp;
    const std::string dir = tmp / "Ausgabe é 日";
    ASSERT_TRUE(platform::makeDirs(dir, 0755));
    const auto select = [&](HWND dialog) {
        // The dialog may still be filling its tree and choose its first item after a selection
        // made too early: the selection is made again until the tree has settled.
        for (int i = 0; i < 5; ++i) {
            SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(widen(dir).c_str()));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        press(dialog, IDOK);
    };
    // The dialog needs the interface thread's apartment.
    const auto picker = [] {
        platform::beginShellApartment();
        std::string chosen = platform::OpenFolderPicker();
        platform::endShellApartment();
        return chosen;
    };
    EXPECT_EQ(runDialog(picker, select), dir);
    EXPECT_EQ(runDialog(picker, [](HWND dialog) { press(dialog, IDCANCEL); }), "");
}

// Font files placed in the system's font folder for one test, removed at the end.
class FontsInFolder {
public:
    FontsInFolder(std::vector<std::pair<std::string, std::string>> copies)
    {
        wchar_t buf[MAX_PATH];
        if (SHGetFolderPathW(nullptr, CSIDL_FONTS, nullptr, SHGFP_TYPE_CURRENT, buf) != S_OK)
            return;
        const std::string folder = narrow(buf);
        for (const auto& [from, name] : copies) {
            const std::string to = platform::joinPath(folder, name);
            // A font of the system's own is never replaced or removed.
            if (fileExists(to))
                return;
            if (!copyFile(from, to))
                return;
            made_.push_back(to);
        }
        ok_ = true;
    }
    ~FontsInFolder()
    {
        for (const std::string& f : made_)
            DeleteFileW(widen(f).c_str());
    }
    bool ok() const { return ok_; }

private:
    std::vector<std::string> made_;
    bool ok_ = false;
};

TEST(WindowsShell, FallbackFontsComeFromTheFontFolderInOrder)
{
    // Debian's fonts through wine's drive for the root, under Windows' names.
    const std::string latin = "Z:\\usr\\share\\fonts\\truetype\\dejavu\\DejaVuSans.ttf";
    const std::string cjk = "Z:\\usr\\share\\fonts\\truetype\\wqy\\wqy-microhei.ttc";
    if (!fileExists(latin) || !fileExists(cjk))
        GTEST_SKIP() << "Debian's DejaVu and WenQuanYi fonts are not reachable";
    // The second copy of the Latin font draws nothing new and is left out.
    FontsInFolder fonts({{latin, "segoeui.ttf"}, {latin, "arial.ttf"}, {cjk, "msyh.ttc"}});
    ASSERT_TRUE(fonts.ok());

    platform::FallbackFonts fallback;
    ASSERT_EQ(fallback.faces().size(), 2u);
    EXPECT_TRUE(fallback.faces()[0].file.ends_with("segoeui.ttf")) << fallback.faces()[0].file;
    EXPECT_TRUE(fallback.faces()[1].file.ends_with("msyh.ttc")) << fallback.faces()[1].file;
    EXPECT_EQ(fallback.faces()[1].index, 0);
    const struct {
        char32_t c;
        int face;
    } cases[] = {{U'A', 0}, {U'é', 0}, {U'Ж', 0}, {U'日', 1}, {U'ア', 1}, {0xE000, -1}, {0x1F600, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(fallback.faceFor(c.c), c.face) << std::hex << static_cast<unsigned>(c.c);
}

} // namespace
