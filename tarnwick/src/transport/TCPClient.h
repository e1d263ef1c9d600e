#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "transport/FrameReader.h"

namespace vornix {

// The connection to the controlling application. Both directions carry frames: a 4-byte
// signed length N in host byte order, then N bytes of one serialized message.
class TCPClient {
 public:
  using FrameCallback = FrameReader::FrameCallback;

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

  // Connects to the port (its low 16 bits) on "localhost"; 0, or one of the statuses above. A
  // connection accepted by a socket of another user than this one or root counts as failed.
  int connect(int port);

  // Writes all bytes and returns 0. On failure it logs, shuts the connection down so that the
  // reader ends, and returns kSendFailed; every later call fails at once.
  int send(const void* data, unsigned long size);

  // Writes what the connection takes without waiting: all bytes, some or none; returns how many.
  // On failure it does what send() does and returns -1.
  long sendWithoutWaiting(const void* data, unsigned long size);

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
  // Logs why writing failed and shuts the connection down, so that the reader ends.
  void failSending(const char* reason);

  int socket_fd = -1;
  std::unique_ptr<std::thread> reader;
  FrameReader frames;
  FrameCallback on_frame;
  std::atomic<bool> send_failed{false};
};

}  // namespace vornix
