#pragma once
// The three dialog kinds of the tray application, each over the main window.
#include <string>

class QWidget;

namespace app {

/// A question with "No" and `confirmLabel`; true when confirmed.
bool confirmDialog(QWidget* parent, const std::string& title, const std::string& message,
                   const std::string& confirmLabel);
/// An information titled "Velkora" with "OK".
void infoDialog(QWidget* parent, const std::string& message);
/// An error titled "Error" with "OK"; the message's first letter in upper case.
void errorDialog(QWidget* parent, const std::string& message);

}  // namespace app
