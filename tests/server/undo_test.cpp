// What the undo net backs up before a destructive line, the names of its
// files, and the retention of the undo folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "server/undo.hpp"
#include "test_util.hpp"

namespace {

namespace fs = std::filesystem;
using testutil::TempDir;

TEST(Undo, TargetsOfDestructiveLines) {
  struct Case {
    std::string line;
    std::vector<std::string> targets;  // empty: no backup can be made
    std::string why;
  };
  const std::vector<Case> cases = {
      {"Delete Sequence 3", {"Sequence 3"}, ""},
      {"del seq 3", {"Sequence 3"}, ""},
      {"Delete Sequence 1 Cue 2 Thru 4", {"Sequence 1"}, ""},
      {"Store Sequence 1 Cue 2 /o", {"Sequence 1"}, ""},
      {"Store Cue 2 Sequence 1 /Overwrite", {"Sequence 1"}, ""},
      {"Delete Macro 1 Thru 3", {"Macro 1 Thru 3"}, ""},
      {"Delete Macro 1 + 4 + 6", {"Macro 1", "Macro 4", "Macro 6"}, ""},
      {"Delete Macro 2.3", {"Macro 2"}, ""},
      {R"(Set Macro 1.2 Property "Command" "Delete Sequence 3")", {"Macro 1"}, ""},
      {"Store Group 4 /o", {"Group 4"}, ""},
      {"Delete Preset 4.2 Thru 4.5", {"Preset 4.2 Thru 4.5"}, ""},
      {"Copy Macro 1 At 5 /o", {"Macro 1", "Macro 5"}, ""},
      {"Clear; Delete Group 2; Delete Group 2", {"Group 2"}, ""},
      // Fixtures and attributes taken out of a cue or a group: the sequence or the group.
      {"Delete Sequence 1 Cue 2 Fixture 3 Thru 5", {"Sequence 1"}, ""},
      {R"(Delete Sequence 1 Cue 2 Attribute "Pan")", {"Sequence 1"}, ""},
      {"Delete Group 3 Fixture 7", {"Group 3"}, ""},
      // The name of an object is text, not an object to back up.
      {R"(Delete Macro 7 "Sequence 9")", {"Macro 7"}, ""},
      {"Delete Cue 2", {}, "it names a cue without its sequence"},
      {"Delete Executor 201", {}, "\"Executor\" objects cannot be exported for a backup"},
      {"Delete Fixture 5", {}, "\"Fixture\" objects cannot be exported for a backup"},
      {"Oops", {}, "it names no object that can be backed up"},
      {"NewShow \"x\"", {}, "it names no object that can be backed up"},
      {"Delete Macro 3 Thru", {}, "an open range cannot be backed up"},
      {"Delete Preset 4", {}, "\"Preset 4\" does not say which preset of the pool"},
      {R"(Delete Macro "Intro")",
       {},
       "Macro \"Intro\" is named, not numbered; only numbered objects can be backed up"},
      {"Delete Sequence", {}, "it does not say which Sequence"},
  };
  for (const auto& c : cases) {
    auto t = server::backupTargets(c.line);
    if (c.targets.empty()) {
      ASSERT_FALSE(t) << c.line;
      EXPECT_EQ(t.error().message(), c.why) << c.line;
    } else {
      ASSERT_TRUE(t) << c.line << ": " << t.error().message();
      EXPECT_EQ(*t, c.targets) << c.line;
    }
  }
}

TEST(Undo, FileNamesCarryTheAddressAndTheUTCTime) {
  auto t = std::chrono::sys_days{std::chrono::year{2026} / 12 / 17} + std::chrono::hours{21} +
           std::chrono::minutes{15} + std::chrono::milliseconds{999};
  EXPECT_EQ(server::backupStamp(t), "20261217T211500Z");

  struct Case {
    std::string file, address;  // address "" means not a backup's name
  };
  const std::vector<Case> cases = {
      {"Sequence_3-20261217T211500Z.xml", "Sequence 3"},
      {"Macro_12-20261217T211500Z-2.xml", "Macro 12"},
      {"Preset_4.2-20261217T211500Z.xml", "Preset 4.2"},
      {"Group_1-20261217T211500Z.xml", "Group 1"},
      {"Preset_4-20261217T211500Z.xml", ""},
      {"Sequence_3.1-20261217T211500Z.xml", ""},
      {"Fixture_3-20261217T211500Z.xml", ""},
      {"../Sequence_3-20261217T211500Z.xml", ""},
      {"Sequence_3-20261217T211500Z.xml.bak", ""},
      {"Sequence_3.xml", ""},
  };
  for (const auto& c : cases) {
    auto a = server::backupAddress(c.file);
    if (c.address.empty()) {
      ASSERT_FALSE(a) << c.file;
      EXPECT_EQ(a.error().message(), "\"" + c.file + "\" is not the name of a backup");
    } else {
      ASSERT_TRUE(a) << c.file;
      EXPECT_EQ(*a, c.address);
    }
  }
}

// The newest backups stay, by the time in their names; files that are not
// backups are never touched, and the ones just made are spared.
TEST(Undo, RetentionKeepsTheNewestByCountAndSize) {
  TempDir tmp;
  const fs::path dir = tmp.path();
  auto name = [](int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Macro_%d-202612%02dT000000Z.xml", i, i);
    return std::string(buf);
  };
  for (int i = 1; i <= 9; ++i) testutil::writeFile(dir / name(i), std::string(100, 'x'));
  testutil::writeFile(dir / "notes.txt", std::string(5000, 'x'));

  EXPECT_EQ(server::pruneBackups(dir, 6, 1000000), 3u);
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(fs::exists(dir / name(i)), i > 3) << i;
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));

  // Size: 350 bytes leave room for the newest three.
  EXPECT_EQ(server::pruneBackups(dir, 200, 350), 3u);
  for (int i = 4; i <= 9; ++i) EXPECT_EQ(fs::exists(dir / name(i)), i > 6) << i;

  // At the cap, a backup named as spared stays even when it is the oldest.
  EXPECT_EQ(server::pruneBackups(dir, 1, 1000000, {name(7)}), 1u);
  EXPECT_TRUE(fs::exists(dir / name(7)));
  EXPECT_FALSE(fs::exists(dir / name(8)));
  EXPECT_TRUE(fs::exists(dir / name(9)));
}

}  // namespace
