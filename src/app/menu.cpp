#include "app/menu.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QTimer>
#include <cstdlib>
#include <system_error>

#include "app/about_tab.hpp"
#include "app/app.hpp"
#include "app/dialogs.hpp"
#include "app/icons.hpp"
#include "app/log_tab.hpp"
#include "app/setup_actions.hpp"
#include "app/setup_tab.hpp"
#include "app/theme.hpp"
#include "base/log.hpp"
#include "errs/errs.hpp"
#include "install/claude_config.hpp"
#include "install/locations.hpp"
#include "install/plugin_files.hpp"
#include "install/settings.hpp"
#include "readback/bridge.hpp"

namespace app {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

constexpr auto kStatusTick = std::chrono::seconds(3);
constexpr auto kIdleTick = std::chrono::seconds(30);
constexpr auto kRestartWindow = std::chrono::seconds(45);
constexpr const char* kInstanceName = "Local\\Velkora-single-instance";
constexpr const char* kRevealFile = "reveal.request";
constexpr std::string_view kNoTray = "Velkora requires a desktop environment with system tray support";

// The running executable with links resolved; the unresolved path when that
// fails; empty when the path is unknown.
std::string selfExecutablePath() {
  auto p = platform::executablePath();
  if (!p || p->empty()) return "";
  auto real = platform::realPath(platform::u8path(*p));
  return real ? platform::pathText(*real) : *p;
}

// A second instance asks the first to show its window by dropping the reveal request.
void requestReveal() {
  fs::path dir = platform::u8path(readback::SharedDir(platform::getEnv));
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::string err;
  if (ec) {
    err = ec.message();
  } else {
    auto now = Clock::now();
    // Renamed into place: a link planted under the name is replaced, never written through.
    if (auto w =
            platform::replaceFile(dir / kRevealFile, revealRequestText(now, platform::localUTCOffset(now)));
        !w)
      err = w.error().message();
  }
  if (!err.empty()) base::logLine("[Velkora] already running; could not ask it to open its window: " + err);
}

// Qt closes every open menu when the application goes inactive. On X11 that
// news comes a moment after the focused window hides, so a tray menu opened
// in that moment (the icon clicked right after closing the window) vanished
// unseen. While the tray menu is open it holds the pointer and keyboard, so
// the application cannot really lose the user to another one: the late news
// is not passed on to it. (On Windows the tray menu is the system's own.)
class TrayApplication : public QApplication {
 public:
  using QApplication::QApplication;
  QMenu* trayMenu = nullptr;
  bool notify(QObject* receiver, QEvent* e) override {
    if (e->type() == QEvent::ApplicationDeactivate && trayMenu && trayMenu->isVisible()) return true;
    return QApplication::notify(receiver, e);
  }
};

}  // namespace

void MainWindow::closeEvent(QCloseEvent* e) {
  e->ignore();
  hide();
  if (onClose) onClose();
}

Menu::Menu(std::string version, std::string pluginFP, std::string selfPath, std::string pluginLua,
           std::string pluginXML, osc::Config console)
    : w_(std::make_unique<MainWindow>()),
      version_(std::move(version)),
      pluginFP_(std::move(pluginFP)),
      selfPath_(std::move(selfPath)),
      pluginLua_(std::move(pluginLua)),
      pluginXML_(std::move(pluginXML)),
      console_(std::move(console)) {
  w_->setWindowTitle(QStringLiteral("Velkora"));
  w_->setWindowIcon(appIcon());
  poster_ = std::make_shared<UIPoster>(w_.get());
}

Menu::~Menu() {
  // Posts are dropped from here on, so the tasks can end without reaching the widgets.
  poster_->close();
  tasks_.stop();
  if (revealWatcher_) revealWatcher_->stop();
}

void Menu::quit() { QCoreApplication::exit(0); }

void Menu::start(QSystemTrayIcon* desk) {
  desk_ = desk;
  w_->onClose = [this] { visible_ = false; };
  buildWindow();
  // An update dialog shows over the About tab, where the update's status is.
  auto showAbout = [this] {
    tabs_->setCurrentWidget(aboutItem_);
    reveal();
  };
  updates_ = std::make_unique<UpdateController>(
      UpdateController::Host{w_.get(), about_.get(), desk_, showAbout, [this] { quit(); }}, version_, poster_,
      tasks_);

  install::Snapshot first = snapshot();
  attention_ = install::Attention(first);
  buildTray();
  watchReveal();
  render(first);
  startTimers();
  updates_->startSchedule();

  if (install::ShouldShowWindow(first)) showSetup();
}

