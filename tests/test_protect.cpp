// Data protected for the current user: the sealed form, the key in the Secret Service or in the
// data folder, and one key however many callers ask at once. On Windows the system (DPAPI) keeps
// the key, so only the sealed form and the callers at once are tested there.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "TestUtil.h"
#include "platform/Paths.h"
#include "platform/Protect.h"
#ifndef _WIN32
#include "platform/Process.h"
#endif

namespace {

constexpr const char* kInKeyringEnv = "VEXARO_TEST_IN_KEYRING";
const std::string kCookies = "# Netscape HTTP Cookie File\n.fb.localhost\tTRUE\t/\tTRUE\t0\tc_user\tU1d-4711\n";

class ProtectTest : public ::testing::Test {
protected:
    TempDir tmp;
    PrivateUserDirs dirs{tmp.path()};
    std::string keyFile() const { return tmp / "data/Vexaro/secret.key"; }

    std::string sealed(const std::string& plain)
    {
        std::string blob, error;
        EXPECT_TRUE(platform::protectForUser(plain, blob, error)) << error;
        return blob;
    }
};

} // namespace

TEST_F(ProtectTest, RoundTripWithTheKeyInTheDataFolder)
{
    for (const std::string& plain : {kCookies, std::string(), std::string(100000, 'x')}) {
        const std::string blob = sealed(plain);
        EXPECT_EQ(blob.find("U1d-4711"), std::string::npos);
        if (!plain.empty()) {
            EXPECT_EQ(blob.find(plain.substr(0, 16)), std::string::npos);
        }
        std::string back;
        ASSERT_TRUE(platform::unprotectForUser(blob, back));
        EXPECT_EQ(back, plain);
    }
#ifndef _WIN32
    EXPECT_EQ(readFile(keyFile()).size(), 32u);
    EXPECT_EQ(fileMode(keyFile()), 0600u);
#endif
    // A second seal of the same text differs (a fresh nonce) and still opens.
    EXPECT_NE(sealed(kCookies), sealed(kCookies));
}

TEST_F(ProtectTest, AnythingButAnIntactBlobUnderThisKeyIsRefused)
{
    const std::string blob = sealed(kCookies);
    std::string out = "unchanged";
    EXPECT_FALSE(platform::unprotectForUser(kCookies, out)); // a plain file: no header
    EXPECT_FALSE(platform::unprotectForUser("", out));
    EXPECT_FALSE(platform::unprotectForUser(blob.substr(0, blob.size() - 1), out));
    for (size_t i = 0; i < blob.size(); ++i) {
#ifdef _WIN32
        // Wine's DPAPI does not check the middle of its own header (bytes 24 to 89 of the system's
        // blob, behind our 7): the sealed data and the end are what it guards.
        if (i >= 7 + 24 && i < 7 + 90)
            continue;
#endif
        std::string tampered = blob;
        tampered[i] ^= 0x01;
        EXPECT_FALSE(platform::unprotectForUser(tampered, out)) << "byte " << i;
    }
    EXPECT_EQ(out, "unchanged");
#ifndef _WIN32
    // Another key: the blob no longer opens.
    ASSERT_TRUE(platform::removeFile(keyFile()));
    sealed("makes a new key");
    EXPECT_FALSE(platform::unprotectForUser(blob, out));
#endif
}

TEST_F(ProtectTest, CallersAtOnceShareOneKey)
{
    constexpr int kThreads = 8;
    std::vector<std::string> blobs(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            std::string error;
            platform::protectForUser(kCookies, blobs[i], error);
        });
    for (std::thread& t : threads)
        t.join();
    for (const std::string& blob : blobs) {
        std::string back;
        EXPECT_TRUE(platform::unprotectForUser(blob, back));
    }
}

