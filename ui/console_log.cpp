#include "ui/console_log.h"

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTimer>

#include "ui/code_page.h"

namespace ui {

ConsoleLog::ConsoleLog(QPlainTextEdit* box) : QObject(box), box_(box), refresh_(new QTimer(this)) {
  refresh_->setSingleShot(true);
  connect(refresh_, &QTimer::timeout, this, &ConsoleLog::Flush);
  connect(box_, &QPlainTextEdit::textChanged, this, &ConsoleLog::KeepEndInView);
}

// The text goes into the box after the chunk has been handled, so the engine's reply never
// waits for the box to lay out and paint a long log. A chunk after a quiet spell shows at once;
// while the device floods the line, the box takes in everything that came since its last refresh
// at most every kRefresh, instead of laying out and painting for every chunk.
void ConsoleLog::AppendConsoleLog(const std::string& text) {
  pending_ += DisplayText(text);
  if (flush_posted_ || refresh_->isActive()) {
    return;
  }
  const qint64 since = refreshed_.isValid() ? refreshed_.elapsed() : kRefresh.count();
  if (since >= kRefresh.count()) {
    flush_posted_ = true;
    QMetaObject::invokeMethod(this, &ConsoleLog::Flush, Qt::QueuedConnection);
  } else {
    refresh_->start(static_cast<int>(kRefresh.count() - since));
  }
}

void ConsoleLog::Flush() {
  flush_posted_ = false;
  refresh_->stop();
  if (pending_.isEmpty()) {
    return;
  }
  refreshed_.start();
  QTextCursor end(box_->document());
  end.movePosition(QTextCursor::End);
  end.insertText(pending_);
  pending_.clear();
}

void ConsoleLog::ReplaceConsoleLog(const std::string& text) {
  pending_.clear();
  text_rule_.Restart();
  box_->setPlainText(DisplayText(text));
}

void ConsoleLog::ClearConsoleLog() {
  pending_.clear();
  text_rule_.Restart();
  box_->clear();
}

// After every change of the box's text.
void ConsoleLog::KeepEndInView() {
  QTextCursor end = box_->textCursor();
  end.movePosition(QTextCursor::End);
  box_->setTextCursor(end);
  box_->ensureCursorVisible();
}

QString ConsoleLog::DisplayText(const std::string& normalised) {
  return QString::fromStdU16String(text_rule_.Shown(FromCodePage(normalised).toStdU16String()));
}

}  // namespace ui
