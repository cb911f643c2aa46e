/*
 * Pins down the path rules of winpath and posixpath, which take and return strings and are given
 * paths that need not exist. Both sets run on any host, so the Windows rules are checked elsewhere
 * too.
 */
#include <gtest/gtest.h>

#include "install/paths.hpp"

namespace {

using namespace install;

// Empty parts are skipped and the joined text is then cleaned: C:\a\\b with ".", ".." and c gives
// C:\a\c. A ".." at a root is dropped, but leading ones in a relative path stay. A bare C: gets no
// backslash, since C:x is relative to that drive's current folder while C:\x is not.
TEST(WinPath, JoinCleansWithBackslashes) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {winpath::join({"C:\\Users\\Zad Edo", "MALightingTechnology", "gma3_library", "velkora"}),
       "C:\\Users\\Zad Edo\\MALightingTechnology\\gma3_library\\velkora"},
      {winpath::join({"C:/Users/x/", "AppData", "Roaming"}), "C:\\Users\\x\\AppData\\Roaming"},
      {winpath::join({"", "MALightingTechnology", "gma3_library"}), "MALightingTechnology\\gma3_library"},
      {winpath::join({"C:\\a\\\\b", ".", "..", "c"}), "C:\\a\\c"},
      {winpath::join({"C:\\", "..", "x"}), "C:\\x"},
      {winpath::join({"C:", "x"}), "C:x"},
      {winpath::join({"a\\", "\\b"}), "a\\b"},
      {winpath::join({"", ""}), ""},
      {winpath::join({"\\\\server\\share", "dir", "f.txt"}), "\\\\server\\share\\dir\\f.txt"},
      {winpath::join({"..", "..", "a"}), "..\\..\\a"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(WinPath, CleanDirBase) {
  struct Case {
    const char* in;
    const char* clean;
    const char* dir;
    const char* base;
  } cases[] = {
      {"C:\\Tools\\velkora.exe", "C:\\Tools\\velkora.exe", "C:\\Tools", "velkora.exe"},
      {"C:/Tools//sub/../velkora.exe.old", "C:\\Tools\\velkora.exe.old", "C:\\Tools\\sub\\..",
       "velkora.exe.old"},
      {"C:\\", "C:\\", "C:\\", "\\"},
      {"velkora.exe", "velkora.exe", ".", "velkora.exe"},
      {"", ".", ".", "."},
      {"\\\\host\\share\\x", "\\\\host\\share\\x", "\\\\host\\share\\", "x"},
      {"C:\\a\\b\\", "C:\\a\\b", "C:\\a\\b", "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(winpath::clean(c.in), c.clean) << c.in;
    EXPECT_EQ(winpath::base(c.in), c.base) << c.in;
  }
  // The folder part is cleaned as a whole path.
  EXPECT_EQ(winpath::dir("C:\\Tools\\velkora.exe"), "C:\\Tools");
  EXPECT_EQ(winpath::dir("C:/Tools//sub/../velkora.exe.old"), "C:\\Tools");
  EXPECT_EQ(winpath::dir("velkora.exe"), ".");
  // A drive root keeps its backslash, and so does the share root below; without it C: would mean
  // the drive's current folder.
  EXPECT_EQ(winpath::dir("C:\\velkora.exe"), "C:\\");
  EXPECT_EQ(winpath::dir("\\\\host\\share\\x"), "\\\\host\\share\\");
}

TEST(PosixPath, JoinCleanDirBase) {
  EXPECT_EQ(posixpath::join({"/home/u", "MALightingTechnology", "gma3_library", "velkora"}),
            "/home/u/MALightingTechnology/gma3_library/velkora");
  EXPECT_EQ(posixpath::join({"", "a", "b"}), "a/b");
  // The parts become /a//b/./c/../d, where ".." removes c, leaving /a/b/d.
  EXPECT_EQ(posixpath::join({"/a//b/", "./c", "../d"}), "/a/b/d");
  // Joining nothing gives an empty string, not ".".
  EXPECT_EQ(posixpath::join({}), "");
  EXPECT_EQ(posixpath::clean("/../x"), "/x");
  // Here ".." cancels x only; the leading one has nothing to cancel and stays.
  EXPECT_EQ(posixpath::clean("../x/.."), "..");
  EXPECT_EQ(posixpath::dir("/opt/velkora/velkora"), "/opt/velkora");
  EXPECT_EQ(posixpath::dir("velkora"), ".");
  EXPECT_EQ(posixpath::base("/opt/velkora/velkora.old"), "velkora.old");
  EXPECT_EQ(posixpath::base("/"), "/");
}

}  // namespace
