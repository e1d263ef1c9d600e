#include "transport/TCPClient.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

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

// A peer that closes at once: the first write after that may still be accepted, a later one
// fails. The failure ends the reader, and every later write fails at once.
TEST(TCPClientTest, FailedWriteEndsTheReaderAndLaterWrites) {
  std::signal(SIGPIPE, SIG_IGN);
  Listener listener;
  TCPClient client;
  ASSERT_EQ(client.connect(listener.port), 0);
  client.setFrameCallback([](const void*, int32_t) { return true; });
  const int peer = listener.accept();
  std::thread reader([&client] { client.run(); });

  ::shutdown(peer, SHUT_RDWR);
  ::close(peer);
  const char frame[] = {0, 0, 0, 0};
  int result = 0;
  for (int attempt = 0; attempt < 100 && result == 0; ++attempt) {
    result = client.send(frame, sizeof(frame));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  reader.join();
  EXPECT_EQ(result, TCPClient::kSendFailed);
  EXPECT_TRUE(client.sendFailed());
  EXPECT_EQ(client.send(frame, sizeof(frame)), TCPClient::kSendFailed);
}

// A peer that reads nothing: writing without waiting takes what the connection holds, then
// nothing, and never blocks; the peer then gets every byte taken, in order.
TEST(TCPClientTest, WritingWithoutWaitingStopsWhereThePeerFallsBehind) {
  std::signal(SIGPIPE, SIG_IGN);
  Listener listener;
  TCPClient client;
  ASSERT_EQ(client.connect(listener.port), 0);
  const int peer = listener.accept();
  const std::vector<char> chunk(64 * 1024, 'x');
  long total = 0;
  long taken = 0;
  do {
    taken = client.sendWithoutWaiting(chunk.data(), chunk.size());
    ASSERT_GE(taken, 0);
    total += taken;
  } while (taken > 0);
  EXPECT_GT(total, 0);
  EXPECT_FALSE(client.sendFailed());

  std::vector<char> received(chunk.size());
  long read_total = 0;
  while (read_total < total) {
    const ssize_t got = ::recv(peer, received.data(), received.size(), 0);
    ASSERT_GT(got, 0);
    EXPECT_EQ(std::count(received.begin(), received.begin() + got, 'x'), got);
    read_total += got;
  }
  EXPECT_EQ(read_total, total);
  ::close(peer);
}

}  // namespace
}  // namespace vornix
