#include "app/update_view.hpp"

#include <algorithm>

namespace app {

namespace {

std::string installedText(std::string_view version) {
  return "Version " + std::string(version) +
         " is installed. Quit Velkora and open it again to start using it.";
}

std::string availableText(std::string_view version, std::string_view current) {
  return "Version " + std::string(version) + " is available (you have " + std::string(current) + ").";
}

// Why this copy does not offer to install, as the end of "Version %s is available, but %s.".
std::string refusalClause(InstallAbility can, const std::string& address) {
  if (!can.verifiable)
    return "Velkora installs updates itself only where it can check their signature (on Windows); download "
           "the new version by hand" +
           (address.empty() ? "" : " from " + address);
  return "automatic update only works from an installed velkora.exe, not from a development build run "
         "straight from the sources";
}

}  // namespace

UpdateView checkView(const CheckOutcome& o, std::string_view current, bool interactive, InstallAbility can) {
  UpdateView v;
  auto tell = [&](UpdateDialog d, std::string message) {
    if (!interactive) return;
    v.dialog = d;
    v.message = std::move(message);
  };
  if (o.pending) {
    v.status = installedText(*o.pending);
    tell(UpdateDialog::Information, v.status);
  } else if (o.failure) {
    v.status = "Update check failed: " + *o.failure;
    tell(UpdateDialog::Error, "update check failed: " + *o.failure);
  } else if (!o.available) {
    v.status = "You're up to date (v" + std::string(current) + ").";
    tell(UpdateDialog::Information, v.status);
  } else if (can.bundled && can.verifiable) {
    // An offer is shown even when nobody asked: that is what the check is for.
    v.status = availableText(*o.available, current);
    v.dialog = UpdateDialog::ConfirmInstall;
    v.message = "Version " + *o.available + " is available (you have " + std::string(current) +
                "). Install it and relaunch now?";
  } else {
    v.status = "Version " + *o.available + " is available, but " + refusalClause(can, o.address) + ".";
    v.dialog = UpdateDialog::Information;
    v.message = v.status;
  }
  return v;
}

UpdateView applyView(ApplyEnd end, std::string_view version, std::string_view error) {
  UpdateView v;
  switch (end) {
    case ApplyEnd::Installed:
      v.quit = true;
      break;
    case ApplyEnd::InstalledNoRelaunch:
      v.status = installedText(version);
      v.dialog = UpdateDialog::Information;
      v.message = v.status;
      break;
    case ApplyEnd::Failed:
      v.dialog = UpdateDialog::Error;
      v.message = "update failed: " + std::string(error);
      v.report = true;
      break;
  }
  return v;
}

int progressPercent(std::int64_t done, std::int64_t total) {
  if (total <= 0) return -1;
  return static_cast<int>(std::clamp<std::int64_t>(done * 100 / total, 0, 100));
}

std::string downloadText(std::string_view version, int percent) {
  std::string text = "Downloading version " + std::string(version) + "\u2026";
  if (percent >= 0) text += " " + std::to_string(percent) + "%";
  return text;
}

}  // namespace app
