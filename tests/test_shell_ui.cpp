// The splash, the header, the tab frame and the log panel, drawn headless.
#include <gtest/gtest.h>

#include <cstdlib>
#include <imgui_internal.h>
#include <unistd.h>

#include "AppConfig.h"
#include "AppFrame.h"
#include "Downloader.h"
#include "FacebookTab.h"
#include "TestUtil.h"
#include "Theme.h"
#include "Ui.h"
#include "UiHarness.h"
#include "YtDlpWrapper.h"

// The engines the main view draws. The downloader's default folder lands in a temporary home; it
// starts no work by itself.
struct TestEngines {
    // The member order matters: the folder must exist before HOME points at it, and HOME must be
    // set before the downloader is built and picks its default folder. Destruction runs the other
    // way, so the downloader goes while its home is still there.
    TempDir home;
    ScopedEnv env{"HOME", home.path()};
    Downloader downloader;
};

// The splash is timed by the frame times handed to the harness, not by a real clock, so the steps
// are exact: 0.1 + 3 × 0.1 = 0.4 s, then 0.5 s, then 0.51 s, the first sum above the limit.
TEST(SplashTest, EndsAfterHalfASecondOfFrameTime)
{
    UiHarness ui;
    ProgramState state;
    TestEngines e;
    ui.setDraw([&] { RenderRoot(ui.io(), state, e.downloader); });

    ui.frame(0.1f);
    EXPECT_TRUE(ui.hasText("Vexaro"));
    EXPECT_TRUE(ui.hasText("made by Tamsforth"));
    EXPECT_TRUE(ui.hasText("v2.0"));
    // A tab label belongs to the main view, so its absence shows that the splash is drawn alone.
    EXPECT_FALSE(ui.hasText("TikTok"));
    ui.frames(3, 0.1f);
    EXPECT_TRUE(state.showLoading); // 0.4 s
    ui.frame(0.1f);                 // 0.5 s is not more than half a second
    EXPECT_TRUE(state.showLoading);
    ui.frame(0.01f);
    EXPECT_FALSE(state.showLoading);
    ui.frames(2);
    EXPECT_TRUE(ui.hasText("TikTok"));
    // The full wording is needed here, because the main view's header has its own "by Tamsforth".
    EXPECT_FALSE(ui.hasText("made by Tamsforth"));
}

TEST(SplashTest, OneLongFrameEndsIt)
{
    UiHarness ui;
    ProgramState state;
    TestEngines e;
    ui.setDraw([&] { RenderRoot(ui.io(), state, e.downloader); });
    // A single frame of 0.6 s passes the limit by itself: the frame time is counted whole, and no
    // minimum number of frames is required.
    ui.frame(0.6f);
    EXPECT_FALSE(state.showLoading);
}

TEST(SplashTest, TitleIsCentred)
{
    UiHarness ui(800, 600);
    ProgramState state;
    TestEngines e;
    ui.setDraw([&] { RenderRoot(ui.io(), state, e.downloader); });
    ui.frame();
    for (const char* text : {"Vexaro", "made by Tamsforth", "v2.0"}) {
        const auto t = ui.findText(text);
        ASSERT_TRUE(t) << text;
        // The middle of the text's box must be the middle of the 800 pixel window, give or take
        // one pixel.
        EXPECT_NEAR((t->min.x + t->max.x) * 0.5f, 400.0f, 1.0f) << text;
    }
    // The title's top edge is set as a share of the height: 35% of 600 is 210.
    EXPECT_NEAR(ui.findText("Vexaro")->min.y, 600 * 0.35f, 1.0f);
}

