#pragma once
// The tray application's controller: the window, the tray icon and its menu,
// the status snapshot and the actions behind the Setup tab. Every member is
// used on the UI thread only; background tasks come back through poster().
#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/model.hpp"
#include "app/ui_post.hpp"
#include "install/checklist.hpp"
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
  Menu(QApplication& a, std::string version, std::string pluginFP, std::string selfPath,
       std::string pluginLua, std::string pluginXML);
  ~Menu();
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  /// Builds the window, the tabs and the tray, starts the watchers and timers,
  /// and shows the Setup tab when setup needs the user.
  void start(QSystemTrayIcon* desk);

  void reveal();
  void showWindow();
  void showSetup();
  void showAbout();
  void refreshStatus();
  install::Snapshot snapshot();
  void render(install::Snapshot s);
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

  /// Installs the update check that the About tab and the tray item run; until
  /// then the item only opens the About tab and no update task runs.
  void setUpdateChecker(std::function<void(bool interactive)> check);
  /// Runs the installed update check in the background (nothing without one).
  void checkForUpdates(bool interactive);

  QWidget* window() { return w_; }
  const std::shared_ptr<UiPoster>& poster() const { return poster_; }
  /// Posts `fn` to the UI thread.
  void post(std::function<void()> fn) { poster_->post(std::move(fn)); }

 private:
  void watchReveal();

  QApplication& a_;
  MainWindow* w_ = nullptr;
  QSystemTrayIcon* desk_ = nullptr;
  QMenu* tray_ = nullptr;
  std::string version_;
  std::string pluginFP_;
  std::string selfPath_;
  std::string pluginLua_;
  std::string pluginXML_;
  SetupTab* setup_ = nullptr;
  LogTab* log_ = nullptr;
  AboutTab* about_ = nullptr;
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
  bool pinging_ = false;
  bool visible_ = false;
  std::function<void(bool)> updateCheck_;
  std::shared_ptr<UiPoster> poster_;
  std::unique_ptr<platform::DirWatcher> revealWatcher_;
};

}  // namespace app
