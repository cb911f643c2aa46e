#include "app/about_tab.hpp"

#include <QVBoxLayout>

#include "app/menu.hpp"
#include "app/model.hpp"
#include "app/theme.hpp"

namespace app {

AboutTab::AboutTab(Menu& m, const std::string& version) {
  content_ = new QWidget;
  auto* box = new QVBoxLayout(content_);
  auto* title = new QLabel(QString::fromStdString(aboutTitle(version)));
  title->setTextFormat(Qt::PlainText);
  QFont f = title->font();
  f.setBold(true);
  title->setFont(f);
  box->addWidget(title);
  box->addWidget(new QLabel(QStringLiteral("MA3 companion for AI Agents")));
  box->addWidget(separatorLine());
  statusLabel_ = new QLabel;
  // Update states quote the manifest's version and errors: never read as markup.
  statusLabel_->setTextFormat(Qt::PlainText);
  statusLabel_->setWordWrap(true);
  statusLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  box->addWidget(statusLabel_);
  progress_ = new QProgressBar;
  progress_->setTextVisible(true);
  progress_->setVisible(false);
  box->addWidget(progress_);
  checkButton_ = new QPushButton(QStringLiteral("Check for Updates"));
  QObject::connect(checkButton_, &QPushButton::clicked, checkButton_, [&m] { m.checkForUpdates(true); });
  box->addWidget(checkButton_, 0, Qt::AlignLeft);
  box->addStretch(1);
}

void AboutTab::render(const std::string& text) { statusLabel_->setText(QString::fromStdString(text)); }

void AboutTab::showProgress(int percent, const std::string& text) {
  // A range of 0..0 makes the bar a busy indicator while the size is unknown.
  progress_->setRange(0, percent < 0 ? 0 : 100);
  if (percent >= 0) progress_->setValue(percent);
  progress_->setFormat(QString::fromStdString(text));
  progress_->setVisible(true);
}

void AboutTab::hideProgress() { progress_->setVisible(false); }

void AboutTab::setChecking(bool checking) {
  checkButton_->setText(checking ? QStringLiteral("Checking…") : QStringLiteral("Check for Updates"));
  checkButton_->setEnabled(!checking);
  // The last outcome would read as the answer to the check now running.
  if (checking) render("Checking for updates\u2026");
}

}  // namespace app
