// The check, the download and the unpacking against a real HTTP server on
// loopback and real archives.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "fixtures.hpp"
#include "platform/platform.hpp"
#include "update/internal.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testutil::HTTPAnswer;

std::string sha256Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", md[i]);
    s += b;
  }
  return s;
}

TEST(Check, AgainstALoopbackServer) {
  std::string newer = R"({"version":"0.7.6","assets":{"windows":{"url":"https://x/a.zip","sha256":"ab"}}})";
  updatetest::Server srv({
      {"/new.json", {200, "", newer}},
      {"/same.json", {200, "", R"({"version":"v0.7.5","assets":{"windows":{"url":"u"}}})"}},
      {"/mac.json", {200, "", R"({"version":"9.0.0","assets":{"macos":{"url":"u"}}})"}},
      {"/moved.json", {302, "Location: /new.json\r\n", ""}},
      {"/gone.json", {410, "", "gone"}},
      {"/huge.json", {200, "", R"({"version":"0.7.6","pad":")" + std::string(1 << 20, 'x') + "\"}"}},
      {"/stall.json", {200, "", "", true}},
  });
  auto check = [&](const std::string& path) {
    return update::detail::checkWithin(srv.url(path), "0.7.5", 2s);
  };

  auto r = check("/new.json");
  ASSERT_OK(r);
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->Version, "0.7.6");
  EXPECT_EQ((*r)->asset.URL, "https://x/a.zip");
  EXPECT_EQ((*r)->asset.SHA256, "ab");

  auto redirected = check("/moved.json");
  ASSERT_OK(redirected);
  EXPECT_TRUE(redirected->has_value());

  for (const char* path : {"/same.json", "/mac.json"}) {
    auto none = check(path);
    ASSERT_OK(none);
    EXPECT_FALSE(none->has_value()) << path;
  }
  EXPECT_ERR(check("/gone.json"), "manifest: HTTP 410");
  EXPECT_ERR(check("/missing.json"), "manifest: HTTP 404");
  EXPECT_ERR(check("/huge.json"), "decode manifest: manifest larger than 1048576 bytes");

  auto stalled = check("/stall.json");
  ASSERT_FALSE(stalled.has_value());
  EXPECT_NE(stalled.error().message().find("GET " + srv.url("/stall.json") + ": "), std::string::npos)
      << stalled.error().message();
}

TEST(Download, DigestStatusAndProgress) {
  testutil::TempDir tmp;
  std::string body(300000, 'z');
  body += "end";
  std::string digest = sha256Hex(body);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  updatetest::Server srv({{"/a.zip", {200, "", body}}, {"/err.zip", {500, "", "oops"}}});

  std::int64_t last = 0;
  auto ok = update::download(srv.url("/a.zip"), tmp.path() / "a", upper + "\r\n",
                             [&](std::int64_t done, std::int64_t) { last = done; });
  ASSERT_OK(ok);
  EXPECT_EQ(testutil::readFile(tmp.path() / "a"), body);
  EXPECT_EQ(last, static_cast<std::int64_t>(body.size()));

  EXPECT_OK(update::download(srv.url("/a.zip"), tmp.path() / "b", ""));
  EXPECT_ERR(update::download(srv.url("/a.zip"), tmp.path() / "c", "00ff"),
             "checksum mismatch: got " + digest + ", want 00ff");
  EXPECT_ERR(update::download(srv.url("/err.zip"), tmp.path() / "d", ""),
             "download " + srv.url("/err.zip") + ": HTTP 500");
  EXPECT_FALSE(fs::exists(tmp.path() / "d"));  // an error page never reaches the disk
}

