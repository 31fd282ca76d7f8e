// station_child FOLDER CONNINFO STATION [line-lost]: a station as the tool runs it, whose unit
// answers three steps of the script (and then, when told, loses its serial line); it prints
// "step 3" and runs on until it is killed. For the tests of a tool that dies in the middle of a
// unit, and of stations that find the line again after its database restarted.
#include <QCoreApplication>
#include <QThread>
#include <cstdio>
#include <string>

#include "tests/support/station_pipeline.h"

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "line-lost")) {
    std::fprintf(stderr, "usage: station_child FOLDER CONNINFO STATION [line-lost]\n");
    return 2;
  }
  StationPipeline station(argv[3], argv[1], argv[2]);
  station.run().Following("COM3");
  station.run().Armed("00:1A:2B:3C:4D:5E", "QRMX770261217000003");
  station.run().Received("U-Boot 1.1.4\r\nHit any key to stop autoboot");
  for (const char* reply : {"\r\r", "run uboot_upg\r", "reset\r"}) {
    station.run().Replied(reply);
  }
  if (argc == 5) {
    station.run().Ended(run::UnitEnd::LineLost, 0);
  }
  std::printf("step 3\n");
  std::fflush(stdout);
  while (true) {
    QThread::sleep(60);
  }
}
