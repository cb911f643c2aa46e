// What the tray shows for each outcome of an update check and an install.
#include <gtest/gtest.h>

#include "app/update_view.hpp"

using namespace app;

namespace {

const InstallAbility kWindows{true, true};      // installed, signatures checkable
const InstallAbility kDevBuild{false, true};    // run from the temporary folder
const InstallAbility kNoVerifier{true, false};  // Linux and macOS

CheckOutcome pending(std::string v) { return {std::move(v), std::nullopt, std::nullopt, ""}; }
CheckOutcome failed(std::string e) { return {std::nullopt, std::move(e), std::nullopt, ""}; }
CheckOutcome offer(std::string v) { return {std::nullopt, std::nullopt, std::move(v), ""}; }

}  // namespace

TEST(CheckView, StatusAndDialogForEachOutcome) {
  using enum UpdateDialog;
  const std::string installed =
      "Version 0.7.6 is installed. Quit Velkora and open it again to start using it.";
  const std::string upToDate = "You're up to date (v0.7.5).";
  const std::string noCheck =
      "Version 0.7.6 is available, but Velkora installs updates itself only where it can check their "
      "signature "
      "(on Windows); download the new version by hand.";
  const std::string devBuild =
      "Version 0.7.6 is available, but automatic update only works from an installed velkora.exe, not from a "
      "development build run straight from the sources.";
  struct Case {
    const char* name;
    CheckOutcome outcome;
    bool interactive;
    InstallAbility can;
    UpdateView want;
  } cases[] = {
      {"pending, asked", pending("0.7.6"), true, kWindows, {installed, Information, installed}},
      {"pending, automatic", pending("0.7.6"), false, kWindows, {installed, None, ""}},
      {"failed, asked",
       failed("manifest: HTTP 503"),
       true,
       kWindows,
       {"Update check failed: manifest: HTTP 503", Error, "update check failed: manifest: HTTP 503"}},
      {"failed, automatic",
       failed("manifest: HTTP 503"),
       false,
       kWindows,
       {"Update check failed: manifest: HTTP 503", None, ""}},
      {"up to date, asked", {}, true, kWindows, {upToDate, Information, upToDate}},
      {"up to date, automatic", {}, false, kNoVerifier, {upToDate, None, ""}},
      // An offer opens a dialog whoever asked.
      {"offer, automatic",
       offer("0.7.6"),
       false,
       kWindows,
       {"Version 0.7.6 is available (you have 0.7.5).", ConfirmInstall,
        "Version 0.7.6 is available (you have 0.7.5). Install it and relaunch now?"}},
      // Downloading by hand needs the address.
      {"offer without a verifier, with its address",
       {std::nullopt, std::nullopt, "0.7.6", "https://updates.example/velkora-0.7.6.zip"},
       false,
       kNoVerifier,
       {noCheck.substr(0, noCheck.size() - 1) + " from https://updates.example/velkora-0.7.6.zip.",
        Information,
        noCheck.substr(0, noCheck.size() - 1) + " from https://updates.example/velkora-0.7.6.zip."}},
      {"offer, asked",
       offer("v0.8.0"),
       true,
       kWindows,
       {"Version v0.8.0 is available (you have 0.7.5).", ConfirmInstall,
        "Version v0.8.0 is available (you have 0.7.5). Install it and relaunch now?"}},
      {"offer, development build", offer("0.7.6"), false, kDevBuild, {devBuild, Information, devBuild}},
      // Never an install button where the download could not be verified.
      {"offer, no verifier", offer("0.7.6"), true, kNoVerifier, {noCheck, Information, noCheck}},
      {"offer, no verifier, outside the temporary folder or not",
       offer("0.7.6"),
       false,
       {false, false},
       {noCheck, Information, noCheck}},
  };
  for (const auto& c : cases) {
    UpdateView got = checkView(c.outcome, "0.7.5", c.interactive, c.can);
    EXPECT_EQ(got.status, c.want.status) << c.name;
    EXPECT_EQ(got.dialog, c.want.dialog) << c.name;
    EXPECT_EQ(got.message, c.want.message) << c.name;
    EXPECT_FALSE(got.quit || got.report) << c.name;
  }
}

TEST(ApplyView, QuitReportOrTellTheUser) {
  EXPECT_EQ(applyView(ApplyEnd::Installed, "0.7.6", ""),
            (UpdateView{"", UpdateDialog::None, "", true, false}));
  const std::string installed =
      "Version 0.7.6 is installed. Quit Velkora and open it again to start using it.";
  EXPECT_EQ(applyView(ApplyEnd::InstalledNoRelaunch, "0.7.6", "ignored"),
            (UpdateView{installed, UpdateDialog::Information, installed, false, false}));
  // The status keeps the offer; the dialog names the failure and it is reported.
  EXPECT_EQ(applyView(ApplyEnd::Failed, "0.7.6", "checksum mismatch: got ab, want cd"),
            (UpdateView{"", UpdateDialog::Error, "update failed: checksum mismatch: got ab, want cd", false,
                        true}));
}

TEST(DownloadProgress, PercentAndText) {
  struct Case {
    std::int64_t done, total;
    int percent;
    const char* text;
  } cases[] = {
      {0, 1000, 0, "Downloading version 0.7.6\u2026 0%"},
      {499, 1000, 49, "Downloading version 0.7.6\u2026 49%"},
      {1000, 1000, 100, "Downloading version 0.7.6\u2026 100%"},
      {1200, 1000, 100, "Downloading version 0.7.6\u2026 100%"},  // a server that understated the size
      {300, -1, -1, "Downloading version 0.7.6\u2026"},           // size not announced
      {300, 0, -1, "Downloading version 0.7.6\u2026"},
      {std::int64_t(3) << 40, std::int64_t(4) << 40, 75, "Downloading version 0.7.6\u2026 75%"},
  };
  for (const auto& c : cases) {
    int p = progressPercent(c.done, c.total);
    EXPECT_EQ(p, c.percent) << c.done << "/" << c.total;
    EXPECT_EQ(downloadText("0.7.6", p), c.text) << c.done << "/" << c.total;
  }
}