TEST(MainViewTest, HeaderAndTabsInOrder)
{
    UiHarness ui;
    SetupStyle();
    // The larger font widens every label, so the order of the tabs and the margin of the author
    // link are checked with scaled text.
    ui.io().FontGlobalScale = 1.35f;
    ProgramState state;
    state.showLoading = false;
    TestEngines e;
    ui.setDraw([&] { RenderRoot(ui.io(), state, e.downloader); });
    ui.frames(2);
    const char* tabs[] = {"TikTok", "TikTok Account", "Facebook", "Media Player", "Settings"};
    // Starts left of the window, so that the first tab passes the comparison at any x from 0 on;
    // each later tab must start to the right of the one before.
    float lastX = -1;
    for (const char* tab : tabs) {
        const auto t = ui.findText(tab);
        ASSERT_TRUE(t) << tab;
        EXPECT_GT(t->min.x, lastX) << tab;
        lastX = t->min.x;
    }
    const auto title = ui.findText("Vexaro");
    const auto author = ui.findText("by Tamsforth");
    ASSERT_TRUE(title && author);
    // The author link ends at the window's inner margin, on the title's line.
    EXPECT_NEAR(author->max.x, 940 - 20, 1.5f);
    EXPECT_NEAR(author->min.y, title->min.y, 1.0f);
}

TEST(MainViewTest, FacebookTabIsDrawnAndOwnsTheLibrarysFacebookFolder)
{
    TempDir dirs;
    PrivateUserDirs privateDirs(dirs.path());
    UiHarness ui;
    ProgramState state;
    state.showLoading = false;
    state.setupDone = true;
    TestEngines e;
    FacebookTab facebook;
    facebook.loadConfig(dirs / "fb out");
    // The state holds a plain pointer to this local object, which therefore has to live for as
    // long as frames are drawn.
    state.facebook = &facebook;
    ui.setDraw([&] { RenderRoot(ui.io(), state, e.downloader); });
    ui.frames(2);
    // Drawing frames with another tab open must leave the loaded folder as it was.
    EXPECT_EQ(facebook.outputDir(), dirs / "fb out");
    ASSERT_TRUE(ui.click("Facebook"));
    ui.frame();
    EXPECT_TRUE(ui.hasText("Nothing yet. Fetch a URL or parse a page source."));
    // The field has no visible label, so it is clicked by its ImGui id.
    ASSERT_TRUE(ui.click("##fbout"));
    // The click may put the cursor anywhere in the text. End moves it behind the last character,
    // so the typed "2" turns "fb out" into "fb out2".
    ui.pressKey(ImGuiKey_End);
    ui.typeText("2");
    ui.frame();
    EXPECT_EQ(facebook.outputDir(), dirs / "fb out2");
}

TEST(MainViewTest, MediaPlayerTabTracksEntry)
{
    UiHarness ui;
    ProgramState state;
    state.showLoading = false;
    TestEngines e;
    ui.setDraw([&] { RenderRoot(ui.io(), state, e.downloader); });
    ui.frames(2);
    // The flag has to follow the selected tab both ways: false on the tab shown first, true once
    // the player is open, and false again after leaving it.
    EXPECT_FALSE(state.library.wasMediaPlayerTab);
    ASSERT_TRUE(ui.click("Media Player"));
    ui.frame();
    EXPECT_TRUE(state.library.wasMediaPlayerTab);
    ASSERT_TRUE(ui.click("Settings"));
    ui.frame();
    EXPECT_FALSE(state.library.wasMediaPlayerTab);
}

TEST(HeaderTest, StatusCentredAndAuthorLinkOpensPage)
{
    TempDir bin;
    // A stand-in for xdg-open that records what it was asked to open.
    const std::string record = bin / "opened.txt";
    ASSERT_TRUE(writeFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + record + "'\n", 0755));
    ScopedEnv path("PATH", bin.path() + ":" + std::getenv("PATH"));

    UiHarness ui;
    ui.setDrawInWindow([&] { RenderHeader(ui.io(), "yt-dlp is up to date", false); });
    ui.frame();
    const auto status = ui.findText("yt-dlp is up to date");
    ASSERT_TRUE(status);
    // 470 is half of the harness's default width of 940.
    EXPECT_NEAR((status->min.x + status->max.x) * 0.5f, 470.0f, 1.0f);

    const auto author = ui.findText("by Tamsforth");
    ASSERT_TRUE(author);
    // Two pixels inside the text's corner, so that the pointer is on the link and not on its edge.
    ui.hover(ImVec2(author->min.x + 2, author->min.y + 2));
    ui.frame();
    EXPECT_TRUE(ui.hasText(kAuthorUrl)); // tooltip
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
    ui.clickAt(ImVec2(author->min.x + 2, author->min.y + 2));
    // The script runs as a process of its own, so its record appears some time after the click.
    // The wait ends after 100 × 20 ms = 2 s at the latest, and the comparison below then fails.
    for (int i = 0; i < 100 && readFile(record).empty(); ++i)
        usleep(20000);
    EXPECT_EQ(readFile(record), kAuthorUrl);
}

