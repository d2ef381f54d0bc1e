// The platform layer's folders, files, programs and digests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestServer.h"
#include "platform/Process.h"
#endif

#include "TestUtil.h"
#include "platform/Crypto.h"
#include "platform/Paths.h"

// A separator is added only when the base lacks one, and an empty base adds none, which keeps "b"
// relative. A name that is absolute itself replaces the base: "/a" and "/c/d" give "/c/d". On
// Windows a closing forward slash counts as a separator and is kept.
TEST(PathsTest, JoinsWithOneSeparator)
{
    const struct {
        const char *base, *name, *joined;
    } cases[] = {
#ifdef _WIN32
        {"C:\\a", "b", "C:\\a\\b"},  {"C:\\a\\", "b", "C:\\a\\b"},          {"C:\\a/", "b", "C:\\a/b"}, {"", "b", "b"},
        {"C:\\a", "D:\\c", "D:\\c"}, {"C:\\a", "\\\\srv\\s", "\\\\srv\\s"},
#else
        {"/a", "b", "/a/b"},
        {"/a/", "b", "/a/b"},
        {"", "b", "b"},
        {"/a", "/c/d", "/c/d"},
#endif
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::joinPath(c.base, c.name), c.joined) << c.base << " + " << c.name;
}

// fileNameRefusal gives nullptr for a name that can be used and otherwise the whole message, which
// is compared word for word.
TEST(PathsTest, FileNamesThatAreNotOneNameInAFolder)
{
    const char* const slash = "ERROR: the file name contains a slash; not run.";
    const char* const nul = "ERROR: the file name contains a NUL byte; not run.";
    const char* const dots = "ERROR: the file name is \".\" or \"..\"; not run.";
#ifdef _WIN32
    const char* const backslash = "ERROR: the file name contains a backslash; not run.";
    const char* const colon = "ERROR: the file name contains a colon; not run.";
    const char* const device = "ERROR: the file name is one Windows keeps for a device; not run.";
    const char* const trailing = "ERROR: the file name ends with a dot or a blank; not run.";
#else
    // Each of these is one ordinary name here.
    const char* const backslash = nullptr;
    const char* const colon = nullptr;
    const char* const device = nullptr;
    const char* const trailing = nullptr;
#endif
    // One table serves both systems: rows marked backslash, colon, device or trailing expect a
    // message on Windows and nullptr elsewhere. Device names match in either case and by the part
    // before the first dot, so "Prn.tar.gz" is refused but "a.CON" is not. "COM0", "COM10" and
    // "console.mp4" lie just outside the device names. The NUL row gives its length of 3, since a
    // plain literal would end at the NUL and become "a".
    const struct {
        std::string name;
        const char* refusal;
    } cases[] = {
        {"clip.mp4", nullptr},
        {"caf\xc3\xa9-\xe6\x97\xa5.mp4", nullptr},
        {"...", trailing},
        {".hidden", nullptr},
        {"console.mp4", nullptr},
        {"COM0.mp4", nullptr},
        {"COM10", nullptr},
        {"...", trailing},
        {"a.CON", nullptr},
        {"a/b", slash},
        {"../x", slash},
        {std::string("a\0b", 3), nul},
        {".", dots},
        {"..", dots},
        {"..\\x", backslash},
        {"a\\b.mp4", backslash},
        {"C:x.mp4", colon},
        {"x.mp4:stream", colon},
        {"CON", device},
        {"con.mp4", device},
        {"Prn.tar.gz", device},
        {"aux", device},
        {"nUl.txt", device},
        {"COM1", device},
        {"com9.mp4", device},
        {"LPT1.mp4", device},
        {"lpt9", device},
        {"CON .mp4", device},
        {"clip.", trailing},
        {"clip ", trailing},
        {"clip.mp4 ", trailing},
    };
    for (const auto& c : cases) {
        const char* refusal = platform::fileNameRefusal(c.name);
        // A std::string cannot be made from nullptr, so "no refusal" becomes "" on both sides.
        // Comparing the pointers themselves would compare addresses, not text.
        EXPECT_EQ(refusal ? std::string(refusal) : "", c.refusal ? std::string(c.refusal) : "") << c.name;
    }
}

