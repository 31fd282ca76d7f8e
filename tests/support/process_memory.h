#pragma once

#include <QFile>
#include <QString>

// The peak of a process's resident memory (VmHWM), in MB; -1 when it cannot be read (Linux).
inline double PeakMegabytes(qint64 pid) {
  QFile status(QString("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) {
    return -1;
  }
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmHWM:")) {
      return line.mid(6).trimmed().split(' ').front().toDouble() / 1024;
    }
  }
  return -1;
}
