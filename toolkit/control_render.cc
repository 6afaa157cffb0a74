// Drawing: colours, frames and image descriptions (file, source, dest, nine-part corner, fade,
// hole) painted through QPainter, with the loaded images cached.

#include <QDateTime>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>
#include <algorithm>

#include "toolkit/ui_internal.h"

namespace DuiLib {

// ---------------------------------------------------------------------------------------------
// Drawing

QPixmap LoadPixmap(const CDuiString& path) {
  // Keyed by the file's time too: a file replaced meanwhile (an application icon fetched
  // anew) is read again instead of showing the old picture.
  struct Entry {
    QDateTime modified;
    QPixmap pixmap;
  };
  static QHash<QString, Entry> cache;
  QString key = Q(path);
  QDateTime modified = QFileInfo(key).lastModified();
  auto it = cache.find(key);
  if (it != cache.end() && it->modified == modified) return it->pixmap;
  QPixmap pm(key);
  cache.insert(key, Entry{modified, pm});
  return pm;
}

void CRenderEngine::DrawColor(QPainter& p, const QRect& rc, DWORD argb) {
  if ((argb >> 24) == 0) return;
  p.fillRect(rc, ToQColor(argb));
}

void CRenderEngine::DrawRect(QPainter& p, const QRect& rc, int size, DWORD argb) {
  if (size <= 0 || (argb >> 24) == 0) return;
  QPen pen(ToQColor(argb));
  pen.setWidth(size);
  pen.setJoinStyle(Qt::MiterJoin);
  p.save();
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  qreal h = size / 2.0;
  p.drawRect(QRectF(rc).adjusted(h, h, -h, -h));
  p.restore();
}

static void DrawNinePart(QPainter& p, const QPixmap& img, QRect src, QRect dst, RECT c) {
  if (c.left == 0 && c.top == 0 && c.right == 0 && c.bottom == 0) {
    p.drawPixmap(dst, img, src);
    return;
  }
  int sx[4] = {src.left(), src.left() + c.left, src.right() + 1 - c.right, src.right() + 1};
  int sy[4] = {src.top(), src.top() + c.top, src.bottom() + 1 - c.bottom, src.bottom() + 1};
  int dx[4] = {dst.left(), dst.left() + c.left, dst.right() + 1 - c.right, dst.right() + 1};
  int dy[4] = {dst.top(), dst.top() + c.top, dst.bottom() + 1 - c.bottom, dst.bottom() + 1};
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) {
      QRect s(QPoint(sx[k], sy[r]), QPoint(sx[k + 1] - 1, sy[r + 1] - 1));
      QRect d(QPoint(dx[k], dy[r]), QPoint(dx[k + 1] - 1, dy[r + 1] - 1));
      if (s.isValid() && d.isValid()) p.drawPixmap(d, img, s);
    }
  }
}

bool CRenderEngine::DrawImageString(QPainter& p, CPaintManagerUI* pm, const QRect& rc,
                                    LPCTSTR desc) {
  if (!desc || !*desc) return false;
  CDuiString text(desc), file;
  RECT source{}, dest{}, corner{};
  bool hasSource = false, hasDest = false;
  int fade = 255;
  if (text.find(L'=') == std::wstring::npos) {
    file = text;
  } else {
    for (auto& [k, v] : ParseQuotedPairs(text)) {
      if (k == L"file" || k == L"res")
        file = v;
      else if (k == L"source")
        source = ParseRect(v.c_str()), hasSource = true;
      else if (k == L"dest")
        dest = ParseRect(v.c_str()), hasDest = true;
      else if (k == L"corner")
        corner = ParseRect(v.c_str());
      else if (k == L"fade")
        fade = ParseInt(v.c_str());
    }
  }
  if (file.empty()) return false;
  CDuiString path =
      CPaintManagerUI::FindResourceFile(file.c_str(), pm ? pm->GetSkinDir().c_str() : nullptr);
  if (path.empty()) return false;
  QPixmap img = LoadPixmap(path);
  if (img.isNull()) return false;
  QRect src = hasSource ? ToQRect(source) : img.rect();
  src = src.intersected(img.rect());
  QRect dst = hasDest ? ToQRect(dest).translated(rc.topLeft()) : rc;
  if (!src.isValid() || !dst.isValid()) return false;
  p.save();
  // Icons are often drawn smaller than their file (a 64-pixel application icon in a tile).
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  if (fade < 255) p.setOpacity(std::max(0, fade) / 255.0);
  DrawNinePart(p, img, src, dst, corner);
  p.restore();
  return true;
}

}  // namespace DuiLib
