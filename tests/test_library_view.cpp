// The "Media Player" tab's views drawn headless over real folders: the account list, and the
// library view with its thumbnails, buttons and delete.
#include <gtest/gtest.h>

#include <imgui.h>
#include <sys/stat.h>

#include "GlContext.h"
#include "LibraryView.h"
#include "TestImages.h"
#include "TestUtil.h"
#include "UiHarness.h"
#include "platform/Paths.h"

namespace {

// Writes a file whose modification time is `seconds` after the epoch. Folders on the way need not
// exist: the tests name nested paths without making them first. The default content is a single
// byte, hence the "1 B" sizes below, and is no picture or video whatever the name says.
void putFile(const std::string& path, long seconds = 1000, const std::string& data = "x")
{
    ASSERT_TRUE(writeFileDated(path, seconds, data)) << path;
}

// The account list in a harness window, with what each frame returned.
struct AccountListView {
    UiHarness ui;
    AccountListState state;
    std::string root;
    // Handed to the list in each frame; a test that sets it asks for a rescan without a click.
    bool force = false;
    std::vector<std::string> clicked;

    // The draw function keeps `this`, so the object has to stay where it was built and must not be
    // copied or moved.
    explicit AccountListView(std::string r) : root(std::move(r))
    {
        ui.setDrawInWindow([this] {
            const std::string name = RenderAccountList(root, force, state);
            // An empty name means that no row was clicked in this frame, so `clicked` holds one
            // entry per click.
            if (!name.empty())
                clicked.push_back(name);
        });
    }
};

} // namespace

TEST(AccountListTest, ListsAccountFoldersWithMediaSortedByBytes)
{
    TempDir t;
    // Bob's pictures lie two folders down and still count. The folders "empty" and "audio" hold
    // nothing that counts as media, and "loose.mp4" belongs to no account.
    for (const char* f : {"alice/1.mp4", "alice/2.mp4", "alice/3.webm", "Bob/photos/7001/1.jpg",
                          "Bob/photos/7001/2.jpg", "empty/notes.txt", "audio/a.m4a", "audio/b.txt", "loose.mp4"})
        putFile(t / f);
    ASSERT_TRUE(platform::makeDirs(t / "bare", 0755));
    AccountListView v(t.path());
    v.ui.frame();
    EXPECT_TRUE(v.ui.hasText("2 account(s)"));
    const auto bob = v.ui.findText("@Bob"), alice = v.ui.findText("@alice");
    ASSERT_TRUE(bob && alice);
    // Byte order puts "Bob" first, since 'B' (0x42) is below 'a' (0x61). Sorting without regard to
    // case would turn the two around.
    EXPECT_LT(bob->min.y, alice->min.y);
    // The two accounts differ in their number of items, so each count can be tied to its row by
    // height.
    const auto bobCount = v.ui.findText("2 item(s)"), aliceCount = v.ui.findText("3 item(s)");
    ASSERT_TRUE(bobCount && aliceCount);
    EXPECT_FLOAT_EQ(bobCount->min.y, bob->min.y);
    EXPECT_FLOAT_EQ(aliceCount->min.y, alice->min.y);
    EXPECT_GT(bobCount->min.x, 400); // right-aligned
    for (const char* absent : {"@empty", "@audio", "@bare", "@loose.mp4"})
        EXPECT_FALSE(v.ui.hasText(absent)) << absent;
    ASSERT_EQ(v.state.accounts.size(), 2u);
    EXPECT_EQ(v.state.accounts[0].name, "Bob");
}

TEST(AccountListTest, RefreshRescansInTheFollowingFrameAndOtherwiseNever)
{
    TempDir t;
    putFile(t / "alice/1.mp4");
    AccountListView v(t.path());
    v.ui.frame();
    // Added after the first scan: the drawn frames alone must not find it.
    putFile(t / "carol/1.mp4");
    v.ui.frames(3);
    EXPECT_TRUE(v.ui.hasText("1 account(s)"));
    ASSERT_TRUE(v.ui.click("Refresh##acc"));
    // The click's frame still shows the old rows.
    EXPECT_TRUE(v.ui.hasText("1 account(s)"));
    // The click just clears the scanned root. The next frame sees that it differs from `root` and
    // scans again.
    EXPECT_EQ(v.state.scannedRoot, "");
    v.ui.frame();
    EXPECT_TRUE(v.ui.hasText("2 account(s)"));
    EXPECT_TRUE(v.ui.hasText("@carol"));

    putFile(t / "dave/1.mp4");
    // Unlike the button, the flag takes effect in the very frame it is passed in.
    v.force = true;
    v.ui.frame();
    EXPECT_TRUE(v.ui.hasText("@dave"));
}

