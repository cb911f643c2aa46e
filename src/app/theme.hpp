#pragma once
// Velkora's own look: a warm dark palette on the Fusion style, whatever the
// desktop's light or dark mode.
#include <QColor>
#include <string_view>

class QApplication;
class QFrame;

namespace app {

/// The theme colour of a role of the colour table (alpha included); black for unknown roles.
QColor themeQColor(std::string_view role);
/// Installs the Fusion style, the palette and the few style rules the palette cannot express.
void installTheme(QApplication& a);
/// A horizontal separator line in the theme's separator colour.
QFrame* separatorLine();

}  // namespace app
