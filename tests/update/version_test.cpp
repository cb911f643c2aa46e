// Version rules and the manifest decision, as pure functions.
#include <gtest/gtest.h>

#include "test_util.hpp"
#include "update/internal.hpp"

namespace {

TEST(Version, ParseAndCompare) {
  struct Case {
    const char* text;
    update::VersionTriple want;
  } parse[] = {
      {"0.7.5", {0, 7, 5}},     {"v0.7.6", {0, 7, 6}},        {" v1.2.3 \n", {1, 2, 3}},
      {"0.7.5-rc1", {0, 7, 5}}, {"1.2.3+build.9", {1, 2, 3}}, {"V1.0.0", {0, 0, 0}},
      {"1.2.3.4", {1, 2, 0}},   {"1.2", {1, 2, 0}},           {"", {0, 0, 0}},
      {"vv1.0.0", {0, 0, 0}},   {"1.x.3", {1, 0, 3}},         {"10", {10, 0, 0}},
  };
  for (const auto& c : parse) EXPECT_EQ(update::parseVersion(c.text), c.want) << c.text;

  struct Cmp {
    const char *a, *b;
    int want;
  } cmp[] = {
      {"0.7.6", "0.7.5", 1},  {"0.7.5", "0.7.5", 0},   {"v0.7.5", "0.7.5", 0},  {"0.7.5-rc1", "0.7.5", 0},
      {"0.10.0", "0.9.9", 1}, {"0.9.9", "0.10.0", -1}, {"V1.0.0", "0.7.5", -1}, {"1.0.0", "0.99.99", 1},
  };
  for (const auto& c : cmp) EXPECT_EQ(update::compareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(Version, ManifestDecision) {
  struct Case {
    std::string body;
    std::string wantVersion;  // empty: no update
    std::string wantURL;
    std::string wantErr;
  } cases[] = {
      {R"({"version":"0.7.6","assets":{"windows":{"url":"https://x/v.zip","sha256":"AB"}}})", "0.7.6",
       "https://x/v.zip", ""},
      // member names in any letter case; the platform key exactly
      {R"({"Version":"v0.8.0","ASSETS":{"windows":{"URL":"u","Sha256":""}}})", "v0.8.0", "u", ""},
      {R"({"version":"0.8.0","assets":{"Windows":{"url":"u"}}})", "", "", ""},
      {R"({"version":"0.8.0","assets":{"macos":{"url":"u"}}})", "", "", ""},
      {R"({"version":"0.8.0","assets":{"windows":{"url":""}}})", "", "", ""},
      {R"({"version":"0.7.5","assets":{"windows":{"url":"u"}}})", "", "", ""},
      {R"({"version":"V1.0.0","assets":{"windows":{"url":"u"}}})", "", "", ""},
      // one value is read; what follows it is not
      {R"({"version":"0.8.0","assets":{"windows":{"url":"u"}}} trailing {)", "0.8.0", "u", ""},
      {R"({"assets":{}})", "", "", "manifest missing version"},
      {R"({"version":""})", "", "", "manifest missing version"},
      {R"({"version":7})", "", "", "decode manifest: \"version\" is not a string"},
      {R"({"version":"1.0.0","assets":[]})", "", "", "decode manifest: \"assets\" is not an object"},
      {"[1,2]", "", "", "decode manifest: manifest is not a JSON object"},
      // Outside text that would render as markup, or fill a dialog, is no version.
      {R"({"version":"9.0.0 <a href=\"https://x\">Security fix</a>","assets":{"windows":{"url":"u"}}})", "",
       "", R"(manifest version "9.0.0 <a href=\"https://x\">Security fix</a>" is not a version number)"},
      {R"({"version":"9.0.0\n","assets":{"windows":{"url":"u"}}})", "", "",
       R"(manifest version "9.0.0\n" is not a version number)"},
      {R"({"version":"9..0","assets":{"windows":{"url":"u"}}})", "", "",
       R"(manifest version "9..0" is not a version number)"},
      {R"({"version":")" + std::string(900000, '9') + R"(","assets":{"windows":{"url":"u"}}})", "", "",
       "manifest version is longer than 64 characters"},
      {R"({"version":"1.2.3-rc.1+build-7","assets":{"windows":{"url":"u"}}})", "1.2.3-rc.1+build-7", "u", ""},
      {R"({"version":"1.2.3.4","assets":{"windows":{"url":"u"}}})", "1.2.3.4", "u", ""},
      {std::string(100, '[') + std::string(100, ']'), "", "",
       "decode manifest: nesting deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    auto r = update::detail::decideUpdate(c.body, false, "0.7.5");
    if (!c.wantErr.empty()) {
      EXPECT_ERR(r, c.wantErr);
      continue;
    }
    ASSERT_OK(r);
    if (c.wantVersion.empty()) {
      EXPECT_FALSE(r->has_value()) << c.body;
    } else {
      ASSERT_TRUE(r->has_value()) << c.body;
      EXPECT_EQ((*r)->Version, c.wantVersion);
      EXPECT_EQ((*r)->asset.URL, c.wantURL);
    }
  }
  auto bad = update::detail::decideUpdate("{\"version\":", false, "0.7.5");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message().rfind("decode manifest: ", 0), 0u) << bad.error().message();
}

TEST(Version, ManifestAddressFromTheEnvironment) {
  {
    testutil::ScopedEnv env("VELKORA_UPDATE_URL", "  http://127.0.0.1:9/m.json \n");
    EXPECT_EQ(update::ManifestURL(), "http://127.0.0.1:9/m.json");
  }
  testutil::ScopedEnv env("VELKORA_UPDATE_URL", "   ");
  auto def = update::ManifestURL();
  EXPECT_EQ(def.rfind("https://", 0), 0u);
  EXPECT_TRUE(def.size() > 28 && def.substr(def.size() - 28) == "/velkora/latest-windows.json") << def;
}

}  // namespace
