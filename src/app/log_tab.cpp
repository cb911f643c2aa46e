#include "app/log_tab.hpp"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QLabel>
#include <QVBoxLayout>
#include <system_error>

#include "app/model.hpp"
#include "cmdlog/cmdlog.hpp"
#include "readback/bridge.hpp"

namespace app {

int LogModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant LogModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(entries_.size())) return {};
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  const auto& e = entries_[entries_.size() - 1 - static_cast<size_t>(index.row())];
  std::string row = logRowText(e);
  // A line that Velkora backed up before sending says so, and where the backup is.
  for (size_t i = 0; i < e.Backup.size(); ++i) row += (i == 0 ? "  \u21BA backup: " : ", ") + e.Backup[i];
  return QString::fromStdString(row);
}

void LogModel::setEntries(std::vector<cmdlog::Entry> entries) {
  beginResetModel();
  entries_ = std::move(entries);
  endResetModel();
}

LogTab::LogTab(std::shared_ptr<UIPoster> poster) : poster_(std::move(poster)) {
  content_ = new QWidget;
  auto* box = new QVBoxLayout(content_);
  box->addWidget(new QLabel(QStringLiteral("Commands sent to grandMA3")));
  list_ = new QListView;
  list_->setModel(&model_);
  list_->setUniformItemSizes(true);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // Rows can be selected and copied as text.
  auto* copy = new QAction(list_);
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutContext(Qt::WidgetShortcut);
  QObject::connect(copy, &QAction::triggered, list_, [this] {
    QStringList lines;
    auto rows = list_->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end());
    for (const auto& i : rows) lines << model_.data(i, Qt::DisplayRole).toString();
    QApplication::clipboard()->setText(lines.join('\n'));
  });
  list_->addAction(copy);
  box->addWidget(list_, 1);
  reload();
  watch();
}

LogTab::~LogTab() {
  if (watcher_) watcher_->stop();
}

void LogTab::reload() {
  auto read = cmdlog::ReadAll(cmdlog::Path(readback::SharedDir(platform::getEnv)));
  if (read.error) return;
  model_.setEntries(std::move(read.entries));
}

void LogTab::watch() {
  std::string dir = readback::SharedDir(platform::getEnv);
  std::error_code ec;
  platform::fs::create_directories(platform::u8path(dir), ec);
  if (ec) return;
  auto w = platform::watchDir(platform::u8path(dir), [poster = poster_, this](const std::string& name) {
    if (namesFile(name, cmdlog::kFileName)) poster->post([this] { reload(); });
  });
  if (w) watcher_ = std::move(*w);
}

}  // namespace app
