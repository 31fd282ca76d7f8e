// Writes numbered units through the record's writer until it is killed, or up to LAST, printing
// "kept N" once unit N is on the disk (in the database or the journal). For the writer's kill
// test, and for the journal's durability under strace.
#include <QCoreApplication>
#include <climits>
#include <cstdio>

#include "record/record_writer.h"
#include "tests/support/record_samples.h"

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: record_writer_child DATABASE JOURNAL_FOLDER FIRST [LAST]\n");
    return 2;
  }
  record::RecordWriter writer({argv[1], argv[2]}, {}, std::chrono::milliseconds(50));
  const int last = argc == 5 ? std::atoi(argv[4]) : INT_MAX;
  for (int n = std::atoi(argv[3]); n <= last; ++n) {
    writer.Write(NumberedUnit(n));
    if (!writer.WaitUntilKept(std::chrono::seconds(60))) {
      return 1;
    }
    std::printf("kept %d\n", n);
    std::fflush(stdout);
  }
  return 0;
}