TEST(Unzip, EntriesAreCheckedBeforeAnythingIsWritten) {
  using updatetest::ZipEntry;
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::string wantErr;  // empty: unpacks
  } cases[] = {
      {"parent escape", {{"ok.txt", "a"}, {"../velkora.exe", "evil"}}, "unsafe path in zip: ../velkora.exe"},
      {"deep escape", {{"a/b/../../../x", "evil"}}, "unsafe path in zip: a/b/../../../x"},
      {"absolute", {{"ok.txt", "a"}, {"/tmp/velkora-evil", "evil"}}, "unsafe path in zip: /tmp/velkora-evil"},
      {"the destination itself", {{"a/..", "x"}}, "unsafe path in zip: a/.."},
      {"absolute link", {{"ok.txt", "a"}, {"l", "/etc", 0120777}}, "unsafe path in zip: l"},
      {"escaping link", {{"d/l", "../../outside", 0120777}}, "unsafe path in zip: d/l"},
      // An update never holds links, so even one that stays inside is refused.
      {"link inside", {{"ok.txt", "a"}, {"d/l", "../ok.txt", 0120777}}, "unsafe path in zip: d/l"},
      // Each target reads as inside, yet together they lead three levels up.
      {"chain of links",
       {{"ok.txt", "a"},
        {"d0/d1/d2/s", "../../../z", 0120777},
        {"t", "d0/d1/d2/s/../../../../outside", 0120777},
        {"t/pwned.txt", "evil"}},
       "unsafe path in zip: d0/d1/d2/s"},
      {"plain", {{"ok.txt", "a"}, {"d/x", "x"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::TempDir tmp;
    updatetest::writeZip(tmp.path() / "u.zip", c.entries);
    fs::path dest = tmp.path() / "extract";
    auto r = update::unzip(tmp.path() / "u.zip", dest);
    if (c.wantErr.empty()) {
      ASSERT_OK(r);
      EXPECT_EQ(testutil::readFile(dest / "d" / "x"), "x");
      continue;
    }
    EXPECT_ERR(r, c.wantErr);
    EXPECT_FALSE(fs::exists(dest / "ok.txt")) << c.what << ": something was written";
    EXPECT_FALSE(fs::exists(tmp.path() / "velkora.exe")) << c.what;
    EXPECT_FALSE(fs::exists(tmp.path() / "pwned.txt")) << c.what;
    EXPECT_FALSE(fs::exists(tmp.path().parent_path() / "pwned.txt")) << c.what;
  }
}

TEST(Unzip, AppleMetadataModesAndFinding) {
  testutil::TempDir tmp;
  updatetest::writeZip(tmp.path() / "u.zip", {
                                                 {"__MACOSX/velkora.exe", "meta"},
                                                 {"release/._velkora.exe", "meta"},
                                                 {"release/", ""},
                                                 {"release/b/", ""},
                                                 {"release/Velkora.EXE", "real"},
                                                 {"release/setid", "x", 0104755},
                                             });
  fs::path dest = tmp.path() / "extract";
  ASSERT_OK(update::unzip(tmp.path() / "u.zip", dest));
  EXPECT_FALSE(fs::exists(dest / "__MACOSX"));
  EXPECT_FALSE(fs::exists(dest / "release" / "._velkora.exe"));
  // No set-id bit from an archive; Windows has no mode bits to carry over.
  auto perms = fs::status(dest / "release" / "setid").permissions();
  EXPECT_EQ(perms & (fs::perms::set_uid | fs::perms::set_gid | fs::perms::sticky_bit), fs::perms::none);
  if (!platform::hostIsWindows()) {
    EXPECT_EQ(perms, fs::perms(0755));
  }

  auto found = update::findExe(dest);
  ASSERT_OK(found);
  EXPECT_EQ(*found, dest / "release" / "Velkora.EXE");

  // Depth-first, lexical order: a/ is walked before b's file.
  fs::create_directories(tmp.path() / "order" / "a" / "x");
  testutil::writeFile(tmp.path() / "order" / "a" / "x" / "velkora.exe", "1");
  testutil::writeFile(tmp.path() / "order" / "velkora.exe.txt", "2");
  testutil::writeFile(tmp.path() / "order" / "velkora.exe", "3");
  auto first = update::findExe(tmp.path() / "order");
  ASSERT_OK(first);
  EXPECT_EQ(testutil::readFile(*first), "1");

  fs::create_directories(tmp.path() / "empty" / "velkora.exe");  // a folder does not count
  EXPECT_ERR(update::findExe(tmp.path() / "empty"), "no velkora.exe in the downloaded archive");

  for (auto [name, want] : std::initializer_list<std::pair<const char*, bool>>{
           {"__MACOSX/x", true}, {"a/._b", true}, {"._b", true}, {"a/b._c", false}, {"MACOSX/x", false}})
    EXPECT_EQ(update::isAppleDouble(name), want) << name;
}

TEST(Unzip, ABombStopsAtTheCap) {
  testutil::TempDir tmp;
  updatetest::writeZip(tmp.path() / "bomb.zip", {{"velkora.exe", std::string(4 << 20, '\0')}});
  EXPECT_LT(fs::file_size(tmp.path() / "bomb.zip"), 64u << 10);
  EXPECT_ERR(update::detail::unzipCapped(tmp.path() / "bomb.zip", tmp.path() / "x", 1 << 20),
             "unpacked archive larger than 1048576 bytes");
}

}  // namespace
