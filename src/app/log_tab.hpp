#pragma once
// The Command Log tab: every command the MCP server sent or queried, newest
// first, following "commands.jsonl" in the shared directory as it grows.
#include <QAbstractListModel>
#include <QListView>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/ui_post.hpp"
#include "cmdlog/cmdlog.hpp"
#include "platform/platform.hpp"

namespace app {

/// The entries as rows, newest at the top; rows are made only when shown.
class LogModel : public QAbstractListModel {
 public:
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  void setEntries(std::vector<cmdlog::Entry> entries);

 private:
  std::vector<cmdlog::Entry> entries_;  // oldest first, as in the file
};

class LogTab {
 public:
  /// Builds the tab, reads the log once and starts following it.
  explicit LogTab(std::shared_ptr<UIPoster> poster);
  ~LogTab();
  QWidget* content() const { return content_; }
  /// Re-reads the log; on a read error the list keeps what it showed.
  void reload();
  /// Starts the watcher; without one the list follows only reloads.
  void watch();

 private:
  QWidget* content_ = nullptr;
  QListView* list_ = nullptr;
  LogModel model_;
  std::shared_ptr<UIPoster> poster_;
  std::unique_ptr<platform::DirWatcher> watcher_;
};

}  // namespace app
