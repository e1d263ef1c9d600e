/*
 * Connects to a Unix-domain service and receives a single file descriptor from it over SCM_RIGHTS.
 * ReceiveDescriptor sets a receive time-out and retries recvmsg after errors other than the
 * time-out, up to a limit. It then hands the control data to TakeSingleDescriptor, which accepts
 * only one untruncated SOL_SOCKET/SCM_RIGHTS header holding exactly one int. When the message is
 * refused, CloseReceivedDescriptors closes whatever descriptors arrived. The message's ordinary
 * data bytes are read into a buffer and not used.
 */
#include "transport/DescriptorPassing.h"

#include <glog/logging.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vornix {

namespace {

// The eleventh recvmsg failure ends the receive, because the check is ++failures > 10.
constexpr int kMaxReceiveErrors = 10;
constexpr size_t kDataBufferSize = 4096;

std::string SystemMessage() { return std::strerror(errno); }

std::string SourcePrefix(int socket) { return "Source fd " + std::to_string(socket); }

bool SetReceiveTimeout(int socket, std::chrono::milliseconds timeout) {
  // Example: 30000 ms is 30000000 µs, which gives 30 s and 0 µs; 1500 ms gives 1 s and 500000 µs.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
  timeval limit{};
  limit.tv_sec = micros / 1000000;
  limit.tv_usec = micros % 1000000;
  return setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) == 0;
}

// Every descriptor that arrived with a message must be closed when the message
// is refused, or it would leak into this process.
void CloseReceivedDescriptors(msghdr& message) {
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) {
      continue;
    }
    // cmsg_len includes the header; subtracting CMSG_LEN(0) leaves the payload. For example, 8
    // payload bytes give a count of 2.
    const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int descriptor;
      // memcpy makes no assumption about how the descriptor bytes are aligned.
      std::memcpy(&descriptor, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
      close(descriptor);
    }
  }
}

// Returns the one descriptor of a well-formed SCM_RIGHTS message, or -1 with a reason.
int TakeSingleDescriptor(int socket, msghdr& message, std::string& error) {
  // The control buffer has room for only one descriptor, so a message carrying more sets this
  // flag.
  if ((message.msg_flags & MSG_CTRUNC) != 0) {
    error = SourcePrefix(socket) + ": control message truncated";
    return -1;
  }
  const cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (header == nullptr) {
    error = SourcePrefix(socket) + ": unexpected message size: " + std::to_string(message.msg_controllen);
    return -1;
  }
  if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) {
    error = SourcePrefix(socket) + ": unexpected control message level " +
            std::to_string(header->cmsg_level) + " type " + std::to_string(header->cmsg_type);
    return -1;
  }
  // A header must hold exactly one int; headers carrying none, or two or more, are refused.
  if (header->cmsg_len != CMSG_LEN(sizeof(int))) {
    error = SourcePrefix(socket) + ": unexpected message size: " + std::to_string(header->cmsg_len);
    return -1;
  }
  int descriptor;
  std::memcpy(&descriptor, CMSG_DATA(header), sizeof(int));
  return descriptor;
}

}  // namespace

int ConnectUnixSocket(const std::string& path, std::string& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must keep room for a terminating zero byte, and an embedded zero would cut the path
  // short.
  if (path.size() >= sizeof(address.sun_path) || path.find('\0') != std::string::npos) {
    error = "Couldn't connect to unix service: '" + path + "': invalid socket path (at most " +
            std::to_string(sizeof(address.sun_path) - 1) + " characters, no zero byte)";
    return -1;
  }
  std::memcpy(address.sun_path, path.data(), path.size());

  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) {
    error = "Couldn't open a unix domain socket: " + SystemMessage();
    return -1;
  }
  // The address length covers the path bytes only, without the terminating zero; the zeroed struct
  // supplies that zero anyway.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  if (connect(socket, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    error = "Couldn't connect to unix service: '" + path + "': " + SystemMessage();
    close(socket);
    return -1;
  }
  return socket;
}

int ReceiveDescriptor(int socket, std::string& error, std::chrono::milliseconds timeout) {
  if (!SetReceiveTimeout(socket, timeout)) {
    error = SourcePrefix(socket) + ": " + SystemMessage();
    return -1;
  }
  char data[kDataBufferSize];
  // The union aligns the control buffer for cmsghdr, as CMSG_FIRSTHDR requires.
  union {
    cmsghdr align;
    char buffer[CMSG_SPACE(sizeof(int))];
  } control;

  for (int failures = 0;;) {
    iovec vector{data, sizeof(data)};
    // The message is rebuilt on every try because recvmsg rewrites msg_controllen and msg_flags.
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control.buffer;
    message.msg_controllen = sizeof(control.buffer);

    // MSG_CMSG_CLOEXEC marks received descriptors close-on-exec as they arrive, so none leaks into
    // a child process started in the meantime.
    const ssize_t received = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    if (received < 0) {
      // With SO_RCVTIMEO set, a time-out shows up as EAGAIN or EWOULDBLOCK.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        error = SourcePrefix(socket) + ": no descriptor received within " +
                std::to_string(timeout.count()) + " ms";
        return -1;
      }
      LOG(ERROR) << "Error from recvmsg.\n";
      if (++failures > kMaxReceiveErrors) {
        error = "More than 10 errors, giving up.";
        return -1;
      }
      continue;
    }
    // Zero bytes on a stream socket mean the peer has shut down its side.
    if (received == 0) {
      error = SourcePrefix(socket) + " closed connection";
      return -1;
    }
    const int descriptor = TakeSingleDescriptor(socket, message, error);
    // Descriptors of a refused message have already been installed in this process, so they must
    // be closed here.
    if (descriptor < 0) {
      CloseReceivedDescriptors(message);
    }
    return descriptor;
  }
}

}  // namespace vornix
