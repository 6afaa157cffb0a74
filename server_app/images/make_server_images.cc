// Draws the server program's own artwork (logo, login banner, navigation icons, password eye,
// empty-state picture, menu and message-box icons) into a folder:
// zelt-make-server-images OUT_DIR. The toolkit's shared images (switches, check boxes, the
// default application icon, shadows, loading frames) come from toolkit/images.

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

#include "toolkit/images/drawing_file.h"

namespace {

using zelt::images::ClearMark;
using zelt::images::LogoSquare;
using zelt::images::MenuMark;
using zelt::images::SaveDrawing;
using zelt::images::SaveEyes;
using zelt::images::SaveLogoSet;
using zelt::images::SaveNavIcon;
using zelt::images::Stroke;

const QColor kBlue(0x30, 0x8C, 0xF0);
const QColor kDeepBlue(0x1E, 0x5F, 0xD0);
const QColor kGrey(0x8A, 0x94, 0xA6);

// The server's mark: a server rack of three units with a cloud arc over it, in a rounded square.
void Logo(QPainter& p, double s, bool on_dark) {
  if (!on_dark) LogoSquare(p, s);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  for (int i = 0; i < 3; ++i) {
    QRectF unit(s * 0.24, s * (0.36 + i * 0.17), s * 0.52, s * 0.13);
    p.setBrush(Qt::white);
    p.drawRoundedRect(unit, s * 0.03, s * 0.03);
    p.setBrush(on_dark ? QColor(0x2F, 0x80, 0xE8) : kDeepBlue);
    p.drawEllipse(QPointF(unit.right() - s * 0.08, unit.center().y()), s * 0.025, s * 0.025);
  }
  p.setPen(Stroke(Qt::white, s * 0.06));
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(s * 0.24, s * 0.12, s * 0.52, s * 0.36), 20 * 16, 140 * 16);
}

void Banner(QPainter& p, int w, int h) {
  QLinearGradient g(0, 0, w, h);
  g.setColorAt(0, QColor(0x2D, 0x7F, 0xE6));
  g.setColorAt(1, QColor(0x18, 0x3E, 0x9E));
  p.fillRect(QRect(0, 0, w, h), g);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 20));
  p.drawEllipse(QPointF(w * 0.9, h * 0.05), h * 0.85, h * 0.85);
  p.drawEllipse(QPointF(w * 0.02, h * 1.05), h * 0.6, h * 0.6);
  // One server fanning out to three users: what this program manages.
  QPointF hub(w * 0.30, h * 0.80);
  p.setPen(QPen(QColor(255, 255, 255, 110), 2, Qt::DashLine, Qt::RoundCap));
  for (double x : {0.58, 0.72, 0.86}) p.drawLine(hub, QPointF(w * x, h * 0.80));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 210));
  p.drawRoundedRect(QRectF(hub.x() - 7, hub.y() - 7, 14, 14), 3, 3);
  for (double x : {0.58, 0.72, 0.86}) p.drawEllipse(QPointF(w * x, h * 0.80), 5, 5);
}

void NavUsers(QPainter& p, const QColor& c) {
  p.setPen(Stroke(c, 1.8));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(8, 7), 3.5, 3.5);
  QPainterPath body;
  body.moveTo(2, 18);
  body.cubicTo(2, 12, 14, 12, 14, 18);
  p.drawPath(body);
  p.drawArc(QRectF(11.5, 3.5, 6, 6), -90 * 16, 200 * 16);
  p.drawLine(QPointF(15.5, 12.5), QPointF(18.5, 17.5));
}

void NavApps(QPainter& p, const QColor& c) {
  p.setPen(Stroke(c, 1.8));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(2, 3, 16, 13), 2, 2);
  p.drawLine(QPointF(2, 7), QPointF(18, 7));
  p.drawLine(QPointF(7, 19), QPointF(13, 19));
  p.drawLine(QPointF(10, 16), QPointF(10, 19));
}

void NavSetting(QPainter& p, const QColor& c) {
  p.setPen(Stroke(c, 1.8));
  p.setBrush(Qt::NoBrush);
  QPointF centre(10, 10);
  for (int i = 0; i < 8; ++i) {
    p.save();
    p.translate(centre);
    p.rotate(i * 45);
    p.drawLine(QPointF(0, -6.5), QPointF(0, -8.5));
    p.restore();
  }
  p.drawEllipse(centre, 5.5, 5.5);
  p.drawEllipse(centre, 2.2, 2.2);
}

void EmptyShelf(QPainter& p) {
  p.setPen(Stroke(QColor(0xC9, 0xD3, 0xE0), 2));
  p.setBrush(QColor(0xF4, 0xF6, 0xFA));
  p.drawRoundedRect(QRectF(22, 14, 76, 52), 6, 6);
  p.drawLine(QPointF(22, 30), QPointF(98, 30));
  p.setBrush(QColor(0xE1, 0xED, 0xFD));
  p.setPen(Stroke(QColor(0xB8, 0xD4, 0xF5), 1.5));
  p.drawRoundedRect(QRectF(34, 38, 16, 16), 3, 3);
  p.drawRoundedRect(QRectF(56, 38, 16, 16), 3, 3);
  p.setPen(QPen(QColor(0xB8, 0xD4, 0xF5), 1.5, Qt::DashLine));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(78, 38, 12, 16), 3, 3);
  p.setPen(Stroke(QColor(0xC9, 0xD3, 0xE0), 2));
  p.drawLine(QPointF(10, 72), QPointF(110, 72));
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  bool ok = true;
  ok &= SaveLogoSet(out, &Logo);
  ok &=
      SaveDrawing(out, "png/login_banner.png", 400, 150, [](QPainter& p) { Banner(p, 400, 150); });
  ok &= SaveNavIcon(out, "nav_users", &NavUsers);
  ok &= SaveNavIcon(out, "nav_apps", &NavApps);
  ok &= SaveNavIcon(out, "nav_setting", &NavSetting);
  ok &= SaveEyes(out, kGrey);
  ok &= SaveDrawing(out, "png/clear.png", 16, 16,
                    [](QPainter& p) { ClearMark(p, QColor(0xC9, 0xD3, 0xE0)); });
  ok &= SaveDrawing(out, "png/empty_box.png", 120, 80, [](QPainter& p) { EmptyShelf(p); });
  ok &= SaveDrawing(out, "png/menu.png", 16, 16, [](QPainter& p) { MenuMark(p, 1.6); });
  ok &= SaveDrawing(out, "png/info.png", 48, 48, [](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawEllipse(QRectF(4, 4, 40, 40));
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(24, 15), 2.6, 2.6);
    p.drawRoundedRect(QRectF(21.6, 20, 4.8, 15), 2, 2);
  });
  return ok ? 0 : 1;
}