TEST(HeaderTest, ShowsTheDownloadersUpdateStatus)
{
    TestEngines e;
    TempDir work;
    ScopedCwd cwd(work.path());
    // A yt-dlp in the working folder that answers once the test lets it.
    const std::string go = work / "go";
    ASSERT_TRUE(writeFile(work / "yt-dlp",
                          "#!/bin/sh\n" + ytDlpHelpAnswer() + "while [ ! -e '" + go +
                              "' ]; do /bin/sleep 0.02; done\n"
                              "echo 'yt-dlp is up to date (stable@2023.03.04)'\n",
                          0755));
    UiHarness ui;
    ProgramState state;
    state.showLoading = false;
    ui.setDraw([&] { RenderRoot(ui.io(), state, e.downloader); });
    // The script loops until the "go" file exists, so the update cannot finish before the checks
    // of the running state below are done.
    e.downloader.updateYtDlp();
    ui.frame();
    EXPECT_TRUE(ui.hasText("Checking for updates..."));
    EXPECT_TRUE(e.downloader.isUpdating());
    writeFile(go, "");
    // Waits at most 500 × 10 ms = 5 s. The next frame then draws the status that the finished
    // update left.
    for (int i = 0; i < 500 && e.downloader.isUpdating(); ++i)
        usleep(10000);
    ui.frame();
    // The header shows a short wording of its own, not the line that the script printed.
    EXPECT_TRUE(ui.hasText("On the latest release"));
    EXPECT_FALSE(ui.hasText("Checking for updates..."));
}

// The status sits between the title and the author link at every window width; what does not
// fit there is cut with "...", never drawn over the title.
TEST(HeaderTest, NoTextOverlapsTheTitle)
{
    const std::string tooOld =
        "yt-dlp at /usr/bin/yt-dlp is too old for this program: use Setup Core Locally to fetch a current copy.";
    const std::string cyrillic = "Проверка обновлений yt-dlp: нужна новая копия, нажмите Setup Core Locally";
    // A fresh harness is made for each pair of width and status, so no layout or ImGui state
    // carries over from one case to the next.
    for (const float width : {1800.0f, 940.0f, 600.0f, 320.0f}) {
        for (const std::string& status : {std::string("yt-dlp is too old: use Setup Core Locally"), tooOld, cyrillic}) {
            SCOPED_TRACE(std::to_string(width) + ": " + status);
            UiHarness ui(width, 650);
            ui.io().FontGlobalScale = 1.35f;
            ui.setDrawInWindow([&] { RenderHeader(ui.io(), status, false); });
            ui.frame();
            const auto title = ui.findText("Vexaro");
            const auto author = ui.findText("by Tamsforth");
            ASSERT_TRUE(title && author);
            // The status may be cut, so it cannot be looked up by its text. It is taken as the
            // drawn text that is neither the title nor the author link.
            std::optional<UiText> shown;
            for (const UiText& t : ui.texts())
                if (t.text != "Vexaro" && t.text != "by Tamsforth")
                    shown = t;
            ASSERT_TRUE(shown);
            EXPECT_GT(shown->min.x, title->max.x);
            EXPECT_LT(shown->max.x, author->min.x);
            EXPECT_GT(author->min.x, title->max.x);
            if (shown->text != status) {
                ASSERT_TRUE(shown->text.ends_with("...")) << shown->text;
                const std::string head = shown->text.substr(0, shown->text.size() - 3);
                EXPECT_TRUE(status.starts_with(head)) << shown->text;
                // Taking a whole-character prefix of the same length gives the head back only if
                // it ends between characters. Had the cut fallen after the first byte of a
                // two-byte Cyrillic letter, the prefix would be one byte shorter.
                EXPECT_EQ(Utf8Prefix(status, head.size()), head) << "cut inside a character";
            }
            // The size is in bytes: the first status has 41, the other two have more than 50, so
            // only the first must appear uncut.
            if (width >= 940 && status.size() < 50) {
                EXPECT_EQ(shown->text, status); // the short word fits whole in the default window
            }
        }
    }
}

