/*
 * Provides loopback TCP connections and length-prefixed frames over them for the benchmarks.
 * LoopbackListener binds port 0, reads back the port the system picked, and accepts connections.
 * ConnectLoopback reaches such a port from the other side. Both sides turn Nagle's algorithm off
 * so small frames go out at once. FrameSocket owns a connected descriptor: Write sends one whole
 * frame, and Read keeps the bytes it has received in received, with consumed marking how much has
 * already been returned. Every error and time-out goes to Fail.
 */
#include "common/FrameSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/ChildProcess.h"

namespace tarnwick_bench {

namespace {

// Bytes asked for per recv; the buffer grows by this much and shrinks back to what arrived.
constexpr size_t kReceiveSize = 256 * 1024;
// A bridge silent this long has hung: the benchmark ends rather than wait for ever.
constexpr int kReceiveTimeoutMs = 60'000;

sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

void NoDelay(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

}  // namespace

LoopbackListener::LoopbackListener() {
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the system choose; getsockname below reads the chosen port back.
  sockaddr_in address = LoopbackAddress(0);
  socklen_t size = sizeof(address);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    Fail("cannot listen on loopback");
  }
  port = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
  if (fd >= 0) {
    close(fd);
  }
}

int LoopbackListener::Accept(int timeout_ms) {
  pollfd waiting{fd, POLLIN, 0};
  // A time-out (0) and a poll error (-1) both fail the benchmark.
  if (poll(&waiting, 1, timeout_ms) != 1) {
    Fail("no connection in time");
  }
  const int connection = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) {
    Fail("accept failed");
  }
  NoDelay(connection);
  return connection;
}

int ConnectLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = LoopbackAddress(port);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    Fail("cannot connect on loopback");
  }
  NoDelay(fd);
  return fd;
}

FrameSocket::~FrameSocket() { close(fd); }

void FrameSocket::Write(std::string_view message) {
  // The 4-byte length is copied in host byte order; "hi" becomes 6 bytes, the length 2 followed by
  // 'h' and 'i'.
  std::string frame(sizeof(int32_t), '\0');
  const auto length = static_cast<int32_t>(message.size());
  std::memcpy(frame.data(), &length, sizeof(length));
  frame.append(message);
  for (size_t sent = 0; sent < frame.size();) {
    // MSG_NOSIGNAL makes a closed peer an error return instead of SIGPIPE; a partial send loops to
    // send the rest.
    const ssize_t result = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (result < 0 && errno == EINTR) {
      continue;
    }
    if (result <= 0) {
      Fail("send failed");
    }
    sent += static_cast<size_t>(result);
  }
}

std::optional<std::string> FrameSocket::Read() {
  while (true) {
    const size_t available = received.size() - consumed;
    // A frame is returned only once its length and all of its bytes are buffered: with 10 bytes
    // available, a length of 6 is returned, but a length of 7 needs another receive.
    if (available >= sizeof(int32_t)) {
      int32_t length = 0;
      std::memcpy(&length, received.data() + consumed, sizeof(length));
      if (length < 0) {
        Fail("negative frame length");
      }
      if (available >= sizeof(int32_t) + static_cast<size_t>(length)) {
        std::string message = received.substr(consumed + sizeof(int32_t), static_cast<size_t>(length));
        consumed += sizeof(int32_t) + static_cast<size_t>(length);
        return message;
      }
    }
    // Drops the bytes already returned, so the buffer keeps only the unfinished frame.
    received.erase(0, consumed);
    consumed = 0;
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, kReceiveTimeoutMs) == 0) {
      Fail("the peer sent nothing in time");
    }
    const size_t old_size = received.size();
    received.resize(old_size + kReceiveSize);
    const ssize_t result = recv(fd, received.data() + old_size, kReceiveSize, 0);
    // On an error or end of stream the buffer shrinks back to its old size.
    received.resize(old_size + static_cast<size_t>(result > 0 ? result : 0));
    if (result == 0) {
      return std::nullopt;
    }
    // EINTR loops back to poll.
    if (result < 0 && errno != EINTR) {
      Fail("receive failed");
    }
  }
}

}  // namespace tarnwick_bench
