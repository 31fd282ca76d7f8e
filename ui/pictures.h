#pragma once

#include <QPixmap>

namespace ui {

// The window's pictures, drawn by the program so that it ships no image files: the lit and the
// dark port lamp (32 x 32) and the logo (250 x 250), which is also the program's icon.
QPixmap LampOnPicture();
QPixmap LampOffPicture();
QPixmap LogoPicture();

}  // namespace ui