TEST(HeaderTest, StatusTextIsNotAFormat)
{
    UiHarness ui;
    // Used as a format, this text would make the drawing code read arguments that were never
    // passed.
    ui.setDrawInWindow([&] { RenderHeader(ui.io(), "100% done %s %d", true); });
    ui.frame();
    EXPECT_TRUE(ui.hasText("100% done %s %d"));
}

// The panel over a test's own lines, taken again at every frame as if the log changed each time.
struct TestLog {
    // Keeps a reference, so lines that a test adds later show up in the next frame. The vector
    // must outlive this object.
    explicit TestLog(std::vector<std::string>& shown) : lines(shown) {}
    std::vector<std::string>& lines;
    LogCopy copy;
    uint64_t version = 0;
    void draw(const char* id)
    {
        // The lambda returns the lines by value, so the panel draws from a copy and not from the
        // test's own vector.
        RenderLogPanel(id, copy.refresh(++version, [this] { return lines; }));
    }
};

class LogPanelTest : public ::testing::Test {
protected:
    UiHarness ui;
    std::vector<std::string> lines;
    TestLog log{lines};
    void SetUp() override
    {
        ui.setDrawInWindow([&] { log.draw("LogRegion"); });
        ui.frame();
        // The panel starts folded. The click opens it, and tests draw at least one more frame
        // before they look at its lines.
        ASSERT_TRUE(ui.click("Activity Logs"));
    }
    // ImGui builds a child window's full name from its parent's name and an id, so only a part of
    // it is matched. The result is null until the open panel has been drawn once, and the scroll
    // helpers below use it unchecked.
    ImGuiWindow* region()
    {
        for (ImGuiWindow* w : GImGui->Windows)
            if (std::string(w->Name).find("LogRegion") != std::string::npos)
                return w;
        return nullptr;
    }
    float scrollY() { return region()->Scroll.y; }
    float scrollMaxY() { return region()->ScrollMax.y; }
};

TEST(LogPanelSizeTest, EmptyPanelIsAtLeast150High)
{
    std::vector<std::string> lines;
    // The window is only 120 high, so the panel cannot reach 150 just by filling the space that is
    // left.
    UiHarness small(940, 120);
    TestLog log{lines};
    small.setDrawInWindow([&] { log.draw("LogRegion"); });
    small.frame();
    ASSERT_TRUE(small.click("Activity Logs"));
    small.frame();
    ImGuiWindow* w = nullptr;
    for (ImGuiWindow* x : GImGui->Windows)
        if (std::string(x->Name).find("LogRegion") != std::string::npos)
            w = x;
    ASSERT_TRUE(w);
    EXPECT_GE(w->Size.y, 150.0f);
}

TEST_F(LogPanelTest, LinesShownLiterally)
{
    lines = {"first", "100% of %s and %d", "ERROR: x"};
    ui.frame();
    for (const std::string& l : lines)
        EXPECT_TRUE(ui.hasText(l)) << l;
}

