#include <openssl/evp.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

#include "base/textform.hpp"
#include "platform/platform.hpp"
#include "update/http.hpp"
#include "update/internal.hpp"

namespace update {

namespace {

std::string sysError(const std::error_code& ec) { return ec.message(); }

}  // namespace

base::Result<void> download(const std::string& address, const fs::path& path, std::string_view expected,
                            const Progress& progress) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1)
    return base::fail("sha256: cannot start");
  std::ofstream out;
  std::optional<base::Error> fileErr;
  auto openFile = [&]() -> bool {
    out.open(path, std::ios::binary | std::ios::trunc);
    if (!out) fileErr = base::Error("create " + platform::pathText(path) + ": cannot open for writing");
    return static_cast<bool>(out);
  };
  bool opened = false;
  auto status = detail::httpGet(
      address, detail::kDownloadLimit,
      [&](std::string_view chunk) {
        if (!opened && !(opened = openFile())) return false;
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (!out) {
          fileErr = base::Error("write " + platform::pathText(path) + ": write failed");
          return false;
        }
        EVP_DigestUpdate(md.get(), chunk.data(), chunk.size());
        return true;
      },
      progress);
  if (fileErr) return base::fail(*fileErr);
  if (!status) return base::fail(status.error());
  if (*status != 200) return base::fail("download " + address + ": HTTP " + std::to_string(*status));
  if (!opened && !openFile()) return base::fail(*fileErr);
  out.close();
  if (!out) return base::fail("close " + platform::pathText(path) + ": write failed");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_DigestFinal_ex(md.get(), digest, &n);
  std::string got = base::hexBytes(digest, n);
  if (!expected.empty()) {
    auto want = base::trimSpace(expected);
    if (!base::equalFoldASCII(got, want))
      return base::fail("checksum mismatch: got " + got + ", want " + std::string(expected));
  }
  return {};
}

bool isAppleDouble(std::string_view name) {
  if (name.rfind("__MACOSX/", 0) == 0) return true;
  auto slash = name.rfind('/');
  auto last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  return last.rfind("._", 0) == 0;
}

