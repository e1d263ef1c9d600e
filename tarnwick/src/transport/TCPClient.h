#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace vornix {

// The connection to the controlling application. Both directions carry frames: a 4-byte
// signed length N in host byte order, then N bytes of one serialized message.
class TCPClient {
 public:
  // Receives the message bytes of one frame; they are valid only during the call.
  // Returning false stops the reader.
  using FrameCallback = std::function<bool(const void* data, int32_t size)>;

  // Frames announcing more than this are refused: the reader ends instead of buffering them.
  static constexpr int32_t kMaxFrameLength = 64 * 1024 * 1024;

  // Exit statuses of connect().
  static constexpr int kSocketFailed = 12;
  static constexpr int kConnectFailed = 13;
  static constexpr int kNoSuchHost = 15;
  // Result of send() when a frame cannot be written; the process then exits with it.
  static constexpr int kSendFailed = 14;

  TCPClient() = default;
  ~TCPClient();

  TCPClient(const TCPClient&) = delete;
  TCPClient& operator=(const TCPClient&) = delete;

  // Connects to the port (its low 16 bits) on "localhost"; 0, or one of the statuses above.
  int connect(int port);

  // Writes all bytes and returns 0. On failure it logs, shuts the connection down so that the
  // reader ends, and returns kSendFailed; every later call fails at once.
  int send(const void* data, unsigned long size);

  // Whether a frame could not be written.
  bool sendFailed() const;

  void setFrameCallback(FrameCallback callback);

  // Reads and delivers frames on a reader thread until the peer closes the connection,
  // receiving fails, a frame length is invalid or the callback returns false.
  int run();
  void waitForFinish();

 private:
  void thread_proc();
  bool read();
  bool deliverFrames();

  int socket_fd = -1;
  std::unique_ptr<std::thread> reader;
  std::vector<char> buffer;
  FrameCallback on_frame;
  std::atomic<bool> send_failed{false};
};

}  // namespace vornix