TEST(AccountListTest, AHoveredRowShowsTheHandAndAClickReturnsTheBareName)
{
    TempDir t;
    putFile(t / "alice/1.mp4");
    // ImGui hides what follows "##" in a label and takes the widget's identity from what follows
    // "###". A folder name used directly as a label would be cut here.
    putFile(t / "we##ird ###x/1.mp4");
    AccountListView v(t.path());
    v.ui.frame();
    const auto row = v.ui.findText("@alice");
    ASSERT_TRUE(row);
    // The point lies 40 pixels past the end of the name, so this shows that the row reacts beyond
    // its text.
    v.ui.hover(ImVec2(row->max.x + 40, (row->min.y + row->max.y) / 2));
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
    ASSERT_TRUE(v.ui.click("@alice"));
    EXPECT_EQ(v.clicked, (std::vector<std::string>{"alice"}));
    // A name holding "##" is drawn whole and returned whole.
    ASSERT_TRUE(v.ui.hasText("@we##ird ###x"));
    ASSERT_TRUE(v.ui.click("@we##ird ###x"));
    EXPECT_EQ(v.clicked.back(), "we##ird ###x");
    EXPECT_EQ(v.clicked.size(), 2u);
}

TEST(AccountListTest, AMissingRootShowsTheEmptyText)
{
    TempDir t;
    putFile(t / "not utf-8 \xff/alice/v.mp4"); // a root text that is not UTF-8 counts as missing
    for (const std::string& root : {t / "no such folder", t / "not utf-8 \xff"}) {
        AccountListView v(root);
        v.ui.frame();
        EXPECT_TRUE(v.ui.hasText("0 account(s)")) << root;
        EXPECT_FALSE(v.ui.hasText("@alice")) << root;
        const auto line = v.ui.findText("No downloaded accounts found in:");
        const auto path = v.ui.findText(root);
        ASSERT_TRUE(line && path) << root;
        EXPECT_GT(path->min.y, line->min.y);
    }
}

namespace {

// The "Media Player" tab's content over a TikTok and a Facebook folder, drawn while `open`, with
// the entry point's note of whether it was open. xdg-open is a stand-in that writes what it gets.
class MediaTabTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(makeGlContextCurrent()) << "no OpenGL 3.3 context on DISPLAY";
        ASSERT_TRUE(writeFile(bin / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + t / "opened" + "'\nexit 1\n", 0755));
        ui.setDrawInWindow([this] {
            if (open)
                RenderMediaLibraryTab(state, lastDownloadedFile, tiktok, fb);
            state.wasMediaPlayerTab = open;
        });
    }
    void TearDown() override
    {
        EXPECT_TRUE(thumbnailsDone()); // no worker outlives the test's files
        ThumbCache& thumbs = state.player.thumbs;
        while (!thumbs.tex.empty())
            thumbs.drop(thumbs.tex.begin()->first);
    }

    // Moves to another main tab for a frame and back.
    void reenter()
    {
        open = false;
        ui.frame();
        open = true;
        ui.frame();
    }
    std::optional<UiText> row(const std::string& label) { return ui.findText(label); }
    // An ffmpeg that fails once `gate` is made (or after 10 s), and says when it starts.
    void gateFfmpeg()
    {
        ASSERT_TRUE(writeFile(bin / "ffmpeg",
                              "#!/bin/sh\necho \"$*\" >> '" + t / "ffmpeg-runs" + "'\ni=0\nwhile [ ! -e '" +
                                  t / "gate" + "' ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done\nexit 1\n",
                              0755));
    }
    bool ffmpegRuns(size_t n)
    {
        return waitUntil([&] {
            ui.frame();
            return splitLines(readFile(t / "ffmpeg-runs")).size() >= n;
        });
    }
    // Draws frames until the thumbnails asked for are made and are textures.
    bool thumbnailsDone()
    {
        return waitUntil([&] {
            ui.frame();
            return !state.player.thumbs.working();
        });
    }

    TempDir t, bin;
    ScopedEnv path{"PATH", bin.path() + ":" + platform::getEnv("PATH")};
    ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vexaro-test-bus"};
    std::string tiktok = t / "tt", fb = t / "fb";
    MediaLibraryState state;
    std::string lastDownloadedFile;
    UiHarness ui;
    bool open = true;
};

} // namespace

