#pragma once

#include <QLineEdit>
#include <cstddef>
#include <functional>

namespace ui {

// A single-line entry field for scanned codes: letters turn to capitals, the text holds at most
// `byte_limit` bytes of the 8-bit code page however it is typed or pasted, and a Tab or the
// program moving the focus in selects the whole text so that the next scan replaces it.
class EntryField : public QLineEdit {
  Q_OBJECT
 public:
  EntryField(std::size_t byte_limit, QWidget* parent);

  // Sees every typed character before the field does; returning false discards it.
  void SetKeyFilter(std::function<bool(char)> filter) { key_filter_ = std::move(filter); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  std::function<bool(char)> key_filter_;
};

}  // namespace ui
