// Files held and locked by handle: what the exports writer and the command
// log rely on, on each OS (this executable also runs under wine).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/platform.hpp"
#include "test_util.hpp"

namespace {

namespace fs = std::filesystem;

TEST(HoldFolder, FilesLandInTheHeldFolderWhateverHappensToItsPath) {
  testutil::TempDir tmp;
  const fs::path dir = tmp.path() / "exports", moved = tmp.path() / "moved",
                 elsewhere = tmp.path() / "elsewhere";
  fs::create_directories(dir);
  fs::create_directories(elsewhere);
  auto held = platform::holdFolder(dir);
  ASSERT_OK(held);
  ASSERT_OK((*held)->replaceFile("a.csv", "first"));
  EXPECT_EQ(testutil::readFile(dir / "a.csv"), "first");

  std::error_code ec;
  fs::rename(dir, moved, ec);
  if (ec) {
    // Windows: a held folder cannot be renamed, so its path keeps leading to it.
    ASSERT_OK((*held)->replaceFile("a.csv", "second"));
    EXPECT_EQ(testutil::readFile(dir / "a.csv"), "second");
    return;
  }
  // Something else now stands at the folder's path: a link where links can be
  // made, else a fresh folder.
  const fs::path planted = testutil::symlinksWork() ? elsewhere : dir;
  if (testutil::symlinksWork())
    fs::create_directory_symlink(elsewhere, dir);
  else
    fs::create_directory(dir);
  auto second = (*held)->replaceFile("a.csv", "second");
  // POSIX writes into the held folder wherever it went; Windows, which cannot
  // write relative to a folder handle, refuses once the path leads elsewhere.
  if (second)
    EXPECT_EQ(testutil::readFile(moved / "a.csv"), "second");
  else
    EXPECT_TRUE(platform::hostIsWindows()) << second.error().message();
  EXPECT_TRUE(fs::is_empty(planted));
}

TEST(HoldFolder, OnlyAFolderItselfIsHeld) {
  testutil::TempDir tmp;
  testutil::writeFile(tmp.path() / "file", "x");
  EXPECT_ERR(platform::holdFolder(tmp.path() / "file"),
             platform::pathText(tmp.path() / "file") + ": not a directory");
  EXPECT_FALSE(platform::holdFolder(tmp.path() / "missing").has_value());
  if (!testutil::symlinksWork()) return;
  fs::create_directories(tmp.path() / "real");
  fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
  EXPECT_ERR(platform::holdFolder(tmp.path() / "link"),
             platform::pathText(tmp.path() / "link") + ": not a directory");
}

TEST(AppendFile, WritesOfEveryHandleLandAtTheEnd) {
  testutil::TempDir tmp;
  const fs::path p = tmp.path() / "commands.jsonl";
  auto a = platform::openAppend(p);
  auto b = platform::openAppend(p);
  ASSERT_OK(a);
  ASSERT_OK(b);
  auto size = (*a)->append("one\n");
  ASSERT_OK(size);
  EXPECT_EQ(*size, 4u);
  EXPECT_OK((*b)->write("two\n"));
  EXPECT_OK((*a)->write("three\n"));
  size = (*b)->append("4\n");
  ASSERT_OK(size);
  EXPECT_EQ(*size, 16u);
  EXPECT_EQ(testutil::readFile(p), "one\ntwo\nthree\n4\n");
}

TEST(AppendFile, LockExcludesAnotherHandleUntilUnlocked) {
  testutil::TempDir tmp;
  const fs::path p = tmp.path() / "commands.jsonl.lock";
  auto a = platform::openAppend(p);
  auto b = platform::openAppend(p);
  ASSERT_OK(a);
  ASSERT_OK(b);
  ASSERT_OK((*a)->lock());
  std::atomic<bool> got{false};
  std::thread other([&] {
    EXPECT_OK((*b)->lock());
    got = true;
    (*b)->unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(got) << "a second handle took the lock while the first held it";
  (*a)->unlock();
  other.join();
  EXPECT_TRUE(got);
  // The lock covers no content: the file stays readable and appendable.
  ASSERT_OK((*a)->lock());
  EXPECT_OK((*b)->append("line\n"));
  EXPECT_EQ(testutil::readFile(p), "line\n");
  (*a)->unlock();
}

}  // namespace