TEST_F(MediaTabTest, RescansOnEnteringOnSubTabChangeAndOnRefreshOnly)
{
    putFile(tiktok + "/a.mp4", 100);
    ui.frames(2); // the tab bar lays its tabs out in its second frame
    EXPECT_TRUE(ui.hasText("1 item(s)"));
    ASSERT_TRUE(ui.click("[TikTok] a.mp4"));
    EXPECT_EQ(state.player.selectedIdx, 0);
    EXPECT_FALSE(ui.hasText("Select an item from the list"));

    putFile(tiktok + "/b.mp4", 200);
    // Several frames with the tab left open must not pick up the new file.
    ui.frames(5);
    EXPECT_TRUE(ui.hasText("1 item(s)"));
    reenter();
    EXPECT_TRUE(ui.hasText("2 item(s)"));
    // Entering again drops the selection along with the old list, as an index into that list could
    // now mean another file.
    EXPECT_EQ(state.player.selectedIdx, -1);
    EXPECT_TRUE(ui.hasText("Select an item from the list"));

    putFile(tiktok + "/c.mp4", 300);
    // Changing the sub-tab is the second cause of a rescan; each step adds one file, so the count
    // tells whether it happened.
    ASSERT_TRUE(ui.click("TikTok"));
    EXPECT_TRUE(ui.hasText("3 item(s)"));
    EXPECT_TRUE(ui.hasText("c.mp4")); // no tags outside "All"
    putFile(tiktok + "/d.mp4", 400);
    ASSERT_TRUE(ui.click("All"));
    EXPECT_TRUE(ui.hasText("4 item(s)"));
    putFile(tiktok + "/e.mp4", 500);
    ui.frames(3);
    EXPECT_TRUE(ui.hasText("4 item(s)"));
    ASSERT_TRUE(ui.click("Refresh##lib"));
    ui.frame(); // the count stands above the button
    EXPECT_TRUE(ui.hasText("5 item(s)"));
}

TEST_F(MediaTabTest, AllShowsEveryFolderTaggedNewestFirstWithNamesAsText)
{
    putFile(tiktok + "/single.mp4", 300);
    putFile(tiktok + "/alice/v.mp4", 200);
    putFile(tiktok + "/alice/photos/7/p.jpg", 100);
    putFile(fb + "/f.mp4", 400);
    putFile(fb + "/sub/deeper.mp4", 450);                                // the Facebook folder is flat
    putFile(tiktok + "/" + std::string(26, 'x') + "\xc3\xa9yy.mp4", 50); // byte 27 is inside the e-acute
    putFile(tiktok + "/" + std::string(26, 'n') + ".mp4", 40);           // 30 bytes: whole
    putFile(tiktok + "/a##b ###c.mp4", 30);
    ui.frames(2); // the tab bar lays its tabs out in its second frame
    EXPECT_TRUE(ui.hasText("7 item(s)"));
    const std::string order[] = {"[Facebook] f.mp4", "[TikTok] single.mp4", "[Account] v.mp4", "[Account] p.jpg",
                                 "[TikTok] " + std::string(26, 'x') + "..."};
    float y = -1;
    for (const std::string& label : order) {
        const auto r = row(label);
        ASSERT_TRUE(r) << label;
        EXPECT_GT(r->min.y, y) << label;
        y = r->min.y;
    }
    EXPECT_TRUE(row("[TikTok] " + std::string(26, 'n') + ".mp4"));
    EXPECT_FALSE(ui.hasTextContaining("deeper"));
    // Sizes are right-aligned on the rows.
    const auto size = ui.findText("1 B");
    ASSERT_TRUE(size);

    ASSERT_TRUE(ui.findText("[TikTok] a##b ###c.mp4")); // drawn whole, not as a label
    ASSERT_TRUE(ui.click("[TikTok] a##b ###c.mp4"));
    EXPECT_TRUE(ui.hasText("a##b ###c.mp4"));
    EXPECT_TRUE(ui.hasText("Size: 1 B"));
    EXPECT_TRUE(ui.hasText("Path: " + tiktok + "/a##b ###c.mp4"));
    ASSERT_TRUE(thumbnailsDone());
    EXPECT_TRUE(ui.hasText("[ No preview available ]"));
}

