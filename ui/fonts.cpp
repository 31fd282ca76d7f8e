#include "ui/fonts.h"

#include <QFontInfo>
#include <QStringList>

namespace ui {

namespace {

// Where the Windows faces are missing (on Linux), WenQuanYi Micro Hei stands in: it was made
// for screens, and its line spacing is about that of MingLiU and SimSun, so captions, labels
// and the status word keep within the places the layout gives them (faces with taller line
// spacing, such as Noto Sans CJK, push captions under the controls below them). Its Mono
// variant draws Latin letters at half the width of a Chinese character, as SimSun and MingLiU
// do, so texts keep the widths the layout was made for. Noto Sans CJK is the last resort.
const QString kCjkMono = QStringLiteral("WenQuanYi Micro Hei Mono");
const QString kCjkSans = QStringLiteral("WenQuanYi Micro Hei");
const QString kLastResort = QStringLiteral("Noto Sans CJK SC");

// A character height of the Windows faces is the em of their ideographs less a blank of about
// an eighth; a stand-in's ideographs fill its whole em and reach below the baseline, so it is
// asked for an eighth less to keep within the same lines.
int StandInPixelHeight(int pixel_height) {
  return pixel_height * 7 / 8;
}

QFont BoldFont(const QStringList& windows_faces, const QStringList& stand_ins, int pixel_height,
               bool fixed_pitch) {
  QFont font;
  font.setFamilies(windows_faces + stand_ins);
  font.setPixelSize(pixel_height);
  font.setBold(true);
  font.setFixedPitch(fixed_pitch);
  font.setStyleHint(fixed_pitch ? QFont::TypeWriter : QFont::AnyStyle);
  if (!windows_faces.contains(QFontInfo(font).family(), Qt::CaseInsensitive)) {
    font.setPixelSize(StandInPixelHeight(pixel_height));
  }
  return font;
}

}  // namespace

QFont MingLiU(int pixel_height, bool fixed_pitch) {
  return BoldFont({"MingLiU"}, {kCjkMono, kLastResort}, pixel_height, fixed_pitch);
}

QFont PMingLiU(int pixel_height) {
  return BoldFont({"PMingLiU"}, {kCjkSans, kLastResort}, pixel_height, false);
}

QFont SongTi(int pixel_height, bool fixed_pitch) {
  return BoldFont({"SimSun", QString::fromUtf8("宋体")}, {kCjkMono, kLastResort}, pixel_height,
                  fixed_pitch);
}

QFont MsSansSerif(int pixel_height) {
  return BoldFont({"MS Sans Serif"}, {"DejaVu Sans Mono", kCjkMono}, pixel_height, true);
}

}  // namespace ui
