#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "KelClass.h"
#include "server_stack.h"

namespace sitebox {
namespace {

// Listens on an ephemeral loopback port for the life of the object.
struct Listener {
  explicit Listener(bool reuseAddress = false) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    if (reuseAddress) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 1);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
  int fd;
  int port;
};

// True when this process can listen on the loopback port itself: what the
// probes claim, checked without them.
bool CanListen(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 1) == 0;
  close(fd);
  return ok;
}

TEST(Ports, ProbesBindForRealAndLeaveNothingBound) {
  Listener busy;
  EXPECT_TRUE(TKel::IsPortInUse(busy.port, true));
  EXPECT_TRUE(TKel::IsPortInUse(busy.port, false));  // 0.0.0.0 covers the loopback
  int next = TKel::FindFreePort(busy.port, true);
  EXPECT_GT(next, busy.port);
  EXPECT_TRUE(CanListen(next)) << next;
  // Probing leaves nothing bound: the same free port is free twice in a row.
  EXPECT_FALSE(TKel::IsPortInUse(next, true));
  EXPECT_FALSE(TKel::IsPortInUse(next, true));
  EXPECT_EQ(TKel::FindFreePort(next, true), next);
}

TEST(Ports, APortWhoseLastConnectionLingersIsFreeForTheServers) {
  int port = 0;
  {
    Listener server(true);  // as Apache's and MariaDB's listeners are
    port = server.port;
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const int accepted = accept(server.fd, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    // The server closes first, as a terminated web server's connections do,
    // so the server's side of the connection lingers on its port.
    close(accepted);
    close(client);
  }
  EXPECT_FALSE(TKel::IsPortInUse(port, true));
  EXPECT_EQ(TKel::FindFreePort(port, true), port);
}

TEST(Ports, TheWebServerSkipsPortsBrowsersRefuse) {
  // 6665 to 6669 are IRC's and refused by browsers; 10080 is refused alone.
  const struct {
    int from, least;
  } cases[] = {{6665, 6670}, {6667, 6670}, {6669, 6670}, {10080, 10081}};
  for (const auto& c : cases) {
    const int port = FindWebServerPort(c.from, true);
    EXPECT_GE(port, c.least) << c.from;
    EXPECT_TRUE(CanListen(port)) << c.from << " gave " << port;
  }
  EXPECT_EQ(FindWebServerPort(65535, true), -1);
}

TEST(Ports, OutOfRange) {
  EXPECT_TRUE(TKel::IsPortInUse(-1, true));
  EXPECT_TRUE(TKel::IsPortInUse(65536, true));
  EXPECT_EQ(TKel::FindFreePort(65536, true), -1);
  EXPECT_EQ(TKel::FindFreePort(1 << 30, false), -1);
  int top = TKel::FindFreePort(65535, true);
  EXPECT_TRUE(top == 65535 || top == -1);
  EXPECT_EQ(top == 65535, !TKel::IsPortInUse(65535, true));
}

}  // namespace
}  // namespace sitebox
