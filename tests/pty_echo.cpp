// A serial peer on a pseudo-terminal that sends back every byte it receives, for tests of a
// port from another program's side (Wine's serial mapping). Prints the port's path, links
// the path given as the first argument to it, and runs until killed.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    return 1;
  }
  const char* slave_path = ptsname(master);
  const int slave = open(slave_path, O_RDWR | O_NOCTTY);  // the line stays up between opens
  for (const int fd : {master, slave}) {
    termios settings{};
    tcgetattr(fd, &settings);
    cfmakeraw(&settings);
    tcsetattr(fd, TCSANOW, &settings);
  }
  if (argc > 1) {
    std::error_code error;
    std::filesystem::remove(argv[1], error);
    std::filesystem::create_symlink(slave_path, argv[1], error);
  }
  std::printf("%s\n", slave_path);
  std::fflush(stdout);
  for (;;) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, -1) <= 0) {
      continue;
    }
    char buffer[4096];
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0 && write(master, buffer, static_cast<std::size_t>(got)) < 0) {
      return 1;
    }
  }
}
