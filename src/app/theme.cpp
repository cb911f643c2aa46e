#include "app/theme.hpp"

#include <QApplication>
#include <QFrame>
#include <QPalette>
#include <QStyleFactory>

#include "app/model.hpp"

namespace app {

QColor themeQColor(std::string_view role) {
  auto c = themeColour(role);
  if (!c) return QColor(Qt::black);
  return QColor(c->r, c->g, c->b, c->a);
}

namespace {

QString css(std::string_view role) {
  QColor c = themeQColor(role);
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QPalette velkoraPalette() {
  // Start from Fusion's dark-neutral defaults so roles outside the table stay
  // dark whatever the desktop asks for.
  QPalette p(QColor(0x35, 0x35, 0x35));
  auto set = [&](QPalette::ColorRole r, std::string_view role) { p.setColor(r, themeQColor(role)); };
  set(QPalette::Window, "background");
  set(QPalette::WindowText, "foreground");
  set(QPalette::Base, "input background");
  set(QPalette::AlternateBase, "header background");
  set(QPalette::Button, "button");
  set(QPalette::ButtonText, "foreground");
  set(QPalette::Text, "foreground");
  set(QPalette::BrightText, "foreground on error");
  set(QPalette::ToolTipBase, "overlay background");
  set(QPalette::ToolTipText, "foreground");
  set(QPalette::PlaceholderText, "placeholder");
  set(QPalette::Link, "hyperlink");
  set(QPalette::LinkVisited, "hyperlink");
  set(QPalette::Highlight, "primary");
  set(QPalette::HighlightedText, "foreground on primary");
  set(QPalette::Mid, "separator");
  set(QPalette::Dark, "separator");
  set(QPalette::Midlight, "button");
  set(QPalette::Light, "button");
  set(QPalette::Shadow, "background");
  for (auto r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, r, themeQColor("disabled"));
  p.setColor(QPalette::Disabled, QPalette::Button, themeQColor("disabled button"));
  return p;
}

}  // namespace

void installTheme(QApplication& a) {
  a.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  a.setPalette(velkoraPalette());
  // Buttons of high importance are filled amber; low importance has no fill
  // of its own (the button colour only under the pointer or with focus) but
  // keeps an outline in the text colour, since bare text does not read as
  // something to click. Hover and press are amber at the table's alphas. The
  // menu and selection colours are out of the palette's reach in Fusion.
  a.setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 4px;"
                     " padding: 5px 14px; }"
                     "QPushButton:hover { background: %4; }"
                     "QPushButton:focus { border-color: %5; }"
                     "QPushButton:pressed { background: %6; }"
                     "QPushButton:disabled { background: %7; color: %8; }"
                     "QPushButton[importance=\"high\"] { background: %9; color: %10; border: none; }"
                     "QPushButton[importance=\"high\"]:pressed { background: %6; }"
                     "QPushButton[importance=\"high\"]:disabled { background: %7; color: %8; }"
                     "QPushButton[importance=\"low\"] { background: transparent; border: 1px solid %2; }"
                     "QPushButton[importance=\"low\"]:hover, QPushButton[importance=\"low\"]:focus"
                     " { background: %1; }"
                     "QMenu { background: %11; color: %2; border: 1px solid %3; }"
                     "QMenu::item:selected { background: %4; }"
                     "QMenu::separator { background: %3; height: 1px; margin: 4px 6px; }"
                     "QListView { selection-background-color: %12; selection-color: %2; }")
          .arg(css("button"), css("foreground"), css("separator"), css("hover"), css("focus"), css("pressed"),
               css("disabled button"), css("disabled"), css("primary"))
          .arg(css("foreground on primary"), css("menu background"), css("selection")));
}

QFrame* separatorLine() {
  auto* f = new QFrame;
  f->setFrameShape(QFrame::HLine);
  f->setFrameShadow(QFrame::Plain);
  // A plain line is drawn in the text colour; give it the separator's.
  QPalette p = f->palette();
  p.setColor(QPalette::WindowText, themeQColor("separator"));
  f->setPalette(p);
  return f;
}

}  // namespace app
