#include "base/args.hpp"

#include <gtest/gtest.h>

using base::Json;

TEST(ArgReaders, LenientByKind) {
  Json a = Json::parse(R"({"s":"x","n":3.9,"neg":-2.7,"si":"12","sf":"2.5","bad":"yes","t":"T","z":0,
                            "list":["Go+",5,"",null,"B"],"nul":null})");
  EXPECT_EQ(base::argString(a, "s"), "x");
  EXPECT_EQ(base::argString(a, "n", "d"), "d");
  EXPECT_EQ(base::argInt(a, "n"), 3);
  EXPECT_EQ(base::argInt(a, "neg"), -2);
  EXPECT_EQ(base::argInt(a, "si"), 12);
  EXPECT_EQ(base::argInt(a, "sf", 7), 7);
  EXPECT_DOUBLE_EQ(base::argNumber(a, "sf"), 2.5);
  EXPECT_DOUBLE_EQ(base::argNumber(a, "bad", 1.5), 1.5);
  EXPECT_TRUE(base::argBool(a, "t"));
  EXPECT_FALSE(base::argBool(a, "bad", false));
  EXPECT_TRUE(base::argBool(a, "n"));
  EXPECT_FALSE(base::argBool(a, "z", true));
  EXPECT_EQ(base::argStringList(a, "list"), (std::vector<std::string>{"Go+", "", "B"}));
  EXPECT_TRUE(base::argStringList(a, "s").empty());
  EXPECT_FALSE(base::argPresent(a, "nul"));
  EXPECT_FALSE(base::argPresent(a, "missing"));
  // Arguments that are not an object count as absent.
  EXPECT_EQ(base::argInt(Json::array({1}), "n", 9), 9);
}

TEST(ArgReaders, BooleanStrings) {
  for (const char* s : {"1", "t", "T", "TRUE", "true", "True"})
    EXPECT_TRUE(base::argBool(Json{{"v", s}}, "v", false)) << s;
  for (const char* s : {"0", "f", "F", "FALSE", "false", "False"})
    EXPECT_FALSE(base::argBool(Json{{"v", s}}, "v", true)) << s;
  for (const char* s : {"yes", "tRUE", " 1", ""})
    EXPECT_FALSE(base::argBool(Json{{"v", s}}, "v", false)) << s;
}

TEST(FieldReaders, NestedObjects) {
  Json o = Json::parse(R"({"cue":2.5,"name":"Intro","flag":true,"num":"3","nul":null,"big":1e6})");
  EXPECT_EQ(base::getString(o, "cue"), "2.5");
  EXPECT_EQ(base::getString(o, "flag"), "true");
  EXPECT_EQ(base::getString(o, "big"), "1e+06");
  EXPECT_EQ(base::getString(o, "nul"), "");
  EXPECT_EQ(base::getFloat(o, "num"), std::nullopt);
  EXPECT_EQ(base::getFloat(o, "cue"), 2.5);
  EXPECT_EQ(base::getInt(o, "cue"), 2);
  EXPECT_EQ(base::getInt(o, "missing"), 0);
}