TEST_F(MediaTabTest, AnEmptyViewNamesItsFolders)
{
    ui.frames(2); // the tab bar lays its tabs out in its second frame
    EXPECT_TRUE(ui.hasText("0 item(s)"));
    const auto none = ui.findText("No videos or images found.");
    ASSERT_TRUE(none);
    // The folders come below the message, TikTok's before Facebook's, although neither has been
    // made.
    const auto first = ui.findText(tiktok), last = ui.findText(fb);
    ASSERT_TRUE(first && last);
    EXPECT_GT(first->min.y, none->min.y);
    EXPECT_GT(last->min.y, first->min.y);
}

TEST_F(MediaTabTest, AnOpenedAccountStaysOpenUntilBack)
{
    putFile(tiktok + "/alice/v.mp4", 200);
    putFile(tiktok + "/alice/photos/7/p.jpg", 100);
    putFile(tiktok + "/bob/w.mp4", 100);
    ui.frames(2); // the tab bar lays its tabs out in its second frame
    ASSERT_TRUE(ui.click("TikTok Account"));
    EXPECT_TRUE(ui.hasText("2 account(s)"));
    ASSERT_TRUE(ui.click("@alice"));
    ui.frame();
    EXPECT_EQ(state.openAccount, "alice");
    EXPECT_TRUE(ui.hasText("@alice"));
    EXPECT_TRUE(ui.hasText("2 item(s)"));
    EXPECT_TRUE(ui.hasText("v.mp4"));
    ASSERT_TRUE(ui.click("Facebook"));
    reenter();
    ASSERT_TRUE(ui.click("TikTok Account"));
    EXPECT_TRUE(ui.hasText("p.jpg"));
    ASSERT_TRUE(ui.click("v.mp4"));
    const MediaPlayerState before = state.player;
    ASSERT_EQ(before.selectedIdx, 0);
    // The frame of the press already shows the list; the account's view is not drawn over the
    // whole TikTok folder on the way.
    ASSERT_TRUE(ui.click("< Accounts"));
    EXPECT_TRUE(ui.hasText("@bob"));
    EXPECT_FALSE(ui.hasText("w.mp4"));
    EXPECT_EQ(state.player.scannedKey, before.scannedKey);
    EXPECT_EQ(state.player.selectedIdx, before.selectedIdx);
    ui.frame();
    EXPECT_TRUE(ui.hasText("@bob"));
}

TEST_F(MediaTabTest, ATextureIsMadeOncePerFileVersion)
{
    const std::string pic = tiktok + "/pic.png";
    ASSERT_TRUE(platform::makeDirs(tiktok, 0755));
    ASSERT_TRUE(writeFile(pic, greyPng(256, 144)));
    ui.frames(2); // the tab bar lays its tabs out in its second frame
    ASSERT_TRUE(ui.click("[TikTok] pic.png"));
    ASSERT_TRUE(thumbnailsDone());
    ASSERT_EQ(state.player.thumbs.tex.size(), 1u);
    const std::string key = state.player.thumbs.tex.begin()->first;
    const unsigned tex = state.player.thumbs.tex.begin()->second;
    ASSERT_NE(tex, 0u);
    EXPECT_EQ(state.player.thumbs.w[key], 256);
    EXPECT_EQ(state.player.thumbs.h[key], 144);
    EXPECT_FALSE(ui.hasText("[ No preview available ]"));
    ASSERT_TRUE(ui.click("TikTok"));
    ASSERT_TRUE(ui.click("pic.png"));
    ASSERT_TRUE(ui.click("All"));
    ASSERT_TRUE(ui.click("[TikTok] pic.png"));
    EXPECT_FALSE(state.player.thumbs.working());
    EXPECT_EQ(state.player.thumbs.tex.size(), 1u);
    EXPECT_EQ(state.player.thumbs.tex[key], tex);

    // Rewritten in place: a new key and a new texture; the old one stays.
    ASSERT_TRUE(writeFileDated(pic, 5000, greyPng(64, 64)));
    ASSERT_TRUE(ui.click("Refresh##lib"));
    ASSERT_TRUE(ui.click("[TikTok] pic.png"));
    ASSERT_TRUE(thumbnailsDone());
    ASSERT_EQ(state.player.thumbs.tex.size(), 2u);
    const std::string newKey = pic + "|5000000000000";
    ASSERT_TRUE(state.player.thumbs.tex.count(newKey));
    EXPECT_NE(state.player.thumbs.tex[newKey], 0u);
    EXPECT_NE(state.player.thumbs.tex[newKey], tex);
    EXPECT_EQ(state.player.thumbs.w[newKey], 64);
}

