#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>
#include <string>
#include <vector>

// Debian's chromium, headless and offline, driven over the DevTools protocol on a pipe
// (--remote-debugging-pipe: messages as JSON, each ended by a NUL byte, written to its fd 3 and
// read from its fd 4), for tests that watch a live page change: one page, its script evaluated
// in it, its uncaught errors collected, and its screenshot.
class HeadlessBrowser {
 public:
  HeadlessBrowser();
  ~HeadlessBrowser();
  HeadlessBrowser(const HeadlessBrowser&) = delete;
  HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

  bool started() const { return !session_.isEmpty(); }
  // Opens the page at `url` in a window of the given size.
  bool Open(const QString& url, int width = 1280, int height = 900);
  // Opens `url` in a new tab of the same browser, which the calls after it then act on; the
  // first tab is number 0.
  bool OpenTab(const QString& url);
  void UseTab(int tab) { session_ = sessions_.at(static_cast<std::size_t>(tab)); }
  int tabs() const { return static_cast<int>(sessions_.size()); }
  // The value of a script's expression in the page, or nothing when it threw or the browser
  // did not answer.
  std::optional<QJsonValue> Evaluate(const QString& expression);
  // Evaluates `expression` every 100 ms until it is true or `milliseconds` have passed.
  bool WaitUntilTrue(const QString& expression, int milliseconds);
  // The whole page as PNG into `path`.
  bool Screenshot(const QString& path);
  // The page's uncaught exceptions and console errors so far.
  QStringList errors() const { return errors_; }

 private:
  std::optional<QJsonObject> Call(const QString& method, const QJsonObject& parameters = {},
                                  bool in_page = true);
  bool Send(const QJsonObject& message);
  std::optional<QJsonObject> Receive(int milliseconds);
  void Note(const QJsonObject& event);

  QTemporaryDir profile_;
  int pid_ = -1;
  int to_browser_ = -1;
  int from_browser_ = -1;
  std::string pending_;
  int next_id_ = 1;
  bool Attach(const QString& target);

  QString session_;
  std::vector<QString> sessions_;
  QStringList errors_;
};
