#pragma once

#include <QRect>
#include <utility>

class QColor;
class QComboBox;
class QFont;
class QGroupBox;
class QLabel;
class QPixmap;
class QPlainTextEdit;
class QWidget;

namespace ui {

// The building blocks of the fixed operator form: each control made with its object name (the
// form's own, as the factory knows it) and its place in 96-dpi pixels inside its parent.

template <typename Widget, typename... Args>
Widget* Make(QWidget* parent, const char* name, QRect geometry, Args&&... args) {
  auto* widget = new Widget(std::forward<Args>(args)..., parent);
  widget->setObjectName(name);
  widget->setGeometry(geometry);
  return widget;
}

QGroupBox* MakeGroupBox(QWidget* parent, const char* name, const char* caption, QRect geometry,
                        const QFont& caption_font);
QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, QRect geometry,
                  const QFont& font);
// A picture at the top left of its label.
QLabel* MakePicture(QWidget* parent, const char* name, QRect geometry, const QPixmap& picture);
// A read-only text box that wraps at its width.
QPlainTextEdit* MakeMemo(QWidget* parent, const char* name, QRect geometry, const QFont& font);
// A drop-down list whose items are 16 pixels high, whatever the style would make of them.
QComboBox* MakeDropDownList(QWidget* parent, const char* name, QRect geometry);
void SetTextColor(QWidget* widget, const QColor& color);

}  // namespace ui