TEST_F(MediaTabTest, AFailedPreviewIsTriedAgainAfterARescan)
{
    const std::string pic = tiktok + "/late.png";
    putFile(pic, 100, "not yet a picture");
    ui.frames(2); // the tab bar lays its tabs out in its second frame
    ASSERT_TRUE(ui.click("[TikTok] late.png"));
    ASSERT_TRUE(thumbnailsDone());
    const std::string key = pic + "|100000000000";
    ASSERT_EQ(state.player.thumbs.tex.count(key), 1u);
    EXPECT_EQ(state.player.thumbs.tex[key], 0u);
    EXPECT_TRUE(ui.hasText("[ No preview available ]"));
    putFile(pic, 100, greyPng(32, 32));
    ui.frames(2);
    EXPECT_EQ(state.player.thumbs.tex[key], 0u); // not asked again while shown
    ASSERT_TRUE(ui.click("Refresh##lib"));
    EXPECT_EQ(state.player.thumbs.tex.count(key), 0u);
    ASSERT_TRUE(ui.click("[TikTok] late.png"));
    ASSERT_TRUE(thumbnailsDone());
    EXPECT_NE(state.player.thumbs.tex[key], 0u);
}

TEST_F(MediaTabTest, ThumbnailsAreMadeOffTheFrameAndOnlyTheLatestChoiceWaits)
{
    gateFfmpeg();
    for (const char* name : {"one.mp4", "two.mp4", "three.mp4"})
        putFile(tiktok + "/" + name, 100);
    ui.frames(2); // the tab bar lays its tabs out in its second frame
    ASSERT_TRUE(ui.click("[TikTok] one.mp4"));
    // Frames go on while ffmpeg works; the box stays blank meanwhile.
    ASSERT_TRUE(ffmpegRuns(1));
    EXPECT_TRUE(state.player.thumbs.working());
    EXPECT_TRUE(state.player.thumbs.tex.empty());
    EXPECT_FALSE(ui.hasText("[ No preview available ]"));
    ASSERT_TRUE(ui.click("[TikTok] two.mp4"));
    ASSERT_TRUE(ui.click("[TikTok] three.mp4"));
    ASSERT_TRUE(writeFile(t / "gate", ""));
    ASSERT_TRUE(thumbnailsDone());
    EXPECT_TRUE(ui.hasText("[ No preview available ]"));
    std::vector<std::string> made;
    for (const auto& [key, tex] : state.player.thumbs.tex)
        made.push_back(key.substr(0, key.find('|')));
    EXPECT_EQ(made, (std::vector<std::string>{tiktok + "/one.mp4", tiktok + "/three.mp4"}));
}

TEST_F(MediaTabTest, AFileDeletedWhileItsThumbnailIsMadeIsForgotten)
{
    gateFfmpeg();
    putFile(tiktok + "/gone.mp4", 100);
    ui.frames(2); // the tab bar lays its tabs out in its second frame
    ASSERT_TRUE(ui.click("[TikTok] gone.mp4"));
    ASSERT_TRUE(ffmpegRuns(1));
    ASSERT_TRUE(ui.click("Delete##del"));
    ui.frames(2); // a new pop-up sizes itself in its first frame, unseen
    ASSERT_TRUE(ui.click("Yes, Delete"));
    ASSERT_TRUE(writeFile(t / "gate", ""));
    ASSERT_TRUE(thumbnailsDone());
    EXPECT_FALSE(fileExists(tiktok + "/gone.mp4"));
    EXPECT_TRUE(state.player.thumbs.tex.empty());
}

