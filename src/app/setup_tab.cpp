#include "app/setup_tab.hpp"

#include <QCursor>
#include <QFrame>
#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/icons.hpp"
#include "app/menu.hpp"
#include "app/model.hpp"
#include "app/theme.hpp"
#include "platform/platform.hpp"

namespace app {

namespace {

constexpr int kPadding = 4;

int inlineIconSize(const QWidget* w) { return w->style()->pixelMetric(QStyle::PM_SmallIconSize); }

QLabel* boldLabel(const std::string& text) {
  auto* l = new QLabel(QString::fromStdString(text));
  l->setTextFormat(Qt::PlainText);
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  return l;
}

void setImportance(QPushButton* b, const char* importance) {
  if (b->property("importance").toString() == QLatin1String(importance)) return;
  b->setProperty("importance", importance);
  // A dynamic property takes effect in the style sheet only after a re-polish.
  b->style()->unpolish(b);
  b->style()->polish(b);
}

std::function<void()> actionFor(Menu& m, install::StepID id) {
  switch (id) {
    case install::StepCopyPlugin:
      return [&m] { m.doInstallPlugin(); };
    case install::StepRegisterClaude:
      return [&m] { m.doRegisterClaude(); };
    case install::StepRestartClaude:
      return [&m] { m.doRestartClaude(); };
    case install::StepConnected:
      return [&m] { m.doTestConnection(); };
    default:
      return [] {};
  }
}

StepRow newStepRow(Menu& m, const install::Step& step) {
  StepRow r;
  r.container = new QWidget;
  auto* box = new QVBoxLayout(r.container);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  auto* line = new QHBoxLayout;
  line->setSpacing(2 * kPadding);
  r.icon = new QLabel;
  r.icon->setPixmap(stepIcon(install::StepWaiting));
  r.title = boldLabel(step.Title);
  r.action = new QPushButton;
  r.action->setVisible(false);
  QObject::connect(r.action, &QPushButton::clicked, r.action, actionFor(m, step.ID));
  // Every title line is as tall as one with a button: the gap to the detail
  // does not change with the button coming and going.
  r.action->ensurePolished();
  r.title->setMinimumHeight(r.action->sizeHint().height());
  line->addWidget(r.icon, 0, Qt::AlignVCenter);
  line->addWidget(r.title, 1);
  line->addWidget(r.action, 0, Qt::AlignVCenter);
  box->addLayout(line);
  r.detail = new QLabel;
  // Details quote errors and paths: never read as markup.
  r.detail->setTextFormat(Qt::PlainText);
  r.detail->setWordWrap(true);
  r.detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
  r.detail->setContentsMargins(2 * kPadding + inlineIconSize(r.container), 0, 0, kPadding);
  r.detail->setVisible(false);
  box->addWidget(r.detail);
  return r;
}

void renderRow(StepRow& r, const install::Step& step) {
  r.icon->setPixmap(stepIcon(step.State));
  r.detail->setText(QString::fromStdString(step.Detail));
  r.detail->setVisible(!step.Detail.empty());
  if (step.Action.empty()) {
    r.action->setVisible(false);
    return;
  }
  r.action->setText(QString::fromStdString(step.Action));
  setImportance(r.action, step.State == install::StepProblem ? "low" : "high");
  r.action->setEnabled(!step.Busy);
  r.action->setVisible(true);
}

}  // namespace

SetupTab::SetupTab(Menu& m) : m_(m) {
  content_ = new QScrollArea;
  content_->setWidgetResizable(true);
  content_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  content_->setFrameShape(QFrame::NoFrame);
  auto* inner = new QWidget;
  auto* outer = new QVBoxLayout(inner);
  outer->setContentsMargins(2 * kPadding, 2 * kPadding, 2 * kPadding, 2 * kPadding);

  outer->addWidget(newFinishedPanel());
  auto* groupsBox = new QVBoxLayout;
  for (const auto& g : install::Groups(install::Snapshot{})) {
    GroupSection sec;
    sec.container = new QWidget;
    auto* v = new QVBoxLayout(sec.container);
    v->setContentsMargins(0, 0, 0, 0);
    auto* header = new QHBoxLayout;
    header->setSpacing(2 * kPadding);
    sec.icon = new QLabel;
    sec.icon->setPixmap(stepIcon(install::StepWaiting));
    header->addWidget(sec.icon, 0, Qt::AlignVCenter);
    header->addWidget(boldLabel(g.Title), 1);
    v->addLayout(header);
    sec.steps = new QWidget;
    auto* list = new QVBoxLayout(sec.steps);
    list->setContentsMargins(2 * kPadding + inlineIconSize(sec.steps), 0, 0, 0);
    for (const auto& step : g.Steps) {
      StepRow row = newStepRow(m, step);
      list->addWidget(row.container);
      sec.rows[step.ID] = row;
    }
    v->addWidget(sec.steps);
    groupsBox->addWidget(sec.container);
    groups_.push_back(std::move(sec));
  }
  outer->addLayout(groupsBox);
  outer->addWidget(separatorLine());

  // "Advanced": a collapsible section, collapsed at start.
  auto* toggle = new QToolButton;
  toggle->setText(QStringLiteral("Advanced"));
  toggle->setCheckable(true);
  toggle->setChecked(false);
  toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toggle->setArrowType(Qt::RightArrow);
  toggle->setAutoRaise(true);
  auto* advanced = new QWidget;
  auto* adv = new QVBoxLayout(advanced);
  adv->setContentsMargins(2 * kPadding + inlineIconSize(advanced), 0, 0, 0);
  auto button = [&](const char* label, std::function<void()> fn) {
    auto* b = new QPushButton(QString::fromUtf8(label));
    QObject::connect(b, &QPushButton::clicked, b, std::move(fn));
    adv->addWidget(b, 0, Qt::AlignLeft);
    return b;
  };
  button("Copy Plugin Again", [&m] { m.doInstallPlugin(); });
  removePluginBtn_ = button("Remove Plugin From MA3", [&m] { m.doRemovePlugin(); });
  button("Register With Claude Desktop Again", [&m] { m.doRegisterClaude(); });
  unregisterBtn_ = button("Remove From Claude Desktop", [&m] { m.doUnregisterClaude(); });
  button("Open Plugin Folder", [&m] { m.openPluginFolder(); });
  advanced->setVisible(false);
  QObject::connect(toggle, &QToolButton::toggled, advanced, [toggle, advanced](bool open) {
    toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    advanced->setVisible(open);
  });
  outer->addWidget(toggle, 0, Qt::AlignLeft);
  outer->addWidget(advanced);
  outer->addStretch(1);
  content_->setWidget(inner);
}

QWidget* SetupTab::newFinishedPanel() {
  finished_ = new QWidget;
  auto* box = new QVBoxLayout(finished_);
  box->setContentsMargins(0, 0, 0, 2 * kPadding);
  auto* head = new QHBoxLayout;
  head->setSpacing(2 * kPadding);
  auto* icon = new QLabel;
  icon->setPixmap(stepIcon(install::StepDone));
  head->addWidget(icon, 0, Qt::AlignVCenter);
  finishedStatus_ = boldLabel("");
  finishedStatus_->setWordWrap(true);
  head->addWidget(finishedStatus_, 1);
  box->addLayout(head);
  auto* test = new QHBoxLayout;
  test->setContentsMargins(2 * kPadding + inlineIconSize(finished_), 0, 0, 0);
  lastTest_ = new QLabel;
  lastTest_->setTextFormat(Qt::PlainText);
  test->addWidget(lastTest_, 1);
  testButton_ = new QPushButton(QStringLiteral("Test connection"));
  setImportance(testButton_, "high");
  QObject::connect(testButton_, &QPushButton::clicked, testButton_, [this] { m_.doTestConnection(); });
  test->addWidget(testButton_, 0, Qt::AlignVCenter);
  box->addLayout(test);
  auto* tryLabel = new QLabel(QStringLiteral("Try in Claude Desktop:"));
  tryLabel->setContentsMargins(2 * kPadding + inlineIconSize(finished_), kPadding, 0, 0);
  box->addWidget(tryLabel);
  for (const auto& prompt : examplePrompts()) {
    auto* p = new QLabel(QString::fromStdString(prompt));
    p->setTextFormat(Qt::PlainText);
    p->setWordWrap(true);
    p->setTextInteractionFlags(Qt::TextSelectableByMouse);
    p->setContentsMargins(4 * kPadding + inlineIconSize(finished_), 0, 0, 0);
    box->addWidget(p);
  }
  box->addWidget(separatorLine());
  finished_->setVisible(false);
  return finished_;
}

void SetupTab::renderFinished(const install::Snapshot& s) {
  bool done = setupFinished(s);
  finished_->setVisible(done);
  if (!done) return;
  finishedStatus_->setText(QString::fromStdString(finishedText(s.OSCPort)));
  auto t = m_.frame().lastTest;
  lastTest_->setText(QString::fromStdString(lastTestText(t, platform::localUTCOffset(t))));
  testButton_->setText(s.Testing ? QStringLiteral("Testing\u2026") : QStringLiteral("Test connection"));
  testButton_->setEnabled(!s.Testing);
}

bool SetupTab::mayFold() const {
  QWidget* w = content_->window();
  return !w->isVisible() || !w->frameGeometry().contains(QCursor::pos());
}

void SetupTab::render(const install::Snapshot& s) {
  renderFinished(s);
  bool fold = mayFold();
  auto groups = install::Groups(s);
  for (size_t i = 0; i < groups.size() && i < groups_.size(); ++i) {
    auto& sec = groups_[i];
    auto state = groupState(groups[i].Steps);
    sec.icon->setPixmap(stepIcon(state));
    for (const auto& step : groups[i].Steps) {
      auto it = sec.rows.find(step.ID);
      if (it != sec.rows.end()) renderRow(it->second, step);
    }
    if (fold) sec.steps->setVisible(state != install::StepDone);
  }
  removePluginBtn_->setEnabled(s.MA3Installed && s.PluginInstalled);
  unregisterBtn_->setEnabled(s.Claude != install::ClaudeNotRegistered);
}

}  // namespace app
