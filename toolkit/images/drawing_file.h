// The image makers' shared drawing, for the toolkit and both programs: writing a picture drawn
// by code to a PNG file (a transparent canvas, an antialiased painter handed to the drawing, the
// folders made as needed) and the marks the programs draw alike (the round pen, the logo files
// and the logo's square, the navigation icons' two states, the password eye, the clear and
// menu marks). Build-time tools only; one
// thread.
#pragma once

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QString>
#include <cstdio>
#include <functional>

namespace zelt::images {

inline bool SaveDrawing(const QString& dir, const QString& name, int w, int h,
                        const std::function<void(QPainter&)>& draw) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
  }
  QString path = dir + QLatin1Char('/') + name;
  QDir().mkpath(QFileInfo(path).absolutePath());
  if (!img.save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

// The logo files every program's skins name: "png/logo.png" (48), "png/logo_small.png" (28)
// and "png/logo_white.png" (64, for a dark ground); `logo` draws the mark at a size.
inline bool SaveLogoSet(const QString& dir,
                        const std::function<void(QPainter&, double size, bool on_dark)>& logo) {
  bool ok = true;
  ok &= SaveDrawing(dir, "png/logo.png", 48, 48, [&](QPainter& p) { logo(p, 48, false); });
  ok &= SaveDrawing(dir, "png/logo_small.png", 28, 28, [&](QPainter& p) { logo(p, 28, false); });
  ok &= SaveDrawing(dir, "png/logo_white.png", 64, 64, [&](QPainter& p) { logo(p, 64, true); });
  return ok;
}

// A 20 x 20 navigation icon in its two states: "png/<name>.png" grey, "png/<name>_on.png" in
// the selection blue; `draw` draws it in a colour.
inline bool SaveNavIcon(const QString& dir, const QString& name,
                        const std::function<void(QPainter&, const QColor&)>& draw) {
  const QColor grey(0x8A, 0x94, 0xA6), blue(0x30, 0x8C, 0xF0);
  bool ok = SaveDrawing(dir, "png/" + name + ".png", 20, 20, [&](QPainter& p) { draw(p, grey); });
  ok &= SaveDrawing(dir, "png/" + name + "_on.png", 20, 20, [&](QPainter& p) { draw(p, blue); });
  return ok;
}

// A solid pen with round ends and corners.
inline QPen Stroke(const QColor& c, double width) {
  return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The rounded blue square behind a program's logo of size s (the mark goes on top).
inline void LogoSquare(QPainter& p, double s) {
  QLinearGradient g(0, 0, s, s);
  g.setColorAt(0, QColor(0x4A, 0xA3, 0xFF));
  g.setColorAt(1, QColor(0x1E, 0x5F, 0xD0));
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.22, s * 0.22);
}

// The 16 x 16 password eye, struck through when closed.
inline void Eye(QPainter& p, const QColor& c, bool open) {
  p.setPen(Stroke(c, 1.4));
  p.setBrush(Qt::NoBrush);
  QPainterPath lid;
  lid.moveTo(1.5, 8);
  lid.quadTo(8, 1.5, 14.5, 8);
  lid.quadTo(8, 14.5, 1.5, 8);
  p.drawPath(lid);
  p.drawEllipse(QPointF(8, 8), 2.2, 2.2);
  if (!open) p.drawLine(QPointF(2.5, 13.5), QPointF(13.5, 2.5));
}

// The password eye's two files, "png/eye_open.png" and "png/eye_close.png", in `c`.
inline bool SaveEyes(const QString& dir, const QColor& c) {
  bool ok = SaveDrawing(dir, "png/eye_open.png", 16, 16, [&](QPainter& p) { Eye(p, c, true); });
  ok &= SaveDrawing(dir, "png/eye_close.png", 16, 16, [&](QPainter& p) { Eye(p, c, false); });
  return ok;
}

// The 16 x 16 clear mark of an edit: a white cross on a round `fill`.
inline void ClearMark(QPainter& p, const QColor& fill) {
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawEllipse(QRectF(1, 1, 14, 14));
  p.setPen(Stroke(Qt::white, 1.6));
  p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
  p.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
}

// The 16 x 16 menu mark: three bars of `width`.
inline void MenuMark(QPainter& p, double width) {
  p.setPen(Stroke(QColor(0x5A, 0x66, 0x7A), width));
  for (double y : {4.0, 8.0, 12.0}) p.drawLine(QPointF(2, y), QPointF(14, y));
}

}  // namespace zelt::images