// The answer comes from the text alone, and none of these paths need exist. A root keeps its
// slash, since "C:" without one means the current folder of that drive. A name with no slash gives
// "", and a closing slash is simply cut off: "a/b/" gives "a/b".
TEST(PathsTest, ParentDirIsWhatComesBeforeTheLastSlash)
{
    const struct {
        const char *path, *parent;
    } cases[] = {
#ifdef _WIN32
        {"C:\\bin\\yt-dlp.exe", "C:\\bin"},
        {"C:/bin/yt-dlp.exe", "C:/bin"},
        {"C:\\yt-dlp.exe", "C:\\"},
        {"\\\\srv\\share\\x", "\\\\srv\\share\\"},
        {".\\yt-dlp.exe", "."},
#endif
        {"/usr/bin/yt-dlp", "/usr/bin"},
        {"./yt-dlp", "."},
        {"a/b/", "a/b"},
        {"/yt-dlp", "/"},
        {"/", "/"},
        {"yt-dlp", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::parentDir(c.path), c.parent) << c.path;
}

#ifdef _WIN32
// The path depends on the machine and the user, so the test asks only that it is there and is a
// folder.
TEST(PathsTest, VideosFolderIsTheShellsOwn)
{
    const std::string videos = platform::userVideosDir();
    EXPECT_FALSE(videos.empty());
    EXPECT_TRUE(platform::isFolder(videos)) << videos;
}

// The base is LOCALAPPDATA when it has at most 519 characters (UTF-16 units), else the relative
// "VexaroData".
TEST(PathsTest, DataFolderInLocalAppData)
{
    TempDir t;
    // The fallback "VexaroData" is relative and gets made in the current folder, so the test moves
    // into its temporary folder first.
    ScopedCwd cwd(t.path());
    const std::string base = t / "Lokal-ü日";
    ASSERT_TRUE(platform::makeDirs(base, 0700));
    // An empty variable and an unset one are separate rows, and both lead to the fallback. A
    // closing backslash on the base must not be doubled.
    const struct {
        std::optional<std::string> env;
        std::string dir;
    } cases[] = {
        {base, base + "\\Vexaro"},
        {base + "\\", base + "\\Vexaro"},
        {"", "VexaroData"},
        {std::nullopt, "VexaroData"},
    };
    for (const auto& c : cases) {
        ScopedEnv env("LOCALAPPDATA", c.env);
        // dataDir also makes the folder it names: nothing else here does, and the next line
        // expects to find it.
        EXPECT_EQ(platform::dataDir(), c.dir) << c.env.value_or("(unset)");
        EXPECT_TRUE(platform::isFolder(c.dir)) << c.dir;
    }
    // Far beyond what a folder's path may hold: only the text is looked at. "日" is one unit.
    const std::string long519 = "C:\\" + std::string(515, 'x') + "日";
    for (const auto& [env, dir] :
         {std::pair{long519, long519 + "\\Vexaro"}, std::pair{long519 + "y", std::string("VexaroData")}}) {
        ScopedEnv e("LOCALAPPDATA", env);
        EXPECT_EQ(platform::dataDir(), dir);
    }
}
#else
// The steps change one environment in turn: no user-dirs file, a file that uses $HOME, a file with
// an absolute path, and last no HOME. The folder "h" is not made by the test, so the answer does
// not depend on the folder being there.
TEST(PathsTest, VideosFolderFromUserDirs)
{
    TempDir tmp;
    ScopedEnv home("HOME", tmp / "h");
    ScopedEnv config("XDG_CONFIG_HOME", tmp / "cfg");
    EXPECT_EQ(platform::userVideosDir(), tmp / "h/Videos");
    platform::makeDirs(tmp / "cfg", 0700);
    // The Windows line ends check that no carriage return stays in the path. The comment and the
    // desktop entry before the wanted line must be passed over, and $HOME must be replaced by its
    // value.
    writeFile(tmp / "cfg/user-dirs.dirs",
              "# made by xdg-user-dirs\r\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\r\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\r\n");
    EXPECT_EQ(platform::userVideosDir(), tmp / "h/Filme");
    writeFile(tmp / "cfg/user-dirs.dirs", "XDG_VIDEOS_DIR=\"/srv/videos\"\n");
    EXPECT_EQ(platform::userVideosDir(), "/srv/videos");
    // Without HOME the answer is "", even though the file still names an absolute folder. This
    // second change of HOME is undone before the first one, as locals are destroyed in reverse
    // order.
    ScopedEnv noHome("HOME", std::nullopt);
    EXPECT_EQ(platform::userVideosDir(), "");
}
#endif

// The first PATH folder holds things that look like the program but are not, so the search must
// pass over them and go on to the second folder.
TEST(PathsTest, FindsExecutablesOnPathOnly)
{
    TempDir a, b;
#ifdef _WIN32
    // A program is known by its extension.
    const std::string program = "tool.exe", folder = "dirtool.exe";
    const char listSeparator = ';';
    // Neither file has the extension of a program, so neither may be taken for "tool".
    writeFile(a / "tool", "MZ");
    writeFile(a / "tool.txt", "MZ");
#else
    const std::string program = "tool", folder = "dirtool";
    const char listSeparator = ':';
    writeFile(a / "tool", "#!/bin/sh\n", 0644); // not executable
#endif
    writeFile(b / program, "#!/bin/sh\n", 0755);
    // Mode 0755 gives the folder execute bits, so a check of the bits alone would accept it.
    platform::makeDirs(a / folder, 0755); // a folder is not a program
    ScopedEnv path("PATH", a.path() + listSeparator + b.path());
    // The name asked for has no extension on either system; on Windows the search itself has to
    // arrive at "tool.exe".
    EXPECT_EQ(platform::findOnPath("tool"), b / program);
    EXPECT_EQ(platform::findOnPath("dirtool"), "");
    EXPECT_EQ(platform::findOnPath("missing-tool"), "");
    EXPECT_TRUE(platform::isExecutableFile(b / program));
    EXPECT_FALSE(platform::isExecutableFile(a / folder));
}

// Names beyond ASCII survive every crossing into the system: made, listed, walked, renamed over a
// file that is there, and read back.
TEST(PathsTest, NonAsciiNamesThroughEveryFileCall)
{
    TempDir t;
    const std::string dir = t / "Ordner-ä";
    ASSERT_TRUE(platform::makeDirs(platform::joinPath(dir, "日本"), 0755));
    const std::string name = "café-日.txt", target = "ziel-ß.txt";
    // createFileNew hands back an open stream that the caller closes. It is closed before the
    // rename below, so the data is written out and Windows does not refuse to move an open file.
    std::FILE* f = platform::createFileNew(platform::joinPath(dir, name), 0600);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fputs("neu", f) >= 0, true);
    EXPECT_EQ(std::fclose(f), 0);
    // The target exists with other content, so the rename has to replace a file and not just move
    // one.
    ASSERT_TRUE(platform::writeFileAtomic(platform::joinPath(dir, target), "alt", 0600));
    std::vector<std::string> names = platform::listFolder(dir);
    // Folders list in no fixed order. Sorted by bytes, the two names that start with ASCII letters
    // come before "日本".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{name, target, "日本"}));
    EXPECT_EQ(platform::listSubfolders(dir), std::vector<std::string>{"日本"});
    EXPECT_TRUE(platform::isRegularFile(platform::joinPath(dir, name)));
    EXPECT_EQ(platform::fileSize(platform::joinPath(dir, name)), 3);
    // The stamp is taken before the rename so that it can be compared with the one after, when a
    // different file stands at the same path.
    const std::string before = platform::fileStamp(platform::joinPath(dir, target));
    EXPECT_NE(before, "");

    std::string error;
    ASSERT_TRUE(platform::renameFile(platform::joinPath(dir, name), platform::joinPath(dir, target), error)) << error;
    std::string data;
    ASSERT_TRUE(platform::readRegularFile(platform::joinPath(dir, target), 100, data));
    EXPECT_EQ(data, "neu");
    EXPECT_EQ(readFile(platform::joinPath(dir, target)), "neu");
    EXPECT_FALSE(fileExists(platform::joinPath(dir, name)));
    EXPECT_NE(platform::fileStamp(platform::joinPath(dir, target)), before);
    EXPECT_TRUE(platform::sameFile(platform::joinPath(dir, target), platform::joinPath(dir, target)));
    EXPECT_FALSE(platform::sameFile(platform::joinPath(dir, target), dir));
    // The file holds 3 bytes, so a cap of 2 makes the read fail instead of giving a shortened
    // text.
    EXPECT_FALSE(platform::readRegularFile(platform::joinPath(dir, target), 2, data)); // over the cap
    EXPECT_FALSE(platform::readRegularFile(dir, 100, data));                           // a folder

    // The source moved away in the first rename, so this one must fail and fill in the reason.
    EXPECT_FALSE(platform::renameFile(platform::joinPath(dir, name), platform::joinPath(dir, "x"), error));
    EXPECT_FALSE(error.empty());
    // removeFile promises that the file is absent afterwards, so a second call on the same path
    // succeeds too.
    EXPECT_TRUE(platform::removeFile(platform::joinPath(dir, target)));
    EXPECT_TRUE(platform::removeFile(platform::joinPath(dir, target))); // gone already
}

