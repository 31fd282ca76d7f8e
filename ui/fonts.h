#pragma once

#include <QFont>

namespace ui {

// The window's bold fonts at a character height in pixels. Each names the face the operators'
// PCs have first, then installed faces that hold the Chinese captions where it is missing.
QFont MingLiU(int pixel_height, bool fixed_pitch);
QFont PMingLiU(int pixel_height);
QFont SongTi(int pixel_height, bool fixed_pitch = false);
QFont MsSansSerif(int pixel_height);

}  // namespace ui
