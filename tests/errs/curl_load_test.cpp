// libcurl is loaded when first needed, never at start. Its own executable, so
// no other test has loaded the library before the first look.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "errs/curl_api.hpp"
#include "platform/platform.hpp"

namespace {

// Whether a library whose file name contains `part` is mapped into this process.
bool mapped(const std::string& part) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream all;
  all << maps.rdbuf();
  return all.str().find(part) != std::string::npos;
}

TEST(CurlLoad, LoadsOnFirstUseAndOnlyOnce) {
#ifdef VELKORA_CURL_LINKED
  const bool canSee = false;  // linked in: there is no separate library to see
#else
  const bool canSee = std::ifstream("/proc/self/maps").good();
  if (canSee) {
    EXPECT_FALSE(mapped("libcurl")) << "libcurl is mapped before anything asked for it";
  }
#endif
  auto first = errs::loadCurl();
  ASSERT_TRUE(first.has_value()) << first.error().message();
  if (canSee) {
    EXPECT_TRUE(mapped("libcurl"));
  }

  // A handle made through the table is a working libcurl handle.
  const errs::CurlAPI& api = **first;
  CURL* h = api.easy_init();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(api.easy_setopt(h, CURLOPT_URL, "http://127.0.0.1:1/"), CURLE_OK);
  api.easy_cleanup(h);

  auto again = errs::loadCurl();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *first);
}

TEST(OpenLibrary, FailsWithTheLoadersReason) {
  auto none = platform::openLibrary({"libvelkora-no-such-library.so.0"});
  ASSERT_FALSE(none.has_value());
  EXPECT_NE(none.error().message().find("libvelkora-no-such-library.so.0"), std::string::npos)
      << none.error().message();
  EXPECT_FALSE(platform::openLibrary({}).has_value());
}

}  // namespace
