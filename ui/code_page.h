#pragma once

#include <QString>
#include <string>

namespace ui {

// The tool's texts are byte strings in the system's 8-bit code page 936 (GBK); the window
// converts at its edge. Characters that the code page cannot hold become '?'.
std::string ToCodePage(const QString& text);
QString FromCodePage(const std::string& bytes);

}  // namespace ui
