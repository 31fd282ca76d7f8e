/*
 * Names the simulated ports' folder: in the user's runtime directory, or, when that is unset or
 * empty, under /tmp with the user id keeping users apart.
 */
#include "serial/simulated_ports.h"

#include <unistd.h>

#include <cstdlib>

namespace serial {

std::string SimulatedPortsDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') {
    return std::string(runtime) + "/qrmx770-ports";
  }
  return "/tmp/qrmx770-ports-" + std::to_string(getuid());
}

}  // namespace serial
