// Draws the image set the skins of both programs name (switches, check boxes, status icons,
// shadows, tile icons) into a folder: zelt-make-images OUT_DIR. Our own simple artwork.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <cstdio>
#include <functional>

#include "toolkit/images/drawing_file.h"

namespace {

using zelt::images::SaveDrawing;

const QColor kBlue(0x30, 0x8C, 0xF0);
const QColor kGreen(0x00, 0xA8, 0x70);
const QColor kRed(0xF6, 0x67, 0x67);
const QColor kGrey(0xC8, 0xC8, 0xC8);

void Switch(QPainter& p, bool on) {
  p.setPen(Qt::NoPen);
  p.setBrush(on ? kGreen : kGrey);
  p.drawRoundedRect(QRectF(1, 1, 34, 18), 9, 9);
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(on ? 18 : 3, 3, 14, 14));
}

void Copy(QPainter& p, const QColor& c) {
  p.setPen(QPen(c, 1.4));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(1, 4, 8, 9), 1.5, 1.5);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(5, 1, 8, 9), 1.5, 1.5);
}

void Shadow(QPainter& p, int size, int depth) {
  // Soft edge fading outwards; the middle stays clear (the window covers it).
  for (int i = 0; i < depth; ++i) {
    double t = double(i) / depth;
    int alpha = static_cast<int>(60 * t * t);
    p.setPen(QPen(QColor(0, 0, 0, alpha), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(i + 0.5, i + 0.5, size - 2 * i - 1, size - 2 * i - 1), depth - i,
                      depth - i);
  }
}

void AppTile(QPainter& p, int s) {
  QLinearGradient g(0, 0, 0, s);
  g.setColorAt(0, QColor(0x4A, 0xA3, 0xFF));
  g.setColorAt(1, QColor(0x1E, 0x6F, 0xD9));
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawRoundedRect(QRectF(1, 1, s - 2, s - 2), s / 6.0, s / 6.0);
  p.setBrush(Qt::white);
  QRectF win(s * 0.22, s * 0.28, s * 0.56, s * 0.44);
  p.drawRoundedRect(win, s / 24.0, s / 24.0);
  p.setBrush(QColor(0x1E, 0x6F, 0xD9));
  p.drawRect(QRectF(win.left() + s * 0.04, win.top() + s * 0.1, win.width() - s * 0.08,
                    win.height() - s * 0.14));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(s * 0.4, s * 0.74, s * 0.2, s * 0.06));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zelt-make-images OUT_DIR\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  QString out = QString::fromLocal8Bit(argv[1]);
  bool ok = true;
  ok &= SaveDrawing(out, "png/kg_open.png", 36, 20, [](QPainter& p) { Switch(p, true); });
  ok &= SaveDrawing(out, "png/kg_close.png", 36, 20, [](QPainter& p) { Switch(p, false); });
  ok &= SaveDrawing(out, "png/default_app.png", 48, 48, [](QPainter& p) { AppTile(p, 48); });
  ok &= SaveDrawing(out, "png/default_app_thumb.png", 24, 24, [](QPainter& p) { AppTile(p, 24); });
  ok &= SaveDrawing(out, "app_icon.png", 32, 32, [](QPainter& p) { AppTile(p, 32); });
  ok &= SaveDrawing(out, "checkbox.normal.png", 20, 20, [](QPainter& p) {
    p.setPen(QPen(QColor(0xB4, 0xB4, 0xB4), 1.2));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(2.5, 2.5, 15, 15), 2.5, 2.5);
  });
  ok &= SaveDrawing(out, "checkbox.selected.png", 20, 20, [](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawRoundedRect(QRectF(2, 2, 16, 16), 2.5, 2.5);
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(6, 10), QPointF(9, 13), QPointF(14, 7)}));
  });
  ok &= SaveDrawing(out, "bg_main_shadow.png", 80, 80, [](QPainter& p) { Shadow(p, 80, 30); });
  ok &= SaveDrawing(out, "login_shadow.png", 60, 60, [](QPainter& p) { Shadow(p, 60, 20); });
  ok &= SaveDrawing(out, "png/copy_normal.png", 14, 14,
                    [](QPainter& p) { Copy(p, QColor(0x86, 0x86, 0x86)); });
  ok &= SaveDrawing(out, "png/copy_hover.png", 14, 14, [](QPainter& p) { Copy(p, kBlue); });
  ok &= SaveDrawing(out, "png/copy_click.png", 14, 14,
                    [](QPainter& p) { Copy(p, QColor(0x1E, 0x5F, 0xB8)); });
  ok &= SaveDrawing(out, "png/del_normal.png", 30, 30, [](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xF2, 0xF2, 0xF2));
    p.drawEllipse(QRectF(3, 3, 24, 24));
    p.setPen(QPen(kRed, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(10, 15), QPointF(20, 15));
  });
  ok &= SaveDrawing(out, "png/err.png", 48, 48, [](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(kRed);
    p.drawEllipse(QRectF(2, 2, 44, 44));
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(16, 16), QPointF(32, 32));
    p.drawLine(QPointF(32, 16), QPointF(16, 32));
  });
  ok &= SaveDrawing(out, "png/succ.png", 48, 48, [](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawEllipse(QRectF(2, 2, 44, 44));
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(14, 24), QPointF(21, 31), QPointF(34, 17)}));
  });
  ok &= SaveDrawing(out, "png/show_link.png", 52, 40, [](QPainter& p) {
    p.setPen(QPen(kBlue, 2.5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(4, 12, 18, 16), 3, 3);
    p.drawRoundedRect(QRectF(30, 12, 18, 16), 3, 3);
    p.setPen(QPen(kBlue, 2.5, Qt::DashLine, Qt::RoundCap));
    p.drawLine(QPointF(22, 20), QPointF(30, 20));
  });
  ok &= SaveDrawing(out, "png/tunnel.png", 36, 36, [](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE8, 0xF2, 0xFE));
    p.drawRoundedRect(QRectF(0, 0, 36, 36), 8, 8);
    QPainterPath arch;
    arch.moveTo(8, 28);
    arch.lineTo(8, 18);
    arch.arcTo(QRectF(8, 8, 20, 20), 180, -180);
    arch.lineTo(28, 28);
    p.setPen(QPen(kBlue, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(arch);
    p.drawLine(QPointF(5, 28), QPointF(31, 28));
  });
  // A spinner strip for animated buttons: 8 frames of 24 x 24, one pixel apart.
  ok &= SaveDrawing(out, "png/loading_frames.png", 8 * 25 - 1, 24, [](QPainter& p) {
    for (int f = 0; f < 8; ++f) {
      double cx = f * 25 + 12, cy = 12;
      for (int k = 0; k < 8; ++k) {
        double a = (k + f) * M_PI / 4;
        int alpha = 40 + k * 27;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x30, 0x8C, 0xF0, alpha));
        p.drawEllipse(QPointF(cx + 8 * std::cos(a), cy + 8 * std::sin(a)), 2.2, 2.2);
      }
    }
  });
  return ok ? 0 : 1;
}
