// Draws the client's own artwork (logo, banner, navigation and scene icons, password eye,
// empty-state picture, message-box icons) into a folder: zelt-make-client-images OUT_DIR.
// The toolkit's shared images (switches, check boxes, copy, shadows) come from toolkit/images.

#include <QFont>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdio>
#include <functional>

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
const QColor kGrey(0x8A, 0x94, 0xA6);
const QColor kOrange(0xF5, 0x9E, 0x2B);
const QColor kGreen(0x00, 0xA8, 0x70);

// The product mark: a cloud with a boat hull under it, in a rounded square.
void Logo(QPainter& p, double s, bool on_dark) {
  if (!on_dark) LogoSquare(p, s);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  QPainterPath cloud;
  cloud.addEllipse(QRectF(s * 0.18, s * 0.30, s * 0.30, s * 0.26));
  cloud.addEllipse(QRectF(s * 0.34, s * 0.18, s * 0.34, s * 0.34));
  cloud.addEllipse(QRectF(s * 0.56, s * 0.32, s * 0.26, s * 0.24));
  cloud.addRoundedRect(QRectF(s * 0.22, s * 0.40, s * 0.56, s * 0.16), s * 0.06, s * 0.06);
  p.drawPath(cloud.simplified());
  QPainterPath hull;
  hull.moveTo(s * 0.16, s * 0.64);
  hull.lineTo(s * 0.84, s * 0.64);
  hull.lineTo(s * 0.72, s * 0.80);
  hull.lineTo(s * 0.28, s * 0.80);
  hull.closeSubpath();
  p.drawPath(hull);
}

void Banner(QPainter& p, int w, int h) {
  QLinearGradient g(0, 0, w, h);
  g.setColorAt(0, QColor(0x3A, 0x9B, 0xFF));
  g.setColorAt(1, QColor(0x1B, 0x57, 0xC8));
  p.fillRect(QRect(0, 0, w, h), g);
  // Soft circles for depth.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 22));
  p.drawEllipse(QPointF(w * 0.85, h * 0.1), h * 0.9, h * 0.9);
  p.drawEllipse(QPointF(w * 0.05, h * 1.1), h * 0.7, h * 0.7);
  // A dotted route between two nodes: the tunnel.
  p.setPen(QPen(QColor(255, 255, 255, 120), 2, Qt::DashLine, Qt::RoundCap));
  p.drawLine(QPointF(w * 0.18, h * 0.78), QPointF(w * 0.82, h * 0.78));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 200));
  p.drawEllipse(QPointF(w * 0.18, h * 0.78), 5, 5);
  p.drawEllipse(QPointF(w * 0.82, h * 0.78), 5, 5);
}

void Monitor(QPainter& p, QRectF r, const QColor& c, double pen) {
  p.setPen(Stroke(c, pen));
  p.setBrush(Qt::NoBrush);
  QRectF screen(r.left(), r.top(), r.width(), r.height() * 0.7);
  p.drawRoundedRect(screen, pen, pen);
  p.drawLine(QPointF(r.center().x(), screen.bottom()), QPointF(r.center().x(), r.bottom() - pen));
  p.drawLine(QPointF(r.left() + r.width() * 0.28, r.bottom() - pen / 2),
             QPointF(r.right() - r.width() * 0.28, r.bottom() - pen / 2));
}

void NavTunnel(QPainter& p, const QColor& c) {
  p.setPen(Stroke(c, 1.8));
  p.setBrush(Qt::NoBrush);
  QPainterPath arch;
  arch.moveTo(3, 17);
  arch.lineTo(3, 10);
  arch.arcTo(QRectF(3, 3, 14, 14), 180, -180);
  arch.lineTo(17, 17);
  p.drawPath(arch);
  p.drawLine(QPointF(1, 17), QPointF(19, 17));
  p.drawLine(QPointF(7, 17), QPointF(7, 12));
  p.drawLine(QPointF(13, 17), QPointF(13, 12));
}

void NavScene(QPainter& p, const QColor& c) {
  p.setPen(Stroke(c, 1.8));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(2, 2, 7, 7), 1.5, 1.5);
  p.drawRoundedRect(QRectF(11, 2, 7, 7), 1.5, 1.5);
  p.drawRoundedRect(QRectF(2, 11, 7, 7), 1.5, 1.5);
  p.drawRoundedRect(QRectF(11, 11, 7, 7), 1.5, 1.5);
}

void NavApps(QPainter& p, const QColor& c) { Monitor(p, QRectF(2, 3, 16, 15), c, 1.8); }

