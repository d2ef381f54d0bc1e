// The "Settings" tab and the first-run screen drawn headless over the real downloader and
// Facebook tab: the output folder field, Browse and Reset, the account section, the uninstaller's
// button and confirmation, and the first-run screen's ways out.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Downloader.h"
#include "FacebookDownloaderProbe.h"
#include "FacebookTab.h"
#include "FbStandIn.h"
#include "SettingsTab.h"
#include "SetupScreen.h"
#include "TestUtil.h"
#include "UiHarness.h"
#include "platform/Paths.h"

namespace {

bool makeDir(const std::string& path)
{
    return platform::makeDirs(path, 0755);
}

// The UTF-8 characters of `text`, one by one.
std::vector<std::string> characters(const std::string& text)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80 && !out.empty())
            out.back() += text[i];
        else
            out.emplace_back(1, text[i]);
    }
    return out;
}

// Each text is drawn in the last frame, or with `shown` false none is.
void expectTexts(const UiHarness& ui, std::initializer_list<const char*> texts, bool shown = true)
{
    for (const char* t : texts)
        EXPECT_EQ(ui.hasText(t), shown) << t;
}

// A private home and a Facebook tab whose job frame the test drives. No browser and no dialog
// program on PATH unless a test puts one into "bin".
class ShellScreenTest : public ::testing::Test {
protected:
    TempDir tmp;
    PrivateUserDirs dirs{tmp.path()};
    ScopedEnv path{"PATH", tmp / "bin"};
    FacebookTab facebook;
    FacebookDownloaderProbe probe{facebook.engine()};
};

class SettingsTabTest : public ShellScreenTest {
protected:
    Downloader downloader;
    char buf[512] = {};
    bool exitRequested = false;
    UiHarness ui;

    void SetUp() override
    {
        ASSERT_TRUE(makeDir(tmp / "bin"));
        ui.setDrawInWindow(
            [this] { RenderSettingsTab(ui.io(), downloader, buf, sizeof buf, facebook, exitRequested); });
        ui.frame();
    }

    // Ends the field's editing by a click on an empty place of the window.
    void clickAway()
    {
        ui.clickAt(ImVec2(900, 640));
        ui.frame();
    }
};

} // namespace

