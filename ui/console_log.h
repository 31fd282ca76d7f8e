#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <chrono>
#include <string>

#include "run/console_text.h"
#include "run/window_roles.h"

class QPlainTextEdit;
class QTimer;

namespace ui {

// The console log box's text: the device's output as the receive path hands it over, shown by
// the console text rule, paced while the device floods the line, with the end kept in view.
class ConsoleLog : public QObject, public run::ConsoleLog {
  Q_OBJECT

 public:
  // While the device floods the line, the box takes in new text at most this often. A console
  // that pauses between its bursts sends a chunk per burst, each shown at once; only chunks
  // that follow each other more closely than this wait, for at most this long.
  static constexpr std::chrono::milliseconds kRefresh{100};

  // Lives as long as the box it fills.
  explicit ConsoleLog(QPlainTextEdit* box);

  // run::ConsoleLog
  void AppendConsoleLog(const std::string& text) override;
  void ReplaceConsoleLog(const std::string& text) override;
  void ClearConsoleLog() override;

  // Puts the text that waits for the box's next refresh into the box now.
  void Flush();

 private:
  void KeepEndInView();
  QString DisplayText(const std::string& normalised);

  QPlainTextEdit* box_;
  run::ConsoleText text_rule_;
  QString pending_;  // text not yet in the box
  bool flush_posted_ = false;
  QTimer* refresh_;          // the next refresh of a busy log
  QElapsedTimer refreshed_;  // since the box last took in text
};

}  // namespace ui
