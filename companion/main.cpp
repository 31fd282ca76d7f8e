// qrmx770_record: the production record's companion on the command line. Its commands are the
// rows of commands.cpp; this only finds the one called and runs it.
#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "companion/commands.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// The exit status once everything printed is out: a failed write (a full disk, a closed pipe)
// fails the command. A write that failed before (the usage is longer than the output's buffer)
// left its cause in errno, which the program cleared when it began.
int Finished(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::cerr << "qrmx770_record: cannot write the output"
              << (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()) << "\n";
    return companion::kFailed;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  errno = 0;
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);  // transcripts and CSV go out byte for byte
#endif
  const QStringList arguments = QCoreApplication::arguments();
  if (arguments.contains("--help") || arguments.contains("-h")) {
    std::fputs(companion::Usage().c_str(), stdout);
    return Finished(companion::kDone);
  }
  companion::Call call;
  const companion::Command* command = nullptr;
  const std::string wrong = companion::Parse(arguments, command, call);
  if (!wrong.empty()) {
    std::cerr << "qrmx770_record: " << wrong << "\n" << companion::Usage();
    return companion::kWrongCall;
  }
  return Finished(command->run(call));
}
