#pragma once
// The tray controller: the window, the tray icon and its menu, the attention
// line, and the status snapshot the Setup tab shows. It starts the setup
// actions and hands updates to the update controller. Every member is used on
// the UI thread only; background tasks come back through poster().
#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model.hpp"
#include "app/task_runner.hpp"
#include "app/ui_post.hpp"
#include "app/update_controller.hpp"
#include "install/checklist.hpp"
#include "osc/osc.hpp"
#include "platform/platform.hpp"

class QApplication;

namespace app {

class SetupTab;
class LogTab;
class AboutTab;

/// The main window: closing it only hides it; the application stays in the tray.
class MainWindow : public QWidget {
 public:
  std::function<void()> onClose;

 protected:
  void closeEvent(QCloseEvent* e) override;
};

class Menu {
 public:
  /// `console` is where the connection test sends and what registration
  /// records: the one place the port comes from.
  Menu(std::string version, std::string pluginFP, std::string selfPath, std::string pluginLua,
       std::string pluginXML, osc::Config console);
  ~Menu();
  /// The notification-area icon's menu.
  QMenu* trayMenu() const { return tray_; }
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  /// Builds the window, the tabs and the tray, starts the watchers and timers,
  /// and shows the Setup tab when setup needs the user.
  void start(QSystemTrayIcon* desk);
  /// Ends the event loop at once. (QApplication::quit() first asks the windows
  /// to close, which the window refuses while it is shown: it only hides.)
  void quit();

  void reveal();
  void showWindow();
  void showSetup();
  void showAbout();
  void refreshStatus();
  install::Snapshot snapshot();
  void render(install::Snapshot s);
  /// The frame's state, for the finished screen.
  const FrameState& frame() const { return frame_; }
  std::int64_t oscPort() const { return console_.Port; }
  void renderTray(const install::Snapshot& s);
  void applyTray(const std::string& attention);
  void maybePollPing();

  void doInstallPlugin();
  void doRegisterClaude();
  void doUnregisterClaude();
  void doRemovePlugin();
  void doRestartClaude();
  void doTestConnection();
  void openPluginFolder();

  /// Checks for updates in the background; the outcome lands in the About
  /// tab's status and, as it asks, in a dialog (see checkView).
  void checkForUpdates(bool interactive);

  QWidget* window() { return w_.get(); }
  const std::shared_ptr<UIPoster>& poster() const { return poster_; }
  /// Posts `fn` to the UI thread.
  void post(std::function<void()> fn) { poster_->post(std::move(fn)); }

 private:
  /// A maintenance step that removes something after asking first.
  struct Removal {
    std::string title, question, confirmLabel;   // the confirmation
    std::function<base::Result<void>()> run;     // runs in the background
    std::string failure;                         // the error dialog's text ahead of the cause
    std::string done;                            // the information once it worked
    std::string FrameState::*warning = nullptr;  // cleared once it worked
    const base::Sentinel* nothing = nullptr;     // the error that means there was nothing to remove
    std::string nothingText = {};                // the information for it
  };

  void buildWindow();
  void buildTray();
  void startTimers();
  void watchReveal();
  /// Runs a Setup action in the background; the failure text it returns
  /// (empty on success) becomes `warning`, and the checklist is redrawn.
  /// `busy` is set while it runs.
  void runSetupAction(std::string FrameState::*warning, bool FrameState::*busy,
                      std::function<std::string()> work);
  void confirmRemoval(Removal r);

  // Declared first so it goes last: the widgets below are its children.
  std::unique_ptr<MainWindow> w_;
  QSystemTrayIcon* desk_ = nullptr;
  QMenu* tray_ = nullptr;
  std::string version_;
  std::string pluginFP_;
  std::string selfPath_;
  std::string pluginLua_;
  std::string pluginXML_;
  osc::Config console_;
  std::unique_ptr<SetupTab> setup_;
  std::unique_ptr<LogTab> log_;  // its watcher stops before the widgets go
  std::unique_ptr<AboutTab> about_;
  QTabWidget* tabs_ = nullptr;
  QWidget* setupItem_ = nullptr;
  QWidget* aboutItem_ = nullptr;
  QAction* warnItem_ = nullptr;
  QAction* openItem_ = nullptr;
  QAction* updateItem_ = nullptr;
  QAction* quitItem_ = nullptr;
  std::string attention_;
  std::vector<TrayItem> trayShape_;  // the entries the tray menu holds now
  FrameState frame_;
  bool visible_ = false;
  std::shared_ptr<UIPoster> poster_;
  TaskRunner tasks_;
  std::unique_ptr<UpdateController> updates_;
  std::unique_ptr<platform::DirWatcher> revealWatcher_;
};

}  // namespace app
