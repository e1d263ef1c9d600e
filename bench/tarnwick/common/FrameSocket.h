#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick_bench {

// A loopback TCP listener on a port the system picks.
class LoopbackListener {
 public:
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  uint16_t Port() const { return port; }
  // The next connection, with Nagle's algorithm off; fails the benchmark after the time-out.
  int Accept(int timeout_ms);

 private:
  int fd = -1;
  uint16_t port = 0;
};

int ConnectLoopback(uint16_t port);

// Frames on a connected stream socket: a 4-byte length in host byte order, then the message.
class FrameSocket {
 public:
  explicit FrameSocket(int fd) : fd(fd) {}
  ~FrameSocket();
  FrameSocket(const FrameSocket&) = delete;
  FrameSocket& operator=(const FrameSocket&) = delete;

  // One frame written by one send call where the system allows.
  void Write(std::string_view message);
  // The next frame's message, or nothing once the peer has closed the connection.
  std::optional<std::string> Read();

 private:
  int fd;
  std::string received;
  size_t consumed = 0;
};

}  // namespace tarnwick_bench
