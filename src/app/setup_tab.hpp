#pragma once
// The Setup tab: the checklist's groups and steps, each step with its state
// icon, title, detail and action button, and the collapsed "Advanced" section.
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>
#include <map>
#include <vector>

#include "install/checklist.hpp"

namespace app {

class Menu;

struct StepRow {
  QWidget* container = nullptr;
  QLabel* icon = nullptr;
  QLabel* title = nullptr;
  QLabel* detail = nullptr;
  QPushButton* action = nullptr;
};

struct GroupSection {
  QWidget* container = nullptr;
  QLabel* icon = nullptr;
  QWidget* steps = nullptr;
  std::map<install::StepID, StepRow> rows;
};

class SetupTab {
 public:
  /// Builds the structure from the checklist of an empty snapshot; titles never change.
  explicit SetupTab(Menu& m);
  QWidget* content() const { return content_; }
  void render(const install::Snapshot& s);

 private:
  /// The finished screen: what works, when it was last tested, and what to try.
  QWidget* newFinishedPanel();
  void renderFinished(const install::Snapshot& s);
  /// Folding follows the group's state, but not while the pointer is over the
  /// window: the rows would jump under it on every status tick.
  bool mayFold() const;

  Menu& m_;
  QScrollArea* content_ = nullptr;
  QWidget* finished_ = nullptr;
  QLabel* finishedStatus_ = nullptr;
  QLabel* lastTest_ = nullptr;
  QPushButton* testButton_ = nullptr;
  std::vector<GroupSection> groups_;
  QPushButton* removePluginBtn_ = nullptr;
  QPushButton* unregisterBtn_ = nullptr;
};

}  // namespace app
