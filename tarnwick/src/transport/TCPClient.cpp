#include "transport/TCPClient.h"

#include <glog/logging.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vornix {

namespace {

constexpr const char* kHostName = "localhost";
constexpr std::size_t kReceiveChunk = 4096;

}  // namespace

TCPClient::~TCPClient() {
  waitForFinish();
  if (socket_fd >= 0) {
    ::close(socket_fd);
  }
}

int TCPClient::connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    LOG(ERROR) << "ERROR opening socket";
    return kSocketFailed;
  }

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* resolved = nullptr;
  if (::getaddrinfo(kHostName, nullptr, &hints, &resolved) != 0 || resolved == nullptr) {
    LOG(ERROR) << "ERROR, no such host as " << kHostName;
    ::close(fd);
    return kNoSuchHost;
  }
  sockaddr_in address{};
  std::memcpy(&address, resolved->ai_addr, sizeof(address));
  ::freeaddrinfo(resolved);
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));

  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) < 0) {
    const int error = errno;
    LOG(ERROR) << "ERROR connecting " << error << " " << std::strerror(error);
    ::close(fd);
    return kConnectFailed;
  }
  // Frames are written whole, one send each, and a stop is several frames in a row: with
  // Nagle's algorithm every frame after the first would wait for the peer's delayed
  // acknowledgement (tens of milliseconds per stop).
  const int no_delay = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof(no_delay));
  socket_fd = fd;
  return 0;
}

// A failed write ends the connection rather than the process at once: the program then stops
// in order, and a debuggee it launched does not outlive it.
int TCPClient::send(const void* data, unsigned long size) {
  if (send_failed) {
    return kSendFailed;
  }
  const char* next = static_cast<const char*>(data);
  unsigned long left = size;
  while (left > 0) {
    const ssize_t written = ::send(socket_fd, next, left, 0);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      LOG(ERROR) << (written < 0 ? std::strerror(errno) : "connection accepted no data");
      send_failed = true;
      ::shutdown(socket_fd, SHUT_RDWR);
      return kSendFailed;
    }
    next += written;
    left -= static_cast<unsigned long>(written);
  }
  return 0;
}

bool TCPClient::sendFailed() const { return send_failed; }

void TCPClient::setFrameCallback(FrameCallback callback) { on_frame = std::move(callback); }

int TCPClient::run() {
  reader = std::make_unique<std::thread>([this] { thread_proc(); });
  waitForFinish();
  return 0;
}

void TCPClient::waitForFinish() {
  if (reader) {
    reader->join();
    reader.reset();
  }
}

void TCPClient::thread_proc() {
  while (read()) {
  }
}

bool TCPClient::read() {
  if (!on_frame) {
    return false;
  }
  char chunk[kReceiveChunk];
  const ssize_t received = ::recv(socket_fd, chunk, sizeof(chunk), 0);
  if (received == 0) {
    return false;
  }
  if (received < 0) {
    const int error = errno;
    if (error == EINTR) {
      return true;
    }
    LOG(ERROR) << std::strerror(error);
    return false;
  }
  return frames.feed(chunk, static_cast<std::size_t>(received), on_frame);
}

}  // namespace vornix