TEST_F(LogPanelTest, FollowsTheBottomUntilScrolledUp)
{
    for (int i = 0; i < 100; ++i)
        lines.push_back("line " + std::to_string(i));
    // ImGui works out the scroll range from the content size of the frame before, so new lines
    // need a second frame before the view can reach the end.
    ui.frames(2);
    ASSERT_GT(scrollMaxY(), 0.0f);
    EXPECT_EQ(scrollY(), scrollMaxY());

    lines.push_back("line 100");
    ui.frame();
    ui.frame();
    EXPECT_EQ(scrollY(), scrollMaxY());
    EXPECT_TRUE(ui.hasText("line 100"));

    // Scrolled up by the user: new lines do not move the view.
    const auto mid = ui.findText("line 100");
    ASSERT_TRUE(mid);
    // A positive wheel value scrolls up. The pointer must be over the panel, as the wheel acts on
    // the window under it.
    ui.scroll(ImVec2(mid->min.x + 5, mid->min.y), 5.0f);
    ui.frame();
    const float held = scrollY();
    ASSERT_LT(held, scrollMaxY());
    lines.push_back("line 101");
    ui.frames(3);
    // Compared exactly: the added line makes the range longer, but the offset must not move at
    // all.
    EXPECT_EQ(scrollY(), held);
    EXPECT_FALSE(ui.hasText("line 101"));

    // Back at the bottom, it follows again.
    ui.scroll(ImVec2(mid->min.x + 5, mid->min.y), -100.0f);
    ui.frame();
    lines.push_back("line 102");
    ui.frames(2);
    EXPECT_EQ(scrollY(), scrollMaxY());
    EXPECT_TRUE(ui.hasText("line 102"));
}

// Scrolled out of the tab's view and back, the panel is where it was and still follows the end.
TEST_F(LogPanelTest, KeepsItsPlaceWhenTheTabScrollsItOutOfView)
{
    float tabScroll = 0;
    ui.setDrawInWindow([&] {
        // Set again in every frame, so changing the variable is enough to scroll the tab. The tall
        // dummy below the panel gives the window enough content to scroll by 2000.
        ImGui::SetScrollY(tabScroll);
        log.draw("LogRegion");
        ImGui::Dummy(ImVec2(10, 3000));
    });
    for (int i = 0; i < 100; ++i)
        lines.push_back("line " + std::to_string(i));
    ui.frames(3);
    ASSERT_GT(scrollMaxY(), 0.0f);
    ASSERT_EQ(scrollY(), scrollMaxY());

    tabScroll = 2000;
    ui.frames(3);
    // Proves that the panel really left the view; without this the return below would show
    // nothing.
    ASSERT_FALSE(ui.hasText("line 99"));
    tabScroll = 0;
    ui.frames(3);
    EXPECT_EQ(scrollY(), scrollMaxY());
    EXPECT_TRUE(ui.hasText("line 99"));
    lines.push_back("line 100");
    ui.frames(2);
    EXPECT_TRUE(ui.hasText("line 100"));
}

// Only the lines in view are drawn, each as one row of at most 2,000 bytes.
TEST_F(LogPanelTest, DrawsTheLinesInViewEachCutToARow)
{
    // The two-byte character fills bytes 2000 and 2001, across the limit. The cut must fall back
    // to the 1999 letters before it, followed by "...".
    const std::string longLine = std::string(1999, 'a') + "\xc3\xa9" + std::string(5000, 'b');
    // The line break must be drawn as a space, so that one entry cannot pass for two. The last of
    // these lines has exactly 2000 bytes and stays whole, without dots.
    lines = {"first\nforged line", longLine, std::string(2000, 'c')};
    for (int i = 0; i < 10000; ++i)
        lines.push_back("line " + std::to_string(i));
    ui.frames(2);
    EXPECT_TRUE(ui.hasText("line 9999"));
    // Far more than the content's height, so the view stops at the very top.
    ui.scroll(ui.findText("line 9999")->min, 100000.0f);
    ui.frames(2);
    EXPECT_TRUE(ui.hasText("first forged line"));
    EXPECT_TRUE(ui.hasText(std::string(1999, 'a') + "..."));
    EXPECT_TRUE(ui.hasText(std::string(2000, 'c')));
    EXPECT_FALSE(ui.hasText("line 9999"));
}

// The one line that says why nothing works must be readable whole in the default window.
TEST_F(LogPanelTest, ALongLineWrapsInsideTheRegion)
{
    ui.io().FontGlobalScale = 1.35f;
    lines = {"yt-dlp at /usr/bin/yt-dlp is too old for this program: use Setup Core Locally to fetch a current copy.",
             "short"};
    ui.frames(2);
    const auto line = ui.findText(lines[0]);
    ASSERT_TRUE(line);
    // The box covers all rows of the wrapped text, so its right edge is that of the widest row.
    EXPECT_LE(line->max.x, region()->InnerClipRect.Max.x);
    const auto next = ui.findText("short");
    ASSERT_TRUE(next);
    EXPECT_GE(next->min.y, line->max.y) << "the next line starts below the wrapped one";
}

