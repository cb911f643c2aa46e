/*
 * Checks how the arguments choose the run mode: the first one that exactly matches a known switch
 * wins, others are skipped, and without a match the mode is Tray.
 */
#include <gtest/gtest.h>

#include "entry/mode.hpp"

using entry::Mode;

TEST(ParseMode, FirstExactSwitchWins) {
  struct Case {
    std::vector<std::string> args;
    Mode want;
  } cases[] = {
      {{}, Mode::Tray},
      {{"--mcp"}, Mode::MCP},
      {{"foo", "--mcp"}, Mode::MCP},
      {{"--install-plugin", "--mcp"}, Mode::InstallPlugin},
      {{"--uninstall"}, Mode::Uninstall},
      {{"--MCP"}, Mode::Tray},
      {{"--mcp=1"}, Mode::Tray},
      {{"mcp"}, Mode::Tray},
      {{"--mcp=1", "--uninstall"}, Mode::Uninstall},
  };
  for (const auto& c : cases) EXPECT_EQ(entry::parseMode(c.args), c.want) << ::testing::PrintToString(c.args);
}
