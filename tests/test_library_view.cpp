// The "Media Player" tab's views drawn headless over real folders: the account list, and the
// library view with its thumbnails, buttons and delete.
#include <gtest/gtest.h>


#include <imgui.h>

#include "LibraryView.h"
#include "TestUtil.h"
#include "UiHarness.h"
#include "platform/Paths.h"

namespace {

void putFile(const std::string& path, long seconds = 1000, const std::string& data = "x")
{
    ASSERT_TRUE(writeFileDated(path, seconds, data)) << path;
}

// The account list in a harness window, with what each frame returned.
struct AccountListView {
    UiHarness ui;
    AccountListState state;
    std::string root;
    bool force = false;
    std::vector<std::string> clicked;

    explicit AccountListView(std::string r) : root(std::move(r))
    {
        ui.setDrawInWindow([this] {
            const std::string name = RenderAccountList(root, force, &state);
            if (!name.empty())
                clicked.push_back(name);
        });
    }
};

} // namespace

TEST(AccountListTest, ListsAccountFoldersWithMediaSortedByBytes)
{
    TempDir t;
    for (const char* f : {"alice/1.mp4", "alice/2.mp4", "alice/3.webm", "Bob/photos/7001/1.jpg",
                          "Bob/photos/7001/2.jpg", "empty/notes.txt", "audio/a.m4a", "audio/b.txt", "loose.mp4"})
        putFile(t / f);
    ASSERT_TRUE(platform::makeDirs(t / "bare", 0755));
    AccountListView v(t.path());
    v.ui.frame();
    EXPECT_TRUE(v.ui.hasText("2 account(s)"));
    const auto bob = v.ui.findText("@Bob"), alice = v.ui.findText("@alice");
    ASSERT_TRUE(bob && alice);
    EXPECT_LT(bob->min.y, alice->min.y);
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
    putFile(t / "carol/1.mp4");
    v.ui.frames(3);
    EXPECT_TRUE(v.ui.hasText("1 account(s)"));
    ASSERT_TRUE(v.ui.click("Refresh##acc"));
    // The click's frame still shows the old rows.
    EXPECT_TRUE(v.ui.hasText("1 account(s)"));
    EXPECT_EQ(v.state.scannedRoot, "");
    v.ui.frame();
    EXPECT_TRUE(v.ui.hasText("2 account(s)"));
    EXPECT_TRUE(v.ui.hasText("@carol"));

    putFile(t / "dave/1.mp4");
    v.force = true;
    v.ui.frame();
    EXPECT_TRUE(v.ui.hasText("@dave"));
}

TEST(AccountListTest, AHoveredRowShowsTheHandAndAClickReturnsTheBareName)
{
    TempDir t;
    putFile(t / "alice/1.mp4");
    putFile(t / "we##ird ###x/1.mp4");
    AccountListView v(t.path());
    v.ui.frame();
    const auto row = v.ui.findText("@alice");
    ASSERT_TRUE(row);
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
    AccountListView v(t / "no such folder");
    v.ui.frame();
    EXPECT_TRUE(v.ui.hasText("0 account(s)"));
    const auto line = v.ui.findText("No downloaded accounts found in:");
    const auto path = v.ui.findText(t / "no such folder");
    ASSERT_TRUE(line && path);
    EXPECT_GT(path->min.y, line->min.y);
}
