#pragma once
// The steps behind Apply, exposed to the tests.
#include <chrono>
#include <string>
#include <vector>

#include "update/update.hpp"

namespace update::detail {

/// Whole-exchange time limits of the two fetches.
inline constexpr std::chrono::seconds kManifestLimit{15};
inline constexpr std::chrono::seconds kDownloadLimit{600};
/// At most this much of a manifest is read.
inline constexpr std::size_t kManifestCap = 1 << 20;
/// Cap on everything one archive unpacks to; protects the disk from zip bombs.
inline constexpr std::uint64_t kUnpackCap = std::uint64_t(1) << 30;

/// Why nothing is installed where no verifier exists.
inline constexpr const char* kNoVerifier =
    "this system cannot check the signature of a downloaded Velkora, so updates are not installed here; "
    "download the new version by hand";

/// The longest version text a manifest may offer.
inline constexpr std::size_t kMaxVersionLength = 64;

/// Decodes a manifest body (already capped) into an offer, comparing with
/// `current`; a version longer than kMaxVersionLength or outside the version
/// grammar fails the check.
base::Result<std::optional<Update>> decideUpdate(std::string_view body, bool truncated,
                                                 std::string_view current);

/// Check with an explicit time limit.
base::Result<std::optional<Update>> checkWithin(const std::string& manifestURL, std::string_view current,
                                                std::chrono::milliseconds limit);
/// unzip with an explicit cap on the unpacked total.
base::Result<void> unzipCapped(const fs::path& archive, const fs::path& destination, std::uint64_t cap);

base::Result<void> installUpdate(const fs::path& exe, const Update& u, const Progress& progress);
base::Result<void> verifyAuthenticode(const fs::path& path);
/// The three lines PowerShell printed, checked as far as the status: the
/// certificate's Base64 text on success.
base::Result<std::string> parseSignatureOutput(std::string_view output);
/// The PowerShell script that prints status, certificate and message.
std::string signatureScript(const fs::path& path);
/// Checks the DER certificate's subject against the publisher name.
base::Result<void> checkSigner(std::string_view der, std::string_view publisher);
/// Decodes standard Base64 and checks the signer.
base::Result<void> checkSignerBase64(std::string_view base64, std::string_view publisher);
base::Result<void> swapBinary(const fs::path& exe, const fs::path& fresh);
base::Result<void> moveFile(const fs::path& from, const fs::path& to);
base::Result<fs::path> asidePath(const fs::path& exe);
base::Result<void> relaunchAfterExit(const fs::path& exe);
/// The relaunch command PowerShell runs after this process has ended.
std::string relaunchScript(std::int64_t pid, const fs::path& exe);
base::Result<fs::path> resolvedExecutable();
bool underTempDir(const fs::path& path, const fs::path& temp);
void markInstalled(const std::string& version);
/// Forgets the installed version (tests only).
void resetInstalled();
std::vector<fs::path> leftovers(const fs::path& exe);
bool isNumberedSuffix(std::string_view text);
/// Single-quoted for PowerShell, inner quotes doubled.
std::string psQuote(std::string_view s);

/// The publisher name the signer must carry (a build setting).
std::string_view publisherName();

}  // namespace update::detail
