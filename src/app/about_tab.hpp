#pragma once
// The About tab: the program's name and version, and the update check's status.
#include <QLabel>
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
  /// Shows the "Check for Updates" button once an update check is installed.
  void enableUpdates(bool on);

 private:
  QWidget* content_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  QPushButton* checkButton_ = nullptr;
};

}  // namespace app