namespace {

constexpr std::uint32_t kTypeMask = 0170000, kLink = 0120000, kDir = 0040000;

struct Entry {
  zip_uint64_t index = 0;
  std::string name;
  fs::path target;  // where it lands
  enum Kind { File, Dir, Link } kind = File;
  std::uint32_t mode = 0644;
};

// "d/" + "x" -> "d/x" cleaned; a path lies inside when it starts with the boundary.
bool inside(const fs::path& p, const std::string& boundary) {
  std::string s = platform::pathText(p.lexically_normal());
  return s.size() > boundary.size() && s.compare(0, boundary.size(), boundary) == 0;
}

std::string unpackTooLarge(std::uint64_t cap) {
  return "unpacked archive larger than " + std::to_string(cap) + " bytes";
}

// The archive's entries, every name and link target checked before anything
// is written, so a hostile archive leaves nothing behind.
base::Result<std::vector<Entry>> checkedEntries(zip_t* za, const fs::path& dest,
                                                const std::string& boundary) {
  std::vector<Entry> entries;
  zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    Entry e;
    e.index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(za, e.index, ZIP_FL_ENC_GUESS);
    if (!raw) return base::fail(std::string(zip_strerror(za)));
    e.name = raw;
    if (isAppleDouble(e.name)) continue;
    fs::path rel = platform::u8path(e.name);
    if (rel.has_root_path()) return base::fail("unsafe path in zip: " + e.name);
    e.target = (dest / rel).lexically_normal();
    if (!inside(e.target, boundary)) return base::fail("unsafe path in zip: " + e.name);
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    bool haveMode = zip_file_get_external_attributes(za, e.index, 0, &opsys, &attr) == 0 &&
                    opsys == ZIP_OPSYS_UNIX && (attr >> 16) != 0;
    std::uint32_t mode = haveMode ? attr >> 16 : 0;
    if (!e.name.empty() && e.name.back() == '/')
      e.kind = Entry::Dir;
    else if (haveMode && (mode & kTypeMask) == kLink)
      e.kind = Entry::Link;
    else if (haveMode && (mode & kTypeMask) == kDir)
      e.kind = Entry::Dir;
    // Only permission bits: no set-id or sticky bits from an archive.
    e.mode = haveMode ? (mode & 0777) : 0644;
    // A release never needs a link, and a chain of links that each look
    // inside can still lead out: an archive holding one is refused whole.
    if (e.kind == Entry::Link) return base::fail("unsafe path in zip: " + e.name);
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace

base::Result<void> unzip(const fs::path& archive, const fs::path& destination) {
  return detail::unzipCapped(archive, destination, detail::kUnpackCap);
}

base::Result<void> detail::unzipCapped(const fs::path& archive, const fs::path& destination,
                                       std::uint64_t cap) {
  int zerr = 0;
  zip_t* za = zip_open(platform::pathText(archive).c_str(), ZIP_RDONLY, &zerr);
  if (!za) {
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    std::string text = "open " + platform::pathText(archive) + ": " + zip_error_strerror(&e);
    zip_error_fini(&e);
    return base::fail(text);
  }
  std::unique_ptr<zip_t, void (*)(zip_t*)> closer(za, [](zip_t* z) { zip_discard(z); });
  const fs::path dest = destination.lexically_normal();
  std::string boundary = platform::pathText(dest);
  if (boundary.empty() || boundary.back() != fs::path::preferred_separator)
    boundary += static_cast<char>(fs::path::preferred_separator);
  auto entries = checkedEntries(za, dest, boundary);
  if (!entries) return base::fail(entries.error());

  std::uint64_t total = 0;
  for (const Entry& e : *entries) {
    std::error_code ec;
    if (e.kind == Entry::Dir) {
      fs::create_directories(e.target, ec);
      if (ec) return base::fail("mkdir " + platform::pathText(e.target) + ": " + sysError(ec));
      continue;
    }
    fs::create_directories(e.target.parent_path(), ec);
    if (ec) return base::fail("mkdir " + platform::pathText(e.target.parent_path()) + ": " + sysError(ec));
    fs::remove(e.target, ec);  // replace, never write through what was there
    zip_file_t* f = zip_fopen_index(za, e.index, 0);
    if (!f) return base::fail(std::string(zip_strerror(za)));
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> fcloser(f, zip_fclose);
    std::ofstream out(e.target, std::ios::binary | std::ios::trunc);
    if (!out) return base::fail("create " + platform::pathText(e.target) + ": cannot open for writing");
    char buf[65536];
    zip_int64_t n;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0) {
      // Counted from what is really written, not from the sizes the archive claims.
      total += static_cast<std::uint64_t>(n);
      if (total > cap) return base::fail(unpackTooLarge(cap));
      out.write(buf, n);
      if (!out) return base::fail("write " + platform::pathText(e.target) + ": write failed");
    }
    if (n < 0) return base::fail("read " + e.name + ": " + zip_file_strerror(f));
    out.close();
    if (!out) return base::fail("close " + platform::pathText(e.target) + ": write failed");
    fs::permissions(e.target, static_cast<fs::perms>(e.mode), ec);
  }
  return {};
}

namespace {

base::Result<std::optional<fs::path>> walkFor(const fs::path& dir, std::string_view name, int depth) {
  std::error_code ec;
  std::vector<fs::directory_entry> items;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) items.push_back(*it);
  if (ec) return base::fail("read " + platform::pathText(dir) + ": " + ec.message());
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  for (const auto& item : items) {
    auto st = item.symlink_status(ec);
    if (st.type() == fs::file_type::directory) {
      if (depth > 64) continue;  // deeper than any release archive
      auto r = walkFor(item.path(), name, depth + 1);
      if (!r || *r) return r;
    } else if (base::equalFoldASCII(platform::pathText(item.path().filename()), name)) {
      return std::optional<fs::path>(item.path());
    }
  }
  return std::optional<fs::path>();
}

}  // namespace

base::Result<fs::path> findExe(const fs::path& folder) {
  auto r = walkFor(folder, "velkora.exe", 0);
  if (!r) return base::fail(r.error());
  if (!*r) return base::fail("no velkora.exe in the downloaded archive");
  return **r;
}

}  // namespace update
