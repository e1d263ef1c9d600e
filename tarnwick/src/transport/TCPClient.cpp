#include "transport/TCPClient.h"

#include <glog/logging.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "transport/SocketOwner.h"

namespace vornix {

namespace {

constexpr const char* kHostName = "localhost";
// As much as one receive takes: a burst of requests, or a large one, in few calls.
constexpr std::size_t kReceiveChunk = 64 * 1024;
// Right after connect() the accepting end may for a moment still be a pending request, which
// has no owner yet.
constexpr int kPendingLookups = 100;
constexpr std::chrono::milliseconds kPendingPause{10};

std::string WhoIsTrusted(uid_t own_uid) {
  return own_uid == 0 ? "only root is trusted" : "only uid " + std::to_string(own_uid) + " and root are trusted";
}

// Why the owner of the accepting end is not trusted; empty when it is.
std::string Distrust(const SocketOwner& owner, uid_t own_uid) {
  const std::string unknown = "cannot tell who owns the accepting end: ";
  switch (owner.kind) {
    case SocketOwner::Kind::kOwned:
      if (owner.uid == own_uid || owner.uid == 0) {
        return {};
      }
      return "the accepting end belongs to uid " + std::to_string(owner.uid) + "; " + WhoIsTrusted(own_uid);
    case SocketOwner::Kind::kNoSuchSocket:
      return unknown + "no socket of this host has its address";
    case SocketOwner::Kind::kPending:
      return unknown + "the connection is still being set up";
    case SocketOwner::Kind::kClosed:
      return unknown + "it is already closed";
    case SocketOwner::Kind::kFailed:
      break;
  }
  return unknown + owner.reason;
}

bool HasUnreadBytes(int fd) {
  int unread = 0;
  return ::ioctl(fd, FIONREAD, &unread) != 0 || unread > 0;
}

// The end that accepted the connection must belong to this user or to root: a port that another
// user bound first would otherwise drive the debugger as this user. An end that was closed
// before it sent anything leaves nothing to distrust, and the reader then just sees the end.
bool TrustsAcceptingEnd(int fd) {
  SocketOwner owner = PeerSocketOwner(fd);
  for (int lookup = 1; owner.kind == SocketOwner::Kind::kPending && lookup < kPendingLookups; ++lookup) {
    std::this_thread::sleep_for(kPendingPause);
    owner = PeerSocketOwner(fd);
  }
  if (owner.kind == SocketOwner::Kind::kClosed && !HasUnreadBytes(fd)) {
    return true;
  }
  const std::string distrust = Distrust(owner, ::geteuid());
  if (distrust.empty()) {
    return true;
  }
  LOG(ERROR) << "ERROR connecting: " << distrust;
  return false;
}

}  // namespace

TCPClient::~TCPClient() {
  waitForFinish();
  if (socket_fd >= 0) {
    ::close(socket_fd);
  }
}

int TCPClient::connect(int port) {
  // Close-on-exec: no process Tarnwick or LLDB starts may write into the application's stream
  // or keep its connection open.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
  if (!TrustsAcceptingEnd(fd)) {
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
      failSending(written < 0 ? std::strerror(errno) : "connection accepted no data");
      return kSendFailed;
    }
    next += written;
    left -= static_cast<unsigned long>(written);
  }
  return 0;
}

long TCPClient::sendWithoutWaiting(const void* data, unsigned long size) {
  if (send_failed) {
    return -1;
  }
  for (;;) {
    const ssize_t written = ::send(socket_fd, data, size, MSG_DONTWAIT);
    if (written >= 0) {
      return written;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return 0;
    }
    if (errno != EINTR) {
      failSending(std::strerror(errno));
      return -1;
    }
  }
}

void TCPClient::failSending(const char* reason) {
  LOG(ERROR) << reason;
  send_failed = true;
  ::shutdown(socket_fd, SHUT_RDWR);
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
  char* room = frames.reserve(kReceiveChunk);
  const ssize_t received = ::recv(socket_fd, room, kReceiveChunk, 0);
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
  return frames.received(static_cast<std::size_t>(received), on_frame);
}

}  // namespace vornix
