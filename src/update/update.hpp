#pragma once
// Self-update: the manifest check, the download with its digest, safe
// unpacking, signature verification and the swap of the running executable.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace update {

namespace fs = std::filesystem;

/// One platform's release archive.
struct Asset {
  std::string URL;
  std::string SHA256;  ///< hexadecimal, any case; may be empty
};

/// What the manifest offers for Windows, when it is newer than this build.
struct Update {
  std::string Version;  ///< the manifest's text, unchanged
  Asset asset;
};

/// The version triple (major, minor, patch).
struct VersionTriple {
  std::int64_t major = 0, minor = 0, patch = 0;
  friend bool operator==(const VersionTriple&, const VersionTriple&) = default;
};

/// Bytes received so far and the total when the server announced one (else -1).
using Progress = std::function<void(std::int64_t done, std::int64_t total)>;

/// VELKORA_UPDATE_URL trimmed, when not empty; otherwise the built-in address.
std::string ManifestURL();
/// Fetches the manifest; nullopt when up to date or nothing is offered for
/// Windows; the transport error or "manifest: HTTP %d" / "decode manifest: %w"
/// / "manifest missing version" otherwise.
base::Result<std::optional<Update>> Check(std::string_view current);
/// Check against an explicit manifest address (what Check uses).
base::Result<std::optional<Update>> checkAt(const std::string& manifestURL, std::string_view current);

/// -1, 0 or 1 comparing the version triples of a and b.
int compareVersions(std::string_view a, std::string_view b);
/// Lenient: a part that is not an integer counts as 0.
VersionTriple parseVersion(std::string_view text);

/// Downloads to `path` while hashing; fails with "download %s: HTTP %d" or
/// "checksum mismatch: got %s, want %s" (an empty expected digest skips it).
base::Result<void> download(const std::string& address, const fs::path& path, std::string_view expected,
                            const Progress& progress = {});
/// Unpacks an archive into `destination`; every name and link target is
/// checked first ("unsafe path in zip: %s"), set-id bits are dropped and the
/// unpacked total is capped.
base::Result<void> unzip(const fs::path& archive, const fs::path& destination);
/// The first "velkora.exe" (any letter case) found depth-first in lexical order.
base::Result<fs::path> findExe(const fs::path& folder);
/// True for the metadata entries that archives made on a Mac carry.
bool isAppleDouble(std::string_view name);

/// Returned when an update is already installed in this process, or was
/// installed but could not schedule the relaunch.
extern const base::Sentinel ErrInstalledNoRelaunch;

/// Downloads, verifies and installs `u`, then schedules the relaunch; on
/// success the caller must end the process. Refuses before any download where
/// no signature verifier exists for this system.
base::Result<void> Apply(const Update& u, const Progress& progress = {});
/// The version installed by this process, if any.
std::optional<std::string> PendingRestart();
/// Deletes executables set aside by earlier updates; failures are ignored.
void CleanupOldBinary();
/// True when the running executable's path is known and lies outside the
/// temporary folder (only then is installing offered).
bool IsBundled();
/// True where downloaded executables can be verified, so installing is offered.
bool canInstall();

/// Checks a downloaded executable; the default verifies its Authenticode
/// signature on Windows and does not exist elsewhere.
using Verifier = std::function<base::Result<void>(const fs::path&)>;
/// Replaces the verifier (tests, or builds that verify otherwise); an empty
/// function restores the default.
void setVerifier(Verifier v);

}  // namespace update