TEST(LogPanelTabsTest, EachTabKeepsItsOwnHeaderState)
{
    UiHarness ui;
    std::vector<std::string> a{"alpha"}, b{"beta"};
    TestLog logA{a}, logB{b};
    ui.setDrawInWindow([&] {
        logA.draw("LogRegion");
        logB.draw("FbLogRegion");
    });
    ui.frame();
    // Both panels carry this same label. One click must open just the panel that shows "alpha", so
    // their open states cannot share an id.
    ASSERT_TRUE(ui.click("Activity Logs"));
    ui.frame();
    EXPECT_TRUE(ui.hasText("alpha"));
    EXPECT_FALSE(ui.hasText("beta"));
}

// A fixed text buffer takes whole characters only: a cut never leaves the first bytes of one.
TEST(TextBufferTest, CopiesTheLongestWholeCharacterPrefix)
{
    const std::string eAcute = "\xC3\xA9";       // 2 bytes
    const std::string nihon = "\xE6\x97\xA5";    // 3 bytes
    const std::string grin = "\xF0\x9F\x98\x80"; // 4 bytes
    // The size counts the closing NUL: a buffer of 8 holds 7 bytes of text. "abcdef" plus a
    // two-byte character needs 8, so only the 6 letters are kept.
    const struct {
        const char* name;
        std::string text;
        size_t size;
        std::string kept;
    } cases[] = {
        {"fits", "abc", 8, "abc"},
        {"exactly fits", "abcdefg", 8, "abcdefg"},
        {"cut between letters", "abcdefgh", 8, "abcdefg"},
        {"cut inside 2 bytes", "abcdef" + eAcute, 8, "abcdef"},
        {"cut after 2 bytes", "abcde" + eAcute + "x", 8, "abcde" + eAcute},
        {"cut inside 3 bytes", "abcde" + nihon, 8, "abcde"},
        {"cut inside 4 bytes", "abcd" + grin, 8, "abcd"},
        {"4 bytes just fit", "abc" + grin + "x", 8, "abc" + grin},
        {"no whole character fits", grin, 4, ""},
        {"room for the NUL only", "abc", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8Prefix(c.text, c.size - 1), c.kept);
        // One byte more than the function is told about, filled with a marker that shows any write
        // past the end.
        std::vector<char> buf(c.size + 1, 'Z');
        CopyToBuffer(buf.data(), c.size, c.text);
        EXPECT_EQ(std::string(buf.data()), c.kept);
        EXPECT_EQ(buf[c.size], 'Z'); // nothing written past the buffer
    }
    char untouched = 'Z';
    // With a size of 0 there is no room even for the NUL, so the byte must stay as it is.
    CopyToBuffer(&untouched, 0, "abc");
    EXPECT_EQ(untouched, 'Z');
}

TEST(DrawSignatureTest, ChangesOnlyWithThePicture)
{
    UiHarness ui;
    std::string status = "Checking for yt-dlp updates...";
    ui.setDrawInWindow([&] { RenderHeader(ui.io(), status, true); });
    ui.frame();
    // The signature is that of the frame drawn last, so it has to be read before the next frame.
    // An equal picture must give an equal value.
    const auto first = DrawDataSignature();
    ui.frame();
    EXPECT_EQ(DrawDataSignature(), first);
    status = "yt-dlp is up to date";
    ui.frame();
    EXPECT_NE(DrawDataSignature(), first);
    // Taken before the pointer moves, so that the tooltip is the only change to the header between
    // this value and the last one.
    const auto second = DrawDataSignature();
    const auto author = ui.findText("by Tamsforth");
    ASSERT_TRUE(author);
    ui.hover(ImVec2(author->min.x + 2, author->min.y + 2)); // the tooltip of the author link
    ui.frame();
    ASSERT_TRUE(ui.hasText(kAuthorUrl));
    EXPECT_NE(DrawDataSignature(), second);
}
