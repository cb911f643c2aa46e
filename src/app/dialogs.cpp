#include "app/dialogs.hpp"

#include <QMessageBox>
#include <QPushButton>
#include <QStyle>

#include "app/model.hpp"

namespace app {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

bool confirmDialog(QWidget* parent, const std::string& title, const std::string& message,
                   const std::string& confirmLabel) {
  QMessageBox box(QMessageBox::Question, q(title), q(message), QMessageBox::NoButton, parent);
  box.setTextFormat(Qt::PlainText);  // messages carry outside text: versions, errors, file names
  QPushButton* no = box.addButton(QStringLiteral("No"), QMessageBox::RejectRole);
  QPushButton* yes = box.addButton(q(confirmLabel), QMessageBox::AcceptRole);
  yes->setProperty("importance", "high");
  // The box polished its buttons as it laid them out; the property needs a re-polish.
  yes->style()->unpolish(yes);
  yes->style()->polish(yes);
  // These confirm removals: an Enter pressed by habit must not remove anything.
  box.setDefaultButton(no);
  box.exec();
  return box.clickedButton() == yes;
}

void infoDialog(QWidget* parent, const std::string& message) {
  QMessageBox box(QMessageBox::Information, QStringLiteral("Velkora"), q(message), QMessageBox::NoButton,
                  parent);
  box.setTextFormat(Qt::PlainText);
  box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box.exec();
}

void errorDialog(QWidget* parent, const std::string& message) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), q(errorDialogText(message)),
                  QMessageBox::NoButton, parent);
  box.setTextFormat(Qt::PlainText);
  box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box.exec();
}

}  // namespace app
