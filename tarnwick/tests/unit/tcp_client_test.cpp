#include "transport/TCPClient.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace vornix {
namespace {

// A listening loopback socket on a free port.
class Listener {
 public:
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::listen(fd, 1);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd); }

  int accept() { return ::accept(fd, nullptr, nullptr); }

  int fd;
  int port;
};

// Connects to a peer that closes at once, then writes frames until one write fails.
[[noreturn]] void WriteToClosedPeer() {
  std::signal(SIGPIPE, SIG_IGN);
  Listener listener;
  TCPClient client;
  if (client.connect(listener.port) != 0) {
    std::_Exit(1);
  }
  ::close(listener.accept());
  // The first write after the peer closed may still be accepted; a later one fails.
  const char frame[] = {0, 0, 0, 0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    client.send(frame, sizeof(frame));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::_Exit(2);
}

TEST(TCPClientDeathTest, FailedWriteEndsTheProcessWithStatus14) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(WriteToClosedPeer(), testing::ExitedWithCode(TCPClient::kSendFailed), "");
}

}  // namespace
}  // namespace vornix
