// Writes numbered units through the record's writer until it is killed, printing "kept N" once
// unit N is on the disk (in the database or the journal). For the writer's kill test.
#include <QCoreApplication>
#include <cstdio>

#include "record/record_writer.h"
#include "tests/support/record_samples.h"

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: record_writer_child DATABASE JOURNAL_FOLDER FIRST\n");
    return 2;
  }
  record::RecordWriter writer({argv[1], argv[2]}, {}, std::chrono::milliseconds(50));
  for (int n = std::atoi(argv[3]);; ++n) {
    writer.Write(NumberedUnit(n));
    if (!writer.WaitUntilKept(std::chrono::seconds(60))) {
      return 1;
    }
    std::printf("kept %d\n", n);
    std::fflush(stdout);
  }
}