void Scene(QPainter& p, int kind) {
  const QColor colors[] = {kBlue, QColor(0x2E, 0x3A, 0x4E), QColor(0xC8, 0x3A, 0x2E),
                           QColor(0x00, 0x75, 0x8F)};
  QColor c = colors[kind];
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawRoundedRect(QRectF(0, 0, 40, 40), 9, 9);
  QColor w(Qt::white);
  if (kind == 0) {
    Monitor(p, QRectF(9, 10, 22, 20), w, 2.2);
  } else if (kind == 1) {
    p.setPen(Stroke(w, 2.4));
    p.drawPolyline(QPolygonF({QPointF(11, 14), QPointF(17, 20), QPointF(11, 26)}));
    p.drawLine(QPointF(20, 27), QPointF(29, 27));
  } else {
    // A database: stacked discs.
    p.setPen(QPen(w, 2.2));
    p.setBrush(Qt::NoBrush);
    QRectF top(11, 9, 18, 7);
    p.drawEllipse(top);
    p.drawLine(QPointF(11, 12.5), QPointF(11, 27.5));
    p.drawLine(QPointF(29, 12.5), QPointF(29, 27.5));
    p.drawArc(QRectF(11, 17, 18, 7), 180 * 16, 180 * 16);
    p.drawArc(QRectF(11, 24, 18, 7), 180 * 16, 180 * 16);
    if (kind == 3) {
      p.setBrush(w);
      p.setPen(Qt::NoPen);
      p.drawEllipse(QPointF(31, 31), 3, 3);
    }
  }
}

void EmptyBox(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xE9, 0xEE, 0xF5));
  p.drawEllipse(QRectF(8, 62, 104, 14));
  QPainterPath box;
  box.moveTo(22, 30);
  box.lineTo(98, 30);
  box.lineTo(98, 66);
  box.lineTo(22, 66);
  box.closeSubpath();
  p.setBrush(QColor(0xD5, 0xDE, 0xEA));
  p.drawPath(box);
  p.setBrush(QColor(0xC2, 0xCD, 0xDC));
  QPainterPath lid;
  lid.moveTo(22, 30);
  lid.lineTo(36, 14);
  lid.lineTo(84, 14);
  lid.lineTo(98, 30);
  lid.closeSubpath();
  p.drawPath(lid);
  p.setBrush(QColor(0xF4, 0xF7, 0xFB));
  p.drawRoundedRect(QRectF(46, 40, 28, 8), 4, 4);
}

void RoundIcon(QPainter& p, const QColor& c, const std::function<void(QPainter&)>& mark) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawEllipse(QRectF(2, 2, 44, 44));
  mark(p);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zelt-make-client-images OUT_DIR\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  QString out = QString::fromLocal8Bit(argv[1]);
  bool ok = true;
  ok &= SaveLogoSet(out, &Logo);
  ok &=
      SaveDrawing(out, "png/login_banner.png", 400, 150, [](QPainter& p) { Banner(p, 400, 150); });
  ok &= SaveNavIcon(out, "nav_tunnel", &NavTunnel);
  ok &= SaveNavIcon(out, "nav_scene", &NavScene);
  ok &= SaveNavIcon(out, "nav_apps", &NavApps);
  const char* scenes[] = {"png/scene_rdp.png", "png/scene_ssh.png", "png/scene_sqlserver.png",
                          "png/scene_mysql.png"};
  for (int k = 0; k < 4; ++k)
    ok &= SaveDrawing(out, scenes[k], 40, 40, [k](QPainter& p) { Scene(p, k); });
  ok &= SaveEyes(out, kGrey);
  ok &= SaveDrawing(out, "png/clear.png", 16, 16,
                    [](QPainter& p) { ClearMark(p, QColor(0xC9, 0xCF, 0xD8)); });
  ok &= SaveDrawing(out, "png/empty_box.png", 120, 80, [](QPainter& p) { EmptyBox(p); });
  ok &= SaveDrawing(out, "png/menu.png", 16, 16, [](QPainter& p) { MenuMark(p, 1.8); });
  ok &= SaveDrawing(out, "png/info.png", 48, 48, [](QPainter& p) {
    RoundIcon(p, kBlue, [](QPainter& q) {
      q.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
      q.drawLine(QPointF(24, 21), QPointF(24, 34));
      q.drawPoint(QPointF(24, 14));
    });
  });
  ok &= SaveDrawing(out, "png/question.png", 48, 48, [](QPainter& p) {
    RoundIcon(p, kOrange, [](QPainter& q) {
      QFont f = q.font();
      f.setPixelSize(28);
      f.setBold(true);
      q.setFont(f);
      q.setPen(Qt::white);
      q.drawText(QRectF(0, 0, 48, 48), Qt::AlignCenter, QStringLiteral("?"));
    });
  });
  ok &= SaveDrawing(out, "png/restart.png", 48, 48, [](QPainter& p) {
    RoundIcon(p, kGreen, [](QPainter& q) {
      q.setPen(QPen(Qt::white, 3.4, Qt::SolidLine, Qt::RoundCap));
      q.setBrush(Qt::NoBrush);
      q.drawArc(QRectF(13, 13, 22, 22), 60 * 16, 280 * 16);
      q.setPen(Qt::NoPen);
      q.setBrush(Qt::white);
      q.drawPolygon(QPolygonF({QPointF(28, 9), QPointF(36, 14), QPointF(28, 19)}));
    });
  });
  return ok ? 0 : 1;
}
