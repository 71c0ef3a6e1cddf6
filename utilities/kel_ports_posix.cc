// Port probing: a port is free when we can bind and listen on it ourselves.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "KelClass.h"

namespace sitebox {

bool TKel::IsPortInUse(int port, bool localOnly) {
  if (port < 0 || port > 65535) return true;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  // Address reuse stays off, as the servers themselves will bind: a port
  // whose old connections still linger is not free for them either.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = localOnly ? htonl(INADDR_LOOPBACK) : htonl(INADDR_ANY);
  bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 15) == 0;
  close(fd);
  return !free;
}

int TKel::FindFreePort(int startPort, bool localOnly) {
  for (int port = startPort < 0 ? 0 : startPort; port <= 65535; ++port) {
    if (!IsPortInUse(port, localOnly)) return port;
  }
  return -1;
}

}  // namespace sitebox