TEST(ShellThumbnailTest, EveryPixelIsOpaque)
{
    TempDir t;
    for (const char* colour : {"rgba(255,0,0,0)", "rgba(0,0,255,0.5)"}) {
        const std::string file = t / "see-through.png";
        ASSERT_EQ(
            shellOutput("/usr/bin/convert -size 16x8 'xc:" + std::string(colour) + "' png32:'" + file + "'; echo $?"),
            "0\n");
        std::vector<unsigned char> rgba;
        int w = 0, h = 0;
        ASSERT_TRUE(GetShellThumbnail(file, 512, rgba, w, h)) << colour;
        ASSERT_EQ(rgba.size(), 16u * 8u * 4u) << colour;
        for (size_t i = 3; i < rgba.size(); i += 4)
            ASSERT_EQ(rgba[i], 255) << colour << " at byte " << i;
    }
}

TEST(PreviewBoxTest, SizesAndScaling)
{
    EXPECT_FLOAT_EQ(PreviewBoxHeight(100, 20, 12), 90);
    EXPECT_FLOAT_EQ(PreviewBoxHeight(1000, 20, 12), 340);
    // 300 less 40, 80 and 36 leaves 144, within the limits. The same sum gives -56 for a height of
    // 100, raised to 90, and 844 for 1000, lowered to 340.
    EXPECT_FLOAT_EQ(PreviewBoxHeight(300, 20, 12), 300 - 40 - 80 - 36);
    // The smaller of the two scales wins: 600 / 256 = 2.34375 against 340 / 144 = 2.36. The width
    // fills the box and the height becomes 144 * 2.34375 = 337.5.
    const PreviewSize wide = FitThumbnail({600, 340}, 256, 144);
    EXPECT_FLOAT_EQ(wide.w, 600);
    EXPECT_FLOAT_EQ(wide.h, 337.5);
    // The 2.5 left over is split into equal margins above and below.
    EXPECT_FLOAT_EQ((340 - wide.h) / 2, 1.25);
    // A small picture is scaled up as well, here by 340 / 64 = 5.3125 until the height fills the
    // box.
    const PreviewSize square = FitThumbnail({600, 340}, 64, 64);
    EXPECT_FLOAT_EQ(square.w, 340);
    EXPECT_FLOAT_EQ(square.h, 340);
    // A picture without a width has no shape to keep, so the whole box is given back instead of a
    // division by zero.
    const PreviewSize none = FitThumbnail({600, 340}, 0, 64);
    EXPECT_FLOAT_EQ(none.w, 600);
    EXPECT_FLOAT_EQ(none.h, 340);
}

TEST_F(MediaTabTest, OpenAndShowInFolderReachTheShellWithAnyName)
{
    const std::string name = "\xc3\xa9t\xc3\xa9 clip \xe2\x98\x85.mp4";
    putFile(fb + "/" + name, 100);
    ui.frames(2); // the tab bar lays its tabs out in its second frame
    ASSERT_TRUE(ui.click("Facebook"));
    ASSERT_TRUE(ui.click(name));
    ASSERT_TRUE(ui.click("Open##open"));
    // Set even though the stand-in fails.
    EXPECT_EQ(lastDownloadedFile, fb + "/" + name);
    ASSERT_TRUE(waitUntil([&] { return readFile(t / "opened") == fb + "/" + name + "\n"; }, 5));
    ASSERT_TRUE(ui.click("Show in Folder##exp"));
    EXPECT_TRUE(waitUntil([&] { return readFile(t / "opened") == fb + "/" + name + "\n" + fb + "\n"; }, 5))
        << readFile(t / "opened");
}

