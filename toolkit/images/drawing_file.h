// Writing a picture drawn by code to a PNG file, for the image makers of the toolkit and the
// programs: a transparent canvas, an antialiased painter handed to the drawing, the folders made
// as needed. Build-time tools only; one thread.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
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

}  // namespace zelt::images
