#pragma once

#include <QDeadlineTimer>
#include <QThread>
#include <functional>

// Polls the condition until it holds or the time is up, for tests that watch other processes.
inline bool WaitUntil(const std::function<bool()>& condition, int milliseconds = 10000) {
  QDeadlineTimer deadline(milliseconds);
  while (!condition()) {
    if (deadline.hasExpired()) {
      return false;
    }
    QThread::msleep(20);
  }
  return true;
}
