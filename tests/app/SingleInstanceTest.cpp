/*
 * Checks the file lock and the show socket that keep one instance per data folder. The resolved
 * folder ties them together: the lock lies in it as .lock and the socket as .show, and the
 * returned descriptors stay open for as long as the lock or the listener is needed. The tests run
 * in one process, where further calls play the second launch.
 */
#include "app/SingleInstance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/TempDir.h"

namespace tw {
namespace {

TEST(SingleInstance, OneLockPerDataFolder) {
    test::TempDir dir;
    const auto folder = resolveDataFolder(StorePlace::given((dir / "data").string() + "/"));
    EXPECT_EQ(folder, dir / "data") << "no trailing separator";
    EXPECT_TRUE(std::filesystem::is_directory(folder / "state"));

    const int held = takeInstanceLock(folder);
    ASSERT_GE(held, 0);
    // Both takers are this one process, so the lock must belong to the open file: a classic fcntl
    // record lock is held per process and would let the second call through.
    EXPECT_EQ(takeInstanceLock(folder), -1) << "a second taker is refused at once";
    const auto other = resolveDataFolder(StorePlace::given((dir / "other").string()));
    const int otherLock = takeInstanceLock(other);
    EXPECT_GE(otherLock, 0) << "another data folder has a lock of its own";

    struct stat info {};
    ASSERT_EQ(::stat((folder / ".lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_NE(::fcntl(held, F_GETFD) & FD_CLOEXEC, 0) << "a child process must not keep the lock";

    ::close(held);
    const int again = takeInstanceLock(folder);
    EXPECT_GE(again, 0) << "the lock ends with its descriptor";
    ::close(again);
    ::close(otherLock);
}

TEST(SingleInstance, ShowMessageWakesOnlyItsOwnFolder) {
    test::TempDir dir;
    const auto folder = resolveDataFolder(StorePlace::given((dir / "data").string()));
    const int listener = listenForShowMessages(folder);
    ASSERT_GE(listener, 0);
    struct stat info {};
    ASSERT_EQ(::stat((folder / ".show").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Sent before anything accepts: the message waits at the listener, so one thread can play both
    // sides.
    sendShowMessage(folder);
    EXPECT_TRUE(acceptShowMessage(listener, folder));
    EXPECT_FALSE(acceptShowMessage(listener, folder)) << "nothing waiting";

    // A launch on another folder whose socket path leads here does not count.
    sendShowMessage(folder);
    EXPECT_FALSE(acceptShowMessage(listener, dir / "elsewhere"));

    // A stale socket file left by an ended instance is replaced.
    ::close(listener);
    const int renewed = listenForShowMessages(folder);
    ASSERT_GE(renewed, 0);
    sendShowMessage(folder);
    EXPECT_TRUE(acceptShowMessage(renewed, folder));
    ::close(renewed);
}

TEST(SingleInstance, NoListenerIsNoHarm) {
    test::TempDir dir;
    sendShowMessage(dir.path());  // no socket: returns without waiting
    // A socket address holds a path of 108 bytes on Linux, so a folder name of 120 characters is
    // too long under any temporary folder.
    EXPECT_EQ(listenForShowMessages(dir / std::string(120, 'x')), -1) << "a path too long for a socket";
}

}  // namespace
}  // namespace tw
