// The media library's shell side with real files and programs: thumbnails from the picture decoder
// and from ffmpeg, and "Show in Folder" over a private session bus or through xdg-open.
#include <gtest/gtest.h>

#include <chrono>

#include "TestUtil.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Shell.h"
#include "platform/Thumbnail.h"

namespace {

// Makes a picture or clip with ffmpeg from one of its built-in sources.
void makeMedia(const std::string& path, const std::string& source, const std::string& extra = "-frames:v 1")
{
    // Both `source` and `path` stand in single quotes, so neither may hold one. `extra` is left
    // bare so that the shell splits it into separate options, as with "-frames:v 1 -f image2 -c:v
    // mjpeg". A clip case passes its own `extra` to drop the one-frame limit.
    const std::string cmd =
        "ffmpeg -nostdin -v error -y -f lavfi -i '" + source + "' " + extra + " '" + path + "' >/dev/null 2>&1";
    // A fatal assertion in a helper leaves only the helper: the calling test goes on, with the
    // failure noted.
    ASSERT_EQ(platform::runShell(cmd), 0) << cmd;
}

// A stand-in program on PATH, ahead of the real ones, for the test's lifetime.
struct StandIn {
    TempDir bin;
    // Empty until the first program is added. Declared after `bin`, so PATH is put back before the
    // folder it names goes away.
    std::optional<ScopedEnv> path;

    void add(const std::string& name, const std::string& script)
    {
        // Without the execute bits the PATH search would pass over the script and find the real
        // program.
        ASSERT_TRUE(writeFile(bin / name, "#!/bin/sh\n" + script, 0755));
        // One change of PATH serves every later program too, since they all go into the same
        // folder.
        if (!path)
            path.emplace("PATH", bin.path() + ":" + platform::getEnv("PATH"));
    }
};

double secondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

TEST(FileThumbnailTest, PicturesAreDecodedAndVideosGiveAFrame)
{
    TempDir t;
    // `w` and `h` are the size expected under a bound of 512: larger sources shrink with their
    // shape kept, smaller ones stay as they are. 640x360 is scaled by 512/640 = 0.8 to 512x288,
    // and 1024x64 by a half to 512x32, while 200x100 is not enlarged.
    const struct {
        const char* name;
        const char* source;
        const char* extra;
        int w, h;
    } cases[] = {
        {"red.jpg", "color=red:s=640x360", "-frames:v 1", 512, 288},
        {"red.JPEG", "color=red:s=200x100", "-frames:v 1 -f image2 -c:v mjpeg", 200, 100},
        {"red.png", "color=red:s=64x64", "-frames:v 1", 64, 64},
        {"red.bmp", "color=red:s=1024x64", "-frames:v 1", 512, 32},
        {"red.webp", "color=red:s=300x200", "-frames:v 1", 300, 200},
        {"clip.mp4", "color=red:s=1280x720:d=3", "-pix_fmt yuv420p", 512, 288},
        {"short.mp4", "color=red:s=320x240:d=0.4", "-pix_fmt yuv420p", 320, 240},
        {"clip.webm", "color=red:s=160x90:d=2", "", 160, 90},
    };
    for (const auto& c : cases) {
        makeMedia(t / c.name, c.source, c.extra);
        const platform::Image img = platform::fileThumbnail(t / c.name, 512);
        ASSERT_TRUE(img.ok) << c.name;
        EXPECT_EQ(img.w, c.w) << c.name;
        EXPECT_EQ(img.h, c.h) << c.name;
        // The middle pixel, at four bytes a pixel in rows without padding. For 512x288 that is
        // (144 * 512 + 256) * 4 = byte 295936.
        const unsigned char* px = img.rgba.get() + (img.h / 2 * img.w + img.w / 2) * 4;
        // JPEG and video coding shift the colour a little, so red is checked by limits and not as
        // exactly 255, 0, 0. Swapped red and blue channels would still fail.
        EXPECT_GT(px[0], 200) << c.name;
        EXPECT_LT(px[1], 60) << c.name;
        EXPECT_LT(px[2], 60) << c.name;
        EXPECT_EQ(px[3], 255) << c.name;
    }
}

TEST(FileThumbnailTest, FilesThatAreNeitherGiveNothing)
{
    TempDir t;
    ASSERT_TRUE(writeFile(t / "text.mp4", "not a video"));
    ASSERT_TRUE(writeFile(t / "text.png", "not a picture"));
    ASSERT_TRUE(writeFile(t / "empty.webp", ""));
    // A folder with a video's name, to show that the ending alone does not make a file.
    ASSERT_TRUE(platform::makeDirs(t / "folder.mp4", 0755));
    for (const char* name : {"text.mp4", "text.png", "empty.webp", "folder.mp4", "missing.mp4"})
        EXPECT_FALSE(platform::fileThumbnail(t / name, 512).ok) << name;
}

TEST(FileThumbnailTest, AHangingFfmpegIsStoppedWithItsGroupWithinTheBound)
{
    TempDir t;
    StandIn s;
    // The process id keeps leftovers of another run from being counted in this one.
    const std::string marker = "vexaro-hanging-ffmpeg-" + std::to_string(getpid());
    // The script notes its start, leaves a shell in the background and then hangs itself. Ending
    // just the direct child would leave that background shell alive. The `echo` after its sleep
    // keeps the shell waiting, with the marker on its command line where the search can see it.
    s.add("ffmpeg", "echo started >> '" + t / "runs" + "'\nsh -c 'sleep 60; echo " + marker + "' &\nsleep 60\n");
    ASSERT_TRUE(writeFile(t / "clip.mp4", "x"));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::fileThumbnail(t / "clip.mp4", 512).ok);
    const double took = secondsSince(t0);
    // The lower limit shows that the call really waited for the program and did not fail at once;
    // the upper one lies far below the script's 60 seconds.
    EXPECT_GE(took, 4.5);
    EXPECT_LT(took, 8.0);
    EXPECT_EQ(readFile(t / "runs"), "started\n"); // not asked again after it hung
    // Killed processes may take a moment to leave the process table, so the count is polled.
    EXPECT_TRUE(waitUntil([&] { return liveProcessesMentioning(marker) == 0; }, 5));
}