// A folder cannot be made below a file; the reason names the folder where it stopped.
TEST(PathsTest, MakeDirsSaysWhereItStopped)
{
    TempDir t;
    writeFile(t / "file", "x");
    std::string error;
    EXPECT_FALSE(platform::makeDirs(platform::joinPath(t / "file", "a"), 0755, error));
    EXPECT_NE(error.find(t / "file"), std::string::npos) << error;
    // Missing parents are made along the way, and a folder that already exists counts as success.
    EXPECT_TRUE(platform::makeDirs(platform::joinPath(t / "x", "y"), 0755));
    EXPECT_TRUE(platform::makeDirs(platform::joinPath(t / "x", "y"), 0755)); // there already
    // A subfolder is an entry like any other, so "x" is not empty while "y" is.
    EXPECT_TRUE(platform::folderHasEntries(t / "x"));
    EXPECT_FALSE(platform::folderHasEntries(platform::joinPath(t / "x", "y")));
}

// The first callback decides by name and depth which files are wanted; the second receives each
// wanted file with its path, size and time. Files directly in the starting folder have depth 0.
TEST(PathsTest, WalkHandsOverWantedFilesWithSizeAndTime)
{
    TempDir t;
    // Expected paths are built with joinPath so that they carry the system's own separator between
    // every two parts.
    const auto at = [&](const std::string& a, const std::string& b = "", const std::string& c = "") {
        std::string p = platform::joinPath(t.path(), a);
        if (!b.empty())
            p = platform::joinPath(p, b);
        return c.empty() ? p : platform::joinPath(p, c);
    };
    ASSERT_TRUE(writeFileDated(at("top.mp4"), 1700000000, "12345"));
    ASSERT_TRUE(writeFileDated(at("skip.txt"), 1700000000));
    ASSERT_TRUE(writeFileDated(at("sub-é", "mid.mp4"), 1600000000, "ab"));
    ASSERT_TRUE(writeFileDated(at("sub-é", "deeper", "low.mp4"), 1500000000));
    struct Case {
        bool recursive;
        int maxDepth;
        std::vector<std::string> found;
    };
    // Without recursion just the top file is found, whatever depth is allowed. With a limit of 1,
    // "low.mp4" drops out because it lies two folders down, at depth 2.
    for (const Case& c : {Case{false, 9, {"top.mp4"}}, Case{true, 9, {"low.mp4", "mid.mp4", "top.mp4"}},
                          Case{true, 1, {"mid.mp4", "top.mp4"}}}) {
        SCOPED_TRACE(c.recursive ? "recursive" : "flat");
        std::vector<platform::WalkedFile> files;
        platform::walkFiles(
            t.path(), c.recursive,
            [&](const char* name, int depth) { return std::string(name).ends_with(".mp4") && depth <= c.maxDepth; },
            [&](platform::WalkedFile&& f) { files.push_back(std::move(f)); });
        // The walk's order depends on the file system, so the results are sorted by name before
        // they are compared.
        std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        std::vector<std::string> names;
        for (const auto& f : files)
            names.push_back(f.name);
        ASSERT_EQ(names, c.found);
        for (const auto& f : files) {
            if (f.name == "top.mp4") {
                EXPECT_EQ(f.path, at("top.mp4"));
                EXPECT_EQ(f.depth, 0);
                EXPECT_EQ(f.size, 5u);
                // The dates were given in seconds and come back in nanoseconds. The LL suffixes
                // matter: 1700000000 times 1000000000 is 1.7e18, far beyond a 32-bit int but
                // within 64 bits.
                EXPECT_EQ(f.modTimeNs, 1700000000LL * 1000000000LL);
            } else if (f.name == "mid.mp4") {
                EXPECT_EQ(f.path, at("sub-é", "mid.mp4"));
                EXPECT_EQ(f.depth, 1);
                EXPECT_EQ(f.size, 2u);
                EXPECT_EQ(f.modTimeNs, 1600000000LL * 1000000000LL);
            } else {
                EXPECT_EQ(f.path, at("sub-é", "deeper", "low.mp4"));
                EXPECT_EQ(f.depth, 2);
            }
        }
    }
    // A folder that is not there makes the walk end with no call to the second callback, although
    // the first would accept everything.
    int calls = 0;
    platform::walkFiles(
        at("missing"), true, [](const char*, int) { return true; }, [&](platform::WalkedFile&&) { ++calls; });
    EXPECT_EQ(calls, 0);
}

