// The media library's folder scan and size texts.
#include <gtest/gtest.h>

#include <algorithm>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "Library.h"
#include "TestUtil.h"
#include "platform/Paths.h"

namespace {

// A fatal assertion in a helper ends only the helper, so after a failed write the calling test
// still runs on; the path in the message tells which file was at fault.
void putFile(const std::string& path, long seconds = 1000, const std::string& data = "x")
{
    ASSERT_TRUE(writeFileDated(path, seconds, data)) << path;
}

// Keeps the order of the scan, which the newest-first test depends on.
std::vector<std::string> names(const std::vector<VideoEntry>& v)
{
    std::vector<std::string> out;
    for (const VideoEntry& e : v)
        out.push_back(e.name);
    return out;
}

// Sorts by bytes, capitals before small letters, so tests that care only about which files are
// listed need not rely on the order of entries with equal times.
std::vector<std::string> sortedNames(const std::vector<VideoEntry>& v)
{
    std::vector<std::string> out = names(v);
    std::sort(out.begin(), out.end());
    return out;
}

using Names = std::vector<std::string>;

} // namespace

TEST(LibraryScanTest, ListsTheMediaExtensionsInAnyCaseAndNothingElse)
{
    TempDir t;
    // The names left out are audio, other picture types, a bare extension, a name without one, and
    // a partial file. x_video.tmp.mp4 has a listed extension but is a scratch name.
    for (const char* n : {"A.MP4", "b.JpEg", "x_video.tmp.mp4", "f.mkv", "g.WebM", "h.png", "i.webp", "j.jpg", "c.m4a",
                          "d.gif", "e.mp3", ".mp4", "noext", "k.mp4.part", "l.bmp"})
        putFile(t / n);
    // A folder whose name ends like a video must not become an entry.
    ASSERT_TRUE(platform::makeDirs(t / "folder.mp4", 0755));
    const auto v = ScanVideos({{"TikTok", t.path(), false, 0}});
    EXPECT_EQ(sortedNames(v), (Names{"A.MP4", "b.JpEg", "f.mkv", "g.WebM", "h.png", "i.webp", "j.jpg"}));
}

// What downloads leave under their scratch names is never listed; names that only look alike are.
TEST(LibraryScanTest, ScratchFilesOfDownloadsAreNotListed)
{
    TempDir t;
    // The scratch pattern needs exactly 16 hex digits after "vexaro-": four digits, or an extra
    // "x" after the sixteenth, make an ordinary name. Likewise my_video.mp4 lacks the ".tmp" part.
    for (const char* n : {"vexaro-0123456789abcdef.mp4", "vexaro-0123456789abcdef.mp4.webm",
                          "vexaro-fedcba9876543210.mp4.f303.webm", "12_video.tmp.mp4", "12_audio.tmp.m4a.part",
                          "12_1.jpeg.part", "vexaro-0123.mp4", "vexaro-0123456789abcdefx.mp4", "my_video.mp4"})
        putFile(t / n);
    EXPECT_EQ(sortedNames(ScanVideos({{"TikTok", t.path(), false, 0}})),
              (Names{"my_video.mp4", "vexaro-0123.mp4", "vexaro-0123456789abcdefx.mp4"}));
}

TEST(LibraryScanTest, EntriesCarryPathSizeTagAndTime)
{
    TempDir t;
    // 1536 bytes are one and a half KB, which shows below that the size text cuts the fraction
    // off.
    putFile(t / "clip.mp4", 1234, std::string(1536, 'z'));
    // The folder is given with and without a closing slash, and the entry's path must equal what
    // joinPath makes of the same text.
    for (const std::string& dir : {t.path(), t.path() + "/"}) {
        const auto v = ScanVideos({{"Facebook", dir, false, 0}});
        ASSERT_EQ(v.size(), 1u) << dir;
        EXPECT_EQ(v[0].path, platform::joinPath(dir, "clip.mp4"));
        EXPECT_EQ(v[0].name, "clip.mp4");
        EXPECT_EQ(v[0].size, "1 KB");
        EXPECT_STREQ(v[0].tag, "Facebook");
        // The clock counts nanoseconds: 1234 seconds become 1234 followed by nine zeros.
        EXPECT_EQ(v[0].modTime.time_since_epoch().count(), 1234000000000LL);
    }
    // A default entry's tag must be an empty text, because EXPECT_STREQ tells a null pointer from
    // "".
    const VideoEntry none;
    EXPECT_STREQ(none.tag, "");
    EXPECT_EQ(none.modTime.time_since_epoch().count(), 0);
}

