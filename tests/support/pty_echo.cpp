// A serial peer on a pseudo-terminal that sends back every byte it receives, for tests of a
// port from another program's side (Wine's serial mapping). Prints the port's path, links
// the path given as the first argument to it, and runs until killed.
#include <cstdio>
#include <filesystem>
#include <string>

#include "sim/console_line.h"

int main(int argc, char** argv) {
  sim::ConsoleLine line;  // the same raw line the device simulator plays on
  if (argc > 1) {
    std::error_code error;
    std::filesystem::remove(argv[1], error);
    std::filesystem::create_symlink(line.port_path(), argv[1], error);
  }
  std::printf("%s\n", line.port_path().c_str());
  std::fflush(stdout);
  for (;;) {
    if (const std::optional<char> byte = line.ReadByte(std::chrono::hours(1))) {
      line.Emit(std::string(1, *byte));
    }
  }
}
