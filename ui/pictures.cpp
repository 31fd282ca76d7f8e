/*
 * Draws two lamp pictures and a logo in code with QPainter. Each starts from a cleared pixmap and
 * is painted back to front, so a later shape covers an earlier one. The pen and brush set before a
 * shape stay in force until they are replaced.
 */
#include "ui/pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <cmath>

#include "ui/fonts.h"

namespace ui {

namespace {

QPixmap TransparentPixmap(int size) {
  QPixmap pixmap(size, size);
  // A new pixmap's pixels are undefined until filled; the transparent fill also lets the
  // background show around the shapes.
  pixmap.fill(Qt::transparent);
  return pixmap;
}

}  // namespace

QPixmap LampOnPicture() {
  QPixmap pixmap = TransparentPixmap(32);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(255, 200, 0), 2));
  // Eight rays, 45 degrees apart, run from radius 11 to 15 around (16, 16): ray 0 goes from (27,
  // 16) to (31, 16).
  for (int ray = 0; ray < 8; ++ray) {
    const double angle = ray * M_PI / 4;
    painter.drawLine(QPointF(16 + 11 * std::cos(angle), 16 + 11 * std::sin(angle)),
                     QPointF(16 + 15 * std::cos(angle), 16 + 15 * std::sin(angle)));
  }
  // The gradient's centre lies up and left of the disc's, which makes the highlight look
  // off-centre; past radius 10 the end colour simply continues.
  QRadialGradient glow(QPointF(13, 13), 10);
  glow.setColorAt(0, QColor(255, 220, 200));
  glow.setColorAt(1, QColor(230, 0, 0));
  painter.setPen(QPen(QColor(140, 0, 0), 1));
  painter.setBrush(glow);
  painter.drawEllipse(QPointF(16, 16), 9, 9);
  return pixmap;
}

QPixmap LampOffPicture() {
  QPixmap pixmap = TransparentPixmap(32);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QRadialGradient shade(QPointF(13, 13), 12);
  shade.setColorAt(0, QColor(110, 110, 110));
  shade.setColorAt(1, QColor(30, 30, 30));
  painter.setPen(QPen(Qt::white, 2));
  painter.setBrush(shade);
  painter.drawEllipse(QPointF(16, 16), 12, 12);
  return pixmap;
}

QPixmap LogoPicture() {
  QPixmap pixmap = TransparentPixmap(250);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient band(0, 0, 209, 0);
  band.setColorAt(0, QColor(40, 40, 160));
  band.setColorAt(1, QColor(120, 90, 230));
  painter.setPen(Qt::NoPen);
  painter.setBrush(band);
  painter.drawRoundedRect(QRectF(2, 2, 205, 61), 10, 10);
  // Text is drawn with the pen, so NoPen has to be replaced before drawText.
  painter.setPen(Qt::white);
  painter.setFont(SongTi(34));
  painter.drawText(QRectF(2, 2, 205, 61), Qt::AlignCenter, "QR-MX770");
  painter.setBrush(QColor(40, 40, 160));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QRectF(25, 75, 200, 160));
  painter.setPen(Qt::white);
  painter.setFont(SongTi(72));
  painter.drawText(QRectF(25, 75, 200, 160), Qt::AlignCenter, "QR");
  return pixmap;
}

}  // namespace ui