#ifndef _WIN32
// A key file that holds no key cannot open what it sealed: it is kept aside before a new key
// replaces it, and the caller is told once.
TEST_F(ProtectTest, ADamagedKeyFileIsKeptAsideAndReportedOnce)
{
    const struct {
        const char* name;
        std::string damaged;
    } cases[] = {{"five bytes", "abcde"}, {"empty", ""}, {"too long", std::string(33, 'k')}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::removeFile(keyFile() + ".damaged");
        const std::string blob = sealed(kCookies);
        ASSERT_TRUE(writeFile(keyFile(), c.damaged, 0600));
        std::string back, damage;
        EXPECT_FALSE(platform::unprotectForUser(blob, back, &damage));
        EXPECT_EQ(damage, "the key file " + keyFile() + " was damaged and is kept as " + keyFile() + ".damaged");
        EXPECT_EQ(readFile(keyFile() + ".damaged"), c.damaged);
        EXPECT_EQ(readFile(keyFile()).size(), 32u) << "a new key";
        // The new key is intact: nothing more to tell, and what it seals opens.
        EXPECT_FALSE(platform::unprotectForUser(blob, back, &damage));
        EXPECT_EQ(damage, "");
        EXPECT_TRUE(platform::unprotectForUser(sealed(kCookies), back, &damage));
        EXPECT_EQ(damage, "");
    }
}

TEST_F(ProtectTest, NoKeyWhereTheKeyFileCannotBeWritten)
{
    ASSERT_TRUE(platform::makeDirs(tmp / "data/Vexaro/secret.key", 0700)); // a folder in its place
    std::string blob = "unchanged", error;
    EXPECT_FALSE(platform::protectForUser(kCookies, blob, error));
    EXPECT_EQ(blob, "unchanged");
    EXPECT_NE(error.find("secret.key"), std::string::npos) << error;
}

// Run by KeyLivesInTheKeyring in a private session bus with an unlocked keyring of its own, under
// the private folders of that test.
TEST(ProtectKeyringTest, InsideAPrivateKeyring)
{
    const char* done = std::getenv(kInKeyringEnv);
    if (!done)
        GTEST_SKIP() << "run by ProtectTest.KeyLivesInTheKeyring";
    std::string blob, error, back;
    ASSERT_TRUE(platform::protectForUser(kCookies, blob, error)) << error;
    ASSERT_TRUE(platform::unprotectForUser(blob, back));
    EXPECT_EQ(back, kCookies);
    EXPECT_FALSE(fileExists(platform::joinPath(platform::dataDir(), "secret.key")));
    if (!::testing::Test::HasFailure())
        writeFile(done, blob);
}

TEST_F(ProtectTest, KeyLivesInTheKeyring)
{
    ASSERT_TRUE(platform::makeDirs(tmp / "run", 0700));
    const std::string done = tmp / "done";
    ScopedEnv inKeyring(kInKeyringEnv, done);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The daemon runs in the foreground so that the script ends it; the test waits for its name. A
    // new login keyring is made only with a password.
    const std::string script =
        "echo -n test | gnome-keyring-daemon --foreground --unlock --components=secrets --control-directory=\"$1\" "
        ">/dev/null 2>&1 & k=$!; "
        "for i in $(seq 100); do dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
        "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true && break; "
        "sleep 0.1; done; "
        "\"$0\" --gtest_filter=ProtectKeyringTest.InsideAPrivateKeyring; r=$?; kill $k; wait $k; exit $r";
    const int pid =
        platform::spawnProgram({"dbus-run-session", "--", "sh", "-c", script, self, tmp / "run/keyring"}, true);
    ASSERT_GT(pid, 0);
    const bool ended = waitUntil([&] { return !platform::processAlive(pid); }, 120);
    if (!ended)
        platform::killProcessGroup(pid);
    const int status = ended ? platform::waitProcess(pid) : -1;
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(waitUntil([&] { return liveProcessesMentioning(tmp.path()) == 0; }, 10));
    ASSERT_TRUE(fileExists(done)) << "the keyring case did not run";
    // The key stayed in that keyring: this process, with no bus, has another one.
    std::string back;
    EXPECT_FALSE(platform::unprotectForUser(readFile(done), back));
}
#endif
