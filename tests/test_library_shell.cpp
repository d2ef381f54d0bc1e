// The media library's shell side with real files and programs: thumbnails from the picture decoder
// and from ffmpeg, and "Show in Folder" over a private session bus or through xdg-open.
#include <gtest/gtest.h>

#include <chrono>

#include "TestImages.h"
#include "TestUtil.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Shell.h"
#include "platform/Thumbnail.h"

namespace {

// Makes a picture or clip with ffmpeg from one of its built-in sources.
void makeMedia(const std::string& path, const std::string& source, const std::string& extra = "-frames:v 1")
{
    // Source and path are quoted for the shell, while the extra arguments stay bare so that they
    // split into separate words. A path holding a single quote would break the command.
    const std::string cmd =
        "ffmpeg -nostdin -v error -y -f lavfi -i '" + source + "' " + extra + " '" + path + "' >/dev/null 2>&1";
    ASSERT_EQ(runInShell(cmd), 0) << cmd;
}

// A stand-in program on PATH, ahead of the real ones, for the test's lifetime.
struct StandIn {
    // Declared before the PATH change, so it is destroyed after it: PATH never names a folder that
    // is already gone.
    TempDir bin;
    std::optional<ScopedEnv> path;

    void add(const std::string& name, const std::string& script)
    {
        ASSERT_TRUE(writeFile(bin / name, "#!/bin/sh\n" + script, 0755));
        // PATH is changed once, by the first program added; later ones land in the same folder and
        // are found without another change.
        if (!path)
            path.emplace("PATH", bin.path() + ":" + platform::getEnv("PATH"));
    }
};

// Uses the steady clock, so a change of the system time during a test cannot distort the measured
// span.
double secondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

TEST(FileThumbnailTest, PicturesAreDecodedAndVideosGiveAFrame)
{
    TempDir t;
    // `source` is ffmpeg's, or "convert" with ImageMagick's arguments in `extra`.
    const struct {
        const char* name;
        const char* source;
        const char* extra;
        // The expected size. Pictures wider than 512 shrink to that width with the height in
        // proportion, and smaller ones are not enlarged: 640x360 becomes 512x288, 200x100 stays,
        // and 1030x20 gives a height of 9.94, rounded to 10.
        int w, h;
    } cases[] = {
        {"red.jpg", "color=red:s=640x360", "-frames:v 1", 512, 288},
        {"red.JPEG", "color=red:s=200x100", "-frames:v 1 -f image2 -c:v mjpeg", 200, 100},
        {"grey.jpg", "color=red:s=64x32,format=gray", "-frames:v 1", 64, 32},
        {"red.png", "color=red:s=64x64", "-frames:v 1", 64, 64},
        {"wide.png", "color=red:s=2000x1000", "-frames:v 1", 512, 256},
        {"red.bmp", "color=red:s=1024x64", "-frames:v 1", 512, 32},
        {"red.webp", "color=red:s=300x200", "-frames:v 1", 300, 200},
        {"clip.mp4", "color=red:s=1280x720:d=3", "-pix_fmt yuv420p", 512, 288},
        {"short.mp4", "color=red:s=320x240:d=0.4", "-pix_fmt yuv420p", 320, 240},
        {"clip.webm", "color=red:s=160x90:d=2", "", 160, 90},
        // Chosen by what the file holds, not by its name.
        {"post_1.jpeg", "color=red:s=300x200", "-frames:v 1 -f webp", 300, 200},
        {"post_2.jpeg", "color=red:s=90x60", "-frames:v 1 -f image2 -c:v png", 90, 60},
        {"shot.webp", "color=red:s=80x40", "-frames:v 1 -f image2 -c:v mjpeg", 80, 40},
        // What the picture decoder cannot read goes to ffmpeg: a CMYK JPEG.
        {"cmyk.jpg", "convert", "-size 64x48 xc:red -colorspace CMYK jpg:", 64, 48},
        {"interlaced.png", "convert", "-size 1030x20 xc:red -interlace PNG png24:", 512, 10},
        {"palette.png", "convert", "-size 30x20 xc:red png8:", 30, 20},
        {"deep.png", "convert", "-size 30x20 xc:red -depth 16 png48:", 30, 20},
        {"progressive.jpg", "convert", "-size 1200x600 xc:red -interlace JPEG jpg:", 512, 256},
    };
    for (const auto& c : cases) {
        // The last word of the extra arguments is a format prefix such as "jpg:", which must touch
        // the quoted path to form one word; a space between them would break the command.
        if (std::string(c.source) == "convert")
            ASSERT_EQ(runInShell("/usr/bin/convert " + std::string(c.extra) + "'" + (t / c.name) + "'"), 0);
        else
            makeMedia(t / c.name, c.source, c.extra);
        const platform::Image img = platform::fileThumbnail(t / c.name, 512);
        // Fatal, because the pixel reads below need a decoded image.
        ASSERT_TRUE(img.ok) << c.name;
        EXPECT_EQ(img.w, c.w) << c.name;
        EXPECT_EQ(img.h, c.h) << c.name;
        // Points at the middle pixel, four bytes each. For 64x32 that is (16 * 64 + 32) * 4 = byte
        // 4224.
        const unsigned char* px = img.rgba.get() + (img.h / 2 * img.w + img.w / 2) * 4;
        // Red turned to grey has the same dark value in each channel, so this case gets its own
        // bounds. They are loose because lossy formats shift the colours a little.
        const bool grey = std::string(c.name) == "grey.jpg";
        EXPECT_GT(px[0], grey ? 40 : 200) << c.name;
        EXPECT_LT(px[1], grey ? 110 : 60) << c.name;
        EXPECT_LT(px[2], grey ? 110 : 60) << c.name;
        EXPECT_EQ(px[3], 255) << c.name;
    }
}

TEST(FileThumbnailTest, PicturesBeyondTheLimitsAreRefusedByTheirHeaderAloneAndNeverReachFfmpeg)
{
    TempDir t;
    StandIn s;
    // Leaves a trace of each run and then fails, so the check at the end can tell whether ffmpeg
    // was started at all.
    s.add("ffmpeg", "echo ran >> '" + t / "ffmpeg-runs" + "'\nexit 1\n");
    // A JPEG whose header states 16000 x 16000: its frame header's height and width patched.
    ASSERT_EQ(runInShell("/usr/bin/convert -size 16x16 xc:red jpg:'" + (t / "small.jpg") + "'"), 0);
    std::string huge = readFile(t / "small.jpg");
    // FF C0 marks a baseline JPEG frame header. After the marker come two length bytes and one
    // precision byte, so height and width start at offset 5, two bytes each, high byte first: 3E
    // 80 is 16000.
    const size_t sof = huge.find("\xff\xc0");
    ASSERT_NE(sof, std::string::npos);
    huge.replace(sof + 5, 4, "\x3e\x80\x3e\x80");
    const struct {
        const char* name;
        std::string bytes;
        // A side of 8192 passes and 8193 does not. The pixel count is limited as well: 8192 x 7812
        // = 63,995,904 passes, 8001 x 8000 = 64,008,000 does not. The 512 bounds the width alone,
        // so 1 x 8192 keeps its height, and 8192 x 1 still gets a height of 1.
        int w, h; // 0: refused
    } cases[] = {
        {"widest.png", greyPng(8192, 1), 512, 1},       {"tallest.png", greyPng(1, 8192), 1, 8192},
        {"largest.png", greyPng(8192, 7812), 512, 488}, {"too-wide.png", greyPng(8193, 1), 0, 0},
        {"too-tall.png", greyPng(1, 8193), 0, 0},       {"too-many-pixels.png", greyPng(8001, 8000), 0, 0},
        {"huge.png", greyPng(16384, 16384), 0, 0},      {"huge.jpg", huge, 0, 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(writeFile(t / c.name, c.bytes));
        const platform::Image img = platform::fileThumbnail(t / c.name, 512);
        // A zero width in the table means refusal, and a refused image must also report a width
        // and height of 0.
        EXPECT_EQ(img.ok, c.w != 0) << c.name;
        EXPECT_EQ(img.w, c.w) << c.name;
        EXPECT_EQ(img.h, c.h) << c.name;
    }
    EXPECT_FALSE(fileExists(t / "ffmpeg-runs"));
}

TEST(FileThumbnailTest, FfmpegReadsNoOtherFileThanTheOneNamed)
{
    // The playlists go into one folder and the files they point to into the other, apart from the
    // two cases that need to lie beside their target.
    TempDir t, outside;
    makeMedia(outside / "secret.mp4", "color=red:s=320x240:d=3", "-pix_fmt yuv420p");
    // Repacks the clip as a transport stream, a form that a playlist segment can have, without
    // encoding it again.
    ASSERT_EQ(runInShell("ffmpeg -nostdin -v error -i '" + (outside / "secret.mp4") + "' -c copy -f mpegts '" +
                         (outside / "secret.ts") + "' >/dev/null 2>&1"),
              0);
    makeMedia(outside / "seq1.webp", "color=red:s=64x64");
    // Proves that the clip gives a thumbnail when named directly, so the refusals below are not
    // due to a broken clip.
    ASSERT_TRUE(platform::fileThumbnail(outside / "secret.mp4", 512).ok);
    // The start of a playlist with one segment of three seconds, the length of the clip; each case
    // adds the segment's address. ffmpeg knows such a list by its content, whatever the file is
    // called.
    const std::string hls = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:3,\n";
    const struct {
        std::string path;
        std::string bytes;
    } cases[] = {
        {t / "evil.mp4", hls + outside / "secret.ts" + "\n#EXT-X-ENDLIST\n"},
        {t / "evil2.mp4", hls + "file://" + outside / "secret.ts" + "\n#EXT-X-ENDLIST\n"},
        {outside / "list.mkv", "ffconcat version 1.0\nfile secret.mp4\n"}, // the list's own folder
        {outside / "seq%d.webp", "x"}, // an image sequence, seq1.webp its first picture
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(writeFile(c.path, c.bytes));
        EXPECT_FALSE(platform::fileThumbnail(c.path, 512).ok) << c.path;
    }
}

TEST(FileThumbnailTest, FilesThatAreNeitherGiveNothing)
{
    TempDir t;
    ASSERT_TRUE(writeFile(t / "text.mp4", "not a video"));
    ASSERT_TRUE(writeFile(t / "text.png", "not a picture"));
    ASSERT_TRUE(writeFile(t / "empty.webp", ""));
    // A folder with a video's name must fail like a file that cannot be decoded.
    ASSERT_TRUE(platform::makeDirs(t / "folder.mp4", 0755));
    for (const char* name : {"text.mp4", "text.png", "empty.webp", "folder.mp4", "missing.mp4"})
        EXPECT_FALSE(platform::fileThumbnail(t / name, 512).ok) << name;
}

TEST(FileThumbnailTest, AHangingFfmpegIsStoppedWithItsGroupWithinTheBound)
{
    TempDir t;
    StandIn s;
    // The process id keeps the marker apart from that of another test run at the same time.
    const std::string marker = "vexaro-hanging-ffmpeg-" + std::to_string(getpid());
    s.add("ffmpeg", "echo started >> '" + t / "runs" + "'\nsh -c 'sleep 60; echo " + marker + "' &\nsleep 60\n");
    ASSERT_TRUE(writeFile(t / "clip.mp4", "x"));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::fileThumbnail(t / "clip.mp4", 512).ok);
    const double took = secondsSince(t0);
    // The lower bound shows that ffmpeg was given time to finish, the upper one that the call did
    // not sit out the 60 seconds.
    EXPECT_GE(took, 4.5);
    EXPECT_LT(took, 8.0);
    EXPECT_EQ(readFile(t / "runs"), "started\n"); // not asked again after it hung
    // Polls, because processes that were told to stop may take a moment to vanish.
    EXPECT_TRUE(waitUntil([&] { return liveProcessesMentioning(marker) == 0; }, 5));
}

namespace {

// A private session bus, with a stand-in file manager on it that writes the addresses it is asked
// to show when `serve`.
class FileManagerBus {
public:
    explicit FileManagerBus(bool serve)
    {
        // The script writes each file under a ".part" name and renames it, so a reader that sees
        // the final name finds the text complete. When serving, it reports the bus address only
        // after it owns the service name, so a call made from then on finds the service.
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
        // dbus-run-session starts a new bus and passes its address to the script through the
        // environment; the script hands it on in a file.
        pid_ = platform::spawnProgram({"dbus-run-session", "--", "/usr/bin/python3", dir_ / "fm.py", dir_ / "shown",
                                       dir_ / "address", serve ? "serve" : "idle"},
                                      true);
        // If the start fails or takes over 20 seconds, the address stays empty, which the tests
        // check before they go on.
        if (pid_ > 0 && waitUntil([&] { return fileExists(dir_ / "address"); }, 20))
            address_ = readFile(dir_ / "address");
    }
    // The script's main loop does not end by itself. This body runs before the members are
    // destroyed, so the processes are told to stop while their folder still exists.
    ~FileManagerBus() { platform::killProcessGroup(pid_); }

