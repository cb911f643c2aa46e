#pragma once
// Updates in the tray: the scheduled and the asked checks, the install with
// its progress, and what each outcome shows. Used on the UI thread; the
// checks and the download run as tasks of the shared runner.
#include <QSystemTrayIcon>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/task_runner.hpp"
#include "app/ui_post.hpp"
#include "app/update_view.hpp"
#include "update/update.hpp"

namespace app {

class AboutTab;

class UpdateController {
 public:
  /// What the controller needs from the tray: the dialogs' parent, the
  /// About tab, the tray icon (its tool tip shows the progress), a way to
  /// show the window on the About tab, and the application's end.
  struct Host {
    QWidget* window = nullptr;
    AboutTab* about = nullptr;
    QSystemTrayIcon* desk = nullptr;
    std::function<void()> showAbout;
    std::function<void()> quit;
  };

  UpdateController(Host host, std::string version, std::shared_ptr<UIPoster> poster, TaskRunner& runner);

  /// Clean-up, a first check 5 s after start, then both every 6 hours, until the runner stops.
  void startSchedule();
  /// Checks in the background; the outcome lands in the About tab's status
  /// and, as it asks, in a dialog (see checkView). An asked check while
  /// another asked check runs does nothing; the About tab's button shows it busy.
  void check(bool interactive);

 private:
  /// One check on the calling (background) thread; the outcome is posted.
  void runCheck(bool interactive);
  void show(const UpdateView& v, const std::optional<update::Update>& offer);
  /// Shows the dialog `v` asks for; installs when the user confirms an offer.
  void openDialog(const UpdateView& v, const std::optional<update::Update>& offer);
  void install(const update::Update& u);
  void setProgress(int percent, const std::string& version);

  Host host_;
  std::string version_;
  std::shared_ptr<UIPoster> poster_;
  TaskRunner& runner_;
  bool installing_ = false;  // an update is being downloaded and installed
  bool asking_ = false;      // an asked check runs
  bool dialogOpen_ = false;  // an update dialog is open: a later one is not stacked on it
};

}  // namespace app
