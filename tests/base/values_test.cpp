#include "base/values.hpp"

#include <gtest/gtest.h>

using base::JSON;

TEST(FieldReaders, NestedObjects) {
  JSON o = JSON::parse(R"({"cue":2.5,"name":"Intro","flag":true,"num":"3","nul":null,"big":1e6})");
  EXPECT_EQ(base::getString(o, "cue"), "2.5");
  EXPECT_EQ(base::getString(o, "flag"), "true");
  EXPECT_EQ(base::getString(o, "big"), "1e+06");
  EXPECT_EQ(base::getString(o, "nul"), "");
  EXPECT_EQ(base::getFloat(o, "num"), std::nullopt);
  EXPECT_EQ(base::getFloat(o, "cue"), 2.5);
  EXPECT_EQ(base::getInt(o, "cue"), 2);
  EXPECT_EQ(base::getInt(o, "missing"), 0);
}
