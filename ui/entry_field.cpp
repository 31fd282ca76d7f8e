#include "ui/entry_field.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QValidator>
#include <optional>

#include "ui/code_page.h"

namespace ui {

namespace {

std::size_t ByteLength(const QString& text) {
  return ToCodePage(text).size();
}

// Turns letters to capitals and cuts what was just typed or pasted so that the text fits the
// byte limit, keeping the start of the insertion. QLineEdit's own length limit counts UTF-16
// units, not code-page bytes, hence this validator. The insertion ends at the cursor, and the
// text before it fitted, so cutting before the cursor only ever removes inserted characters.
class ScanValidator : public QValidator {
 public:
  ScanValidator(std::size_t byte_limit, QObject* parent)
      : QValidator(parent), byte_limit_(byte_limit) {}

  State validate(QString& input, int& pos) const override {
    input = input.toUpper();
    while (ByteLength(input) > byte_limit_ && pos > 0) {
      input.remove(pos - 1, 1);
      --pos;
    }
    return ByteLength(input) > byte_limit_ ? Invalid : Acceptable;
  }

 private:
  std::size_t byte_limit_;
};

}  // namespace

EntryField::EntryField(std::size_t byte_limit, QWidget* parent) : QLineEdit(parent) {
  setValidator(new ScanValidator(byte_limit, this));
  setMaxLength(static_cast<int>(byte_limit));
}

namespace {

// The character a key press types, as the key filter sees it: Ctrl with a letter types the
// matching control character (Ctrl+V is 22), whatever text the platform reports for it.
std::optional<char> TypedCharacter(const QKeyEvent& event) {
  if ((event.modifiers() & Qt::ControlModifier) && event.key() >= Qt::Key_A &&
      event.key() <= Qt::Key_Z) {
    return static_cast<char>(event.key() - Qt::Key_A + 1);
  }
  const QString text = event.text();
  if (text.size() != 1 || event.key() == Qt::Key_Delete) {
    return std::nullopt;  // arrows, Home, End, Delete and the like are not filtered
  }
  const char16_t code = text.at(0).unicode();
  return code < 0x80 ? static_cast<char>(code) : '\x7f';
}

}  // namespace

void EntryField::keyPressEvent(QKeyEvent* event) {
  const std::optional<char> typed = TypedCharacter(*event);
  if (key_filter_ && typed && !key_filter_(*typed)) {
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

// A Tab or Backtab, or the program moving the focus, selects the whole text so that the next
// scan replaces it. A click, a closing right-click menu (its Paste, Cut and Delete act at the
// caret) and the window coming back to the front leave the caret and a half-typed code alone.
void EntryField::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  const Qt::FocusReason reason = event->reason();
  if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
      reason == Qt::OtherFocusReason) {
    selectAll();
  }
}

}  // namespace ui
