/*
 * Starts chromium as a child process and drives it with DevTools protocol messages over two pipes,
 * each message being JSON ended by a zero byte. The constructor attaches to the first page; after
 * that the public operations go through Call, which sends one request and reads until its answer
 * comes, handing the messages in between to Note. Page commands go to the session attached last.
 * Everything is synchronous, so page errors are collected only while a call is waiting.
 */
#include "tests/support/headless_browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <vector>

namespace {

// Headless chromium as the report's browser test starts it: its own empty profile, no
// background connections (the network is closed), no sandbox (the tests may run as root).
std::vector<std::string> Arguments(const QString& profile) {
  return {QRMX_CHROMIUM_PATH,
          "--headless",
          "--no-sandbox",
          "--disable-gpu",
          "--disable-quic",
          "--no-first-run",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync",
          "--remote-debugging-pipe",
          "--user-data-dir=" + profile.toStdString(),
          "about:blank"};
}

}  // namespace

HeadlessBrowser::HeadlessBrowser() {
  int to[2];
  int from[2];
  if (pipe(to) != 0 || pipe(from) != 0) {
    return;
  }
  const std::vector<std::string> arguments = Arguments(profile_.filePath("profile"));
  pid_ = fork();
  if (pid_ == 0) {
    setpgid(0, 0);  // the browser's own processes in a group of their own, ended together
    // With --remote-debugging-pipe chromium reads commands from descriptor 3 and writes answers to
    // 4.
    dup2(to[0], 3);
    dup2(from[1], 4);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1);
    dup2(quiet, 2);
    // This also closes the child's copies of the parent's pipe ends. If the browser kept them, it
    // would not see its input end when the parent closes its side.
    for (int descriptor = 5; descriptor < 1024; ++descriptor) {
      close(descriptor);
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and buffered output that the
    // child copied from the test process.
    _exit(127);
  }
  // The parent gives up the child's ends; while it held from[1] itself, a read would not report
  // the end of the browser's output.
  close(to[0]);
  close(from[1]);
  to_browser_ = to[1];
  from_browser_ = from[0];
  // No session exists yet, so this goes to the browser itself. Waiting for the answer also waits
  // for the browser to start.
  const auto targets = Call("Target.getTargets", {}, false);
  if (!targets) {
    return;
  }
  for (const QJsonValue target : targets->value("targetInfos").toArray()) {
    if (target["type"].toString() == "page") {
      Attach(target["targetId"].toString());
      return;
    }
  }
}

bool HeadlessBrowser::Attach(const QString& target) {
  // With flatten, messages for the page travel on the same pipe and are told apart by their
  // sessionId.
  const auto attached =
      Call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, false);
  if (!attached) {
    return false;
  }
  // The session must be set before the two enable calls, which are addressed to it. Without
  // Runtime.enable the exceptions and console messages that Note keeps would not be sent.
  session_ = attached->value("sessionId").toString();
  sessions_.push_back(session_);
  return Call("Runtime.enable").has_value() && Call("Page.enable").has_value();
}

bool HeadlessBrowser::OpenTab(const QString& url) {
  const auto created = Call("Target.createTarget", {{"url", url}}, false);
  // The new tab becomes the current session, so later calls act on it and no longer on the earlier
  // page.
  return created && Attach(created->value("targetId").toString());
}

// Closes the browser and waits for it, so that none of its processes writes in its profile any
// more when the profile is removed.
HeadlessBrowser::~HeadlessBrowser() {
  if (pid_ <= 0) {
    return;
  }
  Send({{"id", next_id_++}, {"method", "Browser.close"}});
  QDeadlineTimer deadline(10000);
  // waitpid gives 0 while the browser still runs, so the loop ends when it has exited or after 10
  // seconds.
  while (waitpid(pid_, nullptr, WNOHANG) == 0 && !deadline.hasExpired()) {
    QThread::msleep(50);
  }
  // The negative number means the whole process group made after the fork. The wait that follows
  // collects the browser if the loop above ran out of time.
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  QThread::msleep(200);  // the group's last processes end
  close(to_browser_);
  close(from_browser_);
}

bool HeadlessBrowser::Open(const QString& url, int width, int height) {
  // The size is set first so that the page is laid out with it from the start. Navigation is
  // answered before loading is complete, so use WaitUntilTrue for the page's content.
  return Call("Emulation.setDeviceMetricsOverride",
              {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}})
             .has_value() &&
         Call("Page.navigate", {{"url", url}}).has_value();
}

