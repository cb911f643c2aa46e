#include "mcp/args.hpp"

#include <gtest/gtest.h>

using base::JSON;

TEST(ArgReaders, LenientByKind) {
  JSON a = JSON::parse(R"({"s":"x","n":3.9,"neg":-2.7,"si":"12","sf":"2.5","bad":"yes","t":"T","z":0,
                            "list":["Go+",5,"",null,"B"],"nul":null})");
  EXPECT_EQ(mcp::argString(a, "s"), "x");
  EXPECT_EQ(mcp::argString(a, "n", "d"), "d");
  EXPECT_EQ(mcp::argInt(a, "n"), 3);
  EXPECT_EQ(mcp::argInt(a, "neg"), -2);
  EXPECT_EQ(mcp::argInt(a, "si"), 12);
  EXPECT_EQ(mcp::argInt(a, "sf", 7), 7);
  EXPECT_DOUBLE_EQ(mcp::argNumber(a, "sf"), 2.5);
  EXPECT_DOUBLE_EQ(mcp::argNumber(a, "bad", 1.5), 1.5);
  EXPECT_TRUE(mcp::argBool(a, "t"));
  EXPECT_FALSE(mcp::argBool(a, "bad", false));
  EXPECT_TRUE(mcp::argBool(a, "n"));
  EXPECT_FALSE(mcp::argBool(a, "z", true));
  EXPECT_EQ(mcp::argStringList(a, "list"), (std::vector<std::string>{"Go+", "", "B"}));
  EXPECT_TRUE(mcp::argStringList(a, "s").empty());
  EXPECT_FALSE(mcp::argPresent(a, "nul"));
  EXPECT_FALSE(mcp::argPresent(a, "missing"));
  // Arguments that are not an object count as absent.
  EXPECT_EQ(mcp::argInt(JSON::array({1}), "n", 9), 9);
}

TEST(ArgReaders, BooleanStrings) {
  for (const char* s : {"1", "t", "T", "TRUE", "true", "True"})
    EXPECT_TRUE(mcp::argBool(JSON{{"v", s}}, "v", false)) << s;
  for (const char* s : {"0", "f", "F", "FALSE", "false", "False"})
    EXPECT_FALSE(mcp::argBool(JSON{{"v", s}}, "v", true)) << s;
  for (const char* s : {"yes", "tRUE", " 1", ""}) EXPECT_FALSE(mcp::argBool(JSON{{"v", s}}, "v", false)) << s;
}
