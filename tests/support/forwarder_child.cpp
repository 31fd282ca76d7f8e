// forwarder_child DATABASE CONNINFO: starts the record's forwarder, lets it work for a second,
// then closes it and prints "closed in N ms". For the test of a close while the forwarder is
// stuck where the network does not answer.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>
#include <memory>

#include "line/forwarder.h"

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: forwarder_child DATABASE CONNINFO\n");
    return 2;
  }
  auto forwarder = std::make_unique<line::Forwarder>(argv[1], argv[2], nullptr);
  QThread::msleep(1000);
  QElapsedTimer closing;
  closing.start();
  forwarder.reset();
  std::printf("closed in %lld ms\n", static_cast<long long>(closing.elapsed()));
  return 0;
}