namespace {

// A private session bus, with a stand-in file manager on it that writes the addresses it is asked
// to show when `serve`.
class FileManagerBus {
public:
    // Starts the bus and waits until the script has reported its address. When serving, the script
    // reports only once it owns the file manager's name, so a call made after the constructor
    // finds the service there; when idle it reports at once and owns nothing. Both output files
    // are written as ".part" and renamed, so a reader that sees the name sees the full text.
    explicit FileManagerBus(bool serve)
    {
        const std::string script = R"(import os, sys
from gi.repository import Gio, GLib
out, ready, serve = sys.argv[1], sys.argv[2], sys.argv[3] == 'serve'
xml = ('<node><interface name="org.freedesktop.FileManager1"><method name="ShowItems">'
       '<arg type="as" direction="in"/><arg type="s" direction="in"/></method></interface></node>')
iface = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
def call(conn, sender, path, name, method, params, inv):
    with open(out + '.part', 'w') as f:
        f.write('\n'.join(params.unpack()[0]))
    os.rename(out + '.part', out)
    inv.return_value(None)
def bus(conn, name):
    conn.register_object('/org/freedesktop/FileManager1', iface, call, None, None)
def owned(conn=None, name=None):
    with open(ready + '.part', 'w') as f:
        f.write(os.environ['DBUS_SESSION_BUS_ADDRESS'])
    os.rename(ready + '.part', ready)
if serve:
    Gio.bus_own_name(Gio.BusType.SESSION, 'org.freedesktop.FileManager1', 0, bus, owned, None)
else:
    owned()
GLib.MainLoop().run()
)";
        writeFile(dir_ / "fm.py", script);
        // dbus-run-session puts the new bus's address into the script's environment, from where
        // the script copies it to a file. The bus lives as long as the script, whose main loop
        // does not end by itself, so the destructor has to kill the group.
        pid_ = platform::spawnProgram({"dbus-run-session", "--", "/usr/bin/python3", dir_ / "fm.py", dir_ / "shown",
                                       dir_ / "address", serve ? "serve" : "idle"},
                                      true);
        // If the program does not start or says nothing within 20 seconds, `address_` stays empty,
        // which the tests check before they go on.
        if (pid_ > 0 && waitUntil([&] { return fileExists(dir_ / "address"); }, 20))
            address_ = readFile(dir_ / "address");
    }
    ~FileManagerBus() { platform::killProcessGroup(pid_); }