std::optional<QJsonValue> HeadlessBrowser::Evaluate(const QString& expression) {
  const auto answer =
      Call("Runtime.evaluate",
           {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
  // A failed call and an expression that throws both give nullopt; an expression with no value
  // gives an undefined QJsonValue instead.
  if (!answer || answer->contains("exceptionDetails")) {
    return std::nullopt;
  }
  return answer->value("result").toObject().value("value");
}

bool HeadlessBrowser::WaitUntilTrue(const QString& expression, int milliseconds) {
  QDeadlineTimer deadline(milliseconds);
  while (true) {
    // The expression is tried at least once, even with 0 milliseconds. The deadline is checked
    // only between tries, so a slow evaluation can overrun it.
    const auto value = Evaluate(expression);
    if (value && value->toBool()) {
      return true;
    }
    if (deadline.hasExpired()) {
      return false;
    }
    QThread::msleep(100);
  }
}

bool HeadlessBrowser::Screenshot(const QString& path) {
  const auto shot =
      Call("Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", true}});
  QFile file(path);
  // The file is opened only once there is a picture, so a failed capture leaves an existing file
  // as it was.
  return shot && file.open(QIODevice::WriteOnly) &&
         file.write(QByteArray::fromBase64(shot->value("data").toString().toLatin1())) > 0;
}

std::optional<QJsonObject> HeadlessBrowser::Call(const QString& method,
                                                 const QJsonObject& parameters, bool in_page) {
  const int id = next_id_++;
  QJsonObject message{{"id", id}, {"method", method}, {"params", parameters}};
  if (in_page) {
    message["sessionId"] = session_;
  }
  if (!Send(message)) {
    return std::nullopt;
  }
  while (true) {
    // The 30 seconds apply to each message, so a steady flow of events can make the whole call
    // last longer.
    const auto answer = Receive(30000);
    if (!answer) {
      return std::nullopt;
    }
    // Events carry no id and read as 0 here, so request ids must not be 0.
    if (answer->value("id").toInt() == id) {
      if (answer->contains("error")) {
        return std::nullopt;
      }
      return answer->value("result").toObject();
    }
    Note(*answer);
  }
}

bool HeadlessBrowser::Send(const QJsonObject& message) {
  QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
  // Compact JSON escapes a zero character inside a string, so this byte can only mean the end of
  // the message.
  bytes.append('\0');
  // A pipe may take only part of a long message, so the rest is sent from where the last write
  // stopped.
  for (qsizetype sent = 0; sent < bytes.size();) {
    const ssize_t written =
        write(to_browser_, bytes.constData() + sent, static_cast<std::size_t>(bytes.size() - sent));
    if (written <= 0) {
      return false;
    }
    sent += written;
  }
  return true;
}

std::optional<QJsonObject> HeadlessBrowser::Receive(int milliseconds) {
  QDeadlineTimer deadline(milliseconds);
  while (true) {
    // One read can bring several messages or a piece of one. With "A\0B" pending, A is returned
    // and B stays for the next call.
    const std::size_t end = pending_.find('\0');
    if (end != std::string::npos) {
      const QJsonDocument message =
          QJsonDocument::fromJson(QByteArray::fromStdString(pending_.substr(0, end)));
      pending_.erase(0, end + 1);
      return message.object();
    }
    pollfd readable{from_browser_, POLLIN, 0};
    // Each wait gets only the time left, so pieces of a message do not extend the limit. A timeout
    // and a poll error both end in nullopt.
    if (poll(&readable, 1, static_cast<int>(deadline.remainingTime())) <= 0) {
      return std::nullopt;
    }
    char buffer[65536];
    const ssize_t count = read(from_browser_, buffer, sizeof buffer);
    if (count <= 0) {
      return std::nullopt;
    }
    pending_.append(buffer, static_cast<std::size_t>(count));
  }
}

// Keeps what the page let escape: uncaught exceptions and console errors.
void HeadlessBrowser::Note(const QJsonObject& event) {
  const QString method = event.value("method").toString();
  const QJsonObject parameters = event.value("params").toObject();
  // Other messages, among them late answers to calls that gave up, match neither case and are
  // dropped.
  if (method == "Runtime.exceptionThrown") {
    errors_ << parameters["exceptionDetails"].toObject()["text"].toString() + " " +
                   parameters["exceptionDetails"]
                       .toObject()["exception"]
                       .toObject()["description"]
                       .toString();
  } else if (method == "Runtime.consoleAPICalled" && parameters["type"].toString() == "error") {
    errors_ << QJsonDocument(parameters["args"].toArray()).toJson(QJsonDocument::Compact);
  }
}
