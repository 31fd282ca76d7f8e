// silent_resolver COMMAND [ARGUMENT...]: runs the command where every host name look-up hangs,
// as behind a DNS server that never answers. In mount and network namespaces of its own (and a
// user namespace, when not run as root), /etc/resolv.conf names a name server on 127.0.0.1 that
// takes every query and never reads it, and waits long for it. For the tests of what a close or
// a connect does while a look-up hangs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "silent_resolver: %s: %s\n", what, std::strerror(errno));
  std::exit(125);
}

void WriteFile(const char* path, const std::string& text) {
  const int file = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file < 0 || write(file, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    Fail(path);
  }
  close(file);
}

// Becomes root of namespaces of its own: the mounts and the network are this process's alone.
void EnterNamespaces() {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWNS | CLONE_NEWNET | (uid == 0 ? 0 : CLONE_NEWUSER)) != 0) {
    Fail("unshare");
  }
  if (uid != 0) {
    WriteFile("/proc/self/setgroups", "deny");
    WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    Fail("making the mounts private");
  }
}

void UseSilentNameServer() {
  char resolver[] = "/tmp/silent-resolv-XXXXXX";
  const int file = mkstemp(resolver);
  if (file < 0) {
    Fail("mkstemp");
  }
  const std::string conf = "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n";
  if (write(file, conf.data(), conf.size()) != static_cast<ssize_t>(conf.size())) {
    Fail("writing resolv.conf");
  }
  close(file);
  if (mount(resolver, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    Fail("mounting resolv.conf");
  }
  unlink(resolver);  // the mount keeps it
}

void BringLoopbackUp() {
  const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  if (control < 0 || ioctl(control, SIOCGIFFLAGS, &request) != 0) {
    Fail("reading lo");
  }
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  if (ioctl(control, SIOCSIFFLAGS, &request) != 0) {
    Fail("bringing lo up");
  }
  close(control);
}

// Sockets on the name server's port that take queries and never read them; they stay open in
// the command that follows.
void ListenSilently() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
    const int silent = socket(AF_INET, type, 0);
    if (silent < 0 || bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (type == SOCK_STREAM && listen(silent, 64) != 0)) {
      Fail("listening on port 53");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: silent_resolver COMMAND [ARGUMENT...]\n");
    return 2;
  }
  EnterNamespaces();
  UseSilentNameServer();
  BringLoopbackUp();
  ListenSilently();
  execvp(argv[1], argv + 1);
  Fail(argv[1]);
}
