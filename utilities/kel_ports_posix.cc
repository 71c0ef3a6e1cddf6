// Port probing: a port is free when we can bind and listen on it ourselves.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "KelClass.h"

namespace sitebox {

bool TKel::IsPortInUse(int port, bool localOnly) {
  if (port < 0 || port > 65535) return true;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  // The probe binds as the servers do: Apache and MariaDB both set address
  // reuse on their listening sockets, so a port whose last connections still
  // linger in TIME_WAIT after a quick restart is free for them. Without it
  // the probe would move the site to the next port after every restart.
  // Address reuse never lets a second socket listen where one already does.
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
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

bool TKel::PortGreets(int port, int waitMs) {
  if (port <= 0 || port > 65535) return false;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool greets = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    pollfd p{fd, POLLIN, 0};
    char c;
    greets = poll(&p, 1, waitMs) == 1 && recv(fd, &c, 1, 0) == 1;
  }
  close(fd);
  return greets;
}

bool TKel::LocalSocketAnswers(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace sitebox