TEST_F(MediaTabTest, DeleteRemovesTheFileAndItsTextureAndCancelKeepsIt)
{
    const std::string pic = tiktok + "/gone.png";
    ASSERT_TRUE(writeFileDated(pic, 100, greyPng(16, 16)));
    putFile(tiktok + "/stays.mp4", 50);
    ui.frames(2); // the tab bar lays its tabs out in its second frame
    ASSERT_TRUE(ui.click("[TikTok] gone.png"));
    ASSERT_TRUE(thumbnailsDone());
    ASSERT_NE(state.player.thumbs.tex[pic + "|100000000000"], 0u);
    ASSERT_TRUE(ui.click("Delete##del"));
    ui.frames(2); // a new pop-up sizes itself in its first frame, unseen
    ASSERT_TRUE(ui.hasText("Permanently delete:"));
    ASSERT_TRUE(ui.click("Cancel"));
    ui.frame();
    EXPECT_FALSE(ui.hasText("Permanently delete:"));
    EXPECT_TRUE(fileExists(pic));

    ASSERT_TRUE(ui.click("Delete##del"));
    ui.frames(2);
    ASSERT_TRUE(ui.click("Yes, Delete"));
    ui.frame();
    EXPECT_FALSE(fileExists(pic));
    EXPECT_FALSE(ui.hasText("Permanently delete:"));
    EXPECT_TRUE(ui.hasText("1 item(s)"));
    EXPECT_FALSE(ui.hasText("[TikTok] gone.png"));
    EXPECT_EQ(state.player.thumbs.tex.count(pic + "|100000000000"), 0u);
    EXPECT_TRUE(ui.hasText("Select an item from the list"));
}

TEST(MediaTabDeleteTest, AFailedDeleteKeepsTheRowSilently)
{
    TempDir t;
    ASSERT_EQ(chmod(t.path().c_str(), 0755), 0);
    putFile(t / "tt/locked.mp4", 100);
    // Root may delete from any folder: the delete runs as an ordinary user in a child.
    const std::string report = inChildWithFolderMode(t / "tt", 0555, [&]() -> std::string {
        UiHarness ui;
        MediaLibraryState state;
        std::string lastDownloadedFile;
        ui.setDrawInWindow([&] {
            RenderMediaLibraryTab(state, lastDownloadedFile, t / "tt", t / "fb");
            state.wasMediaPlayerTab = true;
        });
        ui.frames(2);
        if (!ui.click("[TikTok] locked.mp4") || !ui.click("Delete##del"))
            return "the delete could not be asked for";
        ui.frames(2);
        if (!ui.click("Yes, Delete"))
            return "the pop-up did not come";
        ui.frame();
        if (!fileExists(t / "tt/locked.mp4"))
            return "the file went";
        if (!ui.hasText("[TikTok] locked.mp4") || !ui.hasText("1 item(s)"))
            return "the row went";
        if (ui.hasText("Permanently delete:"))
            return "the pop-up stayed";
        return "";
    });
    if (report.rfind("SKIP: ", 0) == 0)
        GTEST_SKIP() << report;
    EXPECT_EQ(report, "");
}

TEST_F(MediaTabTest, OnlyTheRowsInViewAreDrawn)
{
    // Each clip is one second newer than the one before, so clip1999 stands at the top and clip0
    // at the bottom.
    for (int i = 0; i < 2000; ++i)
        putFile(tiktok + "/clip" + std::to_string(i) + ".mp4", 1000 + i);
    ui.frames(2);
    EXPECT_TRUE(ui.hasText("2000 item(s)"));
    int rows = 0;
    for (const UiText& text : ui.texts())
        rows += text.text.rfind("[TikTok] clip", 0) == 0;
    // The limits are loose because the number of visible rows depends on the window and the font.
    // What matters is that it stays far below 2000.
    EXPECT_GT(rows, 5);
    EXPECT_LT(rows, 60);
    EXPECT_TRUE(ui.hasText("[TikTok] clip1999.mp4")); // the newest at the top
    const auto list = ui.findText("[TikTok] clip1999.mp4");
    // Ten steps at a time, 4000 in all, to reach the end of the list. The pointer stays 100 pixels
    // below where the top row was, so that the wheel acts on the list.
    for (int i = 0; i < 400; ++i)
        ui.scroll(ImVec2(list->min.x, list->min.y + 100), -10);
    EXPECT_TRUE(ui.hasText("[TikTok] clip0.mp4"));
    EXPECT_FALSE(ui.hasText("[TikTok] clip1999.mp4"));
}