#ifndef _WIN32
// Links, modes and processes below are POSIX matters; making links on Windows needs a privilege the
// tests do not have, and Windows has no permission bits of this kind.

TEST(PathsTest, RegularFilesOnly)
{
    TempDir t;
    writeFile(t / "f", "x");
    platform::makeDirs(t / "dir", 0755);
    ASSERT_EQ(symlink((t / "f").c_str(), (t / "to-file").c_str()), 0);
    ASSERT_EQ(symlink((t / "gone").c_str(), (t / "dangling").c_str()), 0);
    const struct {
        std::string path;
        bool regular;
    } cases[] = {
        {t / "f", true},        {t / "to-file", true},         {t / "dir", false}, {t / "dangling", false},
        {t / "missing", false}, {t / "f/below-a-file", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::isRegularFile(c.path), c.regular) << c.path;
}

// readRegularFile gives the whole file or nothing, and a file of exactly the limit still passes:
// 10 bytes with a limit of 10. readFileStart gives as much as the limit allows, so a limit of 4
// yields "0123". A folder, a pipe and a missing file fail both.
TEST(PathsTest, ReadsWholeFilesOrTheirStartOnly)
{
    TempDir t;
    writeFile(t / "ten", "0123456789");
    writeFile(t / "empty", "");
    platform::makeDirs(t / "dir", 0755);
    ASSERT_EQ(mkfifo((t / "fifo").c_str(), 0644), 0); // no writer: a read that waited would hang
    const struct {
        std::string path;
        size_t bytes;
        bool whole;
        std::string wholeData; // when whole
        bool start;
        std::string startData; // when start
    } cases[] = {
        {t / "ten", 10, true, "0123456789", true, "0123456789"},
        {t / "ten", 4, false, "", true, "0123"},
        {t / "ten", 20, true, "0123456789", true, "0123456789"},
        {t / "empty", 8, true, "", true, ""},
        {t / "dir", 8, false, "", false, ""},
        {t / "fifo", 8, false, "", false, ""},
        {t / "missing", 8, false, "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.bytes));
        // The old content shows that a failed whole read empties the string instead of leaving
        // earlier data in it.
        std::string data = "old";
        EXPECT_EQ(platform::readRegularFile(c.path, c.bytes, data), c.whole);
        EXPECT_EQ(data, c.wholeData);
        data = "old";
        EXPECT_EQ(platform::readFileStart(c.path, c.bytes, data), c.start);
        // What a failed readFileStart leaves in the string is not checked.
        if (c.start) {
            EXPECT_EQ(data, c.startData);
        }
    }
}

TEST(PathsTest, SizesAndFoldersWithEntries)
{
    TempDir t;
    for (const char* dir : {"bare", "full", "locked"})
        ASSERT_TRUE(platform::makeDirs(t / dir, 0755));
    writeFile(t / "empty", "");
    writeFile(t / "three", "abc");
    // A hidden file is the folder's sole entry and must still count.
    writeFile(t / "full/.hidden", "");
    writeFile(t / "locked/x", "");
    ASSERT_EQ(symlink((t / "full").c_str(), (t / "to-full").c_str()), 0);
    ASSERT_EQ(symlink((t / "three").c_str(), (t / "to-three").c_str()), 0);
    EXPECT_EQ(platform::fileSize(t / "empty"), 0);
    EXPECT_EQ(platform::fileSize(t / "to-three"), 3);
    // -1 means there is no size to tell, which keeps a missing file apart from an empty one with
    // size 0.
    EXPECT_EQ(platform::fileSize(t / "missing"), -1);
    EXPECT_EQ(platform::fileSize(""), -1);
    const struct {
        std::string path;
        bool hasEntries;
    } cases[] = {
        {t / "bare", false},  {t / "full", true},     {t / "to-full", true},
        {t / "three", false}, {t / "missing", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::folderHasEntries(c.path), c.hasEntries) << c.path;
    // A folder that cannot be listed may hold anything. Root lists every folder: a child looks,
    // and must reach the folder.
    ASSERT_EQ(chmod(t.path().c_str(), 0755), 0);
    // The check returns its result as text, since a failed expectation recorded in a child process
    // would not reach this one. An empty report means success.
    const std::string report = inChildWithFolderMode(t / "locked", 0, [&]() -> std::string {
        return platform::folderHasEntries(t / "locked") ? "" : "an unreadable folder counted as empty";
    });
    // A report with this prefix means that the check could not be carried out here, which is not a
    // failure.
    if (report.starts_with("SKIP: "))
        GTEST_SKIP() << report;
    EXPECT_EQ(report, "");
}

// Identity counts, not content: "f" and "g" hold the same byte but are two files. A hard link and
// a symbolic link both lead to the same file, and a missing path equals nothing.
TEST(PathsTest, SameFileThroughLinks)
{
    TempDir t;
    writeFile(t / "f", "x");
    writeFile(t / "g", "x");
    ASSERT_EQ(link((t / "f").c_str(), (t / "hard").c_str()), 0);
    ASSERT_EQ(symlink((t / "f").c_str(), (t / "soft").c_str()), 0);
    EXPECT_TRUE(platform::sameFile(t / "f", t / "hard"));
    EXPECT_TRUE(platform::sameFile(t / "f", t / "soft"));
    EXPECT_FALSE(platform::sameFile(t / "f", t / "g"));
    EXPECT_FALSE(platform::sameFile(t / "f", t / "missing"));
}

#endif

TEST(PathsTest, AtomicWriteSetsModeAndLeavesNoTemporary)
{
    TempDir t;
    ASSERT_TRUE(platform::writeFileAtomic(t / "s.txt", "one", 0600));
    // The second write goes over the first, so replacing an existing file is covered as well.
    ASSERT_TRUE(platform::writeFileAtomic(t / "s.txt", "two", 0600));
    EXPECT_EQ(readFile(t / "s.txt"), "two");
#ifndef _WIN32
    EXPECT_EQ(fileMode(t / "s.txt"), 0600u);
#endif
    // A temporary file left beside the target would make this 2.
    EXPECT_EQ(listDir(t.path()).size(), 1u);
    // Missing parent folders are not made by the write; it fails.
    EXPECT_FALSE(platform::writeFileAtomic(t / "no/such/folder/s.txt", "x", 0600));

    // A failure says which file and why, in the system's words.
    ASSERT_TRUE(platform::makeDirs(t / "dir", 0700));
#ifdef _WIN32
    const char* missing = "Path not found";
    const char* folder = "Access denied";
#else
    const char* missing = "No such file or directory";
    const char* folder = "Is a directory";
#endif
    // The message has a fixed form: "cannot write ", the target's path, a colon and the system's
    // reason. The path is the one asked for, not that of a temporary file.
    const struct {
        std::string path, error;
    } failures[] = {
        {t / "no/such/folder/s.txt", "cannot write " + t / "no/such/folder/s.txt" + ": " + missing},
        {t / "dir", "cannot write " + t / "dir" + ": " + folder},
    };
    for (const auto& f : failures) {
        std::string error;
        EXPECT_FALSE(platform::writeFileAtomic(f.path, "x", 0600, error));
        EXPECT_EQ(error, f.error);
    }
    // The two entries are "s.txt" and "dir"; the failed writes must have added none.
    EXPECT_EQ(listDir(t.path()).size(), 2u) << "no temporary file left";
}

#ifndef _WIN32
// A link planted at the name of a file being written is replaced, never written through.
TEST(PathsTest, NewFilesNeverWriteThroughLinks)
{
    TempDir t;
    writeFile(t / "victim", "precious");
    ASSERT_EQ(symlink((t / "victim").c_str(), (t / "at-victim").c_str()), 0);
    ASSERT_EQ(symlink((t / "nowhere").c_str(), (t / "dangling").c_str()), 0);
    platform::makeDirs(t / "dir", 0755);
    struct Case {
        std::string name;
        bool created;
    };
    // Links and absent names end up as new regular files. A folder cannot be replaced by a file,
    // so that case gives no stream.
    for (const Case& c : {Case{"at-victim", true}, Case{"dangling", true}, Case{"fresh", true}, Case{"dir", false}}) {
        SCOPED_TRACE(c.name);
        std::FILE* f = platform::createFileNew(t / c.name, 0600);
        ASSERT_EQ(f != nullptr, c.created);
        if (!f)
            continue;
        EXPECT_EQ(std::fputs("new", f) >= 0, true);
        EXPECT_EQ(std::fclose(f), 0);
        // lstat looks at the name itself. stat would follow a link that was still there and report
        // on its target.
        struct stat st;
        ASSERT_EQ(lstat((t / c.name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(readFile(t / c.name), "new");
    }
    EXPECT_EQ(readFile(t / "victim"), "precious");
    // Writing through the dangling link would have created the file it points to.
    EXPECT_FALSE(fileExists(t / "nowhere"));
}

// The same for the temporary name of an atomic write, whether the write succeeds or fails.
TEST(PathsTest, AtomicWriteReplacesALinkAtItsTemporaryName)
{
    TempDir t;
    writeFile(t / "victim", "precious");
    platform::makeDirs(t / "dir", 0755);
    struct Case {
        std::string target;
        bool ok;
    };
    // The first write succeeds. The second fails because a file cannot take the place of a folder,
    // and that path has to clean up its temporary name as well.
    for (const Case& c : {Case{t / "s.txt", true}, Case{t / "dir", false}}) {
        SCOPED_TRACE(c.target);
        ASSERT_EQ(symlink((t / "victim").c_str(), (c.target + ".tmp").c_str()), 0);
        // In this overload the last argument is the temporary file's name, which lets the test
        // plant a link exactly there.
        EXPECT_EQ(platform::writeFileAtomic(c.target, "new", 0600, c.target + ".tmp"), c.ok);
        EXPECT_EQ(readFile(t / "victim"), "precious");
        struct stat st;
        // lstat is needed here because it would also find a link left at the name, even a dangling
        // one.
        EXPECT_NE(lstat((c.target + ".tmp").c_str(), &st), 0);
    }
    struct stat st;
    ASSERT_EQ(lstat((t / "s.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(readFile(t / "s.txt"), "new");
}

TEST(ProcessTest, SpawnedProgramGetsNoDescriptorOfOurs)
{
    TempDir t;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0); // without close-on-exec, on purpose
    // The shell and ls inherit whatever spawnProgram leaves open, so a pipe end that slipped
    // through would add a line to the listing.
    const int pid = platform::spawnProgram({"/bin/sh", "-c", "ls /proc/self/fd > " + (t / "fds")}, true);
    ASSERT_GT(pid, 0);
    // The pipe is closed only after the program has ended, so both ends were open here for its
    // whole run.
    EXPECT_EQ(platform::waitProcess(pid), 0);
    close(fds[0]);
    close(fds[1]);
    // 0, 1, 2 and the one ls opens to read the folder.
    EXPECT_EQ(readFile(t / "fds"), "0\n1\n2\n3\n");
}

// Processes of the group that still run (zombies waiting for init do not count).
static int liveInGroup(int pgid)
{
    int n = 0;
    for (const std::string& name : listDir("/proc")) {
        const std::string stat = readFile("/proc/" + name + "/stat");
        // The second field of a stat line is the program's name in brackets, and that name may
        // itself hold blanks and brackets. Searching from the end finds the bracket that really
        // closes it: in "12 (a) b) S 1 12" the fields after the last one are state S, parent 1 and
        // group 12.
        const size_t close = stat.rfind(')');
        // /proc also holds entries that are not processes; only names made of digits are.
        if (name.find_first_not_of("0123456789") != std::string::npos || close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == pgid && state != 'Z')
            ++n;
    }
    return n;
}

TEST(ProcessTest, GroupKillEndsChildrenAndReaps)
{
    // The new process leads a group of its own, so its pid also serves as the group's number
    // below.
    const int pid = platform::spawnProgram({"/bin/sh", "-c", "sleep 30 & sleep 30"}, true);
    ASSERT_GT(pid, 0);
    // This gives the shell time to start both sleeps.
    usleep(100000);
    EXPECT_TRUE(platform::processAlive(pid));
    // The shell may replace itself with the last sleep, so two processes are enough and three are
    // possible.
    EXPECT_GE(liveInGroup(pid), 2);
    platform::killProcessGroup(pid);
    // The background sleep is not a child of this process and cannot be waited for, so its end is
    // watched through /proc, for up to 100 times 20 ms, about 2 seconds.
    for (int i = 0; i < 100 && liveInGroup(pid) > 0; ++i)
        usleep(20000);
    EXPECT_EQ(liveInGroup(pid), 0);
    // Once a child has been reaped, waitpid no longer knows it and returns -1 instead of its pid.
    EXPECT_NE(waitpid(pid, nullptr, WNOHANG), pid); // already reaped
    EXPECT_EQ(platform::spawnProgram({"/no/such/program"}, false), -1);
}

// Started from a thread that ends at once, a tied child lives on: the thread that started it is
// the long-lived one, not the caller. It gets what spawnProgram gives, in a group of its own.
TEST(ProcessTest, TiedChildOutlivesTheCallingThread)
{
    TempDir t;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0); // without close-on-exec, on purpose
    int pid = -1;
    // The thread is gone once join returns, so everything after this line sees a child whose
    // caller no longer exists.
    std::thread([&] {
        // "sh" has no path here, so it is looked up on PATH. "ready" is written after the listing,
        // so once it exists "fds" is complete.
        pid = platform::spawnTiedToProgram(
            {"sh", "-c", "ls /proc/self/fd > " + (t / "fds") + "; echo > " + (t / "ready") + "; sleep 30"});
    }).join();
    close(fds[0]);
    close(fds[1]);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitUntil([&] { return fileExists(t / "ready"); }, 10));
    // If the end of the calling thread did take the child down, this pause gives that time to
    // happen before the check.
    usleep(200000);
    EXPECT_TRUE(platform::processAlive(pid));
    // The child must lead its own group, or killProcessGroup below would not reach it by its pid.
    EXPECT_EQ(getpgid(pid), pid);
    EXPECT_EQ(readFile(t / "fds"), "0\n1\n2\n3\n");
    platform::killProcessGroup(pid);
    // There is no polling here: the child has to be gone by the time killProcessGroup returns.
    EXPECT_FALSE(platform::processAlive(pid));

    // errno is cleared so that ENOENT can come only from the failed start.
    errno = 0;
    EXPECT_EQ(platform::spawnTiedToProgram({"/no/such/program"}), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(platform::spawnTiedToProgram({"no-such-program-on-path"}), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(TestServerTest, ServesOnLoopback)
{
    TestServer s;
    s.server().Get("/hi", [](const httplib::Request&, httplib::Response& r) { r.set_content("hello", "text/plain"); });
    s.start();
    EXPECT_GT(s.port(), 0);
    // curl fetches the page as a separate program, so the answer travels over a real connection.
    EXPECT_EQ(shellOutput("curl -s " + s.url("/hi")), "hello");
}
#endif

TEST(CryptoTest, KnownDigests)
{
    TempDir t;
    writeFile(t / "abc", "abc");
    // This is the widely published SHA-256 test value for "abc".
    EXPECT_EQ(platform::sha256FileHex(t / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A file that cannot be read gives "" and not the digest of empty data, which is tested
    // further down.
    EXPECT_EQ(platform::sha256FileHex(t / "missing"), "");
    // RFC 6455's own example of an accept key.
    EXPECT_EQ(platform::base64Encode(platform::sha1("dGhlIHNhbXBsZSBub25jZQ==258EAFA5-E914-47DA-95CA-C5AB0DC85B11")),
              "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    EXPECT_EQ(platform::base64Encode(""), "");
    // Inputs of one, two and three bytes need two, one and no padding signs. The last row has
    // bytes above 127: FF FE FD splits into the 6-bit values 63, 63, 59 and 61, which are "//79".
    // Treating the bytes as signed would spoil it.
    const struct {
        const char *plain, *encoded;
    } base64[] = {{"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"}};
    for (const auto& c : base64)
        EXPECT_EQ(platform::base64Encode(c.plain), c.encoded) << c.plain;
    // sha1 returns the 20 raw bytes, which encode to 28 characters with one padding sign. Hex text
    // would give twice that length.
    EXPECT_EQ(platform::base64Encode(platform::sha1("abc")), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
    // Larger than one read: the digest covers every block.
    writeFile(t / "million-a", std::string(1000000, 'a'));
    EXPECT_EQ(platform::sha256FileHex(t / "million-a"),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    writeFile(t / "empty", "");
    EXPECT_EQ(platform::sha256FileHex(t / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(platform::randomBytes(16).size(), 16u);
    // Two draws of 16 bytes being equal by chance is so unlikely, 1 in 2 to the power of 128, that
    // it would mean the generator repeats itself.
    EXPECT_NE(platform::randomBytes(16), platform::randomBytes(16));
}
