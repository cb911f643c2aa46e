#pragma once
// What the tray shows for an update check and an install: the About tab's
// status line, which dialog (if any), and whether to quit. Pure functions of
// what the check found and what this copy may do, table-tested.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app {

/// What one update check learnt; at most one member is set (none: up to date).
struct CheckOutcome {
  std::optional<std::string> pending;    ///< installed by this process, not yet restarted
  std::optional<std::string> failure;    ///< the check's error text
  std::optional<std::string> available;  ///< the newer version on offer
  std::string address;                   ///< where the offered version downloads from; may be empty
};

/// Whether this copy may install an update itself.
struct InstallAbility {
  bool bundled = false;     ///< an installed executable, not a build run from the temporary folder
  bool verifiable = false;  ///< this system can check a downloaded executable's signature
};

enum class UpdateDialog { None, Information, Error, ConfirmInstall };

/// The tray's answer to a check or an install.
struct UpdateView {
  std::string status;                        ///< the About tab's status; empty leaves it unchanged
  UpdateDialog dialog = UpdateDialog::None;  ///< every dialog reveals the window first
  std::string message;                       ///< the dialog's text
  bool quit = false;                         ///< end the application so the relaunch can start
  bool report = false;                       ///< report the failure with "update.apply"
  bool operator==(const UpdateView&) const = default;
};

/// The confirmation's title and confirm label.
inline constexpr std::string_view kUpdateTitle = "Velkora Update";
inline constexpr std::string_view kInstallLabel = "Install";

/// A check's outcome as the tray shows it. Failures and "up to date" open a
/// dialog only when the user asked; an offer always does, and asks to install
/// only where this copy can verify and replace itself.
UpdateView checkView(const CheckOutcome& o, std::string_view current, bool interactive, InstallAbility can);

/// How installing ended.
enum class ApplyEnd { Installed, InstalledNoRelaunch, Failed };
/// An install's outcome as the tray shows it; `error` is the failure's text.
UpdateView applyView(ApplyEnd end, std::string_view version, std::string_view error);

/// The progress bar's value: 0 to 100, or -1 while the size is unknown.
int progressPercent(std::int64_t done, std::int64_t total);
/// "Downloading version 0.7.6… 42%", without the figure while the size is unknown.
std::string downloadText(std::string_view version, int percent);

}  // namespace app