    const std::string& address() const { return address_; }
    std::string shown() const
    {
        // The call is handled in another process, so its file may come a little later. Nothing
        // within five seconds gives an empty string.
        waitUntil([&] { return fileExists(dir_ / "shown"); }, 5);
        return fileExists(dir_ / "shown") ? readFile(dir_ / "shown") : "";
    }

private:
    TempDir dir_;
    int pid_ = -1;
    std::string address_;
};

// A stand-in xdg-open that writes what it is asked to open into t/"opened".
class ShowInFolderTest : public testing::Test {
protected:
    // Lines are appended, so a second opening would show up as a second line. `/` binds tighter
    // than `+`, so the quote is added to the finished path.
    void SetUp() override { s.add("xdg-open", "echo \"$1\" >> '" + t / "opened" + "'\n"); }

    TempDir t;
    StandIn s;
};

} // namespace

TEST_F(ShowInFolderTest, TheFileManagerOnTheSessionBusGetsTheFilesAddress)
{
    FileManagerBus fm(true);
    ASSERT_FALSE(fm.address().empty()) << "no private session bus";
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", fm.address());
    // The name holds what a file address must escape: the space becomes %20, the two bytes of each
    // e-acute %C3%A9, the percent sign %25 and the hash %23. Slashes stay.
    const std::string file = t / "my folder/\xc3\xa9t\xc3\xa9 100%#1.mp4";
    ASSERT_TRUE(writeFileDated(file, 1000));
    platform::showInFolder(file);
    EXPECT_EQ(fm.shown(), "file://" + t.path() + "/my%20folder/%C3%A9t%C3%A9%20100%25%231.mp4");
    // The folder must not be opened as well once the file manager has answered.
    EXPECT_FALSE(fileExists(t / "opened"));
}

TEST_F(ShowInFolderTest, WithoutTheServiceTheFolderIsOpened)
{
    FileManagerBus idle(false);
    ASSERT_FALSE(idle.address().empty()) << "no private session bus";
    const std::string file = t / "my folder/clip.mp4";
    ASSERT_TRUE(writeFileDated(file, 1000));
    // Three ways to have no service: a running bus where nobody owns the name, an address with no
    // socket behind it, and no address at all.
    const std::optional<std::string> addresses[] = {idle.address(), "unix:path=" + t / "no-bus", std::nullopt};
    for (const auto& address : addresses) {
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address);
        // With the address unset, D-Bus clients may look for a socket named "bus" in this folder.
        // Pointing it at the temporary folder keeps the test off the user's real session bus.
        ScopedEnv runtime("XDG_RUNTIME_DIR", t.path());
        platform::showInFolder(file);
        // The stand-in makes the file before it writes the line.
        EXPECT_TRUE(waitUntil([&] { return readFile(t / "opened") == t / "my folder\n"; }, 5))
            << address.value_or("unset") << ": " << readFile(t / "opened");
        // The next address must start without the file, or the old line would satisfy its wait.
        platform::removeFile(t / "opened");
    }
}

TEST_F(ShowInFolderTest, APathThatBeginsWithADashIsNoOption)
{
    ScopedCwd cwd(t.path());
    platform::openWithDefaultApp("-help");
    // The leading "./" names the same file but cannot be read as an option.
    EXPECT_TRUE(waitUntil([&] { return readFile(t / "opened") == "./-help\n"; }, 5)) << readFile(t / "opened");
}
