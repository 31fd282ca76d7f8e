#pragma once

#include <QByteArray>
#include <QObject>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "serial/open_error.h"

namespace serial {

class LineDevice;

// The serial port to the device's console. Reading and writing run on two threads of their
// own, so nothing is lost while the UI thread is busy (for instance during the step engine's
// 5 s waits): the reader cuts the input into chunks (ended by more than 100 ms of quiet line or
// at 2048 bytes, never empty) and posts each one to the thread that owns this object, one
// ReceiveData per chunk, in order.
class CommPort : public QObject {
  Q_OBJECT
 public:
  explicit CommPort(QObject* parent = nullptr);
  ~CommPort() override;

  // Opens the named port at the given rate, 8N1, no flow control, DTR and RTS raised. On
  // failure returns false and says why; the port is then closed.
  bool Open(const std::string& name, int baud_rate, OpenError& error);

  // Ends both threads, discards pending input and output, releases the device. Chunks already
  // posted are still delivered. Does nothing when closed.
  void Close();

  bool IsOpen() const { return device_ != nullptr; }

  // Copies the bytes and hands them to the writer thread, which sends each block whole and in
  // order; returns at once. False when the port is closed or the length is 0.
  bool Write(const char* data, std::size_t length);

 signals:
  void ReceiveData(const QByteArray& chunk);
  // The line went away (the cable or adapter pulled), after the last chunk that came over it.
  // Nothing more arrives until the port is closed and opened again.
  void LineLost();

 private:
  void ReadLoop();
  void WriteLoop();

  std::unique_ptr<LineDevice> device_;
  std::thread reader_;
  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable outgoing_ready_;
  std::deque<std::string> outgoing_;
  bool stopping_ = false;
};

}  // namespace serial
