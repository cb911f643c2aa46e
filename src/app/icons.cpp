#include "app/icons.hpp"

#include <algorithm>

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include "app/mark.hpp"
#include "app/model.hpp"
#include "app/theme.hpp"
#include "base/log.hpp"

namespace app {

namespace {

QPainterPath painterPath(const MarkShape& shape) {
  QPainterPath path;
  path.setFillRule(shape.evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
  for (const auto& s : shape.steps) {
    const auto& q = s.p;
    switch (s.kind) {
      case PathStep::Move:
        path.moveTo(q[0], q[1]);
        break;
      case PathStep::Line:
        path.lineTo(q[0], q[1]);
        break;
      case PathStep::Cubic:
        path.cubicTo(q[0], q[1], q[2], q[3], q[4], q[5]);
        break;
      case PathStep::Close:
        path.closeSubpath();
        break;
    }
  }
  return path;
}

}  // namespace

QPixmap renderSVG(std::string_view svg, int size, const QColor& fill) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  auto drawing = parseDrawing(svg);
  if (!drawing) {
    // The carried drawings are tested to read; an empty icon beats no tray.
    base::logLine("[Velkora] icon: " + drawing.error().message());
    return QPixmap::fromImage(img);
  }
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // The view box scaled to fit the square, centred, without distortion.
  const auto& vb = drawing->viewBox;
  double scale = std::min(size / vb[2], size / vb[3]);
  p.translate((size - vb[2] * scale) / 2, (size - vb[3] * scale) / 2);
  p.scale(scale, scale);
  p.translate(-vb[0], -vb[1]);
  for (const auto& shape : drawing->shapes) {
    p.fillPath(painterPath(shape), QColor(shape.fill.r, shape.fill.g, shape.fill.b, shape.fill.a));
  }
  p.resetTransform();
  if (fill.isValid()) {
    // Keep the drawing's coverage, replace its colour: the fills recoloured.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(img.rect(), fill);
  }
  p.end();
  return QPixmap::fromImage(img);
}

QIcon trayIcon(bool warning) {
  static const std::string kWarned = warningIconSVG(markSVG());
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64}) {
    icon.addPixmap(warning ? renderSVG(kWarned, size)
                           : renderSVG(markSVG(), size, themeQColor("foreground")));
  }
  return icon;
}

QPixmap logoPixmap(int size) { return renderSVG(markSVG(), size, themeQColor("primary")); }

QIcon appIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath square;
    square.addRoundedRect(QRectF(0, 0, size, size), size * 0.2, size * 0.2);
    p.fillPath(square, QColor(0x16, 0x13, 0x10));
    int inset = size / 8;
    p.drawPixmap(inset, inset, renderSVG(markSVG(), size - 2 * inset, QColor(0xf5, 0xb5, 0x3d)));
    p.end();
    icon.addPixmap(QPixmap::fromImage(img));
  }
  return icon;
}

namespace {

// An empty radio-button circle. Fusion draws its own in the input background,
// which all but vanishes on the dark window, so it is drawn in the muted text colour.
QPixmap radioCircle(int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(themeQColor("disabled"), 1.5));
  p.setBrush(Qt::NoBrush);
  qreal inset = size * 0.15;
  p.drawEllipse(QRectF(inset, inset, size - 2 * inset, size - 2 * inset));
  return pm;
}

}  // namespace

QPixmap stepIcon(install::StepState state) {
  int size = QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize);
  // Every state is drawn on the same square in the palette, so the rows line up
  // whatever their state (the platform theme's icons differ in padding and colour).
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  QPen pen(Qt::NoPen);
  switch (state) {
    case install::StepTodo: {  // an amber arrow: the next thing to do
      pen = QPen(themeQColor("primary"), s * 0.14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
      p.setPen(pen);
      p.drawLine(QPointF(s * 0.18, s * 0.5), QPointF(s * 0.8, s * 0.5));
      p.drawPolyline(
          QPolygonF({QPointF(s * 0.52, s * 0.24), QPointF(s * 0.8, s * 0.5), QPointF(s * 0.52, s * 0.76)}));
      break;
    }
    case install::StepDone:  // a cream check mark
      p.setPen(QPen(themeQColor("foreground"), s * 0.14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(
          QPolygonF({QPointF(s * 0.18, s * 0.52), QPointF(s * 0.4, s * 0.74), QPointF(s * 0.82, s * 0.28)}));
      break;
    case install::StepProblem: {  // an orange warning triangle with the text colour's mark on it
      QPainterPath tri;
      tri.moveTo(s * 0.5, s * 0.08);
      tri.lineTo(s * 0.95, s * 0.9);
      tri.lineTo(s * 0.05, s * 0.9);
      tri.closeSubpath();
      p.fillPath(tri, QColor(0xc8, 0x64, 0x1a));
      p.setPen(QPen(themeQColor("foreground on warning"), s * 0.11, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(s * 0.5, s * 0.36), QPointF(s * 0.5, s * 0.6));
      p.drawPoint(QPointF(s * 0.5, s * 0.76));
      break;
    }
    default:
      p.end();
      return radioCircle(size);
  }
  p.end();
  return pm;
}

}  // namespace app