TEST(LibraryScanTest, FlatAndRecursiveRecordsHonourTheDepth)
{
    TempDir t;
    putFile(t / "top.mp4");
    putFile(t / "alice/a.mp4");
    putFile(t / "alice/photos/123/p.jpg");
    // Depth counts the folders between the root and the file: top.mp4 is at 0, a.mp4 at 1 and
    // p.jpg at 3. A flat record lists top.mp4 even with a minimum of 1, so the minimum matters
    // only to recursive ones.
    const struct {
        bool recursive;
        int minDepth;
        Names expected;
    } cases[] = {
        {false, 0, {"top.mp4"}},       {false, 1, {"top.mp4"}}, {true, 0, {"a.mp4", "p.jpg", "top.mp4"}},
        {true, 1, {"a.mp4", "p.jpg"}}, {true, 3, {"p.jpg"}},    {true, 4, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sortedNames(ScanVideos({{"Account", t.path(), c.recursive, c.minDepth}})), c.expected)
            << c.recursive << " " << c.minDepth;
}

#ifndef _WIN32
// Making a link on Windows needs a privilege the tests lack.
TEST(LibraryScanTest, LinksToFoldersAreNotFollowedButLinksToFilesCount)
{
    TempDir t;
    putFile(t / "real/inner.mp4");
    putFile(t / "lib/own.mp4");
    // Following this link would add inner.mp4 to the result.
    ASSERT_EQ(symlink((t / "real").c_str(), (t / "lib/linked").c_str()), 0);
    ASSERT_EQ(symlink((t / "real/inner.mp4").c_str(), (t / "lib/file.mp4").c_str()), 0);
    ASSERT_EQ(symlink((t / "gone.mp4").c_str(), (t / "lib/dangling.mp4").c_str()), 0);
    // The file link is listed under its own name, file.mp4, and the link without a target is left
    // out.
    EXPECT_EQ(sortedNames(ScanVideos({{"Account", t / "lib", true, 0}})), (Names{"file.mp4", "own.mp4"}));
}
#endif

TEST(LibraryScanTest, AFileReachedTwiceIsListedOnceWithTheFirstTag)
{
    TempDir t;
    putFile(t / "one.mp4");
    putFile(t / "two.jpg");
    // Both records name the same folder, so without the check for repeats there would be four
    // entries.
    const auto v = ScanVideos({{"TikTok", t.path(), false, 0}, {"Facebook", t.path(), false, 0}});
    ASSERT_EQ(sortedNames(v), (Names{"one.mp4", "two.jpg"}));
    for (const VideoEntry& e : v)
        EXPECT_STREQ(e.tag, "TikTok") << e.name;
}

TEST(LibraryScanTest, EmptyMissingAndNonFolderRecordsGiveNothing)
{
    TempDir t;
    putFile(t / "file.mp4");
    ASSERT_TRUE(platform::makeDirs(t / "empty", 0755));
#ifndef _WIN32
    // The folder really holds a video, so an empty result shows that the folder's text was turned
    // down.
    putFile(t / "not utf-8 \xff/v.mp4"); // a folder text that is not UTF-8 counts as missing
#endif
    const LibraryFolders folders = {
        {"TikTok", "", false, 0},
        {"TikTok", t / "missing", true, 0},
        {"TikTok", t / "empty", true, 0},
        {"TikTok", t / "file.mp4", false, 0},
        {"TikTok", t / "not utf-8 \xff", false, 0},
        {"Account", t / "not utf-8 \xff", true, 0},
    };
    EXPECT_TRUE(ScanVideos(folders).empty());
}

#ifndef _WIN32
// A folder is made unreadable through its permission bits, which Windows lacks.
TEST(LibraryScanTest, AnUnreadableSubFolderEndsOnlyItsOwnRecord)
{
    TempDir t;
    // Lets users other than the owner into the temporary folder, which the child needs once it
    // runs as an ordinary user.
    ASSERT_EQ(chmod(t.path().c_str(), 0755), 0);
    putFile(t / "acc/locked/hidden.mp4");
    putFile(t / "acc/x.mp4");
    putFile(t / "other/later.mp4");
    // Root reads any folder whatever its mode: the walk runs as an ordinary user.
    const std::string report = inChildWithFolderMode(t / "acc/locked", 0, [&]() -> std::string {
        // The second record stands after the failing one to show that the scan carries on with it.
        const auto v = ScanVideos({{"Account", t / "acc", true, 0}, {"Facebook", t / "other", false, 0}});
        // x.mp4 is listed when the walk met it before the locked folder; later.mp4 always.
        const Names n = sortedNames(v);
        const bool held = n == Names{"later.mp4"} || n == Names{"later.mp4", "x.mp4"};
        return held ? "" : "listed " + std::to_string(n.size()) + " file(s), first " + (n.empty() ? "" : n[0]);
    });
    // A skip is told by its prefix and must be handled first, or the comparison below would count
    // it as a failure.
    if (report.rfind("SKIP: ", 0) == 0)
        GTEST_SKIP() << report;
    EXPECT_EQ(report, "");
}
#endif

#ifndef _WIN32
// Windows names are UTF-16, so a name that is not UTF-8 cannot be made there.
TEST(LibraryScanTest, NamesThatAreNotUtf8AreSkippedAndTheWalkGoesOn)
{
    TempDir t;
    putFile(t / "a.mp4");
    putFile(t / "bad\xff.mp4");
    // The first two bytes of a three-byte character, cut short by the dot.
    putFile(t / "cut\xe2\x82.mp4");
    // The file's own name is plain, but its path runs through a folder whose name is not UTF-8, so
    // it is skipped too.
    putFile(t / "dir\xfe/inside.mp4");
    putFile(t / "z\xc3\xa9.mp4");
    putFile(t / "zz.mp4");
    // The accented name comes last because its byte 0xC3 ranks above "z".
    EXPECT_EQ(sortedNames(ScanVideos({{"Account", t.path(), true, 0}})), (Names{"a.mp4", "zz.mp4", "z\xc3\xa9.mp4"}));
}
#endif

TEST(LibraryScanTest, NewestComeFirst)
{
    TempDir t;
    putFile(t / "old.mp4", 100);
    putFile(t / "new.mp4", 300);
    putFile(t / "mid1.mp4", 200);
    putFile(t / "mid2.mp4", 200);
    const Names n = names(ScanVideos({{"TikTok", t.path(), false, 0}}));
    ASSERT_EQ(n.size(), 4u);
    EXPECT_EQ(n[0], "new.mp4");
    // Files of equal time may come in either order, so the pair is put in order before comparing.
    EXPECT_EQ((Names{std::min(n[1], n[2]), std::max(n[1], n[2])}), (Names{"mid1.mp4", "mid2.mp4"}));
    EXPECT_EQ(n[3], "old.mp4");
}

TEST(LibraryScanTest, SizeTextsAtTheUnitBoundaries)
{
    // Sizes are divided down and never rounded up: 1048575 bytes are just short of 1024 KB and
    // read "1023 KB". GB is the largest unit, so 2^41 bytes give 2048 GB and the largest 64-bit
    // number gives 2^34 - 1.
    const struct {
        uint64_t n;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {1536, "1 KB"},
        {1048575, "1023 KB"},
        {1048576, "1 MB"},
        {1073741823, "1023 MB"},
        {1073741824, "1 GB"},
        {5368709120ULL, "5 GB"},
        {2ULL << 40, "2048 GB"},
        {UINT64_MAX, "17179869183 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatFileSize(c.n), c.text) << c.n;
}
