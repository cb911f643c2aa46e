#pragma once
// The About tab: the program's name and version, the update check's status,
// and a progress bar while an update downloads.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <string>

namespace app {

class Menu;

class AboutTab {
 public:
  AboutTab(Menu& m, const std::string& version);
  QWidget* content() const { return content_; }
  /// Shows the outcome of an update check.
  void render(const std::string& text);
  /// Shows the download's progress: `percent` 0 to 100, or -1 while the size
  /// is unknown; `text` is drawn on the bar.
  void showProgress(int percent, const std::string& text);
  void hideProgress();
  /// Shows the Check for Updates button busy ("Checking…", disabled) while an asked check runs.
  void setChecking(bool checking);

 private:
  QWidget* content_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* checkButton_ = nullptr;
};

}  // namespace app