// Typing a path passes through its prefixes, the home folder among them: none takes effect on
// the way, only the whole text once the field is left or Enter is pressed, and only a folder.
TEST_F(SettingsTabTest, ATypedFolderTakesEffectWhenTheFieldIsLeftAndOnlyWhenItIsAFolder)
{
    const std::string root = tmp / "Vidéos ü";
    ASSERT_TRUE(makeDir(root + "/a/b") && makeDir(tmp / "old"));
    ASSERT_TRUE(writeFile(root + "/file", "not a folder"));
    const struct {
        std::string typed;
        bool byEnter;
        bool applied;
    } cases[] = {
        {root + "/a/b", false, true},  {root + "/a", true, true}, {root + "/a/nowhere", false, false},
        {root + "/file", true, false}, {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        downloader.setDownloadDir(tmp / "old");
        ui.frame();
        ASSERT_TRUE(ui.typeInto("##outdir", ""));
        std::string typed;
        for (const std::string& ch : characters(c.typed)) {
            ui.typeText(ch);
            typed += ch;
            ASSERT_EQ(downloader.getDownloadDir(), tmp / "old") << typed;
            ASSERT_EQ(ui.hasText("Folder is valid."), platform::isFolder(typed)) << typed;
        }
        ui.frame();
        EXPECT_EQ(std::string(buf), c.typed) << "the field keeps the typed text while it is edited";
        if (c.byEnter)
            ui.pressKey(ImGuiKey_Enter);
        else
            clickAway();
        ui.frame();
        const std::string inEffect = c.applied ? c.typed : tmp / "old";
        EXPECT_EQ(downloader.getDownloadDir(), inEffect);
        EXPECT_EQ(std::string(buf), inEffect);
        EXPECT_TRUE(ui.hasText("Folder is valid."));
    }
}

TEST_F(SettingsTabTest, BrowseSetsThePickedFolderAndACancelChangesNothing)
{
    const std::string picked = tmp / "Загрузки 下载";
    ASSERT_TRUE(makeDir(picked));
    ASSERT_TRUE(writeFile(tmp / "bin/zenity", "#!/bin/sh\nprintf '%s\\n' '" + picked + "'\n", 0755));
    ASSERT_TRUE(ui.click("Browse##dir"));
    EXPECT_EQ(downloader.getDownloadDir(), picked);
    EXPECT_EQ(std::string(buf), picked);
    EXPECT_TRUE(ui.hasText("Folder is valid."));

    ASSERT_TRUE(writeFile(tmp / "bin/zenity", "#!/bin/sh\nexit 1\n", 0755));
    ASSERT_TRUE(ui.click("Browse##dir"));
    ui.frame();
    EXPECT_EQ(downloader.getDownloadDir(), picked);
    EXPECT_EQ(std::string(buf), picked);
}

TEST_F(SettingsTabTest, ResetGivesTheVideosFolderJoinedWithTtdownloads)
{
    const struct {
        const char* name;
        std::string userDirs, expected;
    } cases[] = {
        {"no user-dirs file", "", tmp / "home/Videos/ttdownloads"},
        {"XDG_VIDEOS_DIR", "XDG_VIDEOS_DIR=\"$HOME/Vidéos\"\n", tmp / "home/Vidéos/ttdownloads"},
    };
    for (const auto& c : cases) {
        platform::removeFile(tmp / "config/user-dirs.dirs");
        if (!c.userDirs.empty()) {
            ASSERT_TRUE(makeDir(tmp / "config") && writeFile(tmp / "config/user-dirs.dirs", c.userDirs));
        }
        downloader.setDownloadDir(tmp.path());
        ui.frame();
        ASSERT_TRUE(ui.click("Reset to Default (Videos/ttdownloads)")) << c.name;
        EXPECT_EQ(downloader.getDownloadDir(), c.expected) << c.name;
        EXPECT_EQ(std::string(buf), c.expected) << c.name;
        EXPECT_TRUE(platform::isFolder(c.expected)) << c.name;
        EXPECT_TRUE(ui.hasText("Folder is valid.")) << c.name;
    }
}

// A folder whose name holds a line break would add lines of its own to the configuration file.
TEST_F(SettingsTabTest, AFolderWithALineBreakIsNeverApplied)
{
    const std::string home = tmp / "two\nlines";
    ASSERT_TRUE(makeDir(home));
    ScopedEnv homeEnv("HOME", home);
    downloader.setDownloadDir(tmp.path());
    ui.frame();
    ASSERT_TRUE(ui.click("Reset to Default (Videos/ttdownloads)"));
    EXPECT_TRUE(platform::isFolder(home + "/Videos/ttdownloads"));
    EXPECT_EQ(downloader.getDownloadDir(), tmp.path());
    EXPECT_TRUE(ui.hasText("Warning: folder does not exist."));
    EXPECT_FALSE(ui.hasText("Folder is valid."));
    ui.frame();
    EXPECT_EQ(std::string(buf), tmp.path());
}

TEST_F(SettingsTabTest, TheStateLineTellsWhetherTheFolderInEffectExists)
{
    ASSERT_TRUE(makeDir(tmp / "cr\rfolder"));
    ASSERT_TRUE(writeFile(tmp / "file", "x"));
    const struct {
        std::string folder;
        bool valid;
    } cases[] = {
        {tmp.path(), true},    {tmp / "Vidéos", false}, // gone
        {tmp / "file", false}, {tmp / "cr\rfolder", false}, {"", false},
    };
    for (const auto& c : cases) {
        downloader.setDownloadDir(c.folder);
        ui.frames(2);
        EXPECT_EQ(std::string(buf), c.folder);
        EXPECT_EQ(ui.hasText("Folder is valid."), c.valid) << c.folder;
        EXPECT_EQ(ui.hasText("Warning: folder does not exist."), !c.valid) << c.folder;
    }
}

TEST_F(SettingsTabTest, AccountSectionWhileAJobRunsAndAfterASignInFails)
{
    expectTexts(ui, {"Facebook Account", "Not signed in.", "Sign In", "Use this if Facebook downloads stop working."});

    // The job's status is drawn as it is, never as a format.
    ASSERT_TRUE(probe.beginJob("Downloading 50%% of %d"));
    ui.frame();
    EXPECT_TRUE(ui.hasText("Downloading 50%% of %d"));
    expectTexts(ui, {"Not signed in.", "Sign In", "Use this if Facebook downloads stop working."}, false);
    probe.endJob();

    // With no browser on PATH the sign-in fails; then the section looks as before.
    ui.frame();
    ASSERT_TRUE(ui.click("Sign In"));
    ASSERT_TRUE(waitUntil([&] { return !facebook.loginBusy(); }, 20));
    EXPECT_EQ(facebook.loginStatus(), "Could not get Facebook cookies.");
    ui.frame();
    expectTexts(ui, {"Not signed in.", "Sign In"});
}

TEST_F(SettingsTabTest, ASavedSignInOffersToSignInAgain)
{
    ASSERT_TRUE(makeDir(tmp / "data/Vexaro") && writeFile(tmp / "data/Vexaro/fb_cookies.txt", "# Netscape\n"));
    FacebookTab signedIn;
    ui.setDrawInWindow([&] { RenderSettingsTab(ui.io(), downloader, buf, sizeof buf, signedIn, exitRequested); });
    ui.frame();
    expectTexts(ui, {"Signed in.", "Sign In Again"});
    expectTexts(ui, {"Not signed in.", "Sign In"}, false);
}

TEST_F(SettingsTabTest, WithoutAnUninstallerBesideTheProgramTheButtonIsOff)
{
    ASSERT_FALSE(platform::isRegularFile(UninstallerPath())) << UninstallerPath();
    expectTexts(ui, {"Library shows: .mp4 .mkv .webm .jpg .png .webp",
                     "Media player uses your system default application.", "Only available in an installed copy."});
    ASSERT_TRUE(ui.click("Uninstall Vexaro"));
    ui.frame();
    EXPECT_FALSE(ui.hasText("Close the app and start the uninstaller?"));
    EXPECT_FALSE(exitRequested);
}

// The uninstaller is started by its path alone, with no shell between, in a session of its own so
// that it outlives the program.
TEST_F(SettingsTabTest, ConfirmStartsTheUninstallerInASessionOfItsOwn)
{
    const std::string dir = tmp / "it's a $(folder) `x`";
    const std::string uninstaller = dir + "/vexaro-uninstall";
    const std::string report = tmp / "report";
    ASSERT_TRUE(makeDir(dir));
    // Its own path, its argument count, and whether it leads a session (field 6 of its stat line).
    ASSERT_TRUE(writeFile(uninstaller,
                          "#!/bin/sh\nsid=$(cut -d' ' -f6 /proc/$$/stat)\n"
                          "[ \"$sid\" = \"$$\" ] && leader=leader || leader=\"session $sid\"\n"
                          "printf '%s\\n' \"$0\" \"$#\" \"$leader\" >> '" +
                              report + "'\n",
                          0755));
    ScopedEnv tools("PATH", tmp / "bin:/usr/bin:/bin");
    ui.setDrawInWindow([&] { RenderUninstallSection(uninstaller, exitRequested); });
    ui.frame();
    EXPECT_FALSE(ui.hasText("Only available in an installed copy."));

    ASSERT_TRUE(ui.click("Uninstall Vexaro"));
    ui.frames(2);
    EXPECT_TRUE(ui.hasText("Close the app and start the uninstaller?"));
    ASSERT_TRUE(ui.click("Cancel"));
    ui.frame();
    EXPECT_FALSE(ui.hasText("Close the app and start the uninstaller?"));
    EXPECT_FALSE(exitRequested);

    ASSERT_TRUE(ui.click("Uninstall Vexaro"));
    ui.frames(2);
    ASSERT_TRUE(ui.click("Yes, Uninstall"));
    EXPECT_TRUE(exitRequested);
    ASSERT_TRUE(waitUntil([&] { return fileExists(report); }, 10));
    ui.frame();
    EXPECT_FALSE(ui.hasText("Close the app and start the uninstaller?"));
    // Cancel started nothing: one run, with no arguments.
    EXPECT_EQ(readFile(report), uninstaller + "\n0\nleader\n");
}

namespace {

class SetupScreenTest : public ShellScreenTest {
protected:
    bool setupDone = false;
    UiHarness ui{800, 600};

    void SetUp() override
    {
        ui.setDrawInWindow([this] { RenderSetupScreen(ui.io(), facebook, setupDone); });
        ui.frame();
    }
};

} // namespace

TEST_F(SetupScreenTest, OffersTheSignInCentredAndSkipEndsIt)
{
    const auto title = ui.findText("Welcome");
    ASSERT_TRUE(title);
    EXPECT_NEAR(title->min.y, 600 * 0.22f, 1.0f);
    for (const char* line :
         {"Welcome", "Sign in to Facebook once so private and login-only videos can be downloaded.",
          "A browser window opens. Log in as usual and it closes by itself.",
          "Your password is never seen or stored by this app.", "You can sign in later from Settings."}) {
        const auto t = ui.findText(line);
        ASSERT_TRUE(t) << line;
        EXPECT_NEAR((t->min.x + t->max.x) * 0.5f, 400.0f, 1.0f) << line;
    }
    const struct {
        const char* label;
        float height;
    } buttons[] = {{"Sign in to Facebook", 60}, {"Skip for now", 36}};
    for (const auto& b : buttons) {
        const auto item = ui.findItem(b.label);
        ASSERT_TRUE(item) << b.label;
        EXPECT_NEAR(item->min.x, 200, 0.5f) << b.label;
        EXPECT_NEAR(item->max.x - item->min.x, 400, 0.5f) << b.label;
        EXPECT_NEAR(item->max.y - item->min.y, b.height, 0.5f) << b.label;
    }
    EXPECT_FALSE(setupDone);
    ASSERT_TRUE(ui.click("Skip for now"));
    EXPECT_TRUE(setupDone);
}

TEST_F(SetupScreenTest, ASignInEndsTheScreenInTheFirstFrameAfterItsJob)
{
    // A failed one first: the buttons come back and the screen stays.
    ASSERT_TRUE(probe.beginJob("Log in to Facebook in the browser window (50%% of %d)"));
    ui.frame();
    EXPECT_TRUE(ui.hasText("Waiting for sign-in..."));
    EXPECT_TRUE(ui.hasText("Log in to Facebook in the browser window (50%% of %d)"));
    EXPECT_FALSE(ui.hasText("Skip for now"));
    ASSERT_TRUE(ui.click("Waiting for sign-in..."));
    EXPECT_FALSE(setupDone);
    probe.endJob();
    ui.frame();
    EXPECT_TRUE(ui.hasText("Skip for now"));
    EXPECT_FALSE(setupDone);

    // The sign-in is recorded while its job still runs; the screen ends only once the job is over.
    ASSERT_TRUE(probe.beginJob("Getting Facebook cookies..."));
    ui.frame();
    probe.recordLogin(tmp / "data/Vexaro/fb_cookies.txt");
    ui.frames(2);
    EXPECT_FALSE(setupDone);
    EXPECT_TRUE(ui.hasText("Waiting for sign-in..."));
    probe.endJob();
    ui.frame();
    EXPECT_TRUE(setupDone);
}

TEST_F(SetupScreenTest, SignInStartsTheJob)
{
    ASSERT_TRUE(ui.click("Sign in to Facebook"));
    // No browser on PATH: the job ends by itself with its failure.
    EXPECT_TRUE(waitUntil([&] { return !facebook.loginBusy(); }, 20));
    EXPECT_EQ(facebook.loginStatus(), "Could not get Facebook cookies.");
    ui.frame();
    EXPECT_TRUE(ui.hasText("Sign in to Facebook"));
    EXPECT_FALSE(setupDone);
}

// The whole sign-in from the first-run screen: a hidden look, then a browser window on the display
// that the stand-in signs in, the cookies saved, and the screen ended without a press.
TEST(SetupScreenSignInTest, ASignInInTheBrowserEndsTheScreenWithoutAPress)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the visible sign-in needs an X server (Xvfb)";
    TempDir tmp;
    PrivateUserDirs dirs{tmp.path()};
    ScopedEnv cache{"XDG_CACHE_HOME", tmp / "cache"};
    ScopedEnv path{"PATH", tmp / "bin:/usr/bin:/bin"};
    ScopedEnv noProxy{"no_proxy", ".localhost,localhost,127.0.0.1"}; // the stand-in is on this machine
    ASSERT_TRUE(installQuietChromium(tmp / "bin"));
    FbStandIn fb;
    {
        FacebookTab facebook(fb.site());
        bool setupDone = false;
        UiHarness ui{800, 600};
        ui.setDrawInWindow([&] { RenderSetupScreen(ui.io(), facebook, setupDone); });
        ui.frame();
        ASSERT_TRUE(ui.click("Sign in to Facebook"));
        ui.frame();
        EXPECT_TRUE(ui.hasText("Waiting for sign-in..."));
        const bool ended = waitUntil(
            [&] {
                const bool busyBefore = facebook.loginBusy();
                ui.frame();
                // A frame drawn wholly while the job ran leaves the screen up.
                if (busyBefore && facebook.loginBusy()) {
                    EXPECT_FALSE(setupDone);
                }
                return setupDone;
            },
            120);
        EXPECT_TRUE(ended);
        EXPECT_EQ(facebook.loginStatus(), "Facebook cookies ready.");
        EXPECT_TRUE(facebook.hasLogin());
        EXPECT_TRUE(fileExists(tmp / "data/Vexaro/fb_cookies.txt"));
    }
    // Every browser process names the profile inside `tmp`.
    EXPECT_TRUE(waitUntil([&] { return liveProcessesMentioning(tmp.path()) == 0; }, 10));
}
