#include "app/update_controller.hpp"

#include "app/about_tab.hpp"
#include "app/dialogs.hpp"
#include "base/log.hpp"
#include "errs/errs.hpp"

namespace app {

namespace {
constexpr auto kFirstUpdateCheck = std::chrono::seconds(5);
constexpr auto kUpdateInterval = std::chrono::hours(6);
}  // namespace

UpdateController::UpdateController(Host host, std::string version, std::shared_ptr<UIPoster> poster,
                                   TaskRunner& runner)
    : host_(std::move(host)), version_(std::move(version)), poster_(std::move(poster)), runner_(runner) {}

void UpdateController::check(bool interactive) {
  if (interactive) {
    if (asking_) return;
    asking_ = true;
    host_.about->setChecking(true);
  }
  runner_.run([this, interactive](std::stop_token) { runCheck(interactive); });
}

void UpdateController::startSchedule() {
  runner_.run([this](std::stop_token st) {
    for (bool first = true;; first = false) {
      update::CleanupOldBinary();
      if (first && !TaskRunner::sleepFor(st, kFirstUpdateCheck)) return;
      runCheck(false);
      if (!TaskRunner::sleepFor(st, kUpdateInterval)) return;
    }
  });
}

void UpdateController::runCheck(bool interactive) {
  CheckOutcome o;
  std::optional<update::Update> offer;
  // An installed update waiting for a restart is all there is to say: the server is not asked.
  if (auto installed = update::PendingRestart()) {
    o.pending = *installed;
  } else if (auto r = update::Check(version_); !r) {
    o.failure = r.error().message();
  } else if (*r) {
    offer = **r;
    o.available = offer->Version;
    o.address = offer->asset.URL;
  }
  UpdateView v = checkView(o, version_, interactive, {update::IsBundled(), update::canInstall()});
  poster_->post([this, v, offer, interactive] {
    if (interactive) {
      asking_ = false;
      host_.about->setChecking(false);
    }
    show(v, offer);
  });
}

void UpdateController::show(const UpdateView& v, const std::optional<update::Update>& offer) {
  if (!v.status.empty()) {
    host_.about->render(v.status);
    base::logLine("[Velkora] update: " + v.status);
  }
  if (v.quit) {
    host_.quit();  // the relaunch waits for this process to end
    return;
  }
  // While an install runs, a later check's offer is not asked again.
  if (v.dialog == UpdateDialog::None || (v.dialog == UpdateDialog::ConfirmInstall && installing_)) return;
  // The status above already says it; a second dialog would only stack on the first.
  if (dialogOpen_) return;
  dialogOpen_ = true;
  host_.showAbout();
  openDialog(v, offer);
  dialogOpen_ = false;
}

void UpdateController::openDialog(const UpdateView& v, const std::optional<update::Update>& offer) {
  switch (v.dialog) {
    case UpdateDialog::Information:
      infoDialog(host_.window, v.message);
      break;
    case UpdateDialog::Error:
      errorDialog(host_.window, v.message);
      break;
    case UpdateDialog::ConfirmInstall:
      if (offer &&
          confirmDialog(host_.window, std::string(kUpdateTitle), v.message, std::string(kInstallLabel)))
        install(*offer);
      break;
    case UpdateDialog::None:
      break;
  }
}

void UpdateController::setProgress(int percent, const std::string& version) {
  std::string text = downloadText(version, percent);
  host_.about->showProgress(percent, text);
  host_.desk->setToolTip(QString::fromStdString("Velkora \u2014 " + text));
}

void UpdateController::install(const update::Update& u) {
  // Two confirmations can be open at once (an automatic and an asked check).
  if (installing_) return;
  installing_ = true;
  setProgress(-1, u.Version);
  runner_.run([this, u](std::stop_token) {
    // Only a changed figure reaches the UI thread; libcurl reports many times a second.
    auto shown = std::make_shared<int>(-1);
    update::Progress progress = [this, shown, version = u.Version](std::int64_t done, std::int64_t total) {
      int percent = progressPercent(done, total);
      if (percent == *shown) return;
      *shown = percent;
      poster_->post([this, percent, version] { setProgress(percent, version); });
    };
    auto r = update::Apply(u, progress);
    ApplyEnd end = r                                              ? ApplyEnd::Installed
                   : r.error().is(update::ErrInstalledNoRelaunch) ? ApplyEnd::InstalledNoRelaunch
                                                                  : ApplyEnd::Failed;
    UpdateView v = applyView(end, u.Version, r ? "" : r.error().message());
    if (v.report) errs::Report(r.error(), "update.apply");
    poster_->post([this, v] {
      installing_ = false;
      host_.about->hideProgress();
      host_.desk->setToolTip(QStringLiteral("Velkora"));
      show(v, std::nullopt);
    });
  });
}

}  // namespace app