void Menu::buildWindow() {
  setup_ = std::make_unique<SetupTab>(*this);
  log_ = std::make_unique<LogTab>(poster_);
  about_ = std::make_unique<AboutTab>(*this, version_);
  tabs_ = new QTabWidget;
  setupItem_ = setup_->content();
  aboutItem_ = about_->content();
  tabs_->addTab(setupItem_, QStringLiteral("Setup"));
  tabs_->addTab(log_->content(), QStringLiteral("Command Log"));
  tabs_->addTab(aboutItem_, QStringLiteral("About"));
  tabs_->setCurrentWidget(setupItem_);
  // Fusion draws the tab pane lighter than the window; the pages paint the theme's background.
  for (int i = 0; i < tabs_->count(); ++i) tabs_->widget(i)->setAutoFillBackground(true);
  // The logo sits at the right end of the tab bar, 8 pixels from the edge.
  auto* corner = new QWidget;
  auto* row = new QHBoxLayout(corner);
  row->setContentsMargins(0, 0, 8, 0);
  auto* logo = new QLabel;
  logo->setPixmap(logoPixmap(32));
  logo->setFixedSize(32, 32);
  row->addWidget(logo);
  tabs_->setCornerWidget(corner, Qt::TopRightCorner);
  auto* layout = new QVBoxLayout(w_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(tabs_);
  w_->resize(720, 560);
  // Ctrl+W (Cmd+W) closes the window like its close button: it hides to the tray.
  auto* closeKey = new QShortcut(QKeySequence::Close, w_.get());
  QObject::connect(closeKey, &QShortcut::activated, w_.get(), [this] { w_->close(); });
}

void Menu::buildTray() {
  QWidget* w = w_.get();
  warnItem_ = new QAction(w);
  QObject::connect(warnItem_, &QAction::triggered, w, [this] { showSetup(); });
  openItem_ = new QAction(QStringLiteral("Open Velkora"), w);
  QObject::connect(openItem_, &QAction::triggered, w, [this] { showWindow(); });
  updateItem_ = new QAction(QStringLiteral("Check for Updates"), w);
  QObject::connect(updateItem_, &QAction::triggered, w, [this] {
    showAbout();
    checkForUpdates(true);
  });
  quitItem_ = new QAction(QStringLiteral("Quit Velkora"), w);
  quitItem_->setMenuRole(QAction::QuitRole);
  QObject::connect(quitItem_, &QAction::triggered, w, [this] { quit(); });

  tray_ = new QMenu(QStringLiteral("Velkora"), w);
  applyTray(attention_);
  desk_->setContextMenu(tray_);
  desk_->setToolTip(QStringLiteral("Velkora"));
  // A left click opens the same menu as a right click.
  QObject::connect(desk_, &QSystemTrayIcon::activated, w, [this](QSystemTrayIcon::ActivationReason why) {
    if (why == QSystemTrayIcon::Trigger) tray_->popup(QCursor::pos());
  });
  desk_->show();
}

void Menu::startTimers() {
  auto* statusTicker = new QTimer(w_.get());
  QObject::connect(statusTicker, &QTimer::timeout, w_.get(), [this] {
    if (!visible_) return;
    refreshStatus();
    maybePollPing();
  });
  statusTicker->start(kStatusTick);
  auto* idleTicker = new QTimer(w_.get());
  QObject::connect(idleTicker, &QTimer::timeout, w_.get(), [this] {
    if (!visible_) refreshStatus();
  });
  idleTicker->start(kIdleTick);
}

void Menu::watchReveal() {
  fs::path dir = platform::u8path(readback::SharedDir(platform::getEnv));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return;
  // A request left from a time when no instance ran never opens the window.
  fs::remove(dir / kRevealFile, ec);
  auto w = platform::watchDir(dir, [dir, poster = poster_, this](const std::string& name) {
    if (!namesFile(name, kRevealFile)) return;
    // Deleting the file claims the request: one write's several events open the window once.
    std::error_code rmErr;
    if (fs::remove(dir / kRevealFile, rmErr)) poster->post([this] { showWindow(); });
  });
  if (w) revealWatcher_ = std::move(*w);
}

void Menu::reveal() {
  bool appearing = !visible_;
  visible_ = true;
  refreshStatus();
  w_->show();
  w_->raise();
  // Whatever path shows the window, what it says about the console is fresh.
  if (appearing) doTestConnection();
}

void Menu::showWindow() {
  bool shown = visible_;
  log_->reload();
  reveal();
  w_->activateWindow();
  if (shown) doTestConnection();  // reveal() tests when the window appears
}

void Menu::showSetup() {
  tabs_->setCurrentWidget(setupItem_);
  showWindow();
}

void Menu::showAbout() {
  tabs_->setCurrentWidget(aboutItem_);
  showWindow();
}

void Menu::refreshStatus() { render(snapshot()); }

install::Snapshot Menu::snapshot() {
  install::Snapshot s = install::ComputeStatus(version_, pluginFP_);
  fillFrameFields(s, frame_, install::ClaudeCommandStale(selfPath_), Clock::now(), console_.Port);
  return s;
}

void Menu::render(install::Snapshot s) {
  bool consoleStarted = applyRenderRule(s, frame_);
  setup_->render(s);
  renderTray(s);
  if (consoleStarted && visible_ && frame_.testsRunning == 0) doTestConnection();
}

void Menu::renderTray(const install::Snapshot& s) {
  std::string attention = install::Attention(s);
  if (attention == attention_) return;
  attention_ = attention;
  applyTray(attention_);
}

void Menu::applyTray(const std::string& attention) {
  warnItem_->setText(QString::fromStdString(warnLabel(attention)));
  desk_->setIcon(trayIcon(!attention.empty()));
  // Only a change of entries rebuilds the menu, so an open menu does not
  // lose its entries under the pointer when just the attention text changes.
  auto items = trayItems(attention);
  if (items == trayShape_) return;
  trayShape_ = items;
  tray_->clear();
  for (TrayItem item : items) {
    switch (item) {
      case TrayItem::Warn:
        tray_->addAction(warnItem_);
        break;
      case TrayItem::Separator:
        tray_->addSeparator();
        break;
      case TrayItem::Open:
        tray_->addAction(openItem_);
        break;
      case TrayItem::CheckUpdates:
        tray_->addAction(updateItem_);
        break;
      case TrayItem::Quit:
        tray_->addAction(quitItem_);
        break;
    }
  }
}

void Menu::maybePollPing() {
  if (!visible_ || frame_.testsRunning > 0 || install::SetupCompleted()) return;
  doTestConnection();
}

// ---- actions: the slow part runs in the background, results come back posted ----

void Menu::runSetupAction(std::string FrameState::*warning, bool FrameState::*busy,
                          std::function<std::string()> work) {
  frame_.*busy = true;
  refreshStatus();
  tasks_.run([this, poster = poster_, warning, busy, work = std::move(work)](std::stop_token) {
    std::string text = work();
    poster->post([this, warning, busy, text] {
      frame_.*busy = false;
      frame_.*warning = text;
      refreshStatus();
    });
  });
}

void Menu::doInstallPlugin() {
  frame_.copying = true;
  refreshStatus();
  tasks_.run([this, poster = poster_, lua = pluginLua_, xml = pluginXML_](std::stop_token) {
    CopyResult r = copyPlugin(lua, xml);
    poster->post([this, r] {
      frame_.copying = false;
      frame_.pluginWarning = r.warning;
      refreshStatus();
      if (!r.noConsole) return;
      // The checklist already says grandMA3 is missing; the press still gets an answer.
      reveal();
      infoDialog(w_.get(), std::string(kNoConsoleToCopyTo));
    });
  });
}

void Menu::doRegisterClaude() {
  runSetupAction(&FrameState::claudeWarning, &FrameState::registering,
                 [self = selfPath_, console = console_] { return registerClaude(self, console); });
}

void Menu::doRestartClaude() {
  frame_.claudeRestartingUntil = Clock::now() + kRestartWindow;
  refreshStatus();
  tasks_.run([this, poster = poster_](std::stop_token) {
    std::string msg = restartClaude();
    if (msg.empty()) return;  // the busy state lapses; the MCP marker then tells whether it loaded
    poster->post([this, msg] {
      frame_.claudeRestartingUntil = {};
      refreshStatus();
      reveal();
      errorDialog(w_.get(), msg);
    });
  });
}

void Menu::confirmRemoval(Removal r) {
  reveal();
  if (!confirmDialog(w_.get(), r.title, r.question, r.confirmLabel)) return;
  tasks_.run([this, poster = poster_, r = std::move(r)](std::stop_token) {
    auto result = r.run();
    poster->post([this, r, result] {
      if (!result && r.nothing && result.error().is(*r.nothing)) {
        infoDialog(w_.get(), r.nothingText);
        return;
      }
      if (!result && result.error().is(install::ErrConfigNotJSON)) {
        errorDialog(w_.get(), configNotJSONText(install::claudeConfigPath(), result.error().message(),
                                                "remove Velkora again"));
        return;
      }
      if (!result) {
        errorDialog(w_.get(), r.failure + ": " + result.error().message());
        return;
      }
      (frame_.*r.warning).clear();
      refreshStatus();
      infoDialog(w_.get(), r.done);
    });
  });
}

void Menu::doUnregisterClaude() {
  confirmRemoval({
      .title = "Remove From Claude Desktop",
      .question = "Remove Velkora from Claude Desktop's MCP config? Claude Desktop keeps the tools until you "
                  "restart it, and the setup checklist will offer to register again.",
      .confirmLabel = "Remove",
      .run = [] { return install::UnregisterClaude(); },
      .failure = "could not remove Velkora from Claude Desktop",
      .done = "Velkora is no longer in Claude Desktop's config. Restart Claude Desktop for it to drop the "
              "tools.",
      .warning = &FrameState::claudeWarning,
  });
}

void Menu::doRemovePlugin() {
  confirmRemoval({
      .title = "Remove Plugin From MA3",
      .question =
          "Delete Velkora.lua and Velkora.xml from MA3's plugin folder? Your exports are kept, and MA3 "
          "keeps any Velkora plugin already loaded until you delete it in the console.",
      .confirmLabel = "Remove",
      .run = [] { return install::RemovePlugin(); },
      .failure = "could not remove the plugin",
      .done =
          "The Velkora plugin files are gone from MA3. Delete the Velkora plugin in the console to finish "
          "removing it.",
      .warning = &FrameState::pluginWarning,
      .nothing = &install::ErrPluginDirNotFound,
      .nothingText =
          "MA3 plugin directory not found \u2014 there is nothing to remove. Is MA3 onPC installed?",
  });
}

void Menu::openPluginFolder() {
  auto dir = install::MA3PluginDir();
  if (!dir) {
    reveal();
    infoDialog(w_.get(), "MA3 plugin directory not found. Is MA3 onPC installed?");
    return;
  }
  (void)platform::openFolder(*dir);
}

void Menu::doTestConnection() {
  ++frame_.testsRunning;
  refreshStatus();
  tasks_.run([this, poster = poster_, fp = pluginFP_, console = console_](std::stop_token) {
    // Leaving the test by any path ends it on the UI thread, after the result.
    struct EndTest {
      std::shared_ptr<UIPoster> poster;
      Menu* m;
      ~EndTest() {
        poster->post([m = m] {
          --m->frame_.testsRunning;
          m->refreshStatus();
        });
      }
    } end{poster, this};
    PingResult r = testConnection(fp, console);
    poster->post([this, r] {
      applyPing(frame_, r);
      frame_.lastTest = Clock::now();
    });
  });
}

void Menu::checkForUpdates(bool interactive) { updates_->check(interactive); }

// ---- the tray mode's entry ----

int Run(std::string_view version, std::string_view pluginLua, std::string_view pluginXML) {
  auto lock = platform::acquireInstanceLock(kInstanceName);
  // A lock that cannot be taken for another reason runs this copy as the only one.
  if (lock && !*lock) {
    requestReveal();
    return 0;
  }

  // Without a display Qt aborts while the application is built: ask first.
  if (!displayAvailable(platform::getEnv, !platform::hostIsWindows() && !platform::hostIsMac())) {
    base::logLine(std::string(kNoTray));
    return 1;
  }

  // On Windows the tray menu is the system's own: Windows hands the foreground
  // to it while it is open, whereas a drawn menu closes as soon as the click
  // on the notification area deactivates the application, which can come
  // after the menu has opened.
  static char name[] = "velkora";
  static char platformFlag[] = "-platform";
  static char nativeMenus[] = "windows:menus=native";
  static char* windowsArgs[] = {name, platformFlag, nativeMenus, nullptr};
  static char* plainArgs[] = {name, nullptr};
  char** argv = platform::hostIsWindows() ? windowsArgs : plainArgs;
  int argc = platform::hostIsWindows() ? 3 : 1;
  // A display that is named but cannot be reached (an X server gone, a remote
  // session closed) ends in a fatal message inside the toolkit; say why instead
  // of aborting. Only while the application is built: later faults are real.
  static QtMessageHandler toolkit = nullptr;
  toolkit = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& where, const QString& text) {
    if (type != QtFatalMsg) {
      if (toolkit) toolkit(type, where, text);
      return;
    }
    base::logLine(std::string(kNoTray));
    std::_Exit(1);
  });
  TrayApplication a(argc, argv);
  qInstallMessageHandler(toolkit);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName(QStringLiteral("Velkora"));
  QApplication::setDesktopFileName(QStringLiteral("velkora"));
  installTheme(a);

  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    base::logLine(std::string(kNoTray));
    return 1;
  }

  Menu m(std::string(version), install::PluginFingerprint(pluginLua), selfExecutablePath(),
         std::string(pluginLua), std::string(pluginXML), osc::LoadConfig(platform::getEnv));
  QSystemTrayIcon desk;
  m.start(&desk);
  a.trayMenu = m.trayMenu();
  a.exec();
  desk.hide();
  return 0;
}

}  // namespace app
