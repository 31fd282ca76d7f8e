/*
 * Builds the form's standard controls. Each maker hands name and place to Make, then sets what its
 * kind needs, such as font, picture or wrapping. Controls belong to the parent they are given, as
 * Qt deletes children with it, so callers never delete the returned pointers.
 */
#include "ui/form_controls.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStyledItemDelegate>

namespace ui {

namespace {

// Drop-down items of the list's own height, whatever the style would make of them.
class FixedHeightItems : public QStyledItemDelegate {
 public:
  FixedHeightItems(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The style still measures the width, so long items keep their room; only its height is
    // overruled.
    return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
  }

 private:
  int height_;
};

}  // namespace

QGroupBox* MakeGroupBox(QWidget* parent, const char* name, const char* caption, QRect geometry,
                        const QFont& caption_font) {
  auto* box = Make<QGroupBox>(parent, name, geometry, QString::fromUtf8(caption));
  box->setFont(caption_font);
  // Filled with the palette's Window colour, which the box inherits from the form unless it is
  // given its own.
  box->setAutoFillBackground(true);
  return box;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, QRect geometry,
                  const QFont& font) {
  auto* label = Make<QLabel>(parent, name, geometry, QString::fromUtf8(text));
  label->setFont(font);
  return label;
}

QLabel* MakePicture(QWidget* parent, const char* name, QRect geometry, const QPixmap& picture) {
  auto* label = Make<QLabel>(parent, name, geometry);
  label->setPixmap(picture);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

QPlainTextEdit* MakeMemo(QWidget* parent, const char* name, QRect geometry, const QFont& font) {
  auto* memo = Make<QPlainTextEdit>(parent, name, geometry);
  memo->setFont(font);
  memo->setReadOnly(true);
  memo->setUndoRedoEnabled(false);
  memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Paints its own frame area, so new text repaints the text box alone, not its group box too.
  memo->setAutoFillBackground(true);
  return memo;
}

QComboBox* MakeDropDownList(QWidget* parent, const char* name, QRect geometry) {
  auto* list = Make<QComboBox>(parent, name, geometry);
  // A combo box does not take ownership of its delegate, so the list is made its parent and
  // deletes it.
  list->setItemDelegate(new FixedHeightItems(16, list));
  return list;
}

void SetTextColor(QWidget* widget, const QColor& color) {
  // Works on a copy of the current palette, so other colours stay. Labels draw with WindowText and
  // text boxes with Text, so setting both serves either kind.
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

}  // namespace ui
