#include "ui/fonts.h"

#include <QStringList>

namespace ui {

namespace {

QFont BoldFont(const QStringList& families, int pixel_height, bool fixed_pitch) {
  QFont font;
  font.setFamilies(families);
  font.setPixelSize(pixel_height);
  font.setBold(true);
  font.setFixedPitch(fixed_pitch);
  font.setStyleHint(fixed_pitch ? QFont::TypeWriter : QFont::AnyStyle);
  return font;
}

// Like SimSun and MingLiU, this face draws Latin letters at half the width of a Chinese
// character, so texts keep the widths the layout was made for.
const QString kCjkMono = QStringLiteral("Noto Sans Mono CJK SC");
const QString kCjkSans = QStringLiteral("Noto Sans CJK SC");

}  // namespace

QFont MingLiU(int pixel_height, bool fixed_pitch) {
  return BoldFont({"MingLiU", kCjkMono, kCjkSans}, pixel_height, fixed_pitch);
}

QFont PMingLiU(int pixel_height) {
  return BoldFont({"PMingLiU", kCjkMono, kCjkSans}, pixel_height, false);
}

QFont SongTi(int pixel_height, bool fixed_pitch) {
  return BoldFont({"SimSun", QString::fromUtf8("宋体"), kCjkMono, kCjkSans}, pixel_height,
                  fixed_pitch);
}

QFont MsSansSerif(int pixel_height) {
  return BoldFont({"MS Sans Serif", "DejaVu Sans Mono", kCjkMono}, pixel_height, true);
}

}  // namespace ui
