// The account engine's name and post-id rules: what a typed account becomes, which id a post
// address gives, and where an account is saved.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TestUtil.h"
#include "TikTokAccount.h"

namespace {

TEST(TikTokAccountNames, NormalizeUser)
{
    const struct {
        const char* input;
        const char* name;
    } cases[] = {
        {"some_user", "some_user"},
        {"  @Some.User \t\r\n", "Some.User"},
        {"@@name", ""},
        {"@", ""},
        {"", ""},
        {"two words", ""},
        {"caf\xc3\xa9", ""},
        {"https://www.tiktok.com/@someone/video/123?lang=en#top", "someone"},
        {"m.tiktok.com/@someone?x=1", "someone"},
        {"tiktok.com/@someone#frag", "someone"},
        {"https://www.TikTok.com/@someone", ""}, // the marker is missed; ':' is not a name byte
        {"www.TikTok.com/@someone", "www.TikTok.com"},
        {"someone/video/1", "someone"},
        {".", ""},
        {"..", ""},
        {"@...", ""},
        {"tiktok.com/@../x", ""},
        {"a.b_c9", "a.b_c9"},
#ifdef _WIN32
        // Windows would drop the dot, or open a device.
        {"name.", ""},
        {"Con", ""},
        {"lpt1.x", ""},
#else
        {"name.", "name."},
        {"Con", "Con"},
#endif
    };
    for (const auto& c : cases)
        EXPECT_EQ(TikTokAccount::normalizeUser(c.input), c.name) << "input: " << c.input;
}

TEST(TikTokAccountNames, IdFromUrl)
{
    const struct {
        const char* url;
        const char* id;
        bool photo;
    } cases[] = {
        {"https://www.tiktok.com/@u/video/7301234567890", "7301234567890", false},
        {"https://www.tiktok.com/@u/photo/42", "42", true},
        {"https://x/@u/video/abc/photo/123", "123", true},     // a video marker without digits
        {"https://x/@u/video/12/photo/34", "12", false},       // the video marker comes first
        {"https://x/@u/photo/34?from=/video/12", "12", false}, // whatever the order in the text
        {"https://x/@u/video/x/video/99", "", false},          // only the first occurrence counts
        {"https://x/@u/video/5?lang=en", "5", false},
        {"https://x/@u", "", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        bool photo = !c.photo; // an id sets it; no id leaves it as it was
        EXPECT_EQ(TikTokAccount::idFromUrl(c.url, &photo), c.id) << c.url;
        EXPECT_EQ(photo, *c.id ? c.photo : !c.photo) << c.url;
    }
    EXPECT_EQ(TikTokAccount::idFromUrl("/photo/7", nullptr), "7");
}

TEST(TikTokAccountNames, UserDirJoinsTheRootAndTheName)
{
    EXPECT_EQ(TikTokAccount::userDir("/home/u/Videos/ttdownloads", "some.user"),
              "/home/u/Videos/ttdownloads/some.user");
    EXPECT_EQ(TikTokAccount::userDir("/data/", "x"), "/data/x");
    const std::string root = "/m\u00e9dia 100%";
    EXPECT_EQ(TikTokAccount::userDir(root, "a_b"), root + "/a_b");
}

// An account typed in another letter case is the account already saved; an exact folder wins.
TEST(TikTokAccountNames, UserDirFindsTheSavedAccountInAnyLetterCase)
{
    TempDir root;
    std::filesystem::create_directories(root / "alice");
    std::filesystem::create_directories(root / "Bob");
    std::filesystem::create_directories(root / "bob");
    const struct {
        const char* typed;
        const char* folder;
    } cases[] = {
        {"alice", "alice"}, {"Alice", "alice"}, {"ALICE", "alice"}, {"bob", "bob"},
        {"Bob", "Bob"},     {"BOB", nullptr},   {"carol", "carol"},
    };
    for (const auto& c : cases) {
        const std::string dir = TikTokAccount::userDir(root.path(), c.typed);
        if (c.folder)
            EXPECT_EQ(dir, root / c.folder) << c.typed;
        else
            EXPECT_TRUE(dir == root / "Bob" || dir == root / "bob") << c.typed << ": " << dir;
    }
}

} // namespace