    const std::string& address() const { return address_; }
    std::string shown() const
    {
        // The result is not needed, because the file is looked for again below; a call that never
        // came gives an empty text after five seconds.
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
    // Each call adds a line, so a second, unwanted call would show up in the exact comparisons.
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
    // The name mixes a space, accented letters, a percent sign and a hash, which all need escaping
    // in a file address.
    const std::string file = t / "my folder/\xc3\xa9t\xc3\xa9 100%#1.mp4";
    ASSERT_TRUE(writeFileDated(file, 1000));
    platform::showInFolder(file);
    // Escaping goes byte by byte: the accented letter becomes %C3%A9, the percent sign %25 and the
    // hash %23, while the slashes stay.
    EXPECT_EQ(fm.shown(), "file://" + t.path() + "/my%20folder/%C3%A9t%C3%A9%20100%25%231.mp4");
    // The fallback must not run as well once the file manager has answered.
    EXPECT_FALSE(fileExists(t / "opened"));
}

TEST_F(ShowInFolderTest, WithoutTheServiceTheFolderIsOpened)
{
    FileManagerBus idle(false);
    ASSERT_FALSE(idle.address().empty()) << "no private session bus";
    const std::string file = t / "my folder/clip.mp4";
    ASSERT_TRUE(writeFileDated(file, 1000));
    // Three ways to have no service: a bus without a file manager, an address with no socket
    // behind it, and no address at all.
    const std::optional<std::string> addresses[] = {idle.address(), "unix:path=" + t / "no-bus", std::nullopt};
    for (const auto& address : addresses) {
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address);
        // With no address set, D-Bus clients look for a socket named "bus" in this folder.
        // Pointing it at the test's folder keeps them from finding the real session bus of whoever
        // runs the tests.
        ScopedEnv runtime("XDG_RUNTIME_DIR", t.path());
        platform::showInFolder(file);
        // The stand-in makes the file before it writes the line.
        EXPECT_TRUE(waitUntil([&] { return readFile(t / "opened") == t / "my folder\n"; }, 5))
            << address.value_or("unset") << ": " << readFile(t / "opened");
        // Clears the record, so that the next round cannot pass on the line left by this one.
        platform::removeFile(t / "opened");
    }
}

TEST_F(ShowInFolderTest, APathThatBeginsWithADashIsNoOption)
{
    // The path under test is relative, so the working folder is moved into the temporary one.
    ScopedCwd cwd(t.path());
    // Passed on unchanged, the name would look like an option to xdg-open; the "./" in front keeps
    // it a path to the same file.
    platform::openWithDefaultApp("-help");
    EXPECT_TRUE(waitUntil([&] { return readFile(t / "opened") == "./-help\n"; }, 5)) << readFile(t / "opened");
}
