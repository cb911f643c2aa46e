#pragma once
// Velkora's drawings: the mark recoloured at drawing time, the warning tray
// icon, the application icon, and the step-state icons from the style.
#include <QIcon>
#include <QPixmap>
#include <string_view>

#include "install/checklist.hpp"

namespace app {

/// The SVG drawn at `size` pixels square; with a valid `fill`, every painted pixel takes that colour.
QPixmap renderSVG(std::string_view svg, int size, const QColor& fill = QColor());
/// The tray icon: the mark in the foreground colour, or the orange warning mark.
QIcon trayIcon(bool warning);
/// The window logo: the mark in the primary colour.
QPixmap logoPixmap(int size);
/// The application icon: the mark in amber on a dark rounded square.
QIcon appIcon();
/// The state icon of a checklist step or group, at the style's small icon size.
QPixmap stepIcon(install::StepState state);

}  // namespace app
