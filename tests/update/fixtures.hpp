#pragma once
// Test fixtures for updates: zip archives built with libzip, and an HTTP
// server on loopback serving manifests and archives from a table of paths.
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "errs/receiver.hpp"
#include "test_util.hpp"

namespace updatetest {

struct ZipEntry {
  std::string name;
  std::string data;
  unsigned mode = 0100644;  // S_IFREG | 0644; 0120777 for a link, 040755 for a folder
};

/// Writes a zip archive holding the entries, in order.
inline void writeZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* za = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  for (const auto& e : entries) {
    zip_int64_t i;
    if (!e.name.empty() && e.name.back() == '/') {
      i = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // libzip frees the copy once the archive is written.
      void* copy = std::malloc(e.data.size() + 1);
      std::memcpy(copy, e.data.data(), e.data.size());
      zip_source_t* src = zip_source_buffer(za, copy, e.data.size(), 1);
      i = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    }
    ASSERT_GE(i, 0) << zip_strerror(za);
    zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(e.mode) << 16);
  }
  ASSERT_EQ(zip_close(za), 0);
}

/// Serves fixed answers by path: "/m.json" -> answer.
class Server {
 public:
  explicit Server(std::map<std::string, testutil::HTTPAnswer> routes)
      : routes_(std::move(routes)), rx_(opts()) {}
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(rx_.port()) + path;
  }
  size_t requests() { return rx_.requests().size(); }

 private:
  testutil::ReceiverOptions opts() {
    testutil::ReceiverOptions o;
    o.route = [this](const testutil::HTTPRequest& r) {
      auto it = routes_.find(r.target);
      if (it == routes_.end()) return testutil::HTTPAnswer{404, "", "not found"};
      return it->second;
    };
    return o;
  }
  std::map<std::string, testutil::HTTPAnswer> routes_;
  testutil::Receiver rx_;
};

}  // namespace updatetest
